#pragma once
// A local service played by a test: a Unix stream socket in a folder of the test's, served on a
// thread of its own from a script of raw bytes, pauses and closes, recording what arrived.
//
// Every connection runs the whole script; the connection closes when the script ends. Every
// wait also watches a stop pipe, so destroying the service never waits on a client, even one
// blocked on an answer that will not come.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace files::testing {

class FakeService {
public:
    struct Step {
        enum class Kind { Send, Pause, Read, ReadFrame, Hold, Close } kind;
        std::string bytes;
        std::chrono::milliseconds pause{};
        std::size_t count = 0;
    };
    static Step send(std::string bytes) { return {Step::Kind::Send, std::move(bytes)}; }
    static Step pause(std::chrono::milliseconds ms) { return {Step::Kind::Pause, {}, ms}; }
    // Reads exactly n bytes (or to the end of the stream).
    static Step read(std::size_t n) { return {Step::Kind::Read, {}, {}, n}; }
    // Reads a 4-byte big-endian length and that many bytes.
    static Step read_frame() { return {Step::Kind::ReadFrame}; }
    // Keeps the connection open without answering, reading whatever comes, until the service goes.
    static Step hold() { return {Step::Kind::Hold}; }
    static Step close() { return {Step::Kind::Close}; }

    // A frame: the big-endian length, then the body.
    static std::string frame(std::string_view body) {
        return frame_header(std::uint32_t(body.size())) + std::string(body);
    }
    static std::string frame_header(std::uint32_t n) {
        return {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    }
    // Each byte sent on its own, `gap` apart.
    static std::vector<Step> dribble(std::string_view bytes, std::chrono::milliseconds gap) {
        std::vector<Step> s;
        for (char c : bytes) {
            s.push_back(send(std::string(1, c)));
            s.push_back(pause(gap));
        }
        return s;
    }

    FakeService(std::filesystem::path socket_path, std::vector<Step> script)
        : path_(std::move(socket_path)), script_(std::move(script)) {
        if (::pipe2(stop_, O_CLOEXEC) != 0) std::abort();
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        auto p = path_.string();
        if (listen_ < 0 || p.size() >= sizeof addr.sun_path) std::abort();
        p.copy(addr.sun_path, p.size());
        std::filesystem::create_directories(path_.parent_path());
        if (::bind(listen_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 8) != 0)
            std::abort();
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeService() {
        stopping_ = true;
        [[maybe_unused]] auto n = ::write(stop_[1], "x", 1);
        thread_.join();
        ::close(listen_);
        ::close(stop_[0]);
        ::close(stop_[1]);
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Every byte that arrived, over all connections.
    std::string received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    int connections() const {
        std::lock_guard lock(mutex_);
        return connections_;
    }
    // Waits until at least `n` bytes have arrived.
    bool wait_received(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return received_.size() >= n; });
    }
    // Waits until `n` connections have run their script to the end (or the service goes).
    bool wait_finished(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return finished_ >= n; });
    }

private:
    // True when fd is readable; false when the service is going away.
    bool wait_readable(int fd, int timeout_ms = -1) const {
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        for (;;) {
            int r = ::poll(p, 2, timeout_ms);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0 || (p[1].revents & POLLIN)) return false;
            return p[0].revents != 0;
        }
    }
    // Reads up to n bytes; false at the end of the stream or when stopping.
    bool read_exactly(int fd, std::size_t n, std::string* into = nullptr) {
        char buf[65536];
        while (n > 0) {
            if (!wait_readable(fd)) return false;
            auto got = ::recv(fd, buf, std::min(n, sizeof buf), 0);
            if (got <= 0) return false;
            record(buf, std::size_t(got));
            if (into) into->append(buf, std::size_t(got));
            n -= std::size_t(got);
        }
        return true;
    }
    void record(const char* p, std::size_t n) {
        std::lock_guard lock(mutex_);
        received_.append(p, n);
        changed_.notify_all();
    }
    void serve() {
        while (!stopping_) {
            if (!wait_readable(listen_)) return;
            int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            {
                std::lock_guard lock(mutex_);
                ++connections_;
            }
            run_script(fd);
            ::close(fd);
            std::lock_guard lock(mutex_);
            ++finished_;
            changed_.notify_all();
        }
    }
    void run_script(int fd) {
        for (const auto& s : script_) {
            switch (s.kind) {
            case Step::Kind::Send: {
                std::size_t at = 0;
                while (at < s.bytes.size()) {
                    auto n = ::send(fd, s.bytes.data() + at, s.bytes.size() - at, MSG_NOSIGNAL);
                    if (n <= 0) return;
                    at += std::size_t(n);
                }
                break;
            }
            case Step::Kind::Pause: {
                pollfd p{stop_[0], POLLIN, 0};
                if (::poll(&p, 1, int(s.pause.count())) != 0) return;
                break;
            }
            case Step::Kind::Read:
                if (!read_exactly(fd, s.count)) return;
                break;
            case Step::Kind::ReadFrame: {
                std::string head;
                if (!read_exactly(fd, 4, &head)) return;
                auto n = std::uint32_t(std::uint8_t(head[0])) << 24 | std::uint32_t(std::uint8_t(head[1])) << 16 |
                         std::uint32_t(std::uint8_t(head[2])) << 8 | std::uint8_t(head[3]);
                if (!read_exactly(fd, n)) return;
                break;
            }
            case Step::Kind::Hold:
                while (read_exactly(fd, 1)) {
                }
                return;
            case Step::Kind::Close:
                return;
            }
        }
    }

    std::filesystem::path path_;
    std::vector<Step> script_;
    int listen_ = -1;
    int stop_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string received_;
    int connections_ = 0;
    int finished_ = 0;
};

}  // namespace files::testing
