/*
 * Tests complete_location and LocationCompleter against real temporary folders. Typed text, an
 * optional home and the current folder go in, and Completion entries come out, each with its shown
 * text, target path and folder flag. The cases cover case-insensitive prefix matching, also for
 * non-ASCII letters, and folders listed before files. They also cover hidden entries only after a
 * typed dot, the kMaxCompletions limit, and missing or unreadable folders. The last case checks
 * the completer's per-folder cache, which forget() drops.
 */
#include "path_bar/completion.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "temp_dir.hpp"

namespace files::path_bar {
namespace {

using files::testing::TempDir;

// Shown texts only, in the order returned.
std::vector<std::string> texts(const std::vector<Completion>& cs) {
    std::vector<std::string> out;
    for (auto& c : cs) out.push_back(c.text);
    return out;
}

TEST(path_bar_completion, HomePrefixInAnyCaseFoldersFirst) {
    TempDir home("files-home");
    // A trailing "/" makes a folder. ".mus/" is hidden and "a/mu/" is nested, so neither may match
    // "~/mU".
    home.create_files({"Music/", "music.txt", "MUSE", "museum/", ".mus/", "Other/", "a/mu/", "Ärger/", "ärgerlich"});
    std::filesystem::create_directory_symlink(home / "Other", home / "MuLink");
    const std::optional<path> h = home.path();

    // Folders come first, each group ordered without regard to case: MuLink, museum, Music, then
    // MUSE before music.txt. Folders end in "/" and the "~" prefix is kept as typed.
    EXPECT_EQ(texts(complete_location("~/mU", h, "/")),
              (std::vector<std::string>{"~/MuLink/", "~/museum/", "~/Music/", "~/MUSE", "~/music.txt"}));
    auto c = complete_location("~/mU", h, "/");
    EXPECT_EQ(c[0].target, home / "MuLink");
    EXPECT_TRUE(c[0].is_dir) << "a link to a folder is a folder";
    EXPECT_EQ(texts(complete_location("~/ä", h, "/")), (std::vector<std::string>{"~/Ärger/", "~/ärgerlich"}));
    // "~" alone lists the home; no hidden entries without a "." typed.
    auto all = texts(complete_location("~", h, "/"));
    // Folders lead the listing, and "a" sorts before every other folder name here.
    EXPECT_EQ(all.front(), "~/a/");
    EXPECT_EQ(std::ranges::count(all, "~/.mus/"), 0);
    // A relative text completes below the current folder, never the process's.
    EXPECT_EQ(texts(complete_location("a/m", h, home.path())), (std::vector<std::string>{"~/a/mu/"}));
}

TEST(path_bar_completion, HiddenEntriesAfterADot) {
    TempDir d;
    d.create_files({"sub/.config/", "sub/.profile", "sub/visible", "sub/.Cache/"});
    auto typed = (d / "sub").native() + "/.";
    auto shown = texts(complete_location(typed, std::nullopt, "/"));
    auto base = (d / "sub").native() + "/";
    // ".Cache" precedes ".config" because case is ignored, and both folders precede the file.
    EXPECT_EQ(shown, (std::vector<std::string>{base + ".Cache/", base + ".config/", base + ".profile"}));
}

TEST(path_bar_completion, AtMostSixtyAndNothingFromAnUnreadableFolder) {
    TempDir d;
    // Numbering from 100 keeps three digits, so name order equals number order.
    for (int i = 0; i < 90; ++i) d.create_files({"f" + std::to_string(100 + i)});
    for (int i = 0; i < 5; ++i) d.create_files({"z" + std::to_string(i) + "/"});
    auto shown = complete_location(d.path().native() + "/", std::nullopt, "/");
    // The five folders z0 to z4 take slots 0 to 4, which leaves 55 slots for the files f100 to
    // f154.
    ASSERT_EQ(shown.size(), kMaxCompletions);
    EXPECT_EQ(shown[0].text, d.path().native() + "/z0/") << "folders before files, whatever their names";
    EXPECT_EQ(shown[5].text, d.path().native() + "/f100");
    EXPECT_EQ(shown.back().text, d.path().native() + "/f154");

    EXPECT_TRUE(complete_location((d / "missing").native() + "/", std::nullopt, "/").empty());
    EXPECT_TRUE(complete_location((d / "f100").native() + "/", std::nullopt, "/").empty()) << "a file is no folder";
    // Root can list a folder whatever its mode, so this case only runs for other users.
    if (::geteuid() != 0) {
        d.create_files({"locked/inside"});
        ::chmod((d / "locked").c_str(), 0);
        // Mode 0 makes the folder unlistable. The mode is restored afterwards so the temporary
        // folder can be removed.
        EXPECT_TRUE(complete_location((d / "locked").native() + "/i", std::nullopt, "/").empty());
        ::chmod((d / "locked").c_str(), 0700);
    }
}

// Each key typed in the same folder filters what was read once; a new session reads again.
TEST(path_bar_completion, TypingInOneFolderReadsItOnce) {
    TempDir d;
    d.create_files({"alpha", "beta"});
    // One completer keeps what it read for a folder across calls in that folder.
    LocationCompleter c;
    std::string base = d.path().native() + "/";
    EXPECT_EQ(c.complete(base + "a", std::nullopt, "/").size(), 1u);
    // Created after the first read, so the next call in the same folder must not see it.
    d.create_files({"alps"});
    EXPECT_EQ(c.complete(base + "al", std::nullopt, "/").size(), 1u) << "served from what was read";
    c.forget();
    EXPECT_EQ(c.complete(base + "al", std::nullopt, "/").size(), 2u);
}

}  // namespace
}  // namespace files::path_bar
