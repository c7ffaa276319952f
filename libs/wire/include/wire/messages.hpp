#pragma once
// The messages of the two portal services, in the encoding of codec.hpp. Every message is an
// envelope: a u16 version, then the body enum. One implementation for the window, the dev
// services and the test peers.
//
// Decoders check every enum index against its variants and require the whole input to be the
// value ("1 trailing bytes after value"). Encoders refuse what a decoder would refuse (text that
// is not UTF-8, enum values outside their variants), so a peer never sees a value we could not
// read back.
#include "wire/codec.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wire {

inline constexpr std::uint16_t kShareVersion = 2;
inline constexpr std::uint16_t kReceivedFileVersion = 1;
// Both services bound a frame body to 128 KiB, in each direction.
inline constexpr std::size_t kMaxBody = 131072;

template <class Body>
struct Envelope {
    std::uint16_t version = 0;
    Body body;
    friend bool operator==(const Envelope&, const Envelope&) = default;
};

// The fieldless refusal code a service answers with; its variant name is shown to the user.
template <class Code>
struct Refused {
    Code code{};
    friend bool operator==(const Refused&, const Refused&) = default;
};

// ---- Share service ----

enum class Permission : std::uint8_t { View = 0, Edit = 1 };

enum class ShareRefusal : std::uint8_t {
    UnsupportedVersion = 0,
    InvalidRequest = 1,
    RecordNotFound = 2,
    LimitReached = 3,
    FrameTooLarge = 4,
    Internal = 5,
};
inline constexpr std::uint64_t kShareRefusals = 6;
std::string_view name(ShareRefusal code);  // "RecordNotFound"; "" outside the variants

struct ShareWithPerson {
    Uuid record{};
    Key recipient{};
    std::vector<Key> devices;
    Permission permission = Permission::View;
    std::optional<std::uint64_t> expires_at;  // ms since the Unix epoch
    friend bool operator==(const ShareWithPerson&, const ShareWithPerson&) = default;
};

struct CreateLink {
    Uuid record{};
    Permission permission = Permission::View;
    std::uint64_t expires_at = 0;  // ms since the Unix epoch
    std::optional<std::uint32_t> max_uses;
    friend bool operator==(const CreateLink&, const CreateLink&) = default;
};

struct Revoke {
    Uuid grant{};
    friend bool operator==(const Revoke&, const Revoke&) = default;
};

using ShareOperation = std::variant<ShareWithPerson, CreateLink, Revoke>;

enum class Delivery : std::uint8_t { Pending = 0, Delivered = 1 };

// The client uses only the recipient and the delivery; the service gives the rest no meaning
// we rely on, but every field is decoded and range-checked all the same.
struct Shared {
    std::array<Uuid, 3> ids{};
    Key recipient{};
    std::uint8_t mode = 0;  // a two-valued enum: 0 or 1
    std::optional<std::uint64_t> time;
    Key second_key{};
    Delivery delivery = Delivery::Pending;
    friend bool operator==(const Shared&, const Shared&) = default;
};

struct LinkCreated {
    std::string link;
    friend bool operator==(const LinkCreated&, const LinkCreated&) = default;
};

struct Revoked {
    Uuid grant{};
    bool was_active = false;
    friend bool operator==(const Revoked&, const Revoked&) = default;
};

using ShareResult = std::variant<Shared, LinkCreated, Revoked, Refused<ShareRefusal>>;

using ShareRequest = Envelope<ShareOperation>;
using ShareResponse = Envelope<ShareResult>;

// ---- Received-file service ----

enum class ReceivedFileRefusal : std::uint8_t {
    UnsupportedVersion = 0,
    InvalidRequest = 1,
    InvalidLink = 2,
    Collision = 3,
    NotFound = 4,
    LimitReached = 5,
    FrameTooLarge = 6,
    Internal = 7,
};
inline constexpr std::uint64_t kReceivedFileRefusals = 8;
std::string_view name(ReceivedFileRefusal code);

struct Admit {
    std::string link;
    friend bool operator==(const Admit&, const Admit&) = default;
};

// Operations 1 and 2 carry two UUIDs each; this program never sends them, the dev service
// still reads them.
template <int Index>
struct RecordPairOperation {
    std::array<Uuid, 2> ids{};
    friend bool operator==(const RecordPairOperation&, const RecordPairOperation&) = default;
};

using ReceivedFileOperation = std::variant<Admit, RecordPairOperation<1>, RecordPairOperation<2>>;

struct AdmissionIssue {
    std::uint8_t kind = 0;  // a six-valued enum: 0 to 5
    std::uint64_t value = 0;
    friend bool operator==(const AdmissionIssue&, const AdmissionIssue&) = default;
};

struct AdmissionLocation {
    std::string path;
    bool ready = false;
    friend bool operator==(const AdmissionLocation&, const AdmissionLocation&) = default;
};

struct AdmissionRecord {
    std::array<Uuid, 2> ids{};
    std::uint8_t state = 0;  // a two-valued enum: 0 or 1
    std::optional<std::uint64_t> time;
    std::optional<AdmissionIssue> issue;
    std::optional<AdmissionLocation> location;
    friend bool operator==(const AdmissionRecord&, const AdmissionRecord&) = default;
};

struct Admitted {
    bool flag = false;  // not used by the client
    AdmissionRecord record;
    friend bool operator==(const Admitted&, const Admitted&) = default;
};

// Result 1: a record alone, which never answers Admit.
struct RecordOnly {
    AdmissionRecord record;
    friend bool operator==(const RecordOnly&, const RecordOnly&) = default;
};

using ReceivedFileResult = std::variant<Admitted, RecordOnly, Refused<ReceivedFileRefusal>>;

using ReceivedFileRequest = Envelope<ReceivedFileOperation>;
using ReceivedFileResponse = Envelope<ReceivedFileResult>;

// ---- Encoders and decoders ----

Result<std::string> encode(const ShareRequest& m);
Result<std::string> encode(const ShareResponse& m);
Result<std::string> encode(const ReceivedFileRequest& m);
Result<std::string> encode(const ReceivedFileResponse& m);

Result<ShareRequest> decode_share_request(std::string_view bytes);
Result<ShareResponse> decode_share_response(std::string_view bytes);
Result<ReceivedFileRequest> decode_received_file_request(std::string_view bytes);
Result<ReceivedFileResponse> decode_received_file_response(std::string_view bytes);

}  // namespace wire
