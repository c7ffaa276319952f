/*
 * Lists the home trash's files folder before and after a Move to Trash and takes the difference,
 * so Undo restores only the names that move created.
 */
#include "command/trash_ops.hpp"

#include <dirent.h>

#include <cerrno>

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "fileops/trash.hpp"
#include "model/utf8.hpp"

namespace files::command {

std::optional<std::vector<std::string>> trash_snapshot() {
    auto files = fileops::home_trash_files();
    if (!files) return std::nullopt;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(files->c_str()), ::closedir);
    // A trash not made yet is an empty one: the first Move to Trash can be undone too.
    if (!dir) return errno == ENOENT ? std::optional(std::vector<std::string>{}) : std::nullopt;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir.get())) {
        std::string_view n = e->d_name;
        // The . and .. entries are not trash items.
        if (n == "." || n == "..") continue;
        names.push_back(text::lossy_utf8(n));
    }
    return names;
}

std::vector<std::string> new_trash_names(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    // A set keeps each lookup cheap; duplicates in after are all kept.
    std::unordered_set<std::string> seen(before.begin(), before.end());
    std::vector<std::string> out;
    for (const auto& n : after)
        if (!seen.contains(n)) out.push_back(n);
    return out;
}

}  // namespace files::command
