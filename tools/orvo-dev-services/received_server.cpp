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

std::optional<wire::ReceivedFileRefusal> parse_received_refusal(std::string_view name) {
    for (std::uint64_t i = 0; i < wire::kReceivedFileRefusals; ++i)
        if (wire::name(wire::ReceivedFileRefusal(i)) == name) return wire::ReceivedFileRefusal(i);
    return std::nullopt;
}

std::expected<fs::path, std::string> prepare_portal_socket(std::string_view name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return std::unexpected(std::string("XDG_RUNTIME_DIR is not set"));
    fs::path portal = fs::path(runtime) / "orvo" / "portal";
    for (const auto& folder : {portal.parent_path(), portal})
        if (auto p = safe_io::ensure_private_folder(folder); !p)
            return std::unexpected(folder.string() + ": " + std::strerror(p.error()));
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
    static std::atomic<std::uint8_t> serial{0};
    wire::AdmissionRecord record;
    record.ids[0].fill(0xA1);
    record.ids[1].fill(++serial);
    record.state = options.ready ? 1 : 0;
    record.location = wire::AdmissionLocation{options.location.string(), options.ready};
    return {wire::Admitted{false, record}, what + " -> Admitted at " + options.location.string() +
                                               (options.ready ? " (ready)" : " (mount starting)")};
}

std::expected<std::unique_ptr<ReceivedServer>, std::string> ReceivedServer::listen(const fs::path& socket,
                                                                                  ReceivedServiceOptions options,
                                                                                  Log log) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string native = socket.string();
    if (native.size() >= sizeof addr.sun_path) return std::unexpected(native + ": " + std::strerror(ENAMETOOLONG));
    std::memcpy(addr.sun_path, native.c_str(), native.size() + 1);
    if (auto c = clear_stale_socket(socket, addr); !c) return std::unexpected(c.error());

    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return std::unexpected(errno_text("socket"));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return std::unexpected(errno_text("binding " + native));
    Fd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (::listen(fd.get(), 16) != 0 || stop.get() < 0) {
        std::string why = errno_text("listening on " + native);
        ::unlink(native.c_str());
        return std::unexpected(why);
    }
    auto server = std::unique_ptr<ReceivedServer>(
        new ReceivedServer(socket, fd.release(), stop.release(), std::move(options), std::move(log)));
    struct stat st;
    if (::lstat(native.c_str(), &st) == 0) server->socket_ino_ = st.st_ino;
    return server;
}

ReceivedServer::ReceivedServer(fs::path socket, int listen_fd, int stop_fd, ReceivedServiceOptions options, Log log)
    : socket_(std::move(socket)), listen_fd_(listen_fd), stop_fd_(stop_fd), options_(std::move(options)),
      log_(std::move(log)) {}

ReceivedServer::~ReceivedServer() {
    stop();
    close_listening(socket_, socket_ino_, listen_fd_);
    ::close(stop_fd_);
}

void ReceivedServer::stop() noexcept {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
}

void ReceivedServer::log(std::string_view line) {
    if (!log_) return;
    std::lock_guard lock(log_mutex_);
    log_(line);
}

void ReceivedServer::run() {
    serve_connections(listen_fd_, stop_fd_, [this](int fd) { serve(fd); }, [this](std::string_view l) { log(l); });
}

void ReceivedServer::serve(int fd) {
    auto deadline = std::chrono::steady_clock::now() + options_.read_deadline;
    std::array<std::uint8_t, 4> head{};
    if (!read_exact(fd, reinterpret_cast<char*>(head.data()), head.size(), stop_fd_, deadline)) {
        log("connection closed before a request");
        return;
    }
    std::uint32_t length = wire::frame_length(head);
    ReceivedAnswer answer;
    if (length == 0 || length > wire::kMaxBody) {
        answer = {wire::Refused<wire::ReceivedFileRefusal>{wire::ReceivedFileRefusal::FrameTooLarge},
                  "request of " + std::to_string(length) + " bytes -> Refused(FrameTooLarge)"};
    } else {
        std::string body(length, '\0');
        if (!read_exact(fd, body.data(), body.size(), stop_fd_, deadline)) {
            log("request truncated: expected " + std::to_string(length) + " bytes");
            return;
        }
        if (options_.silent) {
            log("request of " + std::to_string(length) + " bytes read; silent, holding the connection");
            char sink[512];
            while (wait_for(fd, POLLIN, stop_fd_, std::chrono::steady_clock::time_point::max()) == Wait::Ready) {
                ssize_t got = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) break;
            }
            log("silent connection closed");
            return;
        }
        answer = answer_received(body, options_);
    }
    auto encoded = wire::encode(wire::ReceivedFileResponse{wire::kReceivedFileVersion, answer.result});
    if (!encoded) {
        log(answer.log + " (cannot encode the answer: " + encoded.error().text + ")");
        return;
    }
    if (!write_all(fd, frame(*encoded), stop_fd_)) answer.log += " (peer gone before the answer)";
    log(answer.log);
}

}  // namespace orvo_dev
