#include "received_shares/received_shares.hpp"

#include <sys/stat.h>

#include <type_traits>
#include <variant>

#include "i18n/i18n.hpp"

namespace files::received_shares {

namespace {

// The service decides where the file is; a path we would resolve against our own working folder,
// or one the system would cut at a NUL, is not a place it can have meant.
bool usable_location(const std::string& p) {
    return !p.empty() && p.front() == '/' && p.find('\0') == std::string::npos;
}

}  // namespace

std::expected<Admission, std::string> admission_from_result(const wire::ReceivedFileResult& result) {
    return std::visit(
        [](const auto& r) -> std::expected<Admission, std::string> {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, wire::Refused<wire::ReceivedFileRefusal>>) {
                return std::unexpected(sharing::refused_message(r.code));
            } else if constexpr (std::is_same_v<T, wire::RecordOnly>) {
                return std::unexpected(i18n::tr("files-received-wrong-response"));
            } else {
                const auto& location = r.record.location;
                if (!location) return Admission{};
                if (!usable_location(location->path))
                    return std::unexpected(i18n::tr("files-received-response-invalid"));
                return Admission{std::filesystem::path(location->path), location->ready};
            }
        },
        result);
}

std::expected<Admission, std::string> admit_share_link(const std::string& link, std::chrono::milliseconds deadline,
                                                       sharing::ServiceExchange::ServiceFd service_fd) {
    sharing::ServiceExchange exchange(deadline, {}, service_fd);
    auto result = exchange.received_file(wire::Admit{link});
    if (!result) return std::unexpected(std::move(result.error()));
    return admission_from_result(*result);
}

StartupView startup_view(const std::expected<Admission, std::string>& outcome) {
    if (!outcome) return {std::nullopt, std::nullopt, outcome.error()};
    if (!outcome->location) return {std::nullopt, std::nullopt, i18n::tr("files-received-admitted")};
    const auto& at = *outcome->location;
    StartupView view{at, std::nullopt,
                     i18n::tr(outcome->ready ? "files-received-file" : "files-received-mount-starting")};
    // Followed: a link to a folder is a folder to open.
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && at.has_parent_path() && at != at.root_path()) {
        view.folder = at.parent_path();
        view.select = at.filename();
    }
    return view;
}

}  // namespace files::received_shares
