/*
 * Builds a fixed directory of made-up people and devices, prints a summary of it, and writes it to
 * a file as JSON. Every root seed and device seed is the SHA-256 of a fixed prefix plus the
 * person's index and the device's index within that person, so the keys repeat on every run; only
 * the certificate times follow `now_ns`. `made_up_identities` walks the `people()` table in order
 * and turns each device row into a certificate signed with its person's root seed. `describe` and
 * `write_identities` then only read the finished projection.
 */
#include "identities.hpp"

#include <openssl/sha.h>
#include <orvo_user_identity/signing.hpp>
#include <safe_io/small_file.hpp>

#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

namespace orvo_dev {

namespace oui = orvo_user_identity;

namespace {

// One day in nanoseconds (86,400 s × 10^9 = 8.64 × 10^13), the unit that turns the table's day
// counts into certificate times.
constexpr std::uint64_t kDayNs = 86'400ULL * 1'000'000'000ULL;

// A seed named by a fixed string: the same people and devices on every machine and every run.
oui::Seed seed_named(const std::string& name) {
    // The name is something like "person/0" or "device/1/2". SHA256 writes its digest straight
    // into the seed's buffer.
    std::string input = "orvo-dev-services/identities/v1/" + name;
    oui::Seed seed{};
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), seed.data());
    return seed;
}

// One row of the table: the certificate is issued `issued_days_ago` days before now. `nullopt` for
// the expiry leaves the certificate without one.
struct MadeUpDevice {
    const char* label;
    oui::DeviceCapabilities caps;
    std::uint64_t issued_days_ago;
    std::optional<std::int64_t> expires_in_days;  // negative: already expired
};

struct MadeUpPerson {
    const char* name;
    std::vector<MadeUpDevice> devices;
};

// A person's position in this list, and a device's position within its person, name the seeds.
// Reordering or inserting rows therefore changes the keys of every entry after the change.
std::vector<MadeUpPerson> people() {
    using C = oui::DeviceCapabilities;
    return {
        {"Amara Okafor",
         {{"Amara's Laptop", C{true, true, true, false}, 120, std::nullopt},
          {"Amara's Phone", C{}, 40, 365}}},
        {"Jürgen Weiß",
         {{"Jürgen's Workstation", C{true, false, true, true}, 300, std::nullopt},
          {"Jürgen's Tablet", C{}, 60, 180},
          {"Build Server", C{false, false, true, false}, 10, 30}}},
        {"Mei Lin", {{"Mei's Notebook", C{false, true, false, false}, 90, std::nullopt}}},
        {"Sofía Ramírez",
         {{"Sofía's Desktop", C{true, false, false, false}, 200, std::nullopt},
          {"Sofía's Phone", C{}, 20, 90}}},
        {"Tomasz Nowak", {{"Tomasz's Laptop", C{false, false, false, true}, 15, std::nullopt}}},
        {"Priya Raman", {{"Priya's Old Phone", C{}, 400, -35}}},
        {"Henrik Dahl", {}},
    };
}

// Clamps at zero instead of wrapping below the epoch. For example, a `now` of 5 days with `days` =
// 10 returns 0.
std::uint64_t minus_days(std::uint64_t now, std::uint64_t days) {
    std::uint64_t d = days * kDayNs;
    return now > d ? now - d : 0;
}

// A negative offset goes back in time, so the -35 row yields a certificate that is already
// expired. A positive one saturates at UINT64_MAX instead of wrapping.
std::uint64_t plus_days(std::uint64_t now, std::int64_t days) {
    if (days < 0) return minus_days(now, std::uint64_t(-days));
    std::uint64_t d = std::uint64_t(days) * kDayNs;
    return now > UINT64_MAX - d ? UINT64_MAX : now + d;
}

// Lowercase hex, two digits per byte, high nibble first: the byte 0xA5 becomes "a5".
std::string hex(const std::uint8_t* p, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Joins the names of the capabilities that are set with ", ", in a fixed order. A device with none
// of them set reads "member".
std::string capabilities_text(const oui::DeviceCapabilities& c) {
    std::string s;
    auto add = [&](bool on, const char* what) {
        if (!on) return;
        if (!s.empty()) s += ", ";
        s += what;
    };
    add(c.can_own_workspaces, "own");
    add(c.can_admit_devices, "admit");
    add(c.can_act_as_host, "host");
    add(c.can_read_all_workspaces, "read-all");
    return s.empty() ? "member" : s;
}

}  // namespace

// `p` and `d` count people and devices in table order. They must advance exactly as here, because
// they feed `seed_named` and so fix each key.
oui::TrustedIdentityProjectionV2 made_up_identities(std::uint64_t now_ns) {
    oui::TrustedIdentityProjectionV2 projection;
    int p = 0;
    for (const MadeUpPerson& person : people()) {
        oui::Seed root = seed_named("person/" + std::to_string(p));
        oui::GovernedHumanIdentityV2 human;
        human.display_name = person.name;
        // Derived from a valid seed: cannot fail.
        human.root_public_key = oui::ed25519_public_key(root).value_or(oui::Key32{});
        int d = 0;
        for (const MadeUpDevice& ds : person.devices) {
            oui::DeviceCert cert;
            cert.user_public_key = human.root_public_key;
            cert.device_public_key =
                oui::ed25519_public_key(seed_named("device/" + std::to_string(p) + "/" + std::to_string(d)))
                    .value_or(oui::Key32{});
            cert.device_label = ds.label;
            cert.capabilities = ds.caps;
            // Issue and expiry times are offsets from `now_ns`, so two runs with the same `now_ns`
            // produce identical certificates.
            cert.issued_at_ns = minus_days(now_ns, ds.issued_days_ago);
            if (ds.expires_in_days) cert.expires_at_ns = plus_days(now_ns, *ds.expires_in_days);
            (void)oui::sign_device_cert(root, cert);
            human.devices.push_back({cert});
            ++d;
        }
        projection.humans.push_back(std::move(human));
        ++p;
    }
    return projection;
}

std::string describe(const oui::TrustedIdentityProjectionV2& projection, std::uint64_t now_ns) {
    std::string out;
    for (const auto& h : projection.humans) {
        const auto& k = h.root_public_key;
        // Abbreviates the 32-byte root key to its first 6 bytes and its last 6 bytes (offsets 26
        // to 31), joined by an ellipsis.
        out += h.display_name + "  root " + hex(k.data(), 6) + "\u2026" + hex(k.data() + 26, 6);
        if (h.devices.empty()) out += "  (no devices)";
        out += '\n';
        for (const auto& d : h.devices) {
            const auto& c = d.certificate;
            out += "    " + c.device_label + "  fingerprint " + hex(c.device_public_key.data(), 6) + "  " +
                   capabilities_text(c.capabilities);
            // An expiry equal to `now_ns` already counts as expired. Remaining days round down, so
            // 30.9 days print as "expires in 30 days".
            if (!c.expires_at_ns) out += "  no expiry";
            else if (*c.expires_at_ns <= now_ns) out += "  EXPIRED (not offered for sharing)";
            else out += "  expires in " + std::to_string((*c.expires_at_ns - now_ns) / kDayNs) + " days";
            out += '\n';
        }
    }
    return out;
}

std::expected<void, std::string> write_identities(const std::filesystem::path& out,
                                                  const oui::TrustedIdentityProjectionV2& projection) {
    // Validation runs before any folder or file is touched, so an invalid projection leaves the
    // disk unchanged.
    if (auto ok = projection.validate(); !ok) return std::unexpected("the made-up directory is invalid: " + ok.error());
    std::error_code ec;
    // A path with no parent folder skips the creation, and `ec` stays clear.
    if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path(), ec);
    if (ec) return std::unexpected("cannot create " + out.parent_path().string() + ": " + ec.message());
    if (auto w = safe_io::replace_file(out, oui::encode_json(projection), 0644); !w)
        return std::unexpected("cannot write " + out.string() + ": " + std::strerror(w.error()));
    return {};
}

}  // namespace orvo_dev
