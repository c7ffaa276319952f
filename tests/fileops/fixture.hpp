#pragma once
// Real folders for the file operation tests: a fresh temp folder on the work disk, tmpfs mounts
// of a chosen size for other file systems and full disks, immutable files for deletions that
// fail, a child process without privileges for permission checks, and tree snapshots to prove
// that nothing changed.
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "i18n/i18n.hpp"
#include "private_mount.hpp"
#include "temp_dir.hpp"

namespace files::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& p, std::string_view content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The names of a folder, sorted; hidden ones included.
inline std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        out.insert(it->path().filename().string());
    return out;
}

inline bool has_transfer_leftover(const fs::path& folder) {
    for (const auto& n : names_in(folder))
        if (n.starts_with(".orvo-transfer-")) return true;
    return false;
}

// Every entry below a root, by relative path: its type, permission bits, and its contents or
// link target. Equal snapshots mean equal trees as a copy sees them.
struct Node {
    char type;  // 'f' file, 'd' folder, 'l' link, 'o' other
    unsigned mode;
    std::string data;
    friend bool operator==(const Node&, const Node&) = default;
    friend void PrintTo(const Node& n, std::ostream* os) {
        *os << n.type << " " << std::oct << n.mode << std::dec << " " << n.data.size() << " bytes";
        if (n.type == 'l') *os << " -> " << n.data;
    }
};
using Snapshot = std::map<std::string, Node>;

inline Snapshot snapshot(const fs::path& root) {
    Snapshot out;
    auto add = [&](const fs::path& p, const std::string& rel) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0) return;
        Node n{'o', unsigned(st.st_mode & 07777), {}};
        if (S_ISREG(st.st_mode)) n = {'f', n.mode, read_file(p)};
        else if (S_ISDIR(st.st_mode)) n.type = 'd';
        else if (S_ISLNK(st.st_mode)) n = {'l', 0, fs::read_symlink(p).string()};
        out[rel] = std::move(n);
    };
    add(root, ".");
    struct stat st;
    if (::lstat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
            add(it->path(), it->path().lexically_relative(root).string());
    return out;
}

// Sets or clears the immutable flag; false where the file system or the caller cannot.
inline bool set_immutable(const fs::path& p, bool on) {
    int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

constexpr uid_t kNobody = 65534;

inline void chown_tree(const fs::path& root, uid_t uid) {
    ::lchown(root.c_str(), uid, uid);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        ::lchown(it->path().c_str(), uid, uid);
}

// Runs `body` in a child process with the identity of "nobody" and returns the text it produced;
// none when this process cannot change its identity (it is not root) or when that identity cannot
// reach `needs` (a temp folder below a private one).
inline std::optional<std::string> as_nobody(const fs::path& needs, const std::function<std::string()>& body) {
    if (::geteuid() != 0) return std::nullopt;
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out = "cannot drop privileges";
        if (::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
            ::setresuid(kNobody, kNobody, kNobody) == 0)
            out = ::access(needs.c_str(), W_OK | X_OK) == 0 ? body() : std::string("\x01unreachable");
        for (size_t off = 0; off < out.size();) {
            ssize_t n = ::write(fds[1], out.data() + off, out.size() - off);
            if (n <= 0) break;
            off += size_t(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out == "\x01unreachable") return std::nullopt;
    return out;
}

class FileopsTest : public ::testing::Test {
protected:
    void SetUp() override { i18n::set_process_locale(i18n::LocaleId{}); }
    void TearDown() override {
        while (!mounts_.empty()) mounts_.pop_back();
        std::error_code ec;
        if (!shm_.empty()) fs::remove_all(shm_, ec);
    }

    // A tmpfs of the given size at tmp/rel; empty when mounting is not permitted here.
    fs::path mount_tmpfs(std::string_view rel, std::uint64_t bytes) {
        auto m = std::make_unique<PrivateMount>(tmp / rel, "size=" + std::to_string(bytes) + ",mode=0777");
        if (!m->ok()) return {};
        mounts_.push_back(std::move(m));
        return mounts_.back()->path();
    }

    // A folder on another file system than tmp: a tmpfs of our own, else one in /dev/shm when
    // that is another file system; empty when there is none.
    fs::path other_file_system(std::uint64_t bytes = std::uint64_t(256) << 20) {
        if (auto m = mount_tmpfs("other", bytes); !m.empty()) return m;
        struct stat a, b;
        if (::stat("/dev/shm", &b) != 0 || ::stat(tmp.path().c_str(), &a) != 0 || a.st_dev == b.st_dev) return {};
        shm_ = fs::path("/dev/shm") / tmp.path().filename();
        fs::create_directories(shm_);
        return shm_;
    }

    TempDir tmp{"files-fileops"};

private:
    std::vector<std::unique_ptr<PrivateMount>> mounts_;
    fs::path shm_;
};

#define FILES_MOUNT_OR_SKIP(var, rel, bytes)                                                      \
    const auto var = mount_tmpfs(rel, bytes);                                                      \
    if (var.empty()) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno)

}  // namespace files::testing
