#pragma once
// Made-up people and devices with real Ed25519 keys and signatures, for identity tests and
// benchmarks. Seeds are derived from small numbers, so every run signs the same bytes.
#include <orvo_user_identity/signing.hpp>
#include <orvo_user_identity/trusted_identity.hpp>

#include <cstdlib>
#include <optional>
#include <string>

namespace files::testing {

namespace oui = orvo_user_identity;

inline oui::Seed seed_of(unsigned n) {
    oui::Seed s{};
    for (size_t i = 0; i < s.size(); ++i) s[i] = std::uint8_t((n * 131 + i * 7 + (n >> 8)) & 0xFF);
    s[31] = std::uint8_t(n >> 16);
    return s;
}

inline oui::Key32 public_of(const oui::Seed& seed) {
    auto k = oui::ed25519_public_key(seed);
    if (!k) std::abort();
    return *k;
}

inline oui::GovernedDeviceIdentityV2 signed_device(unsigned root, unsigned device, std::string label,
                                                    oui::DeviceCapabilities caps = {}, std::uint64_t issued = 1000,
                                                    std::optional<std::uint64_t> expires = std::nullopt) {
    oui::DeviceCert c;
    c.user_public_key = public_of(seed_of(root));
    c.device_public_key = public_of(seed_of(device));
    c.device_label = std::move(label);
    c.capabilities = caps;
    c.issued_at_ns = issued;
    c.expires_at_ns = expires;
    if (!oui::sign_device_cert(seed_of(root), c)) std::abort();
    return {c};
}

inline oui::GovernedHumanIdentityV2 human(unsigned root, std::string name,
                                          std::vector<oui::GovernedDeviceIdentityV2> devices = {}) {
    return {public_of(seed_of(root)), std::move(name), std::move(devices)};
}

}  // namespace files::testing
