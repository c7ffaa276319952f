/*
 * Implements the received-file service: a lookup from refusal names to codes, the portal socket
 * path, a pure function that maps one request body to a result and a log line, and a server built
 * on a Listener. run hands each accepted connection to serve. serve reads a 4-byte length head and
 * then the body under one shared deadline, builds the answer with answer_received, writes one
 * framed reply and returns. The listener's stop fd goes to every read, wait and write, so stop()
 * interrupts a connection blocked at any of those steps. log_mutex_ serializes log calls coming
 * from different connections.
 */
#include "received_service.hpp"
#include "socket_io.hpp"

#include <safe_io/private_folder.hpp>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <thread>

namespace orvo_dev {

namespace fs = std::filesystem;

// Tries each code from 0 up to kReceivedFileRefusals and returns the first whose wire name matches
// `name` exactly; an unknown or differently cased name gives nullopt.
std::optional<wire::ReceivedFileRefusal> parse_received_refusal(std::string_view name) {
    for (std::uint64_t i = 0; i < wire::kReceivedFileRefusals; ++i)
        if (wire::name(wire::ReceivedFileRefusal(i)) == name) return wire::ReceivedFileRefusal(i);
    return std::nullopt;
}

std::expected<fs::path, std::string> prepare_portal_socket(std::string_view name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return std::unexpected(std::string("XDG_RUNTIME_DIR is not set"));
    fs::path portal = fs::path(runtime) / "orvo" / "portal";
    // The parent "orvo" is handled before "portal" so that the inner folder has somewhere to go;
    // the first failure returns that folder's path with its errno text.
    for (const auto& folder : {portal.parent_path(), portal})
        if (auto p = safe_io::ensure_private_folder(folder); !p)
            return std::unexpected(folder.string() + ": " + std::strerror(p.error()));
    // Only the path is returned; the socket file itself is neither created nor checked here.
    return portal / std::string(name);
}

ReceivedAnswer answer_received(std::string_view body, const ReceivedServiceOptions& options) {
    using Refused = wire::Refused<wire::ReceivedFileRefusal>;
    auto request = wire::decode_received_file_request(body);
    if (!request)
        return {Refused{wire::ReceivedFileRefusal::InvalidRequest},
                "undecodable request (" + request.error().text + ") -> Refused(InvalidRequest)"};
    if (request->version != wire::kReceivedFileVersion)
        return {Refused{wire::ReceivedFileRefusal::UnsupportedVersion},
                "request version " + std::to_string(request->version) + " -> Refused(UnsupportedVersion)"};
    const auto* admit = std::get_if<wire::Admit>(&request->body);
    if (!admit)
        return {Refused{wire::ReceivedFileRefusal::InvalidRequest},
                "operation " + std::to_string(request->body.index()) + " -> Refused(InvalidRequest)"};
    std::string what = "Admit (link of " + std::to_string(admit->link.size()) + " bytes)";
    if (options.refuse) {
        auto code = std::string(wire::name(*options.refuse));
        return {Refused{*options.refuse}, what + " -> Refused(" + code + ") as told"};
    }
    // Shared by all calls; the atomic increment gives consecutive admissions distinct second ids,
    // starting at 1 and cycling through 256 values.
    static std::atomic<std::uint8_t> serial{0};
    wire::AdmissionRecord record;
    record.ids[0].fill(0xA1);
    record.ids[1].fill(++serial);
    // 1 when ready, 0 while the mount starts; the location's flag carries the same choice.
    record.state = options.ready ? 1 : 0;
    record.location = wire::AdmissionLocation{options.location.string(), options.ready};
    return {wire::Admitted{false, record}, what + " -> Admitted at " + options.location.string() +
                                               (options.ready ? " (ready)" : " (mount starting)")};
}

std::expected<std::unique_ptr<ReceivedServer>, std::string> ReceivedServer::listen(const fs::path& socket,
                                                                                  ReceivedServiceOptions options,
                                                                                  Log log) {
    auto listener = Listener::open(socket);
    if (!listener) return std::unexpected(listener.error());
    return std::unique_ptr<ReceivedServer>(
        new ReceivedServer(std::move(*listener), std::move(options), std::move(log)));
}

ReceivedServer::ReceivedServer(std::unique_ptr<Listener> listener, ReceivedServiceOptions options, Log log)
    : listener_(std::move(listener)), options_(std::move(options)), log_(std::move(log)) {}

// stop() only signals the listener, which does the joining and socket removal.
ReceivedServer::~ReceivedServer() { stop(); }

void ReceivedServer::stop() noexcept { listener_->stop(); }

const fs::path& ReceivedServer::socket_path() const { return listener_->path(); }

void ReceivedServer::log(std::string_view line) {
    if (!log_) return;
    std::lock_guard lock(log_mutex_);
    log_(line);
}

void ReceivedServer::run() {
    listener_->run([this](int fd) { serve(fd); }, [this](std::string_view l) { log(l); });
}

void ReceivedServer::serve(int fd) {
    // One deadline covers both the head and the body, so a client that trickles bytes gets
    // read_deadline in total, not per read.
    auto deadline = std::chrono::steady_clock::now() + options_.read_deadline;
    std::array<std::uint8_t, 4> head{};
    if (!read_exact(fd, reinterpret_cast<char*>(head.data()), head.size(), listener_->stop_fd(), deadline)) {
        log("connection closed before a request");
        return;
    }
    std::uint32_t length = wire::frame_length(head);
    ReceivedAnswer answer;
    // A head announcing 0 or more than kMaxBody bytes is refused without reading the body.
    if (length == 0 || length > wire::kMaxBody) {
        answer = {wire::Refused<wire::ReceivedFileRefusal>{wire::ReceivedFileRefusal::FrameTooLarge},
                  "request of " + std::to_string(length) + " bytes -> Refused(FrameTooLarge)"};
    } else {
        std::string body(length, '\0');
        // A short body drops the connection with no answer at all.
        if (!read_exact(fd, body.data(), body.size(), listener_->stop_fd(), deadline)) {
            log("request truncated: expected " + std::to_string(length) + " bytes");
            return;
        }
        if (options_.silent) {
            log("request of " + std::to_string(length) + " bytes read; silent, holding the connection");
            char sink[512];
            // Silent mode waits with no deadline, reading and discarding whatever arrives until
            // the peer closes, a real error occurs or the stop fd fires; no answer is ever
            // written. MSG_DONTWAIT keeps a spurious wakeup from blocking past the stop fd.
            while (wait_for(fd, POLLIN, listener_->stop_fd(), std::chrono::steady_clock::time_point::max()) == Wait::Ready) {
                ssize_t got = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) break;
            }
            log("silent connection closed");
            return;
        }
        answer = answer_received(body, options_);
    }
    // Every answer, including the FrameTooLarge refusal, carries the current version.
    auto encoded = wire::encode(wire::ReceivedFileResponse{wire::kReceivedFileVersion, answer.result});
    if (!encoded) {
        log(answer.log + " (cannot encode the answer: " + encoded.error().text + ")");
        return;
    }
    // A failed write only adds a note; the line is logged either way.
    if (!write_all(fd, frame(*encoded), listener_->stop_fd())) answer.log += " (peer gone before the answer)";
    log(answer.log);
}

}  // namespace orvo_dev
