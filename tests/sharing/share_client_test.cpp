// The share client without a window: requests built from the menu's options at a fixed clock,
// answers checked against their questions, and a worker that never outlives the client.
#include "sharing/share_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "i18n/i18n.hpp"
#include "wire_fixtures.hpp"

namespace {

using namespace files::sharing;
using wire::Permission;

// Fixed clock for every request in this file. Each expected expiry is this value plus 86,400,000
// for Day, 604,800,000 for Week or 2,592,000,000 for Month, which are 1, 7 and 30 days in
// milliseconds.
constexpr std::uint64_t kNow = 1'790'000'000'000;

using files::testing::key;
using files::testing::uuid;

// Link options: the leading flag on, no recipient and no devices. Only expiry, use limit and
// permission vary between cases.
ShareOptions link(Expiry e, Uses u, Permission p = Permission::View) { return {true, {}, {}, p, e, u}; }
// Person options: flag off, recipient key(9), Edit and a week's expiry. The default Uses is the
// kind the cases call unlimited, which a person share needs.
ShareOptions person(std::vector<wire::Key> devices, Uses u = {}) {
    return {false, key(9), std::move(devices), Permission::Edit, Expiry::Week, u};
}

class ShareClientTest : public ::testing::Test {
protected:
    // Pins the default locale before each case, because the expected texts are compared exactly,
    // including the digit grouping in "1,000".
    void SetUp() override { files::i18n::set_process_locale(files::i18n::LocaleId{}); }
};

TEST_F(ShareClientTest, RequestsFromTheMenusOptions) {
    using Kind = Uses::Kind;
    // Each case pairs options with either the exact operation that must be built or the exact
    // error text build_request must return.
    struct Case {
        const char* what;
        ShareOptions options;
        std::variant<wire::ShareOperation, std::string> want;
    } cases[] = {
        {"one-time link", link(Expiry::Day, {Kind::One, 1}),
         wire::CreateLink{uuid(1), Permission::View, kNow + 86'400'000, 1u}},
        {"bounded 1000", link(Expiry::Month, {Kind::Bounded, 1000}, Permission::Edit),
         wire::CreateLink{uuid(1), Permission::Edit, kNow + 2'592'000'000, 1000u}},
        {"bounded 1001", link(Expiry::Week, {Kind::Bounded, 1001}), "Share links require a use limit from 1 to 1,000"},
        {"bounded 1", link(Expiry::Week, {Kind::Bounded, 1}), "Share links require a use limit from 1 to 1,000"},
        {"unlimited link", link(Expiry::Week, {}), "Share links require a use limit from 1 to 1,000"},
        {"link without expiry", link(Expiry::Never, {Kind::One, 1}), "Share links require an expiry"},
        {"link with devices", {true, {}, {key(1)}, Permission::View, Expiry::Day, {Kind::One, 1}},
         "Those sharing options cannot be combined"},
        {"a device twice, out of order", person({key(3), key(2), key(3)}),
         wire::ShareWithPerson{uuid(1), key(9), {key(2), key(3)}, Permission::Edit, kNow + 604'800'000}},
        {"person without expiry", {false, key(9), {key(2)}, Permission::View, Expiry::Never, {}},
         wire::ShareWithPerson{uuid(1), key(9), {key(2)}, Permission::View, std::nullopt}},
        {"no device", person({}), "Those sharing options cannot be combined"},
        {"person with a use limit", person({key(2)}, {Kind::One, 1}), "Those sharing options cannot be combined"},
    };
    // Two cases to note. A Bounded limit of 1 is refused with the range message, so a single use
    // must be asked for as Kind::One. Devices {3, 2, 3} come out as {2, 3}: duplicates dropped and
    // the rest sorted.
    for (const auto& c : cases) {
        auto got = build_request(uuid(1), c.options, kNow);
        if (auto* op = std::get_if<wire::ShareOperation>(&c.want)) {
            // ASSERT stops the test at the first case that fails unexpectedly, printing
            // build_request's own error next to the case name.
            ASSERT_TRUE(got) << c.what << ": " << got.error();
            EXPECT_EQ(*got, *op) << c.what;
        } else {
            ASSERT_FALSE(got) << c.what;
            EXPECT_EQ(got.error(), std::get<std::string>(c.want)) << c.what;
        }
    }
    // The device limit counts distinct keys. key(0) to key(32) are 33 devices and are refused;
    // popping the last leaves 32, which pass.
    std::vector<wire::Key> many;
    for (int i = 0; i < 33; ++i) many.push_back(key(std::uint8_t(i)));
    EXPECT_FALSE(build_request(uuid(1), person(many), kNow)) << "33 distinct devices";
    many.pop_back();
    EXPECT_TRUE(build_request(uuid(1), person(many), kNow)) << "32 distinct devices";
    // The clock sits 5 below the largest 64-bit value, so adding a month's 2,592,000,000 would
    // wrap; the expiry must clamp to the maximum instead.
    auto late = build_request(uuid(1), link(Expiry::Month, {Kind::One, 1}), ~0ull - 5);
    ASSERT_TRUE(late);
    EXPECT_EQ(std::get<wire::CreateLink>(*late).expires_at, ~0ull) << "the expiry saturates";
}

// finish maps a job and the service's answer to a status text, optional clipboard contents and a
// success flag. An answer counts only if its kind and its recipient or grant match the job.
TEST_F(ShareClientTest, AnswersAreCheckedAgainstTheirQuestion) {
    ShareJob link_job{OperationKind::OneTimeLink};
    ShareJob person_job{OperationKind::WithPerson};
    // The recipient that a Shared answer must name for the person job to succeed.
    person_job.options.recipient = key(9);
    ShareJob revoke_job{OperationKind::Revoke};
    // The grant that a Revoked answer must name for the revoke job to succeed.
    revoke_job.grant = uuid(4);
    // Builds a Shared answer from the two fields these cases vary: the recipient and the delivery
    // state.
    auto shared = [](wire::Key who, wire::Delivery d) {
        wire::Shared s;
        s.recipient = who;
        s.delivery = d;
        return wire::ShareResult{s};
    };
    // Resolves key(9) to the name in the expected status texts; any other key gets a placeholder.
    auto name = [](const wire::Key& k) { return k == key(9) ? std::string("Dana") : std::string("someone"); };
    // Cases hold their job by reference; the three jobs above outlive the array.
    struct Case {
        const char* what;
        const ShareJob& job;
        std::expected<wire::ShareResult, std::string> answer;
        std::string status;
        std::optional<std::string> clipboard;
        bool ok;
    } cases[] = {
        {"link", link_job, wire::ShareResult{wire::LinkCreated{"https://share.example/s/abc"}},
         "Share link copied to clipboard", "https://share.example/s/abc", true},
        {"empty link", link_job, wire::ShareResult{wire::LinkCreated{""}}, "Invalid share-service response: empty link",
         std::nullopt, false},
        {"link with a line break", link_job, wire::ShareResult{wire::LinkCreated{"https://x\nrm -rf ~"}},
         "Invalid share-service response: control character in the link", std::nullopt, false},
        {"link answered with a share", link_job, shared(key(9), wire::Delivery::Delivered),
         "Share service returned the wrong response", std::nullopt, false},
        {"delivered", person_job, shared(key(9), wire::Delivery::Delivered), "Shared with Dana; delivery completed",
         std::nullopt, true},
        {"pending", person_job, shared(key(9), wire::Delivery::Pending), "Shared with Dana; delivery is pending",
         std::nullopt, true},
        {"shared with someone else", person_job, shared(key(8), wire::Delivery::Delivered),
         "Share service returned the wrong response", std::nullopt, false},
        {"refused", person_job, wire::ShareResult{wire::Refused<wire::ShareRefusal>{wire::ShareRefusal::RecordNotFound}},
         "Share service refused the request (RecordNotFound)", std::nullopt, false},
        {"revoked", revoke_job, wire::ShareResult{wire::Revoked{uuid(4), true}},
         "Access revoked; previously downloaded bytes cannot be recalled", std::nullopt, true},
        {"already inactive", revoke_job, wire::ShareResult{wire::Revoked{uuid(4), false}},
         "That share was already inactive", std::nullopt, true},
        {"another grant revoked", revoke_job, wire::ShareResult{wire::Revoked{uuid(5), true}},
         "Share service returned the wrong response", std::nullopt, false},
        {"exchange failed", revoke_job, std::unexpected(std::string("Share service did not respond: gone")),
         "Share service did not respond: gone", std::nullopt, false},
    };
    // All three outputs are checked in each case, so a rejected answer must also leave the
    // clipboard empty, as with the link holding a line break.
    for (const auto& c : cases) {
        auto out = finish(c.job, c.answer, name);
        EXPECT_EQ(out.status, c.status) << c.what;
        EXPECT_EQ(out.clipboard, c.clipboard) << c.what;
        EXPECT_EQ(out.ok, c.ok) << c.what;
    }
}

// The transport and the clock are both injected. The transport records each operation under a
// lock, since the exchange may run off the test thread.
TEST_F(ShareClientTest, OneOperationRunsAtATimeAtTheClientsClock) {
    std::vector<wire::ShareOperation> sent;
    std::mutex m;
    ShareClient client(
        [&](const std::filesystem::path& socket, const wire::ShareOperation& op, std::stop_token) {
            std::lock_guard l(m);
            EXPECT_EQ(socket, "/run/share.sock");
            sent.push_back(op);
            return std::expected<wire::ShareResult, std::string>(wire::LinkCreated{"https://l"});
        },
        [] { return kNow; });
    EXPECT_FALSE(client.pending());
    std::atomic<int> wakes = 0;
    ShareJob job{OperationKind::OneTimeLink, "/w/f.txt", "/run/share.sock", uuid(1),
                 link(Expiry::Day, {Uses::Kind::One, 1})};
    // The wake callback tells the caller that an outcome is ready; the test checks that it fires
    // exactly once.
    client.start(job, [&] { ++wakes; });
    EXPECT_TRUE(client.pending());
    std::optional<ShareClient::Done> done;
    // Polls take() every millisecond for up to about 5 seconds; take returns nothing until the
    // exchange has finished.
    for (int i = 0; i < 5000 && !done; ++i) {
        done = client.take();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(done);
    EXPECT_FALSE(client.pending());
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(done->job.file, "/w/f.txt");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<wire::CreateLink>(sent[0]).expires_at, kNow + 86'400'000);
    // take hands the outcome over and clears it, so a second call returns nothing.
    EXPECT_FALSE(client.take()) << "an outcome is taken once";
}

// Invalid options are refused before the transport is called, and the refusal comes back through
// take() as the answer's error.
TEST_F(ShareClientTest, InvalidOptionsAreNeverSent) {
    int calls = 0;
    // A generic lambda that accepts whatever the transport receives. With no clock argument, the
    // client uses its default clock.
    ShareClient client([&](auto&&...) {
        ++calls;
        return std::expected<wire::ShareResult, std::string>(wire::LinkCreated{"x"});
    });
    client.start({OperationKind::ComposeLink, "/w/f", "/s", uuid(1), link(Expiry::Never, {Uses::Kind::One, 1})}, {});
    std::optional<ShareClient::Done> done;
    while (!(done = client.take())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(done->answer.error(), "Share links require an expiry");
}

// The transport blocks until its stop token is signalled. Destroying the client therefore has to
// request stop on that token, or the reset below would wait forever.
TEST_F(ShareClientTest, ClosingStopsAnExchangeThatWaitsOnASilentService) {
    auto client = std::make_unique<ShareClient>([](const std::filesystem::path&, const wire::ShareOperation&,
                                                   std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock l(m);
        // A wait given a stop token returns once stop is requested, even though the predicate
        // stays false.
        cv.wait(l, stop, [] { return false; });  // the service never answers
        return std::expected<wire::ShareResult, std::string>(std::unexpected(std::string("cancelled")));
    });
    client->start({OperationKind::OneTimeLink, "/w/f", "/s", uuid(1), link(Expiry::Day, {Uses::Kind::One, 1})}, {});
    // Gives the worker time to reach the wait, so the reset below cancels an exchange that is
    // already running.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(client->pending());
    // While the exchange is still running, there is nothing to take.
    EXPECT_FALSE(client->take());
    auto t0 = std::chrono::steady_clock::now();
    client.reset();
    // The one-second bound on destruction shows the blocked exchange was cancelled rather than
    // waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

}  // namespace
