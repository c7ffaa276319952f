/*
 * Validates identity projections. Display text must be at most 128 bytes of valid UTF-8, with no
 * control characters and no white space at either end. A version 2 projection must list humans
 * with distinct root keys, each of whose device certificates names its owner, carries a valid
 * Ed25519 device key and is signed by the owner's root key. device_cert_signed_bytes defines the
 * exact bytes a signature covers, so any change to their order or encoding makes certificates
 * signed before the change fail to verify. validate runs every structural check over all humans
 * before it checks any signature.
 */
#include "orvo_user_identity/trusted_identity.hpp"

#include <algorithm>

#include "ed25519.hpp"
#include "wire/codec.hpp"

namespace orvo_user_identity {

namespace {

// The White_Space property (Unicode 15); a stable set.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The code points of valid UTF-8 (shortest forms, no surrogates); nothing for anything else.
std::optional<std::vector<char32_t>> code_points(std::string_view s) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // The sequence length comes from the lead byte's high bits: 0xxxxxxx gives 1, 110xxxxx
        // gives 2, 1110xxxx gives 3 and 11110xxx gives 4. A stray continuation byte, or a lead
        // byte of 0xF8 or more, gives 0 and is refused, as is a sequence that runs past the end.
        size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return std::nullopt;
        // 0x7F >> n keeps the lead byte's payload bits: for n = 2 the mask is 0x1F, so 0xC3 0xA9
        // starts at 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
        char32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Smallest code point each length may carry, indexed by n; 0xC0 0x80 decodes to 0, which
        // is below 0x80, so it is refused as overlong.
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        out.push_back(cp);
        i += n;
    }
    return out;
}

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

bool is_valid_display_text(std::string_view text) {
    // The 128 bound counts bytes, not code points, so it is checked before decoding.
    if (text.empty() || text.size() > 128) return false;
    auto cps = code_points(text);
    if (!cps || cps->empty()) return false;
    // Only the ends are checked for white space, so a space between words passes; tabs and
    // newlines are still refused anywhere by is_control.
    if (is_white_space(cps->front()) || is_white_space(cps->back())) return false;
    return std::none_of(cps->begin(), cps->end(), is_control);
}

std::string device_cert_signed_bytes(const DeviceCert& c) {
    wire::Writer w;
    w.key(c.user_public_key);
    w.key(c.device_public_key);
    w.text(c.device_label);
    w.boolean(c.capabilities.can_own_workspaces);
    w.boolean(c.capabilities.can_admit_devices);
    w.boolean(c.capabilities.can_act_as_host);
    w.boolean(c.capabilities.can_read_all_workspaces);
    w.u64(c.issued_at_ns);
    w.opt_u64(c.expires_at_ns);
    std::string out(kDeviceCertDomain);
    out += w.bytes();
    return out;
}

std::expected<void, std::string> TrustedIdentityProjectionV1::validate() const {
    if (schema_version != 1) return fail("unsupported schema version");
    return {};
}

std::expected<void, std::string> TrustedIdentityProjectionV2::validate() const {
    if (schema_version != 2) return fail("unsupported schema version");
    // Root keys must be distinct across the whole projection; after sorting, any duplicate sits
    // next to its twin.
    std::vector<Key32> roots;
    roots.reserve(humans.size());
    for (const auto& h : humans) roots.push_back(h.root_public_key);
    std::sort(roots.begin(), roots.end());
    if (std::adjacent_find(roots.begin(), roots.end()) != roots.end()) return fail("two humans share a root key");

    std::vector<Key32> device_keys;
    for (const auto& h : humans) {
        if (!is_ed25519_point(h.root_public_key)) return fail("a root key is no Ed25519 point");
        if (!is_valid_display_text(h.display_name)) return fail("invalid display name");
        // Device keys need only be unique within one human, so the list restarts for each human;
        // the same device key under two humans passes.
        device_keys.clear();
        for (const auto& d : h.devices) {
            const DeviceCert& c = d.certificate;
            if (c.user_public_key != h.root_public_key) return fail("a certificate names another user");
            if (!is_ed25519_point(c.device_public_key)) return fail("a device key is no Ed25519 point");
            if (!is_valid_display_text(c.device_label)) return fail("invalid device label");
            // An absent expiry means the certificate never expires; a present one must be strictly
            // later than issue, so equal times fail.
            if (c.expires_at_ns && *c.expires_at_ns <= c.issued_at_ns) return fail("a certificate expires before its issue");
            device_keys.push_back(c.device_public_key);
        }
        std::sort(device_keys.begin(), device_keys.end());
        if (std::adjacent_find(device_keys.begin(), device_keys.end()) != device_keys.end())
            return fail("a person lists a device twice");
    }
    // Signatures last: they cost the most, and a cheap refusal should not wait for them.
    for (const auto& h : humans) {
        if (h.devices.empty()) continue;
        // One parsed root key serves all of this human's certificates. The signed bytes are
        // rebuilt from the certificate fields, so a field changed after signing fails here.
        const detail::Ed25519Key root(h.root_public_key);
        for (const auto& d : h.devices)
            if (!root.verify(device_cert_signed_bytes(d.certificate), d.certificate.signature))
                return fail("a certificate's signature does not verify");
    }
    return {};
}

}  // namespace orvo_user_identity
