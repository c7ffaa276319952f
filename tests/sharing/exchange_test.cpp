// Exchanges with a service played by the test: every failure row of both services, the bounds,
// slow, silent and vanishing peers, and the portal that hands out the received-file socket.
#include "sharing/service_exchange.hpp"

#include "fake_service.hpp"
#include "i18n/i18n.hpp"
#include "runtime_portal/portal.hpp"
#include "temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "wire_fixtures.hpp"
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

namespace {

using files::testing::hex;
using files::testing::key;
using files::testing::unhex;
using files::testing::uuid;

using namespace std::chrono_literals;
using files::sharing::ServiceExchange;
using files::testing::FakeService;
using files::testing::ScopedEnv;
using files::testing::TempDir;
using Clock = std::chrono::steady_clock;



// The share service answers with version 2 and the received-file service with version 1. The *
// assumes the encode succeeds, which holds for the results these tests build.
std::string share_response(const wire::ShareResult& r) { return *wire::encode(wire::ShareResponse{2, r}); }
std::string received_response(const wire::ReceivedFileResult& r) {
    return *wire::encode(wire::ReceivedFileResponse{1, r});
}

// A service that reads the request frame, then plays `then`.
std::vector<FakeService::Step> answer(std::vector<FakeService::Step> then) {
    // The peer consumes the client's whole request frame before it plays the scripted reply.
    then.insert(then.begin(), FakeService::read_frame());
    return then;
}

// Most tests send this request; its encoded bytes are checked byte for byte in the first share
// test.
const wire::ShareOperation kOneTimeLink = wire::CreateLink{uuid(0x22), wire::Permission::View, 86400000, 1};
const wire::ReceivedFileOperation kAdmit = wire::Admit{"orvo://share/abc"};

// The iterator holds a descriptor of its own while it counts, but it does so at every call, so two
// counts can still be compared.
int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Used for the timing checks: seconds elapsed since t, as a fraction.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

class Exchange : public ::testing::Test {
protected:
    // Each test starts from the default locale, so the error texts compared below come out the
    // same on every run.
    void SetUp() override { files::i18n::set_process_locale(files::i18n::LocaleId{}); }
    std::filesystem::path share_socket() const { return dir_ / "share.sock"; }
    TempDir dir_{"exchange"};
};

// The request is the same in every round, so the peer must receive the same bytes while each
// result variant decodes back equal to what was sent.
TEST_F(Exchange, ShareSendsOneFrameAndReadsEachResult) {
    wire::ShareResult results[] = {
        wire::Shared{{uuid(1), uuid(2), uuid(3)}, key(4), 1, 99, key(5), wire::Delivery::Delivered},
        wire::LinkCreated{"https://share.example/l/Zx9"},
        wire::Revoked{uuid(9), false},
    };
    for (const auto& r : results) {
        FakeService peer(share_socket(), answer({FakeService::send(FakeService::frame(share_response(r)))}));
        auto got = ServiceExchange(5s).share(peer.path(), kOneTimeLink);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, r);
        // Frame check: 0x1a = 26 is the body length, and the body is 3 bytes, 16 bytes of 0x22 and
        // 7 more bytes: 3 + 16 + 7 = 26.
        ASSERT_TRUE(peer.wait_finished(1));
        // The length, then version 2 and the one-time link.
        EXPECT_EQ(hex(peer.received()),
                  "00 00 00 1a 02 01 10 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 00 80 b8 99 29 01 01");
    }
}

// Each row fails at a different stage (no answer, impossible length, short body, bad content), and
// each message names that stage; 131,073 is one over the 131,072-byte bound.
TEST_F(Exchange, ShareFailureRowsEachHaveTheirMessage) {
    // A valid response with one NUL byte added, so decoding must use up the whole body and no
    // more.
    auto extra = share_response(wire::Revoked{uuid(9), true}) + '\0';
    struct Case {
        const char* what;
        std::vector<FakeService::Step> script;
        const char* message;
    } cases[] = {
        {"closed before answering", answer({FakeService::close()}), "Share service did not respond: End of file"},
        {"half a length", answer({FakeService::send("\0\0"), FakeService::close()}),
         "Share service did not respond: End of file"},
        {"length 131,073", answer({FakeService::send(FakeService::frame_header(131073)), FakeService::hold()}),
         "Share service returned an oversized response"},
        {"short body", answer({FakeService::send(FakeService::frame_header(10) + "\2\1\3"), FakeService::close()}),
         "Share response was truncated: End of file"},
        {"wrong variant", answer({FakeService::send(FakeService::frame("\2\4"))}),
         "Invalid share-service response: unknown variant index 4"},
        {"refusal 6", answer({FakeService::send(FakeService::frame("\2\3\6"))}),
         "Invalid share-service response: unknown variant index 6"},
        {"one extra byte", answer({FakeService::send(FakeService::frame(extra))}),
         "Invalid share-service response: 1 trailing bytes after value"},
    };
    // Counted once before all rows, so a descriptor leaked by any row shows up in the final
    // comparison.
    int before = open_descriptors();
    for (const auto& c : cases) {
        FakeService peer(share_socket(), c.script);
        auto got = ServiceExchange(10s).share(peer.path(), kOneTimeLink);
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), c.message) << c.what;
    }
    EXPECT_EQ(open_descriptors(), before);  // every failure closed its connection and its runtime
}

// A zero length is refused at once: the peer holding the connection open costs nothing.
TEST_F(Exchange, LengthZeroIsOversizedWithoutWaitingForABody) {
    // The peer sends a zero length and then holds the connection open; finishing in under 5 s of a
    // 20 s deadline shows that the client did not wait for a body.
    FakeService peer(share_socket(), answer({FakeService::send(FakeService::frame_header(0)), FakeService::hold()}));
    auto start = Clock::now();
    auto got = ServiceExchange(20s).share(peer.path(), kOneTimeLink);
    EXPECT_LT(seconds_since(start), 5.0);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Share service returned an oversized response");
}

// 5 + 131,067 = 131,072 is the largest body that is accepted; the length 131,073 row above is one
// byte past it.
TEST_F(Exchange, ResponseOfExactlyTheBoundIsRead) {
    // Version, variant, a 3-byte text length and the text: 131,072 bytes in all.
    std::string link(131067, 'l');
    auto body = share_response(wire::LinkCreated{link});
    ASSERT_EQ(body.size(), 131072u);
    FakeService peer(share_socket(), answer({FakeService::send(FakeService::frame(body))}));
    auto got = ServiceExchange(10s).share(peer.path(), kOneTimeLink);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(std::get<wire::LinkCreated>(*got).link.size(), link.size());
}

TEST_F(Exchange, EachShareRefusalIsDecodedForTheCaller) {
    // Every refusal code below kShareRefusals must decode as a Refused value, not as an error.
    for (std::uint8_t i = 0; i < wire::kShareRefusals; ++i) {
        auto code = wire::ShareRefusal(i);
        FakeService peer(
            share_socket(),
            answer({FakeService::send(FakeService::frame(share_response(wire::Refused<wire::ShareRefusal>{code})))}));
        auto got = ServiceExchange(10s).share(peer.path(), kOneTimeLink);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(std::get<wire::Refused<wire::ShareRefusal>>(*got).code, code);
    }
    // The refusal's name appears in parentheses after a fixed phrase.
    EXPECT_EQ(files::sharing::refused_message(wire::ShareRefusal::RecordNotFound),
              "Share service refused the request (RecordNotFound)");
}

// Each short read has to be followed by another until the whole frame has arrived, all within the
// 20 s deadline.
TEST_F(Exchange, AnAnswerDribbledAByteEvery50MsArrives) {
    auto response = FakeService::frame(share_response(wire::Revoked{uuid(7), true}));
    FakeService peer(share_socket(), answer(FakeService::dribble(response, 50ms)));
    auto got = ServiceExchange(20s).share(peer.path(), wire::Revoke{uuid(7)});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(std::get<wire::Revoked>(*got), (wire::Revoked{uuid(7), true}));
}

// The 4,100-key request is over the bound and permission 5 cannot be encoded, so neither request
// sends a byte: the peer receives nothing.
TEST_F(Exchange, RequestsOutsideTheirBoundsOrEncodingAreNotSent) {
    FakeService peer(share_socket(), {FakeService::hold()});
    wire::ShareWithPerson big{uuid(1), key(2), std::vector<wire::Key>(4100, key(3)), wire::Permission::View, {}};
    auto got = ServiceExchange(10s).share(peer.path(), big);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Share request exceeds its wire bound");
    auto bad = ServiceExchange(10s).share(peer.path(), wire::CreateLink{uuid(1), wire::Permission(5), 1, 1});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Could not encode share request: permission 5 is outside its variants");
    ASSERT_TRUE(peer.wait_finished(2));
    EXPECT_EQ(peer.received(), "");
}

// The peer is gone before or while the request goes out: a failure, never SIGPIPE.
TEST_F(Exchange, APeerClosingAtOnceOnA128KiBRequestLeavesTheProcessAlive) {
    // 4,090 keys keep the request within kMaxBody but above 130,000 bytes, so the write is large
    // while the peer has already closed.
    wire::ShareWithPerson big{uuid(1), key(2), std::vector<wire::Key>(4090, key(3)), wire::Permission::View, {}};
    ASSERT_LE(wire::encode(wire::ShareRequest{2, big})->size(), wire::kMaxBody);
    ASSERT_GT(wire::encode(wire::ShareRequest{2, big})->size(), 130000u);
    FakeService peer(share_socket(), {FakeService::close()});
    // Twenty rounds, because the peer may close before or during the write; either message is
    // accepted, but the process must survive every round.
    for (int i = 0; i < 20; ++i) {
        auto got = ServiceExchange(10s).share(peer.path(), big);
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().starts_with("Could not request link: ") ||
                    got.error().starts_with("Share service did not respond: "))
            << got.error();
    }
}

// With a 300 ms deadline, the call must take at least 0.3 s, and 3 s leaves room for a slow
// machine.
TEST_F(Exchange, ASilentPeerEndsAtTheDeadline) {
    FakeService peer(share_socket(), answer({FakeService::hold()}));
    auto start = Clock::now();
    auto got = ServiceExchange(300ms).share(peer.path(), kOneTimeLink);
    auto took = seconds_since(start);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Share service did not respond: no answer within 300 ms");
    EXPECT_GE(took, 0.3);
    EXPECT_LT(took, 3.0);
}

// Closing the window stops its worker's exchange; the join does not wait on the peer.
TEST_F(Exchange, ACancelledExchangeEndsAtOnce) {
    FakeService peer(share_socket(), answer({FakeService::hold()}));
    // The optional stays empty until the worker stores its result, so the assert below also proves
    // the worker finished.
    std::optional<std::expected<wire::ShareResult, std::string>> outcome;
    std::jthread worker(
        [&](std::stop_token stop) { outcome = ServiceExchange(60s, stop).share(peer.path(), kOneTimeLink); });
    // 30 bytes is the whole request: the 4 length bytes plus the 26-byte body.
    ASSERT_TRUE(peer.wait_received(30));  // the whole request: the worker now waits for the answer
    auto start = Clock::now();
    worker.request_stop();
    worker.join();
    EXPECT_LT(seconds_since(start), 1.0);
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_EQ(outcome->error(), "Share service did not respond: the exchange was cancelled");

    // A stop requested before the exchange starts ends it before it connects.
    std::stop_source stopped;
    stopped.request_stop();
    auto early = ServiceExchange(60s, stopped.get_token()).share(peer.path(), kOneTimeLink);
    ASSERT_FALSE(early);
    // The count is still 1, so the exchange stopped in advance never connected.
    EXPECT_EQ(peer.connections(), 1);
}

// The fake service itself may go while a client waits on it: the client sees the end of stream.
TEST_F(Exchange, APeerThatGoesAwayWhileTheClientWaitsEndsTheExchange) {
    // Held in a unique_ptr so the service can be destroyed while the worker is still waiting on
    // it.
    auto peer = std::make_unique<FakeService>(share_socket(), answer({FakeService::hold()}));
    std::optional<std::expected<wire::ShareResult, std::string>> outcome;
    std::jthread worker([&] { outcome = ServiceExchange(60s).share(share_socket(), kOneTimeLink); });
    ASSERT_TRUE(peer->wait_received(30));
    auto start = Clock::now();
    // Destroying the service closes its end, and the waiting client reads end of file instead of
    // waiting out its 60 s deadline.
    peer.reset();
    worker.join();
    EXPECT_LT(seconds_since(start), 5.0);
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_EQ(outcome->error(), "Share service did not respond: End of file");
}

// A 201-character path does not fit in a Unix socket address, so connecting fails with
// ENAMETOOLONG; a path with no socket gives ENOENT. Both messages carry the system's error text.
TEST_F(Exchange, SocketPathsThatCannotBeReached) {
    auto too_long = "/" + std::string(200, 'a');
    auto got = ServiceExchange(5s).share(too_long, kOneTimeLink);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Share service unavailable: " + std::string(std::strerror(ENAMETOOLONG)));
    auto missing = ServiceExchange(5s).share(dir_ / "nobody.sock", kOneTimeLink);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Share service unavailable: " + std::string(std::strerror(ENOENT)));
}

// ---- the received-file service and its portal ----

class Received : public Exchange {
protected:
    // Builds run/orvo/portal under the runtime folder and sets each level to 0700, because the
    // portal refuses folders that others could write to, as tested below.
    void SetUp() override {
        Exchange::SetUp();
        std::filesystem::create_directories(portal_dir());
        ::chmod((dir_ / "run").c_str(), 0700);
        ::chmod((dir_ / "run/orvo").c_str(), 0700);
        ::chmod(portal_dir().c_str(), 0700);
    }
    std::filesystem::path portal_dir() const { return dir_ / "run/orvo/portal"; }
    // Points XDG_RUNTIME_DIR at the test's run folder while the fixture lives, so portal lookups
    // find the folders made in SetUp.
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_ / "run").c_str()};
};

// With both names present, orvo-fs is used and the service under fs is never contacted.
TEST_F(Received, AdmitGoesToOrvoFsAndReturnsTheAdmission) {
    wire::Admitted admitted{true, {{uuid(1), uuid(2)}, 0, {}, {}, wire::AdmissionLocation{"/srv/share", true}}};
    FakeService peer(portal_dir() / "orvo-fs",
                     answer({FakeService::send(FakeService::frame(received_response(admitted)))}));
    FakeService other(portal_dir() / "fs", answer({FakeService::send(FakeService::frame("\1\2\7"))}));
    auto got = ServiceExchange(5s).received_file(kAdmit);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, wire::ReceivedFileResult(admitted));
    ASSERT_TRUE(peer.wait_finished(1));
    EXPECT_EQ(hex(peer.received()), "00 00 00 13 01 00 10 " + hex("orvo://share/abc"));
    EXPECT_EQ(other.connections(), 0);
}

// With no orvo-fs socket, the request falls back to fs, whose raw reply decodes as a Collision
// refusal.
TEST_F(Received, FsServesWhenOrvoFsIsMissing) {
    FakeService peer(portal_dir() / "fs", answer({FakeService::send(FakeService::frame("\1\2\3"))}));
    auto got = ServiceExchange(5s).received_file(kAdmit);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(std::get<wire::Refused<wire::ReceivedFileRefusal>>(*got).code, wire::ReceivedFileRefusal::Collision);
    EXPECT_EQ(files::sharing::refused_message(wire::ReceivedFileRefusal::Collision),
              "Received-file service refused the link (Collision)");
}

// Unlike the share messages, these carry no system error text, and a silent peer is reported the
// same way as one that closed, here after a 500 ms deadline.
TEST_F(Received, FailureRowsEachHaveTheirMessage) {
    struct Case {
        const char* what;
        std::vector<FakeService::Step> script;
        const char* message;
    } cases[] = {
        {"closed before answering", answer({FakeService::close()}), "Received-file service did not respond"},
        {"length 0", answer({FakeService::send(FakeService::frame_header(0)), FakeService::hold()}),
         "Received-file service returned an oversized response"},
        {"length 131,073", answer({FakeService::send(FakeService::frame_header(131073)), FakeService::hold()}),
         "Received-file service returned an oversized response"},
        {"short body", answer({FakeService::send(FakeService::frame_header(4) + "\1"), FakeService::close()}),
         "Received-file service response was truncated"},
        {"refusal 8", answer({FakeService::send(FakeService::frame("\1\2\x08"))}),
         "Received-file service returned an invalid response"},
        {"wrong variant", answer({FakeService::send(FakeService::frame("\1\3"))}),
         "Received-file service returned an invalid response"},
        {"silent", answer({FakeService::hold()}), "Received-file service did not respond"},
    };
    for (const auto& c : cases) {
        FakeService peer(portal_dir() / "orvo-fs", c.script);
        auto got = ServiceExchange(500ms).received_file(kAdmit);
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), c.message) << c.what;
    }
    // As with the share service, every defined refusal code decodes as a result, not as an error.
    for (std::uint8_t i = 0; i < wire::kReceivedFileRefusals; ++i) {
        auto code = wire::ReceivedFileRefusal(i);
        FakeService peer(portal_dir() / "orvo-fs", answer({FakeService::send(FakeService::frame(received_response(
                                                       wire::Refused<wire::ReceivedFileRefusal>{code})))}));
        auto got = ServiceExchange(5s).received_file(kAdmit);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(std::get<wire::Refused<wire::ReceivedFileRefusal>>(*got).code, code);
    }
}

// The size with an empty path is measured first; the path then fills the body to exactly 131,072
// bytes.
TEST_F(Received, ResponseOfExactlyTheBoundIsRead) {
    wire::Admitted admitted{false, {{uuid(1), uuid(2)}, 1, {}, {}, wire::AdmissionLocation{"", true}}};
    auto empty_size = received_response(admitted).size();
    // A 3-byte text length replaces the 1-byte one of the empty path.
    admitted.record.location->path = "/" + std::string(131072 - empty_size - 3, 'p');
    auto body = received_response(admitted);
    ASSERT_EQ(body.size(), 131072u);
    FakeService peer(portal_dir() / "orvo-fs", answer({FakeService::send(FakeService::frame(body))}));
    auto got = ServiceExchange(10s).received_file(kAdmit);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, wire::ReceivedFileResult(admitted));
}

// A 131,000-byte link makes the write large while the peer has already closed; either message is
// accepted, but no round may kill the process.
TEST_F(Received, APeerClosingAtOnceOnA128KiBRequestLeavesTheProcessAlive) {
    FakeService peer(portal_dir() / "orvo-fs", {FakeService::close()});
    wire::Admit big{std::string(131000, 'x')};
    for (int i = 0; i < 20; ++i) {
        auto got = ServiceExchange(10s).received_file(big);
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error() == "Received-file service is unavailable" ||
                    got.error() == "Received-file service did not respond")
            << got.error();
    }
}

// The first link holds bytes the encoder refuses, and the second is over the bound once encoded.
// Neither request reaches the peer.
TEST_F(Received, RequestsThatCannotGoOut) {
    FakeService peer(portal_dir() / "orvo-fs", {FakeService::hold()});
    auto bad = ServiceExchange(5s).received_file(wire::Admit{"\xff\xfe"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Could not encode received-file request");
    auto big = ServiceExchange(5s).received_file(wire::Admit{std::string(131072, 'x')});
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "Received-file request exceeds its bound");
    // The portal still keeps the second connection; the first ended when it was replaced.
    ASSERT_TRUE(peer.wait_finished(1));
    EXPECT_EQ(peer.received(), "");
}

// With neither orvo-fs nor fs in the portal folder, the request fails before anything is encoded
// or sent.
TEST_F(Received, NoServiceUnderEitherName) {
    auto got = ServiceExchange(5s).received_file(kAdmit);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Received-file service is not available");
}

// Anything but a Unix stream socket is refused before a byte is written to it: a pipe whose
// reader is gone would otherwise raise SIGPIPE.
TEST_F(Received, DescriptorsThatAreNoUnixStreamSocketAreInvalid) {
    // Static because the unary + turns the lambda into a plain function pointer, which works only
    // without captures; each case sets handed before the call.
    static int handed = -1;
    auto provider = +[](std::string_view name) -> std::optional<int> {
        if (name == "orvo-fs") return handed;
        return std::nullopt;
    };
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ::close(pipe_fds[0]);
    int dgram[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, dgram), 0);
    int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(udp, 0);
    // A folder descriptor, the case named "a folder".
    int file = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
    struct Case {
        const char* what;
        int fd;
        const char* message;
    } cases[] = {
        {"a pipe without reader", pipe_fds[1], "Received-file service descriptor is invalid"},
        {"a Unix datagram socket", dgram[0], "Received-file service descriptor is invalid"},
        {"a UDP socket", udp, "Received-file service descriptor is invalid"},
        {"a folder", file, "Received-file service descriptor is invalid"},
        {"a closed descriptor", 1000, "Received-file service descriptor could not be cloned"},
    };
    int before = open_descriptors();
    for (const auto& c : cases) {
        handed = c.fd;
        // The provider replaces the portal lookup, so each case hands its descriptor straight to
        // the exchange.
        auto got = ServiceExchange(5s, {}, provider).received_file(kAdmit);
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), c.message) << c.what;
        // The provider's descriptor is still its own.
        if (c.fd != 1000) {
            // F_GETFD succeeds only on an open descriptor, so the exchange closed its own
            // duplicate and not the provider's descriptor.
            EXPECT_NE(::fcntl(c.fd, F_GETFD), -1) << c.what;
        }
    }
    EXPECT_EQ(open_descriptors(), before);  // each refused duplicate was closed
    for (int fd : {pipe_fds[1], dgram[0], dgram[1], udp, file}) ::close(fd);
}

// Each spoil makes the portal refuse, and each mend must make it work again, so every case starts
// from a working portal.
TEST_F(Received, PortalRefusesFoldersOthersCouldWriteOrRedirect) {
    FakeService peer(portal_dir() / "fs", {FakeService::hold()});
    ASSERT_TRUE(runtime_portal::service_fd("fs"));
    struct Case {
        const char* what;
        std::function<void()> spoil, mend;
    } cases[] = {
        {"portal writable by the group", [&] { ::chmod(portal_dir().c_str(), 0770); },
         [&] { ::chmod(portal_dir().c_str(), 0700); }},
        {"portal writable by others", [&] { ::chmod(portal_dir().c_str(), 0703); },
         [&] { ::chmod(portal_dir().c_str(), 0700); }},
        {"orvo writable by others", [&] { ::chmod((dir_ / "run/orvo").c_str(), 0777); },
         [&] { ::chmod((dir_ / "run/orvo").c_str(), 0700); }},
        {"portal is a symbolic link",
         [&] {
             std::filesystem::rename(portal_dir(), dir_ / "run/orvo/real");
             std::filesystem::create_directory_symlink("real", portal_dir());
         },
         [&] {
             std::filesystem::remove(portal_dir());
             std::filesystem::rename(dir_ / "run/orvo/real", portal_dir());
         }},
    };
    for (const auto& c : cases) {
        c.spoil();
        EXPECT_FALSE(runtime_portal::service_fd("fs")) << c.what;
        auto got = ServiceExchange(5s).received_file(kAdmit);
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), "Received-file service is not available") << c.what;
        c.mend();
        EXPECT_TRUE(runtime_portal::service_fd("fs")) << c.what;
    }
    // Empty names, names in another case, names with path parts, names with a space and names with
    // a trailing slash are all refused.
    for (const char* name : {"", "FS", "../fs", "f s", "fs/"}) EXPECT_FALSE(runtime_portal::service_fd(name)) << name;
    {
        // An empty value and an unset variable both leave the portal with no folder to look in.
        ScopedEnv empty("XDG_RUNTIME_DIR", "");
        EXPECT_FALSE(runtime_portal::service_fd("fs"));
    }
    {
        ScopedEnv unset("XDG_RUNTIME_DIR", nullptr);
        EXPECT_FALSE(runtime_portal::service_fd("fs"));
    }
}

// Each call closes the descriptor this name got from the previous call before it opens a new one,
// so a name holds at most one descriptor.
TEST_F(Received, PortalKeepsOneDescriptorPerNameUntilTheNextCall) {
    FakeService peer(portal_dir() / "fs", {FakeService::hold()});
    auto first = runtime_portal::service_fd("fs");
    ASSERT_TRUE(first);
    EXPECT_EQ(::fcntl(*first, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    // The peer's accept takes a descriptor of this process too: let it happen first, so that it
    // cannot take the number the portal frees next.
    for (auto until = std::chrono::steady_clock::now() + 10s;
         peer.connections() < 1 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(peer.connections(), 1);
    auto second = runtime_portal::service_fd("fs");
    ASSERT_TRUE(second);
    // The first descriptor was closed before the second was opened, so its number came back.
    EXPECT_EQ(*second, *first);
    EXPECT_TRUE(peer.wait_finished(1));  // the first connection ended when the portal closed it
}

// ---- rows that need the descriptor table nearly full: in a child process ----

// Fills every free descriptor below the highest open one, so the next descriptors are numbered
// from the returned value upward.
int pack_descriptor_table() {
    // Finds the highest open descriptor below 4096.
    int top = 0;
    for (int fd = 0; fd < 4096; ++fd)
        if (::fcntl(fd, F_GETFD) != -1) top = fd;
    // dup2 fills each gap below it, so the lowest free number becomes top + 1.
    for (int fd = 0; fd < top; ++fd)
        if (::fcntl(fd, F_GETFD) == -1) ::dup2(top, fd);
    return top + 1;
}

// Runs body in a forked child so the lowered limit and the packed table never reach the test
// process; the lines come back through a pipe, and _exit ends the child without running the
// parent's exit handlers.
std::vector<std::string> in_child(const std::function<std::vector<std::string>()>& body) {
    int p[2];
    if (::pipe(p) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        std::string out;
        for (const auto& line : body()) out += line + "\n";
        [[maybe_unused]] auto n = ::write(p[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(p[1]);
    std::string all;
    char buf[4096];
    // Reads until the child closes the pipe by exiting, so every line is in before the wait.
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) all.append(buf, std::size_t(n));
    ::close(p[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that crashed or exited non-zero fails the test even if its lines came through.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<std::string> lines;
    for (std::size_t at = 0, nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(all.substr(at, nl - at));
    return lines;
}

// Raises the descriptor limit one step at a time and records each failure, so every stage's
// message appears once before the call finally succeeds.
TEST_F(Received, RuntimeAndDuplicateRowsUnderALowDescriptorLimit) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers probe memory through a pipe of their own, which a full table refuses.
    GTEST_SKIP() << "needs free descriptors for the sanitizer runtime; covered by the plain build";
#endif
    auto response = FakeService::frame(
        received_response(wire::Refused<wire::ReceivedFileRefusal>{wire::ReceivedFileRefusal::Internal}));
    FakeService peer(portal_dir() / "orvo-fs", answer({FakeService::send(response)}));
    FakeService share(share_socket(), answer({FakeService::send(FakeService::frame(share_response(wire::Revoked{})))}));
    (void)files::i18n::tr("files-received-not-available");  // the catalogue is loaded before the limit
    auto lines = in_child([&] {
        std::vector<std::string> out;
        rlimit old{};
        ::getrlimit(RLIMIT_NOFILE, &old);
        int base = pack_descriptor_table();
        auto limit = [&](rlim_t soft) {
            rlimit r = old;
            r.rlim_cur = soft;
            ::setrlimit(RLIMIT_NOFILE, &r);
        };
        // A limit of base leaves no free descriptor, so the share client cannot even start:
        // EMFILE.
        limit(rlim_t(base));
        auto s = ServiceExchange(5s).share(share.path(), wire::Revoke{});
        out.push_back("share " + (s ? std::string("ok") : s.error()));
        // One more descriptor each round: the runtime, then the portal's socket, then the duplicate.
        for (int extra = 0; extra < 16; ++extra) {
            limit(rlim_t(base + extra));
            auto r = ServiceExchange(5s).received_file(kAdmit);
            // The old limit is restored after each call, so only the exchange itself runs under
            // the tight limit.
            limit(old.rlim_cur);
            out.push_back(r ? std::string("ok") : r.error());
            if (r) break;
        }
        return out;
    });
    // The first two lines are the start failures; at least one more round must follow them.
    ASSERT_GE(lines.size(), 3u);
    auto emfile = std::string(std::strerror(EMFILE));
    EXPECT_EQ(lines[0], "share Could not start the share client: " + emfile);
    EXPECT_EQ(lines[1], "Could not start the received-file client: " + emfile);
    auto seen = [&](const std::string& m) { return std::find(lines.begin(), lines.end(), m) != lines.end(); };
    // The rounds in between must show the portal failing to open its socket and the duplicate
    // failing to be made, before the last round succeeds.
    EXPECT_TRUE(seen("Received-file service is not available"));
    EXPECT_TRUE(seen("Received-file service descriptor could not be cloned"));
    EXPECT_EQ(lines.back(), "ok");
}

}  // namespace
