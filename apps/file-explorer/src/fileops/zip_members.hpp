#pragma once
// A ZIP written from members given in memory, in order: for demonstration archives and fixtures.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace files::fileops {

struct ZipMemberData {
    std::string name;  // "/"-separated, relative
    std::string body;
};

// Every member carries `mtime` (seconds since the epoch) so the archive is the same on every run.

// Replaces nothing: fails when `archive` exists.
std::expected<void, std::string> write_zip_members(const std::filesystem::path& archive,
                                                   const std::vector<ZipMemberData>& members, std::int64_t mtime);

}  // namespace files::fileops
