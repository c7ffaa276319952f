#pragma once
// Socket plumbing the dev services share: a listening socket that replaces only a stale one,
// framed reads and writes that watch a stop descriptor.
#include "wire/codec.hpp"

#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace orvo_dev {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

std::string errno_text(const std::string& what);

enum class Wait { Ready, Stopped, TimedOut, Failed };

// Waits for `fd` (none when negative) to be ready for `events`, watching the stop descriptor too.
Wait wait_for(int fd, short events, int stop_fd, std::chrono::steady_clock::time_point deadline);
Wait sleep_unless_stopped(int stop_fd, std::chrono::milliseconds ms);
// Reads exactly n bytes; false on end of stream, an error, the deadline or a stop.
bool read_exact(int fd, char* out, std::size_t n, int stop_fd, std::chrono::steady_clock::time_point deadline);
bool write_all(int fd, std::string_view bytes, int stop_fd);
// The 4-byte big-endian length, then the body.
std::string frame(const std::string& body);
// A socket file left by a service that is gone can be replaced; a live one or any other file not.
std::expected<void, std::string> clear_stale_socket(const std::filesystem::path& path, const sockaddr_un& addr);

// A listening Unix stream socket and the descriptor that stops serving it. Binding replaces only
// a stale socket; closing removes the file only if it is still ours (the same inode): another
// service may have taken the path since.
class Listener {
public:
    static std::expected<std::unique_ptr<Listener>, std::string> open(const std::filesystem::path& socket);
    ~Listener();  // stops, closes, removes the socket file
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Accepts connections until stop(), serving each on a thread of its own; every connection is
    // closed after `serve` returns. Serving must watch stop_fd() too, so the joins at the end
    // never wait on a peer.
    void run(const std::function<void(int fd)>& serve, const std::function<void(std::string_view)>& log);
    // Safe from a signal handler and from any thread.
    void stop() noexcept;
    int stop_fd() const { return stop_fd_; }
    const std::filesystem::path& path() const { return socket_; }

private:
    Listener(std::filesystem::path socket, int listen_fd, int stop_fd, ino_t ino)
        : socket_(std::move(socket)), listen_fd_(listen_fd), stop_fd_(stop_fd), ino_(ino) {}
    std::filesystem::path socket_;
    int listen_fd_;
    int stop_fd_;
    ino_t ino_;
};

}  // namespace orvo_dev
