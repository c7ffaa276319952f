#pragma once
// A shared-file link handed over at start-up: admission by the received-file service, and what
// the window opens and says afterwards.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sharing/service_exchange.hpp"
#include "wire/messages.hpp"

namespace files::received_shares {

// Admission runs before the window shows anything; a silent service costs at most this.
inline constexpr std::chrono::milliseconds kAdmissionDeadline = sharing::kReceivedFileDeadline;

// Where the admitted file is available locally, and whether it is there already.
struct Admission {
    std::optional<std::filesystem::path> location;
    bool ready = false;
    friend bool operator==(const Admission&, const Admission&) = default;
};

// The decoded answer to Admit: the admission, or the resolved message for a refusal, the wrong
// variant, or a location that is empty, relative or holds a NUL.
std::expected<Admission, std::string> admission_from_result(const wire::ReceivedFileResult& result);

// One Admit exchange on the calling thread, bounded by `deadline`; failures are resolved
// messages. `service_fd` replaces the portal for tests (null: the portal).
std::expected<Admission, std::string> admit_share_link(const std::string& link,
                                                       std::chrono::milliseconds deadline = kAdmissionDeadline,
                                                       sharing::ServiceExchange::ServiceFd service_fd = nullptr);

// What the window does with the start-up outcome.
struct StartupView {
    std::optional<std::filesystem::path> folder;  // navigated to; none: the usual start folder
    std::optional<std::filesystem::path> select;  // an entry's name, selected and focused there
    std::string status;                           // resolved message
    friend bool operator==(const StartupView&, const StartupView&) = default;
};

// The outcome table. A location that exists and is not a folder is the shared file itself: its
// folder is opened with it selected, since listing a file would only show a load error.
StartupView startup_view(const std::expected<Admission, std::string>& outcome);

}  // namespace files::received_shares
