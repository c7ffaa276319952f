#pragma once
// Signing with an Ed25519 private key (its 32-byte seed), for the dev tools and tests that play
// the identity service. The window never signs.
#include <expected>
#include <string>
#include <string_view>

#include "orvo_user_identity/trusted_identity.hpp"

namespace orvo_user_identity {

using Seed = std::array<std::uint8_t, 32>;

std::expected<Key32, std::string> ed25519_public_key(const Seed& seed);
std::expected<Signature, std::string> ed25519_sign(const Seed& seed, std::string_view message);
// Sets the certificate's signature: the root key's seed over device_cert_signed_bytes.
std::expected<void, std::string> sign_device_cert(const Seed& root_seed, DeviceCert& cert);

}  // namespace orvo_user_identity
