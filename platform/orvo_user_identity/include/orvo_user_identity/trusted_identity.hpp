#pragma once
// The trusted identity directory the identity service keeps on this machine: the people this
// user trusts, named by their root keys, and the devices each of them has certified.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvo_user_identity {

using Key32 = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

struct DeviceCapabilities {
    bool can_own_workspaces = false;
    bool can_admit_devices = false;
    bool can_act_as_host = false;
    bool can_read_all_workspaces = false;
    friend bool operator==(const DeviceCapabilities&, const DeviceCapabilities&) = default;
};

struct DeviceCert {
    Key32 user_public_key{};
    Key32 device_public_key{};
    std::string device_label;
    DeviceCapabilities capabilities;
    std::uint64_t issued_at_ns = 0;
    std::optional<std::uint64_t> expires_at_ns;
    Signature signature{};
    friend bool operator==(const DeviceCert&, const DeviceCert&) = default;
};

struct GovernedDeviceIdentityV2 {
    DeviceCert certificate;
    friend bool operator==(const GovernedDeviceIdentityV2&, const GovernedDeviceIdentityV2&) = default;
};

struct GovernedHumanIdentityV1 {
    Key32 root_public_key{};
    std::string display_name;
    friend bool operator==(const GovernedHumanIdentityV1&, const GovernedHumanIdentityV1&) = default;
};

struct GovernedHumanIdentityV2 {
    Key32 root_public_key{};
    std::string display_name;
    std::vector<GovernedDeviceIdentityV2> devices;
    friend bool operator==(const GovernedHumanIdentityV2&, const GovernedHumanIdentityV2&) = default;
};

struct TrustedIdentityProjectionV1 {
    std::uint16_t schema_version = 1;
    std::vector<GovernedHumanIdentityV1> humans;

    // Only that the schema version is 1. Schema 1 names come untrimmed and its keys unchecked:
    // whoever reads them trims the names and checks the keys itself.
    std::expected<void, std::string> validate() const;
    friend bool operator==(const TrustedIdentityProjectionV1&, const TrustedIdentityProjectionV1&) = default;
};

struct TrustedIdentityProjectionV2 {
    std::uint16_t schema_version = 2;
    std::vector<GovernedHumanIdentityV2> humans;

    // Accepts the projection only when all of these hold; the first that fails is the error:
    // - the schema version is 2;
    // - every root public key decodes as an Ed25519 point (RFC 8032, 5.1.3) and no two humans
    //   share one;
    // - every display name and device label is valid display text (below);
    // - every certificate's `user_public_key` equals its human's root key;
    // - every device public key decodes as an Ed25519 point, and no person lists one twice;
    // - `expires_at_ns`, when present, is greater than `issued_at_ns`;
    // - `signature` is a pure Ed25519 signature (no pre-hash, no context) by the human's root key
    //   over device_cert_signed_bytes of the certificate.
    // Times are not compared with the clock: expiry is the reader's business.
    std::expected<void, std::string> validate() const;
    friend bool operator==(const TrustedIdentityProjectionV2&, const TrustedIdentityProjectionV2&) = default;
};

using TrustedIdentityProjection = std::variant<TrustedIdentityProjectionV1, TrustedIdentityProjectionV2>;

// The domain prefix of what a device certificate's signature covers (33 bytes, no terminator).
inline constexpr std::string_view kDeviceCertDomain = "orvo.user-identity.device-cert.v1";

// The exact bytes a device certificate's signature covers: kDeviceCertDomain, then in the
// portal services' compact encoding (wire::Writer) the user key, the device key, the label as
// text, the four capability bools in declaration order, issued_at_ns as u64 and expires_at_ns
// as an optional u64. The signature itself is not part of them.
std::string device_cert_signed_bytes(const DeviceCert& cert);

// Display text: valid UTF-8 of 1 to 128 bytes, no control character (U+0000 to U+001F, U+007F
// to U+009F), and neither starting nor ending with Unicode white space (White_Space property).
bool is_valid_display_text(std::string_view text);

// RFC 8032, 5.1.3: y below p, a square root for x exists, and not x = 0 with the sign bit set.
// OpenSSL's raw key import takes any 32 bytes, so this is checked on its own.
bool is_ed25519_point(const Key32& key);

// A pure Ed25519 signature by `key` over `message`; false for a key that is no valid point.
bool verify_ed25519(const Key32& key, std::string_view message, const Signature& signature);

// The directory file as JSON: an object whose member `schema_version`, a non-negative integer
// (1.0 and "1" are not), chooses the layout. Keys are arrays of 32 numbers 0 to 255 and the
// signature an array of 64; a member named twice in one object is an error, unknown members are
// ignored, a null member counts as missing. Never throws.
std::expected<TrustedIdentityProjection, std::string> decode_trusted_identity_projection(std::string_view json);

// The same layout back to JSON, members in declaration order (for the dev tools and tests).
std::string encode_json(const TrustedIdentityProjectionV1& projection);
std::string encode_json(const TrustedIdentityProjectionV2& projection);

}  // namespace orvo_user_identity
