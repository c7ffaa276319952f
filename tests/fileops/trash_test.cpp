// The trash on real folders: the home trash under a private XDG data home, a tmpfs of the test's
// own as a second volume, and the independent tools trash-cli and gio reading and writing the
// same trashes.
#include "fileops/trash.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "private_mount.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using files::fileops::TrashItem;
using files::testing::ScopedEnv;
using files::testing::TempDir;
namespace trash = files::fileops;

// Reads the whole file as raw bytes so that content checks compare exact bytes with no newline
// translation.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Uses lstat, so a symlink counts as present even when it dangles, and nothing it points at is
// looked at. A left-behind link in a trash or at an origin is therefore still seen.
bool exists_nofollow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Keeps the permission bits together with the setuid, setgid and sticky bits. A trash folder made
// with any extra bit therefore fails the 0700 checks.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Wraps the path in single quotes for sh. Each quote inside becomes '\'' (close, escaped quote,
// reopen), so "it's" is passed as 'it'\''s' and names with spaces, % or # reach the tool
// unchanged.
std::string quoted(const fs::path& p) {
    std::string out = "'";
    for (char c : p.native()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Keeps -1 as the status when the command could not be started or did not exit normally, so such a
// run never passes as exit code 0.
struct Shell {
    int status = -1;
    std::string out;
};

// A shell command with this process's environment; stdout and stderr together.
Shell run(const std::string& command) {
    Shell r;
    // Appending 2>&1 sends the tool's error text into out as well, where the assertion messages
    // can show it.
    FILE* f = ::popen((command + " 2>&1").c_str(), "r");
    if (!f) return r;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) r.out.append(buf, n);
    // pclose returns the wait status, so the exit code has to be taken out with the wait macros.
    int st = ::pclose(f);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// command -v succeeds only when the shell can find the name, so the check runs nothing of the tool
// itself.
bool have_tool(const char* name) { return run(std::string("command -v ") + name + " >/dev/null").status == 0; }

// A tmpfs (or a bind mount of a folder) of this test alone.
class Tmpfs : public files::testing::PrivateMount {
public:
    // Mounts with mode 1777 (sticky and writable by all, like a shared volume top) and a 16 MB
    // size limit. When bind_from is given, that folder is shown at point instead.
    explicit Tmpfs(const fs::path& point, const std::optional<fs::path>& bind_from = {})
        : PrivateMount(point, "mode=1777,size=16m", bind_from) {}
};

// A bare if, so GTEST_SKIP returns from the test body at once when the mount failed. The reason
// PrivateMount gives is added to the skip message.
#define REQUIRE_TMPFS(v) \
    if (!(v).ok()) GTEST_SKIP() << "cannot mount a tmpfs here (" << (v).why() << ")"

// The effective uid in decimal, which builds the per-user trash names .Trash-$uid and .Trash/$uid.
std::string uid() { return std::to_string(::geteuid()); }

// Each test gets a fresh temporary folder. HOME and XDG_DATA_HOME point inside it, so the home
// trash is home/.local/share/Trash under that folder and not the user's own.
class TrashTest : public ::testing::Test {
protected:
    // Declared before the two ScopedEnv members on purpose, because their initialisers read this
    // path and members are built in the order of declaration.
    TempDir tmp{"files-trash"};
    ScopedEnv home_env{"HOME", (tmp / "home").c_str()};
    ScopedEnv data_env{"XDG_DATA_HOME", (tmp / "home/.local/share").c_str()};

    // Only home is created. The Trash folders are left for the code under test to make, so their
    // creation and their modes can be checked.
    void SetUp() override { fs::create_directories(tmp / "home"); }

    fs::path home_trash() const { return tmp / "home/.local/share/Trash"; }

    // Returns the absolute path of what was written, ready to pass to the trash functions.
    fs::path make(std::string_view rel, std::string_view content = "content") {
        tmp.write(rel, content);
        return tmp / rel;
    }

    // What the trashes of this test hold (the machine may have trashes of its own).
    std::vector<TrashItem> ours() {
        // A failed listing is reported here but gives an empty result, so callers see "not found"
        // and not a crash.
        auto all = trash::list_trash();
        EXPECT_TRUE(all.has_value()) << (all ? "" : all.error());
        std::vector<TrashItem> out;
        if (!all) return out;
        // The trailing slash keeps a sibling folder whose name merely starts with the same text
        // from matching.
        std::string prefix = tmp.path().native() + "/";
        for (auto& i : *all)
            if (i.trash_root.native().starts_with(prefix)) out.push_back(std::move(i));
        return out;
    }

    // Matches the recorded origin exactly, so the path must be spelt as the code under test
    // records it (absolute, decoded).
    std::optional<TrashItem> item_from(const fs::path& original) {
        for (auto& i : ours())
            if (i.original_path == original) return i;
        return std::nullopt;
    }

    // A failed ASSERT here ends only this helper; the test itself carries on to its next line.
    void trash_ok(const std::vector<fs::path>& paths) {
        auto r = trash::move_to_trash(paths);
        ASSERT_TRUE(r.has_value()) << r.error();
    }
};

// --- The home trash -------------------------------------------------------------------------

TEST_F(TrashTest, HomeTrashRecordsEachItemBeforeItMoves) {
    // The name holds a space, %, #, ?, and a non-ASCII character, each of which must be
    // percent-encoded in the record. The parent folder name also holds a space.
    fs::path file = make("dir one/a b%#\xC3\xBC?.txt", "file");
    make("folder/inner/x", "x");
    fs::path folder = tmp / "folder";
    trash_ok({file, folder});

    EXPECT_FALSE(exists_nofollow(file));
    EXPECT_FALSE(exists_nofollow(folder));
    // The empty entry checks the trash root itself, so the root, files and info must all be 0700.
    for (const char* sub : {"", "files", "info"}) EXPECT_EQ(mode_of(home_trash() / sub), 0700u) << sub;
    EXPECT_EQ(slurp(home_trash() / "files/a b%#\xC3\xBC?.txt"), "file");
    EXPECT_EQ(slurp(home_trash() / "files/folder/inner/x"), "x");

    // Absolute, escaped as a URL path, with the local time of the deletion.
    std::string info = slurp(home_trash() / "info/a b%#\xC3\xBC?.txt.trashinfo");
    std::smatch m;
    // The record must be exactly these three lines in this order, each ending in a newline, with
    // nothing before or after.
    ASSERT_TRUE(std::regex_match(info, m, std::regex("\\[Trash Info\\]\nPath=(.*)\nDeletionDate=(.*)\n"))) << info;
    // Only the characters that need it are escaped and the slashes stay. The space becomes %20, %
    // becomes %25, # becomes %23, ? becomes %3F, and each byte of the non-ASCII character becomes
    // %XX.
    EXPECT_EQ(m[1].str(), tmp.path().native() + "/dir%20one/a%20b%25%23%C3%BC%3F.txt");
    std::tm tm {};
    ASSERT_NE(::strptime(m[2].str().c_str(), "%Y-%m-%dT%H:%M:%S", &tm), nullptr) << m[2];
    // With -1 mktime works out daylight saving itself, so a local time stamped in summer or winter
    // converts correctly.
    tm.tm_isdst = -1;
    // The date is read as local time and must lie within two minutes of now. A time written in UTC
    // would miss by the zone offset.
    EXPECT_LT(std::abs(std::difftime(std::time(nullptr), std::mktime(&tm))), 120.0) << m[2];
    // Nineteen characters is YYYY-MM-DDThh:mm:ss with no fraction and no zone suffix.
    EXPECT_EQ(m[2].str().size(), 19u);

    // The folder is one item; its inner file is not listed on its own.
    auto items = ours();
    ASSERT_EQ(items.size(), 2u);
    auto f = item_from(file);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->trash_name, "a b%#\xC3\xBC?.txt");
    EXPECT_EQ(f->info_file, home_trash() / "info/a b%#\xC3\xBC?.txt.trashinfo");
    EXPECT_EQ(f->files_path(), home_trash() / "files/a b%#\xC3\xBC?.txt");
    EXPECT_EQ(f->deletion_date, m[2].str());
    EXPECT_TRUE(item_from(folder));
    EXPECT_EQ(trash::home_trash_files(), home_trash() / "files");
}

// a.txt is taken in info and a.2.txt is taken in files, so the first free number is found only by
// checking both folders.
TEST_F(TrashTest, TakenTrashNamesAreSkippedAndLeftAlone) {
    // Someone's claim in info/ without an item, and an item in files/ without its record.
    tmp.write("home/.local/share/Trash/info/a.txt.trashinfo", "[Trash Info]\nPath=/elsewhere/a.txt\n");
    tmp.write("home/.local/share/Trash/files/a.2.txt", "orphan");
    fs::path first = make("x/a.txt", "first");
    fs::path second = make("y/a.txt", "second");
    trash_ok({first});
    trash_ok({second});

    EXPECT_EQ(slurp(home_trash() / "info/a.txt.trashinfo"), "[Trash Info]\nPath=/elsewhere/a.txt\n");
    EXPECT_EQ(slurp(home_trash() / "files/a.2.txt"), "orphan");
    // When the move into files/a.2.txt is refused, the claim already made in info is removed again
    // before trying the next number. So the first item ends up as a.3.txt and the second as
    // a.4.txt.
    EXPECT_FALSE(exists_nofollow(home_trash() / "info/a.2.txt.trashinfo"));  // the rename refused: claim dropped
    auto one = item_from(first);
    auto two = item_from(second);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->trash_name, "a.3.txt");
    EXPECT_EQ(two->trash_name, "a.4.txt");

    // The items are given in reverse order of trashing, and both still come back to their own
    // origins.
    auto restored = trash::restore_trash_items({*two, *one});
    ASSERT_TRUE(restored.has_value()) << restored.error();
    EXPECT_EQ(*restored, 2u);
    EXPECT_EQ(slurp(first), "first");
    EXPECT_EQ(slurp(second), "second");
}

// The name is 120 + 60×2 + 4 = 244 bytes. With ".trashinfo" its record name is 254 bytes, so any
// numbered form such as ".2" would pass 255 unless the name is shortened.
TEST_F(TrashTest, LongNamesGetTrashNamesThatFitBesideTheirRecord) {
    std::string name(120, 'x');
    for (int i = 0; i < 60; ++i) name += "\xC3\xA9";
    name += ".txt";  // 244 bytes: a numbered trash name must be cut
    fs::path a = make("a/" + name, "a");
    fs::path b = make("b/" + name, "b");
    trash_ok({a, b});
    for (const auto& i : ours()) {
        // The record's name, which has the trash name inside it, must fit the usual 255-byte file
        // name limit.
        EXPECT_LE(i.info_file.filename().native().size(), 255u);
        EXPECT_TRUE(i.trash_name.ends_with(".txt")) << i.trash_name;
        // A lead byte directly followed by the dot would mean the cut split a two-byte character
        // before the extension.
        EXPECT_EQ(i.trash_name.find("\xC3."), std::string::npos) << "cut inside a character";
    }
    auto r = trash::restore_trash_items(ours());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(slurp(a), "a");
    EXPECT_EQ(slurp(b), "b");
}

// Each of these is refused: a missing file, something already inside the trash, a folder that
// holds the trash, and the root folder.
TEST_F(TrashTest, RefusesWhatCannotGoToTheTrash) {
    fs::path inside = make("home/.local/share/Trash/files/t.txt");
    fs::path holder = tmp / "home/.local";
    for (const fs::path& p : {tmp / "missing.txt", inside, holder, fs::path("/")}) {
        auto r = trash::move_to_trash({p});
        EXPECT_FALSE(r.has_value()) << p;
    }
    EXPECT_TRUE(exists_nofollow(inside));
    // The first failure stops the call; what went before stays in the trash.
    fs::path a = make("a.txt");
    fs::path b = make("b.txt");
    // The items are handled in order. a is already in the trash when the missing path stops the
    // call, and b is never touched.
    EXPECT_FALSE(trash::move_to_trash({a, tmp / "missing.txt", b}).has_value());
    EXPECT_FALSE(exists_nofollow(a));
    EXPECT_TRUE(exists_nofollow(b));
}

// Every record is placed by hand, so only the listing's parsing and filtering decide what shows
// up.
TEST_F(TrashTest, ListingSkipsGarbageAndKeepsWhatCanBeCleaned) {
    fs::path t = home_trash();
    fs::create_directories(t / "files");
    fs::create_directories(t / "info");
    auto put = [&](std::string_view name, std::string_view info, bool with_file) {
        tmp.write("home/.local/share/Trash/info/" + std::string(name) + ".trashinfo", info);
        if (with_file) tmp.write("home/.local/share/Trash/files/" + std::string(name), "f");
    };
    // Uses CRLF line ends and a percent-encoded space, which must be accepted and decoded.
    put("good", "[Trash Info]\r\nPath=/some/where/good%20one\r\nDeletionDate=2024-01-02T03:04:05\r\n", true);
    // Only the Path inside the [Trash Info] group counts, whatever the order of keys. Path keys in
    // other groups and comment lines are ignored.
    put("later", "# comment\n[Other]\nPath=/wrong\n[Trash Info]\nDeletionDate=2024-01-02T03:04:05\nPath=/w/later\n[X]\nPath=/no\n", true);
    put("no-file", "[Trash Info]\nPath=/gone/no-file\nDeletionDate=2024-01-02T03:04:05\n", false);
    put("no-group", "Path=/x\n", true);
    put("no-path", "[Trash Info]\nDeletionDate=2024-01-02T03:04:05\n", false);
    // The explicit length of 23 keeps the NUL byte in the record, which a plain C string would cut
    // off.
    put("nul", std::string("[Trash Info]\nPath=/a\0b\n", 23), false);
    put("encoded-nul", "[Trash Info]\nPath=/a%00b\n", false);
    // A record of over 70000 bytes has no file and does not appear in the expected list.
    put("big", "[Trash Info]\nPath=/big\n" + std::string(70000, '#'), false);
    tmp.write("target.trashinfo", "[Trash Info]\nPath=/linked\n");
    // A record that is a symlink, a folder, a name without the .trashinfo suffix, and a bare
    // ".trashinfo" all stay out of the listing.
    fs::create_symlink(tmp / "target.trashinfo", t / "info/link.trashinfo");
    fs::create_directory(t / "info/folder.trashinfo");
    tmp.write("home/.local/share/Trash/info/readme.txt", "[Trash Info]\nPath=/readme\n");
    tmp.write("home/.local/share/Trash/info/.trashinfo", "[Trash Info]\nPath=/empty-name\n");
    tmp.write("home/.local/share/Trash/files/orphan", "o");

    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& i : ours()) got.emplace_back(i.trash_name, i.original_path.native());
    // The listing holds items with a file, and records that give a path. An item whose record is
    // missing or unreadable has an empty origin.
    std::vector<std::pair<std::string, std::string>> want = {
        {"good", "/some/where/good one"}, {"later", "/w/later"}, {"no-file", "/gone/no-file"},
        {"no-group", ""},  // a file whose record is unreadable is listed like one without a record
        {"orphan", ""},
    };
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);

    // Restoring something with no record of its origin is refused; purging it works.
    auto items = ours();
    auto orphan = std::find_if(items.begin(), items.end(), [](const TrashItem& i) { return i.trash_name == "orphan"; });
    ASSERT_NE(orphan, items.end());
    EXPECT_FALSE(trash::restore_trash_items({*orphan}).has_value());
    // Purging all five listed items also removes the records of those that had no file, and the
    // unreadable record of no-group.
    auto purged = trash::purge_trash_items(items);
    ASSERT_TRUE(purged.has_value()) << purged.error();
    EXPECT_EQ(*purged, 5u);
    EXPECT_TRUE(fs::is_empty(t / "files"));
    for (const char* gone : {"good", "later", "no-file", "no-group"})
        EXPECT_FALSE(exists_nofollow(t / "info" / (std::string(gone) + ".trashinfo"))) << gone;
    // Only the link in info may go; the file it pointed to must stay.
    EXPECT_TRUE(exists_nofollow(tmp / "target.trashinfo"));
}

// Here info is a plain file, not a folder. The listing then fails as a whole, and the error names
// the home trash path.
TEST_F(TrashTest, AnUnreadableHomeTrashIsAnError) {
    // Another volume's broken trash is passed over; the home trash is the user's own.
    tmp.write("home/.local/share/Trash/info", "not a folder");
    auto r = trash::list_trash();
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find(home_trash().native()), std::string::npos) << r.error();
}

// --- Restore and purge ----------------------------------------------------------------------

TEST_F(TrashTest, RestoreNeverReplacesWhatIsThereNow) {
    // Each case lists the names that are taken at the origin after trashing, and the name the
    // restore must fall back to.
    struct Case {
        std::string name;
        bool folder;
        std::vector<std::string> occupants;
        std::string restored_as;
    };
    // The number goes before the last extension only ("archive.tar 2.gz"). A leading dot does not
    // start an extension, and a folder name gets no extension split.
    const std::vector<Case> cases = {
        {"free.txt", false, {}, "free.txt"},
        {"a.txt", false, {"a.txt"}, "a 2.txt"},
        {"b.txt", false, {"b.txt", "b 2.txt"}, "b 3.txt"},
        {"archive.tar.gz", false, {"archive.tar.gz"}, "archive.tar 2.gz"},
        {".bashrc", false, {".bashrc"}, ".bashrc 2"},
        {"New Folder", true, {"New Folder"}, "New Folder 2"},
        {"link.txt", false, {"@link.txt"}, "link 2.txt"},  // a dangling link takes its name too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path origin = tmp / "origin" / c.name;
        if (c.folder) make("origin/" + c.name + "/inside", "trashed");
        else make("origin/" + c.name, "trashed");
        trash_ok({origin});
        for (const auto& o : c.occupants) {
            // A leading @ marks an occupant to be made as a dangling symlink, not as a file.
            if (o.starts_with('@')) fs::create_symlink(tmp / "nowhere", tmp / "origin" / o.substr(1));
            else make("origin/" + o, "occupant");
        }
        auto item = item_from(origin);
        ASSERT_TRUE(item);
        auto r = trash::restore_trash_items({*item});
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(*r, 1u);
        fs::path back = tmp / "origin" / c.restored_as;
        EXPECT_EQ(slurp(c.folder ? back / "inside" : back), "trashed");
        for (const auto& o : c.occupants) {
            if (o.starts_with('@')) EXPECT_TRUE(fs::is_symlink(tmp / "origin" / o.substr(1)));
            else EXPECT_EQ(slurp(tmp / "origin" / o), "occupant") << o;
        }
        // After a successful restore both the record and the entry in files are gone.
        EXPECT_FALSE(exists_nofollow(item->info_file));
        EXPECT_FALSE(exists_nofollow(item->files_path()));
    }
}

TEST_F(TrashTest, RestoreIntoAFolderThatIsGoneFailsAndKeepsTheItem) {
    fs::path file = make("gone/sub/a.txt");
    trash_ok({file});
    // The whole origin folder is removed after trashing, so the restore finds no parent to go back
    // into.
    fs::remove_all(tmp / "gone");
    auto item = item_from(file);
    ASSERT_TRUE(item);
    auto r = trash::restore_trash_items({*item});
    ASSERT_FALSE(r.has_value());
    // The restore does not recreate missing parents: it fails, names the missing folder, and
    // leaves the trash entry and record as they were.
    EXPECT_NE(r.error().find((tmp / "gone/sub").native()), std::string::npos) << r.error();
    EXPECT_TRUE(exists_nofollow(item->files_path()));
    EXPECT_TRUE(exists_nofollow(item->info_file));
    EXPECT_FALSE(exists_nofollow(tmp / "gone"));
}

// The trashed tree has a read-only file, a link to a file outside, and a link to the test's own
// folder. Purging must remove the links without following them.
TEST_F(TrashTest, PurgeDeletesTheItemAndItsRecordAndNothingElse) {
    make("outside.txt", "keep me");
    make("tree/deep/er/f.txt");
    make("tree/readonly.txt");
    fs::permissions(tmp / "tree/readonly.txt", fs::perms::owner_read);
    fs::create_symlink(tmp / "outside.txt", tmp / "tree/deep/link");
    fs::create_directory_symlink(tmp.path(), tmp / "tree/dirlink");
    make("lost.txt");
    trash_ok({tmp / "tree", tmp / "lost.txt"});
    auto tree = item_from(tmp / "tree");
    auto lost = item_from(tmp / "lost.txt");
    ASSERT_TRUE(tree && lost);
    // The record is left without its file. Purge still counts it and removes the record.
    fs::remove(lost->files_path());  // another program took the file; its record remains

    auto r = trash::purge_trash_items({*tree, *lost});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, 2u);
    EXPECT_TRUE(ours().empty());
    EXPECT_TRUE(fs::is_empty(home_trash() / "files"));
    EXPECT_TRUE(fs::is_empty(home_trash() / "info"));
    // The target of the link inside the purged tree still holds its content.
    EXPECT_EQ(slurp(tmp / "outside.txt"), "keep me");
}

// Purge and restore must check each item against what the listing itself would give, not trust the
// fields of the TrashItem passed in.
TEST_F(TrashTest, ItemsThatNoTrashListedAreRefused) {
    // Items are only ever what the listing gave: a made-up one must not delete anything.
    make("victim/info/x.trashinfo", "[Trash Info]\nPath=/x\n");
    make("victim/files/x", "precious");
    fs::path file = make("real.txt");
    trash_ok({file});
    auto real = item_from(file);
    ASSERT_TRUE(real);
    // A record and file laid out like a trash, but under a folder that is not a listed trash.
    TrashItem made_up{tmp / "victim/info/x.trashinfo", tmp / "victim", "x", "/x", ""};
    TrashItem wrong_name = *real;
    // A trash name that climbs out of files into the fake trash.
    wrong_name.trash_name = "../../../victim/files/x";
    TrashItem elsewhere = *real;
    elsewhere.info_file = tmp / "victim/info/x.trashinfo";
    // Every forged item is refused by both calls, and neither the fake trash nor the real item is
    // touched.
    for (const auto& bad : {made_up, wrong_name, elsewhere}) {
        EXPECT_FALSE(trash::purge_trash_items({bad}).has_value());
        EXPECT_FALSE(trash::restore_trash_items({bad}).has_value());
    }
    EXPECT_EQ(slurp(tmp / "victim/files/x"), "precious");
    EXPECT_TRUE(exists_nofollow(tmp / "victim/info/x.trashinfo"));
    EXPECT_TRUE(exists_nofollow(real->files_path()));
}

// Each folder holds five bytes, which matches the size in the entries written below.
TEST_F(TrashTest, DirectorySizesLoseTheEntriesOfItemsThatLeaveOrArrive) {
    for (const char* d : {"d", "e", "f"}) make(std::string(d) + "/x", "12345");
    trash_ok({tmp / "d", tmp / "e", tmp / "f"});
    // Never written by us where there was none.
    EXPECT_FALSE(exists_nofollow(home_trash() / "directorysizes"));

    // Entries are written as size, time and percent-encoded name. "k%20l" stands for the trash
    // name "k l".
    tmp.write("home/.local/share/Trash/directorysizes",
              "5 1700000000 d\n5 1700000000 e\n5 1700000000 f\n9 1700000000 k%20l\n7 1700000000 other\n");
    auto d = item_from(tmp / "d");
    auto e = item_from(tmp / "e");
    ASSERT_TRUE(d && e);
    ASSERT_TRUE(trash::purge_trash_items({*d}).has_value());
    ASSERT_TRUE(trash::restore_trash_items({*e}).has_value());
    make("k l/x");
    trash_ok({tmp / "k l"});  // a stale entry under the new item's trash name
    // The entry of d (purged), of e (restored) and the stale k l entry (replaced by a new item of
    // that name) are removed. f and other, which are still valid, stay.
    EXPECT_EQ(slurp(home_trash() / "directorysizes"), "5 1700000000 f\n7 1700000000 other\n");
}

// --- Other volumes --------------------------------------------------------------------------

TEST_F(TrashTest, VolumeTrashFollowsTheSharingRules) {
    struct Case {
        std::string what;
        std::function<void(const fs::path& top)> prepare;
        std::string used;  // trash folder below the top directory; empty: refused
    };
    // Both trash folders are named relative to the volume's top folder.
    const std::string own = ".Trash-" + uid();
    const std::string shared = ".Trash/" + uid();
    auto sticky = [](const fs::path& p) {
        fs::create_directory(p);
        fs::permissions(p, fs::perms::all | fs::perms::sticky_bit);
    };
    const std::vector<Case> cases = {
        {"nothing there yet", [](const fs::path&) {}, own},
        {"a sticky .Trash", [&](const fs::path& top) { sticky(top / ".Trash"); }, shared},
        {".Trash without the sticky bit",
         [](const fs::path& top) {
             fs::create_directory(top / ".Trash");
             fs::permissions(top / ".Trash", fs::perms::all);
         },
         own},
        {".Trash a link to a sticky folder",
         [&](const fs::path& top) {
             sticky(top / "elsewhere");
             // .Trash is a link here, so it is passed over even though its target is sticky.
             fs::create_directory_symlink(top / "elsewhere", top / ".Trash");
         },
         own},
        {"the user's folder in .Trash a link",
         [&](const fs::path& top) {
             sticky(top / ".Trash");
             fs::create_directory(top / "mine");
             fs::create_directory_symlink(top / "mine", top / shared);
         },
         own},
        {"the user's folder in .Trash someone else's",
         [&](const fs::path& top) {
             sticky(top / ".Trash");
             fs::create_directory(top / shared);
             ASSERT_EQ(::chown((top / shared).c_str(), ::geteuid() + 1, ::getegid()), 0);
         },
         own},
        // No usable trash: the item stays where it is, and the caller hears why.
        {".Trash-$uid a file", [&](const fs::path& top) { std::ofstream(top / own) << "x"; }, ""},
        {".Trash-$uid a link to a folder",
         [&](const fs::path& top) {
             fs::create_directory(top / "planted");
             // .Trash-$uid is a link to another folder. It must be refused, and nothing may be
             // written through the link.
             fs::create_directory_symlink(top / "planted", top / own);
         },
         ""},
        {".Trash-$uid someone else's",
         [&](const fs::path& top) {
             fs::create_directory(top / own);
             ASSERT_EQ(::chown((top / own).c_str(), ::geteuid() + 1, ::getegid()), 0);
         },
         ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own fresh tmpfs, so the folders set up by one case do not reach the
        // next.
        Tmpfs vol(tmp / ("vol" + std::to_string(n++)));
        REQUIRE_TMPFS(vol);
        c.prepare(vol.path());
        fs::path item = vol / "sub dir/a b.txt";
        fs::create_directories(item.parent_path());
        std::ofstream(item) << "on the volume";

        auto r = trash::move_to_trash({item});
        if (c.used.empty()) {
            ASSERT_FALSE(r.has_value());
            EXPECT_NE(r.error().find("no trash"), std::string::npos) << r.error();
            EXPECT_EQ(slurp(item), "on the volume");
            // Only the planted-link case makes this folder, and nothing may have been created
            // inside it.
            if (fs::is_directory(vol / "planted")) {
                EXPECT_TRUE(fs::is_empty(vol / "planted"));
            }
            continue;
        }
        ASSERT_TRUE(r.has_value()) << r.error();
        fs::path root = vol / c.used;
        EXPECT_FALSE(exists_nofollow(item));
        EXPECT_EQ(slurp(root / "files/a b.txt"), "on the volume");
        // In a volume trash the recorded Path is relative to the volume's top folder, still
        // percent-encoded.
        EXPECT_TRUE(slurp(root / "info/a b.txt.trashinfo").starts_with("[Trash Info]\nPath=sub%20dir/a%20b.txt\nDeletionDate="))
            << slurp(root / "info/a b.txt.trashinfo");
        for (const char* sub : {"", "files", "info"}) EXPECT_EQ(mode_of(root / sub), 0700u) << sub;
        // Only the chosen trash is created; the other layout is never made on the way.
        if (c.used == own) EXPECT_FALSE(exists_nofollow(vol / shared / "files"));
        else EXPECT_FALSE(exists_nofollow(vol / own));
        EXPECT_FALSE(exists_nofollow(home_trash() / "files/a b.txt"));

        // Listed with its absolute origin, and back there on restore.
        auto listed = item_from(item);
        ASSERT_TRUE(listed);
        // Listing turns the relative Path back into an absolute one, and item_from matches it
        // against the absolute origin.
        EXPECT_EQ(listed->trash_root, root);
        auto back = trash::restore_trash_items({*listed});
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(slurp(item), "on the volume");
    }
}

// As root, the test makes the volume top writable by its owner only. The other user can reach
// their own folder there but cannot create .Trash-$uid at the top.
TEST_F(TrashTest, AUserWhoCannotMakeATrashOnAVolumeKeepsTheItem) {
    // The common case of a volume without a usable trash: its top folder belongs to someone else.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Tmpfs vol(tmp / "vol");
    REQUIRE_TMPFS(vol);
    const uid_t user = 65534;
    // Others need search permission on the test folder to reach the volume at all as the other
    // user.
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(vol.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(vol / "mine");
    std::ofstream(vol / "mine/a.txt") << "kept";
    ASSERT_EQ(::chown((vol / "mine").c_str(), user, user), 0);
    ASSERT_EQ(::chown((vol / "mine/a.txt").c_str(), user, user), 0);

    // The lambda runs as the other user and reports either "moved" or the error text. An empty
    // result means the switch of user did not happen.
    auto said = files::testing::as_nobody(vol / "mine", [&] {
        auto r = trash::move_to_trash({vol / "mine/a.txt"});
        return r ? std::string("moved") : r.error();
    });
    ASSERT_TRUE(said) << "could not act as user " << user;
    EXPECT_NE(said->find("no trash"), std::string::npos) << *said;
    EXPECT_EQ(slurp(vol / "mine/a.txt"), "kept");
    EXPECT_FALSE(exists_nofollow(vol / ".Trash-65534"));
}

// The same trash name, a.txt, exists in the home trash and in the volume trash. A trashed folder
// also holds an a.txt of its own.
TEST_F(TrashTest, SameTrashNameInTwoTrashesSelectsOnlyTheOneChosen) {
    Tmpfs vol(tmp / "vol");
    REQUIRE_TMPFS(vol);
    fs::path at_home = make("a.txt", "home");
    fs::path on_vol = vol / "a.txt";
    std::ofstream(on_vol) << "volume";
    make("dir/a.txt", "nested");
    trash_ok({at_home, on_vol, tmp / "dir"});
    fs::path home_files = *trash::home_trash_files();
    fs::path vol_files = vol / (".Trash-" + uid()) / "files";

    // Returns the sorted origins of the selected items in this test's trashes. A failed selection
    // gives an empty list after the expectation is reported.
    auto names = [&](const std::vector<fs::path>& inputs) {
        auto s = trash::select_trash_items(inputs);
        EXPECT_TRUE(s.has_value()) << (s ? "" : s.error());
        std::vector<std::string> out;
        std::string prefix = tmp.path().native() + "/";
        for (const auto& i : s ? *s : std::vector<TrashItem>{})
            if (i.trash_root.native().starts_with(prefix)) out.push_back(i.original_path.native());
        std::sort(out.begin(), out.end());
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(names({home_files / "a.txt"}), V{at_home.native()});
    EXPECT_EQ(names({vol_files / "a.txt"}), V{on_vol.native()});
    // A path given twice selects its item once, and a "./" step in the path still finds the home
    // trash.
    EXPECT_EQ(names({home_files / "a.txt", home_files / "a.txt"}), V{at_home.native()});
    EXPECT_EQ(names({tmp / "home/.local/share/./Trash/files/a.txt"}), V{at_home.native()});
    // A bare name with no folder selects the item of that trash name in every trash.
    EXPECT_EQ(names({"a.txt"}), (V{at_home.native(), on_vol.native()}));  // a bare name: any trash
    // A path below a trashed folder is not an item of its own and selects nothing; the folder's
    // own path does.
    EXPECT_EQ(names({home_files / "dir/a.txt"}), V{});  // inside a trashed folder: no trash item
    EXPECT_EQ(names({home_files / "dir"}), V{(tmp / "dir").native()});
    // Names found in no trash, and the root folder, select nothing without failing the call.
    EXPECT_EQ(names({home_files / "a\xFF.txt", fs::path("/")}), V{});

    // Delete Permanently in the home trash leaves the volume's item alone, and the other way round.
    auto home_item = trash::select_trash_items({home_files / "a.txt"});
    ASSERT_TRUE(home_item.has_value());
    // Purging the selection from the home trash removes only that item. The volume's a.txt is left
    // in its trash.
    auto purged = trash::purge_trash_items(*home_item);
    ASSERT_TRUE(purged.has_value()) << purged.error();
    EXPECT_EQ(*purged, 1u);
    EXPECT_EQ(slurp(vol_files / "a.txt"), "volume");
    ASSERT_TRUE(item_from(on_vol));
    EXPECT_FALSE(item_from(at_home));

    auto vol_item = trash::select_trash_items({vol_files / "a.txt"});
    ASSERT_TRUE(vol_item.has_value());
    ASSERT_TRUE(trash::restore_trash_items(*vol_item).has_value());
    EXPECT_EQ(slurp(on_vol), "volume");
    EXPECT_TRUE(item_from(tmp / "dir"));
}

// The mount table writes a space and a backslash as octal escapes, and mount points must be read
// back with them decoded. Bind mounts make the same file system appear at more than one mount
// point.
TEST_F(TrashTest, MountPointsAreReadAsTheMountTableEscapesThem) {
    // A space and a backslash are escaped in the mount table; a bind mount shows a file system
    // (or a folder of it) a second time.
    Tmpfs vol(tmp / "vol a\\b");
    REQUIRE_TMPFS(vol);
    fs::create_directories(vol / "sub");
    // again shows the whole volume a second time; sub shows only its sub folder at a mount point
    // of its own.
    Tmpfs again(tmp / "again", vol.path());
    Tmpfs sub(tmp / "sub bound", vol / "sub");
    ASSERT_TRUE(again.ok() && sub.ok()) << again.why() << sub.why();
    const std::string own = ".Trash-" + uid();

    std::ofstream(vol / "x.txt") << "x";
    std::ofstream(sub / "y.txt") << "y";
    trash_ok({vol / "x.txt", sub / "y.txt"});
    EXPECT_EQ(slurp(vol / own / "files/x.txt"), "x");
    // The top directory is the mount point the item was reached through.
    EXPECT_EQ(slurp(vol / "sub" / own / "files/y.txt"), "y");
    EXPECT_TRUE(slurp(vol / "sub" / own / "info/y.txt.trashinfo").starts_with("[Trash Info]\nPath=y.txt\n"));

    // Each trash once, however many mount points show it.
    std::vector<std::string> got;
    for (const auto& i : ours()) got.push_back(i.original_path.native());
    std::sort(got.begin(), got.end());
    // The volume's trash is reachable through both vol and again, yet its item is listed once.
    // Each origin is given through the mount point it was trashed from.
    EXPECT_EQ(got, (std::vector<std::string>{(sub / "y.txt").native(), (vol / "x.txt").native()}));
}

// --- Other programs on the same trashes ----------------------------------------------------

// Each line of trash-list: "YYYY-MM-DD hh:mm:ss /original/path".
bool trash_cli_lists(const std::string& out, const fs::path& original) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 20 && line.substr(20) == original.native()) return true;
    return false;
}

TEST_F(TrashTest, TrashCliReadsAndWritesTheSameTrashes) {
    if (!have_tool("trash-list") || !have_tool("trash-restore") || !have_tool("trash-put"))
        GTEST_SKIP() << "trash-cli is not installed";
    Tmpfs vol(tmp / "vol");
    // The % in the name checks that trash-cli decodes the Path this code encoded.
    std::vector<fs::path> ours_trashed = {make("from files %1.txt", "home item")};
    if (vol.ok()) {
        std::ofstream(vol / "on volume.txt") << "volume item";
        ours_trashed.push_back(vol / "on volume.txt");
    }
    trash_ok(ours_trashed);

    Shell list = run("trash-list");
    ASSERT_EQ(list.status, 0) << list.out;
    for (const auto& p : ours_trashed) EXPECT_TRUE(trash_cli_lists(list.out, p)) << p << "\n" << list.out;
    for (const auto& p : ours_trashed) {
        // The piped 0 answers trash-restore's question of which listed entry to restore.
        Shell restore = run("cd / && echo 0 | trash-restore " + quoted(p));
        EXPECT_EQ(restore.status, 0) << restore.out;
        EXPECT_TRUE(exists_nofollow(p)) << p << "\n" << restore.out;
        // After trash-cli's restore, the listing no longer has the item, so trash-cli removed the
        // record this code wrote.
        EXPECT_FALSE(item_from(p)) << p;
    }
    EXPECT_EQ(slurp(ours_trashed[0]), "home item");

    // And what trash-put trashed, Files restores.
    fs::path theirs = make("by trash-cli #2.txt", "theirs");
    std::vector<fs::path> theirs_all = {theirs};
    if (vol.ok()) {
        std::ofstream(vol / "theirs on volume.txt") << "theirs too";
        theirs_all.push_back(vol / "theirs on volume.txt");
    }
    for (const auto& p : theirs_all) {
        Shell put = run("trash-put " + quoted(p));
        ASSERT_EQ(put.status, 0) << put.out;
        auto item = item_from(p);
        ASSERT_TRUE(item) << p;
        auto r = trash::restore_trash_items({*item});
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_TRUE(exists_nofollow(p));
    }
    EXPECT_EQ(slurp(theirs), "theirs");
    // The home half has already passed at this point. A volume that could not be mounted still
    // marks the test as skipped.
    if (!vol.ok()) GTEST_SKIP() << "volume half skipped: cannot mount a tmpfs here (" << vol.why() << ")";
}

// A private session bus for gio, whose trash listing runs in a service it starts on the bus.
class SessionBus {
public:
    // dbus-daemon is run to print its address and then its pid on stdout. Any failure leaves pid_
    // at 0, so the bus counts as missing and the environment is left unchanged.
    SessionBus() {
        Shell r = run("dbus-daemon --session --fork --print-address=1 --print-pid=1");
        std::istringstream out(r.out);
        std::string address;
        if (r.status != 0 || !std::getline(out, address) || !(out >> pid_)) pid_ = 0;
        if (pid_ > 0) env_.emplace("DBUS_SESSION_BUS_ADDRESS", address.c_str());
    }
    // The bus address is unset before the daemon is stopped, so no later command is pointed at a
    // bus that is gone.
    ~SessionBus() {
        env_.reset();
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    bool ok() const { return pid_ > 0; }

private:
    pid_t pid_ = 0;
    // Optional because the variable is set only once the daemon has started.
    std::optional<ScopedEnv> env_;
};

TEST_F(TrashTest, GioReadsAndWritesTheSameHomeTrash) {
    if (!have_tool("gio")) GTEST_SKIP() << "gio is not installed";
    std::optional<SessionBus> bus;
    // The bus is needed only for gio's listing. Trashing with gio is tested even without one.
    if (have_tool("dbus-daemon")) bus.emplace();

    // Trashed by gio, restored by Files.
    fs::path theirs = make("by gio 100%.txt", "gio's");
    Shell put = run("gio trash " + quoted(theirs));
    ASSERT_EQ(put.status, 0) << put.out;
    auto item = item_from(theirs);
    ASSERT_TRUE(item);
    // The selection is built from gio's trash name under the home files folder, and it must find
    // just that one item.
    auto selected = trash::select_trash_items({*trash::home_trash_files() / item->trash_name});
    ASSERT_TRUE(selected.has_value());
    ASSERT_EQ(selected->size(), 1u);
    auto r = trash::restore_trash_items(*selected);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(slurp(theirs), "gio's");

    // Trashed by Files, listed by gio.
    fs::path mine = make("by files #1 %.txt", "mine");
    trash_ok({mine});
    if (!bus || !bus->ok()) GTEST_SKIP() << "no session bus for gio's trash listing";
    Shell list = run("gio trash --list");
    // Without gvfs, gio reports the trash listing as not supported, which is a limit of the
    // machine and not a failure.
    if (list.status != 0 && list.out.find("not supported") != std::string::npos)
        GTEST_SKIP() << "gio cannot list the trash here (no gvfs): " << list.out;
    ASSERT_EQ(list.status, 0) << list.out;
    // gio prints each entry's original path after a tab at the end of its line. Checking for tab,
    // path and newline keeps a longer path with the same start from matching.
    EXPECT_NE(list.out.find("\t" + mine.native() + "\n"), std::string::npos) << list.out;
}

}  // namespace
