/*
 * Turns stored account records into remote file places. A WebDAV or Nextcloud account becomes a
 * RemoteAccountItem only when its settings carry an https server URL whose host passes the checks.
 * The item then gets a cleaned label, a lower-cased host and a status. read_remote_account_items
 * loads accounts and sync statuses from one root folder, and remote_account_items asks the status
 * lookup only for enabled accounts. Items feed search entries and sheet text. remote_account_sheet
 * looks the item up again by id, so an account gone since the search was built yields an error
 * instead of text.
 */
#include "places_sidebar/remote_accounts.hpp"

#include <array>

#include "model/utf8.hpp"

namespace files::places {

namespace {

constexpr std::size_t kMaxHostBytes = 253;
constexpr std::size_t kMaxLabelChars = 120;

struct StatusTexts {
    std::string_view label, text;
};
// Indexed directly by RemoteStatus value, so entry order must follow the status constants. A
// SyncState n maps to entry n + 1 in remote_account_item.
constexpr std::array<StatusTexts, kStatusCount> kStatusTexts{{
    {"Disabled", "This account is disabled in Settings"},
    {"Not checked yet", "The account has not been checked yet"},
    {"Connecting", "This account is connecting"},
    {"Ready to mount", "The remote file account is ready"},
    {"Offline", "This account is waiting for a network connection"},
    {"Sign-in required", "Sign in again in Settings before opening files"},
    {"Needs attention", "This account needs attention in Settings"},
}};

// Decodes one code point of valid UTF-8 at `i`, advancing `i`.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    // The lead byte alone decides how many continuation bytes follow, which is why input must
    // already be valid. The loop also stops at the string's end. "é" as C3 A9 gives c = 0x03, then
    // (0x03 << 6) | 0x29 = 0xE9.
    auto b = static_cast<unsigned char>(s[i]);
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    ++i;
    for (int k = 0; k < extra && i < s.size(); ++k, ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return c;
}

// C0 controls, DEL and the C1 range.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The code points Unicode lists as White_Space, including the no-break and ideographic spaces.
bool is_white_space(char32_t c) {
    switch (c) {
        case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
        case 0x3000: return true;
        default: return (c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A);
    }
}

// A Nextcloud account is dropped only when use_files is explicitly false; a missing or non-boolean
// value keeps it.
std::optional<RemoteKind> kind_of(const accounts::Account& a) {
    if (a.kind == "webdav") return RemoteKind::WebDav;
    if (a.kind == "nextcloud") {
        const auto& s = a.settings;
        if (s.is_object()) {
            auto it = s.find("use_files");
            if (it != s.end() && it->is_boolean() && !it->get<bool>()) return std::nullopt;
        }
        return RemoteKind::Nextcloud;
    }
    return std::nullopt;
}

}  // namespace

// Every kind other than Nextcloud is named WebDAV.
std::string_view kind_name(RemoteKind k) { return k == RemoteKind::Nextcloud ? "Nextcloud" : "WebDAV"; }

// Out-of-range values fall back to the unknown entry instead of reading past the table.
std::string_view status_label(RemoteStatus s) { return kStatusTexts[s < kStatusCount ? s : kStatusUnknown].label; }
std::string_view status_text(RemoteStatus s) { return kStatusTexts[s < kStatusCount ? s : kStatusUnknown].text; }

std::optional<std::string> remote_host(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (!url.starts_with(scheme) || url.size() == scheme.size()) return std::nullopt;
    std::string_view rest = url.substr(scheme.size());
    // Rejects user info, query, fragment and backslash anywhere after the scheme, the path
    // included.
    if (rest.find_first_of("@?#\\") != std::string_view::npos) return std::nullopt;
    std::string_view host = rest.substr(0, rest.find('/'));
    if (host.empty() || host.size() > kMaxHostBytes) return std::nullopt;
    // Settings files are JSON and so UTF-8; anything else is not a host we show.
    if (!text::is_valid_utf8(host)) return std::nullopt;
    for (std::size_t i = 0; i < host.size();) {
        char32_t c = next_code_point(host, i);
        if (is_control(c) || is_white_space(c)) return std::nullopt;
    }
    std::string out(host);
    // Lower-cases ASCII only; other code points pass through unchanged.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::string remote_label(std::string_view display_name, RemoteKind kind) {
    // Control characters go first, so a name made only of them reads as no name at all.
    std::string valid = text::lossy_utf8(display_name);
    std::string kept;
    for (std::size_t i = 0; i < valid.size();) {
        std::size_t start = i;
        // Copies each kept code point's bytes whole, so multi-byte characters are never split.
        if (!is_control(next_code_point(valid, i))) kept.append(valid, start, i - start);
    }
    std::string_view t = kept;
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    if (t.empty()) return std::string(kind_name(kind));
    std::size_t end = 0, chars = 0;
    // Cuts after 120 code points, not bytes, so the result stays valid UTF-8.
    while (end < t.size() && chars < kMaxLabelChars) {
        next_code_point(t, end);
        ++chars;
    }
    return std::string(t.substr(0, end));
}

std::optional<RemoteAccountItem> remote_account_item(const accounts::Account& a,
                                                     std::optional<accounts::SyncState> state) {
    auto kind = kind_of(a);
    if (!kind) return std::nullopt;
    // Checked again because kind_of accepts a WebDAV account whatever its settings hold.
    if (!a.settings.is_object()) return std::nullopt;
    auto url = a.settings.find("server_url");
    if (url == a.settings.end() || !url->is_string()) return std::nullopt;
    auto host = remote_host(url->get_ref<const std::string&>());
    if (!host) return std::nullopt;
    // Disabled wins over any sync state. A missing state is unknown, and known states shift up by
    // one past the disabled entry.
    RemoteStatus status = !a.enabled ? kStatusDisabled
                          : !state   ? kStatusUnknown
                                     : RemoteStatus(std::uint8_t(*state) + 1);
    if (status >= kStatusCount) status = kStatusUnknown;
    return RemoteAccountItem{a.id, remote_label(a.display_name, *kind), std::move(*host), *kind, status};
}

std::vector<RemoteAccountItem> remote_account_items(std::span<const accounts::Account> accounts,
                                                    const StatusLookup& status) {
    std::vector<RemoteAccountItem> out;
    for (const auto& a : accounts)
        if (auto item = remote_account_item(a, a.enabled && status ? status(a.id) : std::nullopt))
            out.push_back(std::move(*item));
    return out;
}

std::vector<RemoteAccountItem> read_remote_account_items(const std::filesystem::path& root) {
    auto store = accounts::AccountStore::load(root);
    accounts::AccountSyncStatusStore statuses(root);
    // The lambda holds statuses by reference, which is fine because remote_account_items calls it
    // before returning.
    return remote_account_items(store.accounts(), [&](const accounts::AccountId& id) -> std::optional<accounts::SyncState> {
        if (auto s = statuses.get(id)) return s->state;
        return std::nullopt;
    });
}

// The first item with that id wins. The pointer refers into items and lasts only as long as it
// does.
const RemoteAccountItem* find_remote_item(std::span<const RemoteAccountItem> items, std::string_view id) {
    for (const auto& item : items)
        if (item.id.text() == id) return &item;
    return nullptr;
}

std::string remote_entry_id(const accounts::AccountId& id) { return "files.remote-account:" + id.hex(); }

orvo_ui::search::Entry remote_search_entry(const RemoteAccountItem& item, const orvo_ui::icons::Icon& icon) {
    orvo_ui::search::Entry e;
    e.id = remote_entry_id(item.id);
    e.title = item.label;
    e.description = std::string(kind_name(item.kind)) + " \u00b7 " + item.host + " \u00b7 " +
                    std::string(status_label(item.status));
    e.icon = icon;
    // Encodes the "details" operation and the id, the pair remote_account_sheet later reads back.
    e.action = orvo_ui::search::encode_action(kRemoteAccountAction, {"details", item.id.text()});
    return e;
}

RemoteSheetText remote_sheet_text(const RemoteAccountItem& item, RemoteSheetOp op) {
    RemoteSheetText s;
    s.title = op == RemoteSheetOp::Details ? item.label + " files" : "Sign in again: " + item.label;
    s.summary = "Remote account details";
    s.lines.push_back(std::string(kind_name(item.kind)) + " \u00b7 " + item.host);
    s.lines.push_back("Status: " + std::string(status_label(item.status)));
    s.lines.emplace_back(status_text(item.status));
    if (op == RemoteSheetOp::Reauthenticate) s.lines.emplace_back(kSignInHint);
    return s;
}

std::expected<RemoteSheetText, std::string> remote_account_sheet(std::span<const RemoteAccountItem> items,
                                                                 std::optional<std::string_view> op,
                                                                 std::optional<std::string_view> id) {
    // The id is checked before the operation, so an unknown account reports that even when the
    // operation is also missing.
    if (!id || id->empty()) return std::unexpected("missing remote account id");
    const auto* item = find_remote_item(items, *id);
    if (!item) return std::unexpected("remote account is no longer available");
    if (!op || op->empty()) return std::unexpected("missing remote account operation");
    if (*op == "details") return remote_sheet_text(*item, RemoteSheetOp::Details);
    if (*op == "reauthenticate") return remote_sheet_text(*item, RemoteSheetOp::Reauthenticate);
    // Any operation other than details or reauthenticate ends here.
    return std::unexpected("file operation could not be applied");
}

}  // namespace files::places
