#include "safe_io/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "fd.hpp"

namespace safe_io {

namespace {

using detail::Fd;

// 0 for a regular file, else the errno that refuses this kind.
int kind_error(mode_t mode) noexcept {
    if (S_ISREG(mode)) return 0;
    if (S_ISDIR(mode)) return EISDIR;
    if (S_ISLNK(mode)) return ELOOP;
    return EINVAL;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::expected<std::string, int> read_small_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                ReadOptions options) noexcept {
    max_bytes = std::min(max_bytes, std::numeric_limits<std::size_t>::max() / 2);
    const bool follow = options.links == Links::Follow;
    struct stat st {};
    // Looked at before opening: opening a device can do things of its own.
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::unexpected(errno);
    if (const int e = kind_error(st.st_mode)) return std::unexpected(e);
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW)));
    if (!fd) return std::unexpected(errno);
    // And again on what was opened: the path may name something else by now.
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
    if (const int e = kind_error(st.st_mode)) return std::unexpected(e);
    if (options.owner == Owner::UserOnly && (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0))
        return std::unexpected(EACCES);
    if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::unexpected(EFBIG);
    try {
        // The size is a hint only (files in /proc say 0, a file may grow meanwhile): read up to
        // one byte past the bound, so a file that does not fit is told from one that does.
        const std::size_t hint = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 4096;
        std::string out(std::min(hint, max_bytes) + 1, '\0');
        std::size_t got = 0;
        for (;;) {
            if (got == out.size()) out.resize(std::min(max_bytes + 1, out.size() * 2));
            const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(errno);
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
            if (got > max_bytes) return std::unexpected(EFBIG);
        }
        out.resize(got);
        return out;
    } catch (...) {
        return std::unexpected(ENOMEM);
    }
}

std::expected<void, int> check_replaceable(const std::filesystem::path& path) noexcept {
    if (!path.has_filename()) return std::unexpected(EISDIR);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(errno);
    }
    if (const int e = kind_error(st.st_mode)) return std::unexpected(e);
    return {};
}

std::expected<void, int> replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                      mode_t mode) noexcept {
    if (auto ok = check_replaceable(path); !ok) return ok;
    try {
        const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
        std::string tmp = (parent / ("." + path.filename().native() + ".XXXXXX")).native();
        Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
        if (!fd) return std::unexpected(errno);
        auto fail = [&](int e) {
            fd.reset();
            ::unlink(tmp.c_str());
            return std::unexpected(e);
        };
        if (!write_all(fd.get(), bytes) || ::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0)
            return fail(errno);
        if (::close(fd.release()) != 0) return fail(errno);
        // Something may have been put at the path while we wrote.
        if (auto ok = check_replaceable(path); !ok) return fail(ok.error());
        if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
        return {};
    } catch (...) {
        return std::unexpected(ENOMEM);
    }
}

std::expected<void, int> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                      mode_t mode) noexcept {
    return replace_file(path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), mode);
}

}  // namespace safe_io
