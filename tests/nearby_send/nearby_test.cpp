// The Nearby Send client without a window: numbering, the poll, replies and the operations.
#include <gtest/gtest.h>

#include <limits>

#include "i18n/i18n.hpp"
#include "nearby_send/nearby.hpp"

namespace files::nearby {
namespace {

namespace w = wire::nearby;
// Every request in these tests names this requester; the numbering test checks that it reaches the
// queued frame as `requester`.
constexpr std::string_view kApp = "org.orvo.FileExplorer";

// Builds a 16-byte Id that is zero except for the last byte, so `id(n)` equals `id(n)` across
// calls and differs for each n. The finished-list test depends on this to tell `id(8)` from
// `id(39)`.
Id id(std::uint8_t n) {
    Id i{};
    i[15] = n;
    return i;
}

// Names the file `file<n>.txt` and the peer "Laptop", which is where expected texts such as
// "Queued file1.txt for Laptop" come from. Progress defaults to 0 of 0, which the announcement
// shows as 0%.
TransferStatus transfer(std::uint8_t n, State s, bool incoming = false, std::uint64_t done = 0,
                        std::uint64_t total = 0) {
    return {id(n), "file" + std::to_string(n) + ".txt", "Laptop", done, total, incoming, s};
}

// Each test gets a fresh model. SetUp resets the process locale to a default-constructed LocaleId,
// so the `i18n::tr` strings and the fixed English texts compare the same way every time.
struct Client : ::testing::Test {
    void SetUp() override { i18n::set_process_locale(i18n::LocaleId{}); }
    NearbyModel m;
    // An hour past the clock's zero; every poll time below is an offset from this instant.
    Instant t0 = Instant{} + std::chrono::hours(1);

    // Replies to the request with this number.
    ReplyEffects reply(std::uint64_t number, w::Reply r) { return apply_reply(m, w::ReplyFrame{number, std::move(r)}); }
    // Queues a request of the given kind and drains the outgoing queue. Later `take_outgoing`
    // calls then see only requests the test itself causes. It then answers that number with a
    // Snapshot holding devices, destinations and transfers, in that order. The recorded kind, not
    // the Status payload, decides how the reply is handled.
    ReplyEffects snapshot(std::vector<TransferStatus> ts, RequestKind kind = RequestKind::Poll,
                          std::vector<Device> devices = {}, std::vector<Destination> dests = {}) {
        auto n = queue_request(m, kApp, w::Status{}, kind);
        take_outgoing(m);
        return reply(n, w::Result{w::Snapshot{std::move(devices), std::move(dests), std::move(ts)}});
    }
};

// The first two numbers are 0 and 1. With the counter forced to the maximum, that value is handed
// out once. The next number wraps past 0 to 1, so 0 is used only by the very first request. All
// four stay queued until one `take_outgoing` empties the queue.
TEST_F(Client, NumbersStartAtZeroAndSkipZeroAfterWrapping) {
    EXPECT_EQ(queue_request(m, kApp, w::Status{}, RequestKind::Poll), 0u);
    EXPECT_EQ(queue_request(m, kApp, w::Status{}, RequestKind::DeviceList), 1u);
    m.next_request_number = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(queue_request(m, kApp, w::Status{}, RequestKind::DeviceList), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(queue_request(m, kApp, w::Status{}, RequestKind::DeviceList), 1u);
    auto out = take_outgoing(m);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].requester, kApp);
    EXPECT_TRUE(take_outgoing(m).empty());
}

// `poll` returns true only when it queues a background Status. While that poll's reply is
// outstanding, no second poll is queued, even an hour later.
TEST_F(Client, OneBackgroundPollIsOutstandingHoweverLongItsReplyTakes) {
    EXPECT_TRUE(poll(m, t0, kApp)) << "the first poll is due at once";
    auto first = take_outgoing(m);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<w::Status>(first[0].request));
    for (auto later : {std::chrono::seconds(2), std::chrono::seconds(3), std::chrono::seconds(3600)})
        EXPECT_FALSE(poll(m, t0 + later, kApp)) << later.count();
    // A device-list Status does not count as the background poll.
    queue_request(m, kApp, w::Status{}, RequestKind::DeviceList);
    // A plain string is the error form of a reply; it still settles the outstanding poll.
    reply(first[0].number, std::string("no runtime"));
    EXPECT_TRUE(poll(m, t0 + std::chrono::seconds(3600), kApp));
    auto second = take_outgoing(m);
    // The queue holds the device-list request first and the new poll second, in the order they
    // were queued, so `second[1]` is the poll.
    ASSERT_EQ(second.size(), 2u);
    reply(second[1].number, w::Result{w::Snapshot{}});
    // The 2 s interval counts from when the last poll was sent (3600 s), not from its reply. So
    // 3601 s is refused and 3602 s is due.
    EXPECT_FALSE(poll(m, t0 + std::chrono::seconds(3601), kApp)) << "2 s after the last poll, not before";
    EXPECT_TRUE(poll(m, t0 + std::chrono::seconds(3602), kApp));
}

// Offered transfers and incoming transfers awaiting a decision give no text. The percentage is
// `done × 100 / total`, truncated: 50/200 gives 25 and 199/200 gives 99. A total of 0 gives 0%.
TEST(Announcement, FixedEnglishTextsAndThePercentage) {
    struct Case {
        TransferStatus t;
        std::optional<std::string> text;
    } cases[] = {
        {transfer(1, State::Offered), std::nullopt},
        {transfer(1, State::AwaitingDecision, true), std::nullopt},
        {transfer(1, State::Queued), "Queued file1.txt for Laptop"},
        {transfer(1, State::Sending, false, 0, 0), "Sending file1.txt \u00B7 0%"},
        {transfer(1, State::Sending, false, 50, 200), "Sending file1.txt \u00B7 25%"},
        {transfer(1, State::Sending, false, 199, 200), "Sending file1.txt \u00B7 99%"},
        // Saturates instead of wrapping: max × 100 stays max, so max / max is 1.
        {transfer(1, State::Sending, false, UINT64_MAX, UINT64_MAX), "Sending file1.txt \u00B7 1%"},
        {transfer(1, State::Completed), "Nearby Send completed: file1.txt"},
        {transfer(1, State::Failed), "Nearby Send failed: file1.txt \u00B7 retry available"},
        {transfer(1, State::Cancelled), "Nearby Send cancelled: file1.txt"},
    };
    // The state number and bytes_done are streamed so a failing case can be told apart from the
    // others.
    for (const auto& c : cases) EXPECT_EQ(announcement(c.t), c.text) << int(c.t.state) << " " << c.t.bytes_done;
    // (`UINT64_MAX / 100 + 1`) × 100 exceeds the maximum, so the product saturates to
    // `UINT64_MAX`. Divided by `UINT64_MAX`, that gives 1.
    EXPECT_EQ(percent(UINT64_MAX / 100 + 1, UINT64_MAX), 1u);
}

// The first Snapshot announces every transfer in Snapshot order. Its status is the last
// announcement made.
TEST_F(Client, FirstSnapshotAnnouncesEachTransferOnceInOrderAndAnUnchangedOneNothing) {
    std::vector<TransferStatus> ts{transfer(1, State::Queued), transfer(2, State::Sending, false, 50, 200),
                                   transfer(3, State::Completed)};
    auto fx = snapshot(ts);
    EXPECT_EQ(fx.announcements,
              (std::vector<std::string>{"Queued file1.txt for Laptop", "Sending file2.txt \u00B7 25%",
                                        "Nearby Send completed: file3.txt"}));
    EXPECT_EQ(fx.status, "Nearby Send completed: file3.txt");
    // Only transfer 3 has reached a final state, so only it is recorded as finished.
    ASSERT_EQ(m.finished.size(), 1u);

    fx = snapshot(ts);
    EXPECT_TRUE(fx.announcements.empty());
    EXPECT_FALSE(fx.status);
    EXPECT_EQ(m.finished.size(), 1u) << "a final state is recorded once";

    // Only the one that moved speaks; progress within a state is not a change.
    ts[1].bytes_done = 150;
    // Queued to Sending is a state change, so it is announced. With 0 of 0 bytes, that reads 0%.
    // The byte change on ts[1] within Sending stays silent.
    ts[0].state = State::Sending;
    fx = snapshot(ts);
    EXPECT_EQ(fx.announcements, std::vector<std::string>{"Sending file1.txt \u00B7 0%"});
}

// Forty Completed transfers arrive in one Snapshot. The oldest are dropped from the front: 40 − 32
// = 8, so ids 8 through 39 remain in arrival order.
TEST_F(Client, TheFinishedListKeepsTheLatest32) {
    std::vector<TransferStatus> ts;
    for (std::uint8_t i = 0; i < 40; ++i) ts.push_back(transfer(i, State::Completed));
    snapshot(ts);
    ASSERT_EQ(m.finished.size(), kMaxFinished);
    EXPECT_EQ(m.finished.front().id, id(8));
    EXPECT_EQ(m.finished.back().id, id(39));
}

// A Failed transfer appears in the effects' failed list only on the first Snapshot that shows it
// failed.
TEST_F(Client, AFailureEntersOnceAndAsksForItsSheet) {
    auto fx = snapshot({transfer(1, State::Sending), transfer(2, State::Failed)});
    ASSERT_EQ(fx.failed.size(), 1u);
    EXPECT_EQ(fx.failed[0].id, id(2));
    EXPECT_TRUE(snapshot({transfer(1, State::Sending), transfer(2, State::Failed)}).failed.empty());
}

// Poll replies never set a status, whatever they carry. For other kinds, an error string gives
// "unavailable: <text>", Refused gives "Nearby Send: <reason>", and a result not meant for that
// kind gives the unexpected-response text. Every reply removes its number from pending.
TEST_F(Client, RepliesByKind) {
    struct Case {
        const char* what;
        RequestKind kind;
        w::Reply reply;
        std::optional<std::string> status;
    } cases[] = {
        {"poll error", RequestKind::Poll, std::string("no runtime"), std::nullopt},
        {"poll refused", RequestKind::Poll, w::Result{w::Refused{"busy"}}, std::nullopt},
        {"poll unexpected", RequestKind::Poll, w::Result{w::Accepted{}}, std::nullopt},
        {"device list error", RequestKind::DeviceList, std::string("no runtime"),
         "Nearby Send unavailable: no runtime"},
        {"device list refused", RequestKind::DeviceList, w::Result{w::Refused{"busy"}}, "Nearby Send: busy"},
        {"device list unexpected", RequestKind::DeviceList, w::Result{w::Queued{}},
         "Nearby Send returned an unexpected response"},
        {"send error", RequestKind::Send, std::string("broken"), "Nearby Send unavailable: broken"},
        {"send queued", RequestKind::Send, w::Result{w::Queued{id(9)}}, "Nearby Send queued securely"},
        {"send unexpected", RequestKind::Send, w::Result{w::Snapshot{}}, "Nearby Send returned an unexpected response"},
        {"decide accepted", RequestKind::Decide, w::Result{w::Accepted{}}, std::nullopt},
        {"decide refused", RequestKind::Decide, w::Result{w::Refused{"gone"}}, "Nearby Send: gone"},
        {"cancel error", RequestKind::Cancel, std::string("x"), "Nearby Send unavailable: x"},
        {"retry unexpected", RequestKind::Retry, w::Result{w::Snapshot{}},
         "Nearby Send returned an unexpected response"},
    };
    for (const auto& c : cases) {
        auto n = queue_request(m, kApp, w::Status{}, c.kind);
        auto fx = reply(n, c.reply);
        EXPECT_EQ(fx.status, c.status) << c.what;
        EXPECT_FALSE(m.pending.contains(n)) << c.what;
    }
}

// The number `n + 7` was never issued, so its Snapshot changes nothing: no status, no chooser, no
// transfers. The real request stays pending.
TEST_F(Client, AReplyWithAnUnknownNumberIsIgnored) {
    auto n = queue_request(m, kApp, w::Status{}, RequestKind::DeviceList);
    auto fx = reply(n + 7, w::Result{w::Snapshot{{{"Laptop", id(1), true}}, {}, {transfer(1, State::Queued)}}});
    EXPECT_FALSE(fx.status);
    EXPECT_FALSE(fx.chooser);
    EXPECT_TRUE(m.transfers.empty());
    EXPECT_TRUE(m.pending.contains(n));
    // The same number twice: only the first counts.
    reply(n, w::Result{w::Snapshot{}});
    // The first reply removed `n` from pending, so this second reply to the same number has no
    // effect.
    EXPECT_FALSE(reply(n, std::string("late")).status);
}

// The chooser lists only online devices, in the order the Snapshot gives them. When none are
// online, there is no chooser, only a status message.
TEST_F(Client, TheDeviceListOpensTheChooserWithOnlineDevicesOrSaysNoneAreOnline) {
    std::vector<Device> devices{{"Laptop", id(1), false}, {"Desktop", id(2), true}, {"Tablet", id(3), true}};
    auto fx = snapshot({}, RequestKind::DeviceList, devices);
    ASSERT_TRUE(fx.chooser);
    ASSERT_EQ(fx.chooser->size(), 2u);
    EXPECT_EQ((*fx.chooser)[0].name, "Desktop");
    EXPECT_EQ((*fx.chooser)[1].name, "Tablet");
    // Compared through `tr` because SetUp fixed the locale.
    EXPECT_EQ(fx.status, i18n::tr("files-nearby-choose-device"));

    for (auto& d : devices) d.online = false;
    fx = snapshot({}, RequestKind::DeviceList, devices);
    EXPECT_FALSE(fx.chooser);
    EXPECT_EQ(fx.status, "No certified devices are online.");
    // A background poll never opens it.
    EXPECT_FALSE(snapshot({}, RequestKind::Poll, {{"Laptop", id(1), true}}).chooser);
}

// `begin_send` needs exactly one path. A path whose bytes are not valid UTF-8 (a lone 0xE9) is
// refused with a "Nearby Send: " message. `send_to` without a chosen source gives the select-one
// error. None of these failures queues a request.
TEST_F(Client, SendingNeedsOneEntryAndUtf8AndCompletesTheInvocation) {
    std::vector<std::filesystem::path> none, two{"/a", "/b"}, bad{std::string("/tmp/caf\xE9.txt")};
    EXPECT_EQ(begin_send(m, none, kApp).error(), i18n::tr("files-nearby-select-one"));
    EXPECT_EQ(begin_send(m, two, kApp).error(), i18n::tr("files-nearby-select-one"));
    auto refused = begin_send(m, bad, kApp);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Nearby Send: ")) << refused.error();
    EXPECT_EQ(send_to(m, id(1), false, kApp).error(), i18n::tr("files-nearby-select-one")) << "no source yet";
    EXPECT_TRUE(take_outgoing(m).empty());

    std::vector<std::filesystem::path> one{"/home/u/report.pdf"};
    EXPECT_EQ(begin_send(m, one, kApp), i18n::tr("files-nearby-loading-devices"));
    snapshot({}, RequestKind::DeviceList, {{"Laptop", id(1), true}});
    // Empties the queue so `out` below holds only the two sends.
    take_outgoing(m);
    // `send_to` checks the device against the devices from the latest device list. Only `id(1)`
    // was listed, so `id(2)` is refused.
    EXPECT_EQ(send_to(m, id(2), true, kApp).error(), kDeviceGone) << "an action names a listed device";

    std::vector<std::expected<Id, SendFailure>> outcomes;
    auto done = [&](const std::expected<Id, SendFailure>& r) { outcomes.push_back(r); };
    // Each accepted send keeps its own callback. When its reply arrives, the callback gets the
    // Queued Id, or a SendFailure carrying a fixed code and the refusal text.
    EXPECT_EQ(send_to(m, id(1), true, kApp, done), i18n::tr("files-nearby-queueing"));
    EXPECT_EQ(send_to(m, id(1), false, kApp, done), i18n::tr("files-nearby-queueing"));
    auto out = take_outgoing(m);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].request, w::Request(w::Send{id(1), "/home/u/report.pdf"}));
    reply(out[0].number, w::Result{w::Queued{id(7)}});
    reply(out[1].number, w::Result{w::Refused{"device asleep"}});
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0], id(7));
    ASSERT_FALSE(outcomes[1]);
    EXPECT_EQ(outcomes[1].error().code, "files.nearby_send_failed");
    EXPECT_EQ(outcomes[1].error().message, "Nearby Send: device asleep");
}

// Cancel is allowed only from Queued or Sending, and retry only from Failed. Each accepted call
// queues one request and each refusal queues none. The model is reused, so each Snapshot sets
// transfer 1's new state.
TEST_F(Client, CancelAndRetryByState) {
    struct Case {
        State state;
        bool cancel, retry;
    } cases[] = {
        {State::Offered, false, false},  {State::AwaitingDecision, false, false}, {State::Queued, true, false},
        {State::Sending, true, false},   {State::Completed, false, false},         {State::Failed, false, true},
        {State::Cancelled, false, false},
    };
    for (const auto& c : cases) {
        snapshot({transfer(1, c.state)});
        auto cancelled = cancel(m, id(1), kApp);
        auto retried = retry(m, id(1), kApp);
        EXPECT_EQ(cancelled.has_value(), c.cancel) << int(c.state);
        EXPECT_EQ(retried.has_value(), c.retry) << int(c.state);
        if (!c.cancel) { EXPECT_EQ(cancelled.error(), kNotCancellable); }
        if (!c.retry) { EXPECT_EQ(retried.error(), kNotRetryable); }
        EXPECT_EQ(take_outgoing(m).size(), std::size_t(c.cancel) + std::size_t(c.retry)) << int(c.state);
    }
    // An id that no Snapshot listed is reported as gone by both operations.
    EXPECT_EQ(cancel(m, id(99), kApp).error(), kTransferGone);
    EXPECT_EQ(retry(m, id(99), kApp).error(), kTransferGone);
}

// Only an incoming transfer awaiting a decision can be decided. An outgoing one, or an incoming
// one already Queued, gives `kNotAwaiting`.
TEST_F(Client, DecidingChecksTheTransferAndTheLatestDestinations) {
    std::vector<Destination> dests{{"Desktop", id(50)}};
    snapshot({transfer(1, State::AwaitingDecision, true), transfer(2, State::AwaitingDecision, false),
              transfer(3, State::Queued, true)},
             RequestKind::Poll, {}, dests);
    EXPECT_EQ(decide(m, id(2), id(50), false, kApp).error(), kNotAwaiting) << "not ours to decide";
    EXPECT_EQ(decide(m, id(3), id(50), false, kApp).error(), kNotAwaiting);
    EXPECT_EQ(decide(m, id(9), id(50), false, kApp).error(), kTransferGone);
    // The destination left with the latest Snapshot.
    snapshot(m.transfers, RequestKind::Poll, {}, {});
    EXPECT_EQ(decide(m, id(1), id(50), false, kApp).error(), kDestinationGone);
    EXPECT_TRUE(take_outgoing(m).empty());
    // Declining with no destination needs no listed destination. It queues a Decide with no
    // destination and the given flag.
    EXPECT_EQ(decide(m, id(1), std::nullopt, false, kApp), i18n::tr("files-nearby-declined"));
    auto out = take_outgoing(m);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].request, w::Request(w::Decide{std::nullopt, false, id(1)}));
}

// The first waiting incoming offer is shown and remembered in `shown_offer`. While it is still
// waiting, later Snapshots report no new offer.
TEST_F(Client, TheFirstWaitingOfferStaysShownUntilDecided) {
    std::vector<Destination> dests{{"Desktop", id(50)}};
    std::vector<TransferStatus> ts{transfer(1, State::Offered, true), transfer(2, State::AwaitingDecision, true)};
    auto fx = snapshot(ts, RequestKind::Poll, {}, dests);
    ASSERT_TRUE(fx.offer);
    EXPECT_EQ(fx.offer->id, id(1));
    EXPECT_EQ(m.shown_offer, id(1));
    EXPECT_FALSE(snapshot(ts, RequestKind::Poll, {}, dests).offer) << "a shown offer still waiting is kept";

    // Deciding clears `shown_offer`. Transfer 1 is then passed over even though the next Snapshot
    // still lists it Offered, and transfer 2 is shown instead.
    ASSERT_TRUE(decide(m, id(1), id(50), true, kApp));
    EXPECT_FALSE(m.shown_offer);
    // A Snapshot taken before the decision reached the runtime still lists it waiting.
    fx = snapshot(ts, RequestKind::Poll, {}, dests);
    ASSERT_TRUE(fx.offer);
    EXPECT_EQ(fx.offer->id, id(2));

    // The shown offer cancelled by its sender gives way.
    ts = {transfer(2, State::Cancelled, true), transfer(4, State::Offered, true)};
    fx = snapshot(ts, RequestKind::Poll, {}, dests);
    ASSERT_TRUE(fx.offer);
    EXPECT_EQ(fx.offer->id, id(4));
}

// An outgoing transfer in Offered is waiting on the other side, so it is never shown as an offer
// here.
TEST_F(Client, OutgoingTransfersAwaitingTheReceiverAreNotOffersHere) {
    EXPECT_FALSE(snapshot({transfer(1, State::Offered, false)}).offer);
    EXPECT_FALSE(m.shown_offer);
}

}  // namespace
}  // namespace files::nearby
