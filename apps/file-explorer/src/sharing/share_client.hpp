#pragma once
// The share service client: one operation at a time, built and exchanged on a worker thread of
// its own, its outcome taken by the window on its next update.
//
// The window decides what to share (the file, its record, the service's socket, the person) on
// its own thread; the worker builds the request from the options at the client's clock, runs the
// exchange and checks that the answer fits the question. Closing the window stops a running
// exchange and joins its worker at once.
#include "wire/messages.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace files::sharing {

enum class Expiry { Day, Week, Month, Never };

struct Uses {
    enum class Kind { One, Bounded, Unlimited };
    Kind kind = Kind::Unlimited;
    std::uint32_t count = 0;  // Bounded only
    friend bool operator==(const Uses&, const Uses&) = default;
};

// What a composer item of the menu hands over.
struct ShareOptions {
    bool link = false;
    wire::Key recipient{};             // person shares
    std::vector<wire::Key> devices;    // person shares: the person's certified device keys
    wire::Permission permission = wire::Permission::View;
    Expiry expiry = Expiry::Never;
    Uses uses;
    friend bool operator==(const ShareOptions&, const ShareOptions&) = default;
};

enum class OperationKind { OneTimeLink, ComposeLink, ComposePerson, WithPerson, Revoke };

// Milliseconds after now for each expiry; none for Never.
std::optional<std::uint64_t> expiry_after(Expiry e, std::uint64_t now_ms);

// The request for the record from the options at `now_ms`, or the catalogue message that
// refuses the combination (the share is never sent then).
std::expected<wire::ShareOperation, std::string> build_request(const wire::Uuid& record, const ShareOptions& o,
                                                               std::uint64_t now_ms);

// One operation as the window started it.
struct ShareJob {
    OperationKind kind = OperationKind::OneTimeLink;
    std::filesystem::path file;    // the entry the user chose; re-read after the operation
    std::filesystem::path socket;  // the workspace's share service
    wire::Uuid record{};
    ShareOptions options;          // every kind but Revoke
    wire::Uuid grant{};            // Revoke
};

// What the window does with a finished operation.
struct ShareOutcome {
    std::string status;
    std::optional<std::string> clipboard;  // a created link
    bool ok = false;                       // the service did what was asked
};

// The answer, checked against the question: the variant the operation expects (a share for the
// person asked for, a link with something to copy), or a message. `display_name` names a person
// key for "Shared with { $person }".
ShareOutcome finish(const ShareJob& job, const std::expected<wire::ShareResult, std::string>& answer,
                    const std::function<std::string(const wire::Key&)>& display_name);

class ShareClient {
public:
    using Exchange = std::function<std::expected<wire::ShareResult, std::string>(
        const std::filesystem::path& socket, const wire::ShareOperation& op, std::stop_token stop)>;
    using Clock = std::function<std::uint64_t()>;  // ms since the Unix epoch

    // The real exchange with its deadline and the system clock unless a test hands its own.
    explicit ShareClient(Exchange exchange = {}, Clock now_ms = {});
    ~ShareClient();  // stops a running exchange and joins its worker
    ShareClient(const ShareClient&) = delete;
    ShareClient& operator=(const ShareClient&) = delete;

    bool pending() const { return job_.has_value(); }
    // Starts the job on a worker; `wake` is called from it once the outcome is stored.
    void start(ShareJob job, std::function<void()> wake);

    struct Done {
        ShareJob job;
        std::expected<wire::ShareResult, std::string> answer;
    };
    // The finished operation, once; the client is idle again afterwards.
    std::optional<Done> take();

    static std::uint64_t system_now_ms();

private:
    struct Slot {
        std::mutex mutex;
        std::optional<std::expected<wire::ShareResult, std::string>> answer;
    };
    Exchange exchange_;
    Clock now_ms_;
    std::optional<ShareJob> job_;
    std::shared_ptr<Slot> slot_;
    std::jthread worker_;
};

}  // namespace files::sharing
