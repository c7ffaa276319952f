// orvo-demo-sync: plays the workspace sync service as a FUSE file system over a backing folder.
// Contents pass through; the service lives in the extended attributes (service.hpp).
#define FUSE_USE_VERSION 31
#include "service.hpp"

#include <fuse3/fuse.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

// Directory descriptor of the backing folder. Every *at call resolves backing-relative paths
// against it, and the service is handed the same descriptor.
int g_backing = -1;
// Absolute, symlink-resolved backing path from realpath. The xattr calls need full paths because
// they take no directory descriptor.
std::string g_backing_path;
// Sole owner of the sync state. It is created before fuse_main and reset after it returns.
std::unique_ptr<orvo_demo::Service> g_service;

// FUSE paths start with '/', so "/a/b" becomes "a/b" and the mount root "/" becomes the empty
// string.
std::string rel_of(const char* p) { return p[0] == '/' ? std::string(p + 1) : std::string(p); }
// The empty relative path (the root) maps to "." so that *at calls reach the backing directory
// itself.
const char* at(const std::string& rel) { return rel.empty() ? "." : rel.c_str(); }
// Builds an absolute path: "notes.txt" gives BACKING/notes.txt, and the root gives the backing
// path alone.
std::string full(const std::string& rel) { return rel.empty() ? g_backing_path : g_backing_path + "/" + rel; }
// FUSE expects a negative errno, which must be read right after the failing call.
int fail() { return -errno; }

// Returning null leaves FUSE's private data empty; the handlers reach their state through the
// globals instead.
void* op_init(fuse_conn_info*, fuse_config* cfg) {
    // The service changes contents behind the kernel's back (restores, merges): no caching.
    cfg->use_ino = 1;
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->direct_io = 1;
    return nullptr;
}

int op_getattr(const char* p, struct stat* st, fuse_file_info* fi) {
    // With an open handle, the attributes come from its descriptor. Otherwise the path is statted
    // without following a final symlink, so links show as links.
    int r = fi ? fstat(int(fi->fh), st) : fstatat(g_backing, at(rel_of(p)), st, AT_SYMLINK_NOFOLLOW);
    return r == 0 ? 0 : fail();
}

int op_readlink(const char* p, char* buf, size_t size) {
    // One byte is held back for the terminator FUSE needs, so a target that fills the buffer is
    // cut short.
    ssize_t n = readlinkat(g_backing, at(rel_of(p)), buf, size - 1);
    if (n < 0) return fail();
    // readlinkat does not terminate the string itself.
    buf[n] = '\0';
    return 0;
}

int op_mkdir(const char* p, mode_t mode) { return mkdirat(g_backing, at(rel_of(p)), mode) == 0 ? 0 : fail(); }

int op_unlink(const char* p) {
    std::string rel = rel_of(p);
    // The service is told only after the backing entry is really gone, so a failed unlink leaves
    // its state intact.
    if (unlinkat(g_backing, at(rel), 0) != 0) return fail();
    g_service->removed(rel);
    return 0;
}

int op_rmdir(const char* p) {
    std::string rel = rel_of(p);
    if (unlinkat(g_backing, at(rel), AT_REMOVEDIR) != 0) return fail();
    // removed drops the folder's entry and every entry below it.
    g_service->removed(rel);
    return 0;
}

int op_symlink(const char* target, const char* link) {
    return symlinkat(target, g_backing, at(rel_of(link))) == 0 ? 0 : fail();
}

int op_rename(const char* from, const char* to, unsigned int flags) {
    std::string a = rel_of(from), b = rel_of(to);
    // flags pass straight through, so RENAME_NOREPLACE and RENAME_EXCHANGE behave as the backing
    // file system does.
    if (renameat2(g_backing, at(a), g_backing, at(b), flags) != 0) return fail();
    if (flags & RENAME_EXCHANGE) {
        // Swapping the table entries takes three renames through a temporary key. Renaming a to b
        // directly would lose b's state, because renamed erases whatever sits at its target.
        std::string tmp = "\x01swap";
        g_service->renamed(a, tmp);
        g_service->renamed(b, a);
        g_service->renamed(tmp, b);
    } else {
        // Entries below a renamed folder move with it.
        g_service->renamed(a, b);
    }
    return 0;
}

int op_chmod(const char* p, mode_t mode, fuse_file_info* fi) {
    int r = fi ? fchmod(int(fi->fh), mode) : fchmodat(g_backing, at(rel_of(p)), mode, 0);
    return r == 0 ? 0 : fail();
}

int op_chown(const char* p, uid_t uid, gid_t gid, fuse_file_info* fi) {
    int r = fi ? fchown(int(fi->fh), uid, gid) : fchownat(g_backing, at(rel_of(p)), uid, gid, AT_SYMLINK_NOFOLLOW);
    return r == 0 ? 0 : fail();
}

int op_truncate(const char* p, off_t size, fuse_file_info* fi) {
    std::string rel = rel_of(p);
    int r;
    if (fi) {
        r = ftruncate(int(fi->fh), size);
    } else {
        // Without a handle, the file is opened just for this call, and a final symlink is not
        // followed.
        int fd = openat(g_backing, at(rel), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return fail();
        r = ftruncate(fd, size);
        close(fd);
    }
    if (r != 0) return fail();
    // Truncation changes content, so it counts as a write.
    g_service->written(rel);
    // A path-only truncate gets no release, so it is closed at once to let the service record a
    // version. With a handle, the close comes later from op_release.
    if (!fi) g_service->closed(rel);
    return 0;
}

// A handle can change content if it was opened for writing or with O_TRUNC; O_RDONLY|O_TRUNC
// counts as well.
bool writes(int flags) { return (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC); }

int op_open(const char* p, fuse_file_info* fi) {
    std::string rel = rel_of(p);
    // O_CREAT is stripped because creation goes through op_create. O_NOFOLLOW keeps a final
    // symlink from being followed.
    int fd = openat(g_backing, at(rel), (fi->flags & ~O_CREAT) | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail();
    // The backing descriptor becomes the FUSE handle that read, write, fsync and release use.
    fi->fh = std::uint64_t(fd);
    // openat has already emptied the file, so the service hears of it now.
    if (fi->flags & O_TRUNC) g_service->written(rel);
    return 0;
}

int op_create(const char* p, mode_t mode, fuse_file_info* fi) {
    std::string rel = rel_of(p);
    // Nothing is reported to the service here. The file's entry appears when a later write or
    // lookup reaches state().
    int fd = openat(g_backing, at(rel), fi->flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return fail();
    fi->fh = std::uint64_t(fd);
    return 0;
}

int op_read(const char*, char* buf, size_t size, off_t off, fuse_file_info* fi) {
    // A short or zero count is passed back as it is; zero means end of file.
    ssize_t n = pread(int(fi->fh), buf, size, off);
    return n < 0 ? fail() : int(n);
}

int op_write(const char* p, const char* buf, size_t size, off_t off, fuse_file_info* fi) {
    ssize_t n = pwrite(int(fi->fh), buf, size, off);
    if (n < 0) return fail();
    // Each successful write only marks the file written. The version is recorded on close, not
    // once per write.
    g_service->written(rel_of(p));
    return int(n);
}

int op_statfs(const char*, struct statvfs* st) { return fstatvfs(g_backing, st) == 0 ? 0 : fail(); }

int op_release(const char* p, fuse_file_info* fi) {
    close(int(fi->fh));
    // Only handles that could have changed content ask the service to compare the file and record
    // a version.
    if (writes(fi->flags)) g_service->closed(rel_of(p));
    return 0;
}

int op_fsync(const char*, int datasync, fuse_file_info* fi) {
    // datasync selects fdatasync, which may skip metadata-only updates.
    int r = datasync ? fdatasync(int(fi->fh)) : fsync(int(fi->fh));
    return r == 0 ? 0 : fail();
}

int op_utimens(const char* p, const struct timespec tv[2], fuse_file_info* fi) {
    int r = fi ? futimens(int(fi->fh), tv) : utimensat(g_backing, at(rel_of(p)), tv, AT_SYMLINK_NOFOLLOW);
    return r == 0 ? 0 : fail();
}

// Follows the xattr size protocol. Size 0 asks for the length only, a buffer that is too small
// gives ERANGE (a 40-byte value into a 32-byte buffer returns -ERANGE), and otherwise the bytes
// are copied without a terminator.
int answer(const std::string& value, char* out, size_t size) {
    if (size == 0) return int(value.size());
    if (value.size() > size) return -ERANGE;
    std::memcpy(out, value.data(), value.size());
    return int(value.size());
}

int op_getxattr(const char* p, const char* name, char* out, size_t size) {
    std::string rel = rel_of(p);
    // Names the service owns never reach the backing file, so a stored attribute with such a name
    // stays hidden.
    if (orvo_demo::Service::owns(name)) {
        auto v = g_service->get(rel, name);
        // The service's errno values, such as ENOENT, ENODATA, EINVAL and EIO, become negative
        // FUSE codes.
        return v ? answer(*v, out, size) : -v.error();
    }
    // Any other name goes to the backing entry, without following a final symlink.
    ssize_t n = lgetxattr(full(rel).c_str(), name, out, size);
    return n < 0 ? fail() : int(n);
}

int op_setxattr(const char* p, const char* name, const char* value, size_t size, int flags) {
    std::string rel = rel_of(p);
    if (orvo_demo::Service::owns(name)) {
        // Owned names are handled wholly by the service, and flags such as XATTR_CREATE are not
        // applied to them.
        auto r = g_service->set(rel, name, std::string_view(value, size));
        return r ? 0 : -r.error();
    }
    return lsetxattr(full(rel).c_str(), name, value, size, flags) == 0 ? 0 : fail();
}

int op_listxattr(const char* p, char* out, size_t size) {
    std::string rel = rel_of(p);
    // A sorted set merges the service's names with the backing ones and drops duplicates.
    std::set<std::string> names;
    for (auto& n : g_service->names(rel)) names.insert(n);
    // The first call, with no buffer, asks for the size. The second count is rechecked because the
    // list may change between the two calls.
    ssize_t n = llistxattr(full(rel).c_str(), nullptr, 0);
    if (n > 0) {
        std::string buf(size_t(n), '\0');
        n = llistxattr(full(rel).c_str(), buf.data(), buf.size());
        // The list is a run of NUL-terminated names, and each name advances pos past its
        // terminator.
        for (size_t pos = 0; n > 0 && pos < size_t(n);) {
            std::string one(buf.c_str() + pos);
            pos += one.size() + 1;
            // Backing attributes that share an owned name are left out, matching the way getxattr
            // hides them.
            if (!orvo_demo::Service::owns(one)) names.insert(one);
        }
    }
    std::string all;
    for (const auto& name : names) all += name + '\0';
    // The joined list ends each name with NUL, as listxattr requires, and answer handles the size
    // probe.
    return answer(all, out, size);
}

int op_removexattr(const char* p, const char* name) {
    // Owned names cannot be removed; pins and the other controls are changed through setxattr.
    if (orvo_demo::Service::owns(name)) return -EPERM;
    return lremovexattr(full(rel_of(p)).c_str(), name) == 0 ? 0 : fail();
}

int op_readdir(const char* p, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    // The listing is read straight from the backing folder. Passing offset 0 to fill tells FUSE to
    // take the whole listing in one pass.
    int fd = openat(g_backing, at(rel_of(p)), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail();
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return fail();
    }
    while (dirent* e = readdir(d)) {
        struct stat st{};
        st.st_ino = e->d_ino;
        // DTTOIF turns the dirent type into mode bits. Only the type and inode are filled in here,
        // and getattr supplies the rest.
        st.st_mode = mode_t(DTTOIF(e->d_type));
        // A nonzero return means FUSE's buffer is full.
        if (fill(buf, e->d_name, &st, 0, fuse_fill_dir_flags(0))) break;
    }
    closedir(d);
    return 0;
}

void usage() {
    std::fputs("usage: orvo-demo-sync [--seed] [--transfer-ms N] BACKING MOUNTPOINT [FUSE options]\n"
               "Runs in the foreground until `fusermount3 -u MOUNTPOINT`.\n"
               "  --seed            fill BACKING with the demonstration workspace first\n"
               "  --transfer-ms N   how long a download takes (default 4000)\n",
               stderr);
}

}  // namespace

int main(int argc, char** argv) {
    bool seed = false;
    std::uint64_t transfer_ms = 4000;
    std::vector<std::string> positional, extra;
    // --transfer-ms takes the next word as a base-10 count, and text that is not a number gives 0.
    // With no next word, it falls through to extra. Dash-prefixed words and any positional after
    // the second also go to extra, for FUSE.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--seed") seed = true;
        else if (a == "--transfer-ms" && i + 1 < argc) transfer_ms = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "-h" || a == "--help") return usage(), 0;
        else if (positional.size() < 2 && !a.starts_with('-')) positional.push_back(a);
        else extra.push_back(a);
    }
    // Exactly BACKING and MOUNTPOINT are required; otherwise usage is printed and the exit status
    // is 2.
    if (positional.size() != 2) return usage(), 2;

    // realpath resolves the backing folder once, so full() builds absolute paths that do not
    // depend on the working directory.
    char* real = realpath(positional[0].c_str(), nullptr);
    if (!real) {
        std::fprintf(stderr, "orvo-demo-sync: %s: %s\n", positional[0].c_str(), std::strerror(errno));
        return 1;
    }
    g_backing_path = real;
    std::free(real);
    // O_DIRECTORY makes a non-folder fail here rather than at the first request.
    g_backing = open(g_backing_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_backing < 0) {
        std::fprintf(stderr, "orvo-demo-sync: %s: %s\n", g_backing_path.c_str(), std::strerror(errno));
        return 1;
    }
    // The service must exist before seeding and before fuse_main starts calling the handlers.
    g_service = std::make_unique<orvo_demo::Service>(g_backing, transfer_ms);
    // A failed seed only prints which entries were skipped; the mount still goes ahead.
    if (seed)
        if (auto r = g_service->seed(); !r) std::fprintf(stderr, "orvo-demo-sync: seed: %s\n", r.error().c_str());

    // Zero-initialised, so every operation not assigned below stays null.
    fuse_operations ops{};
    ops.init = op_init;
    ops.getattr = op_getattr;
    ops.readlink = op_readlink;
    ops.mkdir = op_mkdir;
    ops.unlink = op_unlink;
    ops.rmdir = op_rmdir;
    ops.symlink = op_symlink;
    ops.rename = op_rename;
    ops.chmod = op_chmod;
    ops.chown = op_chown;
    ops.truncate = op_truncate;
    ops.open = op_open;
    ops.create = op_create;
    ops.read = op_read;
    ops.write = op_write;
    ops.statfs = op_statfs;
    ops.release = op_release;
    ops.fsync = op_fsync;
    ops.utimens = op_utimens;
    ops.getxattr = op_getxattr;
    ops.setxattr = op_setxattr;
    ops.listxattr = op_listxattr;
    ops.removexattr = op_removexattr;
    ops.readdir = op_readdir;

    // Foreground and single-threaded: the service state has one owner.
    std::vector<std::string> args = {argv[0], "-f", "-s", "-o", "fsname=orvo-demo-sync,subtype=orvo-demo-sync"};
    // The caller's FUSE options come after the fixed ones, and the mount point goes last.
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(positional[1]);
    std::vector<char*> cargs;
    // cargs points into the strings held by args, so args must live until fuse_main returns.
    for (auto& a : args) cargs.push_back(a.data());
    int rc = fuse_main(int(cargs.size()), cargs.data(), &ops, nullptr);
    // The service is reset first because it still holds the backing descriptor that is closed
    // next.
    g_service.reset();
    close(g_backing);
    return rc;
}
