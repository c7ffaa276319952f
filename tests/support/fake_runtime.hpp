#pragma once
// The collaboration runtime played by a test: a Unix stream socket in a folder of the test's,
// served on a thread of its own by a function of the test's, one connection after another.
// Every wait also watches a stop pipe, so destroying it never waits on the client.
#include <wire/messages.hpp>
#include <wire/nearby.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace files::testing {

// A frame: the big-endian length, then the body.
inline std::string frame(std::string_view body) {
    auto n = wire::frame_length(std::uint32_t(body.size()));
    return std::string(reinterpret_cast<const char*>(n.data()), n.size()) + std::string(body);
}

inline std::string reply_bytes(std::uint64_t number, wire::nearby::Result r) {
    auto body = wire::nearby::encode(wire::nearby::ReplyFrame{number, std::move(r)});
    if (!body) std::abort();
    return frame(*body);
}

// One connection of the runtime played here; every wait also watches the runtime's stop pipe.
class Peer {
public:
    Peer(int fd, int stop) : fd_(fd), stop_(stop) {}

    std::optional<wire::nearby::RequestFrame> read_request() {
        std::string head, body;
        if (!read(4, head)) return std::nullopt;
        std::array<std::uint8_t, 4> h;
        std::memcpy(h.data(), head.data(), 4);
        if (!read(wire::frame_length(h), body)) return std::nullopt;
        auto f = wire::nearby::decode_request_frame(body);
        if (!f) return std::nullopt;
        return *f;
    }
    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(std::size_t(n));
        }
    }
    // Keeps the connection open, answering nothing, until the runtime is stopped or the client goes.
    void hold() {
        std::string sink;
        while (read(1, sink)) {
        }
    }

private:
    bool read(std::size_t n, std::string& into) {
        char buf[4096];
        while (n > 0) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN)) return false;
            auto got = ::recv(fd_, buf, std::min(n, sizeof buf), 0);
            if (got <= 0) return false;
            into.append(buf, std::size_t(got));
            n -= std::size_t(got);
        }
        return true;
    }
    int fd_;
    int stop_;
};

// The runtime: accepts connections one after another and runs `serve` on each (with the
// connection's index from 0); the connection closes when `serve` returns.
class FakeRuntime {
public:
    using Serve = std::function<void(Peer&, int connection)>;
    FakeRuntime(std::filesystem::path path, Serve serve) : path_(std::move(path)), serve_(std::move(serve)) {
        if (::pipe2(stop_, O_CLOEXEC) != 0) std::abort();
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string& p = path_.native();
        if (listen_ < 0 || p.size() >= sizeof addr.sun_path) std::abort();
        p.copy(addr.sun_path, p.size());
        if (::bind(listen_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 8) != 0)
            std::abort();
        thread_ = std::thread([this] { run(); });
    }
    ~FakeRuntime() {
        [[maybe_unused]] auto n = ::write(stop_[1], "x", 1);
        thread_.join();
        ::close(listen_);
        ::close(stop_[0]);
        ::close(stop_[1]);
        std::filesystem::remove(path_);
    }
    int connections() const { return connections_; }

private:
    void run() {
        for (;;) {
            pollfd p[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN)) return;
            int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            Peer peer(fd, stop_[0]);
            serve_(peer, connections_++);
            ::close(fd);
        }
    }
    std::filesystem::path path_;
    Serve serve_;
    int listen_ = -1;
    int stop_[2] = {-1, -1};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace files::testing
