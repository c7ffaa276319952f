// The dev received-file service against the window's own admission over the portal path.
#include "received_service.hpp"

#include "i18n/i18n.hpp"
#include "received_shares/received_shares.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using files::received_shares::Admission;
using files::testing::ScopedEnv;
using files::testing::TempDir;

// A private runtime folder with the service serving on a thread of the test.
struct Served {
    // The runtime folder and `XDG_RUNTIME_DIR` are set up before the constructor prepares the
    // portal socket beneath them.
    TempDir runtime{"dev-rt"};
    ScopedEnv rt{"XDG_RUNTIME_DIR", runtime.path().c_str()};
    // Guards `lines`, which the log callback fills from the server thread while the test reads
    // them.
    std::mutex mutex;
    std::vector<std::string> lines;
    std::unique_ptr<orvo_dev::ReceivedServer> server;
    std::jthread thread;

    // On any failure the error is recorded as a test failure and `server` stays null. Callers
    // check that before using it.
    explicit Served(orvo_dev::ReceivedServiceOptions options, std::string_view name = "orvo-fs") {
        auto socket = orvo_dev::prepare_portal_socket(name);
        if (!socket) {
            ADD_FAILURE() << socket.error();
            return;
        }
        // This callback runs on the serving thread and may run while `log()` is copying, hence the
        // lock.
        auto s = orvo_dev::ReceivedServer::listen(*socket, std::move(options), [this](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        });
        if (!s) {
            ADD_FAILURE() << s.error();
            return;
        }
        server = std::move(*s);
        thread = std::jthread([this] { server->run(); });
    }
    // Stops the server before joining. A test that has already stopped, joined and reset the
    // server leaves both steps with nothing to do.
    ~Served() {
        if (server) server->stop();
        if (thread.joinable()) thread.join();
    }
    // Returns a copy taken under the lock, so the caller reads it without racing the server
    // thread.
    std::vector<std::string> log() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// `lstat` reports a symlink's own mode rather than its target's, and only the permission and
// special bits are kept. If `lstat` fails, the zeroed struct gives 0.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

// Each way the service can be told to answer, as the window's admission sees it.
TEST(DevReceivedService, AnswersAsToldThroughTheWindowsAdmission) {
    using Refusal = wire::ReceivedFileRefusal;
    struct Case {
        const char* what;
        orvo_dev::ReceivedServiceOptions options;
        std::string_view name;
        // Either the admission the window should get, or the exact message text its failure should
        // carry.
        std::expected<Admission, std::string> want;
        // Text that the service's first log line must contain.
        const char* logged;
    };
    const fs::path at = "/home/someone/Received/report.pdf";
    const Case cases[] = {
        {"ready", {at}, "orvo-fs", Admission{at, true}, "Admitted at /home/someone/Received/report.pdf (ready)"},
        {"not ready", {at, false}, "orvo-fs", Admission{at, false}, "(mount starting)"},
        {"as fs", {at}, "fs", Admission{at, true}, "Admitted"},
        {"refusing", {at, true, Refusal::InvalidLink}, "orvo-fs",
         std::unexpected(files::i18n::tr_args("files-received-refused",
                                              files::i18n::MessageArgs().set("code", "InvalidLink"))),
         "Refused(InvalidLink) as told"},
        {"silent", {at, true, std::nullopt, true}, "orvo-fs",
         std::unexpected(files::i18n::tr("files-received-no-response")), "silent, holding the connection"},
    };
    // Each case gets a fresh service in a fresh runtime folder, so sockets and logs never carry
    // over between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Served served(c.options, c.name);
        ASSERT_TRUE(served.server);
        // The service must create both the `orvo` folder and the portal folder private to the
        // owner (0700).
        EXPECT_EQ(mode_of(served.runtime / "orvo"), 0700u);
        EXPECT_EQ(mode_of(served.runtime / "orvo/portal"), 0700u);
        // 500 ms is the window's wait. The silent case relies on it running out, which produces
        // the no-response message.
        EXPECT_EQ(files::received_shares::admit_share_link("orvo://share/demo", 500ms), c.want);
        // The log line is written once the answer is out (or the request read, when silent).
        auto until = std::chrono::steady_clock::now() + 5s;
        while (served.log().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        // Polling lasts up to five seconds, because the line is written on the server thread after
        // the answer has been sent.
        auto log = served.log();
        ASSERT_FALSE(log.empty());
        EXPECT_NE(log.front().find(c.logged), std::string::npos) << log.front();
        EXPECT_EQ(log.front().find("orvo://"), std::string::npos) << "the link stays out of the log";
        // The path is read before `reset`, because the server is needed to report it.
        auto socket = served.server->socket_path();
        // Stopping, joining and resetting happen here rather than in `~Served`, so that the check
        // below runs after the server has gone.
        served.server->stop();
        served.thread.join();
        served.server.reset();
        EXPECT_FALSE(fs::exists(socket)) << "the socket is removed on the way out";
    }
}

// Calls `answer_received` directly, without a socket. A version 1 Admit gets no refusal. Version
// 2, a different operation, or an undecodable two-byte body are each refused with the code shown.
TEST(DevReceivedService, RefusesWhatIsNotAnAdmitOfVersionOne) {
    orvo_dev::ReceivedServiceOptions options{"/r/x"};
    auto refusal = [&](std::string_view body) -> std::optional<wire::ReceivedFileRefusal> {
        auto a = orvo_dev::answer_received(body, options);
        if (auto* r = std::get_if<wire::Refused<wire::ReceivedFileRefusal>>(&a.result)) return r->code;
        return std::nullopt;
    };
    auto encoded = [](wire::ReceivedFileRequest r) { return *wire::encode(r); };
    EXPECT_EQ(refusal(encoded({1, wire::Admit{"l"}})), std::nullopt);
    EXPECT_EQ(refusal(encoded({2, wire::Admit{"l"}})), wire::ReceivedFileRefusal::UnsupportedVersion);
    EXPECT_EQ(refusal(encoded({1, wire::RecordPairOperation<1>{}})), wire::ReceivedFileRefusal::InvalidRequest);
    EXPECT_EQ(refusal(std::string("\x01\x07", 2)), wire::ReceivedFileRefusal::InvalidRequest);
    // "Collision" parses as a refusal code, but "RecordNotFound" is not accepted as one.
    EXPECT_EQ(orvo_dev::parse_received_refusal("Collision"), wire::ReceivedFileRefusal::Collision);
    EXPECT_EQ(orvo_dev::parse_received_refusal("RecordNotFound"), std::nullopt);
}

// A portal folder that others can write to (0777) makes `prepare_portal_socket` fail instead of
// serving from it.
TEST(DevReceivedService, APortalOthersMayWriteIntoIsRefused) {
    TempDir runtime{"dev-rt"};
    ScopedEnv rt{"XDG_RUNTIME_DIR", runtime.path().c_str()};
    fs::create_directories(runtime / "orvo/portal");
    ::chmod((runtime / "orvo/portal").c_str(), 0777);
    EXPECT_FALSE(orvo_dev::prepare_portal_socket("orvo-fs"));
}

#ifdef ORVO_DEV_SERVICES
// The program itself: serves until SIGTERM and removes its socket on the way out.
TEST(DevReceivedService, ProgramServesUntilSigtermAndRemovesItsSocket) {
    TempDir runtime{"dev-rt"};
    ScopedEnv rt{"XDG_RUNTIME_DIR", runtime.path().c_str()};
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    // The child puts the pipe on stdout and runs the program. If `execl` returns, it exits with
    // 127.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::execl(ORVO_DEV_SERVICES, ORVO_DEV_SERVICES, "received", "--location", "/srv/Received/report.pdf",
                "--not-ready", nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    // The first line is read byte by byte. Once it is in, the test admits a link while the program
    // runs, then sends SIGTERM.
    std::string first_line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') first_line += c;
    EXPECT_NE(first_line.find("received-file service on"), std::string::npos) << first_line;
    // `--not-ready` makes the admission come back not ready, at the location given on the command
    // line.
    EXPECT_EQ(files::received_shares::admit_share_link("orvo://share/x", 5s),
              (Admission{"/srv/Received/report.pdf", false}));
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Ending cleanly after SIGTERM means exit status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string rest;
    while (::read(out[0], &c, 1) == 1) rest += c;
    ::close(out[0]);
    EXPECT_NE(rest.find("Admit (link of 14 bytes)"), std::string::npos) << rest;
    // The socket must be gone once the program has exited.
    EXPECT_FALSE(fs::exists(runtime / "orvo/portal/orvo-fs"));
}
#endif
