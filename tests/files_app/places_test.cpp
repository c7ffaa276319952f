// The places sidebar and the favourites in the window: where rows stand at each text scale, the
// reorder drag, keys from an unset focus, the favourite menu, the context menus' Add and Remove,
// pinning a dragged folder and dropping files onto a place.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "files_app/menus.hpp"
#include "i18n/i18n.hpp"
#include "places_sidebar/places_sidebar.hpp"
#include "window_fixture.hpp"

using namespace files;
using namespace orvo_ui;
using files::testing::Window;
using namespace files::testing::keys;
using places::PlacesGeometry;
using places::ReorderPhase;
namespace cmd = files::app::cmd;
namespace fs = std::filesystem;

namespace {

fs::path favourites_file(const Window& win) { return win.env.home / ".config" / "orvo-files" / "favorites"; }

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts the window again on a favourites file holding these lines.
void with_favourites(Window& win, std::string_view text) {
    fs::create_directories(favourites_file(win).parent_path());
    std::ofstream(favourites_file(win), std::ios::binary) << text;
    win.restart();
}

std::vector<std::string> favourite_paths(const Window& win) {
    std::vector<std::string> out;
    for (const auto& f : win.w->favourites()) out.push_back(f.path.native());
    return out;
}

Rect row(const Window& win, std::size_t i) { return win.w->sidebar().geometry().row(i); }

template <class T>
std::vector<T> commands_of(const Window& win) {
    std::vector<T> out;
    for (const auto& c : win.seen)
        if (auto* v = std::get_if<T>(&c)) out.push_back(*v);
    return out;
}

// The open menu's item ids, separators as "—".
std::vector<std::string> menu_ids(const Window& win) {
    std::vector<std::string> out;
    if (auto* m = win.w->open_menu())
        for (const auto& i : m->items()) out.push_back(i.kind == MenuItem::Kind::Separator ? "—" : i.id);
    return out;
}

// Press on a file-view row, travel past the drag threshold, move to `to` and release there.
void drag_entry(Window& win, std::string_view name, Point to) {
    Point from = win.row_point(win.index_of(name));
    win.send(PointerMove{from, {}});
    win.send(PointerPress{from, PointerButton::Primary, {}});
    win.send(PointerMove{{from.x + 12, from.y + 4}, {}});
    ASSERT_TRUE(win.w->drag().active) << "no drag began from " << name;
    win.send(PointerMove{to, {}});
    win.send(PointerRelease{to, PointerButton::Primary, {}});
}

}  // namespace

// ---- geometry and the reorder arithmetic, as numbers ---------------------------------------

TEST(PlacesGeometry, HeadingsAndRowsAtEachTextScale) {
    const Rect bounds{0, 100, 232, 900};
    struct Case {
        float s;
        std::size_t favourites, system;
        float first_row_top, first_row_bottom;  // of all rows: a favourite when there is one
        float system_heading_top;
    };
    const Case cases[] = {
        {1, 3, 2, 138, 172, 100 + 12 + 26 + 3 * 34 + 12},
        {2, 3, 2, 164, 232, 100 + 12 + 52 + 3 * 68 + 12},
        {1, 1, 2, 138, 172, 184},
        {1, 0, 2, 138, 172, 112},  // no favourites: the System heading starts at top + 12
        {2, 0, 1, 164, 232, 112},
    };
    for (const auto& c : cases) {
        PlacesGeometry g{bounds, c.s, c.favourites, c.system};
        SCOPED_TRACE(::testing::Message() << "s " << c.s << ", " << c.favourites << " favourites");
        EXPECT_EQ(g.favourites_heading().has_value(), c.favourites > 0);
        EXPECT_FLOAT_EQ(g.system_heading().top, c.system_heading_top);
        EXPECT_FLOAT_EQ(g.row(0).top, c.favourites ? c.first_row_top : c.system_heading_top + 26 * c.s);
        EXPECT_FLOAT_EQ(g.row(0).bottom - g.row(0).top, 34 * c.s);
        EXPECT_FLOAT_EQ(g.row(0).left, 12);  // the margins do not scale
        EXPECT_FLOAT_EQ(g.row(0).right, 220);
        // Rows run on without gaps inside a section; the system rows follow their heading.
        const std::size_t last = c.favourites + c.system - 1;
        EXPECT_FLOAT_EQ(g.row(c.favourites).top, g.system_heading().bottom);
        EXPECT_FLOAT_EQ(g.row(last).bottom, g.system_heading().bottom + 34 * c.s * float(c.system));
    }
}

TEST(PlacesGeometry, HitTesting) {
    PlacesGeometry g{{0, 0, 232, 800}, 1, 2, 2};  // favourites 38..106, System heading 118..144, rows 144..212
    const std::pair<Point, std::optional<std::size_t>> cases[] = {
        {{100, 38}, 0},       {{100, 71.9f}, 0},   {{100, 72}, 1},          {{100, 105}, 1},
        {{100, 110}, std::nullopt},  // the margin after the favourites
        {{100, 130}, std::nullopt},  // the System heading
        {{100, 144}, 2},      {{100, 211}, 3},     {{100, 212}, std::nullopt},
        {{100, 20}, std::nullopt},   // the Favourites heading
        {{11, 50}, std::nullopt},    {{221, 50}, std::nullopt},  // beside the rows
        {{12, 50}, 0},        {{220, 50}, 0},
    };
    for (const auto& [p, want] : cases) EXPECT_EQ(g.hit(p), want) << p.x << "," << p.y;
}

TEST(PlacesReorder, TargetRoundsHalvesAwayFromZeroAndSlotsMakeRoom) {
    struct Case {
        std::size_t start;
        float displacement;
        std::size_t target;
    };
    const Case cases[] = {
        {1, 16.9f, 1}, {1, 17, 2},  {1, -16.9f, 1}, {1, -17, 0},  // half a row of 34 rounds away from zero
        {0, 500, 3},   {3, -500, 0}, {2, 0, 2},     {0, 3 * 34, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(places::reorder_target(c.start, c.displacement, 34, 4), c.target) << c.start << " by " << c.displacement;

    // The first of three dragged to the end: b and c move up a slot; dragged back, nothing moves.
    EXPECT_EQ(places::reorder_slot(1, 0, 2), 0u);
    EXPECT_EQ(places::reorder_slot(2, 0, 2), 1u);
    EXPECT_EQ(places::reorder_slot(1, 0, 0), 1u);
    EXPECT_EQ(places::reorder_slot(2, 0, 0), 2u);
    // The last dragged to the top: the others move down.
    EXPECT_EQ(places::reorder_slot(0, 2, 0), 1u);
    EXPECT_EQ(places::reorder_slot(1, 2, 0), 2u);
}

// ---- the window --------------------------------------------------------------------------------

TEST(PlacesWindow, RowsFollowTheTextScaleAndAClickOpensThePlace) {
    Window win({"a.txt"});
    with_favourites(win, "/fav/a\n/fav/b");
    const float top = win.w->sidebar().bounds().top;
    EXPECT_FLOAT_EQ(row(win, 0).top, top + 38);
    EXPECT_FLOAT_EQ(row(win, 0).bottom, top + 72);
    win.text.set_text_scale(2);
    win.root = Rect{0, 0, 1600, 900};  // wide enough that the sidebar stays beside the content
    win.layout();
    EXPECT_FLOAT_EQ(row(win, 0).top, top + 64);
    EXPECT_FLOAT_EQ(row(win, 0).bottom, top + 132);
    // Just inside the first row, then just inside the second.
    for (auto [y, want] : {std::pair{top + 131.0f, "/fav/a"}, std::pair{top + 133.0f, "/fav/b"}}) {
        win.seen.clear();
        win.click_at({60, y});
        auto nav = commands_of<cmd::Navigate>(win);
        ASSERT_EQ(nav.size(), 1u) << y;
        EXPECT_EQ(nav[0].path, want);
    }
    // A system row opens on the press, before any release.
    win.seen.clear();
    std::size_t root_row = win.w->favourites().size();
    win.send(PointerPress{row(win, root_row).center(), PointerButton::Primary, {}});
    EXPECT_EQ(win.w->listing().current, "/");
}

TEST(PlacesWindow, DraggingAFavouriteReordersThemAndSavesTheOrder) {
    Window win({"a.txt"});
    with_favourites(win, "/fav/a\n/fav/b\n/fav/c");
    const fs::path shown = win.w->listing().current;
    const float h = row(win, 0).height();
    Point press = row(win, 0).center();

    win.send(PointerMove{press, {}});
    win.send(PointerPress{press, PointerButton::Primary, {}});
    EXPECT_EQ(win.w->sidebar().reorder().phase, ReorderPhase::Pressed);
    win.send(PointerMove{{press.x + 3, press.y + 3}, {}});
    EXPECT_EQ(win.w->sidebar().reorder().phase, ReorderPhase::Pressed) << "4.2 pixels is still a click";
    win.send(PointerMove{{press.x, press.y + 4 * h}, {}});  // past the last row
    EXPECT_EQ(win.w->sidebar().reorder().phase, ReorderPhase::Dragging);
    EXPECT_EQ(win.w->sidebar().reorder().target, 2u);
    (void)win.render();  // the others drawn in their new slots, the card over them
    win.send(PointerRelease{{press.x, press.y + 4 * h}, PointerButton::Primary, {}});
    EXPECT_EQ(favourite_paths(win), (std::vector<std::string>{"/fav/b", "/fav/c", "/fav/a"}));
    EXPECT_EQ(read_all(favourites_file(win)), "/fav/b\n/fav/c\n/fav/a");
    EXPECT_TRUE(commands_of<cmd::Navigate>(win).empty()) << "a drag is no click";
    EXPECT_EQ(win.w->listing().current, shown);
    EXPECT_EQ(win.w->sidebar().reorder().phase, ReorderPhase::Idle);

    // Away and back onto its own slot: nothing is pushed.
    win.seen.clear();
    press = row(win, 1).center();
    win.send(PointerPress{press, PointerButton::Primary, {}});
    win.send(PointerMove{{press.x, press.y + h}, {}});
    EXPECT_EQ(win.w->sidebar().reorder().target, 2u);
    win.send(PointerMove{{press.x, press.y + 6}, {}});
    win.send(PointerRelease{{press.x, press.y + 6}, PointerButton::Primary, {}});
    EXPECT_TRUE(win.seen.empty()) << "a release on its own slot pushed a command";
    EXPECT_EQ(favourite_paths(win), (std::vector<std::string>{"/fav/b", "/fav/c", "/fav/a"}));

    // Released over the content, the drag still ends where the pointer's height says.
    press = row(win, 2).center();
    win.send(PointerPress{press, PointerButton::Primary, {}});
    Point over_list{600, press.y - 2 * h};
    win.send(PointerMove{over_list, {}});
    win.send(PointerRelease{over_list, PointerButton::Primary, {}});
    EXPECT_EQ(favourite_paths(win), (std::vector<std::string>{"/fav/a", "/fav/b", "/fav/c"}));

    // The order is what the next start reads.
    win.restart();
    EXPECT_EQ(favourite_paths(win), (std::vector<std::string>{"/fav/a", "/fav/b", "/fav/c"}));
}

TEST(PlacesWindow, KeysStartFromTheStoredFocusElseTheCurrentPlaceElseTheFirst) {
    // Rows: /fav/a, /fav/b, /fav/c, Root, Trash.
    struct Case {
        const char* what;
        std::optional<fs::path> shown;  // the folder on screen ("trash": the Trash); the fixture's own when none
        Key key;
        std::size_t focused;
    };
    const Case cases[] = {
        {"no place shown: from the first row", std::nullopt, Key::Down, 1},
        {"no place shown, Up stays on the first", std::nullopt, Key::Up, 0},
        {"a favourite shown: from its row", "/fav/b/", Key::Down, 2},
        {"Root shown: from its row", "/", Key::Up, 2},
        {"End", std::nullopt, Key::End, 4},
        {"Trash shown: Down stays on the last", "trash", Key::Down, 4},
    };
    for (const auto& c : cases) {
        Window win({"a.txt"});
        with_favourites(win, "/fav/a\n/fav/b\n/fav/c");
        if (c.shown) {
            win.w->navigate_to(*c.shown == "trash" ? *model::trash_files_folder() : *c.shown);
            win.layout();
        }
        win.key(Key::Tab);
        ASSERT_EQ(win.w->focus_area(), app::FocusArea::Sidebar);
        win.key(c.key, kCtrl);  // whatever modifiers are held
        EXPECT_EQ(win.w->sidebar().focus_row(), c.focused) << c.what;
    }

    // Enter opens the focused row; once set, the focus stays where the keys put it.
    Window win({"a.txt"});
    with_favourites(win, "/fav/a\n/fav/b\n/fav/c");
    win.key(Key::Tab);
    win.key(Key::End);
    win.key(Key::Up);
    win.key(Key::Enter);
    EXPECT_EQ(win.w->listing().current, "/");
    win.key(Key::Home);
    win.key(Key::Down);
    EXPECT_EQ(win.w->sidebar().focus_row(), 1u) << "from the stored focus, not from the current place's row";
}

TEST(PlacesWindow, TheFavouriteMenuOffersRemoveExceptOnHome) {
    Window win({"a.txt"});
    with_favourites(win, win.env.home.path().native() + "\n/fav/a");
    // Home: Open only.
    win.send(PointerMove{row(win, 0).center(), {}});
    win.send(PointerPress{row(win, 0).center(), PointerButton::Secondary, {}});
    EXPECT_EQ(menu_ids(win), std::vector<std::string>{"files-menu-open"});
    win.key(Key::Escape);
    // A system row has no menu of its own.
    win.send(PointerPress{row(win, 2).center(), PointerButton::Secondary, {}});
    EXPECT_FALSE(win.w->open_menu());

    // Another favourite, from the keyboard: Open, then Remove, which unpins it.
    win.key(Key::Tab);
    win.key(Key::Home);
    win.key(Key::Down);
    win.key(Key::Menu);
    EXPECT_EQ(menu_ids(win), (std::vector<std::string>{"files-menu-open", "—", "files-menu-remove-favourite"}));
    win.key(Key::Down);
    win.key(Key::Down);
    win.key(Key::Enter);
    EXPECT_EQ(favourite_paths(win), std::vector<std::string>{win.env.home.path().native()});
    EXPECT_EQ(win.w->status_message(), i18n::tr("files-removed-favourite"));
    EXPECT_EQ(read_all(favourites_file(win)), win.env.home.path().native());
}

TEST(PlacesWindow, TheContextMenusPinAndUnpinFolders) {
    Window win({"Projects/", "notes.txt"});
    const std::string home = win.env.home.path().native();
    ASSERT_EQ(favourite_paths(win), std::vector<std::string>{home}) << "the defaults of an empty home";
    auto choose = [&](std::string_view id) {
        auto* m = win.w->open_menu();
        ASSERT_TRUE(m);
        for (const auto& i : m->items())
            if (i.id == id) {
                win.w->choose_menu_item(i.tag);
                win.layout();
                return;
            }
        FAIL() << id << " is not in the menu";
    };
    auto open_on = [&](std::string_view name) {
        win.click_at(win.row_point(win.index_of(name)));
        win.send(PointerPress{win.row_point(win.index_of(name)), PointerButton::Secondary, {}});
    };
    open_on("Projects");
    choose("files-menu-add-favourite");
    const std::string projects = (win.dir / "Projects").native();
    EXPECT_EQ(favourite_paths(win), (std::vector<std::string>{home, projects}));
    EXPECT_EQ(win.w->status_message(), i18n::tr("files-added-favourite"));
    EXPECT_EQ(read_all(favourites_file(win)), home + "\n" + projects);

    open_on("notes.txt");
    for (const auto& id : menu_ids(win)) EXPECT_EQ(id.find("favourite"), std::string::npos) << "offered for a file";
    win.key(Key::Escape);

    open_on("Projects");
    choose("files-menu-remove-favourite");
    EXPECT_EQ(favourite_paths(win), std::vector<std::string>{home});

    // The background's menu is about the folder shown.
    win.send(PointerPress{win.background_point(), PointerButton::Secondary, {}});
    choose("files-menu-add-favourite");
    EXPECT_EQ(favourite_paths(win), (std::vector<std::string>{home, win.dir.path().native()}));
}

TEST(PlacesWindow, AFolderDraggedOntoTheSidebarIsPinnedAndFilesDroppedOnAPlaceMoveThere) {
    Window win({"Projects/", "Other/", "notes.txt", "b.txt"});
    const fs::path home = win.env.home.path();
    const Rect sidebar = win.w->sidebar().bounds();
    const Point below_rows{sidebar.center().x, sidebar.bottom - 40};
    const Point on_home = row(win, 0).center();

    // A folder, released below the rows: pinned, not moved.
    drag_entry(win, "Projects", below_rows);
    EXPECT_TRUE(win.w->is_favourite(win.dir / "Projects"));
    EXPECT_TRUE(fs::is_directory(win.dir / "Projects"));
    EXPECT_EQ(win.w->status_message(), i18n::tr("files-added-favourite"));

    // A folder released on a place's row is pinned too: pinning wins whenever it applies.
    drag_entry(win, "Other", on_home);
    win.settle();
    EXPECT_TRUE(win.w->is_favourite(win.dir / "Other"));
    EXPECT_TRUE(fs::is_directory(win.dir / "Other"));
    EXPECT_FALSE(fs::exists(home / "Other"));

    // A file on a place's row moves there; below the rows it goes nowhere.
    drag_entry(win, "notes.txt", on_home);
    win.settle();
    EXPECT_TRUE(fs::exists(home / "notes.txt"));
    EXPECT_FALSE(fs::exists(win.dir / "notes.txt"));
    EXPECT_EQ(win.w->favourites().size(), 3u);
    drag_entry(win, "b.txt", below_rows);
    win.settle();
    EXPECT_TRUE(fs::exists(win.dir / "b.txt"));

    // Two entries, a folder among them, are moved onto the place rather than pinned.
    win.click_at(win.row_point(win.index_of("Projects")));
    win.click_at(win.row_point(win.index_of("b.txt")), kCtrl);
    ASSERT_EQ(win.selected().size(), 2u);
    drag_entry(win, "Projects", on_home);
    win.settle();
    EXPECT_TRUE(fs::is_directory(home / "Projects"));
    EXPECT_TRUE(fs::exists(home / "b.txt"));
    EXPECT_EQ(win.w->favourites().size(), 3u);
}

TEST(PlacesWindow, WhileAFolderIsOverTheSidebarItShowsWhereItWouldBePinned) {
    Window win({"Projects/", "notes.txt"});
    Point from = win.row_point(win.index_of("Projects"));
    win.send(PointerPress{from, PointerButton::Primary, {}});
    win.send(PointerMove{{from.x + 12, from.y}, {}});
    win.send(PointerMove{row(win, 0).center(), {}});
    EXPECT_TRUE(win.w->sidebar().pin_hint());
    EXPECT_FALSE(win.w->drag().target) << "the place's row is no drop target while pinning applies";
    win.send(PointerMove{from, {}});
    EXPECT_FALSE(win.w->sidebar().pin_hint());
    win.key(Key::Escape);

    // A file over a place's row: that row is where it would go.
    from = win.row_point(win.index_of("notes.txt"));
    win.send(PointerPress{from, PointerButton::Primary, {}});
    win.send(PointerMove{{from.x + 12, from.y}, {}});
    win.send(PointerMove{row(win, 0).center(), {}});
    EXPECT_FALSE(win.w->sidebar().pin_hint());
    ASSERT_TRUE(win.w->drag().target);
    EXPECT_EQ(win.w->drag().target->folder, win.env.home.path());
    EXPECT_EQ(win.w->drag().target->highlight, win.w->sidebar().highlight_rect(0));
}

TEST(PlacesWindow, AccessibilityNamesEachRowWithItsSectionAndPath) {
    Window win({"a.txt"});
    with_favourites(win, "/fav/a");
    win.w->navigate_to("/");
    win.layout();
    auto tree = win.w->access_node();
    const a11y::AccessNode* places = nullptr;
    for (const auto& c : tree->children)
        if (c.id == "places_sidebar") places = &c;
    ASSERT_TRUE(places);
    EXPECT_EQ(places->name, i18n::tr("files-a11y-places"));
    ASSERT_EQ(places->children.size(), 3u);
    auto description = [](const char* section, const char* path) {
        return i18n::tr_args("files-a11y-place-description",
                             i18n::MessageArgs().set("section", i18n::tr(section)).set("path", path));
    };
    EXPECT_EQ(places->children[0].name, "a");
    EXPECT_EQ(places->children[0].description, description("files-a11y-favourite", "/fav/a"));
    EXPECT_EQ(places->children[1].name, i18n::tr("files-place-root"));
    EXPECT_EQ(places->children[1].description, description("files-a11y-system-location", "/"));
    EXPECT_TRUE(places->children[1].states.selected);
    EXPECT_FALSE(places->children[0].states.selected);
    EXPECT_EQ(places->children[2].name, i18n::tr("files-place-trash"));

    // The reader's context-menu action on a favourite opens its menu; on a system place it is none.
    EXPECT_FALSE(win.w->access_action("place:1", "show_menu"));
    EXPECT_TRUE(win.w->access_action("place:0", "show_menu"));
    EXPECT_EQ(menu_ids(win), (std::vector<std::string>{"files-menu-open", "—", "files-menu-remove-favourite"}));
    win.key(Key::Escape);
    EXPECT_TRUE(win.w->access_action("place:2", "activate"));
    EXPECT_EQ(win.w->listing().current, *model::trash_files_folder());
}
