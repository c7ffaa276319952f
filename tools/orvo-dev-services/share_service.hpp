#pragma once
// The workspace's share service played on one machine: it answers the window's share requests
// and keeps each file's grants in the file's `user.orvo.share`, where the window reads them.
//
// The service owns no state of its own: record ids and grants live in the workspace's extended
// attributes, so a restarted service sees the grants of the last run.
#include "wire/messages.hpp"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvo_dev {

class Listener;

inline constexpr const char* kAttrRecordId = "user.orvo.record-id";
inline constexpr const char* kAttrShare = "user.orvo.share";
inline constexpr const char* kAttrShareControl = "user.orvo.share-control";
// What the window reads of `user.orvo.share`, and how many grants it takes.
inline constexpr std::size_t kShareBound = 16384;
inline constexpr std::size_t kMaxGrants = 32;

using Clock = std::function<std::uint64_t()>;  // ms since the Unix epoch
std::uint64_t system_now_ms();

// "$XDG_RUNTIME_DIR/orvo/dev-share.sock"; nothing when the variable is unset or empty.
std::optional<std::filesystem::path> default_socket_path();

// Points the workspace's `user.orvo.share-control` at `socket` and gives every regular file below
// `workspace` that has none a random 16-byte `user.orvo.record-id`. Returns how many it gave.
std::expected<std::size_t, std::string> prepare_workspace(const std::filesystem::path& workspace,
                                                          const std::filesystem::path& socket);

// A refusal code by its variant name ("RecordNotFound").
std::optional<wire::ShareRefusal> parse_refusal(std::string_view name);

// The service's answers without a socket: one request body in, one result and a log line out.
// The file's projection is written before the result is returned.
class ShareBook {
public:
    explicit ShareBook(std::filesystem::path workspace, Clock now_ms = system_now_ms)
        : workspace_(std::move(workspace)), now_ms_(std::move(now_ms)) {}

    struct Answer {
        wire::ShareResult result;
        std::string log;
    };
    // Undecodable bodies are refused as InvalidRequest, other versions as UnsupportedVersion.
    Answer handle(std::string_view body);

private:
    Answer share_with_person(const wire::ShareWithPerson& op);
    Answer create_link(const wire::CreateLink& op);
    Answer revoke(const wire::Revoke& op);

    std::filesystem::path workspace_;
    Clock now_ms_;
};

struct ShareServiceOptions {
    std::optional<wire::ShareRefusal> refuse;  // answer every request with this refusal
    std::chrono::milliseconds delay{0};        // answer this late
    bool silent = false;                       // read the request, never answer, hold on
    // A peer must send its whole frame within this; a dev service should not gather dead peers.
    std::chrono::milliseconds read_deadline = std::chrono::seconds(30);
};

// The share service on a Unix stream socket: one framed request and one framed answer per
// connection, each connection on a thread of its own so a held or late one blocks no other.
class ShareServer {
public:
    using Log = std::function<void(std::string_view line)>;

    // Binds `socket` (a stale socket nobody listens on is replaced; anything else there is an
    // error) and listens.
    static std::expected<std::unique_ptr<ShareServer>, std::string> listen(const std::filesystem::path& socket,
                                                                           std::filesystem::path workspace,
                                                                           ShareServiceOptions options, Log log,
                                                                           Clock now_ms = system_now_ms);
    ~ShareServer();  // stops, joins every connection, removes the socket
    ShareServer(const ShareServer&) = delete;
    ShareServer& operator=(const ShareServer&) = delete;

    // Serves until stop(); connections still open are closed when it returns.
    void run();
    // Safe from a signal handler and from any thread.
    void stop() noexcept;

    const std::filesystem::path& socket_path() const;

private:
    ShareServer(std::unique_ptr<Listener> listener, ShareBook book, ShareServiceOptions options, Log log);
    void serve(int fd);
    void log(std::string_view line);

    std::unique_ptr<Listener> listener_;  // the socket file goes last
    ShareBook book_;
    ShareServiceOptions options_;
    Log log_;
    std::mutex book_mutex_;
    std::mutex log_mutex_;
};

}  // namespace orvo_dev
