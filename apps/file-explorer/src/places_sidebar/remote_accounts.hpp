#pragma once
// The remote file accounts as the window offers them: one item per usable stored account, their
// search catalogue entries, and the texts of their details and sign-in sheets. No toolkit, no
// network: everything here is a pure function of what the account store holds.
#include <accounts/accounts.hpp>
#include <orvo_ui/search.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace files::places {

enum class RemoteKind : std::uint8_t { WebDav, Nextcloud };
// "WebDAV" or "Nextcloud".
std::string_view kind_name(RemoteKind k);

// 0 disabled, 1 never checked, else the stored sync state's ordinal + 1.
using RemoteStatus = std::uint8_t;
inline constexpr RemoteStatus kStatusDisabled = 0;
inline constexpr RemoteStatus kStatusUnknown = 1;
inline constexpr RemoteStatus kStatusCount = 7;

struct RemoteAccountItem {
    accounts::AccountId id;
    std::string label;
    std::string host;  // ASCII lower case
    RemoteKind kind = RemoteKind::WebDav;
    RemoteStatus status = kStatusUnknown;
    friend bool operator==(const RemoteAccountItem&, const RemoteAccountItem&) = default;
};

// "Disabled", "Not checked yet", … ; the long sentence for the same status.
std::string_view status_label(RemoteStatus s);
std::string_view status_text(RemoteStatus s);

// The host of a server URL that is plain "https://" with nothing before the host and no query,
// fragment or backslash; nothing otherwise.
std::optional<std::string> remote_host(std::string_view server_url);
// The display name cleaned for one line: control characters out, trimmed, at most 120 characters;
// the kind's name when nothing is left.
std::string remote_label(std::string_view display_name, RemoteKind kind);

// The item for one stored account, or nothing when the window cannot offer it.
std::optional<RemoteAccountItem> remote_account_item(const accounts::Account& a,
                                                     std::optional<accounts::SyncState> state);

using StatusLookup = std::function<std::optional<accounts::SyncState>(const accounts::AccountId&)>;
// In the store's order.
std::vector<RemoteAccountItem> remote_account_items(std::span<const accounts::Account> accounts,
                                                    const StatusLookup& status);
// A fresh read of the store and status files under `root`.
std::vector<RemoteAccountItem> read_remote_account_items(const std::filesystem::path& root);

const RemoteAccountItem* find_remote_item(std::span<const RemoteAccountItem> items, std::string_view id);

// The search catalogue's provider of these items.
inline constexpr std::string_view kRemoteProviderName = "Remote file accounts";
inline constexpr std::string_view kRemoteAccountAction = "files.remote-account";
std::string remote_entry_id(const accounts::AccountId& id);
// `icon` is what the toolkit gives for a folder named "remote-folder".
orvo_ui::search::Entry remote_search_entry(const RemoteAccountItem& item, const orvo_ui::icons::Icon& icon);

// The sheets of the "files.remote-account" action, as text.
enum class RemoteSheetOp : std::uint8_t { Details, Reauthenticate };
inline constexpr std::string_view kSignInHint =
    "Open Settings \u2192 External Accounts and choose Sign in again. Credentials stay in the system vault and are "
    "never shown to Files.";
struct RemoteSheetText {
    std::string title;
    std::string summary;
    std::vector<std::string> lines;
    friend bool operator==(const RemoteSheetText&, const RemoteSheetText&) = default;
};
RemoteSheetText remote_sheet_text(const RemoteAccountItem& item, RemoteSheetOp op);
// The sheet an invocation names (operation word, account), or its failure text.
std::expected<RemoteSheetText, std::string> remote_account_sheet(std::span<const RemoteAccountItem> items,
                                                                 std::optional<std::string_view> op,
                                                                 std::optional<std::string_view> id);

}  // namespace files::places
