/*
 * Wraps the Linux calls for descriptors, extended attributes and file status so that each returns
 * its value or the errno taken right after the failing call. Every attribute read goes through one
 * bounded helper that tries a small buffer first, retries at the full cap only on ERANGE, and
 * turns any value longer than the caller's bound into E2BIG. The view variants return slices of
 * per-thread buffers that the same thread's next read or listing overwrites. The owning variants
 * copy those slices into strings.
 */
#include "model/sys.hpp"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace files::model::sys {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    // Without this check a self-move would close the descriptor and then take back -1 from itself,
    // losing it.
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<UniqueFd, int> open_at(int dirfd, const path& p, int flags, unsigned mode) {
    // O_CLOEXEC is always added, so a process started later through exec does not inherit the
    // descriptor.
    int fd = ::openat(dirfd, p.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(errno);
    return UniqueFd(fd);
}

namespace {

// Attribute values never exceed 64 KiB on Linux; one byte more than the bound tells an
// oversize value from one that fits, in a single call.
constexpr size_t kKernelMax = 65536;

// The kernel allocates and clears as many bytes as the buffer offered, so a first try offers
// what nearly every value needs; only a longer value costs a second call.
constexpr size_t kFirstTry = 4096;

template <typename Get>
std::expected<std::string_view, int> bounded_view(size_t max_bytes, Get get) {
    // One reusable buffer per thread: no allocation of 64 KiB per read.
    thread_local std::unique_ptr<char[]> buf(new char[kKernelMax + 1]);
    // One byte past the bound, clamped to what the kernel can hold. For max_bytes 49152 the cap is
    // 49153, so a reply of 49153 bytes proves the value is too long without a second size query.
    size_t cap = max_bytes >= kKernelMax ? kKernelMax + 1 : max_bytes + 1;
    ssize_t n = get(buf.get(), std::min(cap, kFirstTry));
    // A second call is made only when the cap is larger than the first try. For a 10000-byte value
    // and a cap of 49153, the first call fails with ERANGE and the second reads all 10000 bytes.
    // When the cap is 4096 or less, the first call already offered the whole cap.
    if (n < 0 && errno == ERANGE && cap > kFirstTry) n = get(buf.get(), cap);
    // An ERANGE that remains means the value exceeds even the cap, so it is reported as E2BIG, the
    // same as an oversize value.
    if (n < 0) return std::unexpected(errno == ERANGE ? E2BIG : errno);
    // n can reach max_bytes + 1 only by filling the extra byte, which marks an oversize value.
    if (size_t(n) > max_bytes) return std::unexpected(E2BIG);
    return std::string_view(buf.get(), size_t(n));
}

template <typename Get>
std::expected<std::string, int> bounded_read(size_t max_bytes, Get get) {
    auto v = bounded_view(max_bytes, get);
    if (!v) return std::unexpected(v.error());
    return std::string(*v);
}

}  // namespace

std::expected<std::string, int> get_attribute(const path& p, const char* name, size_t max_bytes) {
    return bounded_read(max_bytes, [&](char* b, size_t n) { return ::lgetxattr(p.c_str(), name, b, n); });
}

std::expected<std::string_view, int> get_attribute_view(const char* p, const char* name, size_t max_bytes) {
    return bounded_view(max_bytes, [&](char* b, size_t n) { return ::lgetxattr(p, name, b, n); });
}

std::expected<std::string, int> get_attribute(int fd, const char* name, size_t max_bytes) {
    return bounded_read(max_bytes, [&](char* b, size_t n) { return ::fgetxattr(fd, name, b, n); });
}

std::expected<std::string_view, int> list_attributes_view(const char* p) {
    thread_local std::string buf(1024, '\0');
    // The attribute list can grow between the size query and the read, so it retries up to four
    // times with 256 bytes of slack. It gives up with ERANGE after that.
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t n = ::llistxattr(p, buf.data(), buf.size());
        if (n >= 0) return std::string_view(buf.data(), size_t(n));
        if (errno != ERANGE) return std::unexpected(errno);
        ssize_t need = ::llistxattr(p, nullptr, 0);
        if (need < 0) return std::unexpected(errno);
        buf.assign(size_t(need) + 256, '\0');
    }
    return std::unexpected(ERANGE);
}

std::expected<std::string, int> list_attributes(const path& p) {
    auto v = list_attributes_view(p.c_str());
    if (!v) return std::unexpected(v.error());
    return std::string(*v);
}

std::expected<void, int> set_attribute(const path& p, const char* name, std::string_view value) {
    if (::lsetxattr(p.c_str(), name, value.data(), value.size(), 0) != 0) return std::unexpected(errno);
    return {};
}

std::expected<void, int> set_attribute(int fd, const char* name, std::string_view value) {
    if (::fsetxattr(fd, name, value.data(), value.size(), 0) != 0) return std::unexpected(errno);
    return {};
}

std::expected<struct stat, int> stat_no_follow(const path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::unexpected(errno);
    return st;
}

std::string error_text(int err) { return std::strerror(err); }

}  // namespace files::model::sys
