#pragma once
// One framed request and one framed response over a Unix stream socket with a local platform
// service: the share service at a socket path, the received-file service through the portal.
//
// Blocking; call it off the UI loop. Each call builds and drops its own single-threaded I/O
// runtime on the calling thread, opens its own connection and keeps nothing afterwards. A
// failure is a catalogue message already resolved in the process locale.
//
// Departures from "wait as long as the peer holds on":
//  - every exchange has a deadline, after which it ends with the "did not respond" message: a
//    silent service must not keep a worker thread and the window's pending mark forever;
//  - a stop token cancels a running exchange at once (closing the window requests it through
//    the worker's std::jthread / std::stop_source), so the window joins its worker without
//    waiting on the peer.
#include "wire/messages.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace files::sharing {

inline constexpr std::chrono::milliseconds kShareDeadline = std::chrono::seconds(60);
// Admission runs while the window is being built: a silent service must not hold it back long.
inline constexpr std::chrono::milliseconds kReceivedFileDeadline = std::chrono::seconds(10);

class ServiceExchange {
public:
    // Where the received-file exchange asks for its descriptor: the portal's `service_fd` unless a
    // test hands descriptors of its own. The descriptor stays the provider's.
    using ServiceFd = std::optional<int> (*)(std::string_view name);

    explicit ServiceExchange(std::chrono::milliseconds deadline, std::stop_token stop = {},
                             ServiceFd service_fd = nullptr)
        : deadline_(deadline), stop_(std::move(stop)), service_fd_(service_fd) {}

    // The share service at `socket` (an absolute path); the request goes out as version 2.
    std::expected<wire::ShareResult, std::string> share(const std::filesystem::path& socket,
                                                        const wire::ShareOperation& operation) const;
    // The received-file service: the portal's "orvo-fs", else its "fs"; version 1.
    std::expected<wire::ReceivedFileResult, std::string> received_file(
        const wire::ReceivedFileOperation& operation) const;

private:
    std::chrono::milliseconds deadline_;
    std::stop_token stop_;
    ServiceFd service_fd_;
};

// The refusal rows, decided by the callers from a decoded body: "files-share-refused" and
// "files-received-refused" with the code's name.
std::string refused_message(wire::ShareRefusal code);
std::string refused_message(wire::ReceivedFileRefusal code);

}  // namespace files::sharing
