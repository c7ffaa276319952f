// Transfers that go wrong half way must lose nothing: a full destination, a source that vanishes,
// a source that cannot be deleted after its copy, a restore that fails as well, and a cancel in the
// middle of a large file or a large tree. Each leaves nothing under a visible name and no staging,
// and the user's data whole where the text says it is.
#include "fileops/transfer.hpp"

#include <sys/stat.h>

#include <regex>

#include "fixture.hpp"

using namespace files;
using namespace files::fileops;
using namespace files::testing;

namespace {

class Faults : public FileopsTest {};

ino_t inode(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// `folder/` followed by `prefix` and a version 4 UUID, as a pattern.
std::string private_name(const fs::path& folder, std::string_view prefix) {
    return std::regex_replace(folder.string() + "/", std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
           std::string(prefix) + "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
}

TEST_F(Faults, AFullDestinationFailsTheCopyAndKeepsEverything) {
    FILES_MOUNT_OR_SKIP(small, "small", 1 << 20);
    write_file(tmp / "big.bin", std::string(4 << 20, 'b'));
    for (int i = 0; i < 8; ++i) write_file(tmp / "Tree" / ("part" + std::to_string(i)), std::string(256 << 10, 'p'));
    const auto tree = snapshot(tmp / "Tree");
    const auto big_inode = inode(tmp / "big.bin");
    struct Case {
        fs::path source;
        TransferMode mode;
    } cases[] = {
        {tmp / "big.bin", TransferMode::Copy},
        {tmp / "big.bin", TransferMode::Move},
        {tmp / "Tree", TransferMode::Copy},
        {tmp / "Tree", TransferMode::Move},
    };
    for (const auto& c : cases) {
        auto r = transfer_item(c.source, small, c.mode);
        ASSERT_FALSE(r) << c.source;
        EXPECT_EQ(r.error(), "No space left on device") << c.source;
        EXPECT_EQ(names_in(small), std::set<std::string>{}) << c.source;
    }
    EXPECT_EQ(inode(tmp / "big.bin"), big_inode);
    EXPECT_EQ(read_file(tmp / "big.bin"), std::string(4 << 20, 'b'));
    EXPECT_EQ(snapshot(tmp / "Tree"), tree);
    EXPECT_FALSE(has_transfer_leftover(tmp.path()));
}

TEST_F(Faults, ASourceThatVanishesDuringTheCopyLeavesNoTrace) {
    auto other = other_file_system();
    if (other.empty()) GTEST_SKIP() << "no second file system here";
    fs::create_directories(tmp / "out");
    for (auto mode : {TransferMode::Copy, TransferMode::Move}) {
        tmp.create_files({"Tree/a.txt", "Tree/b.txt", "Tree/c.txt"});
        int entries = 0;
        TransferControl control;
        // Another program deletes the tree once the first file is copied; the rest are listed already.
        control.on_entry = [&] {
            if (++entries == 1) fs::remove_all(tmp / "Tree");
        };
        auto destination = mode == TransferMode::Copy ? tmp / "out" : other;
        auto r = transfer_item(tmp / "Tree", destination, mode, &control);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "No such file or directory");
        EXPECT_EQ(entries, 1);
        EXPECT_EQ(names_in(destination), std::set<std::string>{});
    }
    // A file deleted while a move copies it: the copy is whole, but there is no source left to
    // retire, and the copy is not placed as if the move had happened.
    write_file(tmp / "big.bin", std::string(12 << 20, 'v'));
    TransferControl control;
    control.on_bytes = [&](std::uint64_t) { fs::remove(tmp / "big.bin"); };
    auto r = transfer_item(tmp / "big.bin", other, TransferMode::Move, &control);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory");
    EXPECT_EQ(names_in(other), std::set<std::string>{});
    EXPECT_FALSE(has_transfer_leftover(tmp.path()));
}

TEST_F(Faults, AMoveWhoseSourceCannotBeDeletedPutsTheSourceBack) {
    FILES_MOUNT_OR_SKIP(src, "src", 64 << 20);
    write_file(src / "Tree/a.txt", "a");
    write_file(src / "Tree/locked/pinned.txt", "pinned");
    write_file(src / "Tree/z/last.txt", "z");
    if (!set_immutable(src / "Tree/locked/pinned.txt", true)) GTEST_SKIP() << "no immutable files here";
    const auto before = snapshot(src / "Tree");
    fs::create_directories(tmp / "dst");

    auto r = transfer_item(src / "Tree", tmp / "dst", TransferMode::Move);
    ASSERT_FALSE(r);
    const std::regex text("Operation not permitted; partial source quarantine retained at (" +
                          private_name(src, ".orvo-transfer-source-") + "): Operation not permitted");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.error(), m, text)) << r.error();
    // The source is whole at its path again; the rest of the old one is where the text says.
    EXPECT_EQ(snapshot(src / "Tree"), before);
    EXPECT_EQ(read_file(fs::path(m[1].str()) / "locked/pinned.txt"), "pinned");
    EXPECT_EQ(names_in(tmp / "dst"), std::set<std::string>{});
}

TEST_F(Faults, ARestoreThatFailsTooSaysWhereTheDataIsAndItIsThere) {
    // The source's file system is too small to hold the copy back while the part that could not
    // be deleted still fills it.
    FILES_MOUNT_OR_SKIP(src, "src", 4 << 20);
    write_file(src / "Tree/big.bin", std::string(3 << 20, 'B'));
    write_file(src / "Tree/small.txt", "small");
    if (!set_immutable(src / "Tree/big.bin", true)) GTEST_SKIP() << "no immutable files here";
    const auto before = snapshot(src / "Tree");
    fs::create_directories(tmp / "dst");

    auto r = transfer_item(src / "Tree", tmp / "dst", TransferMode::Move);
    ASSERT_FALSE(r);
    const std::regex text("Operation not permitted; source restoration failed: No space left on device; "
                          "staged data retained at (" +
                          private_name(tmp / "dst", ".orvo-transfer-") + "/payload)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.error(), m, text)) << r.error();
    EXPECT_EQ(snapshot(m[1].str()), before);
    // No half restored tree under the source's name.
    EXPECT_FALSE(fs::exists(src / "Tree"));
    EXPECT_EQ(names_in(tmp / "dst").size(), 1u);
}

TEST_F(Faults, AStagingThatCannotBeRemovedIsNamedInTheText) {
    FILES_MOUNT_OR_SKIP(dst, "dst", 64 << 20);
    tmp.create_files({"Tree/a.txt", "Tree/b.txt"});
    const auto before = snapshot(tmp / "Tree");
    std::stop_source stop;
    bool pinned = false;
    TransferControl control;
    control.stop = stop.get_token();
    // Once the first file is in the staging, something pins it there; then the user cancels.
    control.on_entry = [&] {
        for (const auto& e : fs::recursive_directory_iterator(dst))
            if (e.is_regular_file() && !pinned) pinned = set_immutable(e.path(), true);
        stop.request_stop();
    };
    auto r = transfer_item(tmp / "Tree", dst, TransferMode::Copy, &control);
    if (!pinned) GTEST_SKIP() << "no immutable files here";
    ASSERT_FALSE(r);
    const std::regex text("Operation canceled; private staging retained at (" +
                          private_name(dst, ".orvo-transfer-") + "/payload): Operation not permitted");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.error(), m, text)) << r.error();
    EXPECT_TRUE(fs::exists(m[1].str()));
    EXPECT_EQ(snapshot(tmp / "Tree"), before);
}

TEST_F(Faults, CancelInTheMiddleOfALargeFileLeavesNothing) {
    // Sparse: a gibibyte to copy without writing one first.
    const auto big = tmp / "big.bin";
    {
        write_file(big, "head");
        fs::resize_file(big, std::uint64_t(1) << 30);
        std::fstream f(big, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp((std::int64_t(1) << 30) - 4);
        f << "tail";
    }
    const auto big_inode = inode(big);
    auto intact = [&] {
        std::ifstream f(big, std::ios::binary);
        char head[4], tail[4];
        f.read(head, 4);
        f.seekg((std::int64_t(1) << 30) - 4);
        f.read(tail, 4);
        return inode(big) == big_inode && fs::file_size(big) == (std::uint64_t(1) << 30) &&
               std::string(head, 4) == "head" && std::string(tail, 4) == "tail";
    };
    fs::create_directories(tmp / "out");
    auto other = other_file_system(std::uint64_t(2) << 30);
    for (auto [destination, mode] : {std::pair{tmp / "out", TransferMode::Copy}, std::pair{other, TransferMode::Move}}) {
        if (destination.empty()) continue;
        std::stop_source stop;
        std::uint64_t copied = 0;
        TransferControl control{stop.get_token(), [&](std::uint64_t n) { copied += n, stop.request_stop(); }, {}};
        auto r = transfer_item(big, destination, mode, &control);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Operation canceled");
        EXPECT_GT(copied, 0u);
        EXPECT_LE(copied, std::uint64_t(32) << 20) << "stopped between chunks, not at the end";
        EXPECT_EQ(names_in(destination), std::set<std::string>{});
        EXPECT_TRUE(intact());
    }
    EXPECT_FALSE(has_transfer_leftover(tmp.path()));
}

TEST_F(Faults, CancelInATenThousandFileTreeLeavesNothing) {
    const auto tree = tmp / "Tree";
    for (int d = 0; d < 100; ++d) {
        auto folder = tree / ("d" + std::to_string(d));
        fs::create_directories(folder);
        for (int f = 0; f < 100; ++f) {
            auto name = "f" + std::to_string(f);
            std::ofstream(folder / name, std::ios::binary) << name << d;
        }
    }
    const auto before = snapshot(tree);
    ASSERT_EQ(before.size(), 10101u);
    fs::create_directories(tmp / "out");
    auto other = other_file_system();
    struct Case {
        fs::path destination;
        TransferMode mode;
        std::uint64_t stop_after;  // entries
    } cases[] = {
        {tmp / "out", TransferMode::Copy, 1000},
        {tmp / "out", TransferMode::Copy, 10101},  // after the last entry, before the name is taken
        {other, TransferMode::Move, 5000},
        {other, TransferMode::Move, 10101},        // the copy is complete, the source not yet touched
    };
    for (const auto& c : cases) {
        if (c.destination.empty()) continue;
        std::stop_source stop;
        std::uint64_t entries = 0;
        TransferControl control{stop.get_token(), {}, [&] {
                                    if (++entries == c.stop_after) stop.request_stop();
                                }};
        auto r = transfer_item(tree, c.destination, c.mode, &control);
        ASSERT_FALSE(r) << c.stop_after;
        EXPECT_EQ(r.error(), "Operation canceled");
        EXPECT_EQ(entries, c.stop_after);
        EXPECT_EQ(names_in(c.destination), std::set<std::string>{});
    }
    EXPECT_EQ(snapshot(tree), before);
    EXPECT_FALSE(has_transfer_leftover(tmp.path()));
}

}  // namespace
