#pragma once
// One walk over an archive's usable members, shared by the index and the extraction so that both
// apply the same skipping, limits and safe paths.
#include "fileops/archive.hpp"

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace files::fileops::detail {

struct ArchiveTotals {
    std::uint64_t files = 0;  // file members
    std::uint64_t bytes = 0;  // their declared sizes
};

class MemberStream {
public:
    virtual ~MemberStream() = default;

    // The next usable member (links skipped, limits applied, the name made safe), none at the end.
    virtual std::expected<std::optional<ArchiveMember>, std::string> next() = 0;
    // The current member's data: up to `n` bytes, 0 at its end. The data are read as stored, so a
    // member may deliver fewer or more bytes than it declares; checking that is the caller's.
    virtual std::expected<std::size_t, std::string> read(char* buf, std::size_t n) = 0;
    // Known before the walk without reading member data (ZIP's central directory), else none.
    virtual std::optional<ArchiveTotals> totals() const { return std::nullopt; }
    // "ZIP" or "TAR", for the texts of members whose data do not match their size.
    virtual const char* format_name() const = 0;
};

// Opens the archive for a walk, the reader chosen by archive_kind. A ZIP's central directory is
// checked whole here, so its limits and names fail before anything is extracted.
std::expected<std::unique_ptr<MemberStream>, std::string> open_member_stream(const std::filesystem::path& archive);

}  // namespace files::fileops::detail
