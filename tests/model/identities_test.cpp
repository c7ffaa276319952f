/*
 * Tests loading the trusted-identity directory from a file. v1 and v2 build schema-1 and schema-2
 * JSON documents. Each test writes one into a temporary folder, loads it against the fixed clock
 * kNow, and checks the result through summary, which reduces the directory to names and device
 * counts. The table test covers file kinds, the 131072-byte bound, schema-1 name trimming and
 * checks, and schema-2 signature and expiry filtering. The IdentityDirectoryLoader tests show that
 * a parse result, accepted or refused, is reused for an unchanged file whose change time is well
 * past, while expiry is still applied at every load.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <limits>

#include "i18n/i18n.hpp"
#include "identity_fixture.hpp"
#include "model/identities.hpp"
#include "temp_dir.hpp"

namespace {

using namespace files::model;
namespace oui = orvo_user_identity;
using files::testing::human;
using files::testing::public_of;
using files::testing::ScopedEnv;
using files::testing::seed_of;
using files::testing::signed_device;
using files::testing::TempDir;

// Each pair becomes one human in the given order, so duplicate keys and file order reach the
// loader unchanged.
std::string v1(std::vector<std::pair<Key32, std::string>> humans) {
    oui::TrustedIdentityProjectionV1 p;
    for (auto& [k, n] : humans) p.humans.push_back({k, n});
    return oui::encode_json(p);
}
// Humans come from the fixture's human and signed_device, so their device certificates carry
// signatures that the loader checks.
std::string v2(std::vector<oui::GovernedHumanIdentityV2> humans) {
    oui::TrustedIdentityProjectionV2 p;
    p.humans = std::move(humans);
    return oui::encode_json(p);
}
// Gives the same key for the same n, so key(1) used twice builds the duplicate-key case.
Key32 key(unsigned n) { return public_of(seed_of(n)); }
// All bytes are 0xFF except byte 0, set to 0xED, and byte 31, set to 0x7F. The table expects a
// schema-1 file holding this key to be refused.
Key32 y_equals_p() {
    Key32 k;
    k.fill(0xFF);
    k[0] = 0xED;
    k[31] = 0x7F;
    return k;
}
// A document padded with trailing spaces to exactly `size` bytes.
std::string padded(std::string doc, size_t size) {
    // std::max leaves a document longer than size intact. The trailing spaces are JSON whitespace,
    // so the padded file still parses and the byte bound can be probed exactly.
    doc.resize(std::max(size, doc.size()), ' ');
    return doc;
}

// Every load in the tables uses this time, and the expiry cases are placed around it.
constexpr std::uint64_t kNow = 1'000'000;

// Names of the persons in order, each with its device count: "Alice:2 bob:0".
std::string summary(const TrustedIdentityDirectory& d) {
    std::string out;
    // The separator goes only before the second and later persons, so a single person gives
    // "Ann:0" with no leading space.
    for (const auto& p : d.persons) out += (out.empty() ? "" : " ") + p.display_name + ":" + std::to_string(p.devices.size());
    return out;
}

// A missing file is the one case that loads successfully with no persons, which summary shows as
// "". A folder or an empty file is refused.
TEST(LoadIdentityDirectory, TableOfFiles) {
    const std::string long_name(128, 'n');
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        std::optional<std::string> expect;  // nothing: the load fails
    };
    // Writes the content verbatim in binary mode, so padding and escapes reach the disk byte for
    // byte.
    auto file = [](std::string content) {
        return [content](const std::filesystem::path& p) { std::ofstream(p, std::ios::binary) << content; };
    };
    // The bound is exact: 131072 bytes load and 131073 are refused. Names are measured after
    // trimming, so "  " plus 128 bytes plus " " passes and " " plus 129 bytes plus " " fails. In
    // the expiry case, Ann keeps only Later and Never (2): an expiry at or before kNow drops the
    // device. An issue time after now does not drop it.
    const Case cases[] = {
        {"missing file", [](const auto&) {}, ""},
        {"a folder", [](const auto& p) { std::filesystem::create_directory(p); }, std::nullopt},
        {"empty file", file(""), std::nullopt},
        {"not JSON", file("{"), std::nullopt},
        {"schema 3", file(R"({"schema_version":3,"humans":[]})"), std::nullopt},
        {"schema \"2\"", file(R"({"schema_version":"2","humans":[]})"), std::nullopt},
        {"schema 2.0", file(R"({"schema_version":2.0,"humans":[]})"), std::nullopt},
        {"131,072 bytes of [", file(std::string(131072, '[')), std::nullopt},
        {"valid, 131,072 bytes", file(padded(v1({{key(1), "Ann"}}), 131072)), "Ann:0"},
        {"valid, 131,073 bytes", file(padded(v1({{key(1), "Ann"}}), 131073)), std::nullopt},
        // Schema 1: names are trimmed, then checked.
        {"two spaces around a word", file(v1({{key(1), "  word  "}})), "word:0"},
        {"ideographic space and NEL around", file(v1({{key(1), "\u3000Ann\u0085"}})), "Ann:0"},
        {"only spaces", file(v1({{key(1), "   "}})), std::nullopt},
        {"empty name", file(v1({{key(1), ""}})), std::nullopt},
        {"a tab inside", file(v1({{key(1), "An\tn"}})), std::nullopt},
        {"NEL inside", file(v1({{key(1), "An\u0085n"}})), std::nullopt},
        {"DEL inside", file(v1({{key(1), "An\x7Fn"}})), std::nullopt},
        {"128 bytes after trimming", file(v1({{key(1), "  " + long_name + " "}})), long_name + ":0"},
        {"129 bytes after trimming", file(v1({{key(1), " " + long_name + "n "}})), std::nullopt},
        {"one key twice", file(v1({{key(1), "Ann"}, {key(2), "Ben"}, {key(1), "Cat"}})), std::nullopt},
        {"a key y = p", file(v1({{key(1), "Ann"}, {y_equals_p(), "Ben"}})), std::nullopt},
        // Schema 2: the library decides, names stay as written.
        {"schema 2",
         file(v2({human(1, "Ann", {signed_device(1, 11, "Laptop"), signed_device(1, 12, "Phone")}), human(2, "Ben")})),
         "Ann:2 Ben:0"},
        {"schema 2, a name with spaces around", file(v2({human(1, " Ann ")})), std::nullopt},
        {"schema 2, a bad signature",
         file([] {
             auto d = signed_device(1, 11, "Laptop");
             // Flipping one bit leaves the JSON valid, yet the whole file must be refused, not
             // just this device.
             d.certificate.signature[10] ^= 1;
             return v2({human(1, "Ann", {d})});
         }()),
         std::nullopt},
        {"schema 2, expired, at now and later",
         file(v2({human(1, "Ann",
                        {signed_device(1, 11, "Old", {}, 1, kNow - 1), signed_device(1, 12, "Now", {}, 1, kNow),
                         signed_device(1, 13, "Later", {}, 1, kNow + 1), signed_device(1, 14, "Never")}),
                  human(2, "Ben", {signed_device(2, 21, "Gone", {}, 1, 2)})})),
         "Ann:2 Ben:0"},
        {"schema 2, issued after now still counts", file(v2({human(1, "Ann", {signed_device(1, 11, "New", {}, kNow * 9)})})),
         "Ann:1"},
    };
    // Each case gets a fresh TempDir, so nothing written by one case is seen by the next.
    for (const auto& c : cases) {
        TempDir dir("identities");
        const auto p = dir / "trusted-identities.json";
        // For the missing-file case make writes nothing, so the path does not exist.
        c.make(p);
        auto r = load_identity_directory(p, kNow);
        if (!c.expect) {
            EXPECT_FALSE(r) << c.what << ": " << (r ? summary(*r) : "");
        } else {
            // ASSERT stops the case before *r is used on a failed load.
            ASSERT_TRUE(r) << c.what << ": " << r.error();
            EXPECT_EQ(summary(*r), *c.expect) << c.what;
        }
    }
}

// "Gone" expires exactly at kNow and is dropped. The rest keep file order (Third before First)
// rather than key or label order. A device made without an issue time or expiry comes back with
// 1000 and no expiry.
TEST(LoadIdentityDirectory, KeepsTheDevicesThatAreLeftInFileOrderWithTheirFields) {
    TempDir dir("identities");
    const auto p = dir / "ids.json";
    dir.write("ids.json", v2({human(1, "Ann",
                                    {signed_device(1, 13, "Third", {true, false, false, true}, 7, kNow + 5),
                                     signed_device(1, 11, "Gone", {}, 1, kNow), signed_device(1, 12, "First")})}));
    auto r = load_identity_directory(p, kNow);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->persons.size(), 1u);
    const auto& ann = r->persons[0];
    EXPECT_EQ(ann.root_public_key, key(1));
    ASSERT_EQ(ann.devices.size(), 2u);
    EXPECT_EQ(ann.devices[0], (CertifiedDevice{"Third", key(13), {true, false, false, true}, 7, kNow + 5}));
    EXPECT_EQ(ann.devices[1], (CertifiedDevice{"First", key(12), {}, 1000, std::nullopt}));
    // Device keys come back in the same order as devices.
    EXPECT_EQ(certified_device_keys(ann), (std::vector<Key32>{key(13), key(12)}));
}

TEST(LoadIdentityDirectory, SortsByLowerCaseNameThenByKeyInBothSchemas) {
    // Which of the two keys is smaller decides between Alice and alice.
    const bool k2_first = key(2) < key(3);
    // "Alice" and "alice" are equal after lower-casing, so the byte order of the raw keys decides
    // between them.
    const std::string first = k2_first ? "Alice" : "alice", second = k2_first ? "alice" : "Alice";
    TempDir dir("identities");
    dir.write("one.json", v1({{key(1), "bob"}, {key(2), "Alice"}, {key(3), "alice"}, {key(4), "Émile"}, {key(5), "ernst"}}));
    dir.write("two.json", v2({human(1, "bob"), human(2, "Alice"), human(3, "alice"), human(4, "Émile"), human(5, "ernst")}));
    for (const char* name : {"one.json", "two.json"}) {
        auto r = load_identity_directory(dir / name, kNow);
        ASSERT_TRUE(r) << name << ": " << r.error();
        // "é" (C3 A9) sorts after every ASCII letter byte-wise.
        EXPECT_EQ(summary(*r), first + ":0 " + second + ":0 bob:0 ernst:0 Émile:0") << name;
    }
}

// Opening a FIFO for reading blocks until a writer appears. Finishing within a second shows the
// loader refuses it without waiting.
TEST(LoadIdentityDirectory, AFifoIsRefusedAtOnce) {
    TempDir dir("identities");
    const auto p = dir / "fifo";
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = load_identity_directory(p, kNow);
    EXPECT_FALSE(r);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

TEST(LoadIdentityDirectory, ReadsNoMoreThanTheBoundWhateverTheSizeSays) {
    // Files in /proc say they are empty; these hold far more than the bound.
    std::filesystem::path big;
    // Takes the first of these files that stat reports as size 0 yet still yields more than 131072
    // bytes. If none qualifies, the test is skipped.
    for (const char* candidate : {"/proc/kallsyms", "/proc/self/pagemap"}) {
        struct stat st {};
        std::ifstream in(candidate, std::ios::binary);
        std::string head(131073, '\0');
        in.read(head.data(), std::streamsize(head.size()));
        if (::stat(candidate, &st) == 0 && st.st_size == 0 && in.gcount() == std::streamsize(head.size())) {
            big = candidate;
            break;
        }
    }
    if (big.empty()) GTEST_SKIP() << "no large /proc file of size 0";
    auto r = load_identity_directory(big, kNow);
    ASSERT_FALSE(r);
    // The exact message shows the loader counts the bytes it reads instead of trusting st_size.
    EXPECT_EQ(r.error(), "larger than 131072 bytes");
}

TEST(LoadIdentityDirectory, FollowsALinkToTheFile) {
    TempDir dir("identities");
    dir.write("real.json", v1({{key(1), "Ann"}}));
    // Loading through the link must give the same result as the real file.
    std::filesystem::create_symlink(dir / "real.json", dir / "link.json");
    auto r = load_identity_directory(dir / "link.json", kNow);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(summary(*r), "Ann:0");
}

TEST(IdentityDirectoryLoader, AnUnchangedFileIsNotParsedAgainButCertificatesStillExpire) {
    TempDir dir("identities");
    const auto p = dir / "ids.json";
    // Well after the file's change time, so its contents may be kept.
    const std::uint64_t t1 = unix_now_ns() + 60'000'000'000ull;
    // Phone expires at t1 + 10, so the first load at t1 counts it and the second load at t1 + 10
    // does not.
    dir.write("ids.json", v2({human(1, "Ann", {signed_device(1, 11, "Phone", {}, 1, t1 + 10), signed_device(1, 12, "Laptop")})}));
    IdentityDirectoryLoader loader;
    auto first = loader.load(p, t1);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(summary(*first), "Ann:2");
    auto second = loader.load(p, t1 + 10);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(summary(*second), "Ann:1");
    EXPECT_EQ(second->persons[0].devices[0].label, "Laptop");
    // One parse across both loads: expiry is applied to the kept contents, not by reading the file
    // again.
    EXPECT_EQ(loader.parses(), 1u);

    // A new file in its place is read again.
    dir.write("new.json", v1({{key(2), "Ben"}}));
    // rename replaces the file in place, and the loader must notice and parse again.
    std::filesystem::rename(dir / "new.json", p);
    auto third = loader.load(p, t1 + 20);
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ(summary(*third), "Ben:0");
    EXPECT_EQ(loader.parses(), 2u);
}

TEST(IdentityDirectoryLoader, KeepsARefusalTooAndReadsAFreshFileEveryTime) {
    TempDir dir("identities");
    const auto p = dir / "ids.json";
    // The duplicate key makes the file a refusal.
    dir.write("ids.json", v1({{key(1), "Ann"}, {key(1), "Ann again"}}));
    const std::uint64_t later = unix_now_ns() + 60'000'000'000ull;
    IdentityDirectoryLoader loader;
    EXPECT_FALSE(loader.load(p, later));
    EXPECT_FALSE(loader.load(p, later + 1));
    // The refusal is kept like a success, so the second load does not parse.
    EXPECT_EQ(loader.parses(), 1u);

    // A file changed within the last moments may change again unseen at the same size and
    // change time: it is not kept.
    IdentityDirectoryLoader fresh;
    // At the current time the file was only just written, so its change time cannot vouch for the
    // contents and each load parses.
    const std::uint64_t now = unix_now_ns();
    EXPECT_FALSE(fresh.load(p, now));
    EXPECT_FALSE(fresh.load(p, now));
    EXPECT_EQ(fresh.parses(), 2u);
}

TEST(IdentityDirectoryPath, TakesTheVariableUnlessEmpty) {
    {
        ScopedEnv env("ORVO_TRUSTED_IDENTITIES", "/tmp/x.json");
        EXPECT_EQ(identity_directory_path(), "/tmp/x.json");
    }
    // An empty value and a nullptr given to ScopedEnv both fall back to the fixed default path.
    for (const char* v : {"", static_cast<const char*>(nullptr)}) {
        ScopedEnv env("ORVO_TRUSTED_IDENTITIES", v);
        EXPECT_EQ(identity_directory_path(), "/run/orvo/identity-projection/trusted-identities.json");
    }
}

// The result is seconds times 1e9 plus nanoseconds, clamped to the uint64 range. For example, 1 s
// and 5 ns give 1'000'000'005. Negative seconds give kMax, and 18'446'744'073 s plus 709'551'615
// ns is exactly kMax.
TEST(SaturatingUnixNs, Table) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::int64_t s;
        long ns;
        std::uint64_t expect;
    };
    const Case cases[] = {
        {0, 0, 0},
        {1, 5, 1'000'000'005},
        {-1, 999'999'999, kMax},
        {18'446'744'073, 709'551'615, kMax},
        {18'446'744'073, 709'551'614, kMax - 1},
        {18'446'744'074, 0, kMax},
        {std::numeric_limits<std::int64_t>::max(), 0, kMax},
    };
    for (const auto& c : cases) EXPECT_EQ(saturating_unix_ns(c.s, c.ns), c.expect) << c.s << " " << c.ns;
}

TEST(IdentityNames, AbbreviatedKeysAndDisplayNames) {
    Key32 k;
    for (size_t i = 0; i < 32; ++i) k[i] = std::uint8_t(i);
    // The first six bytes in hex, the ellipsis, then the last six bytes in hex.
    EXPECT_EQ(abbreviated_key(k), "000102030405\u20261a1b1c1d1e1f");
    TrustedIdentityDirectory d{{{"Ann", key(1), {}}, {"Ben", key(2), {}}}};
    EXPECT_EQ(person_display_name(d, key(2)), "Ben");
    // An unknown key falls back to its abbreviation, not to an empty name.
    EXPECT_EQ(person_display_name(d, k), abbreviated_key(k));
    // find_person returns a pointer into d.persons, or nullptr when no person has the key.
    EXPECT_EQ(find_person(d, key(1)), &d.persons[0]);
    EXPECT_EQ(find_person(d, k), nullptr);
    EXPECT_EQ(find_person(TrustedIdentityDirectory{}, key(1)), nullptr);
}

TEST(DeviceDetailLines, OneLinePerDeviceWithCapabilitiesAndExpiry) {
    // Set first so format_timestamp_ms gives the same text whatever locale an earlier test chose.
    files::i18n::set_process_locale(files::i18n::LocaleId{});
    Key32 dk{};
    for (size_t i = 0; i < 32; ++i) dk[i] = std::uint8_t(0xA0 + i);
    TrustedPerson p{"Ann",
                    key(1),
                    {{"Phone", dk, {}, 1'700'000'000'123'456'789, std::nullopt},
                     {"Laptop", dk, {false, true, false, true}, 0, 1'800'000'000'000'000'000},
                     {"Server", dk, {true, true, true, true}, 0, std::nullopt}}};
    auto lines = device_detail_lines(p);
    ASSERT_EQ(lines.size(), 3u);
    // The issue time is in nanoseconds and is shown through milliseconds:
    // 1'700'000'000'123'456'789 ns becomes 1'700'000'000'123 ms, with the rest dropped.
    const std::string issued = files::i18n::format_timestamp_ms(1'700'000'000'123);
    // A line reads label, key (first six bytes in hex), capabilities, issue time, and expiry,
    // joined by " · ". No capabilities reads "member device".
    EXPECT_EQ(lines[0], "Phone · key a0a1a2a3a4a5 · member device · issued " + issued + " · no expiry");
    // The four flags map in order to owns workspaces, admits devices, acts as host, and reads all
    // workspaces, so {false, true, false, true} lists the second and fourth.
    EXPECT_NE(lines[1].find("· admits devices, reads all workspaces ·"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("expires " + files::i18n::format_timestamp_ms(1'800'000'000'000)), std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("owns workspaces, admits devices, acts as host, reads all workspaces"), std::string::npos)
        << lines[2];
    // A person with no devices gets no lines.
    EXPECT_TRUE(device_detail_lines(TrustedPerson{"Ben", key(2), {}}).empty());
}

}  // namespace
