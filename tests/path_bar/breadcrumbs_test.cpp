/*
 * Checks the path bar's text and crumb logic against fixed inputs. display_path shortens the home
 * to "~" and makes invalid bytes printable. build_breadcrumbs picks a trail's first crumb from a
 * workspace root, the home or the file system root. fit_breadcrumbs chooses which crumbs fit a
 * given width. The helpers below reduce a CrumbTrail to parallel lists of labels and targets, so a
 * whole trail compares in one expectation.
 */
#include "path_bar/breadcrumbs.hpp"

#include <gtest/gtest.h>

#include "i18n/i18n.hpp"

namespace files::path_bar {
namespace {

// Labels in trail order, first crumb first.
std::vector<std::string> labels(const CrumbTrail& t) {
    std::vector<std::string> out;
    for (auto& c : t.crumbs) out.push_back(c.label);
    return out;
}
std::vector<path> targets(const CrumbTrail& t) {
    std::vector<path> out;
    for (auto& c : t.crumbs) out.push_back(c.target);
    return out;
}

// The home matches only as whole leading components, and a trailing separator is dropped. With no
// home the path is shown unchanged. An invalid byte becomes a printable replacement sequence in
// the text.
TEST(path_bar_display, HomeFormsAndRawBytes) {
    const std::optional<path> home = path("/home/ana");
    struct Case {
        path p;
        std::optional<path> home;
        std::string shown;
    } cases[] = {
        {"/home/ana", home, "~"},
        {"/home/ana/", home, "~"},
        {"/home/ana/Music", home, "~/Music"},
        {"/home/ana/a/b/", home, "~/a/b"},
        {"/home/anabel", home, "/home/anabel"},  // whole components only
        {"/etc/ssl", home, "/etc/ssl"},
        {"/home/ana/x", std::nullopt, "/home/ana/x"},
        {"/tmp/bad\xff", home, "/tmp/bad\xEF\xBF\xBD"},
        {"/home/ana/bad\xff", home, "~/bad\xEF\xBF\xBD"},
    };
    // The input path is streamed, so a failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(display_path(c.p, c.home), c.shown) << c.p;
}

TEST(path_bar_breadcrumbs, FirstCrumbByPlace) {
    const path home = "/home/ana";
    const std::vector<path> roots = {"/var/workspace", "/var/workspace/team", "/"};
    // Taken from the catalogue rather than written out, so the expectations hold under any locale.
    const std::string home_label = i18n::tr("files-place-home");

    auto music = build_breadcrumbs("/home/ana/Music", home, {});
    EXPECT_EQ(music.start, TrailStart::Home);
    // Below the home, the first crumb is the home itself under its place name, not the components
    // home and ana.
    EXPECT_EQ(labels(music), (std::vector<std::string>{home_label, "Music"}));
    EXPECT_EQ(targets(music), (std::vector<path>{"/home/ana", "/home/ana/Music"}));

    auto ssl = build_breadcrumbs("/etc/ssl", home, {});
    EXPECT_EQ(ssl.start, TrailStart::FileSystemRoot);
    EXPECT_EQ(labels(ssl), (std::vector<std::string>{"/", "etc", "ssl"}));
    EXPECT_EQ(targets(ssl), (std::vector<path>{"/", "/etc", "/etc/ssl"}));

    EXPECT_EQ(labels(build_breadcrumbs("/home/ana", home, {})), (std::vector<std::string>{home_label}));
    EXPECT_EQ(labels(build_breadcrumbs("/", home, {})), (std::vector<std::string>{"/"}));
    // A trailing separator adds no empty crumb.
    EXPECT_EQ(labels(build_breadcrumbs("/etc/ssl/", std::nullopt, {})), (std::vector<std::string>{"/", "etc", "ssl"}));

    // The deepest workspace root wins, even over the home; a nameless root is "Workspace".
    auto team = build_breadcrumbs("/var/workspace/team/plans", home, {"/var/workspace", "/var/workspace/team"});
    EXPECT_EQ(team.start, TrailStart::WorkspaceRoot);
    EXPECT_EQ(labels(team), (std::vector<std::string>{"team", "plans"}));
    EXPECT_EQ(targets(team), (std::vector<path>{"/var/workspace/team", "/var/workspace/team/plans"}));
    // Of these roots only "/" is a prefix of the path, yet it still beats the home. The nameless
    // root shows as "Workspace", followed by home, ana and x.
    auto whole = build_breadcrumbs("/home/ana/x", home, roots);
    EXPECT_EQ(labels(whole), (std::vector<std::string>{i18n::tr("files-place-workspace"), "home", "ana", "x"}));
    // A root inside the home also outranks the home.
    auto shared = build_breadcrumbs("/home/ana/Shared/doc", home, {"/home/ana/Shared"});
    EXPECT_EQ(labels(shared), (std::vector<std::string>{"Shared", "doc"}));

    auto bad = build_breadcrumbs("/tmp/n\xff", std::nullopt, {});
    EXPECT_EQ(bad.crumbs.back().label, "n\xEF\xBF\xBD");
    EXPECT_EQ(bad.crumbs.back().target, path("/tmp/n\xff")) << "targets keep the raw bytes";
}

TEST(path_bar_breadcrumbs, FittingKeepsTheFirstAndTheCurrentFolder) {
    // Per-crumb widths, the gap drawn between two shown items, and the width of the ellipsis. A
    // nullopt slot in the result stands for the ellipsis.
    const float sep = 20, ell = 16;
    // Third case worked through: 40 + 20 + 16 + 20 + 50 + 20 + 60 = 226 fits the first crumb, the
    // ellipsis and the last two exactly, while crumb 3 would need 70 more.
    struct Case {
        std::vector<float> widths;
        float available;
        std::vector<CrumbSlot> shown;
    } cases[] = {
        // Everything fits: every crumb, no ellipsis.
        {{40, 30, 30}, 40 + 30 + 30 + 2 * sep, {0, 1, 2}},
        // One pixel short: the first, "…", then the last ones that fit.
        {{40, 30, 30, 30}, 40 + 3 * 30 + 3 * sep - 1, {0, std::nullopt, 2, 3}},
        {{40, 50, 50, 50, 50, 60}, 40 + sep + ell + sep + 50 + sep + 60, {0, std::nullopt, 4, 5}},
        // Too narrow even for the last: it stays anyway (it is drawn cut).
        {{40, 50, 50, 300}, 100, {0, std::nullopt, 3}},
        // Two crumbs: an ellipsis would hide nothing.
        {{40, 300}, 100, {0, 1}},
        {{40}, 10, {0}},
        {{}, 10, {}},
    };
    // The available width is streamed to tell failing cases apart.
    for (const auto& c : cases) EXPECT_EQ(fit_breadcrumbs(c.widths, sep, ell, c.available), c.shown) << c.available;
}

}  // namespace
}  // namespace files::path_bar
