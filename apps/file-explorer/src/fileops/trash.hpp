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
    path original_path;    // absolute, decoded from the info file
    std::string deletion_date;  // as written, local time "YYYY-MM-DDThh:mm:ss"
    path files_path() const { return trash_root / "files" / trash_name; }
};

// The home trash's "files" folder, $XDG_DATA_HOME/Trash/files; none without a data folder.
std::optional<path> home_trash_files();

// Moves every path to the trash of its file system. Stops at the first failure and reports it;
// what was moved before stays in the trash.
std::expected<void, std::string> move_to_trash(const std::vector<path>& paths);
// Every item of every trash known: the home trash and those of mounted file systems.
std::expected<std::vector<TrashItem>, std::string> list_trash();
// Returns each item to its original path; when that is taken, to the first free numbered name
// there. The number restored, or the first failure.
std::expected<std::size_t, std::string> restore_trash_items(const std::vector<TrashItem>& items);
// Deletes items and their info files. The number purged, or the first failure.
std::expected<std::size_t, std::string> purge_trash_items(const std::vector<TrashItem>& items);

// The items the user chose: each input is a path whose final name is a trash name; an input
// inside a trash's "files" folder names the item of that trash alone.
std::expected<std::vector<TrashItem>, std::string> select_trash_items(const std::vector<path>& inputs);

}  // namespace files::fileops
