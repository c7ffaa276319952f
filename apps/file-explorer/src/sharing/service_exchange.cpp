#include "sharing/service_exchange.hpp"

#include "i18n/i18n.hpp"
#include "runtime_portal/portal.hpp"

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

namespace files::sharing {

namespace {

using Clock = std::chrono::steady_clock;

// The failing step of an exchange; each service names its own message for it.
enum class Row {
    Runtime,
    NoSocket,
    CloneFailed,
    FdInvalid,
    Encode,
    TooLarge,
    Write,
    NoResponse,
    Oversized,
    Truncated,
    Invalid,
};

struct Failure {
    Row row;
    std::string error;  // the system's or the encoder's text, for the rows that show one
};

struct RowMessage {
    std::string_view id;
    bool shows_error;
};

// Indexed by Row.
constexpr RowMessage kShareRows[] = {
    {"files-share-runtime-failed", true},      {"files-share-unavailable-error", true},
    {"files-share-unavailable-error", true},   {"files-share-unavailable-error", true},
    {"files-share-encode-failed", true},       {"files-share-request-too-large", false},
    {"files-share-request-failed", true},      {"files-share-no-response", true},
    {"files-share-response-too-large", false}, {"files-share-response-truncated", true},
    {"files-share-response-invalid", true},
};
constexpr RowMessage kReceivedRows[] = {
    {"files-received-runtime-failed", true},      {"files-received-not-available", false},
    {"files-received-fd-clone-failed", false},    {"files-received-fd-invalid", false},
    {"files-received-encode-failed", false},      {"files-received-request-too-large", false},
    {"files-received-unavailable", false},        {"files-received-no-response", false},
    {"files-received-response-too-large", false}, {"files-received-response-truncated", false},
    {"files-received-response-invalid", false},
};

std::string message(const RowMessage (&rows)[11], const Failure& f) {
    const auto& m = rows[std::size_t(f.row)];
    if (!m.shows_error) return i18n::tr(m.id);
    return i18n::tr_args(m.id, i18n::MessageArgs().set("error", f.error));
}

std::string errno_text(int e) { return std::strerror(e); }

std::string deadline_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return "no answer within " + std::to_string(d.count() / 1000) + " s";
    return "no answer within " + std::to_string(d.count()) + " ms";
}

// One exchange on its own runtime. Each step starts one asynchronous operation and runs the
// runtime until it completes, the deadline passes or the stop token fires.
class Exchange {
public:
    Exchange(asio::io_context& io, std::chrono::milliseconds deadline, const std::stop_token& stop)
        : io_(io), socket_(io), deadline_(deadline), until_(Clock::now() + deadline), stop_(stop) {}

    std::expected<void, Failure> connect(const std::filesystem::path& path) {
        const auto& p = path.native();
        // The endpoint would refuse (by throwing) or a C caller would truncate; say why instead.
        if (p.size() >= sizeof(sockaddr_un{}.sun_path))
            return std::unexpected(Failure{Row::NoSocket, errno_text(ENAMETOOLONG)});
        if (p.find('\0') != std::string::npos) return std::unexpected(Failure{Row::NoSocket, errno_text(EINVAL)});
        asio::local::stream_protocol::endpoint ep(p);
        auto r = await([&](auto handler) { socket_.async_connect(ep, handler); });
        if (!r) return std::unexpected(Failure{interrupted_ ? Row::NoResponse : Row::NoSocket, r.error()});
        return {};
    }

    // Takes the portal's descriptor through a duplicate of our own.
    std::expected<void, Failure> adopt(int portal_fd) {
        int fd = ::fcntl(portal_fd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return std::unexpected(Failure{Row::CloneFailed, errno_text(errno)});
        // Only a socket is written with MSG_NOSIGNAL; a pipe or file here could raise SIGPIPE.
        int type = 0, domain = 0;
        socklen_t len = sizeof type;
        bool stream = ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
        len = sizeof domain;
        bool local = ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && domain == AF_UNIX;
        int flags = stream && local ? ::fcntl(fd, F_GETFL) : -1;
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
            ::close(fd);
            return std::unexpected(Failure{Row::FdInvalid, "not a Unix stream socket"});
        }
        asio::error_code ec;
        socket_.assign(asio::local::stream_protocol(), fd, ec);
        if (ec) {
            ::close(fd);
            return std::unexpected(Failure{Row::FdInvalid, ec.message()});
        }
        return {};
    }

    std::expected<std::string, Failure> round_trip(const std::string& request) {
        auto head = wire::frame_length(std::uint32_t(request.size()));
        std::array<asio::const_buffer, 2> out = {asio::buffer(head), asio::buffer(request)};
        auto sent = await([&](auto handler) { asio::async_write(socket_, out, handler); });
        if (!sent) return std::unexpected(Failure{interrupted_ ? Row::NoResponse : Row::Write, sent.error()});

        std::array<std::uint8_t, 4> length{};
        auto got = await([&](auto handler) { asio::async_read(socket_, asio::buffer(length), handler); });
        if (!got) return std::unexpected(Failure{Row::NoResponse, got.error()});
        auto n = wire::frame_length(length);
        // A length of 0 is refused like one too large, and nothing more is awaited.
        if (n == 0 || n > wire::kMaxBody) return std::unexpected(Failure{Row::Oversized, {}});

        std::string body(n, '\0');
        auto read = await([&](auto handler) { asio::async_read(socket_, asio::buffer(body), handler); });
        if (!read) return std::unexpected(Failure{interrupted_ ? Row::NoResponse : Row::Truncated, read.error()});
        return body;
    }

private:
    // The error text when the operation failed, timed out or was cancelled.
    template <class Start>
    std::expected<void, std::string> await(Start start) {
        std::optional<asio::error_code> result;
        start([&result](const asio::error_code& ec, auto&&...) { result = ec; });
        io_.restart();
        // A stop requested before the restart was undone by it; one after it stops the run below.
        if (!stop_.stop_requested()) io_.run_until(until_);
        if (result) {
            if (!*result) return {};
            return std::unexpected(result->message());
        }
        // The pending operation is dropped with the socket and the runtime, never invoked.
        interrupted_ = true;
        if (stop_.stop_requested()) return std::unexpected(std::string("the exchange was cancelled"));
        return std::unexpected(deadline_text(deadline_));
    }

    asio::io_context& io_;
    asio::local::stream_protocol::socket socket_;
    std::chrono::milliseconds deadline_;
    Clock::time_point until_;
    const std::stop_token& stop_;
    bool interrupted_ = false;
};

template <class Message, class Connect>
std::expected<std::string, Failure> run(std::chrono::milliseconds deadline, const std::stop_token& stop,
                                        const Message& request, bool empty_allowed, Connect connect) {
    try {
        std::optional<asio::io_context> io;
        std::optional<Exchange> ex;
        try {
            io.emplace(1);
            // The first socket brings up the I/O driver (epoll and its wake-up descriptors).
            ex.emplace(*io, deadline, stop);
        } catch (const std::system_error& e) {
            return std::unexpected(Failure{Row::Runtime, e.code().message()});
        }
        std::stop_callback on_stop(stop, [&io] { io->stop(); });
        // A worker stopped before it got here does not bother the service at all.
        if (stop.stop_requested()) return std::unexpected(Failure{Row::NoResponse, "the exchange was cancelled"});
        if (auto c = connect(*ex); !c) return std::unexpected(c.error());
        auto bytes = wire::encode(request);
        if (!bytes) return std::unexpected(Failure{Row::Encode, bytes.error().text});
        if (bytes->size() > wire::kMaxBody || (!empty_allowed && bytes->empty()))
            return std::unexpected(Failure{Row::TooLarge, {}});
        return ex->round_trip(*bytes);
    } catch (const std::exception& e) {
        // Nothing in Asio should throw past the checks above; if it does, it stays here.
        return std::unexpected(Failure{Row::Runtime, e.what()});
    }
}

}  // namespace

std::expected<wire::ShareResult, std::string> ServiceExchange::share(const std::filesystem::path& socket,
                                                                     const wire::ShareOperation& operation) const {
    auto body = run(deadline_, stop_, wire::ShareRequest{wire::kShareVersion, operation}, true,
                    [&](Exchange& ex) { return ex.connect(socket); });
    if (!body) return std::unexpected(message(kShareRows, body.error()));
    auto response = wire::decode_share_response(*body);
    if (!response) return std::unexpected(message(kShareRows, Failure{Row::Invalid, response.error().text}));
    return std::move(response->body);
}

std::expected<wire::ReceivedFileResult, std::string> ServiceExchange::received_file(
    const wire::ReceivedFileOperation& operation) const {
    auto body = run(deadline_, stop_, wire::ReceivedFileRequest{wire::kReceivedFileVersion, operation}, false,
                    [this](Exchange& ex) -> std::expected<void, Failure> {
                        auto service_fd = service_fd_ ? service_fd_ : &runtime_portal::service_fd;
                        auto fd = service_fd("orvo-fs");
                        if (!fd) fd = service_fd("fs");
                        if (!fd) return std::unexpected(Failure{Row::NoSocket, {}});
                        return ex.adopt(*fd);
                    });
    if (!body) return std::unexpected(message(kReceivedRows, body.error()));
    auto response = wire::decode_received_file_response(*body);
    if (!response) return std::unexpected(message(kReceivedRows, Failure{Row::Invalid, response.error().text}));
    return std::move(response->body);
}

std::string refused_message(wire::ShareRefusal code) {
    return i18n::tr_args("files-share-refused", i18n::MessageArgs().set("code", wire::name(code)));
}

std::string refused_message(wire::ReceivedFileRefusal code) {
    return i18n::tr_args("files-received-refused", i18n::MessageArgs().set("code", wire::name(code)));
}

}  // namespace files::sharing
