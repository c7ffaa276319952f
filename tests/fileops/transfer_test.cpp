// Copy and move of items on real folders: duplicates beside the original, refusals that create
// nothing, moves that keep the item or end with a copy on another file system, links copied as
// links, and no staging left behind.
#include "fileops/transfer.hpp"

#include <sys/stat.h>
#include <sys/xattr.h>

#include "fixture.hpp"

using namespace files;
using namespace files::fileops;
using namespace files::testing;

namespace {

// make_tree gives each test a tree whose snapshot must survive copy and move unchanged.
class Transfer : public FileopsTest {
protected:
    // A tree with nested folders, a read-only folder, odd permission bits, links (one dangling),
    // an empty file and a name that is not UTF-8.
    fs::path make_tree(const fs::path& root) {
        write_file(root / "top.txt", "top");
        write_file(root / "empty", "");
        write_file(root / "a/b/c/deep.bin", std::string(100000, 'x'));
        // "ro" is filled before it is made 0555 below, since writing into it afterwards fails for
        // an owner who is not root.
        write_file(root / "ro/kept.txt", "kept");
        write_file(root / std::string("bad\xff name"), "bytes");
        fs::create_symlink("top.txt", root / "link");
        fs::create_symlink("../nowhere", root / "a/dangling");
        ::chmod((root / "top.txt").c_str(), 0751);
        ::chmod((root / "ro").c_str(), 0555);
        return root;
    }
};

// Gives an empty string both when the attribute is missing and on any error, up to 256 bytes;
// lgetxattr reads the link itself, not its target.
std::string xattr_of(const fs::path& p, const char* name) {
    char buf[256];
    ssize_t n = ::lgetxattr(p.c_str(), name, buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, size_t(n));
}

// Zero-initialised, so a failed lstat yields inode 0 and link count 0 rather than garbage.
struct stat stat_of(const fs::path& p) {
    struct stat st{};
    ::lstat(p.c_str(), &st);
    return st;
}

// A copy beside the original takes the next free number, 2 and then 3; a move into the folder it
// is already in is refused.
TEST_F(Transfer, ACopyIntoItsOwnFolderIsANumberedDuplicateAndAMoveThereIsRefused) {
    tmp.write("Report.pdf", "pdf");
    auto copy = transfer_item(tmp / "Report.pdf", tmp.path(), TransferMode::Copy);
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_EQ(*copy, tmp / "Report 2.pdf");
    EXPECT_EQ(read_file(*copy), "pdf");
    EXPECT_EQ(transfer_item(tmp / "Report.pdf", tmp.path(), TransferMode::Copy), tmp / "Report 3.pdf");

    const auto before = snapshot(tmp.path());
    // Both spellings, and the destination given as "tmp/.", must be recognised as the same folder,
    // so the comparison is made on normalised paths.
    for (auto source : {tmp / "Report.pdf", tmp / "./Report.pdf"}) {
        auto move = transfer_item(source, tmp / "." , TransferMode::Move);
        ASSERT_FALSE(move);
        EXPECT_EQ(move.error(), "the item is already in this folder");
    }
    EXPECT_EQ(snapshot(tmp.path()), before);
    EXPECT_FALSE(has_transfer_leftover(tmp.path()));
}

// The destination resolves through the link "via-link" to Docs/sub, which is inside the source and
// so is refused.
TEST_F(Transfer, AFolderIntoItselfIsRefusedAndNothingIsCreated) {
    tmp.create_files({"Docs/sub/deeper/", "Docs/file", "Docsx/"});
    fs::create_symlink("Docs/sub", tmp / "via-link");
    const auto before = snapshot(tmp.path());
    struct Case {
        fs::path destination;
        TransferMode mode;
    } cases[] = {
        {tmp / "Docs", TransferMode::Copy},
        {tmp / "Docs", TransferMode::Move},
        {tmp / "Docs/sub", TransferMode::Move},
        {tmp / "Docs/sub/deeper", TransferMode::Copy},
        {tmp / "via-link", TransferMode::Copy},  // the destination resolved through a link
    };
    for (const auto& c : cases) {
        auto r = transfer_item(tmp / "Docs", c.destination, c.mode);
        ASSERT_FALSE(r) << c.destination;
        EXPECT_EQ(r.error(), "cannot copy or move a folder into itself") << c.destination;
    }
    EXPECT_EQ(snapshot(tmp.path()), before);
    // A sibling whose name merely starts the same is no part of it.
    EXPECT_EQ(transfer_item(tmp / "Docs", tmp / "Docsx", TransferMode::Copy), tmp / "Docsx/Docs");
}

// Through the bind mount, "elsewhere/sub" is the same folder as Docs/sub though its path text
// shares no prefix with Docs.
TEST_F(Transfer, AFolderIntoItselfThroughABindMountIsRefused) {
    tmp.create_files({"Docs/sub/", "elsewhere/"});
    if (::mount((tmp / "Docs").c_str(), (tmp / "elsewhere").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "bind mounts are not permitted here";
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{tmp / "elsewhere"};
    const auto before = snapshot(tmp / "Docs");
    auto r = transfer_item(tmp / "Docs", tmp / "elsewhere/sub", TransferMode::Copy);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cannot copy or move a folder into itself");
    EXPECT_EQ(snapshot(tmp / "Docs"), before);
}

// Within one file system a move keeps the inode and the user attribute; the occupied "Report.pdf"
// in dst is left as it was.
TEST_F(Transfer, AMoveWithinOneFileSystemKeepsTheItemAndTakesAFreeName) {
    tmp.write("src/Report.pdf", "new");
    tmp.write("dst/Report.pdf", "old");
    if (::lsetxattr((tmp / "src/Report.pdf").c_str(), "user.test", "kept", 4, 0) != 0)
        GTEST_SKIP() << "no user attributes on this file system";
    const auto before = stat_of(tmp / "src/Report.pdf");
    auto r = transfer_item(tmp / "src/Report.pdf", tmp / "dst", TransferMode::Move);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, tmp / "dst/Report 2.pdf");
    EXPECT_EQ(stat_of(*r).st_ino, before.st_ino);
    EXPECT_EQ(xattr_of(*r, "user.test"), "kept");
    EXPECT_EQ(read_file(tmp / "dst/Report.pdf"), "old");
    EXPECT_FALSE(fs::exists(tmp / "src/Report.pdf"));
    EXPECT_FALSE(has_transfer_leftover(tmp / "dst") || has_transfer_leftover(tmp / "src"));
}

// other_file_system prefers a tmpfs mount and falls back to /dev/shm; with neither the test skips.
TEST_F(Transfer, AMoveToAnotherFileSystemEndsWithACopyAndNoLeftovers) {
    auto other = other_file_system();
    if (other.empty()) GTEST_SKIP() << "no second file system here";
    auto tree = make_tree(tmp / "src/Tree");
    tmp.write("src/file.txt", "moved");
    ::lsetxattr((tmp / "src/file.txt").c_str(), "user.test", "old", 3, 0);
    const auto expected = snapshot(tree);
    const auto file_inode = stat_of(tmp / "src/file.txt").st_ino;

    auto moved = transfer_item(tree, other, TransferMode::Move);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, other / "Tree");
    EXPECT_EQ(snapshot(*moved), expected);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));

    auto file = transfer_item(tmp / "src/file.txt", other, TransferMode::Move);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(read_file(*file), "moved");
    // A new inode and no attribute show the file arrived as a copy and the source was then
    // removed; names_in src being empty confirms both sources are gone.
    EXPECT_NE(stat_of(*file).st_ino, file_inode);
    EXPECT_EQ(xattr_of(*file, "user.test"), "");  // a copy: attributes are new
    EXPECT_EQ(names_in(tmp / "src"), std::set<std::string>{});
    EXPECT_EQ(names_in(other), (std::set<std::string>{"Tree", "file.txt"}));

    // And back: the tree returns whole to the work disk.
    auto back = transfer_item(*moved, tmp / "src", TransferMode::Move);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(snapshot(*back), expected);
    EXPECT_FALSE(has_transfer_leftover(other) || has_transfer_leftover(tmp / "src"));
}

// The source tree is compared too, so a copy must not change it.
TEST_F(Transfer, ACopiedTreeIsTheSameTreeWithLinksCopiedAsLinks) {
    auto tree = make_tree(tmp / "Tree");
    const auto expected = snapshot(tree);
    fs::create_directories(tmp / "out");
    auto r = transfer_item(tree, tmp / "out", TransferMode::Copy);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(snapshot(*r), expected);
    EXPECT_EQ(snapshot(tree), expected);
    EXPECT_EQ(fs::read_symlink(*r / "a/dangling"), "../nowhere");

    // Links on their own, a dangling one too, stay links.
    for (auto name : {"link", "a/dangling"}) {
        auto l = transfer_item(tree / name, tmp / "out", TransferMode::Copy);
        ASSERT_TRUE(l) << l.error();
        EXPECT_TRUE(fs::is_symlink(*l));
        EXPECT_EQ(fs::read_symlink(*l), fs::read_symlink(tree / name));
    }
    EXPECT_FALSE(has_transfer_leftover(tmp / "out"));
}

// The FIFO is deep in the tree, so the failure comes after part of the copy may have been written;
// the destination must still list only "existing".
TEST_F(Transfer, AFifoInATreeFailsTheCopyWithNoTrace) {
    tmp.create_files({"Tree/a.txt", "Tree/sub/b.txt", "out/existing"});
    ASSERT_EQ(::mkfifo((tmp / "Tree/sub/pipe").c_str(), 0600), 0);
    const auto source = snapshot(tmp / "Tree");
    const auto out = names_in(tmp / "out");
    auto r = transfer_item(tmp / "Tree", tmp / "out", TransferMode::Copy);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "source type changed during copy");
    EXPECT_EQ(names_in(tmp / "out"), out);
    EXPECT_EQ(snapshot(tmp / "Tree"), source);
    // A move that has to copy fails the same way and keeps its source.
    if (auto other = other_file_system(); !other.empty()) {
        auto m = transfer_item(tmp / "Tree", other, TransferMode::Move);
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error(), "source type changed during copy");
        EXPECT_EQ(names_in(other), std::set<std::string>{});
        EXPECT_EQ(snapshot(tmp / "Tree"), source);
        EXPECT_FALSE(has_transfer_leftover(tmp.path()));
    }
    // A FIFO on its own is never opened (that would wait for a writer).
    auto f = transfer_item(tmp / "Tree/sub/pipe", tmp / "out", TransferMode::Copy);
    EXPECT_EQ(f.error(), "source type changed during copy");
    EXPECT_EQ(names_in(tmp / "out"), out);
}

// A second link gives the source a link count of 2, which only the very same inode keeps after
// both refused transfers.
TEST_F(Transfer, ExhaustedNamesLeaveNothingBehindAndKeepAMovedSourceAsItWas) {
    tmp.write("src/New Folder", "mine");
    fs::create_directories(tmp / "full/New Folder");
    for (int n = 2; n <= 9999; ++n) fs::create_directory(tmp / "full" / ("New Folder " + std::to_string(n)));
    const auto before = names_in(tmp / "full");
    // A second name of the source shows whether the source itself survived, not a copy of it.
    fs::create_hard_link(tmp / "src/New Folder", tmp / "witness");
    const std::string msg =
        "Too many files named “New Folder” in “" + (tmp / "full").string() + "”. Choose another name or folder.";
    for (auto mode : {TransferMode::Copy, TransferMode::Move}) {
        auto r = transfer_item(tmp / "src/New Folder", tmp / "full", mode);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), msg);
        EXPECT_EQ(names_in(tmp / "full"), before);
    }
    // Never deleted and restored: the very same file.
    EXPECT_EQ(stat_of(tmp / "src/New Folder").st_nlink, 2u);
    EXPECT_EQ(stat_of(tmp / "src/New Folder").st_ino, stat_of(tmp / "witness").st_ino);
}

// The snapshot includes the root ".", so measure_tree counts the root as an entry too.
TEST_F(Transfer, ProgressCountsWhatMeasureTreeCounted) {
    auto tree = make_tree(tmp / "Tree");
    write_file(tree / "big", std::string((std::size_t(9) << 20) + 5, 'b'));  // more than one report
    auto size = measure_tree(tree);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->entries, snapshot(tree).size());
    std::uint64_t bytes = 0, entries = 0, calls = 0;
    TransferControl control;
    control.on_bytes = [&](std::uint64_t n) { bytes += n, ++calls; };
    control.on_entry = [&] { ++entries; };
    fs::create_directories(tmp / "out");
    ASSERT_TRUE(transfer_item(tree, tmp / "out", TransferMode::Copy, &control));
    EXPECT_EQ(entries, size->entries);
    EXPECT_EQ(bytes, size->bytes);
    // Only regular file contents count: (9 << 20) + 5 is 9437189, plus "top" 3, deep.bin 100000,
    // "kept" 4 and "bytes" 5, is 9537201; the empty file adds 0 and links add nothing.
    EXPECT_EQ(bytes, (std::size_t(9) << 20) + 5 + 3 + 100000 + 4 + 5);
    EXPECT_LE(calls, 4u);  // batched, not one call per file or per read
    std::stop_source stopped;
    stopped.request_stop();
    // A token already stopped makes measuring end with ECANCELED before it reports a size.
    EXPECT_EQ(measure_tree(tree, stopped.get_token()).error(), ECANCELED);
}

TEST_F(Transfer, ReadOnlyFoldersCopyAndMoveForTheirOwner) {
    // Mounts its own tmpfs rather than /dev/shm, so the move below crosses file systems.
    auto other = mount_tmpfs("other", std::uint64_t(64) << 20);
    if (other.empty()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    auto tree = make_tree(tmp / "src/Tree");
    ::chmod(tree.c_str(), 0555);  // the top folder too: its copy must still change parent
    fs::create_directories(tmp / "dst");
    // Nobody owns everything, including the 0555 folders, so the copy and move must rely on owner
    // rights alone.
    chown_tree(tmp.path(), kNobody);
    const auto expected = snapshot(tree);
    auto out = as_nobody(tmp.path(), [&] {
        auto copy = transfer_item(tree, tmp / "dst", TransferMode::Copy);
        if (!copy) return "copy: " + copy.error();
        auto move = transfer_item(tree, other, TransferMode::Move);
        if (!move) return "move: " + move.error();
        return std::string("ok");
    });
    if (!out) GTEST_SKIP() << "needs root to run the transfers as another user";
    EXPECT_EQ(*out, "ok");
    EXPECT_EQ(snapshot(tmp / "dst/Tree"), expected);
    EXPECT_EQ(snapshot(other / "Tree"), expected);
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_FALSE(has_transfer_leftover(tmp / "dst") || has_transfer_leftover(other) ||
                 has_transfer_leftover(tmp / "src"));
}

// Removing an already missing path, even one whose parent is missing, counts as success.
TEST_F(Transfer, RemovePathTakesFilesLinksAndTreesAndCallsMissingRemoved) {
    auto tree = make_tree(tmp / "Tree");
    fs::create_symlink(tree, tmp / "to-tree");
    // Removes the link only; the tree it leads to stays in place.
    EXPECT_TRUE(remove_path(tmp / "to-tree"));  // the link, not what it leads to
    EXPECT_TRUE(fs::exists(tree / "top.txt"));
    EXPECT_TRUE(remove_path(tree));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_TRUE(remove_path(tree));
    EXPECT_TRUE(remove_path(tmp / "absent/deeper"));
    tmp.write("f", "x");
    EXPECT_TRUE(remove_path(tmp / "f"));
    EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{});
}

TEST_F(Transfer, RenameNoReplaceRefusesAnExistingTarget) {
    tmp.write("a", "A");
    tmp.write("b", "B");
    // The failure is the error code EEXIST, and the existing target keeps its contents.
    EXPECT_EQ(rename_no_replace(tmp / "a", tmp / "b").error(), EEXIST);
    EXPECT_EQ(read_file(tmp / "b"), "B");
    EXPECT_TRUE(rename_no_replace(tmp / "a", tmp / "c"));
    EXPECT_EQ(read_file(tmp / "c"), "A");
}

}  // namespace
