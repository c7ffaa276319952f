// Extraction: safe paths, links, the limits, members whose data do not match their declared size,
// the destination rules and names, stopping, and archives made by other tools. Every failure
// must leave the folder exactly as it was.
#include "fileops/archive.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archive_fixture.hpp"
#include "fixture.hpp"

namespace files::fileops {
namespace {

namespace fs = std::filesystem;
using namespace files::testing;

// The one error every path-escape case must report.
const std::string kEscapes = "archive entry escapes its destination";

std::string bytes_of(const fs::path& p) { return read_file(p); }
// Binary mode writes the bytes unchanged; the file is truncated first.
void put_bytes(const fs::path& p, const std::string& b) { std::ofstream(p, std::ios::binary) << b; }

// Reads a little-endian 32-bit value; the caller must make sure four bytes exist at the offset.
std::uint32_t le32(const std::string& b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}
// Writes the low byte first, matching le32.
void put_le32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xff);
}

// Makes the ZIP's members declare other uncompressed sizes than their data have, in the central
// directory and in the local headers alike.
void forge_zip_sizes(const fs::path& p, const std::vector<std::uint32_t>& sizes) {
    std::string b = bytes_of(p);
    std::size_t at = 0;
    // Sizes go to central directory entries in file order, one each; entries beyond the list keep
    // their sizes.
    for (std::uint32_t size : sizes) {
        at = b.find(std::string("PK\1\2", 4), at);
        // In a void helper, ASSERT only returns early, so the file stays as it was.
        ASSERT_NE(at, std::string::npos);
        // Offset 24 of a central directory header is the uncompressed size.
        put_le32(b, at + 24, size);
        // Offset 42 holds the local header's position; that header's uncompressed size sits at
        // offset 22 within it.
        put_le32(b, le32(b, at + 42) + 22, size);
        // Skips the fixed part so the next search starts past this header.
        at += 46;
    }
    put_bytes(p, b);
}

// Members stored (not deflated), so a forged size is all that lies.
void write_stored_zip(const fs::path& p, const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<Member> members;
    for (const auto& [name, data] : files) members.push_back({name, data});
    write_zip(p, members);
}

// Keeps every progress report in order. The stop token is left empty, so extraction is never
// stopped through it.
struct Recorder {
    ArchiveControl control;
    std::vector<ArchiveProgress> seen;
    Recorder() {
        // The lambda captures this, so a Recorder must stay where it was built; a copy would still
        // report into the original's vector.
        control.on_progress = [this](const ArchiveProgress& p) { seen.push_back(p); };
    }
};

class ArchiveExtract : public FileopsTest {};

TEST_F(ArchiveExtract, EveryFormatWritesTheSameTree) {
    // "./" prefixes, a "./" root entry and "a/./b.txt" must all be normalised. "a/" and "deep/er/"
    // have no entries of their own and must be made for their files.
    const std::vector<Member> members = {{"./", "", Member::Dir},    {"./z.txt", "zz"},
                                         {"./docs/", "", Member::Dir}, {"./docs/a.txt", "hello"},
                                         {"./a/./b.txt", "b"},         {"empty/", "", Member::Dir},
                                         {"deep/er/c.txt", ""}};
    write_zip(tmp / "in.zip", members);
    write_tar(tmp / "in.tar", members, false);
    write_tar(tmp / "in.tar.gz", members, true);
    const std::map<std::string, std::string> expected = {
        {"z.txt", "zz"}, {"docs/", ""}, {"docs/a.txt", "hello"}, {"a/", ""},      {"a/b.txt", "b"},
        {"empty/", ""},  {"deep/", ""}, {"deep/er/", ""},        {"deep/er/c.txt", ""}};
    for (const char* name : {"in.zip", "in.tar", "in.tar.gz"}) {
        const fs::path out = tmp / (std::string(name) + ".out");
        Recorder r;
        auto written = extract_archive(tmp / name, out, &r.control);
        ASSERT_TRUE(written) << name << ": " << written.error();
        EXPECT_EQ(tree(out), expected) << name;
        // Only files are returned, in archive order, and the empty deep/er/c.txt is among them.
        EXPECT_EQ(*written, (std::vector<fs::path>{out / "z.txt", out / "docs/a.txt", out / "a/b.txt",
                                                   out / "deep/er/c.txt"}))
            << name;
        ASSERT_FALSE(r.seen.empty()) << name;
        EXPECT_EQ(r.seen.back().members_done, 4u) << name;
        // 2 + 5 + 1 + 0 = 8 bytes across the four files.
        EXPECT_EQ(r.seen.back().bytes_done, 8u) << name;
        // ZIP knows its totals from the central directory; a TAR is not read twice for them.
        bool zip = std::string(name) == "in.zip";
        EXPECT_EQ(r.seen.back().members_total, zip ? 4u : 0u) << name;
        EXPECT_EQ(r.seen.back().bytes_total, zip ? 8u : 0u) << name;
    }
    // With the index at hand a TAR has its totals too.
    ASSERT_TRUE(ArchiveIndexCache::process().get(tmp / "in.tar.gz"));
    Recorder r;
    ASSERT_TRUE(extract_archive(tmp / "in.tar.gz", tmp / "again", &r.control));
    EXPECT_EQ(r.seen.back().members_total, 4u);
    EXPECT_EQ(r.seen.back().bytes_total, 8u);

    // Only the inputs and the extracted folders remain, so no staging folder is left behind.
    std::set<std::string> names = names_in(tmp.path());
    EXPECT_EQ(names, (std::set<std::string>{"in.zip", "in.tar", "in.tar.gz", "in.zip.out", "in.tar.out",
                                            "in.tar.gz.out", "again"}));
}

TEST_F(ArchiveExtract, UnsafeMembersFailTheWholeExtraction) {
    // A parent reference, an absolute path, and a climb out through a subfolder.
    for (const char* evil : {"../evil", "/etc/passwd", "a/../../evil"}) {
        // The good member comes first, so a TAR has already written it when the bad one arrives.
        const std::vector<Member> members = {{"ok.txt", "1"}, {"sub/", "", Member::Dir}, {evil, "x"}};
        write_zip(tmp / "bad.zip", members);
        write_tar(tmp / "bad.tar", members, false);
        for (const char* name : {"bad.zip", "bad.tar"}) {
            // For the TAR, ok.txt and sub/ already exist on disk when extraction fails, yet
            // nothing, not even "out", may remain.
            Unchanged unchanged(tmp.path());
            auto r = extract_archive(tmp / name, tmp / "out");
            ASSERT_FALSE(r) << name << " " << evil;
            EXPECT_EQ(r.error(), kEscapes) << name << " " << evil;
            unchanged.check(std::string(name) + " " + evil);
        }
    }
}

TEST_F(ArchiveExtract, LinksAreNeitherWrittenNorFollowed) {
    // "evil" would lead out of the destination if it were made a link; skipped, it is an
    // ordinary folder made for "evil/x.txt".
    write_zip(tmp / "l.zip", {{"a.txt", "1"}, {"evil", "", Member::Symlink, ".."}, {"evil/x.txt", "x"}});
    write_tar(tmp / "l.tar",
              {{"a.txt", "1"},
               {"evil", "", Member::Symlink, ".."},
               {"hard", "", Member::Hardlink, "a.txt"},
               {"evil/x.txt", "x"}},
              false);
    for (const char* name : {"l.zip", "l.tar"}) {
        const fs::path out = tmp / (std::string(name) + ".out");
        auto r = extract_archive(tmp / name, out);
        ASSERT_TRUE(r) << name << ": " << r.error();
        EXPECT_EQ(tree(out), (std::map<std::string, std::string>{{"a.txt", "1"}, {"evil/", ""}, {"evil/x.txt", "x"}}))
            << name;
        // If "evil" were a link to "..", x.txt would have landed in tmp itself.
        EXPECT_FALSE(fs::exists(tmp / "x.txt")) << name;
    }
}

TEST_F(ArchiveExtract, MemberCountLimit) {
    std::vector<Member> many;
    // 100,000 empty members: exactly the limit, which must pass; the next archive has one more.
    for (int i = 0; i < 100'000; ++i) many.push_back({"f" + std::to_string(i), ""});
    write_zip(tmp / "at.zip", many);
    many.push_back({"one-more", ""});
    write_zip(tmp / "over.zip", many);

    auto at = extract_archive(tmp / "at.zip", tmp / "at");
    ASSERT_TRUE(at) << at.error();
    // One returned path per file.
    EXPECT_EQ(at->size(), 100'000u);
    EXPECT_EQ(names_in(tmp / "at").size(), 100'000u);

    Unchanged unchanged(tmp.path());
    auto over = extract_archive(tmp / "over.zip", tmp / "over");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "archive has too many entries");
    unchanged.check("over.zip");
}

// Declared sizes adding up to exactly 2^34 pass the limit, one byte more does not. The data are
// not there: an archive within the limit fails later, as truncated, after writing its few real
// bytes, which proves it passed the limit without writing 16 GiB.
TEST_F(ArchiveExtract, DeclaredSizeLimit) {
    // ZIP without Zip64 fields: four members of 2^32 - 2 bytes and one of 8 (or 9).
    const std::uint32_t big = 0xFFFFFFFEu;
    // 0xFFFFFFFE stays below 0xFFFFFFFF, the ZIP marker for Zip64 sizes. 4 × (2^32 − 2) + 8 = 2^34
    // exactly, and with 9 the sum is 2^34 + 1.
    for (std::uint32_t last : {8u, 9u}) {
        // Each member really holds one byte, "x".
        write_stored_zip(tmp / "z.zip", {{"m0", "x"}, {"m1", "x"}, {"m2", "x"}, {"m3", "x"}, {"m4", "x"}});
        forge_zip_sizes(tmp / "z.zip", {big, big, big, big, last});
        Unchanged unchanged(tmp.path());
        auto r = extract_archive(tmp / "z.zip", tmp / "out");
        ASSERT_FALSE(r) << last;
        // With 8 the limit is passed and the first member runs out of data; with 9 nothing is read
        // at all.
        EXPECT_EQ(r.error(), last == 8 ? "truncated ZIP entry" : "archive expands beyond the safety limit");
        unchanged.check("zip " + std::to_string(last));
    }
    // TAR: one member declaring it all, its stream ending after 1 KiB.
    const std::uint64_t limit = std::uint64_t{1} << 34;
    for (std::uint64_t size : {limit, limit + 1}) {
        // The header declares the whole size, but only 1 KiB of data follows.
        put_bytes(tmp / "t.tar", tar_header("huge", size) + std::string(1024, 'd'));
        Unchanged unchanged(tmp.path());
        auto r = extract_archive(tmp / "t.tar", tmp / "out");
        ASSERT_FALSE(r) << size;
        EXPECT_EQ(r.error(), size == limit ? "truncated TAR entry" : "archive expands beyond the safety limit");
        unchanged.check("tar " + std::to_string(size));
    }
}

TEST_F(ArchiveExtract, DataMustMatchTheDeclaredSize) {
    struct Case {
        std::string what;
        std::string data;
        std::uint32_t declared;
        std::string error;
    };
    // The longer member's data run on for MiB: nothing past its declared 3 bytes may be written,
    // which the progress (reported every few MiB inside a member) would show.
    const Case cases[] = {
        {"longer", std::string(6 << 20, 'x'), 3, "ZIP entry larger than declared"},
        {"shorter", "0123456789", 20, "truncated ZIP entry"},
    };
    for (const Case& c : cases) {
        write_stored_zip(tmp / "f.zip", {{"first.txt", "ok"}, {"forged.txt", c.data}});
        // first.txt keeps its true size of 2 ("ok"), so only the second member lies.
        forge_zip_sizes(tmp / "f.zip", {2, c.declared});
        std::uint64_t most = 0;
        // Records the largest byte count ever reported.
        ArchiveControl control{{}, [&](const ArchiveProgress& p) { most = std::max(most, p.bytes_done); }};
        Unchanged unchanged(tmp.path());
        auto r = extract_archive(tmp / "f.zip", tmp / "out", &control);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
        // Never more than first.txt's 2 bytes plus the declared size: 5 for "longer", 22 for
        // "shorter".
        EXPECT_LE(most, 2u + c.declared) << c.what;
        unchanged.check(c.what);
    }
    // A TAR member's data end with the stream.
    put_bytes(tmp / "short.tar", tar_header("a.txt", 100) + std::string(10, 'a'));
    Unchanged unchanged(tmp.path());
    auto r = extract_archive(tmp / "short.tar", tmp / "out");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "truncated TAR entry");
    unchanged.check("short.tar");
}

TEST_F(ArchiveExtract, BrokenStreamsFail) {
    // Seeded noise does not compress, so halving the gzip stream cuts inside noise.bin's data.
    std::mt19937 rng(11);
    std::string noise(512 * 1024, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    write_tar(tmp / "full.tar.gz", {{"first.txt", "1"}, {"noise.bin", noise}, {"after.txt", "x"}}, true);
    std::string b = bytes_of(tmp / "full.tar.gz");
    put_bytes(tmp / "cut.tar.gz", b.substr(0, b.size() / 2));
    // A ZIP member whose data were damaged fails its CRC.
    write_zip(tmp / "crc.zip", {{"a.txt", "hello world"}});
    std::string z = bytes_of(tmp / "crc.zip");
    // write_zip stores data uncompressed, so "hello" appears in the bytes. Changing one byte keeps
    // every size but breaks the CRC.
    z[z.find("hello")] = 'j';
    put_bytes(tmp / "crc.zip", z);
    for (const char* name : {"cut.tar.gz", "crc.zip"}) {
        Unchanged unchanged(tmp.path());
        auto r = extract_archive(tmp / name, tmp / "out");
        ASSERT_FALSE(r) << name;
        // Any non-empty message is accepted; only failure and the unchanged folder matter.
        EXPECT_FALSE(r.error().empty()) << name;
        unchanged.check(name);
    }
}

TEST_F(ArchiveExtract, DestinationRules) {
    write_zip(tmp / "a.zip", {{"f.txt", "1"}});
    fs::create_directory(tmp / "folder");
    write_file(tmp / "file", "keep");
    // A dangling link counts as taken even though its target is missing.
    fs::create_symlink(tmp / "nowhere", tmp / "dangling");
    struct Case {
        fs::path destination;
        std::string error;
    };
    const Case cases[] = {
        {tmp / "folder", "the destination already exists"},
        {tmp / "file", "the destination already exists"},
        {tmp / "dangling", "the destination already exists"},
        {"relative-without-folder", "destination has no parent"},
        {tmp / "new/parent/", "destination has no name"},
    };
    for (const Case& c : cases) {
        Unchanged unchanged(tmp.path());
        auto r = extract_archive(tmp / "a.zip", c.destination);
        ASSERT_FALSE(r) << c.destination;
        EXPECT_EQ(r.error(), c.error) << c.destination;
        unchanged.check(c.destination.native());
    }

    // Missing parents are made.
    auto r = extract_archive(tmp / "a.zip", tmp / "x/y/out");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(bytes_of(tmp / "x/y/out/f.txt"), "1");
}

TEST_F(ArchiveExtract, StagingNamesInUseAreLeftAlone) {
    write_zip(tmp / "a.zip", {{"f.txt", "1"}});
    // Staging folders are named "." + destination name + ".extracting-" + process id + "-" + a
    // number.
    const std::string prefix = ".out.extracting-" + std::to_string(::getpid()) + "-";
    // Taking number 0 makes the extraction move on to another number and leave this folder and its
    // file alone.
    fs::create_directory(tmp / (prefix + "0"));
    write_file(tmp / (prefix + "0") / "theirs", "x");
    auto r = extract_archive(tmp / "a.zip", tmp / "out");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(bytes_of(tmp / (prefix + "0") / "theirs"), "x");
    EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"a.zip", "out", prefix + "0"}));

    // With numbers 0 through 999 all taken, no staging name is left.
    for (int i = 1; i < 1000; ++i) fs::create_directory(tmp / (prefix + std::to_string(i)));
    // Frees the destination again, so only the lack of staging names can fail the call.
    fs::remove_all(tmp / "out");
    Unchanged unchanged(tmp.path());
    auto full = extract_archive(tmp / "a.zip", tmp / "out");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "could not reserve a temporary extraction folder");
    unchanged.check("all staging names taken");
}

// A plain rename would replace an empty folder that took the destination meanwhile.
TEST_F(ArchiveExtract, DestinationTakenWhileExtracting) {
    write_zip(tmp / "a.zip", {{"f.txt", "1"}, {"g.txt", "2"}});
    ArchiveControl control;
    // Every progress report makes "out" as an empty folder. The extraction must then fail rather
    // than rename over it.
    control.on_progress = [&](const ArchiveProgress&) { fs::create_directory(tmp / "out"); };
    Unchanged before(tmp.path());
    auto r = extract_archive(tmp / "a.zip", tmp / "out", &control);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the destination already exists");
    EXPECT_TRUE(fs::is_empty(tmp / "out"));
    // Removes the folder the callback made, so only the extraction's own traces are compared.
    fs::remove(tmp / "out");
    before.check("after the race");
}

TEST_F(ArchiveExtract, StopLeavesNothing) {
    std::vector<Member> members;
    for (int i = 0; i < 50; ++i) members.push_back({"d/f" + std::to_string(i), std::string(1000, 'x')});
    write_zip(tmp / "a.zip", members);
    write_tar(tmp / "a.tar.gz", members, true);
    for (const char* name : {"a.zip", "a.tar.gz"}) {
        // 0 stops before the call starts; 1 and 10 stop once that many members are done, well
        // before all 50.
        for (int stop_after : {0, 1, 10}) {
            std::stop_source stop;
            if (stop_after == 0) stop.request_stop();
            ArchiveControl control{stop.get_token(), [&](const ArchiveProgress& p) {
                                       if (p.members_done >= std::uint64_t(stop_after)) stop.request_stop();
                                   }};
            Unchanged unchanged(tmp.path());
            auto r = extract_archive(tmp / name, tmp / "out", &control);
            ASSERT_FALSE(r) << name << " " << stop_after;
            EXPECT_EQ(r.error(), "Operation canceled") << name << " " << stop_after;
            unchanged.check(std::string(name) + " stopped after " + std::to_string(stop_after));
        }
    }
}

TEST(ExtractionDestination, NamesAndNumbers) {
    TempDir dir;
    // "photos/", "n/" and "n 2/" are folders; "report.ZIP" is a file that takes its own name.
    dir.create_files({"photos/", "report.ZIP", "n/", "n 2/"});
    struct Case {
        std::string archive;
        std::string expected;
    };
    const Case cases[] = {
        {"photos.tar.gz", "photos 2"},
        {"report.ZIP", "report.ZIP 2"},  // the suffix removal is case-sensitive
        {"x.tgz", "x.tgz"},
        {"x.tar.gz.gz", "x"},
        {"x.zip.tar", "x"},
        {"x.tar.zip", "x.tar"},
        {"n.zip", "n 3"},
        {"caf\xe9.zip", "Archive"},
        {".tar.gz", "Archive"},
    };
    // Cases: ".tgz" is kept; repeated ".gz" and ".tar" are stripped; after ".zip" an inner ".tar"
    // stays; "n", "n 2" taken gives "n 3"; a non-UTF-8 or empty name becomes "Archive".
    for (const Case& c : cases)
        EXPECT_EQ(extraction_destination(dir / c.archive, "/elsewhere"), dir / c.expected) << c.archive;
    // Without a folder in the archive path, the current folder.
    EXPECT_EQ(extraction_destination("photos.tar.gz", dir.path()), dir / "photos 2");
}

TEST_F(ArchiveExtract, ArchivesMadeByOtherTools) {
    for (const char* tool : {"zip", "tar", "bsdtar"})
        if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    const fs::path src = tmp / "src";
    write_file(src / "Grüße/Übersicht.txt", "Übersicht\n");
    write_file(src / "日本.txt", "日本語");
    write_file(src / "plain.txt", "12345");
    write_file(src / "sub/deeper/empty.bin", "");
    fs::create_directories(src / "leer");
    std::string big(300 * 1024, '\0');
    std::mt19937 rng(3);
    // Only the letters a to d, so the data compress well.
    for (char& c : big) c = static_cast<char>('a' + rng() % 4);
    write_file(src / "sub/big.txt", big);
    const auto expected = tree(src);

    // Each tool archives "." from inside src, so every name is relative to src.
    const std::string cmd = "cd '" + src.native() +
                            "' && export LC_ALL=C.UTF-8 && zip -qr ../z.zip . && tar czf ../t.tar.gz . && "
                            "tar -cf ../dot.tar . && bsdtar -cf ../b.tar . && bsdtar -czf ../b.tgz .";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    for (const char* name : {"z.zip", "t.tar.gz", "dot.tar", "b.tar", "b.tgz"}) {
        // An empty folder argument lists the top level. No entry for "." itself may appear.
        auto top = list_archive_folder(tmp / name, "");
        ASSERT_TRUE(top) << name << ": " << top.error();
        std::set<std::string> names;
        for (const auto& e : *top) names.insert(e.name);
        EXPECT_EQ(names, (std::set<std::string>{"Grüße", "日本.txt", "plain.txt", "sub", "leer"})) << name;
        auto inner = list_archive_folder(tmp / name, "Grüße");
        ASSERT_TRUE(inner) << name;
        ASSERT_EQ(inner->size(), 1u) << name;
        EXPECT_EQ((*inner)[0].name, "Übersicht.txt") << name;

        const fs::path out = tmp / (std::string(name) + ".out");
        auto r = extract_archive(tmp / name, out);
        ASSERT_TRUE(r) << name << ": " << r.error();
        EXPECT_EQ(tree(out), expected) << name;
        // Five files: Übersicht.txt, 日本.txt, plain.txt, empty.bin and big.txt; folders are not
        // returned.
        EXPECT_EQ(r->size(), 5u) << name;
    }
}

}  // namespace
}  // namespace files::fileops
