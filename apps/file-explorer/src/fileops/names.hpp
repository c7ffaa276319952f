#pragma once
// The rules for every name an operation puts into a folder: the check of typed names, the probe
// of a destination, and the numbering that finds a free name. Nothing is ever overwritten: new
// folders and transfers take the first free numbered name, a rename refuses instead. Failures
// are finished, localised message texts.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace files::fileops {

using std::filesystem::path;

// The text without leading and trailing Unicode White_Space; invalid UTF-8 is kept as it is.
std::string_view trim_white_space(std::string_view text);

// The trimmed name (Unicode White_Space), or "files-name-empty" / "files-name-slash".
std::expected<std::string, std::string> validate_entry_name(std::string_view text);
// The same for a new folder: an empty name is "files-folder-name-empty".
std::expected<std::string, std::string> validate_folder_name(std::string_view text);

enum class Probe { Free, Taken };
// Whether something (anything, a dangling link included) is at the path, without following a
// final link; any error but "not found" is "files-destination-inspect-failed".
std::expected<Probe, std::string> destination_available(const path& p);

// A name split for numbering: "Report.pdf" gives "Report 2.pdf", "New Folder" "New Folder 2",
// "archive.tar.gz" "archive.tar 2.gz", ".bashrc" ".bashrc 2", "notes." "notes 2.".
struct NamingContext {
    std::string name;                      // as text, invalid UTF-8 replaced
    std::string stem;
    std::optional<std::string> extension;  // absent without a dot after the first character

    static NamingContext of(std::string_view name_bytes);
};

// The candidate numbered n (2..9999).
std::string numbered_name(const NamingContext& ctx, std::uint32_t n);

// The first free path among folder/name, then the numbered candidates 2..9999; a probe failure
// or "files-destination-names-exhausted".
std::expected<path, std::string> free_destination_name(const path& folder, std::string_view accepted_name);

// The transfer naming sequence: candidate 1 is the raw name unchanged, then the numbered
// candidates 2..9999. Each free candidate is offered to `claim`, which answers the claim's
// errno (0 when claimed). EEXIST moves on to the next candidate; any other errno ends the walk.
struct Placement {
    enum class Outcome { Placed, ProbeFailed, ClaimFailed, Exhausted } outcome;
    path placed;          // Placed: folder/candidate
    std::string message;  // ProbeFailed: the probe's message; Exhausted: "files-destination-names-exhausted"
    int error = 0;        // ClaimFailed: the claim's errno
};
Placement place_by_naming_sequence(const path& folder, std::string_view raw_name,
                                   const std::function<int(const path& candidate)>& claim);

// Renames an item in its own folder; never replaces an existing item. The new path, or
// "files-name-empty", "files-name-slash", "files-no-parent", "files-name-exists" or the system's
// error text. A change of letter case on a file system that ignores case is allowed.
std::expected<path, std::string> rename_entry(const path& item, std::string_view new_text);

}  // namespace files::fileops
