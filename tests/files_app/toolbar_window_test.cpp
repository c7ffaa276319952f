// The toolbar and the path bar inside the window: what they show, the commands they push, the
// keys they take and what assistive technologies see.
#include <orvo_ui/sysdirs.hpp>

#include <algorithm>
#include <fstream>
#include <cstdlib>

#include "i18n/i18n.hpp"
#include "toolbar/toolbar.hpp"
#include "window_fixture.hpp"

namespace files::testing {
namespace {

using namespace keys;
using toolbar::Control;

// Depth-first search; returns the first node with that id, or nullptr.
const a11y::AccessNode* find_node(const a11y::AccessNode& n, std::string_view id) {
    if (n.id == id) return &n;
    for (const auto& c : n.children)
        if (auto* f = find_node(c, id)) return f;
    return nullptr;
}

std::vector<std::string> crumb_labels(const path_bar::PathBar& bar) {
    std::vector<std::string> out;
    for (const auto& c : bar.trail().crumbs) out.push_back(c.label);
    return out;
}

// Collects the ids of every focused node in the tree; the path bar test expects exactly one.
void collect_focused(const a11y::AccessNode& n, std::vector<std::string>& out) {
    if (n.states.focused) out.push_back(n.id);
    for (const auto& c : n.children) collect_focused(c, out);
}

// How many of the pushed commands hold alternative T.
template <class T>
std::size_t count_of(const std::vector<app::FileCommand>& seen) {
    return std::size_t(std::ranges::count_if(seen, [](const auto& c) { return std::holds_alternative<T>(c); }));
}

// Compact mode drops Forward, both view buttons and Sort. Sort appears only in Grid, because the
// list sorts by its column headers, and Extract appears only inside an archive.
TEST(Toolbar, ControlsByWidthModeAndArchive) {
    toolbar::ToolbarState s;
    using C = Control;
    struct Case {
        bool compact;
        app::ViewMode mode;
        bool archive;
        std::vector<Control> shown;
    } cases[] = {
        {false, app::ViewMode::List, false, {C::Back, C::Forward, C::Up, C::ViewList, C::ViewGrid, C::ViewOptions}},
        {false, app::ViewMode::Grid, false,
         {C::Back, C::Forward, C::Up, C::ViewList, C::ViewGrid, C::Sort, C::ViewOptions}},
        {true, app::ViewMode::Grid, false, {C::Back, C::Up, C::ViewOptions}},
        {false, app::ViewMode::List, true,
         {C::Back, C::Forward, C::Up, C::ViewList, C::ViewGrid, C::Extract, C::ViewOptions}},
        {true, app::ViewMode::List, true, {C::Back, C::Up, C::Extract, C::ViewOptions}},
    };
    for (const auto& c : cases) {
        s.view_mode = c.mode;
        s.inside_archive = c.archive;
        EXPECT_EQ(toolbar::shown_controls(s, c.compact), c.shown) << c.compact << int(c.mode) << c.archive;
    }
    // Reset, so that only sidebar_button is set for the last check.
    s = {};
    s.sidebar_button = true;
    // The sidebar button comes first when it is shown.
    EXPECT_EQ(toolbar::shown_controls(s, true).front(), C::Sidebar);
}

TEST(Toolbar, CompactBelowSevenHundredSixtyPixels) {
    Window win({"sub/"});
    win.w->navigate_to(win.dir / "sub");
    // Going back after the navigation leaves history ahead, so Forward is enabled and can be
    // looked for.
    win.w->go_back();  // Forward is possible now
    win.layout();
    auto& bar = win.w->toolbar();
    // The width left to the other parts of the window. at_width adds it back so the toolbar itself
    // gets exactly the requested width.
    const float beside = win.root.width() - bar.bounds().width();  // the sidebar
    auto at_width = [&](float toolbar_width) {
        win.root = Rect{0, 0, toolbar_width + beside, 700};
        win.layout();
        EXPECT_EQ(bar.bounds().width(), toolbar_width);
    };
    auto shown = [&](const char* id) { return find_widget(*win.w, id) != nullptr; };

    // 759 is one pixel below the threshold and 760 exactly on it, so the two calls pin the
    // boundary.
    at_width(759);
    EXPECT_TRUE(bar.compact());
    EXPECT_FALSE(shown("files.forward"));
    EXPECT_FALSE(shown("files.view-mode"));
    EXPECT_FALSE(shown("files.sort_menu"));
    EXPECT_TRUE(shown("files.back") && shown("files.up") && shown("files.view_menu"));

    at_width(760);
    EXPECT_FALSE(bar.compact());
    EXPECT_TRUE(shown("files.forward"));
    EXPECT_TRUE(shown("files.view-mode"));
    EXPECT_FALSE(shown("files.sort_menu")) << "the list's column headers sort";
    // Clicks ViewGrid; Sort must then appear, since it is shown only in Grid mode.
    win.click_at(bar.control_rect(Control::ViewGrid).center());
    ASSERT_EQ(win.w->view_mode(), app::ViewMode::Grid);
    EXPECT_TRUE(shown("files.sort_menu"));

    // Sizes as laid out; nothing overlaps the path bar.
    for (Control c : {Control::Back, Control::Forward, Control::Up, Control::ViewOptions}) {
        // Every icon button is laid out at 36 by 32.
        EXPECT_EQ(bar.control_rect(c).width(), 36);
        EXPECT_EQ(bar.control_rect(c).height(), 32);
    }
    EXPECT_GE(bar.control_rect(Control::Sort).width(), 104);
    Rect path = bar.path_bar().bounds();
    // No shown control may overlap the path bar.
    for (Control c : bar.shown()) EXPECT_FALSE(bar.control_rect(c).intersects(path)) << int(c);
}

TEST(Toolbar, ButtonsPushTheirCommandsOnlyWhenEnabled) {
    Window win({"sub/"});
    auto& bar = win.w->toolbar();
    // At "/" there is nothing above and nothing ahead.
    win.w->navigate_to("/");
    win.layout();
    // Disabled here, because "/" has no parent and there is no history ahead.
    EXPECT_TRUE(find_node(*win.w->access_node(), "files.up")->states.disabled);
    EXPECT_TRUE(find_node(*win.w->access_node(), "files.forward")->states.disabled);
    win.seen.clear();
    win.click_at(bar.control_rect(Control::Up).center());
    win.click_at(bar.control_rect(Control::Forward).center());
    // Clicks on disabled buttons push no command.
    EXPECT_TRUE(win.seen.empty());
    // History goes back to the window's starting folder, then forward to "/", then back again
    // before going up to the parent.
    win.click_at(bar.control_rect(Control::Back).center());
    EXPECT_EQ(win.w->listing().current, win.dir.path());
    win.click_at(bar.control_rect(Control::Forward).center());
    EXPECT_EQ(win.w->listing().current, "/");
    win.click_at(bar.control_rect(Control::Back).center());
    win.click_at(bar.control_rect(Control::Up).center());
    EXPECT_EQ(win.w->listing().current, win.dir.path().parent_path());
    win.click_at(bar.control_rect(Control::ViewOptions).center());
    EXPECT_TRUE(win.saw<app::cmd::ViewMenu>());
    ASSERT_TRUE(win.w->open_menu());
    // The open menu would otherwise take the next press.
    win.key(Key::Escape);  // the open menu would take the next press
    win.w->set_view_mode(app::ViewMode::Grid);
    win.layout();
    win.click_at(bar.control_rect(Control::Sort).center());
    EXPECT_TRUE(win.saw<app::cmd::SortMenu>());
    EXPECT_TRUE(find_widget(*win.w, "files.sort_menu")) << "the menus anchor under their buttons by id";
    EXPECT_TRUE(find_widget(*win.w, "files.view_menu"));

    // The keys: one Tab stop, arrows between the enabled controls, Enter or Space acts.
    win.w->navigate_to("/");
    win.layout();
    win.w->set_focus_area(app::FocusArea::Toolbar);
    win.seen.clear();
    // Home focuses the first control.
    win.key(Key::Home);
    EXPECT_EQ(bar.focused_control(), Control::Back);
    win.key(Key::Right);
    EXPECT_EQ(bar.focused_control(), Control::ViewList) << "Forward and Up cannot act at \"/\"";
    win.key(Key::Right);
    // The second Right lands on ViewGrid, and Space activates it.
    win.key(Key::Space);
    EXPECT_EQ(win.w->view_mode(), app::ViewMode::Grid);
    // In Grid the last control is ViewOptions, so End followed by Enter opens the view menu.
    win.key(Key::End);
    win.key(Key::Enter);
    EXPECT_TRUE(win.saw<app::cmd::ViewMenu>());
    EXPECT_FALSE(win.saw<app::cmd::OpenEntry>()) << "Enter belongs to the toolbar here";
}

TEST(PathBar, CrumbsForHomeAndDeepFolders) {
    Window win;
    std::filesystem::create_directories(win.env.home.path() / "Music");
    auto& bar = win.w->toolbar().path_bar();
    win.w->navigate_to(win.env.home.path() / "Music");
    win.layout();
    // The home folder's crumb carries the translated home label instead of its directory name.
    EXPECT_EQ(crumb_labels(bar), (std::vector<std::string>{i18n::tr("files-place-home"), "Music"}));
    EXPECT_EQ(bar.shown(), (std::vector<path_bar::CrumbSlot>{0, 1}));

    // Too deep for the bar: the first, "…", and the last crumbs; the current one always.
    std::filesystem::path deep = win.dir.path();
    // Fourteen nested levels under the test folder, more than the bar can show.
    for (int i = 0; i < 14; ++i) deep /= "folder-number-" + std::to_string(i);
    std::filesystem::create_directories(deep);
    win.w->navigate_to(deep);
    win.layout();
    const auto& shown = bar.shown();
    const std::size_t last = bar.trail().crumbs.size() - 1;
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown[0], path_bar::CrumbSlot(0));
    // A nullopt slot stands for the "…" between the first crumb and the tail.
    EXPECT_EQ(shown[1], std::nullopt);
    EXPECT_EQ(shown.back(), path_bar::CrumbSlot(last));
    EXPECT_LT(shown.size(), last + 1);
    Rect current = bar.crumb_rect(last);
    EXPECT_GT(current.width(), 0);
    EXPECT_LE(current.right, bar.bounds().right);
    // Narrower still: only the last one after the ellipsis, and it is still there.
    win.root = Rect{0, 0, 520, 700};
    win.layout();
    EXPECT_EQ(bar.shown().back(), path_bar::CrumbSlot(last));
    EXPECT_GT(bar.crumb_rect(last).width(), 0);
}

TEST(PathBar, PointerOnCrumbsAndBeside) {
    Window win({"a/b/"});
    win.w->navigate_to(win.dir / "a" / "b");
    win.layout();
    auto& bar = win.w->toolbar().path_bar();
    const std::size_t last = bar.trail().crumbs.size() - 1;
    Rect parent = bar.crumb_rect(last - 1);
    win.send(PointerMove{parent.center(), {}});
    EXPECT_EQ(bar.hovered(), last - 1);
    // A crumb is a drop target for its folder; the bar's empty part is not.
    EXPECT_EQ(bar.drop_target_at(parent.center()), win.dir / "a");
    EXPECT_EQ(bar.drop_target_at({bar.bounds().right - 10, bar.bounds().center().y}), std::nullopt);
    win.click_at(parent.center());
    EXPECT_EQ(win.w->listing().current, win.dir / "a");
    // A press on the bar's empty part begins editing, holding the folder's text.
    win.click_at({bar.bounds().right - 10, bar.bounds().center().y});
    ASSERT_TRUE(bar.editing());
    EXPECT_EQ(bar.field().text(), (win.dir / "a").native());
    EXPECT_EQ(bar.drop_target_at(parent.center()), std::nullopt) << "no crumbs while typing";
    // A press elsewhere puts the field away.
    win.click_at(win.row_point(0));
    EXPECT_FALSE(bar.editing());
}

TEST(PathBar, CrumbKeysMoveAndEnterActs) {
    Window win({"a/b/"});
    win.w->navigate_to(win.dir / "a" / "b");
    win.layout();
    auto& bar = win.w->toolbar().path_bar();
    const std::size_t last = bar.trail().crumbs.size() - 1;
    win.w->set_focus_area(app::FocusArea::Breadcrumbs);
    // Entering the breadcrumbs focuses the current folder's crumb, the last one.
    EXPECT_EQ(bar.focused_crumb(), last);
    win.key(Key::Right);
    EXPECT_EQ(bar.focused_crumb(), last) << "stops at the last";
    // Only key presses move the focus; releases are ignored.
    win.send(KeyRelease{Key::Left, {}, {}});
    EXPECT_EQ(bar.focused_crumb(), last) << "releases do not move";
    win.key(Key::Left);
    EXPECT_EQ(bar.focused_crumb(), last - 1);
    win.key(Key::Home);
    EXPECT_EQ(bar.focused_crumb(), 0u);
    win.key(Key::Left);
    // Left stops at the first crumb.
    EXPECT_EQ(bar.focused_crumb(), 0u);
    win.key(Key::End);
    win.key(Key::Left);
    win.key(Key::Enter);
    EXPECT_EQ(win.w->listing().current, win.dir / "a");
    win.key(Key::End);
    // Enter on the current folder's crumb starts editing instead of navigating.
    win.key(Key::Enter);
    EXPECT_TRUE(bar.editing()) << "Enter on the current folder edits the path";
}

TEST(PathBar, TypedLocationOpensAndEscapeOpensNothing) {
    Window win({"a.txt"});
    std::filesystem::create_directories(win.env.home.path() / "docs");
    auto& bar = win.w->toolbar().path_bar();
    // Ctrl+L opens the field holding the current folder's path.
    win.chr("l", kCtrl);
    ASSERT_TRUE(bar.editing());
    EXPECT_EQ(bar.field().text(), win.dir.path().native());
    // The field alone has the focus: the list shows none while a path is typed, though keys
    // had put its ring on.
    win.key(Key::Down);
    // Down had put the list's focus ring on; reopening the field must leave only the field
    // focused.
    win.key(Key::Escape);
    win.chr("l", kCtrl);
    std::vector<std::string> focused;
    collect_focused(*win.w->access_node(), focused);
    EXPECT_EQ(focused, std::vector<std::string>{"files.path_input"});

    // Every key goes to the field: none of them is a shortcut while typing.
    win.seen.clear();
    // Shortcut chords and editing keys all go to the field, so no command may be pushed.
    for (auto* s : {"a", "c", "v", "h"}) win.chr(s, kCtrl);
    win.chr("?");
    win.key(Key::Backspace);
    win.key(Key::Delete);
    win.key(Key::F5);
    win.key(Key::Tab);
    EXPECT_TRUE(bar.editing());
    EXPECT_TRUE(win.seen.empty()) << "a shortcut ran while typing";
    EXPECT_FALSE(win.w->sheet());

    // Escape: back to the crumbs, nothing opened.
    win.key(Key::Escape);
    EXPECT_FALSE(bar.editing());
    EXPECT_TRUE(win.seen.empty());
    EXPECT_EQ(win.w->listing().current, win.dir.path());

    // "~/docs" opens the home's docs.
    win.chr("L", kCtrl);
    // "~/" is expanded to the isolated home.
    bar.field().set_text("~/docs");
    win.key(Key::Enter);
    EXPECT_FALSE(bar.editing());
    ASSERT_EQ(count_of<app::cmd::OpenLocation>(win.seen), 1u);
    EXPECT_EQ(win.w->listing().current, win.env.home.path() / "docs");
    // A relative name is taken below the current folder; a missing one shows the load error.
    win.chr("l", kCtrl);
    // A relative name is joined to the current folder; a missing folder is still opened and
    // reports a load error.
    bar.field().set_text("nowhere");
    win.key(Key::Enter);
    EXPECT_EQ(win.w->listing().current, win.env.home.path() / "docs" / "nowhere");
    EXPECT_TRUE(win.w->listing().load_error);
    // Backspace goes up again once the field is closed.
    win.key(Key::Backspace);
    EXPECT_EQ(win.w->listing().current, win.env.home.path() / "docs");

    // Another folder opened while typing puts the field away.
    win.chr("l", kCtrl);
    // Navigating from outside while the field is open closes it and rebuilds the crumbs.
    win.w->navigate_to(win.dir.path());
    win.layout();
    EXPECT_FALSE(bar.editing());
    EXPECT_EQ(crumb_labels(bar).back(), win.dir.path().filename().native());
}

TEST(PathBar, SuggestionsWhileTyping) {
    Window win;
    const auto& home = win.env.home.path();
    for (auto* d : {"Docs", "downloads", ".dotfiles", "music"}) std::filesystem::create_directories(home / d);
    std::ofstream(home / "diary.txt") << "x";
    auto& bar = win.w->toolbar().path_bar();
    auto texts = [&] {
        std::vector<std::string> out;
        for (const auto& s : bar.field().suggestions()) out.push_back(s.text);
        return out;
    };
    win.chr("l", kCtrl);
    // Ctrl+A selects the prefilled path, so the first typed character replaces it.
    win.chr("a", kCtrl);
    for (auto* c : {"~", "/", "D"}) win.chr(c);
    // Matching ignores case, folders get a trailing slash, and "music" does not match; ".dotfiles"
    // is hidden and not offered.
    EXPECT_EQ(texts(), (std::vector<std::string>{"~/Docs/", "~/downloads/", "~/diary.txt"}));
    win.chr(".");
    EXPECT_TRUE(texts().empty()) << "no name starts with \"d.\"";
    // Two Backspaces bring the text back to "~/".
    win.key(Key::Backspace);
    win.key(Key::Backspace);
    for (auto* c : {".", "d"}) win.chr(c);
    // A typed leading dot brings hidden names in.
    EXPECT_EQ(texts(), (std::vector<std::string>{"~/.dotfiles/"})) << "hidden ones once a dot is typed";
    // Taking a suggestion and confirming opens it.
    win.key(Key::Backspace);
    win.key(Key::Backspace);
    win.chr("d");
    // Down takes the first suggestion, and Enter opens it.
    win.key(Key::Down);
    win.key(Key::Enter);
    EXPECT_FALSE(bar.editing());
    // same_path is used because the suggestion ends in a slash.
    EXPECT_TRUE(sysdirs::same_path(win.w->listing().current, home / "Docs"));
}

TEST(Accessibility, ToolbarButtonsAndBreadcrumbs) {
    Window win({"a/b/"});
    win.w->navigate_to(win.dir / "a" / "b");
    win.layout();
    auto root = *win.w->access_node();
    const auto* tb = find_node(root, "files.toolbar");
    ASSERT_TRUE(tb);
    EXPECT_EQ(tb->role, a11y::Role::Toolbar);
    struct Want {
        const char* id;
        const char* name;
        bool disabled;
    } wants[] = {{"files.back", "files-back", false},
                 {"files.forward", "files-forward", true},
                 {"files.up", "files-up", false},
                 {"files.view_menu", "files-view-options", false}};
    for (const auto& w : wants) {
        const auto* n = find_node(*tb, w.id);
        ASSERT_TRUE(n) << w.id;
        EXPECT_EQ(n->name, i18n::tr(w.name));
        EXPECT_EQ(n->states.disabled, w.disabled) << w.id;
    }
    const auto* crumbs = find_node(*tb, "files.breadcrumbs");
    ASSERT_TRUE(crumbs);
    EXPECT_EQ(crumbs->name, i18n::tr("files-a11y-breadcrumbs"));
    ASSERT_GE(crumbs->children.size(), 3u);
    const auto& current = crumbs->children.back();
    // The current crumb is named with its full path through the current-breadcrumb message.
    EXPECT_EQ(current.name, i18n::tr_args("files-a11y-current-breadcrumb",
                                          i18n::MessageArgs().set("path", (win.dir / "a" / "b").native())));
    const auto& parent = crumbs->children[crumbs->children.size() - 2];
    EXPECT_EQ(parent.name,
              i18n::tr_args("files-a11y-open-folder", i18n::MessageArgs().set("path", (win.dir / "a").native())));

    // Activating a crumb is Enter on it.
    EXPECT_TRUE(win.w->access_action(parent.id, "activate"));
    win.layout();
    EXPECT_EQ(win.w->listing().current, win.dir / "a");
    auto again = *win.w->access_node();
    // The tree is read again after navigating, because the crumbs changed; activating the current
    // crumb starts editing.
    EXPECT_TRUE(win.w->access_action(find_node(again, "files.breadcrumbs")->children.back().id, "activate"));
    win.layout();
    EXPECT_TRUE(win.w->toolbar().path_bar().editing());
    EXPECT_TRUE(find_node(*win.w->access_node(), "files.path_input"));
}

// Pictures of the toolbar, wide and compact, and of the path bar while typing.
TEST(ToolbarDrawing, WideCompactAndEditing) {
    const char* dir = std::getenv("FILES_TEST_SHOTS");
    if (!dir) GTEST_SKIP() << "FILES_TEST_SHOTS names the folder for the pictures";
    Window win({"Documents/", "Downloads/", "Desktop/", "docs/", "dotfile", ".hidden/"});
    auto save = [&](const char* name) {
        // Renders the window, encodes it as a PNG and publishes it atomically into the named
        // folder.
        ASSERT_TRUE(publish_atomically(std::filesystem::path(dir) / name, *encode_png(win.render())));
    };
    win.w->set_view_mode(app::ViewMode::Grid);
    win.layout();
    save("toolbar-wide.png");
    // 700 px is below the 760 px compact threshold.
    win.root = Rect{0, 0, 700, 500};
    win.layout();
    save("toolbar-compact.png");
    win.root = Rect{0, 0, 1000, 700};
    win.chr("l", kCtrl);
    // The text ends in "/D" and "o" is typed after it, so the picture shows the field with
    // suggestions for "Do".
    win.w->toolbar().path_bar().field().set_text(win.dir.path().native() + "/D");
    win.chr("o");
    save("path-editing.png");
}

}  // namespace
}  // namespace files::testing
