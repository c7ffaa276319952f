// Copy, removal and measurement of whole trees, relative to open folders and never through a
// link: what the walk opens is what it copies or deletes, whatever happens to the paths.
#include "fileops/tree_at.hpp"

#include "model/sys.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

namespace files::fileops {

namespace {

using model::sys::UniqueFd;

// One kernel copy call moves at most this much: the stop token and the byte count are honoured
// between calls, a few milliseconds apart, and a call costs nothing next to its copying.
constexpr size_t kKernelChunk = size_t(16) << 20;
// The read/write fallback (across file system types) goes through one buffer per copy.
constexpr size_t kBufferSize = size_t(1) << 20;
// Small files' bytes are handed over in batches: a callback per file would cost more than the file.
constexpr std::uint64_t kReportEvery = std::uint64_t(4) << 20;
// Deeper trees than this are refused rather than walked with one descriptor per level.
constexpr int kMaxDepth = 1024;

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool is_dot_name(const char* n) { return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')); }

// A folder opened for listing; the descriptor is owned by the handle from then on.
std::expected<DirHandle, int> list_handle(UniqueFd fd) {
    DIR* d = ::fdopendir(fd.get());
    if (!d) return std::unexpected(errno);
    fd.release();
    return DirHandle(d);
}

// Calls fn on every entry but "." and ".." in listing order; the first error, fn's or the
// listing's, ends the walk.
template <class Fn>
std::expected<void, int> each_entry(DIR* d, Fn&& fn) {
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(d);
        if (!e) {
            if (errno != 0) return std::unexpected(errno);
            return {};
        }
        if (is_dot_name(e->d_name)) continue;
        if (auto r = fn(*e); !r) return r;
    }
}

class Copier {
public:
    explicit Copier(const TransferControl* control) : control_(control) {}

    std::expected<void, int> entry_at(int sp, const char* name, unsigned char type, int dp, const char* dname,
                                      int depth);
    void flush() {
        if (pending_ && control_ && control_->on_bytes) control_->on_bytes(pending_);
        pending_ = 0;
    }
    bool top_created() const { return top_created_; }

private:
    bool stopped() const { return control_ && control_->stop.stop_requested(); }
    void count_bytes(std::uint64_t n) {
        pending_ += n;
        if (pending_ >= kReportEvery) flush();
    }
    void count_entry() {
        if (control_ && control_->on_entry) control_->on_entry();
    }
    void created(int depth) {
        if (depth == 0) top_created_ = true;
    }
    std::expected<void, int> link(int sp, const char* name, int dp, const char* dname, int depth);
    std::expected<void, int> file(int src, const struct stat& st, int dp, const char* dname, int depth);
    std::expected<void, int> folder(UniqueFd src, const struct stat& st, int dp, const char* dname, int depth);
    std::expected<size_t, int> read_write(int src, int dst);

    const TransferControl* control_;
    std::unique_ptr<char[]> buffer_;  // only when the kernel cannot copy
    std::uint64_t pending_ = 0;
    bool top_created_ = false;
};

std::expected<void, int> Copier::entry_at(int sp, const char* name, unsigned char type, int dp, const char* dname,
                                          int depth) {
    if (depth > kMaxDepth) return std::unexpected(ENAMETOOLONG);
    if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(sp, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
        type = IFTODT(st.st_mode);
    }
    if (type == DT_LNK) return link(sp, name, dp, dname, depth);
    // Opening a FIFO or a device could block or act on hardware: such entries are never opened.
    if (type != DT_REG && type != DT_DIR) return std::unexpected(kSourceTypeChanged);
    int fd = ::openat(sp, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno == ELOOP ? kSourceTypeChanged : errno);
    UniqueFd src(fd);
    // The open handle decides: the entry may have been replaced since it was listed.
    struct stat st;
    if (::fstat(src.get(), &st) != 0) return std::unexpected(errno);
    if (S_ISREG(st.st_mode)) return file(src.get(), st, dp, dname, depth);
    if (S_ISDIR(st.st_mode)) return folder(std::move(src), st, dp, dname, depth);
    return std::unexpected(kSourceTypeChanged);
}

std::expected<void, int> Copier::link(int sp, const char* name, int dp, const char* dname, int depth) {
    char target[PATH_MAX];
    ssize_t n = ::readlinkat(sp, name, target, sizeof target);
    if (n < 0) return std::unexpected(errno == EINVAL ? kSourceTypeChanged : errno);
    if (size_t(n) == sizeof target) return std::unexpected(ENAMETOOLONG);
    target[n] = '\0';
    if (::symlinkat(target, dp, dname) != 0) return std::unexpected(errno);
    created(depth);
    count_entry();
    return {};
}

std::expected<size_t, int> Copier::read_write(int src, int dst) {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
    ssize_t n;
    do n = ::read(src, buffer_.get(), kBufferSize);
    while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(errno);
    for (ssize_t off = 0; off < n;) {
        ssize_t w = ::write(dst, buffer_.get() + off, size_t(n - off));
        if (w < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        off += w;
    }
    return size_t(n);
}

std::expected<void, int> Copier::file(int src, const struct stat& st, int dp, const char* dname, int depth) {
    int fd = ::openat(dp, dname, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(errno);
    created(depth);
    UniqueFd dst(fd);
    bool kernel = true;
    std::uint64_t done = 0;
    for (;;) {
        if (stopped()) return std::unexpected(ECANCELED);
        size_t n;
        if (kernel) {
            ssize_t k = ::copy_file_range(src, nullptr, dst.get(), nullptr, kKernelChunk, 0);
            if (k < 0) {
                if (errno == EINTR) continue;
                // Across file system types, or where the kernel has no copy for this pair.
                if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
                    kernel = false;
                    continue;
                }
                return std::unexpected(errno);
            }
            // Pseudo files report a size but read as empty through the kernel copy.
            if (k == 0 && done == 0 && st.st_size > 0) {
                kernel = false;
                continue;
            }
            n = size_t(k);
        } else {
            auto r = read_write(src, dst.get());
            if (!r) return std::unexpected(r.error());
            n = *r;
        }
        if (n == 0) break;
        done += n;
        count_bytes(n);
    }
    if (::fchmod(dst.get(), st.st_mode & 0777) != 0) return std::unexpected(errno);
    // Network file systems report failed writes at close.
    if (::close(dst.release()) != 0 && errno != EINTR) return std::unexpected(errno);
    count_entry();
    return {};
}

std::expected<void, int> Copier::folder(UniqueFd src, const struct stat& st, int dp, const char* dname, int depth) {
    if (::mkdirat(dp, dname, 0777) != 0) return std::unexpected(errno);
    created(depth);
    int fd = ::openat(dp, dname, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    UniqueFd dst(fd);
    auto dir = list_handle(std::move(src));
    if (!dir) return std::unexpected(dir.error());
    auto listed = each_entry(dir->get(), [&](const dirent& e) -> std::expected<void, int> {
        if (stopped()) return std::unexpected(ECANCELED);
        return entry_at(::dirfd(dir->get()), e.d_name, e.d_type, dst.get(), e.d_name, depth + 1);
    });
    if (!listed) return listed;
    // Bits last: a read-only source folder still receives its entries first.
    if (::fchmod(dst.get(), st.st_mode & 0777) != 0) return std::unexpected(errno);
    count_entry();
    return {};
}

// Gives the owner full access to a folder that is being emptied; false when it had that already
// (or the change is refused), so that a retry would not help.
bool open_up(int dirfd) {
    struct stat st;
    if (::fstat(dirfd, &st) != 0 || (st.st_mode & S_IRWXU) == S_IRWXU) return false;
    return ::fchmod(dirfd, (st.st_mode & 07777) | S_IRWXU) == 0;
}

std::expected<void, int> remove_in(int parent, const char* name, unsigned char type, int depth) {
    if (depth > kMaxDepth) return std::unexpected(ENAMETOOLONG);
    if (type != DT_DIR) {
        if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return {};
        if (errno != EISDIR) return std::unexpected(errno);
    }
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        // Replaced by a file or link since it was listed: that is what is there to remove now.
        if (errno == ENOTDIR || errno == ELOOP) {
            if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return {};
        }
        return std::unexpected(errno);
    }
    auto dir = list_handle(UniqueFd(fd));
    if (!dir) return std::unexpected(dir.error());
    bool opened_up = false;
    // Entries created while the folder is emptied make it non-empty again; a few passes see them.
    for (int pass = 0;; ++pass) {
        if (pass > 0) ::rewinddir(dir->get());
        auto emptied = each_entry(dir->get(), [&](const dirent& e) {
            int dfd = ::dirfd(dir->get());
            auto r = remove_in(dfd, e.d_name, e.d_type, depth + 1);
            // A read-only folder of the tree (a copied one, or the user's own) cannot lose entries.
            if (!r && (r.error() == EACCES || r.error() == EPERM) && !opened_up) {
                opened_up = true;
                if (open_up(dfd)) r = remove_in(dfd, e.d_name, e.d_type, depth + 1);
            }
            return r;
        });
        if (!emptied) return emptied;
        if (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return {};
        if (errno != ENOTEMPTY || pass >= 2) return std::unexpected(errno);
    }
}

path without_trailing_separators(const path& p) {
    std::string s = p.native();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return path(std::move(s));
}

// The open parent folder and final name of a path; EINVAL for a path without a name.
std::expected<std::pair<UniqueFd, path>, int> split_at(const path& p0) {
    auto p = without_trailing_separators(p0);
    auto name = p.filename();
    if (name.empty() || name == "." || name == "..") return std::unexpected(EINVAL);
    auto parent = p.parent_path();
    auto fd = model::sys::open_at(AT_FDCWD, parent.empty() ? path(".") : parent, O_PATH | O_DIRECTORY);
    if (!fd) return std::unexpected(fd.error());
    return std::pair{std::move(*fd), std::move(name)};
}

struct Measure {
    std::stop_token stop;
    TreeSize size;

    std::expected<void, int> folder(UniqueFd fd, int depth) {
        if (depth > kMaxDepth) return std::unexpected(ENAMETOOLONG);
        auto dir = list_handle(std::move(fd));
        if (!dir) return std::unexpected(dir.error());
        return each_entry(dir->get(), [&](const dirent& e) -> std::expected<void, int> {
            if (stop.stop_requested()) return std::unexpected(ECANCELED);
            ++size.entries;
            int dfd = ::dirfd(dir->get());
            unsigned char type = e.d_type;
            if (type == DT_LNK) return {};
            struct stat st;
            if (type == DT_UNKNOWN || type == DT_REG) {
                if (::fstatat(dfd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno == ENOENT) return {};  // gone meanwhile: nothing to copy
                    return std::unexpected(errno);
                }
                type = IFTODT(st.st_mode);
                if (type == DT_REG) size.bytes += std::uint64_t(st.st_size);
            }
            if (type != DT_DIR) return {};
            int sub = ::openat(dfd, e.d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (sub < 0) {
                if (errno == ENOENT) return {};
                return std::unexpected(errno);
            }
            return folder(UniqueFd(sub), depth + 1);
        });
    }
};

}  // namespace

std::string copy_error_text(int err) {
    if (err == kSourceTypeChanged) return "source type changed during copy";
    return model::sys::error_text(err);
}

namespace detail {

std::expected<void, int> copy_at(int src_parent, const char* name, int dst_parent, const char* dst_name,
                                 const TransferControl* control) {
    Copier copier(control);
    auto r = copier.entry_at(src_parent, name, DT_UNKNOWN, dst_parent, dst_name, 0);
    copier.flush();
    // Only what this copy created is taken away: an "exists" at the top is someone else's item.
    if (!r && copier.top_created()) (void)remove_at(dst_parent, dst_name);
    return r;
}

std::expected<void, int> remove_at(int parent, const char* name) { return remove_in(parent, name, DT_UNKNOWN, 0); }

}  // namespace detail

std::expected<void, int> copy_tree(int parent_fd, const path& name, const path& destination,
                                   const TransferControl* control) {
    auto dst = split_at(destination);
    if (!dst) return std::unexpected(dst.error());
    return detail::copy_at(parent_fd, name.c_str(), dst->first.get(), dst->second.c_str(), control);
}

std::expected<void, int> remove_path(const path& p) {
    auto at = split_at(p);
    if (!at) {
        if (at.error() == ENOENT) return {};
        return std::unexpected(at.error());
    }
    return detail::remove_at(at->first.get(), at->second.c_str());
}

std::expected<void, int> rename_no_replace(const path& from, const path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return std::unexpected(errno);
    return {};
}

std::expected<TreeSize, int> measure_tree(const path& p, std::stop_token stop) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return std::unexpected(errno);
    Measure m{std::move(stop), {1, S_ISREG(st.st_mode) ? std::uint64_t(st.st_size) : 0}};
    if (S_ISDIR(st.st_mode)) {
        auto fd = model::sys::open_at(AT_FDCWD, p, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK);
        if (!fd) return std::unexpected(fd.error());
        auto r = m.folder(std::move(*fd), 0);
        if (!r) return std::unexpected(r.error());
    }
    return m.size;
}

}  // namespace files::fileops
