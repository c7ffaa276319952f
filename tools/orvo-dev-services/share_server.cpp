// The share service's socket: framing, the options that make it misbehave, and a clean exit.
#include "share_service.hpp"
#include "socket_io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <list>
#include <thread>
#include <utility>

namespace orvo_dev {

namespace fs = std::filesystem;

std::expected<std::unique_ptr<ShareServer>, std::string> ShareServer::listen(const fs::path& socket,
                                                                            fs::path workspace,
                                                                            ShareServiceOptions options, Log log,
                                                                            Clock now_ms) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string native = socket.string();
    if (native.size() >= sizeof addr.sun_path)
        return std::unexpected(native + ": " + std::strerror(ENAMETOOLONG));
    std::memcpy(addr.sun_path, native.c_str(), native.size() + 1);
    if (auto c = clear_stale_socket(socket, addr); !c) return std::unexpected(c.error());

    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return std::unexpected(errno_text("socket"));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return std::unexpected(errno_text("binding " + native));
    if (::listen(fd.get(), 16) != 0) {
        int e = errno;
        ::unlink(native.c_str());
        return std::unexpected("listening on " + native + ": " + std::strerror(e));
    }
    Fd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (stop.get() < 0) {
        int e = errno;
        ::unlink(native.c_str());
        return std::unexpected(std::string("eventfd: ") + std::strerror(e));
    }
    auto server = std::unique_ptr<ShareServer>(new ShareServer(socket, fd.release(), stop.release(),
                                                               ShareBook(std::move(workspace), std::move(now_ms)),
                                                               std::move(options), std::move(log)));
    struct stat st;
    if (::lstat(native.c_str(), &st) == 0) server->socket_ino_ = st.st_ino;
    return server;
}

ShareServer::ShareServer(fs::path socket, int listen_fd, int stop_fd, ShareBook book, ShareServiceOptions options,
                         Log log)
    : socket_(std::move(socket)),
      listen_fd_(listen_fd),
      stop_fd_(stop_fd),
      book_(std::move(book)),
      options_(std::move(options)),
      log_(std::move(log)) {}

ShareServer::~ShareServer() {
    stop();
    close_listening(socket_, socket_ino_, listen_fd_);
    ::close(stop_fd_);
}

void ShareServer::stop() noexcept {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
}

void ShareServer::log(std::string_view line) {
    if (!log_) return;
    std::lock_guard lock(log_mutex_);
    log_(line);
}

void ShareServer::run() {
    serve_connections(listen_fd_, stop_fd_, [this](int fd) { serve(fd); }, [this](std::string_view l) { log(l); });
}

void ShareServer::serve(int fd) {
    auto deadline = std::chrono::steady_clock::now() + options_.read_deadline;
    std::array<std::uint8_t, 4> head{};
    if (!read_exact(fd, reinterpret_cast<char*>(head.data()), head.size(), stop_fd_, deadline)) {
        log("connection closed before a request");
        return;
    }
    std::uint32_t length = wire::frame_length(head);
    ShareBook::Answer answer;
    if (length > wire::kMaxBody) {
        answer = {wire::Refused<wire::ShareRefusal>{wire::ShareRefusal::FrameTooLarge},
                  "request of " + std::to_string(length) + " bytes -> Refused(FrameTooLarge)"};
    } else {
        std::string body(length, '\0');
        if (!read_exact(fd, body.data(), body.size(), stop_fd_, deadline)) {
            log("request truncated: expected " + std::to_string(length) + " bytes");
            return;
        }
        if (options_.silent) {
            log("request of " + std::to_string(length) + " bytes read; silent, holding the connection");
            // Until the peer goes or the service stops; whatever else it sends is dropped.
            char sink[512];
            while (wait_for(fd, POLLIN, stop_fd_, std::chrono::steady_clock::time_point::max()) == Wait::Ready) {
                ssize_t got = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) break;
            }
            log("silent connection closed");
            return;
        }
        if (options_.refuse) {
            auto decoded = wire::decode_share_request(body);
            std::string what = decoded ? std::string(std::visit(
                                             [](const auto& op) -> const char* {
                                                 using T = std::decay_t<decltype(op)>;
                                                 if constexpr (std::is_same_v<T, wire::ShareWithPerson>) return "ShareWithPerson";
                                                 else if constexpr (std::is_same_v<T, wire::CreateLink>) return "CreateLink";
                                                 else return "Revoke";
                                             },
                                             decoded->body))
                                       : std::string("undecodable request");
            answer = {wire::Refused<wire::ShareRefusal>{*options_.refuse},
                      what + " -> Refused(" + std::string(wire::name(*options_.refuse)) + ") as told"};
        } else {
            std::lock_guard lock(book_mutex_);
            answer = book_.handle(body);
        }
    }
    if (options_.delay.count() > 0) {
        if (sleep_unless_stopped(stop_fd_, options_.delay) == Wait::Stopped) {
            log(answer.log + " (stopped before the delayed answer)");
            return;
        }
        answer.log += " after " + std::to_string(options_.delay.count()) + " ms";
    }
    auto encoded = wire::encode(wire::ShareResponse{wire::kShareVersion, answer.result});
    if (!encoded) {
        log(answer.log + " (cannot encode the answer: " + encoded.error().text + ")");
        return;
    }
    if (!write_all(fd, frame(*encoded), stop_fd_)) answer.log += " (peer gone before the answer)";
    log(answer.log);
}

}  // namespace orvo_dev
