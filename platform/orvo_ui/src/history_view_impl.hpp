// Inside the history mode: the state both its halves share (the workers' results, the
// timeline, the restore in hand) and the helpers that word it. Not a public header.
#pragma once
#include <orvo_ui/chrome.hpp>
#include <orvo_ui/history_view.hpp>
#include <orvo_ui/painter.hpp>
#include <orvo_ui/text.hpp>
#include <orvo_ui/widgets.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <variant>

namespace orvo_ui::history_mode {

using collab_types::OutcomeKind;
using collab_types::ProvenanceKind;
using collab_types::RestoreOperationKind;
using collab_types::RestoreOperationV1;

namespace detail {

// Splits on LF only, keeping any CR; a trailing LF adds no empty last line, and an empty string
// gives no lines. Example: "a\n\nb\n" gives a, "", b.
inline std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= s.size()) {
        auto nl = s.find('\n', start);
        if (nl == std::string_view::npos) {
            if (start < s.size()) out.push_back(s.substr(start));
            break;
        }
        out.push_back(s.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}



// The mode's own English, used where the application gives no text.
inline const std::map<std::string_view, std::string_view>& fallback_texts() {
    // Keys are the ids passed to t; fill replaces each { $name } placeholder with the argument of
    // that name.
    static const std::map<std::string_view, std::string_view> m = {
        {"files-history-title", "History — { $name }"},
        {"files-history-restore-selected", "Restore This Version"},
        {"files-history-current-version-label", "Current"},
        {"files-history-selected-action", "Action: { $action }"},
        {"files-history-selected-by", "By: device { $device }"},
        {"files-history-selected-at", "At: { $time }"},
        {"files-history-version-id", "Version: { $id }"},
        {"files-history-content-identity", "Content: { $hash }"},
        {"files-history-no-content", "No recorded content"},
        {"files-history-compare-title", "Compare with current — { $name }"},
        {"files-history-same", "Same"},
        {"files-history-older", "{ $count } older versions"},
        {"files-history-timeline-a11y", "Version timeline, { $count } versions"},
        {"files-history-timeline-a11y-item", "{ $action }, { $time }, device { $device }"},
        {"files-history-action-created", "Created"},
        {"files-history-action-edited", "Edited"},
        {"files-history-action-renamed", "Renamed"},
        {"files-history-action-moved", "Moved"},
        {"files-history-action-deleted", "Deleted"},
        {"files-history-action-conflict-resolved", "Resolved a conflict"},
        {"files-history-action-restored", "Restored"},
        {"files-version-restored", "Version restored"},
        {"files-restoring-version", "Restoring version…"},
        {"files-history-undo", "Undo"},
        {"files-history-redo", "Redo"},
        {"files-history-retry", "Try Again"},
        {"files-history-close", "Close"},
        {"files-history-loading", "Loading versions…"},
        {"files-history-undone", "Restore undone"},
        {"files-history-redone", "Restore redone"},
        {"files-history-outcome-unchanged", "Nothing changed: the service had already applied this request"},
        {"files-history-outcome-recovery-pending", "The service is still finishing this request…"},
        {"files-history-outcome-review-required", "The file changed meanwhile; choose the version again"},
        {"files-history-outcome-not-visible", "The sync service cannot see this file"},
        {"files-history-outcome-read-only", "This file cannot be changed here"},
        {"files-history-outcome-pending-writes", "Local changes are still being saved; try again shortly"},
        {"files-history-outcome-unsupported-owner", "This file cannot be restored here: { $error }"},
        {"files-history-outcome-unavailable", "The sync service is unavailable; nothing was changed"},
        {"files-history-outcome-invalid-request", "The service refused the request as invalid"},
        {"files-history-read-stale", "The history changed while it was read; reopen it"},
        {"files-history-read-not-visible", "The sync service cannot see this file's history"},
        {"files-history-read-missing-version", "This version is no longer recorded"},
        {"files-history-read-invalid-request", "The service answered with an unreadable history"},
        {"files-history-read-unavailable", "The history is unavailable right now"},
        {"files-history-read-too-large", "The history is too large to show"},
        {"files-history-read-no-content", "This version has no recorded content"},
    };
    return m;
}

// Replaces every occurrence of each argument's placeholder. The search resumes after the inserted
// value, so a value that itself contains a placeholder is not expanded again. Example: "History —
// { $name }" with name a.txt gives "History — a.txt".
inline std::string fill(std::string_view pattern, const std::vector<TextArg>& args) {
    std::string out(pattern);
    for (const auto& a : args) {
        std::string key = "{ $" + a.name + " }";
        for (auto pos = out.find(key); pos != std::string::npos; pos = out.find(key, pos + a.value.size()))
            out.replace(pos, key.size(), a.value);
    }
    return out;
}

// Maps a read error to its text id; a value outside the listed errors reads as unavailable.
inline std::string_view read_error_id(HistoryReadError e) {
    switch (e) {
        case HistoryReadError::Stale: return "files-history-read-stale";
        case HistoryReadError::NotVisible: return "files-history-read-not-visible";
        case HistoryReadError::MissingVersion: return "files-history-read-missing-version";
        case HistoryReadError::InvalidRequest: return "files-history-read-invalid-request";
        case HistoryReadError::Unavailable: return "files-history-read-unavailable";
        case HistoryReadError::TooLarge: return "files-history-read-too-large";
        case HistoryReadError::NoContent: return "files-history-read-no-content";
    }
    return "files-history-read-unavailable";
}

// Text id for the kind of change that made a version.
inline std::string_view action_id(const collab_types::FileProvenance& p) {
    switch (p.kind) {
        case ProvenanceKind::Create: return "files-history-action-created";
        case ProvenanceKind::Edit: return "files-history-action-edited";
        case ProvenanceKind::Rename: return "files-history-action-renamed";
        case ProvenanceKind::Move: return "files-history-action-moved";
        case ProvenanceKind::Delete: return "files-history-action-deleted";
        case ProvenanceKind::ConflictResolution: return "files-history-action-conflict-resolved";
        case ProvenanceKind::Restore: return "files-history-action-restored";
    }
    return "files-history-action-changed";
}

// Lowercase hex, two digits per byte, high nibble first.
inline std::string hex(const std::uint8_t* b, std::size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += d[b[i] >> 4], s += d[b[i] & 15];
    return s;
}

inline std::string default_time(std::uint64_t ms) {
    std::time_t t = std::time_t(ms / 1000);
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return "?";
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
    return buf;
}

// Content with a NUL byte counts as binary and gets no line comparison.
inline bool is_text(std::string_view s) { return s.find('\0') == std::string_view::npos; }

// Result of one timeline page read. generation is the page_generation at the time of the request,
// and first marks a read from the start of the history.
struct PageDone {
    std::uint64_t generation = 0;
    bool first = false;
    std::expected<FileHistoryReadResponseV1, HistoryReadError> r;
};
// Result of reading one version's content, keyed by the version it was asked for.
struct ContentDone {
    Uuid version;
    std::expected<std::string, HistoryReadError> r;
};
// Result of reading the restore review; its error side is already an outcome, which finish
// reports.
struct ReviewDone {
    std::expected<FileRestoreReviewV1, CheckedHistoryOutcomeV1> r;
};
// Result of a restore or of a result poll, tagged with its intent so that answers for another
// attempt are ignored.
struct OutcomeDone {
    Uuid intent;
    CheckedHistoryOutcomeV1 out;
};
using Done = std::variant<PageDone, ContentDone, ReviewDone, OutcomeDone>;

// State shared between the view and its detached workers. Each worker holds a shared_ptr to it, so
// it outlives the view while calls run; mutex guards results and waker.
struct Shared {
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, Done>> results;  // with the session they belong to
    Waker waker;
    // Incremented before a worker starts and decremented after it has queued its result.
    std::atomic<int> running{0};
};

// Buttons the mode lays out; enabled decides, per button, whether it can be used or focused.
enum class Btn { Close, More, Retry, Undo, Redo, Restore };

inline constexpr TextStyle kTitle{17, FontWeight::SemiBold};
inline constexpr TextStyle kRowTitle{14, FontWeight::Medium};
inline constexpr TextStyle kSmall{12, FontWeight::Regular};
inline constexpr TextStyle kBody{13, FontWeight::Regular};
inline constexpr TextStyle kHeading{12, FontWeight::SemiBold};
inline constexpr TextStyle kMono{12, FontWeight::Regular, true};
inline constexpr TextStyle kButton{14, FontWeight::Medium};


}  // namespace detail

using namespace detail;

// State and logic behind HistoryView. Calls go out through start on worker threads, and their
// results come back in take_results, which calls one apply overload per result type. A restore
// runs its review, then the restore, then any polls, all under the one intent in attempt. Timeline
// pages go through load_page and apply(PageDone).
struct HistoryView::Impl {
    HistoryTargetRegistration registration;
    TextLookup lookup;
    TimeFormat time_format;
    std::function<void()> on_close;
    // Created with the view; workers copy this pointer, never the view itself.
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    // Interval and count of result polls after a recovery_pending answer; set_poll overrides both.
    std::chrono::milliseconds poll_interval{1000};
    int poll_attempts = 5;

    bool open = false;
    // Incremented when a different target opens and on close; a result tagged with another session
    // is dropped.
    std::uint64_t session = 0;
    std::optional<FileHistorySource::Target> target;
    std::string name;

    // Timeline.
    std::vector<FileVersionV1> versions;
    // Versions the service reports in all, never below the number listed; the More label shows the
    // difference.
    std::uint64_t total = 0;
    // Cursor for the next page; it is empty once the last page is listed, which disables More.
    std::optional<Uuid> next_after;
    // Version the service names as current, taken from the first page only.
    std::optional<Uuid> current_id;
    bool page_loading = false;
    std::uint64_t page_generation = 0;  // a reload drops pages asked for before it
    std::optional<HistoryReadError> page_error;
    std::optional<std::size_t> chosen;
    std::optional<Uuid> wanted;  // opened with this version: choose it once listed
    // Extra pages loaded while searching for wanted; the search stops before 16.
    int wanted_pages = 0;
    std::size_t first_row = 0;

    // Contents by version, the chosen one's preview and its comparison with the current one.
    std::map<Uuid, std::expected<std::string, HistoryReadError>> contents;
    std::optional<Preview> preview;
    std::vector<CompareLine> comparison;

    // Restore, undo and redo: the one request in hand (kept after "unavailable" for a retry with
    // the same intent), and the intents the next Undo or Redo compensates.
    struct Attempt {
        RestoreOperationV1 op;
        // Chosen by begin and kept across retries and polls; results carrying another intent are
        // ignored.
        Uuid intent;
        // Built once the review arrives; while it is empty, send reads the review again.
        std::optional<HistoryRestoreRequest> request;
    };
    std::optional<Attempt> attempt;
    // A call for this attempt is running: its review, its restore or a poll.
    bool in_flight = false;
    // Set by an unavailable outcome or by a stalled poll sequence; together with a kept attempt,
    // it enables Retry.
    bool retryable = false;
    // Kept set for the whole poll sequence after recovery_pending, so the mode stays busy between
    // polls.
    bool polling = false;
    bool stalled = false;  // still "recovery_pending" after every poll
    // Polls still allowed; reset to poll_attempts when polling begins.
    int polls_left = 0;
    // When the next poll is due; sync fires it, and next_wakeup reports it.
    std::optional<Instant> poll_at;
    // Intents of the last applied operation: undo_target after a restore or a redo, redo_target
    // after an undo; at most one is set.
    std::optional<Uuid> undo_target, redo_target;
    // Text of the latest restore progress or outcome.
    std::string outcome;

    // Geometry and input.
    Rect window, panel, header, timeline, details, footer;
    float row_h = 52;
    std::vector<Rect> rows;  // visible rows, from first_row
    std::optional<Rect> more_row;
    // Laid-out buttons in order; focusable keeps the enabled ones, and focus counts into that
    // list.
    std::vector<std::pair<Btn, Rect>> buttons;
    int focus = 0;  // 0: the timeline, else 1 + index into focusable buttons
    Point pointer{-1, -1};
    // Frame time from the last sync; polls are scheduled from it.
    Instant now{};
    // Set when something visible changed; take_redraw_request reads and clears it.
    bool redraw = false;

    // Asks the application's texts first, treating an empty answer or the id echoed back as
    // missing. Next comes the built-in English, filled with args; an id found in neither is
    // returned as its own text.
    std::string t(std::string_view id, const std::vector<TextArg>& args = {}) const {
        if (lookup) {
            auto s = lookup(id, args);
            if (!s.empty() && s != id) return s;
        }
        auto& f = fallback_texts();
        auto it = f.find(id);
        return it == f.end() ? std::string(id) : fill(it->second, args);
    }
    // Uses the application's formatter when one is given, else UTC to the minute.
    std::string time_text(std::uint64_t ms) const { return time_format ? time_format(ms) : default_time(ms); }
    // Device shown as the first 6 bytes of the actor's device id, 12 hex digits.
    static std::string device(const FileVersionV1& v) { return hex(v.actor.device.data(), 6); }
    std::string action(const FileVersionV1& v) const { return t(action_id(v.provenance)); }

    // Runs fn on a detached thread that holds copies of the shared state, the transport and the
    // session, so neither closing the mode nor destroying the view waits for it. Does nothing
    // without a target or a transport.
    template <class Fn>
    void start(Fn fn) {
        if (!target || !target->transport) return;
        auto sh = shared;
        auto transport = target->transport;
        auto s = session;
        sh->running.fetch_add(1);
        std::jthread([sh, transport, s, fn = std::move(fn)]() mutable {
            Done d = fn(*transport);
            Waker w;
            {
                std::lock_guard l(sh->mutex);
                // The result is queued under the lock with the session it started in; the waker is
                // copied there too and woken after the lock is released.
                sh->results.emplace_back(s, std::move(d));
                w = sh->waker;
            }
            sh->running.fetch_sub(1);
            w.wake();
        }).detach();
    }

    // At most one page read runs at a time; first asks from the start of the history, otherwise
    // after next_after.
    void load_page(bool first) {
        if (page_loading) return;
        auto q = FileHistoryReadQueryV1::page(first ? std::nullopt : next_after);
        page_loading = true;
        // Tags the read with the current generation so that a reload started meanwhile drops it.
        auto g = page_generation;
        start([q, first, g](FileHistoryTransport& tr) -> Done { return PageDone{g, first, tr.read_history(q)}; });
    }

    // Asks for a version's content once; a version without a content hash has none to read.
    void want_content(const FileVersionV1& v) {
        if (!v.content_hash || contents.contains(v.id)) return;
        // Marked as asked, so one version is read once.
        contents.emplace(v.id, std::unexpected(HistoryReadError::Unavailable));
        // Until the read ends, asked marks the Unavailable entry as a placeholder rather than a
        // real error.
        asked.push_back(v.id);
        auto hash = *v.content_hash;
        auto id = v.id;
        start([hash, id](FileHistoryTransport& tr) -> Done { return ContentDone{id, tr.read_content(hash, id)}; });
    }
    std::vector<Uuid> asked;  // content reads still running
    // Linear search; asked holds only the reads still running.
    bool content_pending(const Uuid& id) const { return std::find(asked.begin(), asked.end(), id) != asked.end(); }

    // Null when nothing is chosen or the index is out of range.
    const FileVersionV1* chosen_version() const { return chosen && *chosen < versions.size() ? &versions[*chosen] : nullptr; }
    // The version matching current_id, else the first listed one, else null for an empty list.
    const FileVersionV1* current_version() const {
        for (const auto& v : versions)
            if (current_id && v.id == *current_id) return &v;
        return versions.empty() ? nullptr : &versions.front();
    }

    // Rebuilds the chosen version's preview and comparison from contents. A version without a
    // content hash previews with no content. A version whose read is still running gets no preview
    // yet, so its placeholder error is never shown.
    void refresh_preview() {
        preview.reset();
        comparison.clear();
        const auto* v = chosen_version();
        if (!v) return;
        if (!v->content_hash) {
            preview = registration.preview ? registration.preview(v->id, std::nullopt) : Preview{};
            return;
        }
        if (content_pending(v->id)) return;
        auto it = contents.find(v->id);
        if (it == contents.end()) return;
        // Read errors reach the preview as their translated text.
        ContentForPreview c = it->second ? ContentForPreview{std::expected<std::string, std::string>(*it->second)}
                                         : ContentForPreview{std::unexpected(t(read_error_id(it->second.error())))};
        // Without a preview hook the raw content is shown, or nothing on error.
        preview = registration.preview ? registration.preview(v->id, c) : Preview{"", it->second.value_or("")};
        const auto* cur = current_version();
        // A comparison needs a different current version, with both contents read successfully and
        // free of NUL bytes; otherwise it stays empty.
        if (!cur || cur->id == v->id || !it->second || !is_text(*it->second)) return;
        auto ci = contents.find(cur->id);
        if (ci == contents.end() || content_pending(cur->id) || !ci->second || !is_text(*ci->second)) return;
        comparison = compare_lines(*it->second, *ci->second);
    }

    // Out-of-range indexes are ignored. Choosing clears wanted and asks for the chosen version's
    // content and for the current version's content, which the comparison needs.
    void choose(std::size_t i) {
        if (i >= versions.size()) return;
        chosen = i;
        wanted.reset();
        // The layout scrolls a row below the visible ones into view.
        if (i < first_row) first_row = i;
        want_content(versions[i]);
        if (const auto* cur = current_version()) want_content(*cur);
        refresh_preview();
        redraw = true;
    }

    // ---- restore -------------------------------------------------------------------------

    bool busy() const { return in_flight || polling; }

    // Starts an attempt only when no call is running and a target is open; each attempt gets a
    // fresh intent.
    void begin(RestoreOperationV1 op) {
        if (busy() || !target) return;
        attempt = Attempt{op, random_intent_id(), std::nullopt};
        send();
    }

    // The attempt in hand: its review first, then the request; a retry of a built request sends it
    // unchanged, so the service sees the same intent.
    void send() {
        // Shows the restoring text and marks the call in flight before starting it.
        if (!attempt) return;
        in_flight = true;
        retryable = false;
        outcome = t("files-restoring-version");
        redraw = true;
        if (attempt->request) {
            auto req = *attempt->request;
            start([req](FileHistoryTransport& tr) -> Done { return OutcomeDone{req.intent_id, tr.restore(req)}; });
        } else {
            start([](FileHistoryTransport& tr) -> Done { return ReviewDone{tr.read_review()}; });
        }
    }

    // Asks for the result under the attempt's intent instead of sending the request again.
    void poll() {
        if (!attempt) return;
        in_flight = true;
        // Clearing poll_at keeps sync from firing the same poll again.
        poll_at.reset();
        auto id = attempt->intent;
        start([id](FileHistoryTransport& tr) -> Done { return OutcomeDone{id, tr.read_result(id)}; });
    }

    // The Applied wording depends on the attempt's operation, so this must run before the attempt
    // is cleared.
    std::string outcome_words(const CheckedHistoryOutcomeV1& o) const {
        switch (o.kind) {
            case OutcomeKind::Applied:
                if (attempt && attempt->op.kind == RestoreOperationKind::Undo) return t("files-history-undone");
                if (attempt && attempt->op.kind == RestoreOperationKind::Redo) return t("files-history-redone");
                return t("files-version-restored");
            case OutcomeKind::Unchanged: return t("files-history-outcome-unchanged");
            case OutcomeKind::RecoveryPending: return t("files-history-outcome-recovery-pending");
            case OutcomeKind::ReviewRequired: return t("files-history-outcome-review-required");
            case OutcomeKind::NotVisible: return t("files-history-outcome-not-visible");
            case OutcomeKind::ReadOnly: return t("files-history-outcome-read-only");
            case OutcomeKind::PendingWrites: return t("files-history-outcome-pending-writes");
            // The service's reason text fills the error placeholder.
            case OutcomeKind::UnsupportedOwner: return t("files-history-outcome-unsupported-owner", {{"error", o.reason}});
            case OutcomeKind::Unavailable: return t("files-history-outcome-unavailable");
            case OutcomeKind::InvalidRequest: return t("files-history-outcome-invalid-request");
        }
        return t("files-history-outcome-unavailable");
    }

    // Handles a restore outcome. recovery_pending polls again until the polls run out, and
    // unavailable keeps the attempt for Retry. Applied records the intent for Undo or Redo and
    // reloads the timeline; any other outcome ends the attempt.
    void finish(const CheckedHistoryOutcomeV1& o) {
        in_flight = false;
        outcome = outcome_words(o);
        redraw = true;
        if (o.kind == OutcomeKind::RecoveryPending) {
            if (!polling) {
                polling = true;
                polls_left = poll_attempts;
            }
            // With poll_attempts at 5, the count goes from 5 to 4 before the first poll, so five
            // polls run; the answer to the fifth sees 0, and the attempt is marked stalled.
            if (polls_left-- > 0) {
                poll_at = now + poll_interval;
            } else {
                // Still unfinished: the user may ask again, for the same intent.
                polling = false;
                retryable = stalled = true;
            }
            return;
        }
        // Any outcome other than recovery_pending ends polling.
        polling = stalled = false;
        poll_at.reset();
        if (o.kind == OutcomeKind::Unavailable) {
            retryable = true;
            return;
        }
        if (o.kind == OutcomeKind::Applied && attempt) {
            if (attempt->op.kind == RestoreOperationKind::Undo) {
                // An applied undo can be redone, and an applied restore or redo can be undone.
                redo_target = attempt->intent;
                undo_target.reset();
            } else {
                undo_target = attempt->intent;
                redo_target.reset();
            }
            attempt.reset();
            // The restore made a new version: show it, keeping the chosen one chosen.
            if (const auto* v = chosen_version()) wanted = v->id;
            // The reload keeps the chosen version chosen through wanted once the new first page
            // lists it.
            reload();
            return;
        }
        // Outcomes other than applied and unavailable drop the attempt, so Retry stays off.
        attempt.reset();
    }

    // The list shown stays until the new first page replaces it, so a restore does not blank
    // the mode while the service answers.
    void reload() {
        // A new generation drops any page read still running, and clearing page_loading lets the
        // new first page start at once.
        ++page_generation;
        next_after.reset();
        page_loading = false;
        wanted_pages = 0;
        load_page(true);
    }

    // ---- results -------------------------------------------------------------------------

    void apply(PageDone& d) {
        // Pages of an older generation are dropped without touching page_loading, which belongs to
        // the current read.
        if (d.generation != page_generation) return;
        page_loading = false;
        // A first page replaces the list only when it arrives, and drops the choice; wanted
        // restores it below.
        if (d.first) {
            versions.clear();
            chosen.reset();
            preview.reset();
            comparison.clear();
            first_row = 0;
        }
        // There are three error layers: the transport call failed, the service answered with a
        // read error, or it answered with a value that is not a page.
        if (!d.r) {
            page_error = d.r.error();
            return;
        }
        auto* value = std::get_if<collab_types::FileHistoryReadValueV1>(&d.r->result);
        if (!value) {
            page_error = std::get<HistoryReadError>(d.r->result);
            return;
        }
        auto* page = std::get_if<collab_types::FileHistoryPageV1>(value);
        if (!page) {
            page_error = HistoryReadError::InvalidRequest;
            return;
        }
        page_error.reset();
        // current_id is taken only from a first page.
        if (d.first) current_id = page->current_revision;
        for (auto& v : page->versions) versions.push_back(std::move(v));
        // Example: 40 reported with 50 listed gives 50, so the More count never goes below zero.
        total = std::max<std::uint64_t>(page->total_versions, versions.size());
        // A page that names itself as its own continuation would page forever.
        next_after = page->versions.empty() ? std::nullopt : page->next_after;
        if (wanted) {
            for (std::size_t i = 0; i < versions.size(); ++i)
                if (versions[i].id == *wanted) {
                    choose(i);
                    return;
                }
            // Pages on while more pages exist, up to 15 more in one search; after that the wanted
            // version is given up.
            if (next_after && ++wanted_pages < 16) {
                load_page(false);
                return;
            }
            wanted.reset();
        }
        // With no choice yet, the first row is chosen; otherwise the current version's content is
        // fetched for the comparison.
        if (!chosen && !versions.empty()) choose(0);
        else if (const auto* cur = current_version()) want_content(*cur);
    }

    void apply(ContentDone& d) {
        // Replaces the placeholder with the real result and clears the pending mark before the
        // preview is rebuilt.
        contents.insert_or_assign(d.version, std::move(d.r));
        std::erase(asked, d.version);
        refresh_preview();
    }

    void apply(ReviewDone& d) {
        // A review that arrives when no attempt is held only ends the call.
        if (!attempt) {
            in_flight = false;
            return;
        }
        if (!d.r) {
            // A failed review is reported as its outcome.
            finish(d.r.error());
            return;
        }
        HistoryRestoreRequest req;
        req.intent_id = attempt->intent;
        req.review = *d.r;
        req.operation = attempt->op;
        // The built request is kept so that a retry resends it unchanged.
        attempt->request = req;
        start([req](FileHistoryTransport& tr) -> Done { return OutcomeDone{req.intent_id, tr.restore(req)}; });
    }

    void apply(OutcomeDone& d) {
        // An answer for another intent is ignored, apart from ending the call.
        if (!attempt || attempt->intent != d.intent) {
            in_flight = false;
            return;
        }
        finish(d.out);
    }

    // Takes every queued result in one swap, so workers wait on the lock only briefly. Results
    // from another session, or that arrive while the mode is closed, are dropped. Returns whether
    // any result was applied.
    bool take_results() {
        std::vector<std::pair<std::uint64_t, Done>> got;
        {
            std::lock_guard l(shared->mutex);
            got.swap(shared->results);
        }
        bool any = false;
        for (auto& [s, d] : got) {
            if (s != session || !open) continue;
            std::visit([&](auto& x) { apply(x); }, d);
            any = true;
        }
        return any;
    }

    // ---- input ---------------------------------------------------------------------------

    std::vector<Btn> focusable() const {
        // Enabled buttons in layout order; this list changes with the state, so focus may point
        // past its end.
        std::vector<Btn> out;
        for (auto& [b, r] : buttons)
            if (enabled(b)) out.push_back(b);
        return out;
    }
    bool enabled(Btn b) const {
        switch (b) {
            case Btn::Close: return true;
            // More needs a cursor and no page read running.
            case Btn::More: return next_after.has_value() && !page_loading;
            // Retry needs a kept attempt and no call running.
            case Btn::Retry: return retryable && attempt && !busy();
            case Btn::Undo: return undo_target && !busy();
            case Btn::Redo: return redo_target && !busy();
            case Btn::Restore: return can_restore();
        }
        return false;
    }
    bool can_restore() const {
        const auto* v = chosen_version();
        // Restore needs a chosen version with a content hash, no call running, and that version
        // not already current.
        return v && !busy() && v->content_hash && !(current_id && *current_id == v->id);
    }
    std::string label(Btn b) const {
        switch (b) {
            case Btn::Close: return t("files-history-close");
            case Btn::More:
                return t("files-history-older",
                         {{"count", std::to_string(total > versions.size() ? total - versions.size() : 0), true}});
            case Btn::Retry: return t("files-history-retry");
            case Btn::Undo: return t("files-history-undo");
            case Btn::Redo: return t("files-history-redo");
            case Btn::Restore: return t("files-history-restore-selected");
        }
        return {};
    }
    std::optional<Btn> focused_button() const {
        auto f = focusable();
        // Focus 0 is the timeline; a focus beyond the enabled buttons gives no button.
        if (focus <= 0 || std::size_t(focus) > f.size()) return std::nullopt;
        return f[std::size_t(focus) - 1];
    }
};

}  // namespace orvo_ui::history_mode
