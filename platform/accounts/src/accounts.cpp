// Placeholder until the store is written: no accounts, no vault.
#include <accounts/accounts.hpp>

#include <cctype>

namespace accounts {

std::optional<AccountId> AccountId::parse(std::string_view text) {
    if (text.empty() || text.size() > 64) return std::nullopt;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return std::nullopt;
    return AccountId(std::string(text));
}
std::string AccountId::hex() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text_) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}
std::filesystem::path config_root() { return {}; }
AccountStore AccountStore::load(const std::filesystem::path&) { return {}; }
std::optional<Account> AccountStore::get(const AccountId&) const { return std::nullopt; }
std::expected<void, std::string> AccountStore::save(const std::filesystem::path&) const { return {}; }
void AccountStore::put(Account) {}
bool AccountStore::remove(const AccountId&) { return false; }
std::optional<SecretVault> SecretVault::open(const std::filesystem::path&) { return std::nullopt; }
std::optional<std::string> SecretVault::get(const AccountId&) const { return std::nullopt; }
std::expected<void, std::string> SecretVault::set(const AccountId&, std::string_view, const std::filesystem::path&) { return {}; }
std::expected<void, std::string> SecretVault::erase(const AccountId&, const std::filesystem::path&) { return {}; }
std::string_view state_name(SyncState) { return "not_checked"; }
std::optional<SyncState> parse_state(std::string_view) { return std::nullopt; }
std::optional<SyncStatus> AccountSyncStatusStore::get(const AccountId&) const { return std::nullopt; }
std::expected<void, std::string> AccountSyncStatusStore::put(const AccountId&, const SyncStatus&) const { return {}; }
AccountSyncReporter::AccountSyncReporter(AccountId id, std::filesystem::path root) : id_(std::move(id)), store_(std::move(root)) {}
void AccountSyncReporter::succeeded() const {}
void AccountSyncReporter::offline(std::string_view) const {}
void AccountSyncReporter::needs_authentication() const {}
void AccountSyncReporter::failed() const {}

}  // namespace accounts
