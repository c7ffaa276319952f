/*
 * Turns a folder path into the path bar's text form and its trail of crumbs, and picks which
 * crumbs fit a width. display_path and build_breadcrumbs both strip a base path through
 * components_below. fit_breadcrumbs works only on widths measured by the caller, so it needs no
 * toolkit.
 */
#include "path_bar/breadcrumbs.hpp"

#include <algorithm>

#include "i18n/i18n.hpp"
#include "model/utf8.hpp"
#include "model/workspace.hpp"

namespace files::path_bar {

namespace {

std::string text_of(const path& p) { return text::lossy_utf8(p.native()); }

// The path's components after `base`, skipping empty and "." ones (a trailing "/" adds nothing).
std::vector<path> components_below(const path& p, const path& base) {
    std::vector<path> out;
    auto it = p.begin();
    // Steps p past one component for each real component of base without comparing them, so
    // callers pass a p already inside base. Example: base /home/u (root, home, u) on
    // /home/u/docs/x leaves it at docs.
    for (auto b = base.begin(); b != base.end() && it != p.end(); ++b) {
        if (b->empty() || *b == ".") continue;
        while (it != p.end() && (it->empty() || *it == ".")) ++it;
        if (it != p.end()) ++it;
    }
    for (; it != p.end(); ++it)
        if (!it->empty() && *it != "." && *it != "/") out.push_back(*it);
    return out;
}

}  // namespace

std::string display_path(const path& p, const std::optional<path>& home) {
    // A home of "/" is not abbreviated, so paths under it keep their absolute form.
    if (home && !home->empty() && *home != "/" && model::path_within(p, *home)) {
        auto rest = components_below(p, *home);
        // Covers the home itself with or without a trailing slash: /home/u/ gives "~".
        if (rest.empty()) return "~";
        path tail;
        for (auto& c : rest) tail /= c;
        return "~/" + text_of(tail);
    }
    return text_of(p);
}

CrumbTrail build_breadcrumbs(const path& folder, const std::optional<path>& home, const std::vector<path>& roots) {
    CrumbTrail trail;
    path base;
    if (auto root = model::workspace_root_of(folder, roots)) {
        trail.start = TrailStart::WorkspaceRoot;
        base = *root;
        trail.crumbs.push_back({model::root_display_name(*root), *root});
    } else if (home && !home->empty() && model::path_within(folder, *home)) {
        trail.start = TrailStart::Home;
        base = *home;
        trail.crumbs.push_back({i18n::tr("files-place-home"), *home});
    } else {
        trail.start = TrailStart::FileSystemRoot;
        base = "/";
        trail.crumbs.push_back({"/", "/"});
    }
    path target = base;
    // Each target adds one component to the last: with home /home/u, folder /home/u/a/b gives
    // Home→/home/u, a→/home/u/a, b→/home/u/a/b.
    for (auto& c : components_below(folder, base)) {
        target /= c;
        trail.crumbs.push_back({text_of(c), target});
    }
    return trail;
}

std::vector<CrumbSlot> fit_breadcrumbs(std::span<const float> widths, float separator, float ellipsis,
                                       float available) {
    std::vector<CrumbSlot> slots;
    const std::size_t n = widths.size();
    float total = 0;
    for (std::size_t i = 0; i < n; ++i) total += widths[i] + (i ? separator : 0);
    // With two crumbs an ellipsis would hide nothing: both stay, the last one cut when drawn.
    if (total <= available || n < 3) {
        for (std::size_t i = 0; i < n; ++i) slots.push_back(i);
        return slots;
    }
    // The fixed part is the first crumb, the ellipsis and the last crumb with their separators;
    // the last is kept even when this alone exceeds the space.
    float used = widths[0] + separator + ellipsis;
    std::size_t first_tail = n - 1;
    used += separator + widths[n - 1];
    // Crumbs join the tail right to left while they fit, stopping at index 2 so the ellipsis hides
    // at least crumb 1. Example: widths 50,40,40,40,60, separator 10, ellipsis 12, available 200:
    // fixed part 142, crumb 3 brings 192, crumb 2 would need 242, giving 0, ellipsis, 3, 4.
    while (first_tail > 2 && used + separator + widths[first_tail - 1] <= available) {
        --first_tail;
        used += separator + widths[first_tail];
    }
    slots.push_back(0);
    slots.push_back(std::nullopt);
    for (std::size_t i = first_tail; i < n; ++i) slots.push_back(i);
    return slots;
}

}  // namespace files::path_bar
