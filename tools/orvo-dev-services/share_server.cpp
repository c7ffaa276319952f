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

// The listener is opened first, so a live service or a non-socket at the path fails before any
// book or options are kept. Its error text is returned unchanged. The constructor is private,
// which is why the server is built with new and not make_unique.
std::expected<std::unique_ptr<ShareServer>, std::string> ShareServer::listen(const fs::path& socket,
                                                                            fs::path workspace,
                                                                            ShareServiceOptions options, Log log,
                                                                            Clock now_ms) {
    auto listener = Listener::open(socket);
    if (!listener) return std::unexpected(listener.error());
    return std::unique_ptr<ShareServer>(new ShareServer(std::move(*listener),
                                                        ShareBook(std::move(workspace), std::move(now_ms)),
                                                        std::move(options), std::move(log)));
}

ShareServer::ShareServer(std::unique_ptr<Listener> listener, ShareBook book, ShareServiceOptions options, Log log)
    : listener_(std::move(listener)), book_(std::move(book)), options_(std::move(options)), log_(std::move(log)) {}

// stop() only writes the stop descriptor. listener_ is declared first, so it is destroyed after
// every other member; its destructor then closes the socket and removes the file.
ShareServer::~ShareServer() { stop(); }

void ShareServer::stop() noexcept { listener_->stop(); }

const fs::path& ShareServer::socket_path() const { return listener_->path(); }

// Connection threads log concurrently, so log_mutex_ lets one line through at a time. An empty Log
// drops every line.
void ShareServer::log(std::string_view line) {
    if (!log_) return;
    std::lock_guard lock(log_mutex_);
    log_(line);
}

void ShareServer::run() {
    // Each accepted descriptor reaches serve on a thread of its own. The listener closes it after
    // serve returns, so serve must never close it.
    listener_->run([this](int fd) { serve(fd); }, [this](std::string_view l) { log(l); });
}

void ShareServer::serve(int fd) {
    // A single deadline covers both the 4-byte head and the body. A peer that trickles bytes
    // cannot stretch it past read_deadline, which is 30 s by default.
    auto deadline = std::chrono::steady_clock::now() + options_.read_deadline;
    std::array<std::uint8_t, 4> head{};
    if (!read_exact(fd, reinterpret_cast<char*>(head.data()), head.size(), listener_->stop_fd(), deadline)) {
        log("connection closed before a request");
        return;
    }
    std::uint32_t length = wire::frame_length(head);
    ShareBook::Answer answer;
    // An oversized length is refused without reading or allocating the body, and the refusal is
    // still delayed and sent. For example, a head announcing kMaxBody + 1 bytes is answered with
    // FrameTooLarge.
    if (length > wire::kMaxBody) {
        answer = {wire::Refused<wire::ShareRefusal>{wire::ShareRefusal::FrameTooLarge},
                  "request of " + std::to_string(length) + " bytes -> Refused(FrameTooLarge)"};
    } else {
        // A length of 0 gives an empty body; read_exact then returns true at once.
        std::string body(length, '\0');
        if (!read_exact(fd, body.data(), body.size(), listener_->stop_fd(), deadline)) {
            log("request truncated: expected " + std::to_string(length) + " bytes");
            return;
        }
        if (options_.silent) {
            log("request of " + std::to_string(length) + " bytes read; silent, holding the connection");
            // Until the peer goes or the service stops; whatever else it sends is dropped.
            char sink[512];
            // The wait has no deadline, so only the peer closing, a recv error or a stop ends the
            // hold. A wake-up with no data gives EAGAIN and the loop waits again.
            while (wait_for(fd, POLLIN, listener_->stop_fd(), std::chrono::steady_clock::time_point::max()) == Wait::Ready) {
                ssize_t got = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) break;
            }
            log("silent connection closed");
            return;
        }
        if (options_.refuse) {
            // The body is decoded only to name the operation in the log. The book is never
            // consulted, so no attribute is written.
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
            // Every connection thread shares book_, and this lock lets only one handle run at a
            // time.
            std::lock_guard lock(book_mutex_);
            answer = book_.handle(body);
        }
    }
    // The delay comes after the book has handled the request. A stop during the delay therefore
    // leaves the file's grants written but unanswered.
    if (options_.delay.count() > 0) {
        if (sleep_unless_stopped(listener_->stop_fd(), options_.delay) == Wait::Stopped) {
            log(answer.log + " (stopped before the delayed answer)");
            return;
        }
        answer.log += " after " + std::to_string(options_.delay.count()) + " ms";
    }
    auto encoded = wire::encode(wire::ShareResponse{wire::kShareVersion, answer.result});
    // When encoding fails nothing is sent, and the peer only sees the connection close.
    if (!encoded) {
        log(answer.log + " (cannot encode the answer: " + encoded.error().text + ")");
        return;
    }
    // write_all has its own 30 s deadline, separate from the read deadline. A failed write is only
    // noted in the log.
    if (!write_all(fd, frame(*encoded), listener_->stop_fd())) answer.log += " (peer gone before the answer)";
    log(answer.log);
}

}  // namespace orvo_dev
