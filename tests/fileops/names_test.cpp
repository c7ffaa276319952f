// The name rules on real folders: typed names, the destination probe, numbering to exhaustion,
// rename without replacing, new folders and templates.
#include "fileops/names.hpp"
#include "fileops/transfer.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "fixture.hpp"

using namespace files;
using namespace files::fileops;
using namespace files::testing;

namespace {

// Adds nothing to FileopsTest, so each test gets a fresh tmp folder and the process locale that
// SetUp sets, under which every message below is compared as literal text.
class NameRules : public FileopsTest {};

// Exact message texts, shared by several tests; a change in wording breaks every case that uses
// them, and kSlash is also the expected answer for the names "." and "..".
const std::string kEmpty = "Name cannot be empty";
const std::string kSlash = "Name cannot contain '/'";
const std::string kFolderEmpty = "Folder name cannot be empty";

// Fills a folder with "New Folder" and "New Folder 2" up to "New Folder <last>".
void fill_numbered(const fs::path& folder, int last) {
    fs::create_directories(folder / "New Folder");
    for (int n = 2; n <= last; ++n) fs::create_directory(folder / ("New Folder " + std::to_string(n)));
}

// Uses lstat, so a link gives its own inode; 0 when the path is missing, which makes a vanished
// file compare unequal to any real inode.
ino_t inode(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Each case runs both validators on the same text; entry names and folder names differ only in the
// empty-name message.
TEST_F(NameRules, TypedNamesAreTrimmedAndOnlyEmptySlashAndDotNamesRefused) {
    struct Case {
        std::string text;
        std::string entry;   // accepted name or message
        std::string folder;  // the same for a new folder
    } cases[] = {
        {"  Report.pdf  ", "Report.pdf", "Report.pdf"},
        {"", kEmpty, kFolderEmpty},
        {"   ", kEmpty, kFolderEmpty},
        {"\t\u00A0\u3000\u2029", kEmpty, kFolderEmpty},  // Unicode White_Space, not only ASCII
        {"\u2003inner  space\u205F", "inner  space", "inner  space"},
        {"a/b", kSlash, kSlash},
        {"/", kSlash, kSlash},
        {".", kSlash, kSlash},
        {" .. ", kSlash, kSlash},
        {"...", "...", "..."},
        {".hidden", ".hidden", ".hidden"},
        {"\u200Bzero-width", "\u200Bzero-width", "\u200Bzero-width"},  // not White_Space
        {" bad\xff\xfe ", "bad\xff\xfe", "bad\xff\xfe"},                // invalid bytes stay as typed
        {"\xE2\x80", "\xE2\x80", "\xE2\x80"},                          // a cut sequence is no space
    };
    // Trimming happens before the dot check, so " .. " is refused like "..", while "..." and
    // ".hidden" are accepted as ordinary names.
    for (const auto& c : cases) {
        auto e = validate_entry_name(c.text);
        // Folds success and failure into one string, so one column holds either the accepted name
        // or the message; an error whose text happened to equal the expected name would also pass.
        EXPECT_EQ(e ? *e : e.error(), c.entry) << c.text;
        auto f = validate_folder_name(c.text);
        EXPECT_EQ(f ? *f : f.error(), c.folder) << c.text;
    }
}

// The split point is the last dot that is not the first character: "archive.tar.gz" with 3 gives
// stem "archive.tar" and ".gz", hence "archive.tar 3.gz"; in "..x" the last dot is at index 1,
// giving stem "." and "x", hence ". 2.x".
TEST_F(NameRules, NumberedCandidatesSplitAtTheLastDotAfterTheFirstCharacter) {
    struct Case {
        std::string name;
        std::uint32_t n;
        std::string candidate;
    } cases[] = {
        {"Report.pdf", 2, "Report 2.pdf"},
        {"New Folder", 2, "New Folder 2"},
        {"archive.tar.gz", 3, "archive.tar 3.gz"},
        {".bashrc", 2, ".bashrc 2"},
        {"notes.", 2, "notes 2."},
        {"..x", 2, ". 2.x"},
        {"a", 9999, "a 9999"},
        {"bad\xff.t\xfe", 2, "bad\uFFFD 2.t\uFFFD"},
    };
    // Numbered candidates are text, so the invalid bytes in the last case come out as replacement
    // characters, unlike the raw name itself.
    for (const auto& c : cases) EXPECT_EQ(numbered_name(NamingContext::of(c.name), c.n), c.candidate) << c.name;
    // No extension (the only dot is the first character) differs from an empty one ("notes.");
    // only the latter puts the trailing dot back after the number.
    EXPECT_FALSE(NamingContext::of(".bashrc").extension);
    EXPECT_EQ(NamingContext::of("notes.").extension, std::optional<std::string>(""));
}

TEST_F(NameRules, ProbeCallsAnythingThereTakenAndReportsWhatItCannotInspect) {
    tmp.create_files({"file", "dir/"});
    fs::create_symlink("nowhere", tmp / "dangling");
    struct Case {
        fs::path p;
        std::optional<Probe> answer;
    } cases[] = {
        {tmp / "file", Probe::Taken},
        {tmp / "dir", Probe::Taken},
        {tmp / "dangling", Probe::Taken},  // a link is taken whether or not it leads anywhere
        {tmp / "free", Probe::Free},
        {tmp / "file/below", std::nullopt},  // not a folder: no answer but a message
    };
    for (const auto& c : cases) {
        // An answer is Free or Taken; a path below a regular file yields an error carrying the
        // system's "Not a directory" text instead of a guess.
        auto r = destination_available(c.p);
        if (c.answer) {
            ASSERT_TRUE(r) << c.p << ": " << r.error();
            EXPECT_EQ(*r, *c.answer) << c.p;
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), "Cannot check “" + c.p.string() + "”: Not a directory");
        }
    }
    // The dangling link's name is not offered to a new folder either.
    EXPECT_EQ(free_destination_name(tmp.path(), "dangling"), tmp / "dangling 2");
}

// Mode 0600 lets the owner list the folder but not search it, so the name inside cannot be
// checked; chown_tree hands the whole tmp tree to nobody so as_nobody's access check on tmp
// passes.
TEST_F(NameRules, AnUnsearchableDestinationIsReportedNotTakenForAnExistingName) {
    tmp.create_files({"locked/", "item"});
    ::chmod((tmp / "locked").c_str(), 0600);
    chown_tree(tmp.path(), kNobody);
    auto out = as_nobody(tmp.path(), [&] {
        auto probe = destination_available(tmp / "locked/x");
        auto folder = create_folder(tmp / "locked", "x");
        auto copy = transfer_item(tmp / "item", tmp / "locked", TransferMode::Copy);
        // The three results are joined by newlines so one comparison checks all of them in order.
        return (probe ? std::string("answered") : probe.error()) + "\n" + (folder ? "created" : folder.error()) +
               "\n" + (copy ? "copied" : copy.error());
    });
    // as_nobody gives no result when this process is not root or nobody cannot reach tmp.
    if (!out) GTEST_SKIP() << "needs root to run a check as another user";
    const std::string msg = "Cannot check “" + (tmp / "locked/x").string() + "”: Permission denied";
    // The copy probes the item's own name in the destination, so its message names "locked/item",
    // not "x".
    const std::string copy_msg = "Cannot check “" + (tmp / "locked/item").string() + "”: Permission denied";
    EXPECT_EQ(*out, msg + "\n" + msg + "\n" + copy_msg);
}

TEST_F(NameRules, NewFoldersTakeTheFirstFreeNumberUntilAllAreTaken) {
    auto first = create_folder(tmp.path(), "New Folder");
    // Surrounding spaces are trimmed before numbering, so this competes for the same name as the
    // first call.
    auto second = create_folder(tmp.path(), "  New Folder ");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, tmp / "New Folder");
    EXPECT_EQ(*second, tmp / "New Folder 2");
    EXPECT_EQ(create_folder(tmp.path(), "New Folder"), tmp / "New Folder 3");
    EXPECT_TRUE(fs::is_directory(tmp / "New Folder 3"));

    auto full = tmp / "full";
    // With all 9999 names taken, names_in before and after proves that the refusal creates
    // nothing.
    fill_numbered(full, 9999);
    const auto before = names_in(full);
    const std::string exhausted =
        "Too many files named “New Folder” in “" + full.string() + "”. Choose another name or folder.";
    EXPECT_EQ(create_folder(full, "New Folder").error(), exhausted);
    EXPECT_EQ(free_destination_name(full, "New Folder").error(), exhausted);
    EXPECT_EQ(names_in(full), before);
    // One name freed anywhere in the range is found.
    fs::remove(full / "New Folder 9999");
    // Freeing only the highest number shows the search runs to the end of the range.
    EXPECT_EQ(create_folder(full, "New Folder"), full / "New Folder 9999");

    EXPECT_EQ(create_folder(tmp.path(), " ").error(), kFolderEmpty);
    EXPECT_EQ(create_folder(tmp.path(), "a/b").error(), kSlash);
    // An embedded NUL is neither empty nor a slash, so it passes validation and the system call
    // refuses it; the check below shows the name was not cut at the NUL.
    EXPECT_EQ(create_folder(tmp.path(), std::string("nul\0x", 5)).error(), "Invalid argument");
    EXPECT_FALSE(fs::exists(tmp / "nul"));
}

// The claim returns 0 for claimed, EEXIST to move on to the next candidate, and any other code to
// stop with ClaimFailed carrying it. Trace: "Report.pdf" exists and is never offered, "Report
// 2.pdf" gets EEXIST, "Report 3.pdf" gets 0.
TEST_F(NameRules, PlacementMovesOnOnlyWhenAClaimFindsTheNameTaken) {
    tmp.create_files({"Report.pdf"});
    std::vector<std::string> offered;
    // The first free candidate is lost to a racing creator; the next one is claimed.
    auto placed = place_by_naming_sequence(tmp.path(), "Report.pdf", [&](const fs::path& c) {
        offered.push_back(c.filename().string());
        return offered.size() == 1 ? EEXIST : 0;
    });
    EXPECT_EQ(placed.outcome, Placement::Outcome::Placed);
    EXPECT_EQ(placed.placed, tmp / "Report 3.pdf");
    EXPECT_EQ(offered, (std::vector<std::string>{"Report 2.pdf", "Report 3.pdf"}));

    // "Other" is free, so the raw name is offered first and EXDEV ends the sequence at once.
    auto failed = place_by_naming_sequence(tmp.path(), "Other", [](const fs::path&) { return EXDEV; });
    EXPECT_EQ(failed.outcome, Placement::Outcome::ClaimFailed);
    EXPECT_EQ(failed.error, EXDEV);

    // The raw name is tried as it is; only numbered candidates are text.
    std::string raw = "raw\xff";
    // The raw name is free, so it is claimed byte for byte and the invalid byte survives.
    auto first = place_by_naming_sequence(tmp.path(), raw, [](const fs::path&) { return 0; });
    EXPECT_EQ(first.placed, tmp / raw);

    fill_numbered(tmp / "full", 9999);
    int claims = 0;
    // Every candidate is already taken, so the claim is never called; the comma operator counts
    // and then returns 0.
    auto none = place_by_naming_sequence(tmp / "full", "New Folder", [&](const fs::path&) { return ++claims, 0; });
    EXPECT_EQ(none.outcome, Placement::Outcome::Exhausted);
    EXPECT_EQ(claims, 0);
    EXPECT_EQ(none.message, "Too many files named “New Folder” in “" + (tmp / "full").string() +
                                "”. Choose another name or folder.");
}

// The snapshot compares the whole folder after every refusal and after the rename onto its own
// name; the inode check also rules out a rename away and back.
TEST_F(NameRules, RenameNeverReplacesAndChangesNothingWhenItRefuses) {
    tmp.write("a.txt", "A");
    tmp.write("b.txt", "B");
    fs::create_symlink("a.txt", tmp / "link");
    fs::create_symlink("missing", tmp / "dangling");
    fs::create_hard_link(tmp / "a.txt", tmp / "hard.txt");
    const auto before = snapshot(tmp.path());
    const auto a_inode = inode(tmp / "a.txt");
    struct Case {
        fs::path item;
        std::string text;
        std::string error;
    } cases[] = {
        {tmp / "a.txt", "b.txt", "“b.txt” already exists"},
        {tmp / "a.txt", " b.txt ", "“b.txt” already exists"},
        {tmp / "a.txt", "link", "“link” already exists"},      // onto a link
        {tmp / "a.txt", "dangling", "“dangling” already exists"},
        {tmp / "link", "a.txt", "“a.txt” already exists"},      // a link onto what it points at
        {tmp / "a.txt", "hard.txt", "“hard.txt” already exists"},  // another name of the same file
        {tmp / "a.txt", "", kEmpty},
        {tmp / "a.txt", "x/y", kSlash},
        {tmp / "a.txt", "..", kSlash},
        {"/", "root", "No parent directory"},
        {tmp / "missing.txt", "new.txt", "No such file or directory"},
    };
    // A hard link names the same inode and is still refused, as is a link renamed onto the name of
    // its own target; "/" has no parent folder to rename in.
    for (const auto& c : cases) {
        auto r = rename_entry(c.item, c.text);
        ASSERT_FALSE(r) << c.item << " -> " << c.text;
        EXPECT_EQ(r.error(), c.error) << c.item << " -> " << c.text;
    }
    // Its own name is success without touching the disk.
    EXPECT_EQ(rename_entry(tmp / "a.txt", "  a.txt "), tmp / "a.txt");
    EXPECT_EQ(snapshot(tmp.path()), before);
    EXPECT_EQ(inode(tmp / "a.txt"), a_inode);

    auto renamed = rename_entry(tmp / "a.txt", " c.txt ");
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(*renamed, tmp / "c.txt");
    EXPECT_EQ(inode(tmp / "c.txt"), a_inode);
    EXPECT_FALSE(fs::exists(tmp / "a.txt"));
    // Renaming a dangling link moves the link itself; its target text stays "missing".
    auto link_renamed = rename_entry(tmp / "dangling", "still-dangling");
    ASSERT_TRUE(link_renamed);
    EXPECT_EQ(fs::read_symlink(*link_renamed), "missing");
}

TEST_F(NameRules, ACaseOnlyRenameWorksWhereTheFileSystemIgnoresCase) {
    auto at = tmp / "folded";
    fs::create_directories(at);
    // A casefold tmpfs needs mount privileges and kernel support, so without them the test skips.
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "casefold") != 0)
        GTEST_SKIP() << "no case-insensitive file system to mount here";
    // Detaches the mount when the test leaves this scope, including through a failed ASSERT.
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{at};
    fs::create_directory(at / "ci");
    // chattr +F makes this one folder case-insensitive; a nonzero exit status skips the test.
    if (std::system(("chattr +F " + (at / "ci").string() + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot make a folder case-insensitive";
    write_file(at / "ci/readme.txt", "r");
    auto r = rename_entry(at / "ci/readme.txt", "README.txt");
    ASSERT_TRUE(r) << r.error();
    // Only the new spelling remains, so a rename that changes case alone is performed, not refused
    // as "already exists".
    EXPECT_EQ(names_in(at / "ci"), std::set<std::string>{"README.txt"});
    write_file(at / "ci/other.txt", "o");
    // A different file whose name matches only when case is ignored is refused in that folder.
    EXPECT_EQ(rename_entry(at / "ci/other.txt", "readme.TXT").error(), "“readme.TXT” already exists");
}

TEST_F(NameRules, TemplatesAreTheVisibleRegularFilesOfTheTemplatesFolder) {
    {
        // Each ScopedEnv restores the variable when its block ends; surrounding spaces and a tab
        // are trimmed from the value.
        ScopedEnv env("XDG_TEMPLATES_DIR", ("  " + (tmp / "T").string() + "\t").c_str());
        EXPECT_EQ(templates_folder(), tmp / "T");
    }
    {
        // A blank value falls back to "Templates" under HOME, with the other home override unset
        // so HOME decides.
        ScopedEnv env("XDG_TEMPLATES_DIR", " ");
        ScopedEnv home("HOME", tmp.path().c_str());
        ScopedEnv override_home("ORVO_HOME", nullptr);
        EXPECT_EQ(templates_folder(), tmp / "Templates");
    }
    auto t = tmp / "T";
    tmp.create_files({"T/Letter.odt", "T/archive.tar.gz", "T/.hidden", "T/Folder/", "T/notes.", "T/README"});
    fs::create_symlink("Letter.odt", t / "Link.odt");
    ::mkfifo((t / "pipe").c_str(), 0600);
    // Only visible regular files are listed, in byte order ("README" before "archive"); the hidden
    // file, the folder, the link and the FIFO are left out.
    EXPECT_EQ(list_templates(t), (std::vector<fs::path>{t / "Letter.odt", t / "README", t / "archive.tar.gz",
                                                         t / "notes."}));
    EXPECT_TRUE(list_templates(tmp / "absent").empty());
    struct Case {
        std::string name, label;
    } labels[] = {{"Letter.odt", "Letter"}, {"archive.tar.gz", "archive.tar"}, {"README", "README"},
                  {"notes.", "notes"},     {".bashrc", ".bashrc"}};
    // The label drops the part after the last dot, split as numbered_name splits, so ".bashrc" and
    // "README" stay whole and "notes." loses only its dot.
    for (const auto& c : labels) EXPECT_EQ(template_label(t / c.name), c.label) << c.name;
}

}  // namespace
