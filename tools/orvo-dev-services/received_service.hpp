#pragma once
// The received-file service played on one machine: every link it is handed is admitted to one
// location of the user's choosing, or refused, or never answered, as told.
#include "wire/messages.hpp"

#include <sys/types.h>

#include <chrono>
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

// A refusal code by its variant name ("InvalidLink").
std::optional<wire::ReceivedFileRefusal> parse_received_refusal(std::string_view name);

// "$XDG_RUNTIME_DIR/orvo/portal/<name>", making the two folders 0700 where they are missing. The
// window asks only a portal that is ours alone, so one that is not is an error here too.
std::expected<std::filesystem::path, std::string> prepare_portal_socket(std::string_view name);

struct ReceivedServiceOptions {
    std::filesystem::path location;                    // where every admitted file is
    bool ready = true;                                 // false: the mount is still starting
    std::optional<wire::ReceivedFileRefusal> refuse;   // answer every request with this refusal
    bool silent = false;                               // read the request, never answer, hold on
    std::chrono::milliseconds read_deadline = std::chrono::seconds(30);
};

struct ReceivedAnswer {
    wire::ReceivedFileResult result;
    std::string log;  // one line; the link itself is not in it, only its length
};

// One request body in, the answer out. Undecodable bodies and operations other than Admit are
// refused as InvalidRequest, other versions as UnsupportedVersion.
ReceivedAnswer answer_received(std::string_view body, const ReceivedServiceOptions& options);

// The service on a Unix stream socket: one framed request and one framed answer per connection,
// each connection on a thread of its own so a held one blocks no other.
class ReceivedServer {
public:
    using Log = std::function<void(std::string_view line)>;

    // Binds `socket` (a stale socket nobody listens on is replaced; anything else there is an
    // error) and listens.
    static std::expected<std::unique_ptr<ReceivedServer>, std::string> listen(const std::filesystem::path& socket,
                                                                               ReceivedServiceOptions options,
                                                                               Log log);
    ~ReceivedServer();  // stops, joins every connection, removes the socket
    ReceivedServer(const ReceivedServer&) = delete;
    ReceivedServer& operator=(const ReceivedServer&) = delete;

    // Serves until stop().
    void run();
    // Safe from a signal handler and from any thread.
    void stop() noexcept;

    const std::filesystem::path& socket_path() const;

private:
    ReceivedServer(std::unique_ptr<Listener> listener, ReceivedServiceOptions options, Log log);
    void serve(int fd);
    void log(std::string_view line);

    std::unique_ptr<Listener> listener_;  // the socket file goes last
    ReceivedServiceOptions options_;
    Log log_;
    std::mutex log_mutex_;
};

}  // namespace orvo_dev
