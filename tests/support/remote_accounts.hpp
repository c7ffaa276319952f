#pragma once
// Remote file accounts written the way the desktop's settings keep them, for tests and benchmarks
// of the remote client: accounts.json and a 0600 secrets.json in a 0700 folder, and the account's
// sync status read back as written.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace files::testing {

struct TestAccount {
    std::string id = "dav";
    std::string kind = "webdav";
    std::string display_name = "Test server";
    std::string server_url;
    std::string username = "alice";
    std::string secret;
    bool enabled = true;
};

namespace remote_accounts_detail {
inline nlohmann::json read_json(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return nlohmann::json();
    return nlohmann::json::parse(in, nullptr, false);
}
inline void write_private(const std::filesystem::path& p, const std::string& text) {
    auto tmp = p;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
    }
    ::chmod(tmp.c_str(), 0600);
    std::filesystem::rename(tmp, p);
}
}  // namespace remote_accounts_detail

// Adds the account (replacing one of the same id) and its secret under `root`.
inline void write_remote_account(const std::filesystem::path& root, const TestAccount& a) {
    using nlohmann::json;
    namespace d = remote_accounts_detail;
    std::filesystem::create_directories(root);
    ::chmod(root.c_str(), 0700);

    json doc = d::read_json(root / "accounts.json");
    if (!doc.is_object()) doc = json{{"schema_version", 1}, {"accounts", json::array()}};
    json list = json::array();
    for (auto& e : doc["accounts"])
        if (e.value("id", "") != a.id) list.push_back(e);
    json settings = {{"server_url", a.server_url}, {"username", a.username}};
    if (a.kind == "nextcloud") settings["use_files"] = true;
    list.push_back({{"id", a.id},
                    {"kind", a.kind},
                    {"display_name", a.display_name},
                    {"enabled", a.enabled},
                    {"settings", settings}});
    doc["accounts"] = list;
    d::write_private(root / "accounts.json", doc.dump(2));

    json vault = d::read_json(root / "secrets.json");
    if (!vault.is_object()) vault = json{{"schema_version", 1}, {"secrets", json::object()}};
    vault["secrets"][a.id] = a.secret;
    d::write_private(root / "secrets.json", vault.dump(2));
}

inline std::string account_hex(std::string_view id) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : id) {
        s += kHex[c >> 4];
        s += kHex[c & 15];
    }
    return s;
}

// The "state" of the account's status file, or nothing when there is none.
inline std::optional<std::string> account_state(const std::filesystem::path& root, std::string_view id) {
    auto doc = remote_accounts_detail::read_json(root / "status" / (account_hex(id) + ".json"));
    if (!doc.is_object() || !doc.contains("state") || !doc["state"].is_string()) return std::nullopt;
    return doc["state"].get<std::string>();
}

// Every file under `root` except the vault that holds `needle`, as a list of paths.
inline std::string files_holding(const std::filesystem::path& root, std::string_view needle) {
    std::string found;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(root, ec)) {
        if (!e.is_regular_file() || e.path().filename() == "secrets.json") continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        if (s.str().find(needle) != std::string::npos) found += e.path().string() + " ";
    }
    return found;
}

}  // namespace files::testing
