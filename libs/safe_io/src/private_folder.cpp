/*
 * Makes folders that only this user can write, in places others share. ensure_private_folder
 * creates a folder or accepts an existing one. ScratchFolder::create makes a fresh folder with
 * mkdtemp and records its device and inode. remove later opens the name again and checks those
 * numbers, so it only empties and removes the same folder. A move clears the source's path, which
 * makes the source's remove return at once, so the folder is removed at most once.
 */
#include "safe_io/private_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fd.hpp"

namespace safe_io {

using detail::Fd;

std::expected<void, int> ensure_private_folder(const std::filesystem::path& path) noexcept {
    // An EEXIST from mkdir is not an error here: the checks below decide whether what is there
    // will do. lstat rather than stat means a link to a folder gives ENOTDIR.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(errno);
    if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::unexpected(EPERM);
    return {};
}

std::expected<ScratchFolder, int> ScratchFolder::create(const std::filesystem::path& parent,
                                                        std::string_view prefix) noexcept {
    try {
        // The path is copied into a std::string so mkdtemp can write its six random characters
        // over the X's in place. If an allocation throws, the result is ENOMEM.
        std::string tmpl = (parent / (std::string(prefix) + "XXXXXX")).native();
        if (!::mkdtemp(tmpl.data())) return std::unexpected(errno);
        struct stat st {};
        // The device and inode let remove tell this folder apart from anything later given the
        // same name. If lstat fails, the folder just made is deleted so nothing is left behind.
        if (::lstat(tmpl.c_str(), &st) != 0) {
            const int e = errno;
            ::rmdir(tmpl.c_str());
            return std::unexpected(e);
        }
        return ScratchFolder(std::filesystem::path(std::move(tmpl)), st.st_dev, st.st_ino);
    } catch (...) {
        return std::unexpected(ENOMEM);
    }
}

ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept
    : path_(std::move(other.path_)), dev_(other.dev_), ino_(other.ino_) {
    other.path_.clear();
}

ScratchFolder& ScratchFolder::operator=(ScratchFolder&& other) noexcept {
    if (this != &other) {
        // The folder this object held before is removed before the other's is taken over.
        remove();
        path_ = std::move(other.path_);
        dev_ = other.dev_;
        ino_ = other.ino_;
        other.path_.clear();
    }
    return *this;
}

ScratchFolder::~ScratchFolder() { remove(); }

void ScratchFolder::remove() noexcept {
    if (path_.empty()) return;
    std::filesystem::path parent, name;
    try {
        // These may allocate. If they throw, nothing is removed and path_ is kept.
        parent = path_.has_parent_path() ? path_.parent_path() : ".";
        name = path_.filename();
    } catch (...) {
        return;
    }
    // Cleared before any system call, so a second remove does nothing even when this one gives up
    // partway.
    path_.clear();
    Fd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_fd) return;
    // O_NOFOLLOW means a link put at the name is never followed into another folder.
    Fd dir(::openat(parent_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    // Only the folder we made: whatever else now has its name is left alone.
    if (!dir || ::fstat(dir.get(), &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_) return;
    DIR* d = ::fdopendir(dir.get());
    if (!d) return;
    // After fdopendir succeeds, the DIR owns the descriptor and closedir closes it, so Fd must not
    // close it too.
    dir.release();
    // Flags 0 unlink only entries that are not folders. A subfolder stays, so the final
    // AT_REMOVEDIR fails and the folder is left in place.
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        (void)::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
    (void)::unlinkat(parent_fd.get(), name.c_str(), AT_REMOVEDIR);
}

}  // namespace safe_io
