#pragma once
// Made-up people and devices for the window's trusted identity directory: schema 2, signed with
// keys derived from fixed strings, so every run writes the same keys and signatures.
#include <orvo_user_identity/trusted_identity.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace orvo_dev {

// Five people with one to three devices each, one whose only certificate expired 35 days
// before `now_ns`, and one without devices. Certificates are issued relative to `now_ns`.
orvo_user_identity::TrustedIdentityProjectionV2 made_up_identities(std::uint64_t now_ns);

// What a person of the directory looks like in the tool's output: name, abbreviated root key,
// then one indented line per device (label, fingerprint, capabilities, expiry).
std::string describe(const orvo_user_identity::TrustedIdentityProjectionV2& projection, std::uint64_t now_ns);

// Validates the projection with the identity library, then replaces `out` whole (temporary file,
// fsync, rename); missing parent folders are created. A failure is a text for the terminal.
std::expected<void, std::string> write_identities(const std::filesystem::path& out,
                                                  const orvo_user_identity::TrustedIdentityProjectionV2& projection);

}  // namespace orvo_dev
