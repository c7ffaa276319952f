#pragma once
// An account folder written by hand in the store's documented format, and the status the client
// reported into it.
#include "received_shares/remote_dav.hpp"
#include "temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace files::testing {

inline constexpr const char* kSecret = "pa55-Secret-do-not-leak";

inline accounts::AccountId account_id(std::string_view text) { return *accounts::AccountId::parse(text); }

class AccountsFolder {
public:
    AccountsFolder() {
        std::filesystem::create_directories(root_);
        ::chmod(root_.c_str(), 0700);
    }
    const std::filesystem::path& root() const { return root_; }

    void write_accounts(const nlohmann::json& accounts) const {
        write(root_ / "accounts.json", {{"schema_version", 1}, {"accounts", accounts}}, 0600);
    }
    void write_secrets(const nlohmann::json& secrets) const {
        write(root_ / "secrets.json", {{"schema_version", 1}, {"secrets", secrets}}, 0600);
    }

    // The status document the reporter left for the account, if any.
    std::optional<nlohmann::json> status(const accounts::AccountId& id) const {
        std::ifstream in(root_ / "status" / (id.hex() + ".json"));
        if (!in) return std::nullopt;
        auto doc = nlohmann::json::parse(in, nullptr, false);
        if (doc.is_discarded()) return std::nullopt;
        return doc;
    }
    std::optional<std::string> state(const accounts::AccountId& id) const {
        auto doc = status(id);
        if (!doc || !doc->contains("state") || !(*doc)["state"].is_string()) return std::nullopt;
        return (*doc)["state"].get<std::string>();
    }
    // Every byte under the folder, to look for the secret in.
    std::string status_bytes() const {
        std::string all;
        std::error_code ec;
        if (!std::filesystem::exists(root_ / "status", ec)) return all;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root_ / "status", ec)) {
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            all += ss.str();
        }
        return all;
    }

    // Whether the linked store reads and writes these files (a placeholder store does not);
    // status checks are only meaningful then.
    static bool store_ready() {
        static const bool ready = [] {
            AccountsFolder probe;
            probe.write_accounts(nlohmann::json::array({{{"id", "probe"}, {"kind", "webdav"}, {"display_name", "P"},
                                                        {"enabled", true}, {"settings", nlohmann::json::object()}}}));
            return !accounts::AccountStore::load(probe.root()).accounts().empty();
        }();
        return ready;
    }

private:
    static void write(const std::filesystem::path& p, const nlohmann::json& doc, mode_t mode) {
        std::ofstream(p, std::ios::binary | std::ios::trunc) << doc.dump();
        ::chmod(p.c_str(), mode);
    }

    TempDir dir_{"remote-accounts"};
    std::filesystem::path root_ = dir_.path() / "orvo-accounts";
};

}  // namespace files::testing
