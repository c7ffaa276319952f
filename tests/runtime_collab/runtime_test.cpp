// The window's connection to the collaboration runtime, against a runtime played by the test on
// a real Unix socket: every request gets exactly one reply, whatever the peer does.
#include <runtime_collab/runtime.hpp>

#include <wire/messages.hpp>

#include <gtest/gtest.h>

#include "fake_runtime.hpp"
#include "temp_dir.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using runtime_collab::Runtime;
using wire::nearby::ReplyFrame;
using wire::nearby::RequestFrame;
using Clock = std::chrono::steady_clock;

using files::testing::FakeRuntime;
using files::testing::Peer;
using files::testing::frame;
using files::testing::reply_bytes;

// Frames n zero bytes and keeps only the 4-byte length prefix, so a test can announce a size it
// never sends.
std::string header(std::uint32_t n) { return frame(std::string(n, '\0')).substr(0, 4); }

RequestFrame status(std::uint64_t number) { return {number, "org.orvo.Files", wire::nearby::Status{}}; }

// Counts the runtime's wake calls, so a test waits for replies instead of sleeping.
class Wakes {
public:
    // Counts wakes under the mutex and wakes every waiter, so collect can tell that something
    // arrived since its last look.
    std::function<void()> fn() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            cv_.notify_all();
        };
    }
    // Takes replies until `n` have come or `timeout` passes.
    std::vector<ReplyFrame> collect(Runtime& rt, std::size_t n, std::chrono::milliseconds timeout = 10s) {
        std::vector<ReplyFrame> all;
        auto deadline = Clock::now() + timeout;
        for (;;) {
            std::unique_lock lock(mutex_);
            // The count is read before taking replies. A wake that lands between take_replies and
            // the wait changes the count, so the wait returns at once instead of missing it.
            int seen = count_;
            lock.unlock();
            for (auto& r : rt.take_replies()) all.push_back(std::move(r));
            if (all.size() >= n) return all;
            lock.lock();
            // At the deadline, returns whatever arrived; the tests then assert the size.
            if (!cv_.wait_until(lock, deadline, [&] { return count_ != seen; })) return all;
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
};

// An error reply carries the string alternative. A result carries any other alternative.
bool is_error(const ReplyFrame& r) { return std::holds_alternative<std::string>(r.reply); }
std::string error_of(const ReplyFrame& r) { return is_error(r) ? std::get<std::string>(r.reply) : "(a result)"; }

struct Fixture : ::testing::Test {
    files::testing::TempDir dir{"collab"};
    std::filesystem::path socket = dir / "collab";
    Wakes wakes;
};

using RuntimeTest = Fixture;

TEST_F(RuntimeTest, RepliesComeInTheRuntimesOrderAndUnknownNumbersAreDropped) {
    // The fake answers only after reading requests 1, 2 and 3. It replies to 99 first, then 3, 1
    // and 2.
    FakeRuntime fake(socket, [](Peer& peer, int) {
        std::vector<std::uint64_t> got;
        for (int i = 0; i < 3; ++i)
            if (auto r = peer.read_request()) got.push_back(r->number);
        // Any other order sends nothing, so the test fails on the reply count.
        if (got != std::vector<std::uint64_t>{1, 2, 3}) return;
        peer.send(reply_bytes(99, wire::nearby::Accepted{}));  // nobody asked for 99
        peer.send(reply_bytes(3, wire::nearby::Refused{"three"}));
        peer.send(reply_bytes(1, wire::nearby::Queued{{1}}));
        peer.send(reply_bytes(2, wire::nearby::Accepted{}));
        // Holding the connection open keeps a close from adding error replies.
        peer.hold();
    });
    Runtime rt(wakes.fn(), socket);
    for (std::uint64_t n : {1, 2, 3}) rt.send(status(n));
    auto replies = wakes.collect(rt, 3);
    std::vector<ReplyFrame> want = {{3, wire::nearby::Refused{"three"}},
                                    {1, wire::nearby::Queued{{1}}},
                                    {2, wire::nearby::Accepted{}}};
    EXPECT_EQ(replies, want);
    // Nothing more is waiting, so the reply to 99 was dropped rather than kept.
    EXPECT_TRUE(rt.take_replies().empty());
    // All three requests shared one connection.
    EXPECT_EQ(fake.connections(), 1);
}

TEST_F(RuntimeTest, APeerClosingAnswersEveryPendingRequestWithAnError) {
    // The fake returns after reading both requests, which closes the connection with both still
    // pending.
    FakeRuntime fake(socket, [](Peer& peer, int) {
        (void)peer.read_request();
        (void)peer.read_request();
    });
    Runtime rt(wakes.fn(), socket);
    rt.send(status(7));
    rt.send(status(8));
    auto replies = wakes.collect(rt, 2);
    ASSERT_EQ(replies.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // The close errors come back in request order, 7 then 8.
        EXPECT_EQ(replies[i].number, 7 + i);
        EXPECT_EQ(error_of(replies[i]), "the collaboration runtime closed the connection");
    }
}

TEST_F(RuntimeTest, ASilentPeerGetsAnErrorAtTheLimit) {
    FakeRuntime fake(socket, [](Peer& peer, int) { peer.hold(); });
    // The third argument is the reply limit. The fake holds without ever answering.
    Runtime rt(wakes.fn(), socket, 150ms);
    auto start = Clock::now();
    rt.send(status(1));
    auto replies = wakes.collect(rt, 1);
    auto took = Clock::now() - start;
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(error_of(replies[0]), "the collaboration runtime did not reply in time");
    // The error does not come before the limit has passed.
    EXPECT_GE(took, 150ms);
    EXPECT_LT(took, 5s);
}

// A bad frame drops the connection, every request pending on it gets an error, and the next
// request connects again and is served.
TEST_F(RuntimeTest, BadFramesAreErrorsAndTheNextRequestReconnects) {
    // Hand-built reply with number 1 and variant index 2.
    wire::Writer unknown_variant;
    unknown_variant.u64(1);
    unknown_variant.variant(2);  // neither an error nor a result
    // A valid encoded reply, so that one extra byte can be appended to it.
    auto good = *wire::nearby::encode(ReplyFrame{1, wire::nearby::Accepted{}});
    struct Case {
        const char* name;
        std::string bytes;  // sent once both requests have arrived; then the peer closes
        std::string error;
    } cases[] = {
        {"oversized", header(131073) + std::string(64, 'x'),
         "the collaboration runtime sent a frame of 131073 bytes, outside its bound"},
        {"empty", header(0), "the collaboration runtime sent a frame of 0 bytes, outside its bound"},
        {"truncated", header(100) + std::string(10, '\0'), "the collaboration runtime sent a truncated frame"},
        {"truncated header", std::string("\0\0", 2), "the collaboration runtime sent a truncated frame"},
        {"unknown variant", frame(unknown_variant.bytes()),
         "the collaboration runtime sent an invalid reply: unknown variant index 2"},
        {"trailing byte", frame(good + "x"),
         "the collaboration runtime sent an invalid reply: 1 trailing bytes after value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files::testing::TempDir here{"collab"};
        auto path = here / "collab";
        // The first connection sends the bad bytes and closes. Any later connection answers its
        // first request with Accepted.
        FakeRuntime fake(path, [&](Peer& peer, int connection) {
            if (connection == 0) {
                (void)peer.read_request();
                (void)peer.read_request();
                peer.send(c.bytes);
                // Closing here tells "truncated" apart from a peer that merely pauses.
                return;
            }
            if (auto r = peer.read_request()) peer.send(reply_bytes(r->number, wire::nearby::Accepted{}));
            peer.hold();
        });
        Runtime rt(wakes.fn(), path);
        rt.send(status(1));
        rt.send(status(2));
        auto replies = wakes.collect(rt, 2);
        ASSERT_EQ(replies.size(), 2u);
        // Matched by prefix, since the message may carry more text.
        for (const auto& r : replies) EXPECT_TRUE(error_of(r).starts_with(c.error)) << error_of(r);

        rt.send(status(3));
        auto after = wakes.collect(rt, 1);
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0], (ReplyFrame{3, wire::nearby::Accepted{}}));
        // Exactly two connections: the broken one and the reconnect.
        EXPECT_EQ(fake.connections(), 2);
    }
}

TEST_F(RuntimeTest, WithoutARuntimeEveryRequestIsAnsweredAtOnce) {
    struct Case {
        std::filesystem::path socket;
        std::string error;
    } cases[] = {
        {"", "no collaboration runtime"},
        {socket, "cannot reach the collaboration runtime at " + socket.native() + ": No such file or directory"},
        {dir.path(), "cannot reach the collaboration runtime at " + dir.path().native() + ": Connection refused"},
        {std::string(200, 'a'), "the collaboration runtime's socket path is too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.socket);
        Runtime rt(wakes.fn(), c.socket);
        auto start = Clock::now();
        rt.send(status(1));
        rt.send(status(2));
        auto replies = wakes.collect(rt, 2);
        // Answered without waiting on any timeout.
        EXPECT_LT(Clock::now() - start, 2s);
        ASSERT_EQ(replies.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(replies[i].number, i + 1);
            EXPECT_TRUE(error_of(replies[i]).starts_with(c.error)) << error_of(replies[i]);
        }
    }
}

TEST_F(RuntimeTest, ARuntimeStartedLaterIsFoundOnTheNextRequest) {
    Runtime rt(wakes.fn(), socket);
    rt.send(status(1));
    // No socket exists yet, so the first request gets an error without being retried.
    auto first = wakes.collect(rt, 1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(is_error(first[0]));

    FakeRuntime fake(socket, [](Peer& peer, int) {
        while (auto r = peer.read_request()) peer.send(reply_bytes(r->number, wire::nearby::Snapshot{}));
    });
    // The next request connects anew and finds the runtime started after the first request.
    rt.send(status(2));
    auto second = wakes.collect(rt, 1);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0], (ReplyFrame{2, wire::nearby::Snapshot{}}));
}

TEST_F(RuntimeTest, DestructionDoesNotWaitOnThePeer) {
    std::atomic<bool> arrived = false;
    FakeRuntime fake(socket, [&](Peer& peer, int) {
        if (peer.read_request()) arrived = true;
        peer.hold();
    });
    auto rt = std::make_unique<Runtime>(wakes.fn(), socket);
    rt->send(status(1));
    // Waits until the fake has read the request, so the destruction happens with a reply still
    // pending.
    for (auto until = Clock::now() + 10s; !arrived && Clock::now() < until;) std::this_thread::yield();
    ASSERT_TRUE(arrived);
    auto start = Clock::now();
    rt.reset();
    // Destruction must not wait for the peer, which never answers.
    EXPECT_LT(Clock::now() - start, 1s);
}

TEST(RuntimeSocketPath, FromTheEnvironment) {
    struct Case {
        const char* collab;  // nullptr: unset
        const char* runtime_dir;
        std::filesystem::path want;
    } cases[] = {
        {"/run/x/collab.sock", "/run/user/1", "/run/x/collab.sock"},
        {"", "/run/user/1", "/run/user/1/orvo/collab"},
        {nullptr, "/run/user/1", "/run/user/1/orvo/collab"},
        {nullptr, "", ""},
        {nullptr, nullptr, ""},
    };
    // A null value unsets the variable instead of setting it to an empty string.
    auto set = [](const char* name, const char* v) { v ? ::setenv(name, v, 1) : ::unsetenv(name); };
    std::optional<std::string> saved_rt;
    // XDG_RUNTIME_DIR is saved so it can be put back afterwards. ORVO_COLLAB_SOCKET is only unset
    // at the end.
    if (const char* v = std::getenv("XDG_RUNTIME_DIR")) saved_rt = v;
    for (const auto& c : cases) {
        set("ORVO_COLLAB_SOCKET", c.collab);
        set("XDG_RUNTIME_DIR", c.runtime_dir);
        EXPECT_EQ(runtime_collab::socket_path(), c.want);
    }
    ::unsetenv("ORVO_COLLAB_SOCKET");
    set("XDG_RUNTIME_DIR", saved_rt ? saved_rt->c_str() : nullptr);
}

}  // namespace
