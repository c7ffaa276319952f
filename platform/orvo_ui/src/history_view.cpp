// The modal history mode. Workers are detached jthreads that own the transport and the result
// queue through shared_ptr: closing the mode (or the window) while the service holds a call waits
// for nothing, and a late answer lands in memory that is still alive and is dropped by session.
#include "history_view_impl.hpp"

#include <random>

namespace orvo_ui::history_mode {

// Draws 128 bits from a per-thread engine that is seeded once from eight random_device words, each
// 64-bit draw filling eight bytes low byte first. It then sets the version nibble to 4 and the top
// variant bits to 10, the layout of a random UUID. begin gives each restore attempt a fresh one.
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

// Line diff by longest common subsequence: at(i, j) holds the LCS length of a[i..] and b[j..],
// filled from the bottom right. With at most 600 lines a side the table has at most 361201
// entries, and every length fits in uint16_t.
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
    // Walks both lists: equal lines are Same, and otherwise dropping the chosen line wins ties, so
    // removals list before additions. Example: chosen "a\nb" against current "a\nc" gives Same a,
    // Removed b, Added c.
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


HistoryView::HistoryView(HistoryTargetRegistration registration, TextLookup lookup, TimeFormat time_format)
    : impl_(std::make_unique<Impl>()) {
    impl_->registration = std::move(registration);
    impl_->lookup = std::move(lookup);
    impl_->time_format = std::move(time_format);
}

HistoryView::~HistoryView() {
    // Workers still running keep the shared queue alive; they only find nobody reading it.
    std::lock_guard l(impl_->shared->mutex);
    // A worker that finishes after this point copies the empty waker, not one tied to the window.
    impl_->shared->waker = {};
}

void HistoryView::open(const FileHistorySource::Target& target, std::optional<Uuid> version) {
    auto& m = *impl_;
    // Reopening the target already open keeps its timeline, contents and any restore in hand. Any
    // other target starts a new session, so take_results drops the results of earlier calls.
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
    // A new target loads its first page, and apply(PageDone) chooses wanted once it is listed; the
    // same target chooses an already listed version at once.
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
    // Bumping the session drops the results of every call still running. The attempt is not
    // cleared, but the next open sees no open target and resets everything.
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
// Counts worker threads that have not yet queued their result.
int HistoryView::calls_running() const { return impl_->shared->running.load(); }

void HistoryView::choose(std::size_t index) { impl_->choose(index); }
void HistoryView::load_more() {
    if (impl_->enabled(Btn::More)) impl_->load_page(false);
}
void HistoryView::restore_chosen() {
    auto& m = *impl_;
    if (!m.can_restore()) return;
    // can_restore has already required a chosen version, so chosen_version() is not null here.
    m.begin({RestoreOperationKind::Restore, m.chosen_version()->id});
}
void HistoryView::undo() {
    auto& m = *impl_;
    // enabled has required undo_target and no running call, so the dereference has a value.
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
        // Polling starts afresh with the full poll_attempts count for the same intent.
        m.polling = true;
        m.polls_left = m.poll_attempts;
        m.poll();
        return;
    }
    // An unavailable attempt is sent again: its built request unchanged, or, if no request was
    // built, its review read once more.
    m.send();
}

std::string_view HistoryView::widget_id() const { return "history_mode"; }

void HistoryView::sync(FrameContext& ctx) {
    auto& m = *impl_;
    m.now = ctx.now;
    {
        std::lock_guard l(m.shared->mutex);
        // The frame's waker is installed on each sync so that workers finishing later wake the
        // current loop.
        m.shared->waker = ctx.waker;
    }
    if (m.take_results()) m.redraw = true;
    // A due poll fires here; poll() clears poll_at, so it fires only once.
    if (m.open && m.poll_at && ctx.now >= *m.poll_at) m.poll();
}

std::optional<Instant> HistoryView::next_wakeup() const {
    // Only a scheduled poll needs a timed wakeup; results from workers arrive through the waker
    // instead.
    return impl_->open ? impl_->poll_at : std::nullopt;
}

// Returns whether a redraw was asked for since the last call, and clears the flag.
bool HistoryView::take_redraw_request() { return std::exchange(impl_->redraw, false); }

}  // namespace orvo_ui::history_mode
