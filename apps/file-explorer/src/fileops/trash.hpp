#pragma once
// The trash, as the freedesktop.org Trash specification lays it out: the home trash under the
// XDG data home, and on other mounted file systems $topdir/.Trash/$uid (a real, sticky .Trash
// folder) or $topdir/.Trash-$uid. Items move by rename within their own file system, after their
// .trashinfo is written exclusively; an item whose file system has no usable trash is not moved
// (and never deleted) but reported.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace files::fileops {

using std::filesystem::path;

struct TrashItem {
    path info_file;        // its identifier: …/info/<trash name>.trashinfo
    path trash_root;       // the trash folder holding "files" and "info"
    std::string trash_name;
    path original_path;    // absolute, decoded from the info file; empty when the trash has no
                           // readable record of it (a file left without its info file)
    std::string deletion_date;  // as written, local time "YYYY-MM-DDThh:mm:ss"
    path files_path() const { return trash_root / "files" / trash_name; }
};

// The home trash's "files" folder, $XDG_DATA_HOME/Trash/files; none without a data folder.
std::optional<path> home_trash_files();

// Moves every path to the trash of its file system. Stops at the first failure and reports it;
// what was moved before stays in the trash.
std::expected<void, std::string> move_to_trash(const std::vector<path>& paths);
// Every item of every trash known: the home trash and those of mounted file systems. Info files
// that cannot be read are passed over; a file without a readable record is still listed (with no
// original path) so that it can be purged. Only a home trash that cannot be read is an error.
std::expected<std::vector<TrashItem>, std::string> list_trash();
// Returns each item to its original path; when that is taken, to the first free numbered name
// there ("a.txt" -> "a 2.txt"), claimed without replacing anything. The folder it came from must
// still exist. The number restored, or the first failure.
std::expected<std::size_t, std::string> restore_trash_items(const std::vector<TrashItem>& items);
// Deletes items and their info files; an item whose file is already gone still loses its info
// file. The number purged, or the first failure.
// Restore and purge take only items as list_trash gives them: anything else is refused.
std::expected<std::size_t, std::string> purge_trash_items(const std::vector<TrashItem>& items);

// For tests on a machine with real trashes on other volumes: only the trashes of these mount
// points are listed (and so emptied) besides the home trash; every mounted one when none is set.
void limit_volume_trashes(std::optional<std::vector<path>> mount_points);

// The items the user chose: each input is a path whose final name is a trash name; an input
// inside a trash's "files" folder names the item of that trash alone, an input deeper inside a
// trashed folder names none, and any other input (a bare name) the items of that name in every trash.
std::expected<std::vector<TrashItem>, std::string> select_trash_items(const std::vector<path>& inputs);

}  // namespace files::fileops
