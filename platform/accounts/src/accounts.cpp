/*
 * Implements the accounts header: finding the configuration folder, loading and saving
 * accounts.json, and reading and changing the secrets vault. All file access goes through
 * detail::read_document, ensure_folder and write_document; the vault is read with
 * Privacy::UserOnly, while accounts.json is read without it. AccountStore keeps accounts in file
 * order, and the first entry of an id wins. SecretVault::set and erase read the current vault,
 * change one entry and write the whole vault back. They leave a present but unreadable vault
 * untouched.
 */
#include <accounts/accounts.hpp>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "documents.hpp"

namespace accounts {

namespace {

using detail::Privacy;

constexpr const char* kAccountsFile = "accounts.json";
constexpr const char* kSecretsFile = "secrets.json";

// The id alphabet: ASCII letters, digits, '.', '_' and '-'. Any other byte, non-ASCII included,
// fails AccountId::parse.
bool id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

std::filesystem::path home_folder() {
    // Only an absolute HOME is used; an empty or relative one falls through to the password entry.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    // A service started without HOME still has a password-file entry.
    std::string buf(16384, '\0');
    passwd pw{};
    passwd* found = nullptr;
    // The entry is used only when the lookup succeeds, finds this user and gives an absolute home
    // folder.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    // An empty path means no home folder, and callers treat an empty root as having no
    // configuration.
    return {};
}

// An entry of accounts.json, or nothing when its fields are missing or of the wrong type.
std::optional<Account> parse_account(const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    // Gives a pointer into entry for a string field, or null when the key is missing or not a
    // string, so nothing is copied until all three fields are checked.
    const auto text = [&](const char* key) -> const std::string* {
        auto it = entry.find(key);
        return it != entry.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    const std::string* id_text = text("id");
    const std::string* kind = text("kind");
    const std::string* name = text("display_name");
    if (!id_text || !kind || !name) return std::nullopt;
    auto id = AccountId::parse(*id_text);
    if (!id) return std::nullopt;
    Account a{*id, *kind, *name};
    // enabled and settings are optional, but when either is present with the wrong type the whole
    // entry is rejected rather than defaulted.
    if (auto it = entry.find("enabled"); it != entry.end()) {
        if (!it->is_boolean()) return std::nullopt;
        a.enabled = it->get<bool>();
    }
    if (auto it = entry.find("settings"); it != entry.end()) {
        if (!it->is_object()) return std::nullopt;
        a.settings = *it;
    }
    return a;
}

bool exists_at(const std::filesystem::path& path) {
    struct stat st {};
    // Any lstat failure other than ENOENT counts as present, so vault_for_change refuses a path it
    // cannot inspect instead of replacing it with an empty vault.
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

std::string dump(const nlohmann::ordered_json& doc) {
    // Indents by two spaces, replaces invalid UTF-8 instead of throwing, and ends the file with a
    // newline.
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// The vault to change: the present one, or an empty one when there is none yet.
std::expected<nlohmann::json, std::string> vault_for_change(const std::filesystem::path& root) {
    const auto path = root / kSecretsFile;
    // A missing vault starts from an empty object, so the first set creates the file.
    if (!exists_at(path)) return nlohmann::json::object();
    auto doc = detail::read_document(path, Privacy::UserOnly);
    // A vault that exists but cannot be read, or that has no "secrets" object, is an error, and
    // nothing is written.
    if (!doc || !doc->contains("secrets") || !(*doc)["secrets"].is_object())
        return std::unexpected(path.string() +
                               " is not a valid vault (a JSON file of this user with mode 0600); left unchanged");
    return (*doc)["secrets"];
}

std::expected<void, std::string> write_vault(const std::filesystem::path& root, const nlohmann::json& secrets) {
    if (auto ok = detail::ensure_folder(root, root); !ok) return ok;
    nlohmann::ordered_json doc;
    doc["schema_version"] = 1;
    doc["secrets"] = secrets;
    return detail::write_document(root / kSecretsFile, dump(doc));
}

}  // namespace

std::optional<AccountId> AccountId::parse(std::string_view text) {
    // The length must be 1 to 64 and every byte must pass id_char; for example "work-1" parses,
    // while "" and "a b" do not.
    if (text.empty() || text.size() > 64 || !std::ranges::all_of(text, id_char)) return std::nullopt;
    return AccountId(std::string(text));
}

std::string AccountId::hex() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text_.size() * 2);
    // Each byte becomes its high nibble, then its low nibble; "a1" has bytes 0x61 and 0x31 and
    // becomes "6131".
    for (unsigned char c : text_) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::filesystem::path config_root() {
    // Exceptions from reading the environment or building the path end in an empty path instead of
    // escaping.
    try {
        if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
            return std::filesystem::path(xdg) / "orvo-accounts";
        auto home = home_folder();
        if (home.empty()) return {};
        return home / ".config" / "orvo-accounts";
    } catch (...) {
        return {};
    }
}

AccountStore AccountStore::load(const std::filesystem::path& root) {
    AccountStore store;
    // An empty root, as config_root returns when no home is known, gives an empty store.
    if (root.empty()) return store;
    try {
        auto doc = detail::read_document(root / kAccountsFile);
        if (!doc) return store;
        auto list = doc->find("accounts");
        if (list == doc->end() || !list->is_array()) return store;
        for (auto& entry : *list) {
            auto a = parse_account(entry);
            // store.get finds any earlier entry with the same id, so the first occurrence is kept
            // and later ones are dropped.
            if (a && !store.get(a->id)) store.accounts_.push_back(std::move(*a));
        }
    } catch (...) {
        // Any exception empties the store, so a partly parsed file is never returned.
        store.accounts_.clear();
    }
    return store;
}

std::optional<Account> AccountStore::get(const AccountId& id) const {
    auto it = std::ranges::find(accounts_, id, &Account::id);
    if (it == accounts_.end()) return std::nullopt;
    return *it;
}

std::expected<void, std::string> AccountStore::save(const std::filesystem::path& root) const {
    try {
        if (auto ok = detail::ensure_folder(root, root); !ok) return ok;
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& a : accounts_) {
            nlohmann::ordered_json entry;
            entry["id"] = a.id.text();
            entry["kind"] = a.kind;
            entry["display_name"] = a.display_name;
            entry["enabled"] = a.enabled;
            // Settings that are not an object are written as {}, so parse_account does not reject
            // the entry on the next load.
            entry["settings"] = a.settings.is_object() ? nlohmann::ordered_json(a.settings)
                                                       : nlohmann::ordered_json::object();
            list.push_back(std::move(entry));
        }
        nlohmann::ordered_json doc;
        doc["schema_version"] = 1;
        doc["accounts"] = std::move(list);
        return detail::write_document(root / kAccountsFile, dump(doc));
    } catch (const std::exception& e) {
        return std::unexpected(std::string("cannot save the accounts: ") + e.what());
    }
}

void AccountStore::put(Account a) {
    auto it = std::ranges::find(accounts_, a.id, &Account::id);
    // A new id is appended; an existing one is replaced in place, which keeps the file order.
    if (it == accounts_.end()) accounts_.push_back(std::move(a));
    else *it = std::move(a);
}

bool AccountStore::remove(const AccountId& id) {
    // load and put keep ids unique, so at most one entry is erased; the result tells whether one
    // was.
    return std::erase_if(accounts_, [&](const Account& a) { return a.id == id; }) > 0;
}

std::optional<SecretVault> SecretVault::open(const std::filesystem::path& root) {
    if (root.empty()) return std::nullopt;
    try {
        auto doc = detail::read_document(root / kSecretsFile, Privacy::UserOnly);
        // Any failure to read the file or find its "secrets" object gives no vault.
        if (!doc) return std::nullopt;
        auto secrets = doc->find("secrets");
        if (secrets == doc->end() || !secrets->is_object()) return std::nullopt;
        SecretVault vault;
        vault.secrets_ = std::move(*secrets);
        return vault;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> SecretVault::get(const AccountId& id) const {
    // Guards a vault whose secrets_ was never filled.
    if (!secrets_.is_object()) return std::nullopt;
    auto it = secrets_.find(id.text());
    // A value that is not a string counts as no secret.
    if (it == secrets_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::expected<void, std::string> SecretVault::set(const AccountId& id, std::string_view secret,
                                                  const std::filesystem::path& root) {
    // The messages below never quote the secret.
    if (secret.empty()) return std::unexpected(std::string("the secret is empty"));
    // The secret is checked before the disk is touched, so a rejected secret leaves the vault as
    // it was.
    if (!detail::is_utf8(secret)) return std::unexpected(std::string("the secret is not UTF-8 text"));
    try {
        if (root.empty()) return std::unexpected(std::string("no configuration folder (HOME is not set)"));
        auto secrets = vault_for_change(root);
        if (!secrets) return std::unexpected(secrets.error());
        (*secrets)[id.text()] = std::string(secret);
        return write_vault(root, *secrets);
    } catch (...) {
        return std::unexpected(std::string("cannot store the secret"));
    }
}

std::expected<void, std::string> SecretVault::erase(const AccountId& id, const std::filesystem::path& root) {
    try {
        if (root.empty()) return std::unexpected(std::string("no configuration folder (HOME is not set)"));
        auto secrets = vault_for_change(root);
        if (!secrets) return std::unexpected(secrets.error());
        // Erasing an id that has no secret succeeds without rewriting the file.
        if (secrets->erase(id.text()) == 0) return {};
        return write_vault(root, *secrets);
    } catch (...) {
        return std::unexpected(std::string("cannot remove the secret"));
    }
}

}  // namespace accounts
