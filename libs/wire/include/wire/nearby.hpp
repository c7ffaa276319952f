#pragma once
// Nearby Send between the window and the collaboration runtime: numbered requests out, numbered
// replies back, in any order, each a frame of codec.hpp on one Unix stream connection.
//   request frame  u64 number, text requester, Request
//   reply frame    u64 number, then enum: 0 error text | 1 Result
// 16-byte ids travel as UUIDs (length 16, then the bytes). A transfer's state is a fieldless
// enum of seven variants.
#include "wire/codec.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wire::nearby {

using Id = Uuid;

struct Device {
    std::string name;
    Id id{};
    bool online = false;
    friend bool operator==(const Device&, const Device&) = default;
};

struct Destination {
    std::string name;
    Id id{};
    friend bool operator==(const Destination&, const Destination&) = default;
};

// 0 and 1 await the receiver's decision; 2 queued, 3 sending, 4 completed, 5 failed (retryable),
// 6 cancelled. 4 to 6 are final.
enum class State : std::uint8_t {
    Offered = 0,
    AwaitingDecision = 1,
    Queued = 2,
    Sending = 3,
    Completed = 4,
    Failed = 5,
    Cancelled = 6,
};
inline constexpr std::uint64_t kStates = 7;
inline bool awaits_decision(State s) { return s == State::Offered || s == State::AwaitingDecision; }
inline bool is_final(State s) { return s >= State::Completed; }

struct TransferStatus {
    Id id{};
    std::string file_name;
    std::string device_name;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    bool incoming = false;  // this device receives it
    State state = State::Offered;
    friend bool operator==(const TransferStatus&, const TransferStatus&) = default;
};

struct Status {
    friend bool operator==(const Status&, const Status&) = default;
};
struct Send {
    Id device{};
    std::string source;  // a path, UTF-8
    friend bool operator==(const Send&, const Send&) = default;
};
struct Decide {
    std::optional<Id> destination;  // none: declined
    bool remember = false;
    Id transfer{};
    friend bool operator==(const Decide&, const Decide&) = default;
};
struct Cancel {
    Id transfer{};
    friend bool operator==(const Cancel&, const Cancel&) = default;
};
struct Retry {
    Id transfer{};
    friend bool operator==(const Retry&, const Retry&) = default;
};
using Request = std::variant<Status, Send, Decide, Cancel, Retry>;

struct Snapshot {
    std::vector<Device> devices;
    std::vector<Destination> destinations;
    std::vector<TransferStatus> transfers;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
struct Queued {
    Id transfer{};
    friend bool operator==(const Queued&, const Queued&) = default;
};
struct Accepted {
    friend bool operator==(const Accepted&, const Accepted&) = default;
};
struct Refused {
    std::string text;
    friend bool operator==(const Refused&, const Refused&) = default;
};
using Result = std::variant<Snapshot, Queued, Accepted, Refused>;

struct RequestFrame {
    std::uint64_t number = 0;
    std::string requester;  // the application's reverse-domain identifier
    Request request;
    friend bool operator==(const RequestFrame&, const RequestFrame&) = default;
};

// An error text (no runtime, a broken connection, a bad frame, no answer in time) or the result.
using Reply = std::variant<std::string, Result>;
struct ReplyFrame {
    std::uint64_t number = 0;
    Reply reply;
    friend bool operator==(const ReplyFrame&, const ReplyFrame&) = default;
};

wire::Result<std::string> encode(const RequestFrame& f);
wire::Result<std::string> encode(const ReplyFrame& f);
wire::Result<RequestFrame> decode_request_frame(std::string_view bytes);
wire::Result<ReplyFrame> decode_reply_frame(std::string_view bytes);

}  // namespace wire::nearby
