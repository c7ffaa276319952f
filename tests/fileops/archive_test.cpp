// Archive reading: kinds, member names reduced to safe paths, links left out, the count and size
// limits, broken streams, listing of inner folders, the index cache and archives from other tools.
#include "fileops/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archive_fixture.hpp"
#include "temp_dir.hpp"

namespace files::fileops {
namespace {

namespace fs = std::filesystem;
using namespace files::testing;

// Each member becomes one string, with "/" appended for folders, so one vector comparison checks
// the index's order, its paths and which members are folders.
std::vector<std::string> paths_of(const ArchiveIndex& index) {
    std::vector<std::string> out;
    for (const auto& m : index.members) out.push_back(m.path + (m.is_dir ? "/" : ""));
    return out;
}

// Only the final extension decides, and case is ignored. "a.gz" is not a tar, a name that is only
// the extension ("zip", ".zip") gives None, and a name holding bytes that are not valid UTF-8
// gives None even with a known extension.
TEST(ArchiveKind, ByExtensionIgnoringCase) {
    struct Case {
        std::string name;
        ArchiveKind kind;
    };
    const Case cases[] = {
        {"report.ZIP", ArchiveKind::Zip},     {"a.zip", ArchiveKind::Zip},
        {"b.Tar", ArchiveKind::Tar},          {"photos.tar.gz", ArchiveKind::TarGz},
        {"PHOTOS.TAR.GZ", ArchiveKind::TarGz}, {"x.tgz", ArchiveKind::TarGz},
        {"a.gz", ArchiveKind::None},          {"zip", ArchiveKind::None},
        {".zip", ArchiveKind::None},          {"a.zip.txt", ArchiveKind::None},
        {"a\xff.zip", ArchiveKind::None},     {"\xc3(.tar", ArchiveKind::None},
    };
    // Each name is joined under "/tmp" so the kind is judged from a full path's file name.
    for (const auto& c : cases) EXPECT_EQ(archive_kind(fs::path("/tmp") / c.name), c.kind) << c.name;
}

// "." parts, repeated slashes and a trailing slash are dropped, and "./" reduces to an empty path
// that still succeeds. A leading "/", a ".." that climbs above the root, a drive prefix in either
// case at the start, and an embedded NUL all fail with the same text. "C:" later in the path is
// kept.
TEST(SafeMemberPath, ReducesOrRejectsNames) {
    struct Case {
        std::string name;
        std::string result;  // the safe path, or the error text
        bool ok;
    };
    const std::string escapes = "archive entry escapes its destination";
    const Case cases[] = {
        {"./a/./b.txt", "a/b.txt", true},
        {"a//b/", "a/b", true},
        {"caf\xc3\xa9/\xff.txt", "caf\xc3\xa9/\xff.txt", true},  // invalid UTF-8 kept as bytes
        {"a/C:b", "a/C:b", true},
        {"./", "", true},
        {"../evil", escapes, false},
        {"a/../../evil", escapes, false},
        {"/etc/passwd", escapes, false},
        {"C:foo", escapes, false},
        {"c:/windows", escapes, false},
        {std::string("a\0b.txt", 7), escapes, false},  // the system would cut the name at the NUL
    };
    for (const auto& c : cases) {
        auto r = safe_member_path(c.name);
        // Checking has_value with ASSERT stops the case before the next line reads the wrong side
        // of the result.
        ASSERT_EQ(r.has_value(), c.ok) << c.name;
        EXPECT_EQ(c.ok ? *r : r.error(), c.result) << c.name;
    }
}

// The same "./"-prefixed list goes through all three writers, so zip, tar and tar.gz must agree.
// The root "./" folder is dropped, prefixes are stripped, archive order is kept, and members[2] is
// "docs/a.txt" with its 5 bytes of "hello".
TEST(ReadArchiveIndex, OrderFoldersAndSizesInEveryFormat) {
    TempDir dir;
    const std::vector<Member> members = {
        {"./", "", Member::Dir}, {"./z.txt", "zz"}, {"./docs/", "", Member::Dir}, {"./docs/a.txt", "hello"}};
    write_zip(dir / "a.zip", members);
    write_tar(dir / "a.tar", members, false);
    write_tar(dir / "a.tar.gz", members, true);
    for (const char* name : {"a.zip", "a.tar", "a.tar.gz"}) {
        auto index = read_archive_index(dir / name);
        ASSERT_TRUE(index) << name << ": " << index.error();
        EXPECT_EQ(paths_of(*index), (std::vector<std::string>{"z.txt", "docs/", "docs/a.txt"})) << name;
        EXPECT_EQ(index->members[2].size, 5u) << name;
    }
}

// One bad member after a good one fails the whole read instead of being skipped. "." as a file
// reduces to an empty path and gets its own error, unlike the "./" folder that the previous test
// drops.
TEST(ReadArchiveIndex, UnsafeOrEmptyMembersFailTheRead) {
    TempDir dir;
    const std::pair<Member, std::string> cases[] = {
        {{"../evil", "x"}, "archive entry escapes its destination"},
        {{"/etc/passwd", "x"}, "archive entry escapes its destination"},
        {{".", "x"}, "empty archive entry"},  // a file, unlike the "./" folder
    };
    // Both files are rewritten on each pass, because write_zip truncates and write_tar opens its
    // target afresh.
    for (const auto& [member, error] : cases) {
        write_zip(dir / "bad.zip", {{"ok.txt", "1"}, member});
        write_tar(dir / "bad.tar", {{"ok.txt", "1"}, member}, false);
        for (const char* name : {"bad.zip", "bad.tar"}) {
            auto index = read_archive_index(dir / name);
            ASSERT_FALSE(index) << name << " " << member.name;
            EXPECT_EQ(index.error(), error) << name << " " << member.name;
        }
    }
}

// write_zip marks the zip link only by Unix mode bits in the external attributes, while the tar
// holds both a symbolic and a hard link. Every link is absent from the index.
TEST(ReadArchiveIndex, LinksAreSkippedAndNotCounted) {
    TempDir dir;
    write_zip(dir / "l.zip", {{"a.txt", "1"}, {"link", "", Member::Symlink, "/etc/passwd"}, {"b.txt", "2"}});
    write_tar(dir / "l.tar",
              {{"a.txt", "1"},
               {"soft", "", Member::Symlink, "/etc"},
               {"hard", "", Member::Hardlink, "a.txt"},
               {"b.txt", "2"}},
              false);
    for (const char* name : {"l.zip", "l.tar"}) {
        auto index = read_archive_index(dir / name);
        ASSERT_TRUE(index) << name << ": " << index.error();
        EXPECT_EQ(paths_of(*index), (std::vector<std::string>{"a.txt", "b.txt"})) << name;
    }

    // At the count limit a link more changes nothing.
    std::vector<Member> many;
    // 100000 files plus one link still reads, and holds exactly 100000 members, so links are not
    // counted against the limit that MemberCountLimit puts at 100000.
    for (int i = 0; i < 100'000; ++i) many.push_back({"f" + std::to_string(i), ""});
    many.push_back({"link", "", Member::Symlink, "f0"});
    write_zip(dir / "full.zip", many);
    auto index = read_archive_index(dir / "full.zip");
    ASSERT_TRUE(index) << index.error();
    EXPECT_EQ(index->members.size(), 100'000u);
}

// The limit is inclusive: exactly 100000 members read, 100001 fail with the count error.
TEST(ReadArchiveIndex, MemberCountLimit) {
    TempDir dir;
    std::vector<Member> many;
    for (int i = 0; i < 100'000; ++i) many.push_back({"f" + std::to_string(i), ""});
    write_zip(dir / "at.zip", many);
    many.push_back({"one-more", ""});
    write_zip(dir / "over.zip", many);

    auto at = read_archive_index(dir / "at.zip");
    ASSERT_TRUE(at) << at.error();
    EXPECT_EQ(at->members.size(), 100'000u);
    auto over = read_archive_index(dir / "over.zip");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "archive has too many entries");
}

TEST(ReadArchiveIndex, DeclaredSizeLimit) {
    TempDir dir;
    // half is 2^33 bytes, 8 GiB, so "at" declares 16 GiB in all and is accepted. Adding one byte,
    // as a third member or onto the second, gives 16 GiB + 1 and fails: the declared sizes are
    // summed against an inclusive 16 GiB bound.
    const std::uint64_t half = std::uint64_t{1} << 33;
    write_sparse_tar(dir / "at.tar", {half, half});
    write_sparse_tar(dir / "over.tar", {half, half, 1});
    write_sparse_tar(dir / "over1.tar", {half, half + 1});

    auto at = read_archive_index(dir / "at.tar");
    ASSERT_TRUE(at) << at.error();
    EXPECT_EQ(paths_of(*at), (std::vector<std::string>{"m0", "m1"}));
    for (const char* name : {"over.tar", "over1.tar"}) {
        auto over = read_archive_index(dir / name);
        ASSERT_FALSE(over) << name;
        EXPECT_EQ(over.error(), "archive expands beyond the safety limit") << name;
    }
}

TEST(ReadArchiveIndex, BrokenInputIsAnErrorValue) {
    TempDir dir;
    // A fixed seed makes the noise the same on every run. Random bytes barely compress, so the
    // gzip stream stays about as long as the data and its first half ends before the archive does.
    std::mt19937 rng(7);
    std::string noise(256 * 1024, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    write_tar(dir / "full.tar.gz", {{"noise.bin", noise}, {"after.txt", "x"}}, true);
    std::string bytes;
    {
        std::ifstream in(dir / "full.tar.gz", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::ofstream(dir / "cut.tar.gz", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    std::ofstream(dir / "garbage.zip", std::ios::binary) << noise.substr(0, 4096);
    std::ofstream(dir / "garbage.tgz", std::ios::binary) << noise.substr(0, 4096);
    std::ofstream(dir / "empty.tar", std::ios::binary) << "";

    // The intact archive must read, so the failures below come from the damage, or from a file
    // that is not there, and not from the writer.
    ASSERT_TRUE(read_archive_index(dir / "full.tar.gz"));
    for (const char* name : {"cut.tar.gz", "garbage.zip", "garbage.tgz", "missing.zip", "missing.tar"}) {
        auto index = read_archive_index(dir / name);
        ASSERT_FALSE(index) << name;
        EXPECT_FALSE(index.error().empty()) << name;
    }
}

// Maps each entry's name to its folder flag and size, and checks its full path along the way. For
// example, archive "/d/n.zip" with inner "deep/er/" expects "/d/n.zip/deep/er/most.txt". A failed
// listing is recorded and gives an empty map, so the caller's comparison fails too.
std::map<std::string, std::pair<bool, std::uint64_t>> listing(const fs::path& archive, const fs::path& inner,
                                                                ArchiveIndexCache& cache) {
    auto entries = list_archive_folder(archive, inner, cache);
    EXPECT_TRUE(entries) << archive << " " << inner << ": " << (entries ? "" : entries.error());
    std::map<std::string, std::pair<bool, std::uint64_t>> out;
    if (!entries) return out;
    for (const auto& e : *entries) {
        // Trailing slashes are stripped so "deep/er/" and "deep/er" expect the same paths, and an
        // empty inner path means the archive's root.
        std::string in = inner.native();
        while (in.ends_with('/')) in.pop_back();
        std::string expected = archive.native() + (in.empty() ? "" : "/" + in) + "/" + e.name;
        EXPECT_EQ(e.path, expected);
        out[e.name] = {e.is_dir, e.size};
    }
    return out;
}

// Folders known only from deeper paths list as folders of size 0. A name that is a file first and
// a folder later lists as a folder, and a folder member with nothing below it lists as an empty
// folder.
TEST(ListArchiveFolder, ImplicitParentsAndMerges) {
    TempDir dir;
    // No folder members for "deep" or "deep/er"; "dup" is a file first and a folder later.
    write_zip(dir / "n.zip", {{"top.txt", "123"},
                              {"deep/er/most.txt", "4567"},
                              {"deep/side.txt", "89"},
                              {"dup", "x"},
                              {"dup/inner.txt", "y"},
                              {"empty/", "", Member::Dir}});
    ArchiveIndexCache cache;
    using L = std::map<std::string, std::pair<bool, std::uint64_t>>;
    EXPECT_EQ(listing(dir / "n.zip", "", cache),
              (L{{"top.txt", {false, 3}}, {"deep", {true, 0}}, {"dup", {true, 0}}, {"empty", {true, 0}}}));
    EXPECT_EQ(listing(dir / "n.zip", "deep", cache), (L{{"er", {true, 0}}, {"side.txt", {false, 2}}}));
    EXPECT_EQ(listing(dir / "n.zip", "deep/er/", cache), (L{{"most.txt", {false, 4}}}));
    EXPECT_EQ(listing(dir / "n.zip", "empty", cache), L{});
    // A folder that does not exist gives an empty listing, not an error, since listing expects
    // success.
    EXPECT_EQ(listing(dir / "n.zip", "de", cache), L{});  // a name prefix is not a folder

    // Invalid UTF-8 names list lossily, their paths keep the bytes.
    std::ofstream(dir / "raw.tar", std::ios::binary)
        << tar_header("caf\xe9.txt", 1) << "1" << std::string(511 + 1024, '\0');
    // The hand-written header is followed by one data byte, 511 bytes of padding and two zero
    // blocks that end the archive. The lone byte 0xE9 is not valid UTF-8, so the name shows U+FFFD
    // (EF BF BD) while the path keeps the raw byte and still names the member.
    auto entries = list_archive_folder(dir / "raw.tar", "", cache);
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].name, "caf\xef\xbf\xbd.txt");
    EXPECT_EQ((*entries)[0].path, (dir / "raw.tar").native() + "/caf\xe9.txt");
}

// Each member gets its own modification time, and only whole seconds are compared. "Photos" takes
// the time of its own folder member, not that of "Photos/a.jpg".
TEST(ListArchiveFolder, EntriesCarryTheirOwnMembersTimes) {
    TempDir dir;
    struct archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    ASSERT_EQ(archive_write_open_filename(a, (dir / "t.tar").c_str()), ARCHIVE_OK);
    const std::pair<const char*, std::int64_t> members[] = {
        {"old.txt", 1'000'000'000}, {"Photos/", 1'100'000'000}, {"Photos/a.jpg", 1'200'000'000},
        {"Implied/b.txt", 1'300'000'000}};
    // Sizes are 0, so no data follows any header.
    for (auto [name, when] : members) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name);
        archive_entry_set_filetype(e, std::string_view(name).ends_with('/') ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, 0);
        archive_entry_set_mtime(e, when, 0);
        ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK);
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);

    ArchiveIndexCache cache;
    auto entries = list_archive_folder(dir / "t.tar", "", cache);
    ASSERT_TRUE(entries) << entries.error();
    std::map<std::string, std::optional<std::int64_t>> times;
    for (const auto& e : *entries)
        times[e.name] = e.modified ? std::optional<std::int64_t>(e.modified->seconds) : std::nullopt;
    // A folder known only from the paths below it has no time of its own to show.
    EXPECT_EQ(times, (std::map<std::string, std::optional<std::int64_t>>{
                         {"old.txt", 1'000'000'000}, {"Photos", 1'100'000'000}, {"Implied", std::nullopt}}));
}

// The token is stopped before the call, so the read fails at once with the ECANCELED text. The
// cache's get fails too, and peek shows nothing was stored, so a later get reads the file again.
TEST(ReadArchiveIndex, AStoppedReadEndsAtOnce) {
    TempDir dir;
    write_zip(dir / "a.zip", {{"a.txt", "1"}});
    std::stop_source stop;
    stop.request_stop();
    auto read = read_archive_index(dir / "a.zip", stop.get_token());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), std::strerror(ECANCELED));
    ArchiveIndexCache cache;
    EXPECT_FALSE(cache.get(dir / "a.zip", stop.get_token()));
    EXPECT_FALSE(cache.peek(dir / "a.zip")) << "a stopped read was kept";
}

TEST(ArchiveIndexCache, ReadsAgainOnlyWhenTheFileChanges) {
    TempDir dir;
    // Two archives of one size: swapping the bytes in place with the old time restored is
    // invisible to the key, so the cache must keep answering with the first index.
    write_zip(dir / "a.zip", {{"a.txt", "1"}});
    write_zip(dir / "b.zip", {{"b.txt", "1"}});
    // Member names of equal length with equal data give zips of equal size. This assert guards the
    // premise that the swap leaves the size unchanged.
    ASSERT_EQ(fs::file_size(dir / "a.zip"), fs::file_size(dir / "b.zip"));
    const fs::path target = dir / "a.zip";
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);

    ArchiveIndexCache cache;
    auto first = cache.get(target);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(paths_of(**first), std::vector<std::string>{"a.txt"});

    std::string bytes;
    {
        std::ifstream in(dir / "b.zip", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    int fd = ::open(target.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Writing the same length at offset 0 replaces every byte without truncating. futimens then
    // restores both the access and modification times from before.
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);

    auto again = cache.get(target);
    ASSERT_TRUE(again);
    // Equal pointers show the cached object itself came back, not a fresh read that happens to be
    // equal.
    EXPECT_EQ(again->get(), first->get()) << "an unchanged file was read again";

    // later[1] is the modification time. Moving it 10 seconds is enough for the next get to read
    // the new contents, so the key depends at least on that time.
    timespec later[2] = {before.st_atim, before.st_mtim};
    later[1].tv_sec += 10;
    ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), later, 0), 0);
    auto changed = cache.get(target);
    ASSERT_TRUE(changed);
    EXPECT_EQ(paths_of(**changed), std::vector<std::string>{"b.txt"});
}


// The test is skipped unless all three tools exist. create_files makes "leer/" an empty folder and
// the other names empty files, after which plain.txt gets 5 bytes. The zip listing is the
// reference that each tar variant must match at every inner folder.
TEST(ArchiveInterop, ToolsMadeArchivesListAlike) {
    for (const char* tool : {"zip", "tar", "bsdtar"})
        if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    TempDir dir;
    dir.create_files({"src/Über/日本語.txt", "src/Über/sub/ß.md", "src/plain.txt", "src/leer/"});
    std::ofstream(dir / "src/plain.txt") << "12345";
    const std::string src = (dir / "src").native();
    // LC_ALL=C.UTF-8 makes the tools store the non-ASCII names as UTF-8. The tars are made from
    // "." so their names begin "./", which the reduction must bring in line with the zip's names.
    const std::string cmd = "cd '" + src + "' && export LC_ALL=C.UTF-8 && zip -qr ../z.zip . && tar czf ../t.tar.gz . && "
                            "bsdtar -cf ../b.tar . && bsdtar -czf ../b.tgz .";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ArchiveIndexCache cache;
    for (const char* inner : {"", "Über", "Über/sub", "leer"}) {
        auto reference = listing(dir / "z.zip", inner, cache);
        for (const char* name : {"t.tar.gz", "b.tar", "b.tgz"})
            EXPECT_EQ(listing(dir / name, inner, cache), reference) << name << " at '" << inner << "'";
    }
    using L = std::map<std::string, std::pair<bool, std::uint64_t>>;
    // Besides matching the zip, the listings are pinned: plain.txt is 5 bytes, and the folders and
    // the other files are 0.
    EXPECT_EQ(listing(dir / "b.tar", "", cache),
              (L{{"Über", {true, 0}}, {"plain.txt", {false, 5}}, {"leer", {true, 0}}}));
    EXPECT_EQ(listing(dir / "b.tar", "Über", cache), (L{{"日本語.txt", {false, 0}}, {"sub", {true, 0}}}));
}

}  // namespace
}  // namespace files::fileops
