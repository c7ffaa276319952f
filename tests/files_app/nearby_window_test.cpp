// Nearby Send through the root widget's two platform hooks, with replies written in the test.
#include "window_fixture.hpp"

#include "files_app/app_id.hpp"
#include "i18n/i18n.hpp"

namespace files {
namespace {

using namespace orvo_ui;
using testing::Window;
namespace w = wire::nearby;
using nearby::State;

// Builds an id that is all zero except its last byte, so id(1), id(2), id(50) and so on are
// distinct and the tests can compare ids by these small numbers.
w::Id id(std::uint8_t n) {
    w::Id i{};
    i[15] = n;
    return i;
}

// A transfer named "photo<n>.jpg" from "Laptop" with 0 as its fourth field and total as its fifth;
// the default total of 4096 is what later shows up as "Transfer size: 4096 bytes" and as "0%"
// progress. Passing incoming = false gives the outgoing-style cases used by the failure and cancel
// tests.
w::TransferStatus transfer(std::uint8_t n, State s, bool incoming = true, std::uint64_t total = 4096) {
    return {id(n), "photo" + std::to_string(n) + ".jpg", "Laptop", 0, total, incoming, s};
}

// The window with its platform channel in the test's hands and the poll clock stopped.
struct Nearby {
    // The window under test; every call below reaches the root widget through win.w.
    Window win;
    // The only time the window sees, read through the lambda installed in the constructor. Polls
    // become due only when a test advances it, so nothing depends on real time.
    Instant clock = Clock::now();
    // Every request frame taken so far, oldest first. last<T>() searches it from the back, and
    // tests compare its size to prove that nothing new was sent.
    std::vector<w::RequestFrame> sent;

    // Resets to the default locale so the English strings in the tests match, even after a German
    // test ran in the same process. The clock must be installed before the first take, because
    // that take runs the update that queues the initial poll.
    explicit Nearby(std::initializer_list<std::string_view> files = {"report.pdf", "notes.txt"}) : win(files) {
        i18n::set_process_locale(i18n::LocaleId{});
        // From here on, Nearby's own clock member is the only time source for polling.
        win.w->set_nearby_clock([this] { return clock; });
        // The first update polls at once; nothing answers it yet.
        auto first = take();
        // Exactly one request, the constructor's poll, is left unanswered. The first poll_with
        // answers it, and the background-poll test replies to it through sent.front().
        EXPECT_EQ(first.size(), 1u);
    }
    // Drains the queued requests, checks that each one carries the app id, and records it in sent.
    // It lays the window out again so the state changed by the drain is visible, then returns only
    // this batch.
    std::vector<w::RequestFrame> take() {
        auto out = win.w->take_platform_requests();
        for (const auto& f : out) EXPECT_EQ(f.requester, app::kAppId);
        sent.insert(sent.end(), out.begin(), out.end());
        win.layout();
        return out;
    }
    // The last request of that kind sent so far.
    template <class T>
    const w::RequestFrame* last() const {
        // Walks backwards so the newest request of that alternative wins, and returns nullptr when
        // none was sent.
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (std::holds_alternative<T>(it->request)) return &*it;
        return nullptr;
    }
    // Wraps the reply with the request number it answers; a number the window never sent is
    // ignored, as one test checks. The layout afterwards lets sheets, menus and status reflect the
    // reply.
    void reply(std::uint64_t number, w::Reply r) {
        win.w->take_platform_reply(w::ReplyFrame{number, std::move(r)});
        win.layout();
    }
    // Answers the background poll that is outstanding (queuing one first when due) with a Snapshot.
    void poll_with(std::vector<w::TransferStatus> ts, std::vector<w::Destination> dests = {{"Desktop", id(50)}},
                   std::vector<w::Device> devices = {}) {
        // Two seconds makes the next background poll due, but only once the previous one has been
        // answered. On the first call the constructor's poll is still pending, so take() adds
        // nothing and that pending poll is the one answered.
        clock += std::chrono::seconds(2);
        take();
        reply(poll_number(), w::Result{w::Snapshot{std::move(devices), std::move(dests), std::move(ts)}});
    }
    // Scans the model's pending map of request number to kind. It records a test failure and
    // returns 0 when no poll is waiting.
    std::uint64_t poll_number() const {
        for (const auto& [n, kind] : win.w->nearby_model().pending)
            if (kind == nearby::RequestKind::Poll) return n;
        ADD_FAILURE() << "no poll outstanding";
        return 0;
    }
    // An absent status message reads as the empty string.
    std::string status() const { return win.w->status_message().value_or(""); }
    // Replaces the whole selection with the entry of that name.
    void select(std::string_view name) { win.w->selection_mut().select_only(win.index_of(name)); }
    // The open menu's items by catalogue id (suffixed ":n" where ids repeat).
    std::vector<std::string> menu_ids() const {
        std::vector<std::string> ids;
        if (auto* m = win.w->open_menu())
            for (const auto& i : m->items()) ids.push_back(i.kind == MenuItem::Kind::Separator ? "—" : i.id);
        return ids;
    }
    // Chooses by the item's tag, not its id, and returns what the window reports. It returns false
    // with no failure when no menu is open, and records a failure when the id is absent.
    bool choose(std::string_view item_id) {
        auto* m = win.w->open_menu();
        if (!m) return false;
        for (const auto& i : m->items())
            if (i.id == item_id) {
                bool ok = win.w->choose_menu_item(i.tag);
                win.layout();
                return ok;
            }
        ADD_FAILURE() << "no menu item " << item_id;
        return false;
    }
};

TEST(NearbyWindow, SendingAsksForDevicesShowsTheChooserAtThePointerAndSendsTheEntry) {
    Nearby n;
    n.select("report.pdf");
    // The chooser opens at the last pointer position, checked below through the panel's left edge
    // being within 1 of 300.
    n.win.w->set_last_pointer({300, 200});
    auto menu = app::menus::context_menu(n.win.w->menu_context(n.win.index_of("report.pdf")));
    auto item = std::ranges::find(menu, std::string("files-menu-send-nearby"), &app::menus::Item::id);
    ASSERT_NE(item, menu.end()) << "offered for one selected entry";
    n.win.w->execute_command(*item->command);
    // Asking for devices sends one Status request and changes nothing else until its reply
    // arrives.
    EXPECT_EQ(n.status(), "Looking for your certified devices…");
    auto asked = n.take();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<w::Status>(asked[0].request));

    // The third field of each device is its online flag. Phone is false, so the chooser lists only
    // Laptop as ":0" and Desktop as ":1", which is why choosing ":1" sends to id(3).
    n.reply(asked[0].number, w::Result{w::Snapshot{
                                 {{"Phone", id(1), false}, {"Laptop", id(2), true}, {"Desktop", id(3), true}}, {}, {}}});
    EXPECT_EQ(n.menu_ids(), (std::vector<std::string>{"files-nearby-send-to-device:0", "files-nearby-send-to-device:1"}));
    EXPECT_EQ(n.win.w->open_menu()->items()[0].label, "Send to Laptop");
    EXPECT_EQ(n.status(), "Choose a certified device.");
    auto panel = n.win.w->open_menu()->panel_rects();
    ASSERT_FALSE(panel.empty());
    EXPECT_NEAR(panel[0].left, 300, 1);
    testing::picture(*n.win.w, "nearby-device-chooser", {1000, 700});

    n.choose("files-nearby-send-to-device:1");
    EXPECT_EQ(n.status(), "Preparing a secure Nearby Send…");
    n.take();
    const auto* send = n.last<w::Send>();
    ASSERT_TRUE(send);
    // The Send carries the entry's full native path inside the listed directory.
    EXPECT_EQ(std::get<w::Send>(send->request), (w::Send{id(3), (n.win.dir / "report.pdf").native()}));
    n.reply(send->number, w::Result{w::Queued{id(70)}});
    EXPECT_EQ(n.status(), "Nearby Send queued securely");
}

TEST(NearbyWindow, DeviceListRepliesThatOpenNoMenu) {
    struct Case {
        const char* what;
        w::Reply reply;
        std::string status;
    } cases[] = {
        {"all offline", w::Result{w::Snapshot{{{"Laptop", id(1), false}, {"Desktop", id(2), false}}, {}, {}}},
         "No certified devices are online."},
        {"no devices", w::Result{w::Snapshot{}}, "No certified devices are online."},
        {"no runtime", std::string("no collaboration runtime"), "Nearby Send unavailable: no collaboration runtime"},
        {"refused", w::Result{w::Refused{"not paired"}}, "Nearby Send: not paired"},
    };
    // Each case builds a fresh window, so no menu, status or pending request carries over between
    // cases.
    for (const auto& c : cases) {
        Nearby n;
        n.select("notes.txt");
        ASSERT_TRUE(n.win.w->execute_command(app::cmd::NearbySend{}));
        auto asked = n.take();
        ASSERT_EQ(asked.size(), 1u) << c.what;
        // A plain string reply stands for a failed call and yields "unavailable". A Refused result
        // carries the platform's reason into the status instead.
        n.reply(asked[0].number, c.reply);
        EXPECT_FALSE(n.win.w->open_menu()) << c.what;
        EXPECT_EQ(n.status(), c.status) << c.what;
    }
}

TEST(NearbyWindow, SendPreconditionsChangeNothingButTheStatus) {
    // The third name ends in a lone 0xE9 byte, which is not valid UTF-8.
    Nearby n({"a.txt", "b.txt", std::string("caf\xE9.txt")});
    n.win.w->selection_mut().select_all(n.win.w->listing().entries.size());
    // Three selected entries are refused; only a single entry can be sent.
    EXPECT_FALSE(n.win.w->execute_command(app::cmd::NearbySend{}));
    EXPECT_EQ(n.status(), "Select one file or folder to send.");
    EXPECT_FALSE(n.win.w->nearby_send_to(id(1), true));
    const auto& es = n.win.w->listing().entries;
    auto raw = std::ranges::find_if(es, [](const auto& e) { return e.path.ends_with("caf\xE9.txt"); });
    ASSERT_NE(raw, es.end());
    n.win.w->selection_mut().select_only(std::size_t(raw - es.begin()));
    // Sending a name that is not valid UTF-8 is refused with a "Nearby Send: " status rather than
    // passed on altered.
    EXPECT_FALSE(n.win.w->execute_command(app::cmd::NearbySend{}));
    EXPECT_TRUE(n.status().starts_with("Nearby Send: ")) << n.status();
    EXPECT_TRUE(n.take().empty()) << "nothing is sent lossily";
}

TEST(NearbyWindow, ABackgroundPollRunsEvery2sAndOnlyOneIsOutstanding) {
    Nearby n;
    // The constructor's poll is still unanswered, so even an hour later no second poll is queued.
    for (int s : {1, 5, 60, 3600}) {
        n.clock += std::chrono::seconds(s);
        EXPECT_TRUE(n.take().empty()) << s;
    }
    // An error string still counts as an answer. Because the clock is already past two seconds,
    // the next take queues exactly one new poll, and the take after that queues none.
    n.reply(n.sent.front().number, std::string("no runtime"));
    EXPECT_EQ(n.take().size(), 1u);
    EXPECT_TRUE(n.take().empty());
    // next_wakeup tells the event loop when to update again; here it is no later than two seconds
    // after the current clock.
    EXPECT_LE(*n.win.w->next_wakeup(), n.clock + std::chrono::seconds(2)) << "the window wakes for its next poll";
}

TEST(NearbyWindow, AFailingPollLeavesTheStatusAlone) {
    Nearby n;
    n.select("notes.txt");
    // Delete moves the selected entry to the trash and sets a status. The loop below checks that
    // failing polls never overwrite it.
    n.win.key(Key::Delete);
    auto moved = i18n::tr_args("files-moved-to-trash", i18n::MessageArgs().set("count", 1));
    ASSERT_EQ(n.status(), moved);
    for (w::Reply r : {w::Reply(std::string("no collaboration runtime")), w::Reply(w::Result{w::Refused{"busy"}})}) {
        n.clock += std::chrono::seconds(2);
        n.take();
        n.reply(n.poll_number(), r);
        EXPECT_EQ(n.status(), moved);
    }
}

TEST(NearbyWindow, AReplyWithAnUnknownNumberIsIgnored) {
    Nearby n;
    n.win.w->set_status("before");
    // Both numbers were never sent, so neither the offer nor the error may reach the model, the
    // sheet or the status.
    n.reply(12345, w::Result{w::Snapshot{{}, {{"Desktop", id(50)}}, {transfer(1, State::AwaitingDecision)}}});
    n.reply(12346, std::string("error"));
    EXPECT_EQ(n.status(), "before");
    EXPECT_FALSE(n.win.w->sheet());
    EXPECT_TRUE(n.win.w->nearby_model().transfers.empty());
}

TEST(NearbyWindow, TwoWaitingOffersTheFirstStaysAndAcceptDecidesIt) {
    Nearby n;
    // Offered and AwaitingDecision both count as waiting offers. The sheet shows the earlier one,
    // and Projects becomes the second destination.
    n.poll_with({transfer(1, State::Offered), transfer(2, State::AwaitingDecision)},
                {{"Desktop", id(50)}, {"Projects", id(51)}});
    ASSERT_TRUE(n.win.w->sheet());
    const auto& s = *n.win.w->sheet();
    EXPECT_EQ(s.title, "Nearby Send from Laptop");
    EXPECT_EQ(s.summary, "Receive photo1.jpg?");
    EXPECT_EQ(s.details, (std::vector<std::string>{"Nothing is saved until you accept this exact transfer.",
                                                   "Choose from 2 approved destinations.",
                                                   "Transfer size: 4096 bytes"}));
    EXPECT_FALSE(s.loss) << "the consent line appears once";
    EXPECT_EQ(s.kind->button_label, "Accept");

    // The next poll lists both again: the first offer stays on screen.
    n.poll_with({transfer(1, State::Offered), transfer(2, State::AwaitingDecision)},
                {{"Desktop", id(50)}, {"Projects", id(51)}});
    ASSERT_TRUE(n.win.w->sheet());
    EXPECT_EQ(n.win.w->sheet()->summary, "Receive photo1.jpg?");

    // Enter on the offer sheet opens the destination menu. It starts with a disabled heading, then
    // has two items per destination (ids suffixed by index), a separator and Decline.
    n.win.key(Key::Enter);
    EXPECT_FALSE(n.win.w->sheet());
    EXPECT_EQ(n.menu_ids(),
              (std::vector<std::string>{"files-nearby-choose-destination", "files-nearby-save-to-destination:0",
                                        "files-nearby-save-and-remember:0", "files-nearby-save-to-destination:1",
                                        "files-nearby-save-and-remember:1", "—", "files-nearby-decline"}));
    EXPECT_EQ(n.win.w->open_menu()->items()[0].label, "Choose where to save");
    EXPECT_FALSE(n.win.w->open_menu()->items()[0].enabled);
    EXPECT_EQ(n.win.w->open_menu()->items()[4].label, "Save to Projects and use it for this session");
    testing::picture(*n.win.w, "nearby-destination-menu", {1000, 700});

    // The "remember" item for Projects is index 4 in the menu above. It decides transfer id(1)
    // with destination id(51) and accept set to true.
    n.choose("files-nearby-save-and-remember:1");
    EXPECT_EQ(n.status(), "Nearby Send accepted.");
    n.take();
    const auto* d = n.last<w::Decide>();
    ASSERT_TRUE(d);
    EXPECT_EQ(std::get<w::Decide>(d->request), (w::Decide{id(51), true, id(1)}));
    n.reply(d->number, w::Result{w::Accepted{}});
    EXPECT_EQ(n.status(), "Nearby Send accepted.");

    // Then the second one is offered.
    n.poll_with({transfer(1, State::Queued), transfer(2, State::AwaitingDecision)});
    ASSERT_TRUE(n.win.w->sheet());
    EXPECT_EQ(n.win.w->sheet()->summary, "Receive photo2.jpg?");
}

TEST(NearbyWindow, ADecisionActsOnTheTransferItsMenuWasBuiltFor) {
    Nearby n;
    n.poll_with({transfer(1, State::Offered)});
    n.win.key(Key::Enter);
    ASSERT_TRUE(n.win.w->open_menu());
    // Another offer arrives while the menu is open; the menu still decides the first.
    n.poll_with({transfer(1, State::Offered), transfer(2, State::Offered)});
    n.choose("files-nearby-decline");
    EXPECT_EQ(n.status(), "Nearby Send declined.");
    n.take();
    // Declining sends no destination.
    EXPECT_EQ(std::get<w::Decide>(n.last<w::Decide>()->request), (w::Decide{std::nullopt, false, id(1)}));
}

TEST(NearbyWindow, ASheetWhoseTransferMovedOnClosesAndTheNextOfferShows) {
    Nearby n;
    n.poll_with({transfer(1, State::Offered), transfer(2, State::Offered)});
    ASSERT_TRUE(n.win.w->sheet());
    // The sender withdrew the first offer.
    n.poll_with({transfer(1, State::Cancelled), transfer(2, State::Offered)});
    ASSERT_TRUE(n.win.w->sheet());
    EXPECT_EQ(n.win.w->sheet()->summary, "Receive photo2.jpg?");
    // Accepted on another window of this device: the sheet goes.
    n.poll_with({transfer(1, State::Cancelled), transfer(2, State::Queued)});
    EXPECT_FALSE(n.win.w->sheet());

    // A failure retried elsewhere closes its sheet; another sheet is left alone.
    n.poll_with({transfer(3, State::Failed, false)});
    ASSERT_TRUE(n.win.w->sheet());
    n.poll_with({transfer(3, State::Sending, false)});
    EXPECT_FALSE(n.win.w->sheet());
    // A sheet unrelated to Nearby stays open when the transfer changes state again.
    n.win.w->execute_command(app::cmd::ShowShortcuts{});
    n.poll_with({transfer(3, State::Completed, false)});
    EXPECT_TRUE(n.win.w->sheet());
}

TEST(NearbyWindow, AcceptingIntoADestinationGoneFromTheLatestSnapshotIsRefused) {
    Nearby n;
    n.poll_with({transfer(1, State::AwaitingDecision)}, {{"Desktop", id(50)}});
    n.win.key(Key::Enter);
    ASSERT_TRUE(n.win.w->open_menu());
    // The latest snapshot lists no destinations, while the open menu still offers Desktop.
    n.poll_with({transfer(1, State::AwaitingDecision)}, {});
    auto before = n.sent.size();
    // The id has no ":n" suffix because only one destination was listed, so the ids did not
    // repeat.
    n.choose("files-nearby-save-to-destination");
    EXPECT_EQ(n.status(), "nearby destination is no longer available");
    n.take();
    // The refusal happens locally; no Decide request is sent.
    EXPECT_EQ(n.sent.size(), before);
    EXPECT_EQ(n.win.w->nearby_decide(id(1), id(50), false).error(), "nearby destination is no longer available");
}

TEST(NearbyWindow, AnOfferArrivingOverTheEmptyTrashConfirmationWaitsUntilItCloses) {
    Nearby n({"old.txt"});
    n.select("old.txt");
    n.win.key(Key::Delete);
    // The trash is assumed to exist after Delete; the test needs it to reach the Empty Trash
    // confirmation.
    auto trash = fileops::home_trash_files();
    ASSERT_TRUE(trash);
    n.win.w->navigate_to(*trash);
    n.win.layout();
    n.win.w->execute_command(app::cmd::EmptyTrashRequest{});
    ASSERT_TRUE(n.win.w->sheet());
    const auto confirm = n.win.w->sheet()->kind->button_label;

    n.poll_with({transfer(1, State::AwaitingDecision)});
    ASSERT_TRUE(n.win.w->sheet());
    EXPECT_EQ(n.win.w->sheet()->kind->button_label, confirm) << "the confirmation is not replaced";
    // The offer is recorded as shown even though the confirmation keeps the screen.
    EXPECT_EQ(n.win.w->nearby_model().shown_offer, id(1));

    // Escape cancels the confirmation, which lets the waiting offer sheet appear.
    n.win.key(Key::Escape);
    ASSERT_TRUE(n.win.w->sheet()) << "the offer shows once the confirmation closes";
    EXPECT_EQ(n.win.w->sheet()->summary, "Receive photo1.jpg?");
    EXPECT_FALSE(n.win.w->listing().entries.empty()) << "Escape emptied nothing";
}

TEST(NearbyWindow, ATransferThatFailsOpensTheFailureSheetAndRetryRetriesIt) {
    Nearby n;
    n.poll_with({transfer(1, State::Sending, false)});
    // An outgoing Sending transfer with 0 of 4096 done reports 0% in the status bar.
    EXPECT_EQ(n.status(), "Sending photo1.jpg · 0%");
    n.poll_with({transfer(1, State::Failed, false)});
    EXPECT_EQ(n.status(), "Nearby Send failed: photo1.jpg · retry available");
    ASSERT_TRUE(n.win.w->sheet());
    const auto& s = *n.win.w->sheet();
    EXPECT_EQ(s.title, "Nearby Send failed");
    EXPECT_EQ(s.details,
              (std::vector<std::string>{
                  "Certified device: Laptop",
                  "The source remains available, so this resumable transfer can be retried safely."}));
    EXPECT_FALSE(s.loss) << "the retry line appears once";
    EXPECT_EQ(s.kind->button_label, "Retry");
    testing::picture(*n.win.w, "nearby-failure-sheet", {1000, 700});

    // Enter presses the sheet's Retry button, which sends Retry for the failed transfer.
    n.win.key(Key::Enter);
    EXPECT_EQ(n.status(), "Retrying Nearby Send…");
    n.take();
    EXPECT_EQ(std::get<w::Retry>(n.last<w::Retry>()->request), (w::Retry{id(1)}));
}

TEST(NearbyWindow, CancelAndRetryByState) {
    struct Case {
        State state;
        std::string cancel, retry;
    } cases[] = {
        {State::AwaitingDecision, "nearby transfer is not cancellable", "nearby transfer is not retryable"},
        {State::Queued, "Nearby Send cancelled.", "nearby transfer is not retryable"},
        {State::Sending, "Nearby Send cancelled.", "nearby transfer is not retryable"},
        {State::Completed, "nearby transfer is not cancellable", "nearby transfer is not retryable"},
        {State::Failed, "nearby transfer is not cancellable", "Retrying Nearby Send…"},
        {State::Cancelled, "nearby transfer is not cancellable", "nearby transfer is not retryable"},
    };
    // Only Queued and Sending can be cancelled, and only Failed can be retried; every other
    // pairing in the table reports the matching refusal.
    for (const auto& c : cases) {
        Nearby n;
        n.poll_with({transfer(1, c.state, false)});
        // The poll may have opened a sheet, such as the failure sheet for Failed. Closing it first
        // keeps it from affecting the two commands.
        n.win.w->close_sheet();
        n.win.w->execute_command(app::cmd::NearbyCancel{id(1)});
        EXPECT_EQ(n.status(), c.cancel) << int(c.state);
        n.win.w->execute_command(app::cmd::NearbyRetry{id(1)});
        EXPECT_EQ(n.status(), c.retry) << int(c.state);
    }
    Nearby n;
    // An id missing from the model is reported as no longer available.
    EXPECT_EQ(n.win.w->nearby_cancel(id(9)).error(), "nearby transfer is no longer available");
}

TEST(NearbyWindow, TheOfferSheetAndItsMenuInGerman) {
    Nearby n;
    // The locale is switched after construction because the constructor resets it to the default.
    i18n::set_process_locale(*i18n::parse_locale_id("de-DE"));
    n.poll_with({transfer(1, State::AwaitingDecision, true, 52428800)}, {{"Schreibtisch", id(50)}});
    ASSERT_TRUE(n.win.w->sheet());
    EXPECT_EQ(n.win.w->sheet()->kind->button_label, "Annehmen");
    // With one destination the German line uses the singular form.
    EXPECT_EQ(n.win.w->sheet()->details[1], "Wählen Sie aus 1 freigegebenen Ziel.");
    testing::picture(*n.win.w, "nearby-offer-sheet-de", {1000, 700});
    n.win.key(Key::Enter);
    ASSERT_TRUE(n.win.w->open_menu());
    EXPECT_EQ(n.win.w->open_menu()->items().back().label, "Ablehnen");
    testing::picture(*n.win.w, "nearby-destination-menu-de", {1000, 700});
    // Restores the default locale so later checks in this process read English.
    i18n::set_process_locale(i18n::LocaleId{});
}

TEST(NearbyWindow, TheOfferSheetInEnglish) {
    Nearby n;
    n.poll_with({transfer(1, State::AwaitingDecision, true, 52428800)}, {});
    ASSERT_TRUE(n.win.w->sheet());
    // With no destinations the sheet explains that none is available, and the menu below holds
    // only the heading, a separator and Decline.
    EXPECT_EQ(n.win.w->sheet()->details[1], "No approved writable workspace folder is available.");
    testing::picture(*n.win.w, "nearby-offer-sheet", {1000, 700});
    n.win.key(Key::Enter);
    EXPECT_EQ(n.menu_ids(), (std::vector<std::string>{"files-nearby-choose-destination", "—", "files-nearby-decline"}));
}

}  // namespace
}  // namespace files
