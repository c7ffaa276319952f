/*
 * Provides Unix-socket helpers whose waits all go through wait_for, which polls a descriptor
 * together with the listener's eventfd so that a stop interrupts any read, write, sleep or accept.
 * Listener::open binds only after clear_stale_socket has removed a dead socket file, and records
 * the inode so the destructor removes only its own file. Listener::run accepts on the non-blocking
 * socket and starts one jthread per connection. Finished threads are reaped at each wake, and
 * every remaining one is joined before run returns. The eventfd counter is never read back, so
 * once stop() writes it, every later wait in every thread returns Stopped at once.
 */
#include "socket_io.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <thread>

namespace orvo_dev {

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

Wait wait_for(int fd, short events, int stop_fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return Wait::TimedOut;
        // Rounded up: a delay is never cut short by the millisecond granularity of poll.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        std::array<pollfd, 2> p{{{stop_fd, POLLIN, 0}, {fd, events, 0}}};
        // The timeout is capped at 1,000,000 ms. A time_point::max deadline is therefore served as
        // repeated slices, each of which ends with n == 0 and a fresh deadline check.
        int n = ::poll(p.data(), fd >= 0 ? 2 : 1, int(std::min<long long>(left.count(), 1'000'000)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Wait::Failed;
        }
        if (n == 0) continue;
        // Stop is tested before fd, so a stop wins even when data is also ready.
        if (p[0].revents & POLLIN) return Wait::Stopped;
        // Any revents, including POLLHUP or POLLERR, counts as Ready. The following recv or send
        // then reports end of stream or the error.
        if (fd >= 0 && p[1].revents) return Wait::Ready;
    }
}

Wait sleep_unless_stopped(int stop_fd, std::chrono::milliseconds ms) {
    Wait w = wait_for(-1, 0, stop_fd, std::chrono::steady_clock::now() + ms);
    // TimedOut here means the full sleep elapsed, so it is reported as Ready. Stopped and Failed
    // pass through unchanged.
    return w == Wait::TimedOut ? Wait::Ready : w;
}

bool read_exact(int fd, char* out, std::size_t n, int stop_fd, std::chrono::steady_clock::time_point deadline) {
    while (n > 0) {
        if (wait_for(fd, POLLIN, stop_fd, deadline) != Wait::Ready) return false;
        ssize_t got = ::recv(fd, out, n, MSG_DONTWAIT);
        // After a readiness report, EAGAIN means there was no data after all, and the loop waits
        // again. A result of 0 means end of stream, which is a failure.
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return false;
        out += got;
        n -= std::size_t(got);
    }
    return true;
}

bool write_all(int fd, std::string_view bytes, int stop_fd) {
    // The 30 s deadline runs from the call, not from each send.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!bytes.empty()) {
        if (wait_for(fd, POLLOUT, stop_fd, deadline) != Wait::Ready) return false;
        // MSG_NOSIGNAL: a peer gone meanwhile must not kill the service.
        ssize_t put = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (put <= 0) return false;
        bytes.remove_prefix(std::size_t(put));
    }
    return true;
}

std::string frame(const std::string& body) {
    auto len = wire::frame_length(std::uint32_t(body.size()));
    return std::string(reinterpret_cast<const char*>(len.data()), len.size()) + body;
}

// The probe connect tells the two cases apart. Success means a live service owns the path.
// ECONNREFUSED means nobody listens, so the file is unlinked. Any other error is returned as is.
// The probe closes when Fd goes out of scope.
std::expected<void, std::string> clear_stale_socket(const std::filesystem::path& path, const sockaddr_un& addr) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(errno_text(path.string()));
    }
    if (!S_ISSOCK(st.st_mode)) return std::unexpected(path.string() + " exists and is not a socket");
    Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe.get() < 0) return std::unexpected(errno_text("socket"));
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
        return std::unexpected("a service already listens on " + path.string());
    if (errno != ECONNREFUSED) return std::unexpected(errno_text(path.string()));
    if (::unlink(path.c_str()) != 0) return std::unexpected(errno_text("removing the stale " + path.string()));
    return {};
}

std::expected<std::unique_ptr<Listener>, std::string> Listener::open(const std::filesystem::path& socket) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string native = socket.string();
    // sun_path must also hold the terminating NUL, so a path exactly as long as sun_path is
    // refused.
    if (native.size() >= sizeof addr.sun_path) return std::unexpected(native + ": " + std::strerror(ENAMETOOLONG));
    std::memcpy(addr.sun_path, native.c_str(), native.size() + 1);
    if (auto c = clear_stale_socket(socket, addr); !c) return std::unexpected(c.error());

    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return std::unexpected(errno_text("socket"));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return std::unexpected(errno_text("binding " + native));
    // Failures after bind unlink the file that bind created. The Fd wrappers close the descriptors
    // on each early return.
    if (::listen(fd.get(), 16) != 0) {
        std::string why = errno_text("listening on " + native);
        ::unlink(native.c_str());
        return std::unexpected(why);
    }
    Fd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (stop.get() < 0) {
        std::string why = errno_text("eventfd");
        ::unlink(native.c_str());
        return std::unexpected(why);
    }
    struct stat st {};
    // The inode is taken after bind. If lstat fails it is 0.
    ino_t ino = ::lstat(native.c_str(), &st) == 0 ? st.st_ino : 0;
    return std::unique_ptr<Listener>(new Listener(socket, fd.release(), stop.release(), ino));
}

Listener::~Listener() {
    stop();
    ::close(listen_fd_);
    struct stat st;
    // The file is unlinked only if it is still a socket with the inode recorded at open, so a path
    // another service has taken since is left alone.
    if (::lstat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == ino_) ::unlink(socket_.c_str());
    ::close(stop_fd_);
}

void Listener::stop() noexcept {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
}

void Listener::run(const std::function<void(int fd)>& serve, const std::function<void(std::string_view)>& log) {
    const int listen_fd = listen_fd_, stop_fd = stop_fd_;
    struct Connection {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Connection> connections;
    for (;;) {
        // A jthread joins when destroyed. Only threads whose done flag is set are erased here, so
        // these joins return at once.
        std::erase_if(connections, [](const Connection& c) { return c.done->load(); });
        Wait w = wait_for(listen_fd, POLLIN, stop_fd, std::chrono::steady_clock::time_point::max());
        if (w == Wait::Stopped || w == Wait::Failed) break;
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // ECONNABORTED means the peer left before it was accepted. EAGAIN can follow a
            // readiness report when no connection is actually queued.
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
            log(errno_text("accept"));
            // Out of descriptors and the like: wait a little rather than spin.
            if (sleep_unless_stopped(stop_fd, std::chrono::milliseconds(100)) == Wait::Stopped) break;
            continue;
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        // serve is captured by reference. This holds because the clear() below joins every thread
        // before run returns. done is shared so that the thread can set it while the list still
        // holds it.
        connections.push_back({std::jthread([&serve, fd, done] {
                                   serve(fd);
                                   ::close(fd);
                                   done->store(true);
                               }),
                               done});
    }
    // Joining here waits on each serve. That is why serving must watch stop_fd, as run's contract
    // states.
    connections.clear();
}

}  // namespace orvo_dev
