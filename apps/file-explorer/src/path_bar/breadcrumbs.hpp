#pragma once
// What the path bar shows for a folder, without any toolkit: its text form, its crumbs and which
// of them fit.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace files::path_bar {

using std::filesystem::path;

// "~" for the home itself, "~/…" below it, else the path as text (invalid UTF-8 replaced).
std::string display_path(const path& p, const std::optional<path>& home);

// Where the trail starts; the path bar draws a different icon for each.
enum class TrailStart { WorkspaceRoot, Home, FileSystemRoot };

struct Crumb {
    std::string label;
    path target;
};

struct CrumbTrail {
    TrailStart start = TrailStart::FileSystemRoot;
    std::vector<Crumb> crumbs;  // the last one is the folder itself
};

// The deepest workspace root holding the folder starts the trail, else the home, else "/"; each
// component below adds one crumb.
CrumbTrail build_breadcrumbs(const path& folder, const std::optional<path>& home, const std::vector<path>& roots);

// One slot of the laid-out trail: a crumb by index, or the ellipsis (no index).
using CrumbSlot = std::optional<std::size_t>;

// Which crumbs are shown within `available`, given each crumb's width (the first with its icon),
// the width of a separator and of the ellipsis crumb. When they do not all fit: the first, the
// ellipsis, then as many of the last as fit, always the last one.
std::vector<CrumbSlot> fit_breadcrumbs(std::span<const float> widths, float separator, float ellipsis,
                                       float available);

}  // namespace files::path_bar
