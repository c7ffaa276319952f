// The dev share and identity services against what the window reads: the window's own exchange
// as the client over a real socket, and the window's decoders on what the services wrote.
#include "../model/attr_dir.hpp"
#include "identities.hpp"
#include "share_service.hpp"

#include "model/attributes.hpp"
#include "model/identities.hpp"
#include "sharing/service_exchange.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using files::model::GrantStatus;
using files::model::SharePermission;
using orvo_dev::ShareServer;
using orvo_dev::ShareServiceOptions;

// Fixed clock value in milliseconds that the service reads through the Workspace clock callback,
// so every timestamp it writes is predictable. Tests add offsets to it, such as 86'400'000 ms for
// one day.
constexpr std::uint64_t kNow = 1'800'000'000'000;  // ms

// Every byte of the key is set to b, so keys made from different bytes compare unequal. That lets
// a test pick out the recipient (key_of(7)) from the device keys (8 and 9).
wire::Key key_of(std::uint8_t b) {
    wire::Key k;
    k.fill(b);
    return k;
}

// Reads the whole file in binary mode through the stream buffer, so two writes can be compared
// byte for byte.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A workspace of two files with record ids, its socket in a private folder beside it, and the
// service serving on a thread of the test.
class Workspace {
public:
    // Builds ws with two files and an owner-only run folder for the socket, then runs
    // prepare_workspace. The expected 2 is the count of files given a record id on this first
    // pass, and it matches the two files written just above.
    explicit Workspace(const fs::path& base) : root_(base / "ws"), socket_(base / "run" / "share.sock") {
        fs::create_directories(root_ / "notes");
        fs::create_directories(socket_.parent_path());
        fs::permissions(socket_.parent_path(), fs::perms::owner_all);
        std::ofstream(root_ / "Report.odt") << "report";
        std::ofstream(root_ / "notes" / "todo.txt") << "todo";
        auto given = orvo_dev::prepare_workspace(root_, socket_);
        // EXPECT rather than ASSERT: a constructor cannot return early through an ASSERT, so a
        // wrong count is reported and the workspace is still built.
        EXPECT_EQ(given, std::size_t(2));
    }
    // stop does nothing when start was never called. It also joins the runner thread before
    // server_ is destroyed, even when a test fails part way.
    ~Workspace() { stop(); }

    // The first callback appends each log line under log_mutex_ and wakes wait_for_log. The second
    // callback returns now_ms, so a test can move the service's clock between exchanges. If listen
    // fails, the ASSERT only returns from start, and no thread is launched.
    void start(ShareServiceOptions options = {}) {
        auto server = ShareServer::listen(socket_, root_, options, [this](std::string_view line) {
            std::lock_guard lock(log_mutex_);
            log_.emplace_back(line);
            logged_.notify_all();
        }, [this] { return now_ms.load(); });
        ASSERT_TRUE(server) << server.error();
        server_ = std::move(*server);
        // The thread holds a raw pointer to the server. The pointer stays valid because stop joins
        // this thread before it resets server_.
        runner_ = std::jthread([s = server_.get()] { s->run(); });
    }
    // The order matters. Telling run to end, then joining, then releasing the server keeps the
    // object alive for as long as run uses it.
    void stop() {
        if (!server_) return;
        server_->stop();
        runner_.join();
        server_.reset();
    }

    // Reads the id that prepare_workspace stored on the file. If the id is missing, the test
    // records a failure and gets a default-constructed Uuid, so it can go on comparing.
    wire::Uuid record(const fs::path& rel) const {
        auto id = files::model::read_record_id(root_ / rel);
        EXPECT_TRUE(id) << rel;
        return id.value_or(wire::Uuid{});
    }
    // Goes through the window's own client, ServiceExchange, with a default deadline of five
    // seconds. A refusal still arrives as a value. Only transport failures, such as a timeout
    // whose text contains "did not respond", come back as the error string.
    std::expected<wire::ShareResult, std::string> exchange(const wire::ShareOperation& op,
                                                           std::chrono::milliseconds deadline = 5s) const {
        return files::sharing::ServiceExchange(deadline).share(socket_, op);
    }
    // Returns a copy taken under the lock, so the caller can inspect it while the server thread
    // keeps appending.
    std::vector<std::string> log() {
        std::lock_guard lock(log_mutex_);
        return log_;
    }
    // Until `count` log lines contain `what`; false after five seconds.
    bool wait_for_log(std::string_view what, std::size_t count) {
        std::unique_lock lock(log_mutex_);
        // The predicate is checked again after every notify and after spurious wakeups. wait_for
        // returns the predicate's final value, which is false if fewer than count lines matched
        // within five seconds.
        return logged_.wait_for(lock, 5s, [&] {
            return std::size_t(std::count_if(log_.begin(), log_.end(), [&](const std::string& l) {
                       return l.find(what) != std::string::npos;
                   })) >= count;
        });
    }

    const fs::path& root() const { return root_; }
    const fs::path& socket() const { return socket_; }
    // Public so a test can store a later time, for example kNow + 1000 so that an expiry equal to
    // now has passed.
    std::atomic<std::uint64_t> now_ms{kNow};

private:
    fs::path root_, socket_;
    std::unique_ptr<ShareServer> server_;
    std::jthread runner_;
    // Guards log_. The log callback is the writer and it runs on the server thread. logged_ is
    // signalled after each append.
    std::mutex log_mutex_;
    std::condition_variable logged_;
    std::vector<std::string> log_;
};

// One raw frame out, the raw answer back (empty when the service closed without one).
std::string raw_exchange(const fs::path& socket, const std::string& bytes) {
    // Skips the client so that any bytes at all can be sent, including frames whose head does not
    // match their body.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket.c_str());
    // A five-second receive timeout bounds the read loop below if the service keeps the connection
    // open without answering.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Stays empty if connect or send fails, or if the service closes without writing. Tests treat
    // an empty answer as no answer.
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size())) {
        ::shutdown(fd, SHUT_WR);  // nothing more comes: a short frame is seen as such at once
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, std::size_t(n));
    }
    ::close(fd);
    return answer;
}

// Prefixes the body with the four-byte head from wire::frame_length. When length is given, the
// head can claim a size the body does not have. For example, framed("", 131073) announces 131,073
// bytes and sends none.
std::string framed(const std::string& body, std::optional<std::uint32_t> length = std::nullopt) {
    auto head = wire::frame_length(length.value_or(std::uint32_t(body.size())));
    return std::string(reinterpret_cast<const char*>(head.data()), 4) + body;
}

// Yields a code only when the answer is exactly one frame whose head equals the remaining byte
// count, the rest decodes as a share response, and that response holds a Refused. Any other shape
// gives nullopt, so the EXPECT_EQ against a code fails.
std::optional<wire::ShareRefusal> refusal_in(const std::string& answer) {
    if (answer.size() < 4) return std::nullopt;
    std::array<std::uint8_t, 4> head;
    std::memcpy(head.data(), answer.data(), 4);
    if (wire::frame_length(head) != answer.size() - 4) return std::nullopt;
    auto r = wire::decode_share_response(std::string_view(answer).substr(4));
    if (!r) return std::nullopt;
    auto* refused = std::get_if<wire::Refused<wire::ShareRefusal>>(&r->body);
    if (!refused) return std::nullopt;
    return refused->code;
}

// Checks that the share control path of a workspace file resolves to the socket. Running
// prepare_workspace again after adding new.txt returns 1, so only the new file got an id, and the
// two earlier ids are unchanged.
TEST(DevShareService, PreparingPointsTheWorkspaceAtTheSocketAndKeepsExistingRecordIds) {
    REQUIRE_ATTR_DIR(dir);
    Workspace ws(dir->path());
    EXPECT_EQ(files::model::share_control_path(ws.root() / "Report.odt", {ws.root()}), ws.socket());
    wire::Uuid a = ws.record("Report.odt"), b = ws.record("notes/todo.txt");
    EXPECT_NE(a, b);
    std::ofstream(ws.root() / "new.txt") << "new";
    EXPECT_EQ(orvo_dev::prepare_workspace(ws.root(), ws.socket()), std::size_t(1));
    EXPECT_EQ(ws.record("Report.odt"), a);
    EXPECT_EQ(ws.record("notes/todo.txt"), b);
}

TEST(DevShareService, ShareWithPersonWritesTheGrantBeforeAnsweringShared) {
    REQUIRE_ATTR_DIR(dir);
    Workspace ws(dir->path());
    ws.start();
    wire::Uuid record = ws.record("notes/todo.txt");
    // Expiry is one day after kNow. The recipient is key_of(7), and the devices are key_of(8) and
    // key_of(9).
    auto result = ws.exchange(wire::ShareWithPerson{record, key_of(7), {key_of(8), key_of(9)}, wire::Permission::Edit,
                                                    kNow + 86'400'000});
    ASSERT_TRUE(result) << result.error();
    auto* shared = std::get_if<wire::Shared>(&*result);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->recipient, key_of(7));
    EXPECT_EQ(shared->delivery, wire::Delivery::Delivered);
    // ids[1] is the record shared. Further down, ids[0] is compared with the grant id read back
    // from the file.
    EXPECT_EQ(shared->ids[1], record);

    // What the window re-reads right after the answer.
    auto share = files::model::read_share(ws.root() / "notes/todo.txt");
    ASSERT_TRUE(share);
    EXPECT_EQ(share->record_id, files::model::Uuid{record}.to_string());
    // The record is stamped with the service clock, not wall time.
    EXPECT_EQ(share->observed_at_ms, kNow);
    ASSERT_EQ(share->grants.size(), 1u);
    const auto& g = share->grants[0];
    EXPECT_EQ(files::model::Uuid::parse(g.grant_id), files::model::Uuid{shared->ids[0]});
    EXPECT_FALSE(g.subject.bearer_link);
    EXPECT_EQ(g.subject.person, key_of(7));
    EXPECT_EQ(g.permission, SharePermission::Edit);
    EXPECT_EQ(g.expires_at_ms, kNow + 86'400'000);
    EXPECT_EQ(g.status, GrantStatus::Active);
    EXPECT_EQ(g.max_redemptions, std::nullopt);
    EXPECT_FALSE(files::model::read_share(ws.root() / "Report.odt"));  // the other file untouched
    // The line is logged once the answer is out.
    ASSERT_TRUE(ws.wait_for_log("-> Shared grant", 1));
    // Exactly one line: the exchange logged nothing besides its result.
    EXPECT_EQ(ws.log().size(), 1u);
}

// A person grant comes first, then a single-use link. Both are active until the link is revoked,
// after which only the link changes.
TEST(DevShareService, LinkThenRevokeFollowsInTheProjection) {
    REQUIRE_ATTR_DIR(dir);
    Workspace ws(dir->path());
    ws.start();
    wire::Uuid record = ws.record("Report.odt");
    ASSERT_TRUE(ws.exchange(wire::ShareWithPerson{record, key_of(1), {key_of(2)}, wire::Permission::View, {}}));
    auto link = ws.exchange(wire::CreateLink{record, wire::Permission::View, kNow + 86'400'000, 1});
    ASSERT_TRUE(link) << link.error();
    ASSERT_TRUE(std::holds_alternative<wire::LinkCreated>(*link));
    const std::string url = std::get<wire::LinkCreated>(*link).link;
    // Only the fixed prefix is checked, plus more than 16 characters after it. The token itself is
    // not compared.
    EXPECT_TRUE(url.starts_with("https://share.invalid/s/")) << url;
    EXPECT_GT(url.size(), std::string("https://share.invalid/s/").size() + 16);

    auto share = files::model::read_share(ws.root() / "Report.odt");
    ASSERT_TRUE(share);
    ASSERT_EQ(share->grants.size(), 2u);  // in the order made
    EXPECT_FALSE(share->grants[0].subject.bearer_link);
    const auto& lg = share->grants[1];
    EXPECT_TRUE(lg.subject.bearer_link);
    EXPECT_EQ(lg.max_redemptions, 1u);
    EXPECT_EQ(lg.redemptions, 0u);
    // Person grants and link grants both count toward the active total.
    EXPECT_EQ(files::model::active_grant_count(*share), 2u);

    auto grant = files::model::Uuid::parse(lg.grant_id);
    ASSERT_TRUE(grant);
    auto revoked = ws.exchange(wire::Revoke{grant->bytes});
    ASSERT_TRUE(revoked) << revoked.error();
    // The answer echoes the grant id, with was_active true because the link was active when it was
    // revoked.
    EXPECT_EQ(std::get<wire::Revoked>(*revoked), (wire::Revoked{grant->bytes, true}));
    share = files::model::read_share(ws.root() / "Report.odt");
    ASSERT_TRUE(share);
    EXPECT_EQ(share->grants[1].status, GrantStatus::Revoked);
    EXPECT_TRUE(share->grants[1].revoked);
    // Revoking one grant leaves the other untouched.
    EXPECT_EQ(share->grants[0].status, GrantStatus::Active);
    EXPECT_EQ(files::model::active_grant_count(*share), 1u);

    // A second revoke of the same grant: it was no longer active.
    revoked = ws.exchange(wire::Revoke{grant->bytes});
    ASSERT_TRUE(revoked);
    EXPECT_EQ(std::get<wire::Revoked>(*revoked), (wire::Revoked{grant->bytes, false}));
}

// The link expires at kNow + 1000, and the clock is then set to exactly that value. The expiry
// only shows up in the file once the next change, a share with a person, rewrites the record.
TEST(DevShareService, GrantsPastTheirExpiryAreReportedExpiredAtTheNextChange) {
    REQUIRE_ATTR_DIR(dir);
    Workspace ws(dir->path());
    ws.start();
    wire::Uuid record = ws.record("Report.odt");
    ASSERT_TRUE(ws.exchange(wire::CreateLink{record, wire::Permission::Edit, kNow + 1000, 10}));
    ws.now_ms = kNow + 1000;  // an expiry equal to now has passed
    ASSERT_TRUE(ws.exchange(wire::ShareWithPerson{record, key_of(1), {key_of(2)}, wire::Permission::View, {}}));
    auto share = files::model::read_share(ws.root() / "Report.odt");
    ASSERT_TRUE(share);
    ASSERT_EQ(share->grants.size(), 2u);
    EXPECT_EQ(share->grants[0].status, GrantStatus::Expired);
    EXPECT_TRUE(share->grants[0].expired);
    EXPECT_EQ(share->grants[1].status, GrantStatus::Active);
    // The rewrite stamps the record with the clock as moved, not with kNow.
    EXPECT_EQ(share->observed_at_ms, kNow + 1000);

    // Revoking the expired link: was not active.
    auto grant = files::model::Uuid::parse(share->grants[0].grant_id);
    ASSERT_TRUE(grant);
    auto revoked = ws.exchange(wire::Revoke{grant->bytes});
    ASSERT_TRUE(revoked);
    EXPECT_FALSE(std::get<wire::Revoked>(*revoked).was_active);
}

TEST(DevShareService, RefusesWhatItCannotDoAndWritesNothing) {
    REQUIRE_ATTR_DIR(dir);
    Workspace ws(dir->path());
    ws.start();
    wire::Uuid record = ws.record("Report.odt");
    wire::Uuid unknown = record;
    // Flipping the first byte makes an id that differs from the workspace's record. The tests use
    // it as both an unknown record and an unknown grant.
    unknown[0] ^= 0xFF;
    auto encoded = [](std::uint16_t version, wire::ShareOperation op) {
        return wire::encode(wire::ShareRequest{version, std::move(op)}).value();
    };
    struct Case {
        const char* what;
        std::string bytes;
        wire::ShareRefusal code;
    } cases[] = {
        {"share on an unknown record", framed(encoded(2, wire::ShareWithPerson{unknown, key_of(1), {key_of(2)}})),
         wire::ShareRefusal::RecordNotFound},
        {"link on an unknown record", framed(encoded(2, wire::CreateLink{unknown, wire::Permission::View, kNow, 1})),
         wire::ShareRefusal::RecordNotFound},
        {"revoke of an unknown grant", framed(encoded(2, wire::Revoke{unknown})), wire::ShareRefusal::RecordNotFound},
        {"share without devices", framed(encoded(2, wire::ShareWithPerson{record, key_of(1), {}})),
         wire::ShareRefusal::InvalidRequest},
        {"link without a use limit", framed(encoded(2, wire::CreateLink{record, wire::Permission::View, kNow, {}})),
         wire::ShareRefusal::InvalidRequest},
        {"version 1", framed(encoded(1, wire::Revoke{record})), wire::ShareRefusal::UnsupportedVersion},
        {"an unknown operation", framed(std::string("\x02\x07", 2)), wire::ShareRefusal::InvalidRequest},
        {"a trailing byte", framed(encoded(2, wire::Revoke{record}) + "x"), wire::ShareRefusal::InvalidRequest},
        {"an empty body", framed(""), wire::ShareRefusal::InvalidRequest},
        {"a length over 131,072", framed("", 131073), wire::ShareRefusal::FrameTooLarge},
    };
    // Each case goes over its own connection as raw bytes. The trace label names the failing case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusal_in(raw_exchange(ws.socket(), c.bytes)), c.code);
    }
    // Not one of the refused requests wrote a share record.
    EXPECT_FALSE(files::model::read_share(ws.root() / "Report.odt"));
    // Each refusal logs exactly one line, and nothing else was logged.
    EXPECT_TRUE(ws.wait_for_log("-> Refused(", std::size(cases)));
    EXPECT_EQ(ws.log().size(), std::size(cases));

    // A request of exactly the bound is read whole, then judged.
    std::string big = framed(std::string(131072, '\x02'));
    EXPECT_EQ(refusal_in(raw_exchange(ws.socket(), big)), wire::ShareRefusal::InvalidRequest);
    // A peer that sends half a frame and goes gets no answer and costs the service nothing.
    EXPECT_EQ(raw_exchange(ws.socket(), framed("").substr(0, 2)), "");
    EXPECT_TRUE(ws.exchange(wire::ShareWithPerson{record, key_of(1), {key_of(2)}}));
}

// Drives ShareBook directly with no socket and a fixed clock. Thirty-two links succeed, the
// thirty-third gets LimitReached, and the file still holds exactly thirty-two grants that
// read_share accepts.
TEST(DevShareService, ThirtyThreeGrantsAreOneTooMany) {
    REQUIRE_ATTR_DIR(dir);
    Workspace ws(dir->path());
    orvo_dev::ShareBook book(ws.root(), [] { return kNow; });
    wire::Uuid record = ws.record("Report.odt");
    auto request = wire::encode(wire::ShareRequest{2, wire::CreateLink{record, wire::Permission::View, kNow + 5, 1}}).value();
    // The same encoded request is replayed each time. The loop index in the failure message shows
    // which link failed.
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(std::holds_alternative<wire::LinkCreated>(book.handle(request).result)) << i;
    auto last = book.handle(request);
    ASSERT_TRUE(std::holds_alternative<wire::Refused<wire::ShareRefusal>>(last.result));
    EXPECT_EQ(std::get<wire::Refused<wire::ShareRefusal>>(last.result).code, wire::ShareRefusal::LimitReached);
    auto share = files::model::read_share(ws.root() / "Report.odt");
    ASSERT_TRUE(share);  // still one the window accepts
    EXPECT_EQ(share->grants.size(), 32u);
}

TEST(DevShareService, RefuseOptionAnswersEveryRequestWithItsCode) {
    REQUIRE_ATTR_DIR(dir);
    Workspace ws(dir->path());
    ShareServiceOptions options;
    // parse_refusal matches the exact name. The lower-case variant on the next line is rejected.
    options.refuse = orvo_dev::parse_refusal("LimitReached");
    ASSERT_TRUE(options.refuse);
    EXPECT_FALSE(orvo_dev::parse_refusal("Limitreached"));
    ws.start(options);
    wire::Uuid record = ws.record("Report.odt");
    // Covers each of the three operation kinds. All are refused with the configured code, whatever
    // their content.
    for (wire::ShareOperation op : {wire::ShareOperation{wire::ShareWithPerson{record, key_of(1), {key_of(2)}}},
                                    wire::ShareOperation{wire::CreateLink{record, wire::Permission::View, kNow, 1}},
                                    wire::ShareOperation{wire::Revoke{record}}}) {
        auto result = ws.exchange(op);
        ASSERT_TRUE(result) << result.error();
        ASSERT_TRUE(std::holds_alternative<wire::Refused<wire::ShareRefusal>>(*result));
        EXPECT_EQ(std::get<wire::Refused<wire::ShareRefusal>>(*result).code, wire::ShareRefusal::LimitReached);
        // The window's message for this refusal contains the code's name.
        EXPECT_EQ(files::sharing::refused_message(wire::ShareRefusal::LimitReached).find("LimitReached") ==
                      std::string::npos,
                  false);
    }
    // With the refuse option, nothing is written.
    EXPECT_FALSE(files::model::read_share(ws.root() / "Report.odt"));
}

// In silent mode every connection is read and held without an answer. Stopping still ends at once,
// closes held connections and removes the socket.
TEST(DevShareService, SilentServiceHoldsEveryConnectionYetStopsAtOnce) {
    REQUIRE_ATTR_DIR(dir);
    Workspace ws(dir->path());
    ShareServiceOptions options;
    options.silent = true;
    ws.start(options);
    wire::Uuid record = ws.record("Report.odt");
    // Two clients at once: the first one held does not keep the second from being read.
    std::expected<wire::ShareResult, std::string> first;
    std::jthread other([&] { first = ws.exchange(wire::Revoke{record}, 400ms); });
    // Both clients wait 400 ms. Both must fail with the client's "did not respond" text, not with
    // a refusal.
    auto second = ws.exchange(wire::ShareWithPerson{record, key_of(1), {key_of(2)}}, 400ms);
    other.join();
    for (const auto* r : {&first, &second}) {
        ASSERT_FALSE(*r);
        EXPECT_NE(r->error().find("did not respond"), std::string::npos) << r->error();
    }
    EXPECT_FALSE(files::model::read_share(ws.root() / "Report.odt"));

    // A client that holds on while the service stops.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, ws.socket().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string f = framed(wire::encode(wire::ShareRequest{2, wire::Revoke{record}}).value());
    ASSERT_EQ(::send(fd, f.data(), f.size(), MSG_NOSIGNAL), ssize_t(f.size()));
    // Three lines: the two earlier clients plus this one, so the service has read this frame
    // before stop is called.
    ASSERT_TRUE(ws.wait_for_log("holding the connection", 3));
    auto t0 = std::chrono::steady_clock::now();
    ws.stop();
    // A held connection must not delay stop by more than a second.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    char c;
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0);  // closed, never answered
    ::close(fd);
    // The socket file is removed when the service stops.
    EXPECT_FALSE(fs::exists(ws.socket()));
}

// With a 300 ms delay, an answer still arrives, after at least that long. A client with less
// patience times out, but its grant is still written, so two grants exist in the end.
TEST(DevShareService, DelayedAnswerComesLateButComes) {
    REQUIRE_ATTR_DIR(dir);
    Workspace ws(dir->path());
    ShareServiceOptions options;
    options.delay = 300ms;
    ws.start(options);
    wire::Uuid record = ws.record("Report.odt");
    auto t0 = std::chrono::steady_clock::now();
    auto result = ws.exchange(wire::CreateLink{record, wire::Permission::View, kNow + 10, 1});
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(std::holds_alternative<wire::LinkCreated>(*result));
    // A client with a shorter patience gives up; the grant is written all the same.
    auto impatient = ws.exchange(wire::CreateLink{record, wire::Permission::View, kNow + 10, 1}, 100ms);
    ASSERT_FALSE(impatient);
    EXPECT_NE(impatient.error().find("did not respond"), std::string::npos);
    // Waits for both results to be logged, so the late grant is on disk before the file is read.
    ASSERT_TRUE(ws.wait_for_log("-> LinkCreated", 2));
    auto share = files::model::read_share(ws.root() / "Report.odt");
    ASSERT_TRUE(share);
    EXPECT_EQ(share->grants.size(), 2u);
}

// A socket file nobody listens on is replaced. A live socket makes a second listen fail. A regular
// file at the path, or a path too long for an address, is refused.
TEST(DevShareService, StaleSocketIsReplacedLiveOneAndOtherFilesAreNot) {
    REQUIRE_ATTR_DIR(dir);
    Workspace ws(dir->path());
    {
        // Bound and closed without unlinking: what a killed service leaves.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, ws.socket().c_str());
        // Binding creates the socket file. Closing without unlinking leaves a file at the path
        // with no listener behind it.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    ws.start();
    auto second = ShareServer::listen(ws.socket(), ws.root(), {}, nullptr);
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().find("already listens"), std::string::npos) << second.error();
    // A default Revoke is answered, and even a refusal makes the expected hold, so the first
    // server still serves.
    EXPECT_TRUE(ws.exchange(wire::Revoke{}));  // the first still serves
    ws.stop();
    EXPECT_FALSE(fs::exists(ws.socket()));

    // A regular file at the socket path must not be deleted. It is checked below to still be a
    // regular file after the failed listen.
    std::ofstream(ws.socket()) << "not a socket";
    auto on_file = ShareServer::listen(ws.socket(), ws.root(), {}, nullptr);
    ASSERT_FALSE(on_file);
    EXPECT_TRUE(fs::is_regular_file(ws.socket()));
    // A path of more than 120 characters cannot fit in sockaddr_un's sun_path, so listen fails.
    auto too_long = ShareServer::listen(dir->path() / std::string(120, 'x'), ws.root(), {}, nullptr);
    ASSERT_FALSE(too_long);
}

#ifdef ORVO_DEV_SERVICES
// The program itself: serves until SIGTERM and removes its socket on the way out.
TEST(DevShareService, ProgramServesUntilSigtermAndRemovesItsSocket) {
    REQUIRE_ATTR_DIR(dir);
    Workspace ws(dir->path());
    int out[2];
    // The pipe is close-on-exec. dup2 gives the child's stdout a descriptor without that flag, so
    // output still reaches the pipe after exec.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::execl(ORVO_DEV_SERVICES, ORVO_DEV_SERVICES, "share", "--workspace", ws.root().c_str(), "--socket",
                ws.socket().c_str(), nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    // Its first line says it serves; the rest is drained when it exits.
    std::string first_line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') first_line += c;
    EXPECT_NE(first_line.find("share service for"), std::string::npos) << first_line;
    wire::Uuid record = ws.record("Report.odt");
    auto result = ws.exchange(wire::ShareWithPerson{record, key_of(1), {key_of(2)}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(std::holds_alternative<wire::Shared>(*result));
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // SIGTERM must lead to a normal exit with status 0, not death by the signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string rest;
    while (::read(out[0], &c, 1) == 1) rest += c;
    ::close(out[0]);
    // The output drained after exit includes the logged operation.
    EXPECT_NE(rest.find("ShareWithPerson"), std::string::npos) << rest;
    EXPECT_FALSE(fs::exists(ws.socket()));
}
#endif

// The made-up identities are written twice with byte-identical results. When loaded, the two
// people whose only devices have expired appear with none. A month later one more device drops
// out. Every key is distinct.
TEST(DevIdentities, TheWindowLoadsThemWithTheExpiredPersonWithoutDevices) {
    files::testing::TempDir dir("dev-identities");
    // Milliseconds to nanoseconds: 1.8e12 × 1e6 = 1.8e18, which is below the uint64 maximum of
    // about 1.8e19.
    const std::uint64_t now_ns = kNow * 1'000'000;
    // The sub folder does not exist yet, so write_identities must create the parent.
    auto out = dir.path() / "sub" / "trusted-identities.json";
    auto projection = orvo_dev::made_up_identities(now_ns);
    ASSERT_TRUE(orvo_dev::write_identities(out, projection));
    const std::string first = slurp(out);
    ASSERT_TRUE(orvo_dev::write_identities(out, orvo_dev::made_up_identities(now_ns)));
    EXPECT_EQ(slurp(out), first);  // same keys, same signatures

    auto directory = files::model::load_identity_directory(out, now_ns);
    ASSERT_TRUE(directory) << directory.error();
    std::vector<std::pair<std::string, std::size_t>> seen;
    for (const auto& p : directory->persons) seen.emplace_back(p.display_name, p.devices.size());
    // People are listed in name order. Two of them end up with no devices at this time.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::size_t>>{{"Amara Okafor", 2},
                                                                      {"Henrik Dahl", 0},
                                                                      {"Jürgen Weiß", 3},
                                                                      {"Mei Lin", 1},
                                                                      {"Priya Raman", 0},
                                                                      {"Sofía Ramírez", 2},
                                                                      {"Tomasz Nowak", 1}}));
    // Priya's certificate is in the file all the same; it is the clock that drops it.
    auto priya = std::find_if(projection.humans.begin(), projection.humans.end(),
                              [](const auto& h) { return h.display_name == "Priya Raman"; });
    ASSERT_NE(priya, projection.humans.end());
    // The projection still holds that person's one device. Only loading at now_ns drops it.
    EXPECT_EQ(priya->devices.size(), 1u);

    // Varied capabilities, and a certificate that runs out within the month.
    const auto* juergen = &directory->persons[2];
    EXPECT_TRUE(juergen->devices[0].capabilities.can_read_all_workspaces);
    EXPECT_EQ(juergen->devices[1].capabilities, files::model::DeviceCapabilities{});
    // 31 × 86,400 s × 1e9 ns is one month later. One of the three devices has expired by then,
    // leaving two.
    auto later = files::model::load_identity_directory(out, now_ns + 31ULL * 86'400 * 1'000'000'000);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->persons[2].devices.size(), 2u);

    // Keys differ between people and devices.
    std::set<files::model::Key32> keys;
    std::size_t count = 0;
    for (const auto& p : directory->persons) {
        keys.insert(p.root_public_key);
        ++count;
        for (const auto& d : p.devices) keys.insert(d.public_key), ++count;
    }
    EXPECT_EQ(keys.size(), count);
    // The text description names the expired device and marks it EXPIRED.
    std::string text = orvo_dev::describe(projection, now_ns);
    EXPECT_NE(text.find("Priya's Old Phone"), std::string::npos);
    EXPECT_NE(text.find("EXPIRED"), std::string::npos);
}

}  // namespace
