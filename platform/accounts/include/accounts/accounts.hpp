#pragma once
// The desktop's remote file accounts as the settings application keeps them: the accounts, their
// secrets in a vault only the user can read, and each account's last sync status.
//
// On disk, under config_root() (a folder of mode 0700), JSON files with "schema_version": 1:
//   accounts.json        {"schema_version":1,"accounts":[{"id","kind","display_name","enabled","settings"}]}
//   secrets.json         {"schema_version":1,"secrets":{"<id>":"<secret>"}}, mode 0600, the user's own
//                        regular file; anything else is no vault at all
//   status/<hex id>.json {"schema_version":1,"state":"ready","detail":"…","updated_ms":…}
// Every write goes to a 0600 temporary file in the same folder, then a rename. Every read is
// bounded (1 MiB); a file that is malformed, too large or of another schema is absent.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace accounts {

inline constexpr std::size_t kMaxFileBytes = 1 << 20;
inline constexpr std::size_t kMaxDetailBytes = 1024;

// 1 to 64 ASCII letters, digits, ".", "_" or "-".
class AccountId {
public:
    static std::optional<AccountId> parse(std::string_view text);
    const std::string& text() const { return text_; }
    // Each byte of the text as two lower-case hexadecimal digits.
    std::string hex() const;
    friend bool operator==(const AccountId&, const AccountId&) = default;
    friend auto operator<=>(const AccountId&, const AccountId&) = default;

private:
    explicit AccountId(std::string t) : text_(std::move(t)) {}
    std::string text_;
};

struct Account {
    AccountId id;
    std::string kind;  // "webdav", "nextcloud", or whatever the file says
    std::string display_name;
    bool enabled = true;
    nlohmann::json settings = nlohmann::json::object();  // server_url, username, use_files, …
};

// $XDG_CONFIG_HOME/orvo-accounts, else $HOME/.config/orvo-accounts.
std::filesystem::path config_root();

class AccountStore {
public:
    // A missing or malformed accounts.json is an empty store; entries without a valid id are
    // skipped, later duplicates of an id too.
    static AccountStore load(const std::filesystem::path& root = config_root());
    std::optional<Account> get(const AccountId& id) const;
    const std::vector<Account>& accounts() const { return accounts_; }

    // For the orvo-accounts tool: the store written back whole (0700 folder, 0600 file).
    std::expected<void, std::string> save(const std::filesystem::path& root = config_root()) const;
    // Adds, or replaces the account of that id in place.
    void put(Account a);
    bool remove(const AccountId& id);

private:
    std::vector<Account> accounts_;
};

class SecretVault {
public:
    // Nothing when secrets.json is missing, not a regular file, not the user's, readable or
    // writable by group or others, too large or malformed.
    static std::optional<SecretVault> open(const std::filesystem::path& root = config_root());
    // The secret, or nothing when the vault holds none for the account.
    std::optional<std::string> get(const AccountId& id) const;

    // For the orvo-accounts tool. A missing vault is created; one that open() refuses is left
    // alone and the write fails.
    static std::expected<void, std::string> set(const AccountId& id, std::string_view secret,
                                                const std::filesystem::path& root = config_root());
    static std::expected<void, std::string> erase(const AccountId& id,
                                                  const std::filesystem::path& root = config_root());

private:
    nlohmann::json secrets_;
};

// In this order: status + 1 of a remote account item is the ordinal + 1.
enum class SyncState : std::uint8_t { NotChecked, Connecting, Ready, Offline, NeedsAuthentication, Failed };
std::string_view state_name(SyncState s);  // "not_checked", "connecting", "ready", …
std::optional<SyncState> parse_state(std::string_view name);

struct SyncStatus {
    SyncState state = SyncState::NotChecked;
    std::string detail;           // at most kMaxDetailBytes, cut at a character boundary
    std::int64_t updated_ms = 0;  // Unix time in milliseconds
    friend bool operator==(const SyncStatus&, const SyncStatus&) = default;
};

class AccountSyncStatusStore {
public:
    explicit AccountSyncStatusStore(std::filesystem::path root = config_root()) : root_(std::move(root)) {}
    std::optional<SyncStatus> get(const AccountId& id) const;
    std::expected<void, std::string> put(const AccountId& id, const SyncStatus& s) const;

private:
    std::filesystem::path root_;
};

// What the remote client reports after each request; writes failing are ignored (a status is a
// hint, never a reason to fail the operation).
class AccountSyncReporter {
public:
    AccountSyncReporter(AccountId id, std::filesystem::path root = config_root());
    void succeeded() const;                    // ready
    void offline(std::string_view text) const;  // offline, with the transport's text
    void needs_authentication() const;
    void failed() const;

private:
    AccountId id_;
    AccountSyncStatusStore store_;
};

}  // namespace accounts
