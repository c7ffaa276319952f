// The modal history mode. Workers are detached jthreads that own the transport and the result
// queue through shared_ptr: closing the mode (or the window) while the service holds a call waits
// for nothing, and a late answer lands in memory that is still alive and is dropped by session.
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

Uuid random_intent_id() {
    thread_local std::mt19937_64 gen{[] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }()};
    Uuid u;
    for (std::size_t i = 0; i < 16; i += 8) {
        auto v = gen();
        for (std::size_t j = 0; j < 8; ++j) u.bytes[i + j] = std::uint8_t(v >> (8 * j));
    }
    u.bytes[6] = std::uint8_t((u.bytes[6] & 0x0F) | 0x40);
    u.bytes[8] = std::uint8_t((u.bytes[8] & 0x3F) | 0x80);
    return u;
}

namespace {

std::vector<std::string_view> split_lines(std::string_view s) {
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

}  // namespace

std::vector<CompareLine> compare_lines(std::string_view chosen, std::string_view current) {
    // Bounds the quadratic table; a preview shows far fewer lines than this.
    constexpr std::size_t kMaxLines = 600;
    auto a = split_lines(chosen), b = split_lines(current);
    if (a.size() > kMaxLines) a.resize(kMaxLines);
    if (b.size() > kMaxLines) b.resize(kMaxLines);
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::uint16_t> lcs((n + 1) * (m + 1), 0);
    auto at = [&](std::size_t i, std::size_t j) -> std::uint16_t& { return lcs[i * (m + 1) + j]; };
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            at(i, j) = a[i] == b[j] ? std::uint16_t(at(i + 1, j + 1) + 1) : std::max(at(i + 1, j), at(i, j + 1));
    std::vector<CompareLine> out;
    std::size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && a[i] == b[j]) {
            out.push_back({CompareLine::Mark::Same, std::string(a[i])});
            ++i, ++j;
        } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
            out.push_back({CompareLine::Mark::Removed, std::string(a[i++])});
        } else {
            out.push_back({CompareLine::Mark::Added, std::string(b[j++])});
        }
    }
    return out;
}

namespace {

// The mode's own English, used where the application gives no text.
const std::map<std::string_view, std::string_view>& fallback_texts() {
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

std::string fill(std::string_view pattern, const std::vector<TextArg>& args) {
    std::string out(pattern);
    for (const auto& a : args) {
        std::string key = "{ $" + a.name + " }";
        for (auto pos = out.find(key); pos != std::string::npos; pos = out.find(key, pos + a.value.size()))
            out.replace(pos, key.size(), a.value);
    }
    return out;
}

std::string_view read_error_id(HistoryReadError e) {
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

std::string_view action_id(const collab_types::FileProvenance& p) {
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

std::string hex(const std::uint8_t* b, std::size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += d[b[i] >> 4], s += d[b[i] & 15];
    return s;
}

std::string default_time(std::uint64_t ms) {
    std::time_t t = std::time_t(ms / 1000);
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return "?";
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
    return buf;
}

bool is_text(std::string_view s) { return s.find('\0') == std::string_view::npos; }

struct PageDone {
    std::uint64_t generation = 0;
    bool first = false;
    std::expected<FileHistoryReadResponseV1, HistoryReadError> r;
};
struct ContentDone {
    Uuid version;
    std::expected<std::string, HistoryReadError> r;
};
struct ReviewDone {
    std::expected<FileRestoreReviewV1, CheckedHistoryOutcomeV1> r;
};
struct OutcomeDone {
    Uuid intent;
    CheckedHistoryOutcomeV1 out;
};
using Done = std::variant<PageDone, ContentDone, ReviewDone, OutcomeDone>;

struct Shared {
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, Done>> results;  // with the session they belong to
    Waker waker;
    std::atomic<int> running{0};
};

enum class Btn { Close, More, Retry, Undo, Redo, Restore };

constexpr TextStyle kTitle{17, FontWeight::SemiBold};
constexpr TextStyle kRowTitle{14, FontWeight::Medium};
constexpr TextStyle kSmall{12, FontWeight::Regular};
constexpr TextStyle kBody{13, FontWeight::Regular};
constexpr TextStyle kHeading{12, FontWeight::SemiBold};
constexpr TextStyle kMono{12, FontWeight::Regular, true};
constexpr TextStyle kButton{14, FontWeight::Medium};

}  // namespace

struct HistoryView::Impl {
    HistoryTargetRegistration registration;
    TextLookup lookup;
    TimeFormat time_format;
    std::function<void()> on_close;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::chrono::milliseconds poll_interval{1000};
    int poll_attempts = 5;

    bool open = false;
    std::uint64_t session = 0;
    std::optional<FileHistorySource::Target> target;
    std::string name;

    // Timeline.
    std::vector<FileVersionV1> versions;
    std::uint64_t total = 0;
    std::optional<Uuid> next_after;
    std::optional<Uuid> current_id;
    bool page_loading = false;
    std::uint64_t page_generation = 0;  // a reload drops pages asked for before it
    std::optional<HistoryReadError> page_error;
    std::optional<std::size_t> chosen;
    std::optional<Uuid> wanted;  // opened with this version: choose it once listed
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
        Uuid intent;
        std::optional<HistoryRestoreRequest> request;
    };
    std::optional<Attempt> attempt;
    bool in_flight = false;
    bool retryable = false;
    bool polling = false;
    bool stalled = false;  // still "recovery_pending" after every poll
    int polls_left = 0;
    std::optional<Instant> poll_at;
    std::optional<Uuid> undo_target, redo_target;
    std::string outcome;

    // Geometry and input.
    Rect window, panel, header, timeline, details, footer;
    float row_h = 52;
    std::vector<Rect> rows;  // visible rows, from first_row
    std::optional<Rect> more_row;
    std::vector<std::pair<Btn, Rect>> buttons;
    int focus = 0;  // 0: the timeline, else 1 + index into focusable buttons
    Point pointer{-1, -1};
    Instant now{};
    bool redraw = false;

    std::string t(std::string_view id, const std::vector<TextArg>& args = {}) const {
        if (lookup) {
            auto s = lookup(id, args);
            if (!s.empty() && s != id) return s;
        }
        auto& f = fallback_texts();
        auto it = f.find(id);
        return it == f.end() ? std::string(id) : fill(it->second, args);
    }
    std::string time_text(std::uint64_t ms) const { return time_format ? time_format(ms) : default_time(ms); }
    static std::string device(const FileVersionV1& v) { return hex(v.actor.device.data(), 6); }
    std::string action(const FileVersionV1& v) const { return t(action_id(v.provenance)); }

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
                sh->results.emplace_back(s, std::move(d));
                w = sh->waker;
            }
            sh->running.fetch_sub(1);
            w.wake();
        }).detach();
    }

    void load_page(bool first) {
        if (page_loading) return;
        auto q = FileHistoryReadQueryV1::page(first ? std::nullopt : next_after);
        page_loading = true;
        auto g = page_generation;
        start([q, first, g](FileHistoryTransport& tr) -> Done { return PageDone{g, first, tr.read_history(q)}; });
    }

    void want_content(const FileVersionV1& v) {
        if (!v.content_hash || contents.contains(v.id)) return;
        // Marked as asked, so one version is read once.
        contents.emplace(v.id, std::unexpected(HistoryReadError::Unavailable));
        asked.push_back(v.id);
        auto hash = *v.content_hash;
        auto id = v.id;
        start([hash, id](FileHistoryTransport& tr) -> Done { return ContentDone{id, tr.read_content(hash, id)}; });
    }
    std::vector<Uuid> asked;  // content reads still running
    bool content_pending(const Uuid& id) const { return std::find(asked.begin(), asked.end(), id) != asked.end(); }

    const FileVersionV1* chosen_version() const { return chosen && *chosen < versions.size() ? &versions[*chosen] : nullptr; }
    const FileVersionV1* current_version() const {
        for (const auto& v : versions)
            if (current_id && v.id == *current_id) return &v;
        return versions.empty() ? nullptr : &versions.front();
    }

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
        ContentForPreview c = it->second ? ContentForPreview{std::expected<std::string, std::string>(*it->second)}
                                         : ContentForPreview{std::unexpected(t(read_error_id(it->second.error())))};
        preview = registration.preview ? registration.preview(v->id, c) : Preview{"", it->second.value_or("")};
        const auto* cur = current_version();
        if (!cur || cur->id == v->id || !it->second || !is_text(*it->second)) return;
        auto ci = contents.find(cur->id);
        if (ci == contents.end() || content_pending(cur->id) || !ci->second || !is_text(*ci->second)) return;
        comparison = compare_lines(*it->second, *ci->second);
    }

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

    void begin(RestoreOperationV1 op) {
        if (busy() || !target) return;
        attempt = Attempt{op, random_intent_id(), std::nullopt};
        send();
    }

    // The attempt in hand: its review first, then the request; a retry of a built request sends it
    // unchanged, so the service sees the same intent.
    void send() {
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

    void poll() {
        if (!attempt) return;
        in_flight = true;
        poll_at.reset();
        auto id = attempt->intent;
        start([id](FileHistoryTransport& tr) -> Done { return OutcomeDone{id, tr.read_result(id)}; });
    }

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
            case OutcomeKind::UnsupportedOwner: return t("files-history-outcome-unsupported-owner", {{"error", o.reason}});
            case OutcomeKind::Unavailable: return t("files-history-outcome-unavailable");
            case OutcomeKind::InvalidRequest: return t("files-history-outcome-invalid-request");
        }
        return t("files-history-outcome-unavailable");
    }

    void finish(const CheckedHistoryOutcomeV1& o) {
        in_flight = false;
        outcome = outcome_words(o);
        redraw = true;
        if (o.kind == OutcomeKind::RecoveryPending) {
            if (!polling) {
                polling = true;
                polls_left = poll_attempts;
            }
            if (polls_left-- > 0) {
                poll_at = now + poll_interval;
            } else {
                // Still unfinished: the user may ask again, for the same intent.
                polling = false;
                retryable = stalled = true;
            }
            return;
        }
        polling = stalled = false;
        poll_at.reset();
        if (o.kind == OutcomeKind::Unavailable) {
            retryable = true;
            return;
        }
        if (o.kind == OutcomeKind::Applied && attempt) {
            if (attempt->op.kind == RestoreOperationKind::Undo) {
                redo_target = attempt->intent;
                undo_target.reset();
            } else {
                undo_target = attempt->intent;
                redo_target.reset();
            }
            attempt.reset();
            // The restore made a new version: show it, keeping the chosen one chosen.
            if (const auto* v = chosen_version()) wanted = v->id;
            reload();
            return;
        }
        attempt.reset();
    }

    void reload() {
        ++page_generation;
        versions.clear();
        next_after.reset();
        page_error.reset();
        first_row = 0;
        chosen.reset();
        page_loading = false;
        wanted_pages = 0;
        load_page(true);
    }

    // ---- results -------------------------------------------------------------------------

    void apply(PageDone& d) {
        if (d.generation != page_generation) return;
        page_loading = false;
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
        if (d.first) {
            versions.clear();
            current_id = page->current_revision;
        }
        for (auto& v : page->versions) versions.push_back(std::move(v));
        total = std::max<std::uint64_t>(page->total_versions, versions.size());
        // A page that names itself as its own continuation would page forever.
        next_after = page->versions.empty() ? std::nullopt : page->next_after;
        if (wanted) {
            for (std::size_t i = 0; i < versions.size(); ++i)
                if (versions[i].id == *wanted) {
                    choose(i);
                    return;
                }
            if (next_after && ++wanted_pages < 16) {
                load_page(false);
                return;
            }
            wanted.reset();
        }
        if (!chosen && !versions.empty()) choose(0);
        else if (const auto* cur = current_version()) want_content(*cur);
    }

    void apply(ContentDone& d) {
        contents.insert_or_assign(d.version, std::move(d.r));
        std::erase(asked, d.version);
        refresh_preview();
    }

    void apply(ReviewDone& d) {
        if (!attempt) {
            in_flight = false;
            return;
        }
        if (!d.r) {
            finish(d.r.error());
            return;
        }
        HistoryRestoreRequest req;
        req.intent_id = attempt->intent;
        req.review = *d.r;
        req.operation = attempt->op;
        attempt->request = req;
        start([req](FileHistoryTransport& tr) -> Done { return OutcomeDone{req.intent_id, tr.restore(req)}; });
    }

    void apply(OutcomeDone& d) {
        if (!attempt || attempt->intent != d.intent) {
            in_flight = false;
            return;
        }
        finish(d.out);
    }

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
        std::vector<Btn> out;
        for (auto& [b, r] : buttons)
            if (enabled(b)) out.push_back(b);
        return out;
    }
    bool enabled(Btn b) const {
        switch (b) {
            case Btn::Close: return true;
            case Btn::More: return next_after.has_value() && !page_loading;
            case Btn::Retry: return retryable && attempt && !busy();
            case Btn::Undo: return undo_target && !busy();
            case Btn::Redo: return redo_target && !busy();
            case Btn::Restore: return can_restore();
        }
        return false;
    }
    bool can_restore() const {
        const auto* v = chosen_version();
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
        if (focus <= 0 || std::size_t(focus) > f.size()) return std::nullopt;
        return f[std::size_t(focus) - 1];
    }
};

HistoryView::HistoryView(HistoryTargetRegistration registration, TextLookup lookup, TimeFormat time_format)
    : impl_(std::make_unique<Impl>()) {
    impl_->registration = std::move(registration);
    impl_->lookup = std::move(lookup);
    impl_->time_format = std::move(time_format);
}

HistoryView::~HistoryView() {
    // Workers still running keep the shared queue alive; they only find nobody reading it.
    std::lock_guard l(impl_->shared->mutex);
    impl_->shared->waker = {};
}

void HistoryView::open(const FileHistorySource::Target& target, std::optional<Uuid> version) {
    auto& m = *impl_;
    bool same = m.open && m.target && m.target->target_id == target.target_id;
    if (!same) {
        ++m.session;
        m.target = target;
        m.name = target.path.filename().string();
        m.versions.clear();
        m.contents.clear();
        m.asked.clear();
        m.preview.reset();
        m.comparison.clear();
        m.chosen.reset();
        m.attempt.reset();
        m.in_flight = m.retryable = m.polling = m.stalled = false;
        m.poll_at.reset();
        m.undo_target.reset();
        m.redo_target.reset();
        m.outcome.clear();
        m.page_loading = false;
        m.page_error.reset();
        m.next_after.reset();
        m.current_id.reset();
        m.first_row = 0;
        m.wanted_pages = 0;
    }
    m.open = true;
    m.focus = 0;
    m.redraw = true;
    m.wanted = version;
    if (!same) {
        m.load_page(true);
    } else if (version) {
        for (std::size_t i = 0; i < m.versions.size(); ++i)
            if (m.versions[i].id == *version) return m.choose(i);
        // Not listed yet: page on until it is.
        m.wanted_pages = 0;
        if (m.next_after) m.load_page(false);
    }
}

void HistoryView::close() {
    auto& m = *impl_;
    if (!m.open) return;
    m.open = false;
    ++m.session;
    m.target.reset();  // the transport stays only with the calls still running
    m.in_flight = m.polling = false;
    m.poll_at.reset();
    m.redraw = true;
    if (m.on_close) m.on_close();
}

bool HistoryView::is_open() const { return impl_->open; }
void HistoryView::set_on_close(std::function<void()> fn) { impl_->on_close = std::move(fn); }
void HistoryView::set_poll(std::chrono::milliseconds interval, int attempts) {
    impl_->poll_interval = interval;
    impl_->poll_attempts = attempts;
}

const std::vector<FileVersionV1>& HistoryView::versions() const { return impl_->versions; }
std::optional<std::size_t> HistoryView::chosen() const { return impl_->chosen; }
std::string HistoryView::timeline_message() const {
    if (impl_->page_error) return impl_->t(read_error_id(*impl_->page_error));
    return {};
}
std::optional<Preview> HistoryView::preview() const { return impl_->preview; }
const std::vector<CompareLine>& HistoryView::comparison() const { return impl_->comparison; }
std::string HistoryView::outcome_text() const { return impl_->outcome; }
bool HistoryView::can_restore() const { return impl_->can_restore(); }
bool HistoryView::can_undo() const { return impl_->enabled(Btn::Undo); }
bool HistoryView::can_redo() const { return impl_->enabled(Btn::Redo); }
bool HistoryView::can_retry() const { return impl_->enabled(Btn::Retry); }
bool HistoryView::can_load_more() const { return impl_->enabled(Btn::More); }
int HistoryView::calls_running() const { return impl_->shared->running.load(); }

void HistoryView::choose(std::size_t index) { impl_->choose(index); }
void HistoryView::load_more() {
    if (impl_->enabled(Btn::More)) impl_->load_page(false);
}
void HistoryView::restore_chosen() {
    auto& m = *impl_;
    if (!m.can_restore()) return;
    m.begin({RestoreOperationKind::Restore, m.chosen_version()->id});
}
void HistoryView::undo() {
    auto& m = *impl_;
    if (m.enabled(Btn::Undo)) m.begin({RestoreOperationKind::Undo, *m.undo_target});
}
void HistoryView::redo() {
    auto& m = *impl_;
    if (m.enabled(Btn::Redo)) m.begin({RestoreOperationKind::Redo, *m.redo_target});
}
void HistoryView::retry() {
    auto& m = *impl_;
    if (!m.enabled(Btn::Retry)) return;
    // A request the service is still finishing is asked after, not sent again.
    if (m.stalled) {
        m.retryable = m.stalled = false;
        m.polling = true;
        m.polls_left = m.poll_attempts;
        m.poll();
        return;
    }
    m.send();
}

std::string_view HistoryView::widget_id() const { return "history_mode"; }

void HistoryView::sync(FrameContext& ctx) {
    auto& m = *impl_;
    m.now = ctx.now;
    {
        std::lock_guard l(m.shared->mutex);
        m.shared->waker = ctx.waker;
    }
    if (m.take_results()) m.redraw = true;
    if (m.open && m.poll_at && ctx.now >= *m.poll_at) m.poll();
}

std::optional<Instant> HistoryView::next_wakeup() const {
    return impl_->open ? impl_->poll_at : std::nullopt;
}

bool HistoryView::take_redraw_request() { return std::exchange(impl_->redraw, false); }

void HistoryView::apply_layout(const Rect& window, LayoutContext& ctx) {
    auto& m = *impl_;
    bounds_ = window;
    m.window = window;
    if (!m.open) return;
    const auto& tr = ctx.text;
    float w = std::min(window.width() - 32, 1040.0f), h = std::min(window.height() - 32, 720.0f);
    m.panel = Rect::from_xywh(window.left + (window.width() - w) / 2, window.top + (window.height() - h) / 2, w, h);
    float pad = 20;
    float bh = std::round(tr.line_height(kButton) + 16);
    m.header = Rect{m.panel.left + pad, m.panel.top + 12, m.panel.right - pad, m.panel.top + 12 + std::max(bh, tr.line_height(kTitle) + 8)};
    m.footer = Rect{m.panel.left + pad, m.panel.bottom - 16 - bh, m.panel.right - pad, m.panel.bottom - 16};
    float body_top = m.header.bottom + 12, body_bottom = m.footer.top - 12;
    float tl_w = std::clamp(w * 0.38f, 220.0f, 380.0f);
    m.timeline = Rect{m.panel.left + pad, body_top, m.panel.left + pad + tl_w, body_bottom};
    m.details = Rect{m.timeline.right + 20, body_top, m.panel.right - pad, body_bottom};
    m.row_h = std::round(tr.line_height(kRowTitle) + tr.line_height(kSmall) + 18);

    m.buttons.clear();
    auto bw = [&](Btn b) { return std::round(tr.measure(m.label(b), kButton).width + 32); };
    float cw = bw(Btn::Close);
    m.buttons.push_back({Btn::Close, Rect{m.header.right - cw, m.header.top, m.header.right, m.header.top + bh}});
    float x = m.footer.right;
    for (Btn b : {Btn::Restore, Btn::Redo, Btn::Undo, Btn::Retry}) {
        if (b == Btn::Undo && !m.undo_target) continue;
        if (b == Btn::Redo && !m.redo_target) continue;
        if (b == Btn::Retry && !(m.retryable && m.attempt)) continue;
        float bwid = bw(b);
        m.buttons.push_back({b, Rect{x - bwid, m.footer.top, x, m.footer.bottom}});
        x -= bwid + 10;
    }
    // Rows, and the "older versions" row when more can be loaded.
    m.rows.clear();
    m.more_row.reset();
    float avail = m.timeline.height();
    std::size_t fit = std::size_t(std::max(1.0f, std::floor(avail / m.row_h)));
    bool more = m.next_after.has_value();
    std::size_t fit_rows = more && fit > 1 ? fit - 1 : fit;
    if (m.chosen && *m.chosen >= m.first_row + fit_rows) m.first_row = *m.chosen + 1 - fit_rows;
    if (m.first_row >= m.versions.size()) m.first_row = m.versions.empty() ? 0 : m.versions.size() - 1;
    float y = m.timeline.top;
    for (std::size_t i = m.first_row; i < m.versions.size() && m.rows.size() < fit_rows; ++i, y += m.row_h)
        m.rows.push_back(Rect{m.timeline.left, y, m.timeline.right, y + m.row_h});
    if (more && m.first_row + m.rows.size() >= m.versions.size()) {
        m.more_row = Rect{m.timeline.left, y, m.timeline.right, y + m.row_h};
        m.buttons.push_back({Btn::More, *m.more_row});
    }
}

void HistoryView::draw_overlay(Painter& p, DrawContext& ctx) {
    auto& m = *impl_;
    if (!m.open) return;
    const Theme& th = ctx.theme;
    const TextRenderer& tr = p.text_renderer();
    p.fill_rect(m.window, th.scrim.with_alpha(0.45f));
    chrome::shell::panel_shadow(p, th, m.panel, 14);
    chrome::shell::panel_ground(p, th, m.panel, 14);
    chrome::shell::panel_border(p, th, m.panel, 14);

    auto fb = m.focused_button();
    auto draw_button = [&](Btn b, const Rect& r) {
        bool primary = b == Btn::Restore;
        Button::paint(p, th, r, m.label(b), primary ? ButtonStyle::Primary : ButtonStyle::Secondary,
                      r.contains(m.pointer), false, m.enabled(b));
        if (fb == b) p.stroke_rounded_rect(r.inset(-3, -3), th.radius + 3, th.focus_ring, 2);
    };

    // Header.
    Rect title{m.header.left, m.header.top, m.header.right - 140, m.header.bottom};
    std::string ttl = m.t("files-history-title", {{"name", m.name}});
    p.text(tr.fit_ellipsis(ttl, kTitle, title.width()), title, kTitle, th.text, HAlign::Left);
    p.line({m.panel.left, m.header.bottom + 6}, {m.panel.right, m.header.bottom + 6}, th.border);

    // Timeline.
    for (std::size_t k = 0; k < m.rows.size(); ++k) {
        std::size_t i = m.first_row + k;
        const Rect& r = m.rows[k];
        const auto& v = m.versions[i];
        bool sel = m.chosen == i;
        if (sel)
            chrome::shell::selection_tier(p, th, r.inset(0, 2), 8,
                                          m.focus == 0 ? chrome::shell::Tier::SelectedFocused
                                                       : chrome::shell::Tier::Selected);
        else if (r.contains(m.pointer))
            chrome::shell::selection_tier(p, th, r.inset(0, 2), 8, chrome::shell::Tier::Hover);
        float lh = tr.line_height(kRowTitle), sh = tr.line_height(kSmall);
        float y = r.center().y - (lh + sh + 2) / 2;
        Rect line1{r.left + 12, y, r.right - 12, y + lh};
        std::string act = m.action(v);
        bool current = m.current_id ? *m.current_id == v.id : i == 0;
        if (current) {
            std::string tag = m.t("files-history-current-version-label");
            float tw = tr.measure(tag, kSmall).width + 14;
            Rect pill{line1.right - tw, line1.top + 1, line1.right, line1.bottom - 1};
            p.fill_rounded_rect(pill, pill.height() / 2, th.accent_soft);
            p.text(tag, pill, kSmall, th.text, HAlign::Center);
            line1.right = pill.left - 6;
        }
        p.text(tr.fit_ellipsis(act, kRowTitle, line1.width()), line1, kRowTitle, th.text, HAlign::Left);
        Rect line2{r.left + 12, line1.bottom + 2, r.right - 12, line1.bottom + 2 + sh};
        std::string det = m.time_text(v.timestamp_ms) + " · " + Impl::device(v);
        p.text(tr.fit_ellipsis(det, kSmall, line2.width()), line2, kSmall, th.text_muted, HAlign::Left);
    }
    if (m.more_row) {
        bool f = fb == Btn::More;
        Rect r = m.more_row->inset(0, 8);
        if (r.contains(m.pointer) || f) chrome::shell::selection_tier(p, th, r, 8, chrome::shell::Tier::Hover);
        p.text(tr.fit_ellipsis(m.label(Btn::More), kBody, r.width() - 24), r.inset(12, 0), kBody, th.accent,
               HAlign::Left);
        if (f) p.stroke_rounded_rect(r, 8, th.focus_ring, 2);
    }
    std::string msg = m.page_error ? m.t(read_error_id(*m.page_error))
                      : (m.versions.empty() && m.page_loading) ? m.t("files-history-loading")
                                                               : std::string();
    if (!msg.empty()) {
        float y = m.rows.empty() ? m.timeline.top : m.rows.back().bottom;
        auto lines = tr.wrap(msg, kBody, m.timeline.width() - 24, 3);
        for (auto& l : lines) {
            Rect box{m.timeline.left + 12, y + 8, m.timeline.right - 12, y + 8 + tr.line_height(kBody)};
            p.text(l, box, kBody, m.page_error ? th.danger : th.text_muted, HAlign::Left);
            y = box.bottom;
        }
    }
    p.line({m.timeline.right + 10, m.timeline.top}, {m.timeline.right + 10, m.timeline.bottom}, th.border);

    // Details, preview, comparison.
    Rect d = m.details;
    float y = d.top;
    auto line = [&](const std::string& s, const TextStyle& st, Color c) {
        float lh = tr.line_height(st);
        if (y + lh > d.bottom) return;
        p.text(tr.fit_ellipsis(s, st, d.width()), Rect{d.left, y, d.right, y + lh}, st, c, HAlign::Left);
        y += lh + 4;
    };
    if (const auto* v = m.chosen_version()) {
        line(m.t("files-history-selected-action", {{"action", m.action(*v)}}), kBody, th.text);
        line(m.t("files-history-selected-by", {{"device", Impl::device(*v)}}), kBody, th.text);
        line(m.t("files-history-selected-at", {{"time", m.time_text(v->timestamp_ms)}}), kBody, th.text);
        line(m.t("files-history-version-id", {{"id", v->id.to_string()}}), kSmall, th.text_muted);
        line(v->content_hash ? m.t("files-history-content-identity", {{"hash", hex(v->content_hash->data(), 8)}})
                             : m.t("files-history-no-content"),
             kSmall, th.text_muted);
        y += 8;
        float rest = d.bottom - y;
        bool cmp = !m.comparison.empty();
        float pv_bottom = cmp ? y + rest * 0.5f - 6 : d.bottom;
        if (m.preview) {
            line(m.preview->title, kHeading, th.text_muted);
            Rect box{d.left, y, d.right, std::max(y, pv_bottom)};
            p.fill_rounded_rect(box, 8, th.surface_alt);
            float ly = box.top + 8, lh = tr.line_height(kMono);
            for (auto para : split_lines(m.preview->text)) {
                for (auto& l : tr.wrap(para, kMono, box.width() - 20, 4)) {
                    if (ly + lh > box.bottom - 6) break;
                    p.text(l, Rect{box.left + 10, ly, box.right - 10, ly + lh}, kMono, th.text, HAlign::Left);
                    ly += lh;
                }
                if (ly + lh > box.bottom - 6) break;
            }
            y = box.bottom + 12;
        }
        if (cmp) {
            line(m.t("files-history-compare-title", {{"name", m.name}}), kHeading, th.text_muted);
            Rect box{d.left, y, d.right, d.bottom};
            p.fill_rounded_rect(box, 8, th.surface_alt);
            float ly = box.top + 6, lh = tr.line_height(kMono) + 2;
            for (const auto& c : m.comparison) {
                if (ly + lh > box.bottom - 4) break;
                Rect lr{box.left + 4, ly, box.right - 4, ly + lh};
                Color col = th.text;
                std::string mark = "  ";
                if (c.mark == CompareLine::Mark::Added) {
                    p.fill_rect(lr, th.accent.with_alpha(0.14f));
                    col = th.accent, mark = "+ ";
                } else if (c.mark == CompareLine::Mark::Removed) {
                    p.fill_rect(lr, th.danger.with_alpha(0.12f));
                    col = th.danger, mark = "- ";
                }
                std::string s = mark + c.text;
                p.text(tr.fit_ellipsis(s, kMono, lr.width() - 12), lr.inset(6, 0), kMono, col, HAlign::Left);
                ly += lh;
            }
        }
    }

    // Footer.
    float left_end = m.footer.right;
    for (auto& [b, r] : m.buttons)
        if (b != Btn::Close && b != Btn::More) left_end = std::min(left_end, r.left);
    if (!m.outcome.empty()) {
        Rect o{m.footer.left, m.footer.top, left_end - 12, m.footer.bottom};
        bool bad = m.retryable || (!m.busy() && m.outcome != m.t("files-version-restored") &&
                                   m.outcome != m.t("files-history-undone") && m.outcome != m.t("files-history-redone"));
        p.text(tr.fit_ellipsis(m.outcome, kBody, o.width()), o, kBody, bad ? th.danger : th.text, HAlign::Left);
    }
    for (auto& [b, r] : m.buttons)
        if (b != Btn::More) draw_button(b, r);
}

EventResult HistoryView::handle_event(const Event& e, EventContext& ctx) {
    auto& m = *impl_;
    if (!m.open) return EventResult::Ignored;
    m.now = ctx.now;
    auto run = [&](Btn b) {
        if (!m.enabled(b)) return;
        switch (b) {
            case Btn::Close: close(); break;
            case Btn::More: load_more(); break;
            case Btn::Retry: retry(); break;
            case Btn::Undo: undo(); break;
            case Btn::Redo: redo(); break;
            case Btn::Restore: restore_chosen(); break;
        }
        m.redraw = true;
    };
    Point pos;
    if (std::holds_alternative<PointerMove>(e) && event_position(e, ctx.scale, pos)) {
        if (pos.x != m.pointer.x || pos.y != m.pointer.y) m.redraw = true;
        m.pointer = pos;
        return EventResult::Consumed;
    }
    if (auto* pr = std::get_if<PointerPress>(&e); pr && event_position(e, ctx.scale, pos)) {
        if (pr->button != PointerButton::Primary) return EventResult::Consumed;
        for (auto& [b, r] : m.buttons)
            if (r.contains(pos)) {
                run(b);
                return EventResult::Consumed;
            }
        for (std::size_t k = 0; k < m.rows.size(); ++k)
            if (m.rows[k].contains(pos)) {
                m.focus = 0;
                m.choose(m.first_row + k);
                return EventResult::Consumed;
            }
        return EventResult::Consumed;
    }
    if (auto* s = std::get_if<Scroll>(&e)) {
        float lines = s->lines_y != 0 ? s->lines_y : s->dy / 40;
        long step = lines > 0 ? 1 : lines < 0 ? -1 : 0;
        if (step > 0 && m.first_row + m.rows.size() < m.versions.size()) ++m.first_row;
        if (step < 0 && m.first_row > 0) --m.first_row;
        m.redraw = true;
        return EventResult::Consumed;
    }
    if (auto* k = std::get_if<KeyPress>(&e)) {
        auto f = m.focusable();
        switch (k->key) {
            case Key::Escape: close(); break;
            case Key::Tab: {
                int n = int(f.size()) + 1;
                m.focus = ((m.focus + (k->modifiers.shift ? -1 : 1)) % n + n) % n;
                m.redraw = true;
                break;
            }
            case Key::Up:
            case Key::Down:
            case Key::Home:
            case Key::End:
                if (m.focus == 0 && !m.versions.empty()) {
                    std::size_t c = m.chosen.value_or(0), last = m.versions.size() - 1;
                    if (k->key == Key::Up) c = c > 0 ? c - 1 : 0;
                    else if (k->key == Key::Down) {
                        if (c == last && m.enabled(Btn::More)) m.load_page(false);
                        c = std::min(c + 1, last);
                    } else c = k->key == Key::Home ? 0 : last;
                    m.choose(c);
                }
                break;
            case Key::Enter:
            case Key::Space:
                // A held key must not restore, undo or redo again.
                if (!k->repeat)
                    if (auto b = m.focused_button()) run(*b);
                break;
            default: break;
        }
        return EventResult::Consumed;
    }
    // Modal: nothing reaches the window below.
    return std::holds_alternative<KeyRelease>(e) || std::holds_alternative<TextCommit>(e) ||
                   std::holds_alternative<PointerRelease>(e)
               ? EventResult::Consumed
               : EventResult::Ignored;
}

std::optional<a11y::AccessNode> HistoryView::access_node() const {
    const auto& m = *impl_;
    if (!m.open) return std::nullopt;
    a11y::AccessNode dlg;
    dlg.id = "history_mode";
    dlg.role = a11y::Role::Dialog;
    dlg.name = m.t("files-history-title", {{"name", m.name}});
    dlg.bounds = m.panel;
    a11y::AccessNode list;
    list.id = "history_mode.timeline";
    list.role = a11y::Role::List;
    list.name = m.t("files-history-timeline-a11y", {{"count", std::to_string(m.versions.size()), true}});
    list.description = m.page_error ? m.t(read_error_id(*m.page_error)) : std::string();
    list.bounds = m.timeline;
    list.states.focusable = true;
    list.states.focused = m.focus == 0;
    list.row_count = m.versions.size();
    if (m.chosen) list.selected_rows = {*m.chosen};
    for (std::size_t i = 0; i < m.versions.size(); ++i) {
        const auto& v = m.versions[i];
        a11y::AccessNode item;
        item.id = "history_mode.version." + std::to_string(i);
        item.role = a11y::Role::ListItem;
        item.name = m.t("files-history-timeline-a11y-item", {{"action", m.action(v)},
                                                             {"time", m.time_text(v.timestamp_ms)},
                                                             {"device", Impl::device(v)}});
        item.states.selectable = true;
        item.states.selected = m.chosen == i;
        item.row_index = i;
        item.actions = {"activate"};
        if (i >= m.first_row && i - m.first_row < m.rows.size()) item.bounds = m.rows[i - m.first_row];
        list.children.push_back(std::move(item));
    }
    dlg.children.push_back(std::move(list));
    if (m.preview) {
        a11y::AccessNode pv;
        pv.id = "history_mode.preview";
        pv.role = a11y::Role::Label;
        pv.name = m.preview->title;
        pv.value = m.preview->text;
        pv.bounds = m.details;
        dlg.children.push_back(std::move(pv));
    }
    if (!m.outcome.empty()) {
        a11y::AccessNode o;
        o.id = "history_mode.outcome";
        o.role = a11y::Role::Label;
        o.name = m.outcome;
        o.bounds = m.footer;
        dlg.children.push_back(std::move(o));
    }
    auto fb = m.focused_button();
    for (auto& [b, r] : m.buttons) {
        static const char* names[] = {"close", "more", "retry", "undo", "redo", "restore"};
        a11y::AccessNode n;
        n.id = std::string("history_mode.") + names[int(b)];
        n.role = a11y::Role::Button;
        n.name = m.label(b);
        n.bounds = r;
        n.states.focusable = m.enabled(b);
        n.states.disabled = !m.enabled(b);
        n.states.focused = fb == b;
        n.actions = {"activate"};
        dlg.children.push_back(std::move(n));
    }
    return dlg;
}

bool HistoryView::access_action(std::string_view node_id, std::string_view action) {
    auto& m = *impl_;
    if (!m.open || action != "activate") return false;
    constexpr std::string_view kVersion = "history_mode.version.";
    if (node_id.starts_with(kVersion)) {
        std::size_t i = 0;
        for (char c : node_id.substr(kVersion.size())) {
            if (c < '0' || c > '9') return false;
            i = i * 10 + std::size_t(c - '0');
        }
        if (i >= m.versions.size()) return false;
        m.choose(i);
        return true;
    }
    static const std::pair<std::string_view, Btn> names[] = {
        {"history_mode.close", Btn::Close}, {"history_mode.more", Btn::More},   {"history_mode.retry", Btn::Retry},
        {"history_mode.undo", Btn::Undo},   {"history_mode.redo", Btn::Redo},   {"history_mode.restore", Btn::Restore}};
    for (auto& [n, b] : names) {
        if (n != node_id) continue;
        if (!m.enabled(b)) return false;
        switch (b) {
            case Btn::Close: close(); break;
            case Btn::More: load_more(); break;
            case Btn::Retry: retry(); break;
            case Btn::Undo: undo(); break;
            case Btn::Redo: redo(); break;
            case Btn::Restore: restore_chosen(); break;
        }
        m.redraw = true;
        return true;
    }
    return false;
}

}  // namespace orvo_ui::history_mode
