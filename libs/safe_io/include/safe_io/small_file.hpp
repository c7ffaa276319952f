#pragma once
// Configuration, state and data files are read and written here, and nowhere else: whatever
// sits at their paths (a folder, a FIFO, a device, a link to /dev/zero, a file grown without
// bound) must cost the caller at most a refusal, never a hang, a throw or unbounded memory.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace safe_io {

enum class Links : std::uint8_t { Follow, Refuse };
enum class Owner : std::uint8_t { Anyone, UserOnly };

struct ReadOptions {
    // Refuse: a symbolic link as the last component fails with ELOOP.
    Links links = Links::Follow;
    // UserOnly, for files holding secrets: a file that is not this user's, or that group or others
    // may read, write or run, fails with EACCES (checked on what was opened).
    Owner owner = Owner::Anyone;
};

// The whole content of a regular file of at most `max_bytes` bytes. Nothing else is opened
// for reading: a folder gives EISDIR, any other kind of file EINVAL, more than `max_bytes`
// bytes EFBIG; the rest are the errno values of open and read. Never blocks on a FIFO or a
// device, never throws.
std::expected<std::string, int> read_small_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                ReadOptions options = {}) noexcept;

// Whether `path` may be replaced by a new file: nothing there yet, or a regular file. A
// folder gives EISDIR, a symbolic link ELOOP (replacing it would silently drop the link, and
// following it would write wherever it points), anything else EINVAL.
std::expected<void, int> check_replaceable(const std::filesystem::path& path) noexcept;

// Puts `bytes` at `path` whole or not at all: a new file beside it with `mode`, written,
// synced and renamed over the old one. Refuses what check_replaceable refuses, checked again
// just before the rename; the parent folder must exist. Errors are errno values.
std::expected<void, int> replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                      mode_t mode) noexcept;
std::expected<void, int> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                      mode_t mode) noexcept;

}  // namespace safe_io
