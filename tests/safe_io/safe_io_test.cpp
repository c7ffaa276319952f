// The small-file reader and writer and the private folders, on real files in a temp folder.
#include <safe_io/private_folder.hpp>
#include <safe_io/small_file.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>

#include "temp_dir.hpp"

namespace fs = std::filesystem;
using files::testing::TempDir;
using safe_io::Links;

namespace {

// Reads the whole file back as raw bytes with no bound, so tests can compare exactly what a writer
// left on disk; a missing file reads as an empty string.
std::string read_back(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Uses lstat, so a symbolic link reports its own type and mode rather than its target's; if lstat
// fails, the zero-initialised struct makes the result 0.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode;
}

}  // namespace

// The bound is inclusive: "abc" is read with a bound of 3 and refused with EFBIG at 2, and an
// empty file passes with a bound of 0. Anything that is not a regular file is refused by its type.
TEST(ReadSmallFile, OnlyWholeRegularFilesWithinTheBound) {
    TempDir dir;
    dir.write("abc", "abc");
    dir.write("empty", "");
    dir.create_files({"folder/"});
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Following this link reaches a device whose reads never end, so it must be refused by type
    // before any read; the one-second check below catches a reader that streams it instead.
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink(dir / "abc", dir / "link");
    struct Case {
        const char* what;
        fs::path path;
        std::size_t max;
        Links links;
        std::expected<std::string, int> want;
    };
    // Links::Refuse turns the same link that Links::Follow reads into ELOOP, so the policy decides
    // the outcome and not the target.
    const Case cases[] = {
        {"fits exactly", dir / "abc", 3, Links::Follow, "abc"},
        {"one byte over", dir / "abc", 2, Links::Follow, std::unexpected(EFBIG)},
        {"empty", dir / "empty", 0, Links::Follow, ""},
        {"missing", dir / "missing", 10, Links::Follow, std::unexpected(ENOENT)},
        {"folder", dir / "folder", 10, Links::Follow, std::unexpected(EISDIR)},
        {"FIFO without a writer", dir / "fifo", 10, Links::Follow, std::unexpected(EINVAL)},
        {"link to /dev/zero", dir / "zero", 1 << 20, Links::Follow, std::unexpected(EINVAL)},
        {"link followed", dir / "link", 10, Links::Follow, "abc"},
        {"link refused", dir / "link", 10, Links::Refuse, std::unexpected(ELOOP)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A read that blocked on the FIFO or kept reading /dev/zero would take longer than the
        // one-second limit checked just below.
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(safe_io::read_small_file(c.path, c.max, {c.links}), c.want);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    }
    // A FIFO with a writer is refused too, without reading from it.
    int w = ::open((dir / "fifo").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(w, 0);
    // Opening with O_RDWR gives the FIFO a writer without blocking, and the byte sits unread;
    // EINVAL here shows that the FIFO is refused for what it is, not for lacking data.
    ASSERT_EQ(::write(w, "x", 1), 1);
    EXPECT_EQ(safe_io::read_small_file(dir / "fifo", 10), std::unexpected(EINVAL));
    ::close(w);
    // The size a file reports is only a hint: /proc says 0 and has content.
    auto proc = safe_io::read_small_file("/proc/self/stat", 4096);
    ASSERT_TRUE(proc);
    EXPECT_GT(proc->size(), 10u);
    EXPECT_EQ(safe_io::read_small_file("/proc/self/stat", 4), std::unexpected(EFBIG));
}

// Of the ten modes, only those with no group or other bits pass (0600, 0400, 0700); a single group
// or other bit, such as 0610 or 0601, gives EACCES.
TEST(ReadSmallFile, UserOnlyRefusesFilesOthersMayReachOrOwn) {
    TempDir dir;
    safe_io::ReadOptions user_only;
    user_only.owner = safe_io::Owner::UserOnly;
    const struct {
        mode_t mode;
        bool readable;
    } cases[] = {{0600, true}, {0400, true}, {0700, true}, {0640, false}, {0620, false}, {0610, false},
                 {0604, false}, {0602, false}, {0601, false}, {0644, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        dir.write("secret", "s");
        // The cast works because std::filesystem::perms uses the same bit values as POSIX modes.
        fs::permissions(dir / "secret", static_cast<fs::perms>(c.mode));
        auto got = safe_io::read_small_file(dir / "secret", 10, user_only);
        const std::expected<std::string, int> want =
            c.readable ? std::expected<std::string, int>("s") : std::unexpected(EACCES);
        EXPECT_EQ(got, want);
        // Without UserOnly the same file reads fine at every mode, since each mode tried keeps the
        // owner's read bit.
        EXPECT_EQ(safe_io::read_small_file(dir / "secret", 10), "s");
    }
    // Another user's file: only root can make one here.
    if (::geteuid() == 0) {
        dir.write("theirs", "s");
        fs::permissions(dir / "theirs", static_cast<fs::perms>(0600));
        // chown needs root. The file keeps mode 0600, so only its new owner can be the reason for
        // the refusal below.
        ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
        EXPECT_EQ(safe_io::read_small_file(dir / "theirs", 10, user_only), std::unexpected(EACCES));
    }
}

// The second call changes the mode from 0600 to 0644, so the mode passed in is applied to each new
// file and the old one's mode is not kept.
TEST(ReplaceFile, WholeFilesAndNothingButRegularFilesReplaced) {
    TempDir dir;
    ASSERT_TRUE(safe_io::replace_file(dir / "new", "first", 0600));
    EXPECT_EQ(read_back(dir / "new"), "first");
    EXPECT_EQ(mode_of(dir / "new") & 07777, 0600u);
    ASSERT_TRUE(safe_io::replace_file(dir / "new", "second", 0644));
    EXPECT_EQ(read_back(dir / "new"), "second");
    EXPECT_EQ(mode_of(dir / "new") & 07777, 0644u);

    dir.create_files({"folder/inside"});
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "new", dir / "link");
    // Each entry that is not a regular file keeps its own error; check_replaceable reports the
    // same error without writing anything.
    const std::pair<const char*, int> refused[] = {{"folder", EISDIR}, {"fifo", EINVAL}, {"link", ELOOP}};
    for (auto [name, error] : refused) {
        SCOPED_TRACE(name);
        const mode_t before = mode_of(dir / name);
        EXPECT_EQ(safe_io::replace_file(dir / name, "x", 0644), std::unexpected(error));
        // mode_of uses lstat, so for the link this checks that the link itself was not replaced by
        // a file.
        EXPECT_EQ(mode_of(dir / name), before);
        EXPECT_EQ(safe_io::check_replaceable(dir / name), std::unexpected(error));
    }
    EXPECT_EQ(read_back(dir / "new"), "second") << "the link's target was written";
    EXPECT_EQ(safe_io::replace_file(dir / "no-such-folder" / "f", "x", 0644), std::unexpected(ENOENT));
    // Expected are new, folder, fifo and link: 4 entries. A temporary file left by any refused or
    // failed write would make it 5 or more.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 4u) << "a temporary file was left behind";
}

// A missing folder is made with mode 0700 and an existing 0700 folder is accepted. Group or other
// write access gives EPERM, and a symbolic link or a plain file gives ENOTDIR.
TEST(PrivateFolder, OnlyAFolderOfOursThatNobodyElseMayWrite) {
    TempDir dir;
    using fs::perms;
    struct Case {
        const char* what;
        // make puts the path into the state the case needs; the empty lambda leaves it absent.
        std::function<void(const fs::path&)> make;
        std::optional<int> error;
    };
    const Case cases[] = {
        {"not there: made 0700", [](const fs::path&) {}, std::nullopt},
        {"ours, 0700", [](const fs::path& p) { fs::create_directory(p); fs::permissions(p, perms::owner_all); },
         std::nullopt},
        {"ours, 0777", [](const fs::path& p) { fs::create_directory(p); fs::permissions(p, perms::all); }, EPERM},
        {"ours, group may write",
         [](const fs::path& p) {
             fs::create_directory(p);
             fs::permissions(p, perms::owner_all | perms::group_write | perms::group_exec);
         },
         EPERM},
        {"a link to a folder of ours",
         [](const fs::path& p) {
             // The target is a proper 0700 folder, so only the fact that the path is a link can
             // cause the refusal.
             fs::create_directory(p.string() + "-target");
             fs::permissions(p.string() + "-target", perms::owner_all);
             fs::create_directory_symlink(p.string() + "-target", p);
         },
         ENOTDIR},
        {"a file", [](const fs::path& p) { std::ofstream(p) << "x"; }, ENOTDIR},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new name, so what an earlier case left behind cannot change a later
        // result.
        const auto p = dir / ("cache-" + std::to_string(++n));
        c.make(p);
        auto got = safe_io::ensure_private_folder(p);
        if (c.error) {
            EXPECT_EQ(got, std::unexpected(*c.error));
        } else {
            EXPECT_TRUE(got);
            // lstat sees the folder itself, so this also proves the path was not left as a link.
            EXPECT_EQ(mode_of(p) & 07777, 0700u);
        }
    }
}

// create makes a 0700 folder with the given prefix directly under the parent; destroying it
// removes the folder with every file in it, hidden ones included.
TEST(ScratchFolder, PrivateAndGoneWithItsFiles) {
    TempDir dir;
    fs::path made;
    {
        auto s = safe_io::ScratchFolder::create(dir.path(), "cache-");
        ASSERT_TRUE(s);
        made = s->path();
        EXPECT_EQ(made.parent_path(), dir.path());
        EXPECT_TRUE(made.filename().string().starts_with("cache-"));
        EXPECT_TRUE(S_ISDIR(mode_of(made)));
        EXPECT_EQ(mode_of(made) & 07777, 0700u);
        std::ofstream(made / "a.png") << "png";
        std::ofstream(made / ".tmp-1") << "partial";
        // The removal happens when moved goes out of scope at the end of the block, with both
        // files still inside.
        safe_io::ScratchFolder moved = std::move(*s);  // the moved-from one removes nothing
    }
    EXPECT_FALSE(fs::exists(made));

    // Only the folder it made: one put in its place is left alone.
    fs::path replaced;
    {
        auto s = safe_io::ScratchFolder::create(dir.path(), "cache-");
        ASSERT_TRUE(s);
        replaced = s->path();
        fs::rename(replaced, replaced.string() + "-moved");  // kept, so the new one has another inode
        // A different folder now sits at the same path; the scratch folder must recognise that it
        // is not the one it made and leave it and its file in place.
        fs::create_directory(replaced);
        std::ofstream(replaced / "keep") << "keep";
    }
    EXPECT_TRUE(fs::exists(replaced / "keep"));
}
