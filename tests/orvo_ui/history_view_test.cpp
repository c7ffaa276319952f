// The modal history mode against a scripted transport: paging, previews, restore with undo and
// redo, retries, polling and closing while a call is held.
#include <orvo_ui/history_view.hpp>
#include <orvo_ui/offscreen.hpp>
#include <orvo_ui/painter.hpp>
#include <orvo_ui/text.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <mutex>
#include <thread>

namespace {

using namespace orvo_ui;
using namespace orvo_ui::history_mode;
using namespace std::chrono_literals;
using collab_types::FileHistoryPageV1;
using collab_types::FileHistoryReadValueV1;
using collab_types::OutcomeKind;
using collab_types::ProvenanceKind;
using collab_types::RestoreOperationKind;

// One renderer is shared by every fixture; the pictures test changes its scale and sets it back.
TextRenderer& text() {
    static TextRenderer tr;
    return tr;
}

// Every byte is n, so each n gives a distinct id that can key the transport's maps.
Uuid uid(std::uint8_t n) {
    Uuid u;
    u.bytes.fill(n);
    return u;
}

Key32 key(std::uint8_t n) {
    Key32 k;
    k.fill(n);
    return k;
}

// The id is uid(n), timestamps lie one hour apart per n, and content = false leaves content_hash
// unset.
FileVersionV1 version(std::uint8_t n, ProvenanceKind kind, bool content = true) {
    FileVersionV1 v;
    v.id = uid(n);
    v.record_id = uid(200);
    v.actor.device = key(std::uint8_t(0xa0 + n));
    v.timestamp_ms = 1'760'000'000'000ull + n * 3'600'000ull;
    if (content) v.content_hash = key(n);
    v.provenance.kind = kind;
    return v;
}

// One page: its versions, the total across all pages, uid(1) as the current revision, and
// next_after as the key read_history looks up next.
FileHistoryReadResponseV1 page(std::vector<FileVersionV1> vs, std::uint64_t total, std::optional<Uuid> next) {
    FileHistoryPageV1 p;
    p.versions = std::move(vs);
    p.total_versions = total;
    p.current_revision = uid(1);
    p.next_after = next;
    FileHistoryReadResponseV1 r;
    r.result = FileHistoryReadValueV1{p};
    return r;
}

CheckedHistoryOutcomeV1 outcome(OutcomeKind k) { return CheckedHistoryOutcomeV1::of(k); }

// Answers as a service would; every call is recorded. A held slot waits until released.
class FakeTransport final : public FileHistoryTransport {
public:
    // The mutex guards every field below; cv wakes calls that wait on the hold flags.
    std::mutex mutex;
    std::condition_variable cv;
    // Keyed by the query's after value; nullopt is the first page.
    std::map<std::optional<Uuid>, std::expected<FileHistoryReadResponseV1, HistoryReadError>> pages;
    std::map<Uuid, std::string> contents;
    // Each restore or read_result call pops the front outcome, and once its queue is empty it
    // answers Applied.
    std::deque<CheckedHistoryOutcomeV1> restores, results;
    std::vector<HistoryRestoreRequest> requests;
    std::vector<Uuid> result_reads;
    std::vector<std::optional<Uuid>> page_reads;
    // Counted before the hold, so a test can see that a review call arrived while it is still
    // held.
    int reviews = 0;
    bool hold_review = false;
    bool hold_pages = false;
    // Counts calls that got past any hold, so a test can wait for a held worker to finish.
    int finished = 0;

    // There are two pages with five versions in total, the first continuing at uid(3). Only
    // uid(1), uid(2) and uid(4) have content, uid(4) holding a NUL, so the other versions read as
    // NoContent.
    FakeTransport() {
        pages[std::nullopt] = page({version(1, ProvenanceKind::Edit), version(2, ProvenanceKind::Edit),
                                    version(3, ProvenanceKind::Rename)},
                                   5, uid(3));
        pages[uid(3)] = page({version(4, ProvenanceKind::Edit), version(5, ProvenanceKind::Create)}, 5, std::nullopt);
        contents[uid(1)] = "title\nsecond line\nthird";
        contents[uid(2)] = "title\nolder line\nthird";
        contents[uid(4)] = "abc";
        contents[uid(4)].push_back('\0');
    }

    std::expected<FileHistoryReadResponseV1, HistoryReadError> read_history(const FileHistoryReadQueryV1& q) override {
        std::unique_lock l(mutex);
        // The call blocks while hold_pages is set; the predicate is re-checked under the lock
        // after each wake.
        cv.wait(l, [&] { return !hold_pages; });
        page_reads.push_back(q.after);
        ++finished;
        auto it = pages.find(q.after);
        if (it == pages.end()) return std::unexpected(HistoryReadError::MissingVersion);
        return it->second;
    }
    std::expected<std::string, HistoryReadError> read_content(const Key32&, const Uuid& id) override {
        std::lock_guard l(mutex);
        ++finished;
        auto it = contents.find(id);
        if (it == contents.end()) return std::unexpected(HistoryReadError::NoContent);
        return it->second;
    }
    std::expected<FileRestoreReviewV1, CheckedHistoryOutcomeV1> read_review() override {
        std::unique_lock l(mutex);
        ++reviews;
        cv.wait(l, [&] { return !hold_review; });
        ++finished;
        FileRestoreReviewV1 r;
        r.workspace_id = uid(50);
        r.mount_lifetime = uid(51);
        r.record_id = uid(200);
        // The frontier comes from the call count, so each review differs and a test can tell a
        // fresh review from a re-sent request.
        r.frontier = key(std::uint8_t(reviews));
        return r;
    }
    CheckedHistoryOutcomeV1 restore(const HistoryRestoreRequest& request) override {
        std::lock_guard l(mutex);
        requests.push_back(request);
        ++finished;
        auto o = restores.empty() ? outcome(OutcomeKind::Applied) : restores.front();
        if (!restores.empty()) restores.pop_front();
        return o;
    }
    CheckedHistoryOutcomeV1 read_result(const Uuid& intent) override {
        std::lock_guard l(mutex);
        result_reads.push_back(intent);
        ++finished;
        auto o = results.empty() ? outcome(OutcomeKind::Applied) : results.front();
        if (!results.empty()) results.pop_front();
        return o;
    }
    // Both holds are cleared under the lock, and waiters are notified after it is released.
    void release() {
        {
            std::lock_guard l(mutex);
            hold_review = hold_pages = false;
        }
        cv.notify_all();
    }
};

// Picks the text by case: no content reference, a read error, bytes containing NUL, or else the
// raw text.
Preview render_preview(const Uuid& id, const ContentForPreview& c) {
    Preview p{"File revision " + id.to_string(), {}};
    if (!c) p.text = "This version has no recorded content reference";
    else if (!*c) p.text = "Historical content unavailable: " + c->error();
    else if (c->value().find('\0') != std::string::npos) p.text = "This historical media format has no read-only Files preview";
    else p.text = c->value();
    return p;
}

struct Fixture {
    // A fixed theme, window and clock, so layout and poll times are in the test's hands; tests
    // move now to fire polls.
    Theme theme = Theme::light();
    Rect window = Rect::from_xywh(0, 0, 1280, 800);
    Instant now = Instant{} + 1000s;
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    std::unique_ptr<HistoryView> view;
    FileHistorySource::Target target;

    explicit Fixture(TextLookup lookup = {}) {
        view = std::make_unique<HistoryView>(HistoryTargetRegistration{"selected-file", "Selected file", &render_preview},
                                             std::move(lookup));
        // Three polls at 50 ms; the still-pending test counts on exactly three reads before retry
        // is offered.
        view->set_poll(50ms, 3);
        // The target shares this transport; a test that replaces f.transport must also set
        // target.transport.
        target = {uid(99), "/workspace/notes.txt", uid(200), transport};
    }
    // One frame takes results from finished calls in sync, then lays out for the current window.
    void frame() {
        FrameContext ctx{now, theme, text(), Waker{}};
        view->sync(ctx);
        LayoutContext lc{theme, text(), 1.0f};
        view->apply_layout(window, lc);
    }
    // Runs frames until no call of the mode is running and the last frame took no result (a call
    // may finish before the frame that started it ends).
    void settle() {
        // Spins until no call runs, clears the redraw flag, then runs a frame. It stops once a
        // frame leaves no call running and asks for no redraw, and gives up after 50 frames.
        for (int i = 0; i < 50; ++i) {
            while (view->calls_running() > 0) std::this_thread::yield();
            view->take_redraw_request();
            frame();
            if (view->calls_running() == 0 && !view->take_redraw_request()) return;
        }
    }
    // Sends a key press with no text and the given modifiers.
    EventResult key(Key k, Modifiers m = {}) {
        EventContext ctx{theme, text(), now, 1.0f, window};
        return view->handle_event(KeyPress{k, {}, m}, ctx);
    }
    void open(std::optional<Uuid> v = std::nullopt) {
        view->open(target, v);
        settle();
    }
    // Tabs until the named button has the keys.
    void focus_button(std::string_view id) {
        // Tries up to ten Tabs, checking the dialog's direct children for the focused button, then
        // fails.
        for (int i = 0; i < 10; ++i) {
            auto n = view->access_node();
            for (const auto& c : n->children)
                if (c.id == id && c.states.focused) return;
            key(Key::Tab);
        }
        FAIL() << "no focus on " << id;
    }
};

// Lines of chosen missing from current are Removed and lines of current are Added, with a removal
// listed before its addition; a trailing newline adds no empty line.
TEST(HistoryCompare, MarksAddedAndRemovedLines) {
    using M = CompareLine::Mark;
    struct Case {
        const char* chosen;
        const char* current;
        std::vector<CompareLine> want;
    };
    const Case cases[] = {
        {"a\nb\nc", "a\nb\nc", {{M::Same, "a"}, {M::Same, "b"}, {M::Same, "c"}}},
        {"a\nold\nc", "a\nnew\nc", {{M::Same, "a"}, {M::Removed, "old"}, {M::Added, "new"}, {M::Same, "c"}}},
        {"", "x\ny", {{M::Added, "x"}, {M::Added, "y"}}},
        {"x\ny\n", "y", {{M::Removed, "x"}, {M::Same, "y"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(compare_lines(c.chosen, c.current), c.want) << c.chosen << " / " << c.current;
}

TEST(HistoryView, PagesTheTimelineAndPreviewsTheChosenVersion) {
    Fixture f;
    f.open();
    ASSERT_EQ(f.view->versions().size(), 3u);
    EXPECT_EQ(f.view->chosen(), 0u);
    ASSERT_TRUE(f.view->preview());
    EXPECT_EQ(f.view->preview()->text, "title\nsecond line\nthird");
    // Row 0 is uid(1), the page's current revision.
    EXPECT_FALSE(f.view->can_restore()) << "the current version is not restored onto itself";
    EXPECT_TRUE(f.view->can_load_more());

    f.key(Key::Down);
    f.settle();
    EXPECT_EQ(f.view->chosen(), 1u);
    EXPECT_EQ(f.view->preview()->text, "title\nolder line\nthird");
    using M = CompareLine::Mark;
    EXPECT_EQ(f.view->comparison(), (std::vector<CompareLine>{
                                         {M::Same, "title"}, {M::Removed, "older line"}, {M::Added, "second line"}, {M::Same, "third"}}));
    EXPECT_TRUE(f.view->can_restore());

    // Down past the last row asks for the next page, after the page's own continuation.
    f.key(Key::Down);
    f.key(Key::Down);
    f.settle();
    ASSERT_EQ(f.view->versions().size(), 5u);
    EXPECT_EQ(f.transport->page_reads, (std::vector<std::optional<Uuid>>{std::nullopt, uid(3)}));
    EXPECT_FALSE(f.view->can_load_more());
    f.key(Key::Down);
    f.settle();
    // Row 3 is uid(4), whose content holds a NUL, so it gets the media text and no comparison.
    EXPECT_EQ(f.view->chosen(), 3u);
    EXPECT_EQ(f.view->preview()->text, "This historical media format has no read-only Files preview");
    EXPECT_TRUE(f.view->comparison().empty()) << "no line comparison of media bytes";
    // Browsing and paging send no restore.
    EXPECT_TRUE(f.transport->requests.empty());
}

TEST(HistoryView, ReadErrorsAreSentences) {
    std::set<std::string> seen;
    // Each error is answered for the first page; its message must be a sentence of more than 20
    // characters, must not contain the error's name, and must be the list node's description.
    for (auto e : {HistoryReadError::Stale, HistoryReadError::NotVisible, HistoryReadError::MissingVersion,
                   HistoryReadError::InvalidRequest, HistoryReadError::Unavailable, HistoryReadError::TooLarge}) {
        Fixture f;
        f.transport->pages[std::nullopt] = std::unexpected(e);
        f.open();
        auto msg = f.view->timeline_message();
        EXPECT_TRUE(f.view->versions().empty());
        EXPECT_GT(msg.size(), 20u) << collab_types::to_string(e);
        EXPECT_EQ(msg.find(std::string(collab_types::to_string(e))), std::string::npos) << msg;
        seen.insert(msg);
        EXPECT_EQ(f.view->access_node()->children.at(0).description, msg);
    }
    EXPECT_EQ(seen.size(), 6u) << "each error has its own words";
}

TEST(HistoryView, OpenedWithAVersionChoosesItAndRestoresNothing) {
    Fixture f;
    // uid(4) is on page two, so the view reads pages until it is listed and chooses row 3, with no
    // review read.
    f.open(uid(4));
    EXPECT_EQ(f.view->versions().size(), 5u) << "pages until the version is listed";
    EXPECT_EQ(f.view->chosen(), 3u);
    EXPECT_EQ(f.transport->reviews, 0);
    EXPECT_TRUE(f.transport->requests.empty());
}

TEST(HistoryView, RestoreThenUndoThenRedo) {
    Fixture f;
    f.open();
    // Row 1 is uid(2), so the restore targets it.
    f.view->choose(1);
    f.settle();
    f.focus_button("history_mode.restore");
    f.key(Key::Enter);
    f.settle();
    ASSERT_EQ(f.transport->requests.size(), 1u);
    const auto restore = f.transport->requests[0];
    EXPECT_EQ(restore.operation.kind, RestoreOperationKind::Restore);
    EXPECT_EQ(restore.operation.target, uid(2));
    EXPECT_EQ(restore.review.workspace_id, uid(50));
    // These are the version and variant bits of a random version 4 UUID, the same checks the
    // message names.
    EXPECT_EQ(restore.intent_id.bytes[6] >> 4, 4) << "a random version 4 intent";
    EXPECT_EQ(restore.intent_id.bytes[8] >> 6, 2);
    EXPECT_EQ(f.view->outcome_text(), "Version restored");
    EXPECT_EQ(f.view->versions()[*f.view->chosen()].id, uid(2)) << "the timeline reloads, keeping the choice";
    ASSERT_TRUE(f.view->can_undo());
    EXPECT_FALSE(f.view->can_redo());

    // access_action takes the same path as the button, here undo.
    ASSERT_TRUE(f.view->access_action("history_mode.undo", "activate"));
    f.settle();
    ASSERT_EQ(f.transport->requests.size(), 2u);
    const auto undo = f.transport->requests[1];
    EXPECT_EQ(undo.operation.kind, RestoreOperationKind::Undo);
    // Undo targets the restore's intent and redo targets undo's, with a new intent and review each
    // time.
    EXPECT_EQ(undo.operation.target, restore.intent_id);
    EXPECT_NE(undo.intent_id, restore.intent_id);
    EXPECT_NE(undo.review.frontier, restore.review.frontier) << "each request carries a fresh review";
    EXPECT_EQ(f.view->outcome_text(), "Restore undone");
    ASSERT_TRUE(f.view->can_redo());
    EXPECT_FALSE(f.view->can_undo());

    ASSERT_TRUE(f.view->access_action("history_mode.redo", "activate"));
    f.settle();
    ASSERT_EQ(f.transport->requests.size(), 3u);
    EXPECT_EQ(f.transport->requests[2].operation.kind, RestoreOperationKind::Redo);
    EXPECT_EQ(f.transport->requests[2].operation.target, undo.intent_id);
    EXPECT_TRUE(f.view->can_undo());
}

TEST(HistoryView, ARestoreKeepsTheListShownUntilTheNewPageReplacesIt) {
    Fixture f;
    f.open();
    f.view->choose(1);
    f.settle();
    {
        std::lock_guard l(f.transport->mutex);
        // Holds the page read that follows the restore, so the reload stays running.
        f.transport->hold_pages = true;
    }
    f.view->restore_chosen();
    // Frames for up to about two seconds until the restore's outcome arrives while the reload is
    // still held.
    for (int i = 0; i < 2000 && f.view->outcome_text() != "Version restored"; ++i) {
        f.frame();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(f.view->outcome_text(), "Version restored");
    // Only the held page read remains running.
    EXPECT_EQ(f.view->calls_running(), 1) << "the timeline is being read again";
    ASSERT_EQ(f.view->versions().size(), 3u) << "not blanked while the service answers";
    EXPECT_EQ(f.view->versions()[*f.view->chosen()].id, uid(2));
    EXPECT_TRUE(f.view->preview());
    f.transport->release();
    f.settle();
    EXPECT_EQ(f.view->versions()[*f.view->chosen()].id, uid(2));
}

TEST(HistoryView, RetryAfterUnavailableSendsTheSameIntent) {
    Fixture f;
    // The first restore answers Unavailable and the retry answers Applied.
    f.transport->restores = {outcome(OutcomeKind::Unavailable), outcome(OutcomeKind::Applied)};
    f.open();
    f.view->choose(2);
    f.view->restore_chosen();
    f.settle();
    EXPECT_EQ(f.view->outcome_text(), "The sync service is unavailable; nothing was changed");
    ASSERT_TRUE(f.view->can_retry());
    EXPECT_FALSE(f.view->can_undo());
    ASSERT_TRUE(f.view->access_action("history_mode.retry", "activate"));
    f.settle();
    ASSERT_EQ(f.transport->requests.size(), 2u);
    // The retry re-sends the identical request, intent and review alike, so read_review ran only
    // once.
    EXPECT_EQ(f.transport->requests[1], f.transport->requests[0]);
    EXPECT_EQ(f.transport->reviews, 1) << "the request in hand is re-sent unchanged";
    EXPECT_EQ(f.view->outcome_text(), "Version restored");
    EXPECT_FALSE(f.view->can_retry());
}

TEST(HistoryView, RecoveryPendingIsPolledUntilApplied) {
    Fixture f;
    f.transport->restores = {outcome(OutcomeKind::RecoveryPending)};
    // The restore answers RecoveryPending; the first poll is still pending and the second is
    // Applied.
    f.transport->results = {outcome(OutcomeKind::RecoveryPending), outcome(OutcomeKind::Applied)};
    f.open();
    f.view->choose(1);
    f.view->restore_chosen();
    f.settle();
    EXPECT_EQ(f.view->outcome_text(), "The service is still finishing this request…");
    // Polls wait for next_wakeup, so settle alone never polls.
    EXPECT_TRUE(f.transport->result_reads.empty()) << "no poll before its time";
    ASSERT_TRUE(f.view->next_wakeup());
    for (int i = 0; i < 2; ++i) {
        // Each pass moves the clock to the wakeup, which fires one read_result for the same
        // intent.
        f.now = *f.view->next_wakeup();
        f.frame();
        f.settle();
    }
    const Uuid intent = f.transport->requests.at(0).intent_id;
    EXPECT_EQ(f.transport->result_reads, (std::vector<Uuid>{intent, intent}));
    EXPECT_EQ(f.view->outcome_text(), "Version restored");
    EXPECT_TRUE(f.view->can_undo());
    EXPECT_FALSE(f.view->next_wakeup());
}

TEST(HistoryView, AStillPendingRequestIsAskedAfterNotSentAgain) {
    Fixture f;
    f.transport->restores = {outcome(OutcomeKind::RecoveryPending)};
    // Three pending polls use up the poll count, and the fourth answer, Applied, is kept for the
    // retry.
    f.transport->results = {outcome(OutcomeKind::RecoveryPending), outcome(OutcomeKind::RecoveryPending),
                            outcome(OutcomeKind::RecoveryPending), outcome(OutcomeKind::Applied)};
    f.open();
    f.view->choose(1);
    f.view->restore_chosen();
    f.settle();
    // Steps the clock until the view stops asking for wakeups.
    while (auto at = f.view->next_wakeup()) {
        f.now = *at;
        f.frame();
        f.settle();
    }
    EXPECT_EQ(f.transport->result_reads.size(), 3u) << "a few polls, then the user decides";
    ASSERT_TRUE(f.view->can_retry());
    f.view->retry();
    f.settle();
    // The retry asks for the result again with the pending intent and sends no second restore.
    EXPECT_EQ(f.transport->requests.size(), 1u);
    ASSERT_EQ(f.transport->result_reads.size(), 4u);
    EXPECT_EQ(f.transport->result_reads.back(), f.transport->requests[0].intent_id);
    EXPECT_EQ(f.view->outcome_text(), "Version restored");
}

TEST(HistoryView, ReopeningOnAnUnlistedVersionPagesToIt) {
    Fixture f;
    f.open();
    ASSERT_EQ(f.view->versions().size(), 3u);
    // Reopening on uid(5), which is not yet listed, pages on until it is found at row 4.
    f.view->open(f.target, uid(5));
    f.settle();
    EXPECT_EQ(f.view->chosen(), 4u);
    EXPECT_TRUE(f.transport->requests.empty());
}

TEST(HistoryView, ClosingWhileACallIsHeldNeitherWaitsNorTouchesTheView) {
    // Kept outside the scope, so the transport outlives the view and its worker.
    auto transport = std::make_shared<FakeTransport>();
    {
        Fixture f;
        // Both handles must point at the kept transport.
        f.transport = transport;
        f.target.transport = transport;
        f.open();
        f.view->choose(1);
        f.settle();
        transport->hold_review = true;
        f.view->restore_chosen();
        // Spins until the worker is inside read_review, held there.
        while (true) {
            std::lock_guard l(transport->mutex);
            if (transport->reviews == 1) break;
        }
        EXPECT_EQ(f.key(Key::Escape), EventResult::Consumed);
        EXPECT_FALSE(f.view->is_open());
        EXPECT_EQ(f.view->calls_running(), 1);
        // The view is destroyed while the worker still waits on the held call.
        f.view.reset();  // the window goes while the service still holds the call
    }
    int before = 0;
    {
        std::lock_guard l(transport->mutex);
        before = transport->finished;
    }
    transport->release();
    // The worker finishes on its own and sends nothing after the mode is gone.
    while (true) {
        std::lock_guard l(transport->mutex);
        if (transport->finished == before + 1) break;
    }
    EXPECT_TRUE(transport->requests.empty());
}

TEST(HistoryView, KeysAndAccessibility) {
    Fixture f;
    bool closed = false;
    f.view->set_on_close([&] { closed = true; });
    f.open();
    auto n = f.view->access_node();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->role, a11y::Role::Dialog);
    EXPECT_EQ(n->name, "History — notes.txt");
    const auto& list = n->children.at(0);
    EXPECT_EQ(list.role, a11y::Role::List);
    EXPECT_EQ(list.children.size(), 3u);
    EXPECT_TRUE(list.states.focused);
    EXPECT_TRUE(list.children[0].states.selected);
    // Row 2 is uid(3), a Rename, so its name starts with "Renamed, ".
    EXPECT_EQ(list.children[2].name.rfind("Renamed, ", 0), 0u) << list.children[2].name;
    bool has_preview = false, has_restore = false;
    for (const auto& c : n->children) {
        if (c.id == "history_mode.preview") has_preview = c.role == a11y::Role::Label && c.value.starts_with("title");
        if (c.id == "history_mode.restore") has_restore = c.role == a11y::Role::Button && c.states.disabled;
    }
    EXPECT_TRUE(has_preview);
    EXPECT_TRUE(has_restore) << "the current version offers no restore";

    ASSERT_TRUE(f.view->access_action("history_mode.version.1", "activate"));
    f.settle();
    EXPECT_EQ(f.view->chosen(), 1u);
    EXPECT_TRUE(f.transport->requests.empty());
    // Enter on the timeline restores nothing; on the button, once, not per auto-repeat.
    f.key(Key::Enter);
    f.focus_button("history_mode.restore");
    EventContext ctx{f.theme, text(), f.now, 1.0f, f.window};
    // The last field marks an auto-repeat; a repeated Space on the button restores nothing, while
    // the fresh press below restores once.
    f.view->handle_event(KeyPress{Key::Space, " ", {}, true}, ctx);
    f.settle();
    EXPECT_TRUE(f.transport->requests.empty());
    f.key(Key::Space);
    f.settle();
    EXPECT_EQ(f.transport->requests.size(), 1u);

    EXPECT_EQ(f.key(Key::Escape), EventResult::Consumed);
    EXPECT_FALSE(f.view->is_open());
    EXPECT_TRUE(closed);
    EXPECT_FALSE(f.view->access_node());
}

TEST(HistoryView, PointerChoosesRowsAndPressesButtonsAndNothingPassesBelow) {
    Fixture f;
    f.open();
    // Looks through children and grandchildren, since the rows sit inside the list node.
    auto bounds_of = [&](std::string_view id) {
        auto n = f.view->access_node();
        for (const auto& c : n->children) {
            if (c.id == id) return c.bounds;
            for (const auto& g : c.children)
                if (g.id == id) return g.bounds;
        }
        ADD_FAILURE() << id;
        return Rect{};
    };
    EventContext ctx{f.theme, text(), f.now, 1.0f, f.window};
    auto press = [&](Point p) { return f.view->handle_event(PointerPress{p, PointerButton::Primary, {}}, ctx); };
    EXPECT_EQ(press(bounds_of("history_mode.version.2").center()), EventResult::Consumed);
    f.settle();
    EXPECT_EQ(f.view->chosen(), 2u);
    // A press outside the panel is consumed and neither closes nor restores.
    EXPECT_EQ(press({2, 2}), EventResult::Consumed) << "outside the panel: modal, nothing happens";
    EXPECT_TRUE(f.view->is_open());
    EXPECT_TRUE(f.transport->requests.empty());
    press(bounds_of("history_mode.restore").center());
    f.settle();
    ASSERT_EQ(f.transport->requests.size(), 1u);
    // Row 2 is uid(3), so the restore targets it.
    EXPECT_EQ(f.transport->requests[0].operation.target, uid(3));
    press(bounds_of("history_mode.close").center());
    EXPECT_FALSE(f.view->is_open());
}

// For a person to look at: FILES_TEST_SHOTS=DIR.
TEST(HistoryViewPictures, PreviewAndAfterRestore) {
    const char* dir = std::getenv("FILES_TEST_SHOTS");
    // Pictures are written only when the variable names a folder.
    if (!dir) GTEST_SKIP() << "set FILES_TEST_SHOTS to a folder to get the pictures";
    // The same two shots at two window sizes.
    for (Size size : {Size{800, 600}, Size{1280, 800}}) {
        Fixture f;
        f.window = Rect::from_xywh(0, 0, size.width, size.height);
        auto shoot = [&](const std::string& name) {
            f.frame();
            OffscreenRenderer r(int(size.width), int(size.height));
            auto img = r.render_resilient(text(), [&](Painter& p) {
                p.fill_rect(f.window, f.theme.window);
                DrawContext ctx{f.theme, f.now, f.window, f.window};
                f.view->draw_overlay(p, ctx);
            });
            ASSERT_TRUE(img) << img.error();
            auto png = encode_png(*img);
            ASSERT_TRUE(png);
            auto file = name + "-" + std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)) + ".png";
            // Each shot is named after its state and size, so one run writes one file per state
            // and size.
            ASSERT_TRUE(publish_atomically(std::filesystem::path(dir) / file, *png));
        };
        f.open();
        f.view->choose(1);
        f.settle();
        shoot("history-mode-preview");
        f.view->restore_chosen();
        f.settle();
        f.focus_button("history_mode.undo");
        shoot("history-mode-restored");
    }
    // Large text in the smallest window.
    text().set_text_scale(2);
    {
        Fixture f;
        f.window = Rect::from_xywh(0, 0, 800, 600);
        f.open();
        f.view->choose(1);
        f.settle();
        f.frame();
        OffscreenRenderer r(800, 600);
        auto img = r.render_resilient(text(), [&](Painter& p) {
            p.fill_rect(f.window, f.theme.window);
            DrawContext ctx{f.theme, f.now, f.window, f.window};
            f.view->draw_overlay(p, ctx);
        });
        // The scale is set back before the asserts, since a failing ASSERT returns early and would
        // leave the shared renderer at double scale for later tests.
        text().set_text_scale(1);
        ASSERT_TRUE(img) << img.error();
        auto png = encode_png(*img);
        ASSERT_TRUE(png);
        ASSERT_TRUE(publish_atomically(std::filesystem::path(dir) / "history-mode-text2-800x600.png", *png));
    }
}

}  // namespace
