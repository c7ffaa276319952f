/*
 * Keeps each account's last synchronisation state as a small JSON file, status/<account id
 * hex>.json, under the store's root. put builds the document in a fixed member order and writes it
 * through the shared document helpers. get reads it back and gives nothing if any field is
 * malformed. AccountSyncReporter stamps the current time, calls put and drops any failure. State
 * names map to SyncState by their position in kStateNames.
 */
#include <accounts/accounts.hpp>

#include <array>
#include <chrono>

#include "documents.hpp"

namespace accounts {

namespace {

// Entry i must match the SyncState enumerator whose value is i, because state_name and parse_state
// convert by casting the index.
constexpr std::array<std::string_view, 6> kStateNames{"not_checked", "connecting", "ready",
                                                      "offline", "needs_authentication", "failed"};

std::filesystem::path status_folder(const std::filesystem::path& root) { return root / "status"; }

// Valid UTF-8 of at most kMaxDetailBytes, never ending inside a character.
std::string bounded_detail(std::string_view text) {
    // Repairing first means the cut below only has to avoid splitting a valid character.
    std::string out = detail::valid_utf8(text);
    if (out.size() > kMaxDetailBytes) {
        std::size_t n = kMaxDetailBytes;
        while (n > 0 && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80) --n;
        out.resize(n);
    }
    return out;
}

}  // namespace

std::string_view state_name(SyncState s) {
    const auto i = static_cast<std::size_t>(s);
    // A value outside the table is named "not_checked" rather than indexing past the end.
    return i < kStateNames.size() ? kStateNames[i] : kStateNames[0];
}

// The match is exact and case-sensitive; an unknown name gives nullopt, which get treats as no
// status.
std::optional<SyncState> parse_state(std::string_view name) {
    for (std::size_t i = 0; i < kStateNames.size(); ++i)
        if (kStateNames[i] == name) return static_cast<SyncState>(i);
    return std::nullopt;
}

std::optional<SyncStatus> AccountSyncStatusStore::get(const AccountId& id) const {
    // An empty root means there is no configuration folder; get reports no status rather than
    // reading a relative path.
    if (root_.empty()) return std::nullopt;
    try {
        // This reads with Privacy::Any, so the file's owner is not checked here, even though put
        // writes into a private folder.
        auto doc = detail::read_document(status_folder(root_) / (id.hex() + ".json"));
        if (!doc) return std::nullopt;
        auto state = doc->find("state");
        auto updated = doc->find("updated_ms");
        auto text = doc->find("detail");
        // state and updated_ms are required; detail may be missing, but when present it must be a
        // string.
        if (state == doc->end() || !state->is_string() || updated == doc->end() || !updated->is_number_integer() ||
            (text != doc->end() && !text->is_string()))
            return std::nullopt;
        auto parsed = parse_state(state->get_ref<const std::string&>());
        if (!parsed) return std::nullopt;
        SyncStatus s;
        s.state = *parsed;
        s.updated_ms = updated->get<std::int64_t>();
        // The detail is bounded again when read, because the file may not have been written by
        // put.
        if (text != doc->end()) s.detail = bounded_detail(text->get_ref<const std::string&>());
        return s;
    } catch (...) {
        return std::nullopt;
    }
}

std::expected<void, std::string> AccountSyncStatusStore::put(const AccountId& id, const SyncStatus& s) const {
    try {
        const auto folder = status_folder(root_);
        // An empty root_ is reported by ensure_folder, so put needs no check of its own.
        if (auto ok = detail::ensure_folder(root_, folder); !ok) return ok;
        // ordered_json keeps the members in the order written: schema_version, state, detail,
        // updated_ms.
        nlohmann::ordered_json doc;
        doc["schema_version"] = 1;
        doc["state"] = state_name(s.state);
        doc["detail"] = bounded_detail(s.detail);
        doc["updated_ms"] = s.updated_ms;
        // The trailing newline ends the file as a text line.
        return detail::write_document(folder / (id.hex() + ".json"), doc.dump() + "\n");
    } catch (const std::exception& e) {
        // Only std::exception is caught; the message carries the library's text.
        return std::unexpected(std::string("cannot write the account status: ") + e.what());
    }
}

AccountSyncReporter::AccountSyncReporter(AccountId id, std::filesystem::path root)
    : id_(std::move(id)), store_(std::move(root)) {}

namespace {

void report(const AccountSyncStatusStore& store, const AccountId& id, SyncState state, std::string_view text) {
    try {
        // Milliseconds since the epoch of the system clock, the value get later returns as
        // updated_ms; put's result is deliberately ignored.
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        (void)store.put(id, SyncStatus{state, std::string(text), now.count()});
    } catch (...) {
        // A status is a hint; the operation it describes goes on.
    }
}

}  // namespace

// Ready, NeedsAuthentication and Failed are recorded with an empty detail; only offline carries
// text.
void AccountSyncReporter::succeeded() const { report(store_, id_, SyncState::Ready, {}); }
void AccountSyncReporter::offline(std::string_view text) const { report(store_, id_, SyncState::Offline, text); }
void AccountSyncReporter::needs_authentication() const {
    report(store_, id_, SyncState::NeedsAuthentication, {});
}
void AccountSyncReporter::failed() const { report(store_, id_, SyncState::Failed, {}); }

}  // namespace accounts
