// The devices' sockets: framing, one thread per connection, and a clean exit.
#include "nearby_service.hpp"

#include "wire/messages.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>

namespace orvo_dev {

namespace fs = std::filesystem;
namespace nb = wire::nearby;

namespace {

// Joins a description with the current errno text, so it must be called before anything else can
// change errno.
std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Waits for one of `fds` to be readable or the stop descriptor to fire: the index of the ready
// one, -1 when stopped or failed, -2 at the deadline.
int wait_readable(const std::vector<int>& fds, int stop_fd, std::chrono::steady_clock::time_point deadline) {
    // The stop descriptor sits at index 0, which is why ready indexes are shifted by one and why a
    // stop wins over ready sockets.
    std::vector<pollfd> p{{stop_fd, POLLIN, 0}};
    for (int fd : fds) p.push_back({fd, POLLIN, 0});
    for (;;) {
        int timeout = -1;
        if (deadline != std::chrono::steady_clock::time_point::max()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return -2;
            // Capped so the milliseconds fit poll's int timeout; the loop recomputes what is left
            // after each wake.
            timeout = int(std::min<long long>(left.count(), 1'000'000));
        }
        int n = ::poll(p.data(), p.size(), timeout);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (p[0].revents & POLLIN)) return -1;
        for (std::size_t i = 1; i < p.size(); ++i)
            if (p[i].revents) return int(i - 1);
    }
}

bool read_exact(int fd, char* out, std::size_t n, int stop_fd, std::chrono::steady_clock::time_point deadline) {
    while (n > 0) {
        // The deadline covers the whole read, not each chunk.
        if (wait_readable({fd}, stop_fd, deadline) != 0) return false;
        ssize_t got = ::recv(fd, out, n, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero bytes means the peer closed the connection.
        if (got <= 0) return false;
        out += got;
        n -= std::size_t(got);
    }
    return true;
}

bool write_all(int fd, std::string_view bytes, int stop_fd) {
    // A reader that stops draining the socket is given up on after 30 seconds for the whole write.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!bytes.empty()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        std::array<pollfd, 2> p{{{stop_fd, POLLIN, 0}, {fd, POLLOUT, 0}}};
        int n = ::poll(p.data(), 2, int(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (p[0].revents & POLLIN)) return false;
        // A poll timeout loops back to the deadline check.
        if (n == 0) continue;
        // MSG_NOSIGNAL: a window gone meanwhile must not kill the service.
        ssize_t put = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (put <= 0) return false;
        bytes.remove_prefix(std::size_t(put));
    }
    return true;
}

// A socket file left by a runtime that is gone can be replaced; a live one or any other file not.
std::expected<void, std::string> clear_stale_socket(const fs::path& path, const sockaddr_un& addr) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(errno_text(path.string()));
    }
    if (!S_ISSOCK(st.st_mode)) return std::unexpected(path.string() + " exists and is not a socket");
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return std::unexpected(errno_text("socket"));
    // A listener accepting the connect means the path is in use; ECONNREFUSED means nobody listens
    // there.
    int r = ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    int e = errno;
    ::close(probe);
    if (r == 0) return std::unexpected("a runtime already listens on " + path.string());
    if (e != ECONNREFUSED) return std::unexpected(path.string() + ": " + std::strerror(e));
    // Only a socket proven to have no listener is removed.
    if (::unlink(path.c_str()) != 0) return std::unexpected(errno_text("removing the stale " + path.string()));
    return {};
}

}  // namespace

std::expected<std::unique_ptr<NearbyServer>, std::string> NearbyServer::listen(const fs::path& folder, NearbyHub& hub,
                                                                              NearbyHub::Log log) {
    // Folders made here are private; folders already there are left as they are.
    fs::path made;
    for (const auto& part : folder) {
        // Each prefix of the folder is created in turn; existing ones, such as the root, just
        // report EEXIST.
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text(made.string()));
    }
    auto server = std::unique_ptr<NearbyServer>(new NearbyServer(hub, std::move(log)));
    // Nothing reads the eventfd, so after stop() it stays readable for every poll that watches it.
    server->stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (server->stop_fd_ < 0) return std::unexpected(errno_text("eventfd"));
    for (const auto& name : hub.device_names()) {
        fs::path path = folder / (name + ".sock");
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string native = path.string();
        // The path and its terminating NUL must fit sun_path.
        if (native.size() >= sizeof addr.sun_path) return std::unexpected(native + ": " + std::strerror(ENAMETOOLONG));
        std::memcpy(addr.sun_path, native.c_str(), native.size() + 1);
        if (auto c = clear_stale_socket(path, addr); !c) return std::unexpected(c.error());
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return std::unexpected(errno_text("socket"));
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            int e = errno;
            ::close(fd);
            return std::unexpected("binding " + native + ": " + std::strerror(e));
        }
        struct stat st{};
        ::lstat(native.c_str(), &st);
        // Registered before listen so the destructor removes it whatever follows.
        server->listen_fds_.push_back(fd);
        server->paths_.push_back(path);
        // The inode lets the destructor tell its own socket file from one bound later at the same
        // path.
        server->inodes_.push_back(st.st_ino);
        // A backlog of 16 pending connections per device.
        if (::listen(fd, 16) != 0) return std::unexpected(errno_text("listening on " + native));
    }
    return server;
}

NearbyServer::~NearbyServer() {
    // Signals the stop before the listeners close.
    stop();
    for (std::size_t i = 0; i < listen_fds_.size(); ++i) {
        ::close(listen_fds_[i]);
        // Only our own socket: another runtime may have taken the path since.
        struct stat st;
        if (::lstat(paths_[i].c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == inodes_[i])
            ::unlink(paths_[i].c_str());
    }
    if (stop_fd_ >= 0) ::close(stop_fd_);
}

void NearbyServer::stop() noexcept {
    std::uint64_t one = 1;
    if (stop_fd_ >= 0) {
        [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
    }
}

fs::path NearbyServer::socket_of(std::string_view device) const {
    const auto& names = hub_.device_names();
    // Paths were added in device order, so an index matches; an unknown device yields an empty
    // path.
    for (std::size_t i = 0; i < names.size() && i < paths_.size(); ++i)
        if (names[i] == device) return paths_[i];
    return {};
}

void NearbyServer::run() {
    struct Connection {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Connection> connections;
    const auto& names = hub_.device_names();
    for (;;) {
        // Reaps connections whose thread has finished; the list lets entries go without moving the
        // rest.
        std::erase_if(connections, [](const Connection& c) { return c.done->load(); });
        int ready = wait_readable(listen_fds_, stop_fd_, std::chrono::steady_clock::time_point::max());
        if (ready < 0) break;
        // The listener's index is the device index, since sockets were bound in device-name order.
        int fd = ::accept4(listen_fds_[std::size_t(ready)], nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
            if (log_) log_(errno_text("accept"));
            // Out of descriptors and the like: wait a little rather than spin.
            if (wait_readable({}, stop_fd_, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)) == -1)
                break;
            continue;
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::string device = names[std::size_t(ready)];
        connections.push_back({std::jthread([this, fd, done, device] {
                                   // The thread closes its own descriptor and then marks itself
                                   // done for reaping.
                                   serve(fd, device);
                                   ::close(fd);
                                   done->store(true);
                               }),
                               done});
    }
    // Every connection watches the stop descriptor, so these joins do not wait on a window.
    connections.clear();
}

void NearbyServer::serve(int fd, const std::string& device) {
    // Each reply is a four-byte length followed by the encoded frame.
    auto reply = [&](const nb::ReplyFrame& frame) {
        auto encoded = nb::encode(frame);
        if (!encoded) {
            if (log_) log_(device + ": cannot encode a reply: " + encoded.error().text);
            return false;
        }
        auto len = wire::frame_length(std::uint32_t(encoded->size()));
        std::string bytes(reinterpret_cast<const char*>(len.data()), len.size());
        bytes += *encoded;
        return write_all(fd, bytes, stop_fd_);
    };
    for (;;) {
        std::array<std::uint8_t, 4> head{};
        // No deadline between requests: an idle window may wait until stop.
        if (!read_exact(fd, reinterpret_cast<char*>(head.data()), head.size(), stop_fd_,
                        std::chrono::steady_clock::time_point::max()))
            return;
        std::uint32_t length = wire::frame_length(head);
        if (length > wire::kMaxBody) {
            // The stream cannot be followed past a frame we will not read: refuse and hang up.
            reply(hub_.refuse_undecodable(device, {}, "frame of " + std::to_string(length) + " bytes is over the bound"));
            return;
        }
        std::string body(length, '\0');
        // Once a header arrives, its body must follow within 30 seconds.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        if (!read_exact(fd, body.data(), body.size(), stop_fd_, deadline)) {
            if (log_) log_(device + ": request truncated: expected " + std::to_string(length) + " bytes");
            return;
        }
        auto frame = nb::decode_request_frame(body);
        // Undecodable bodies get a refusal and the connection continues; a failed reply ends it.
        if (!reply(frame ? hub_.handle(device, *frame) : hub_.refuse_undecodable(device, body, frame.error().text)))
            return;
    }
}

}  // namespace orvo_dev
