/*
 * Loads the trusted identity directory from a JSON file. The file is stat-checked, opened, checked
 * again with fstat, read with a one-byte overshoot, decoded into either schema version, and turned
 * into sorted persons. Devices are then filtered against the caller's time.
 * IdentityDirectoryLoader caches the accepted result by device, inode, size and change time, but
 * only once that change time is more than two seconds behind now. The remaining functions look
 * people up by root key and format keys and per-device detail lines.
 */
#include "model/identities.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <numeric>

#include "i18n/i18n.hpp"
#include "model/sys.hpp"

namespace files::model {

namespace oui = orvo_user_identity;

namespace {

constexpr char kDefaultPath[] = "/run/orvo/identity-projection/trusted-identities.json";
constexpr std::uint64_t kNsPerSecond = 1'000'000'000;
// Change times tick coarsely: a file rewritten at the same size within a tick of being read
// looks unchanged. Its contents are kept only once its change time is this far behind.
constexpr std::uint64_t kRacyNs = 2 * kNsPerSecond;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// The name without leading and trailing Unicode white space, when it is a valid display name.
std::optional<std::string> trimmed_name(std::string_view s) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(s.data());
    // ICU's UTF-8 macros take signed 32-bit offsets, so only the first INT32_MAX bytes are
    // scanned.
    const auto len = std::int32_t(std::min<size_t>(s.size(), std::numeric_limits<std::int32_t>::max()));
    std::int32_t first = -1, end = 0;
    // Finds the first byte and the end of the last non-white-space code point; a malformed
    // sequence anywhere, even in leading white space, refuses the name. Example: "  Ann " gives
    // first=2 and end=5, so the name is "Ann".
    for (std::int32_t i = 0; i < len;) {
        const std::int32_t at = i;
        UChar32 c;
        U8_NEXT(b, i, len, c);
        if (c < 0) return std::nullopt;
        if (u_isUWhiteSpace(c)) continue;
        if (first < 0) first = at;
        end = i;
    }
    if (first < 0) return std::nullopt;
    std::string out(s.substr(size_t(first), size_t(end - first)));
    if (out.size() > 128) return std::nullopt;
    // Tab and other white-space controls are trimmed only at the ends; inside the name this second
    // pass refuses them, with all C0 controls, DEL and the C1 range.
    for (std::int32_t i = 0; i < std::int32_t(out.size());) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(out.data()), i, std::int32_t(out.size()), c);
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return std::nullopt;
    }
    return out;
}

// A version 1 document must also have root keys that are valid Ed25519 points and pairwise
// distinct, checked by linear scan. Its display names must pass trimmed_name. Version 1 carries no
// devices, and the first refusal ends the decode.
std::expected<std::vector<TrustedPerson>, std::string> persons_of(const oui::TrustedIdentityProjectionV1& doc) {
    if (auto ok = doc.validate(); !ok) return fail(ok.error());
    std::vector<TrustedPerson> out;
    std::vector<Key32> seen;
    out.reserve(doc.humans.size());
    for (const auto& h : doc.humans) {
        if (!oui::is_ed25519_point(h.root_public_key)) return fail("a root key is no Ed25519 point");
        if (std::find(seen.begin(), seen.end(), h.root_public_key) != seen.end()) return fail("two humans share a root key");
        seen.push_back(h.root_public_key);
        auto name = trimmed_name(h.display_name);
        if (!name) return fail("invalid display name");
        out.push_back({std::move(*name), h.root_public_key, {}});
    }
    return out;
}

// Names are kept as given. Each certificate's label, key, capabilities and validity are copied in
// file order, expired devices included.
std::expected<std::vector<TrustedPerson>, std::string> persons_of(const oui::TrustedIdentityProjectionV2& doc) {
    // The library's checks are what make the certificates trustworthy; nothing is added here.
    if (auto ok = doc.validate(); !ok) return fail(ok.error());
    std::vector<TrustedPerson> out;
    out.reserve(doc.humans.size());
    for (const auto& h : doc.humans) {
        TrustedPerson p{h.display_name, h.root_public_key, {}};
        p.devices.reserve(h.devices.size());
        for (const auto& d : h.devices) {
            const auto& c = d.certificate;
            p.devices.push_back({c.device_label, c.device_public_key, c.capabilities, c.issued_at_ns, c.expires_at_ns});
        }
        out.push_back(std::move(p));
    }
    return out;
}

// Lower-cases each name once under the root locale into a parallel vector, then sorts an index
// permutation so names and persons stay aligned. UTF-8 bytes are compared, and the root key breaks
// ties, so equal names still get one fixed order.
void sort_persons(std::vector<TrustedPerson>& persons) {
    std::vector<std::string> lower;
    lower.reserve(persons.size());
    for (const auto& p : persons) {
        icu::UnicodeString u = icu::UnicodeString::fromUTF8(p.display_name);
        u.toLower(icu::Locale::getRoot());
        lower.emplace_back();
        u.toUTF8String(lower.back());
    }
    std::vector<size_t> order(persons.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (int c = lower[a].compare(lower[b]); c != 0) return c < 0;
        return persons[a].root_public_key < persons[b].root_public_key;
    });
    std::vector<TrustedPerson> sorted;
    sorted.reserve(persons.size());
    for (size_t i : order) sorted.push_back(std::move(persons[i]));
    persons = std::move(sorted);
}

// std::visit picks the persons_of overload for the decoded version. Only a successful result is
// sorted; any failure text passes through.
std::expected<std::vector<TrustedPerson>, std::string> accept(std::string_view bytes) {
    auto doc = oui::decode_trusted_identity_projection(bytes);
    if (!doc) return fail(doc.error());
    auto persons = std::visit([](const auto& d) { return persons_of(d); }, *doc);
    if (persons) sort_persons(*persons);
    return persons;
}

// A device is kept only if it has no expiry or expires strictly after now_ns, so an expiry equal
// to now_ns is dropped. A person whose devices all expired stays listed with none.
TrustedIdentityDirectory unexpired(const std::vector<TrustedPerson>& persons, std::uint64_t now_ns) {
    TrustedIdentityDirectory out;
    out.persons.reserve(persons.size());
    for (const auto& p : persons) {
        TrustedPerson kept{p.display_name, p.root_public_key, {}};
        for (const auto& d : p.devices)
            if (!d.expires_at_ns || *d.expires_at_ns > now_ns) kept.devices.push_back(d);
        out.persons.push_back(std::move(kept));
    }
    return out;
}

constexpr char kHex[] = "0123456789abcdef";

std::string hex(const std::uint8_t* b, size_t n) {
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) out += {kHex[b[i] >> 4], kHex[b[i] & 15]};
    return out;
}

// Dividing nanoseconds by 1,000,000 gives the milliseconds the formatter takes, dropping the
// remainder.
std::string expiry_text(const std::optional<std::uint64_t>& expires_at_ns) {
    if (!expires_at_ns) return i18n::tr("files-no-expiry");
    return i18n::tr_args("files-expires",
                         i18n::MessageArgs().set("time", i18n::format_timestamp_ms(std::int64_t(*expires_at_ns / 1'000'000))));
}

}  // namespace

std::filesystem::path identity_directory_path() {
    const char* v = std::getenv("ORVO_TRUSTED_IDENTITIES");
    if (v && *v) return v;
    return kDefaultPath;
}

// The overflow test divides instead of multiplying: s*1e9+n fits exactly when s <= (max-n)/1e9, so
// nothing wraps. Example: seconds=1 and nanoseconds=5 give 1,000,000,005.
std::uint64_t saturating_unix_ns(std::int64_t seconds, long nanoseconds) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    if (seconds < 0 || nanoseconds < 0) return kMax;
    const auto s = std::uint64_t(seconds), n = std::uint64_t(nanoseconds);
    if (s > (kMax - n) / kNsPerSecond) return kMax;
    return s * kNsPerSecond + n;
}

// A failing clock gives the largest value, under which every device that has an expiry counts as
// expired.
std::uint64_t unix_now_ns() {
    timespec ts{};
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return std::numeric_limits<std::uint64_t>::max();
    return saturating_unix_ns(ts.tv_sec, ts.tv_nsec);
}

std::expected<TrustedIdentityDirectory, std::string> IdentityDirectoryLoader::load(const std::filesystem::path& path,
                                                                                   std::uint64_t now_ns) {
    // The first check follows links and refuses non-regular or oversized files before any open. A
    // missing file is not an error but an empty directory, as is one removed between stat and
    // open.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return TrustedIdentityDirectory{};
        return fail(sys::error_text(errno));
    }
    // Looked at before opening: opening a device or a FIFO can do things of its own.
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    if (std::uint64_t(st.st_size) > kMaxIdentityDirectoryBytes) return fail("larger than 131072 bytes");
    // O_NONBLOCK keeps the open from waiting if a FIFO was swapped in after stat. O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        if (errno == ENOENT) return TrustedIdentityDirectory{};
        return fail(sys::error_text(errno));
    }
    // What was opened may not be what was looked at.
    if (::fstat(fd.get(), &st) != 0) return fail(sys::error_text(errno));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    if (std::uint64_t(st.st_size) > kMaxIdentityDirectoryBytes) return fail("larger than 131072 bytes");
    const FileKey key{st.st_dev, st.st_ino, st.st_size, std::int64_t(st.st_ctim.tv_sec), st.st_ctim.tv_nsec};

    // On a miss the old entry is dropped first, so a read failure leaves no cache rather than a
    // stale one.
    if (!cache_ || cache_->key != key) {
        cache_.reset();
        // One byte past the bound tells a file that grew since fstat from one that fits.
        std::string bytes(kMaxIdentityDirectoryBytes + 1, '\0');
        size_t got = 0;
        // Reads until end of file or a full buffer, retrying on EINTR, since one read may return
        // less than asked.
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(sys::error_text(errno));
            if (n == 0) break;
            got += size_t(n);
        }
        if (got > kMaxIdentityDirectoryBytes) return fail("larger than 131072 bytes");
        bytes.resize(got);
        ++parses_;
        Accepted accepted{key, accept(bytes)};
        const std::uint64_t changed_ns = saturating_unix_ns(key.ctime_sec, key.ctime_nsec);
        // Example: with now at 10 s, a change at 9 s is not settled (9 < 8 is false), so the
        // result is returned but not cached; a change at 7 s is cached. The now_ns >= kRacyNs test
        // keeps the subtraction from wrapping.
        const bool settled = now_ns >= kRacyNs && changed_ns < now_ns - kRacyNs;
        if (!settled) {
            if (!accepted.persons) return fail(accepted.persons.error());
            return unexpired(*accepted.persons, now_ns);
        }
        // Refusals are cached too, so an unchanged bad file is not parsed again and gives the same
        // text each load.
        cache_ = std::move(accepted);
    }
    // Expiry is applied on every load, cached or not, against this call's now_ns.
    if (!cache_->persons) return fail(cache_->persons.error());
    return unexpired(*cache_->persons, now_ns);
}

std::expected<TrustedIdentityDirectory, std::string> load_identity_directory(const std::filesystem::path& path,
                                                                             std::uint64_t now_ns) {
    IdentityDirectoryLoader loader;
    return loader.load(path, now_ns);
}

std::expected<TrustedIdentityDirectory, std::string> load_identity_directory(const std::filesystem::path& path) {
    return load_identity_directory(path, unix_now_ns());
}

// Linear scan; the first match in sorted order is returned.
const TrustedPerson* find_person(const TrustedIdentityDirectory& directory, const Key32& key) {
    for (const auto& p : directory.persons)
        if (p.root_public_key == key) return &p;
    return nullptr;
}

std::string person_display_name(const TrustedIdentityDirectory& directory, const Key32& key) {
    if (const auto* p = find_person(directory, key)) return p->display_name;
    return abbreviated_key(key);
}

std::string abbreviated_key(const Key32& key) {
    return hex(key.data(), 6) + "\u2026" + hex(key.data() + key.size() - 6, 6);
}

std::vector<Key32> certified_device_keys(const TrustedPerson& person) {
    std::vector<Key32> out;
    out.reserve(person.devices.size());
    for (const auto& d : person.devices) out.push_back(d.public_key);
    return out;
}

// Capabilities are joined with ", " in a fixed order: own, admit, host, read-all. A device with
// none is labelled a member. The fingerprint is the device key's first six bytes in hex.
std::vector<std::string> device_detail_lines(const TrustedPerson& person) {
    std::vector<std::string> out;
    out.reserve(person.devices.size());
    for (const auto& d : person.devices) {
        std::string caps;
        auto add = [&](bool on, const char* id) {
            if (!on) return;
            if (!caps.empty()) caps += ", ";
            caps += i18n::tr(id);
        };
        add(d.capabilities.can_own_workspaces, "files-device-cap-own");
        add(d.capabilities.can_admit_devices, "files-device-cap-admit");
        add(d.capabilities.can_act_as_host, "files-device-cap-host");
        add(d.capabilities.can_read_all_workspaces, "files-device-cap-read-all");
        if (caps.empty()) caps = i18n::tr("files-device-cap-member");
        out.push_back(i18n::tr_args("files-certified-device-detail",
                                    i18n::MessageArgs()
                                        .set("device", d.label)
                                        .set("fingerprint", hex(d.public_key.data(), 6))
                                        .set("capabilities", caps)
                                        .set("issued", i18n::format_timestamp_ms(std::int64_t(d.issued_at_ns / 1'000'000)))
                                        .set("expiry", expiry_text(d.expires_at_ns))));
    }
    return out;
}

}  // namespace files::model
