/*
 * Implements Runtime with one I/O thread that owns a non-blocking Unix stream socket to the
 * collaboration runtime. send appends to a mutex-guarded outbox and pokes an eventfd. The thread
 * then encodes each request as a length-prefixed frame, records its number and deadline in
 * pending, and polls the eventfd, the socket and the nearest deadline. Replies and error answers
 * gathered in made during a round are moved into ready under the mutex before wake is called, and
 * take_replies swaps ready out. The socket opens lazily for a request and is dropped on any error,
 * which answers every pending request with the reason.
 */
#include <runtime_collab/runtime.hpp>

#include <wire/messages.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace runtime_collab {

// An empty variable counts as unset; an empty result makes connect() answer each request with an
// error instead of trying a socket.
std::filesystem::path socket_path() {
    if (const char* s = std::getenv("ORVO_COLLAB_SOCKET"); s && *s) return s;
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) return std::filesystem::path(r) / "orvo" / "collab";
    return {};
}

namespace {

using Clock = std::chrono::steady_clock;
using wire::nearby::ReplyFrame;
using wire::nearby::RequestFrame;

// Size of the length prefix in front of each frame body.
constexpr std::size_t kHeader = 4;

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

struct Runtime::Impl {
    Impl(std::function<void()> wake_fn, std::filesystem::path socket_path, std::chrono::milliseconds limit_ms)
        : wake(std::move(wake_fn)), path(std::move(socket_path)), limit(limit_ms) {
        // Non-blocking so poke never stalls the UI thread; the eventfd counter lets many pokes
        // collapse into one wake-up.
        event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // Without its wake-up descriptor the thread could never be told of a request; every
        // request is then answered at once instead.
        if (event >= 0) thread = std::thread([this] { run(); });
    }

    // stopping is set under the mutex so run() sees it at the top of its next round, and poke ends
    // a poll that has no timeout. join ensures the thread no longer touches fd before it is
    // closed. Pending requests get no answer here, because drop_connection rather than
    // fail_connection is used.
    ~Impl() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        poke();
        if (thread.joinable()) thread.join();
        drop_connection();
        if (event >= 0) ::close(event);
    }

    void send(RequestFrame r) {
        {
            std::lock_guard lock(mutex);
            // With no eventfd there is no thread, so the error reply goes straight to ready and
            // wake runs on the caller's thread, after the lock is released.
            if (event < 0) {
                error_reply(ready, r.number, "the collaboration runtime client could not start");
            } else {
                outbox.push_back(std::move(r));
            }
        }
        // event never changes after construction, so it is read again outside the lock.
        if (event < 0) {
            if (wake) wake();
            return;
        }
        poke();
    }

    std::vector<ReplyFrame> take() {
        std::lock_guard lock(mutex);
        // Swapping in an empty vector keeps the lock held only for the move.
        return std::exchange(ready, {});
    }

    // ---- shared with the UI thread, under the mutex ----
    std::mutex mutex;
    // Filled by send and drained whole by run at the start of each round.
    std::vector<RequestFrame> outbox;
    std::vector<ReplyFrame> ready;
    bool stopping = false;

    // ---- constant ----
    std::function<void()> wake;
    std::filesystem::path path;
    std::chrono::milliseconds limit;
    int event = -1;
    std::thread thread;

    // ---- the I/O thread's own ----
    int fd = -1;
    // True while a non-blocking connect is in progress; writes wait until poll reports the socket
    // writable and SO_ERROR reads 0.
    bool connecting = false;
    std::string out;       // encoded frames not yet written
    std::string in;        // bytes read, not yet a whole frame
    // A multimap because two requests may carry the same number; one reply settles only one of
    // them, while expire answers each one.
    std::multimap<std::uint64_t, Clock::time_point> pending;  // number → when its limit passes
    std::vector<ReplyFrame> made;  // replies of this round, published together

    void poke() const {
        std::uint64_t one = 1;
        // A failed write is ignored: EAGAIN only means the counter is already near its maximum, so
        // the eventfd is readable anyway.
        [[maybe_unused]] auto n = ::write(event, &one, sizeof one);
    }

    // Built in place: moving a whole Reply trips a false -Wmaybe-uninitialized in GCC 12.
    static void error_reply(std::vector<ReplyFrame>& into, std::uint64_t number, std::string why) {
        ReplyFrame& f = into.emplace_back();
        f.number = number;
        f.reply.emplace<std::string>(std::move(why));
    }
    void answer(std::uint64_t number, std::string why) { error_reply(made, number, std::move(why)); }

    void drop_connection() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        connecting = false;
        out.clear();
        in.clear();
    }

    // Every request waiting on this connection is answered with `why`.
    void fail_connection(const std::string& why) {
        drop_connection();
        // These answers go into made and reach the UI at the next publish; clearing pending makes
        // late replies and expire find nothing.
        for (auto& [number, deadline] : pending) answer(number, why);
        pending.clear();
    }

    // An error text when there is nothing to connect to.
    std::optional<std::string> connect() {
        // Returns nullopt once fd holds a socket, possibly still connecting; any failure returns
        // the text that queue sends back as the answer.
        if (path.empty()) return "no collaboration runtime: neither ORVO_COLLAB_SOCKET nor XDG_RUNTIME_DIR is set";
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string& p = path.native();
        // The check uses >= because sun_path needs room for the terminating zero that addr{} left
        // there.
        if (p.size() >= sizeof addr.sun_path) return "the collaboration runtime's socket path is too long";
        std::memcpy(addr.sun_path, p.data(), p.size());
        int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s < 0) return "cannot reach the collaboration runtime: " + errno_text(errno);
        int rc;
        do {
            rc = ::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        } while (rc != 0 && errno == EINTR);
        // EINPROGRESS leaves a connection in progress that run completes through POLLOUT and
        // SO_ERROR; any other error closes the socket.
        if (rc != 0 && errno != EINPROGRESS) {
            int err = errno;
            ::close(s);
            // A full backlog (EAGAIN) is a runtime that takes no one: as good as none.
            return "cannot reach the collaboration runtime at " + p + ": " + errno_text(err);
        }
        fd = s;
        connecting = rc != 0;
        return std::nullopt;
    }

    void queue(RequestFrame r) {
        // Connects lazily, so after a failure has dropped fd, the next queued request tries again.
        if (fd < 0)
            if (auto why = connect()) {
                answer(r.number, std::move(*why));
                return;
            }
        auto body = wire::nearby::encode(r);
        if (!body) {
            answer(r.number, "cannot encode the request: " + body.error().text);
            return;
        }
        // Checked on the encoded body, before its size is narrowed to 32 bits for the prefix.
        if (body->size() > wire::kMaxBody) {
            answer(r.number, "the request exceeds its wire bound");
            return;
        }
        // The prefix goes first, then the body. The deadline starts when the request is queued,
        // not when it is written, so time spent connecting counts against the limit.
        auto len = wire::frame_length(std::uint32_t(body->size()));
        out.append(reinterpret_cast<const char*>(len.data()), len.size());
        out.append(*body);
        pending.emplace(r.number, Clock::now() + limit);
    }

    void write_some() {
        while (!out.empty()) {
            // MSG_NOSIGNAL turns a closed peer into EPIPE, which is handled as a broken
            // connection, instead of raising SIGPIPE.
            ssize_t w = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w > 0) {
                out.erase(0, std::size_t(w));
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            fail_connection("the connection to the collaboration runtime broke: " + errno_text(errno));
            return;
        }
    }

    // Takes every whole frame read so far; false when a bad one dropped the connection.
    bool take_frames() {
        std::size_t at = 0;
        // Header and body may arrive split across reads, and an incomplete frame stays in `in` for
        // the next call. For example, with 14 bytes buffered and a header announcing 12, the body
        // is still 2 bytes short, so the loop breaks and keeps all 14.
        while (in.size() - at >= kHeader) {
            std::array<std::uint8_t, 4> h;
            std::memcpy(h.data(), in.data() + at, kHeader);
            std::uint32_t n = wire::frame_length(h);
            // A zero or oversized length leaves no way to find the next frame boundary on a byte
            // stream, so the whole connection is failed.
            if (n == 0 || n > wire::kMaxBody) {
                fail_connection("the collaboration runtime sent a frame of " + std::to_string(n) +
                                " bytes, outside its bound");
                return false;
            }
            if (in.size() - at - kHeader < n) break;
            auto reply = wire::nearby::decode_reply_frame(std::string_view(in).substr(at + kHeader, n));
            if (!reply) {
                fail_connection("the collaboration runtime sent an invalid reply: " + reply.error().text);
                return false;
            }
            at += kHeader + n;
            // A reply whose number is not pending, such as one arriving after its request timed
            // out, is consumed but dropped.
            if (auto it = pending.find(reply->number); it != pending.end()) {
                pending.erase(it);
                made.push_back(std::move(*reply));
            }
        }
        // Consumed bytes are erased once per call rather than once per frame.
        in.erase(0, at);
        return true;
    }

    void read_some() {
        char buf[65536];
        for (;;) {
            ssize_t r = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (r > 0) {
                in.append(buf, std::size_t(r));
                if (!take_frames()) return;
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            // On an orderly close, leftover bytes in `in` mean the peer stopped mid-frame; either
            // way every pending request is answered.
            if (r == 0)
                fail_connection(in.empty() ? "the collaboration runtime closed the connection"
                                           : "the collaboration runtime sent a truncated frame");
            else
                fail_connection("the connection to the collaboration runtime broke: " + errno_text(errno));
            return;
        }
    }

    void expire(Clock::time_point now) {
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->second <= now) {
                answer(it->first, "the collaboration runtime did not reply in time");
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
    }

    // However many replies a round made, they move to ready under one lock and are followed by one
    // wake.
    void publish() {
        if (made.empty()) return;
        {
            std::lock_guard lock(mutex);
            for (auto& r : made) ready.push_back(std::move(r));
        }
        made.clear();
        if (wake) wake();
    }

    void run() {
        for (;;) {
            std::vector<RequestFrame> batch;
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
                batch.swap(outbox);
            }
            for (auto& r : batch) queue(std::move(r));
            if (fd >= 0 && !connecting) write_some();
            expire(Clock::now());
            publish();

            // fds[1] counts only when count is 2. POLLOUT is wanted while connecting, to learn the
            // outcome, or while unsent bytes remain.
            pollfd fds[2] = {{event, POLLIN, 0}, {fd, 0, 0}};
            nfds_t count = 1;
            if (fd >= 0) {
                fds[1].events = short(POLLIN | (connecting || !out.empty() ? POLLOUT : 0));
                count = 2;
            }
            // With nothing pending, poll waits only for the eventfd or the socket. Otherwise it
            // wakes at the earliest deadline, rounded up so it never wakes early and capped at a
            // minute: a deadline 1.2 ms away gives 2 ms, and one already passed gives 0.
            int timeout = -1;
            if (!pending.empty()) {
                auto next = std::min_element(pending.begin(), pending.end(), [](const auto& a, const auto& b) {
                                return a.second < b.second;
                            })->second;
                auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
                timeout = int(std::clamp<long long>(ms, 0, 60'000));
            }
            int rc = ::poll(fds, count, timeout);
            // A poll error other than EINTR drops the connection and fails everything pending,
            // then the loop starts a new round.
            if (rc < 0 && errno != EINTR) {
                fail_connection("the collaboration runtime client failed: " + errno_text(errno));
                continue;
            }
            // On a timeout or an interrupt, the next round's expire answers overdue requests.
            if (rc <= 0) continue;
            if (fds[0].revents & POLLIN) {
                std::uint64_t v;
                // Reading resets the eventfd counter so it stops being readable; the outbox itself
                // is drained at the top of the loop.
                [[maybe_unused]] auto n = ::read(event, &v, sizeof v);
            }
            if (count < 2 || fds[1].revents == 0) continue;
            if (connecting) {
                int err = 0;
                socklen_t len = sizeof err;
                // SO_ERROR holds the outcome of the non-blocking connect; if getsockopt itself
                // fails, its errno stands in for it.
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
                if (err != 0) {
                    fail_connection("cannot reach the collaboration runtime at " + path.native() + ": " +
                                    errno_text(err));
                    continue;
                }
                connecting = false;
            }
            // POLLHUP and POLLERR also go to read_some, where recv reports the close or error and
            // fails the connection.
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) read_some();
            // read_some may have dropped fd, hence the check.
            if (fd >= 0 && !out.empty()) write_some();
        }
    }
};

Runtime::Runtime(std::function<void()> wake, std::filesystem::path socket, std::chrono::milliseconds limit)
    : impl_(std::make_unique<Impl>(std::move(wake), std::move(socket), limit)) {}

Runtime::~Runtime() = default;

void Runtime::send(wire::nearby::RequestFrame request) { impl_->send(std::move(request)); }

std::vector<wire::nearby::ReplyFrame> Runtime::take_replies() { return impl_->take(); }

}  // namespace runtime_collab
