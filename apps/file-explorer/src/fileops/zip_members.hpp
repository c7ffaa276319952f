#pragma once
// A ZIP written from members given in memory, in order: for demonstration archives and fixtures.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace files::fileops {

struct ZipMemberData {
    std::string name;  // "/"-separated, relative
    std::string body;
};

// Replaces nothing: fails when `archive` exists.
std::expected<void, std::string> write_zip_members(const std::filesystem::path& archive,
                                                   const std::vector<ZipMemberData>& members);

}  // namespace files::fileops
