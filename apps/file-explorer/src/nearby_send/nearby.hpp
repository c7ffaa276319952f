#pragma once
// Nearby Send as the window's client keeps it: the devices, destinations and transfers of the
// last Snapshot, numbered requests waiting for their replies, and the operations. Everything here
// returns what the window must do (a status, the device chooser, an offer or failure sheet), so
// it runs without a window.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wire/nearby.hpp"

namespace files::nearby {

using Id = wire::nearby::Id;
using wire::nearby::Destination;
using wire::nearby::Device;
using wire::nearby::State;
using wire::nearby::TransferStatus;
using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// Recorded with each request; the reply's handling depends on it.
enum class RequestKind : std::uint8_t { Poll = 0, DeviceList = 1, Send = 2, Decide = 3, Cancel = 4, Retry = 5 };

inline constexpr auto kPollInterval = std::chrono::seconds(2);
inline constexpr std::size_t kMaxFinished = 32;
inline constexpr std::string_view kSendFailedCode = "files.nearby_send_failed";

// Failure texts returned to an action invocation.
inline constexpr std::string_view kDeviceGone = "nearby device is no longer available";
inline constexpr std::string_view kTransferGone = "nearby transfer is no longer available";
inline constexpr std::string_view kNotAwaiting = "nearby transfer no longer awaits a receiver decision";
inline constexpr std::string_view kDestinationGone = "nearby destination is no longer available";
inline constexpr std::string_view kNotCancellable = "nearby transfer is not cancellable";
inline constexpr std::string_view kNotRetryable = "nearby transfer is not retryable";

struct SendFailure {
    std::string code;  // kSendFailedCode
    std::string message;
};
// Completes an action invocation that awaits a send: the new transfer's id, or the failure.
using SendCompletion = std::function<void(const std::expected<Id, SendFailure>&)>;

struct NearbyModel {
    std::vector<Device> devices;
    std::vector<Destination> destinations;
    std::vector<TransferStatus> transfers;
    std::map<Id, State> last_states;
    std::deque<TransferStatus> finished;  // the most recent first-time arrivals at a final state
    std::optional<Id> shown_offer;
    std::map<std::uint64_t, RequestKind> pending;
    std::uint64_t next_request_number = 0;
    Instant next_poll{};  // due at once
    std::optional<std::filesystem::path> send_source;
    // Offers decided here: a Snapshot taken before the decision arrived must not bring them back.
    std::set<Id> decided;
    std::map<std::uint64_t, SendCompletion> send_completions;
    std::vector<wire::nearby::RequestFrame> outgoing;  // drained by the window
};

// What a reply asks of the window.
struct ReplyEffects {
    std::optional<std::string> status;
    // The transfers' announcements in list order; the status shows the last.
    std::vector<std::string> announcements;
    // Open the device chooser with these online devices, in the reply's order.
    std::optional<std::vector<Device>> chooser;
    // A new shown offer whose sheet is to be presented.
    std::optional<TransferStatus> offer;
    // Transfers that entered the retryable failure, each wanting its failure sheet.
    std::vector<TransferStatus> failed;
};

// Takes the next number (0 is skipped after wrapping), records its kind and queues the request.
std::uint64_t queue_request(NearbyModel& m, std::string_view requester, wire::nearby::Request request,
                            RequestKind kind);
// Queues a background Status when due and none is outstanding; true when one was queued.
bool poll(NearbyModel& m, Instant now, std::string_view requester);
std::vector<wire::nearby::RequestFrame> take_outgoing(NearbyModel& m);
// Applies a reply; a number with no pending request changes nothing.
ReplyEffects apply_reply(NearbyModel& m, const wire::nearby::ReplyFrame& reply);

// bytes done × 100 (saturating) / total, or 0 for an empty total.
std::uint64_t percent(std::uint64_t done, std::uint64_t total);
// The fixed English text for a transfer entering its state; none for the awaiting states.
std::optional<std::string> announcement(const TransferStatus& t);

const TransferStatus* find_transfer(const NearbyModel& m, const Id& id);
const Device* find_device(const NearbyModel& m, const Id& id);
const Destination* find_destination(const NearbyModel& m, const Id& id);

// The operations: each checks its precondition, queues its request and gives the status to show
// at once, or the failure text and changes nothing.
using Outcome = std::expected<std::string, std::string>;
// Send to Nearby Device… on the selection: remembers the one entry and asks for the device list.
Outcome begin_send(NearbyModel& m, std::span<const std::filesystem::path> selection, std::string_view requester);
// Sends the remembered entry. An action names a device that must still be listed; `done`, when
// set, completes it once the reply arrives.
Outcome send_to(NearbyModel& m, const Id& device, bool device_must_be_listed, std::string_view requester,
                SendCompletion done = {});
// Accepts into a destination, or declines without one.
Outcome decide(NearbyModel& m, const Id& transfer, std::optional<Id> destination, bool remember,
               std::string_view requester);
Outcome cancel(NearbyModel& m, const Id& transfer, std::string_view requester);
Outcome retry(NearbyModel& m, const Id& transfer, std::string_view requester);

}  // namespace files::nearby
