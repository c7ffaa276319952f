// ZIP creation: what other tools read back, what is left out, names that are never replaced
// (the destination and the temporary file), stopping, and names that are not UTF-8.
#include "fileops/archive.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archive_fixture.hpp"
#include "fixture.hpp"

namespace files::fileops {
namespace {

namespace fs = std::filesystem;
using namespace files::testing;

// Builds exactly n bytes from words picked by a seeded mt19937, so the result deflates well and is
// the same on every run for one seed; resize cuts the last word so that the length is exactly n.
std::string text_like(std::size_t n, unsigned seed) {
    static const char* words[] = {"trip ", "photo ", "mountain ", "lake\n", "sunrise ", "2024 ", "camera ", "day "};
    std::mt19937 rng(seed);
    std::string out;
    while (out.size() < n) out += words[rng() % 8];
    out.resize(n);
    return out;
}

// One pseudo-random byte per position gives data that deflate cannot shrink; the same seed always
// gives the same bytes.
std::string noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(rng());
    return out;
}

// Returns std::system's raw status, which is 0 only when the shell command succeeded; callers wrap
// paths in single quotes themselves.
int run(const std::string& cmd) { return std::system(cmd.c_str()); }

// Lists members in index order and appends "/" to folders, so folder and file entries compare in
// one vector; an unreadable archive records a non-fatal failure and yields an empty list.
std::vector<std::string> member_paths(const fs::path& zip) {
    auto index = read_archive_index(zip);
    EXPECT_TRUE(index) << zip << ": " << (index ? "" : index.error());
    std::vector<std::string> out;
    if (index)
        for (const auto& m : index->members) out.push_back(m.path + (m.is_dir ? "/" : ""));
    return out;
}

class CompressToZip : public FileopsTest {
protected:
    // Nested and empty folders, an empty file, files of one chunk, of exactly one and of several
    // (text-like and incompressible), names beyond ASCII.
    void make_trip(const fs::path& trip) {
        write_file(trip / "Grüße/Übersicht.txt", "Übersicht\n");
        write_file(trip / "日本.txt", "日本語");
        write_file(trip / "empty.txt", "");
        fs::create_directories(trip / "leer");
        write_file(trip / "sub/deeper/notes.txt", text_like(5000, 1));
        // Exactly 1 MiB (1 << 20 = 1,048,576 bytes), then one byte more, then 3 MiB, then 2.5 MiB
        // ((5 << 20) / 2 = 2,621,440 bytes) of noise.
        write_file(trip / "sub/mib.txt", text_like(1 << 20, 2));
        write_file(trip / "sub/mib-plus-one.txt", text_like((1 << 20) + 1, 3));
        write_file(trip / "log.txt", text_like(3 << 20, 4));
        write_file(trip / "raw.bin", noise((5 << 20) / 2, 5));
    }
};

// Checks that the archive passes unzip's test, that bsdtar and extract_archive both rebuild the
// source tree, and the member order, the final progress report and the size against zip -6.
TEST_F(CompressToZip, OtherToolsReadWhatItWrites) {
    for (const char* tool : {"unzip", "bsdtar", "zip"})
        if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    make_trip(tmp / "src/Trip");
    write_file(tmp / "src/single.txt", "one file");

    std::vector<ArchiveProgress> seen;
    ArchiveControl control{{}, [&](const ArchiveProgress& p) { seen.push_back(p); }};
    // A folder and a lone file, each becoming a top-level entry of the archive.
    auto made = compress_to_zip({tmp / "src/Trip", tmp / "src/single.txt"}, tmp / "Trip.zip", &control);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, tmp / "Trip.zip");
    // Only the source folder and the archive remain, so no temporary file is left beside the
    // result.
    EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"src", "Trip.zip"}));

    // -t checks every member's CRC; -qq silences the output, so only the exit status counts.
    EXPECT_EQ(run("unzip -tqq '" + made->native() + "'"), 0);
    // LC_ALL=C.UTF-8 makes bsdtar write the non-ASCII names as UTF-8 bytes, so they match the
    // source tree.
    ASSERT_EQ(run("mkdir -p '" + (tmp / "bsd").native() + "' && LC_ALL=C.UTF-8 bsdtar -xf '" + made->native() +
                  "' -C '" + (tmp / "bsd").native() + "'"),
              0);
    const auto expected = tree(tmp / "src");
    EXPECT_EQ(tree(tmp / "bsd"), expected);
    auto ours = extract_archive(*made, tmp / "ours");
    ASSERT_TRUE(ours) << ours.error();
    EXPECT_EQ(tree(tmp / "ours"), expected);

    // Folders have entries of their own; files in byte order of their names.
    auto paths = member_paths(*made);
    // The first source's folder entry comes before its contents, and the lone file is the last
    // entry.
    EXPECT_EQ(paths.front(), "Trip/");
    for (const char* folder : {"Trip/leer/", "Trip/sub/", "Trip/sub/deeper/", "Trip/Grüße/"})
        EXPECT_NE(std::find(paths.begin(), paths.end(), folder), paths.end()) << folder;
    EXPECT_EQ(paths.back(), "single.txt");

    ASSERT_FALSE(seen.empty());
    // Nine files: eight in Trip plus single.txt. The five folder entries (Trip, Grüße, leer, sub,
    // deeper) are not counted.
    EXPECT_EQ(seen.back().members_total, 9u);
    EXPECT_EQ(seen.back().members_done, 9u);
    EXPECT_EQ(seen.back().bytes_done, seen.back().bytes_total);
    // The file sizes add up to 7,869,349 bytes, above 7 << 20 = 7,340,032.
    EXPECT_GT(seen.back().bytes_total, std::uint64_t(7) << 20);

    // Deflated about as well as zip itself does, chunked or not.
    ASSERT_EQ(run("cd '" + (tmp / "src").native() + "' && zip -qr -6 ../reference.zip Trip single.txt"), 0);
    // Allows the result to be at most 1% larger than zip's own output at level 6.
    EXPECT_LE(fs::file_size(*made), fs::file_size(tmp / "reference.zip") * 101 / 100);
}

// Names that are valid UTF-8 carry the UTF-8 flag; others are stored as their bytes, flag clear,
// and come back byte for byte.
TEST_F(CompressToZip, NamesThatAreNotUtf8AreStoredRaw) {
    // The byte \xe9 on its own is not a valid UTF-8 sequence, so this name has to be stored raw.
    write_file(tmp / "src/caf\xe9.txt", "raw");
    write_file(tmp / "src/Grüße.txt", "utf8");
    auto made = compress_to_zip({tmp / "src/caf\xe9.txt", tmp / "src/Grüße.txt"}, tmp / "n.zip");
    ASSERT_TRUE(made) << made.error();

    // Reads the ZIP's central directory straight from the bytes to see each name's flags as
    // stored.
    std::string b = read_file(*made);
    std::map<std::string, bool> utf8_flag;
    // "PK\1\2" starts each central directory header. Stepping by its fixed 46 bytes resumes the
    // search past the current header.
    for (std::size_t at = 0; (at = b.find(std::string("PK\1\2", 4), at)) != std::string::npos; at += 46) {
        // General-purpose flags: bytes 8 and 9, little-endian.
        unsigned flags = std::uint8_t(b[at + 8]) | std::uint8_t(b[at + 9]) << 8;
        // Name length at bytes 28 and 29; the name itself follows the fixed 46-byte part.
        std::size_t len = std::uint8_t(b[at + 28]) | std::uint8_t(b[at + 29]) << 8;
        // Bit 11 (0x800) is the ZIP flag saying the name is UTF-8.
        utf8_flag[b.substr(at + 46, len)] = (flags & 0x800) != 0;
    }
    EXPECT_EQ(utf8_flag, (std::map<std::string, bool>{{"caf\xe9.txt", false}, {"Grüße.txt", true}}));

    auto out = extract_archive(*made, tmp / "out");
    ASSERT_TRUE(out) << out.error();
    // Both names come back as the same bytes, whichever way they were stored.
    EXPECT_EQ(tree(tmp / "out"), (std::map<std::string, std::string>{{"caf\xe9.txt", "raw"}, {"Grüße.txt", "utf8"}}));
}

TEST_F(CompressToZip, WhatIsNoFileOrFolderIsLeftOut) {
    write_file(tmp / "src/dir/a.txt", "a");
    // Links to a file, both relative to the link's own folder.
    fs::create_symlink("a.txt", tmp / "src/dir/link-to-a");
    // Points at the folder's parent; following it would recurse without end.
    fs::create_directory_symlink("..", tmp / "src/dir/loop");
    // A named pipe is neither a file nor a folder, so it must be skipped rather than read.
    ASSERT_EQ(::mkfifo((tmp / "src/dir/fifo").c_str(), 0644), 0);
    fs::create_symlink("dir/a.txt", tmp / "src/file-link");
    fs::create_directory_symlink("dir", tmp / "src/dir-link");

    // A source that is a link to a folder is followed; links inside are not.
    auto made = compress_to_zip({tmp / "src/file-link", tmp / "src/dir-link", tmp / "src/dir/fifo", tmp / "src/dir"},
                                tmp / "s.zip");
    ASSERT_TRUE(made) << made.error();
    // file-link and the fifo source are left out. dir-link is stored under the link's own name,
    // with only a.txt inside it. Inside dir, the two links and the fifo are dropped.
    EXPECT_EQ(member_paths(*made), (std::vector<std::string>{"dir-link/", "dir-link/a.txt", "dir/", "dir/a.txt"}));

    // Nothing usable at all still makes a valid, empty archive.
    auto empty = compress_to_zip({tmp / "src/dir/fifo"}, tmp / "e.zip");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(member_paths(*empty), std::vector<std::string>{});
}

TEST_F(CompressToZip, FailuresLeaveNothing) {
    write_file(tmp / "src/a.txt", "a");
    struct Case {
        std::vector<fs::path> sources;
        std::string error;
    };
    // "/" and "src/.." have no final name component. A valid first source does not save the call:
    // one bad source fails it all.
    const Case cases[] = {
        {{tmp / "src/a.txt", "/"}, "path has no file name"},
        {{tmp / "src/a.txt", tmp / "src/.."}, "path has no file name"},
        {{tmp / "src/a.txt", tmp / "src/missing"}, (tmp / "src/missing").native() + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        // The folder is recorded before each call and compared afterwards, so a failure must not
        // leave a partial archive or temporary file.
        Unchanged unchanged(tmp.path());
        auto r = compress_to_zip(c.sources, tmp / "out.zip");
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
        unchanged.check(c.error);
    }
    // A destination folder that does not exist.
    Unchanged unchanged(tmp.path());
    auto r = compress_to_zip({tmp / "src/a.txt"}, tmp / "no/such/out.zip");
    ASSERT_FALSE(r);
    // A missing destination folder reports the system error text alone, without a path.
    EXPECT_EQ(r.error(), "No such file or directory");
    unchanged.check("missing folder");
}

TEST_F(CompressToZip, NamesAreNumberedNeverReplaced) {
    write_file(tmp / "src/Trip/a.txt", "a");
    const std::vector<fs::path> selection = {tmp / "src/Trip"};
    for (const char* expected : {"Trip.zip", "Trip 2.zip"}) {
        // The second round sees Trip.zip from the first one, so the proposal becomes "Trip 2.zip".
        fs::path destination = compression_destination(selection, tmp.path());
        EXPECT_EQ(destination, tmp / expected);
        auto made = compress_to_zip(selection, destination);
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(*made, tmp / expected);
    }

    // A file that took the name before the archive was finished keeps it, whether it was there
    // at the call or appeared while the archive was written; the archive takes the next number.
    write_file(tmp / "src/Photos/b.jpg", "b");
    const fs::path photos = compression_destination({tmp / "src/Photos"}, tmp.path());
    ASSERT_EQ(photos, tmp / "Photos.zip");
    // Occupies the proposed name before compress_to_zip runs.
    write_file(photos, "there first");
    auto made = compress_to_zip({tmp / "src/Photos"}, photos);
    ASSERT_TRUE(made) << made.error();
    // The returned path is where the archive actually went, and it can differ from the destination
    // that was passed in.
    EXPECT_EQ(*made, tmp / "Photos 2.zip");
    EXPECT_EQ(read_file(photos), "there first");

    const fs::path later = tmp / "Later.zip";
    // The exists check makes the callback create Later.zip once, during writing, and then leave it
    // alone.
    ArchiveControl control{{}, [&](const ArchiveProgress&) {
                               if (!fs::exists(later)) write_file(later, "mine");
                           }};
    made = compress_to_zip(selection, later, &control);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, tmp / "Later 2.zip");
    EXPECT_EQ(read_file(later), "mine");
    EXPECT_EQ(member_paths(*made), (std::vector<std::string>{"Trip/", "Trip/a.txt"}));
}

TEST_F(CompressToZip, TemporaryNamesInUseAreNeverTouched) {
    write_file(tmp / "src/Photos/a.jpg", "jpeg");
    // Both the plain temporary name and its first numbered form are taken; the archive still
    // finishes and neither file is touched.
    write_file(tmp / "Photos.zip.part", "precious");
    write_file(tmp / "Photos.zip.part 2", "also precious");
    auto made = compress_to_zip({tmp / "src/Photos"}, tmp / "Photos.zip");
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, tmp / "Photos.zip");
    EXPECT_EQ(read_file(tmp / "Photos.zip.part"), "precious");
    EXPECT_EQ(read_file(tmp / "Photos.zip.part 2"), "also precious");
    // No third temporary name is left behind after the rename.
    EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"src", "Photos.zip", "Photos.zip.part", "Photos.zip.part 2"}));
    EXPECT_EQ(member_paths(*made), (std::vector<std::string>{"Photos/", "Photos/a.jpg"}));
}

TEST_F(CompressToZip, StopLeavesNothing) {
    // Twenty files of 100,000 bytes plus one of 6 MiB: 21 members, so every stop below comes
    // before the end.
    for (int i = 0; i < 20; ++i) write_file(tmp / "src/Big" / ("f" + std::to_string(i)), text_like(100'000, i));
    write_file(tmp / "src/Big/large.txt", text_like(6 << 20, 99));
    // -1 stops before the call starts; 0 stops at the first progress report; 5 and 20 stop once
    // that many members are done.
    for (int stop_after : {-1, 0, 5, 20}) {
        std::stop_source stop;
        if (stop_after < 0) stop.request_stop();
        ArchiveControl control{stop.get_token(), [&](const ArchiveProgress& p) {
                                   // std::max turns -1 into 0 for the comparison; by then the
                                   // token is already stopped.
                                   if (p.members_done >= std::uint64_t(std::max(stop_after, 0))) stop.request_stop();
                               }};
        Unchanged unchanged(tmp.path());
        auto r = compress_to_zip({tmp / "src/Big"}, tmp / "Big.zip", &control);
        ASSERT_FALSE(r) << stop_after;
        EXPECT_EQ(r.error(), "Operation canceled") << stop_after;
        unchanged.check("stopped after " + std::to_string(stop_after));
    }
}

TEST(CompressionDestination, Names) {
    TempDir dir;
    // A trailing "/" makes a folder. The selected paths below need not exist.
    dir.create_files({"Trip/", "Taken.zip", "Taken 2.zip"});
    struct Case {
        std::vector<fs::path> selection;
        std::string expected;
    };
    const Case cases[] = {
        {{dir / "Trip"}, "Trip.zip"},
        {{dir / "Trip/"}, "Trip.zip"},
        {{dir / "photo.jpg"}, "photo.zip"},
        {{dir / "a.tar.gz"}, "a.tar.zip"},
        {{dir / ".bashrc"}, ".bashrc.zip"},
        {{dir / "caf\xe9.txt"}, "Archive.zip"},
        {{dir / "a", dir / "b"}, "Archive.zip"},
        {{dir / "Taken.txt"}, "Taken 3.zip"},
    };
    // Cases: a trailing slash is ignored; only the last extension goes ("a.tar.gz" becomes
    // "a.tar.zip"); a leading-dot name is kept whole; a non-UTF-8 name or several items give
    // "Archive.zip"; "Taken.zip" and "Taken 2.zip" push the third to "Taken 3.zip".
    for (const Case& c : cases)
        EXPECT_EQ(compression_destination(c.selection, dir.path()), dir / c.expected) << c.expected;
}

}  // namespace
}  // namespace files::fileops
