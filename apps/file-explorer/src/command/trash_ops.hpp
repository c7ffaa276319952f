#pragma once
// The window's side of the trash: the snapshots that tell which trash names a Move to Trash
// created, so that Undo restores exactly those and nothing another program put there.
#include <optional>
#include <string>
#include <vector>

namespace files::command {

// The names in the home trash's "files" folder now; none when it cannot be found or listed.
std::optional<std::vector<std::string>> trash_snapshot();

// The names of `after` not in `before`, in `after`'s order.
std::vector<std::string> new_trash_names(const std::vector<std::string>& before, const std::vector<std::string>& after);

}  // namespace files::command
