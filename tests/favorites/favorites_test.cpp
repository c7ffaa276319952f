// The favourites list: reading its file (and what stands in for one), the defaults, the pure
// changes, and saving whole or not at all.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "favorites/favorites.hpp"
#include "i18n/i18n.hpp"
#include "temp_dir.hpp"

using namespace files::favorites;
using files::testing::TempDir;
using orvo_ui::sysdirs::UserDirs;
namespace fs = std::filesystem;

namespace {

// Reads in binary mode, so CR bytes and the absence of a final line break are compared exactly. A
// missing file reads as an empty string.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A temporary home whose configuration folder already exists and whose user-dirs text starts
// empty. load and defaults always use this home and the current dirs, so a test can replace dirs
// before calling them.
struct Home {
    TempDir home{"fav-home"};
    fs::path config = home / ".config" / "orvo-files";
    UserDirs dirs = UserDirs::from_text(home.path(), "");

    Home() { fs::create_directories(config); }
    void write_file(std::string_view text) const { std::ofstream(config / kFileName, std::ios::binary) << text; }
    FavouriteList load() const { return load_favourites(config, home.path(), dirs); }
    FavouriteList defaults() const { return default_favourites(home.path(), dirs); }
};

std::vector<std::string> paths_of(const FavouriteList& l) {
    std::vector<std::string> out;
    for (const auto& f : l) out.push_back(f.path.native());
    return out;
}

}  // namespace

// Each case overwrites the file and reloads it. Lines are trimmed of white space, including CR,
// tabs and no-break spaces, but nothing else is expanded or normalised. The label is the last path
// component, or the whole path for the root. A line naming the home folder, even written as
// home/./, becomes a Home entry with the translated label and keeps the text as written.
TEST(FavouritesFile, LinesAreTakenLiterally) {
    Home h;
    const std::string home = h.home.path().native();
    struct Case {
        const char* what;
        std::string text;
        FavouriteList want;
    };
    const Case cases[] = {
        {"blank lines, spaces and CR LF around one path",
         "\n\n  /data/Projects  \r\n",
         {{"Projects", "/data/Projects", PlaceKind::Folder}}},
        {"a tilde is no home", "~/Music", {{"Music", "~/Music", PlaceKind::Folder}}},
        {"the root has no last name", "/", {{"/", "/", PlaceKind::Folder}}},
        {"a trailing slash still names the folder", "/data/Projects/", {{"Projects", "/data/Projects/", PlaceKind::Folder}}},
        {"the home folder, however written, is Home",
         home + "/./\n/a",
         {{files::i18n::tr("files-place-home"), home + "/./", PlaceKind::Home}, {"a", "/a", PlaceKind::Folder}}},
        {"duplicates in the file stay, in file order",
         "/b\n/a\n/b",
         {{"b", "/b", PlaceKind::Folder}, {"a", "/a", PlaceKind::Folder}, {"b", "/b", PlaceKind::Folder}}},
        {"no-break spaces and tabs are white space too", "\t\u00a0/x y\u00a0 ", {{"x y", "/x y", PlaceKind::Folder}}},
    };
    for (const auto& c : cases) {
        h.write_file(c.text);
        EXPECT_EQ(h.load(), c.want) << c.what;
    }
}

// With Documents and Music present, the defaults are Home plus those two folders, three entries in
// all. An empty or blank file, invalid UTF-8 anywhere, or more than kMaxFileBytes all give the
// defaults. In the UTF-8 case this is true even though the first line is valid, so a partial list
// is never returned.
TEST(FavouritesFile, NothingUsableGivesTheDefaults) {
    Home h;
    h.home.create_files({"Documents/", "Music/"});
    h.dirs = UserDirs::from_text(h.home.path(), "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n");
    ASSERT_EQ(h.defaults().size(), 3u);
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"white space only", " \n\t\r\n \u3000 \n"},
        {"not UTF-8", "/data/ok\n/data/\xff\xfe"},
        {"longer than any list we keep", std::string(kMaxFileBytes + 1, '/')},
    };
    for (const auto& [what, text] : cases) {
        h.write_file(text);
        EXPECT_EQ(h.load(), h.defaults()) << what;
    }
    // A missing file and an absent configuration folder are also treated as an empty list.
    fs::remove(h.config / kFileName);
    EXPECT_EQ(h.load(), h.defaults()) << "missing";
    EXPECT_EQ(load_favourites(std::nullopt, h.home.path(), h.dirs), h.defaults()) << "no configuration folder";
}

// A FIFO or a folder at the file's path must count as unreadable. If load opened the FIFO for
// reading, this test would hang, because no writer ever appears.
TEST(FavouritesFile, AFifoOrAFolderInItsPlaceGivesTheDefaultsWithoutBlocking) {
    Home h;
    ASSERT_EQ(::mkfifo((h.config / kFileName).c_str(), 0600), 0);
    EXPECT_EQ(h.load(), h.defaults()) << "a FIFO (opening it for reading would wait for a writer)";
    fs::remove(h.config / kFileName);
    fs::create_directory(h.config / kFileName);
    EXPECT_EQ(h.load(), h.defaults()) << "a folder";
}

// Home comes first, then Documents, Downloads, Pictures, Music and Videos in that fixed order,
// whatever order the user-dirs text lists them in. Desktop follows as a plain Folder. Labels are
// each folder's own last name, so Bilder and Musik appear rather than catalogue words. A path
// configured with a trailing slash keeps that slash.
TEST(FavouritesDefaults, HomeThenTheContentPlacesInTheirOrder) {
    TempDir home{"fav-defaults"};
    home.create_files({"Desktop/", "Videos/", "Musik/", "Bilder/", "Downloads/", "Documents/"});
    const std::string text = "XDG_MUSIC_DIR=\"$HOME/Musik\"\nXDG_PICTURES_DIR=\"$HOME/Bilder/\"\n"
                             "XDG_VIDEOS_DIR=\"$HOME/Videos\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                             "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n";
    auto dirs = UserDirs::from_text(home.path(), text);
    auto list = default_favourites(home.path(), dirs);
    const FavouriteList want = {
        {files::i18n::tr("files-place-home"), home.path(), PlaceKind::Home},
        {"Documents", home / "Documents", PlaceKind::Documents},
        {"Downloads", home / "Downloads", PlaceKind::Downloads},
        {"Bilder", home.path().native() + "/Bilder/", PlaceKind::Pictures},  // the folder's own name
        {"Musik", home / "Musik", PlaceKind::Music},
        {"Videos", home / "Videos", PlaceKind::Videos},
        {"Desktop", home / "Desktop", PlaceKind::Folder},
    };
    EXPECT_EQ(list, want);

    // A folder that is missing is left out; one without a name of its own gets the catalogue's.
    fs::remove(home / "Videos");
    // Documents set to / has no last name, so its label comes from the catalogue. Videos, now
    // deleted, must not appear.
    dirs = UserDirs::from_text(home.path(), "XDG_DOCUMENTS_DIR=\"/\"\n");
    list = default_favourites(home.path(), dirs);
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[1], (Favourite{files::i18n::tr("files-place-documents"), "/", PlaceKind::Documents}));
    EXPECT_FALSE(is_favourite(list, home / "Videos"));
}

// add_favourite classifies the path by the user dirs, so Pictures gets its own kind. It returns
// false when the place is already listed under another spelling, such as home with a trailing
// slash.
TEST(FavouritesList, AddRemoveAndMoveSayWhetherTheyChangedIt) {
    TempDir home{"fav-list"};
    home.create_files({"Pictures/"});
    auto dirs = UserDirs::from_text(home.path(), "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n");
    FavouriteList list;
    EXPECT_TRUE(add_favourite(list, home.path(), home.path(), dirs));
    EXPECT_EQ(list.back(), (Favourite{files::i18n::tr("files-place-home"), home.path(), PlaceKind::Home}));
    EXPECT_FALSE(add_favourite(list, home.path().native() + "/", home.path(), dirs)) << "Home added twice";
    EXPECT_TRUE(add_favourite(list, home / "Pictures", home.path(), dirs));
    EXPECT_EQ(list.back().kind, PlaceKind::Pictures);
    EXPECT_EQ(list.size(), 2u);

    // Matching compares normalised paths, so /x/./b matches /x/b and /a/ matches /a. A parent such
    // as /x does not match its child. Removing /a drops both of its spellings.
    list = {{"a", "/a", PlaceKind::Folder}, {"b", "/x/./b", PlaceKind::Folder}, {"a", "/a/", PlaceKind::Folder}};
    EXPECT_TRUE(is_favourite(list, "/x/b"));
    EXPECT_FALSE(is_favourite(list, "/x"));
    EXPECT_FALSE(remove_favourite(list, "/x"));
    EXPECT_TRUE(remove_favourite(list, "/a"));
    EXPECT_EQ(paths_of(list), std::vector<std::string>{"/x/./b"}) << "every copy goes";

    struct Move {
        std::size_t from, to;
        bool changed;
        std::vector<std::string> order;
    };
    // A move takes the entry at from and inserts it at index to, so 0 to 2 turns a,b,c into b,c,a
    // and 2 to 0 turns it into c,a,b. The same index, or either index past the end, leaves the
    // list unchanged and returns false.
    const Move moves[] = {
        {0, 2, true, {"/b", "/c", "/a"}}, {2, 0, true, {"/c", "/a", "/b"}}, {1, 2, true, {"/a", "/c", "/b"}},
        {1, 1, false, {"/a", "/b", "/c"}}, {3, 0, false, {"/a", "/b", "/c"}}, {0, 3, false, {"/a", "/b", "/c"}},
    };
    for (const auto& m : moves) {
        FavouriteList three = {{"a", "/a"}, {"b", "/b"}, {"c", "/c"}};
        EXPECT_EQ(move_favourite(three, m.from, m.to), m.changed) << m.from << " to " << m.to;
        EXPECT_EQ(paths_of(three), m.order) << m.from << " to " << m.to;
    }
}

// The list is saved as its display paths joined by single line breaks, with none after the last.
// The configuration folder is created along with its missing parents, and the file loads back to
// an equal list.
TEST(FavouritesSave, WritesDisplayFormsWithoutATrailingLineBreakAndReadsBack) {
    TempDir home{"fav-save"};
    auto dirs = UserDirs::from_text(home.path(), "");
    auto config = home / "deep" / "er" / "orvo-files";  // created with its parents
    FavouriteList list;
    add_favourite(list, home.path(), home.path(), dirs);
    add_favourite(list, "/data/Projects", home.path(), dirs);
    ASSERT_TRUE(save_favourites(config, list));
    EXPECT_EQ(read_all(config / kFileName), home.path().native() + "\n/data/Projects");
    EXPECT_EQ(load_favourites(config, home.path(), dirs), list);

    // A name that is not UTF-8 is written as it is shown.
    add_favourite(list, "/data/caf\xe9", home.path(), dirs);
    ASSERT_TRUE(save_favourites(config, list));
    EXPECT_EQ(read_all(config / kFileName), home.path().native() + "\n/data/Projects\n/data/caf\uFFFD");

    // With no configuration folder the save has nothing to write and still reports success. A
    // folder path under a plain file fails with not_a_directory.
    EXPECT_TRUE(save_favourites(std::nullopt, list)) << "nothing to write without a configuration folder";
    home.write("plain-file", "x");
    auto refused = save_favourites(home / "plain-file" / "orvo-files", list);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::errc::not_a_directory);
}

// After a save that fails partway, the earlier file must be byte-for-byte unchanged, and the
// folder must hold no entry besides favorites.
TEST(FavouritesSave, AFailedWriteLeavesThePreviousFileWhole) {
    TempDir home{"fav-full"};
    auto dirs = UserDirs::from_text(home.path(), "");
    auto config = home / "orvo-files";
    FavouriteList before = {{"a", "/srv/a"}, {"b", "/srv/b"}};
    ASSERT_TRUE(save_favourites(config, before));
    const std::string old = read_all(config / kFileName);

    // A disk that fills up mid-write: files may not grow past 8 bytes in this child.
    FavouriteList after = before;
    add_favourite(after, "/srv/a folder with a long name", home.path(), dirs);
    // The file-size limit is set in a forked child, so the test process keeps its normal limit.
    // Ignoring SIGXFSZ makes an oversize write fail with file_too_large instead of killing the
    // child. 8 bytes is shorter than the new list, so the save must fail. Exit code 0 means it
    // reported file_too_large, 1 means it claimed success, and 2 means any other error.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 8;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto r = save_favourites(config, after);
        ::_exit(r ? 1 : r.error() == std::errc::file_too_large ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the save claimed success; 2: it failed for another reason";
    EXPECT_EQ(read_all(config / kFileName), old);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(config)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"favorites"}) << "the partial temporary file was left behind";
}
