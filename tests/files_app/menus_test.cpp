// The context, Sort and View options menus: their contents as data for every kind of place, and
// the window opening them (secondary press, Menu key, Shift+F10, toolbar commands), routing
// events to them first and running the chosen item.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "command/paste_job.hpp"
#include "fileops/trash.hpp"
#include "files_app/menus.hpp"
#include "i18n/i18n.hpp"
#include "toolbar/toolbar.hpp"
#include "window_fixture.hpp"

using namespace files;
using namespace orvo_ui;
using files::testing::ScopedEnv;
using files::testing::TempDir;
using files::testing::Window;
using namespace files::testing::keys;
namespace menus = files::app::menus;
namespace cmd = files::app::cmd;

namespace {

// Stands for a separator in shape strings; the expected strings below use the same dash.
constexpr const char* kSep = "—";

// The menu as a list of ids, separators as "—" and a submenu's items in brackets after it.
std::string shape(const menus::Menu& m) {
    std::string out;
    for (const auto& i : m) {
        if (!out.empty()) out += " ";
        if (i.kind == menus::Item::Kind::Separator) out += kSep;
        else out += i.id;
        // A submenu's own shape follows its id in brackets, e.g. "files-menu-new-file
        // [files-new-from-template files-new-from-template]".
        if (i.kind == menus::Item::Kind::Submenu) out += " [" + shape(i.items) + "]";
    }
    return out;
}

// Depth-first: each item is checked before its submenu, so the first match in menu order wins.
// Returns nullptr when no item at any depth has the id.
const menus::Item* find(const menus::Menu& m, std::string_view id) {
    for (const auto& i : m) {
        if (i.id == id) return &i;
        if (auto* sub = find(i.items, id)) return sub;
    }
    return nullptr;
}

// The tail that menus outside the Trash and archives end with: the four sort keys, then Open
// Terminal, each group after a separator.
const std::string kSorts =
    "— files-menu-sort-name files-menu-sort-size files-menu-sort-type files-menu-sort-date — "
    "files-menu-open-terminal";

// A menu for an entry in a fixed folder. target is the index the menu is about, given apart from
// the selection list.
menus::MenuContext on_entry(std::size_t target, std::vector<menus::SelectedEntry> selection) {
    menus::MenuContext c;
    c.current = "/home/u/Documents";
    c.target = target;
    c.selection = std::move(selection);
    return c;
}

}  // namespace

// Each case builds its context fresh and compares the whole menu as a shape string, so order,
// separators and submenus are all checked.
TEST(ContextMenu, ContentsForEachPlace) {
    const std::vector<std::filesystem::path> two_templates{"/t/Letter.odt", "/t/notes.txt"};
    struct Case {
        const char* what;
        std::function<menus::MenuContext()> context;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"background, empty clipboard, no templates: New Folder comes first",
         [] { return menus::MenuContext{}; },
         "files-menu-new-folder — files-menu-show-hidden " + kSorts},
        {"background with something to paste, templates and hidden files shown",
         [&] {
             menus::MenuContext c;
             // A non-empty clipboard puts Paste first, the two templates give a New File submenu
             // with two items, and showing hidden files offers the hide item instead.
             c.clipboard_empty = false;
             c.templates = two_templates;
             c.show_hidden = true;
             return c;
         },
         "files-menu-paste — files-menu-new-folder files-menu-new-file [files-new-from-template "
         "files-new-from-template] — files-menu-hide-hidden " +
             kSorts},
        {"an archive file among the selection",
         [] { return on_entry(1, {{0, "notes.txt", false}, {1, "Photos.TAR.GZ", false}}); },
         "files-menu-open files-menu-rename — files-menu-cut files-menu-copy files-archive-extract-here "
         "files-archive-compress — files-menu-move-trash — files-menu-show-hidden " +
             kSorts},
        {"no archive file (a folder named like one is none); one folder may be pinned or sent nearby",
         [] { return on_entry(0, {{0, "backup.zip", true, "/home/u/Documents/backup.zip"}}); },
         "files-menu-open files-menu-rename — files-menu-cut files-menu-copy files-menu-send-nearby "
         "files-archive-compress — "
         "files-menu-move-trash — files-menu-add-favourite — files-menu-show-hidden " +
             kSorts},
        {"Trash background holds only Empty Trash",
         [] {
             // In the Trash, the clipboard and templates are ignored: the background menu is Empty
             // Trash alone.
             menus::MenuContext c;
             c.in_trash = true;
             c.clipboard_empty = false;
             c.templates = {"/t/a.txt"};
             return c;
         },
         "files-menu-empty-trash"},
        {"Trash entry",
         [] {
             // An entry in the Trash offers Restore and Delete Permanently instead of the usual
             // editing items.
             auto c = on_entry(0, {{0, "old.txt", false}});
             c.in_trash = true;
             return c;
         },
         "files-menu-open — files-menu-restore files-menu-delete-permanently — files-menu-empty-trash"},
        {"inside an archive, background", [] {
             menus::MenuContext c;
             // Inside an archive, the background holds only Extract, even with a non-empty
             // clipboard.
             c.inside_archive = true;
             c.clipboard_empty = false;
             return c;
         },
         "files-archive-extract"},
        {"inside an archive, on an entry", [] {
             // An entry inside an archive can be opened or extracted, and nothing more.
             auto c = on_entry(0, {{0, "inner.txt", false}});
             c.inside_archive = true;
             return c;
         },
         "files-menu-open — files-archive-extract"},
    };
    for (const auto& c : cases) EXPECT_EQ(shape(menus::context_menu(c.context())), c.expected) << c.what;
}

// Checks the command alternative behind each item, with the menu about entry 3 and the listing
// sorted by size.
TEST(ContextMenu, ItemsIssueTheirCommands) {
    auto c = on_entry(3, {{3, "a.zip", false}});
    c.sort_key = model::SortKey::Size;
    auto entry = menus::context_menu(c);
    auto open = find(entry, "files-menu-open");
    ASSERT_TRUE(open && open->command);
    ASSERT_TRUE(std::holds_alternative<cmd::OpenEntry>(*open->command));
    EXPECT_EQ(std::get<cmd::OpenEntry>(*open->command).index, 3u) << "Open opens the entry the menu is about";

    // True when the item exists, has a command, and that command holds the same alternative as the
    // probe's type; the probe's value is ignored.
    auto is = [&](const menus::Menu& m, std::string_view id, auto probe) {
        auto* i = find(m, id);
        return i && i->command && std::holds_alternative<decltype(probe)>(*i->command);
    };
    EXPECT_TRUE(is(entry, "files-menu-rename", cmd::BeginRename{}));
    EXPECT_TRUE(is(entry, "files-menu-cut", cmd::Cut{}));
    EXPECT_TRUE(is(entry, "files-menu-copy", cmd::Copy{}));
    EXPECT_TRUE(is(entry, "files-archive-extract-here", cmd::ExtractHere{}));
    EXPECT_TRUE(is(entry, "files-archive-compress", cmd::CompressZip{}));
    EXPECT_TRUE(is(entry, "files-menu-move-trash", cmd::DeleteSelection{}));
    EXPECT_TRUE(is(entry, "files-menu-show-hidden", cmd::ToggleHidden{}));
    EXPECT_TRUE(is(entry, "files-menu-open-terminal", cmd::OpenTerminal{}));
    // Each sort item sets its own key, and only the current key, Size, is marked.
    const std::pair<const char*, model::SortKey> sorts[] = {{"files-menu-sort-name", model::SortKey::Name},
                                                            {"files-menu-sort-size", model::SortKey::Size},
                                                            {"files-menu-sort-type", model::SortKey::Type},
                                                            {"files-menu-sort-date", model::SortKey::Modified}};
    for (auto [id, key] : sorts) {
        auto* i = find(entry, id);
        ASSERT_TRUE(i && i->command && std::holds_alternative<cmd::SetSortKey>(*i->command)) << id;
        EXPECT_EQ(std::get<cmd::SetSortKey>(*i->command).key, key) << id;
        EXPECT_EQ(i->marked, key == model::SortKey::Size) << id;
    }

    // A background with a clipboard and two templates, one with an extension and one without.
    menus::MenuContext bg;
    bg.clipboard_empty = false;
    bg.templates = {"/t/Letter.odt", "/t/Plain"};
    auto background = menus::context_menu(bg);
    EXPECT_TRUE(is(background, "files-menu-paste", cmd::Paste{}));
    EXPECT_TRUE(is(background, "files-menu-new-folder", cmd::NewFolder{}));
    auto* sub = find(background, "files-menu-new-file");
    ASSERT_TRUE(sub);
    ASSERT_EQ(sub->items.size(), 2u);
    // Each template item carries its template's path. Its label names the file without the
    // extension: Letter.odt gives Letter, and Plain stays Plain.
    for (std::size_t k = 0; k < 2; ++k) {
        const auto& t = sub->items[k];
        ASSERT_TRUE(t.command && std::holds_alternative<cmd::NewFile>(*t.command));
        EXPECT_EQ(std::get<cmd::NewFile>(*t.command).template_path, bg.templates[k]);
    }
    EXPECT_EQ(sub->items[0].label, i18n::tr_args("files-new-from-template", i18n::MessageArgs().set("name", "Letter")));
    EXPECT_EQ(sub->items[1].label, i18n::tr_args("files-new-from-template", i18n::MessageArgs().set("name", "Plain")));

    // The Trash entry's Delete Permanently issues the same DeleteSelection alternative as Move to
    // Trash does elsewhere.
    auto t = on_entry(0, {{0, "x", false}});
    t.in_trash = true;
    auto trash = menus::context_menu(t);
    EXPECT_TRUE(is(trash, "files-menu-restore", cmd::Restore{}));
    EXPECT_TRUE(is(trash, "files-menu-delete-permanently", cmd::DeleteSelection{}));
    EXPECT_TRUE(is(trash, "files-menu-empty-trash", cmd::EmptyTrashRequest{}));
    // With both the Trash and the archive flag set, the menu still offers Extract.
    t.inside_archive = true;
    EXPECT_TRUE(is(menus::context_menu(t), "files-archive-extract", cmd::ExtractArchive{}));
}

// Add or Remove Favourite appears only for one selected folder, or for the background of a folder
// that still exists. Which of the two depends on whether the path is already a favourite.
TEST(ContextMenu, FavouriteItemsForOneFolderOrTheFolderShown) {
    const favorites::FavouriteList favourites = {{"Home", "/home/u", favorites::PlaceKind::Home},
                                                 {"Pinned", "/home/u/Documents/Pinned", favorites::PlaceKind::Folder}};
    struct Case {
        const char* what;
        std::function<menus::MenuContext()> context;
        std::optional<std::string> id;  // the favourite item, if any
        std::filesystem::path path;      // what it adds or removes
    };
    // One selected folder under Documents, with both favourites known.
    auto folder = [&](const char* name) {
        auto c = on_entry(0, {{0, name, true, std::filesystem::path("/home/u/Documents") / name}});
        c.favourites = favourites;
        return c;
    };
    // The background of Pinned, written with a trailing slash; is_folder false stands for a folder
    // that has gone.
    auto background = [&](bool is_folder) {
        menus::MenuContext c;
        c.current = "/home/u/Documents/Pinned/";
        c.current_is_folder = is_folder;
        c.favourites = favourites;
        return c;
    };
    const std::vector<Case> cases = {
        {"one folder", [&] { return folder("Music"); }, "files-menu-add-favourite", "/home/u/Documents/Music"},
        {"one pinned folder", [&] { return folder("Pinned"); }, "files-menu-remove-favourite", "/home/u/Documents/Pinned"},
        {"one file", [&] {
             auto c = on_entry(0, {{0, "a.txt", false, "/home/u/Documents/a.txt"}});
             c.favourites = favourites;
             return c;
         },
         std::nullopt, {}},
        {"two folders", [&] {
             // Two folders and no favourites: a multiple selection gets no favourite item.
             auto c = on_entry(0, {{0, "A", true, "/home/u/Documents/A"}, {1, "B", true, "/home/u/Documents/B"}});
             return c;
         },
         std::nullopt, {}},
        {"the background of a pinned folder (compared component by component)", [&] { return background(true); },
         "files-menu-remove-favourite", "/home/u/Documents/Pinned/"},
        {"the background of a folder that has gone", [&] { return background(false); }, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        auto m = menus::context_menu(c.context());
        const menus::Item* add = find(m, "files-menu-add-favourite");
        const menus::Item* remove = find(m, "files-menu-remove-favourite");
        // In the cases with no expected item, neither Add nor Remove may appear.
        if (!c.id) {
            EXPECT_FALSE(add || remove) << c.what;
            continue;
        }
        const menus::Item* item = find(m, *c.id);
        ASSERT_TRUE(item && item->command) << c.what;
        // The opposite item must be absent, so a folder is never offered both.
        EXPECT_FALSE(*c.id == "files-menu-add-favourite" ? remove : add) << c.what << ": both offered";
        // The path comes from whichever of the two alternatives the item holds.
        std::filesystem::path got = std::holds_alternative<cmd::AddFavourite>(*item->command)
                                        ? std::get<cmd::AddFavourite>(*item->command).path
                                        : std::get<cmd::RemoveFavourite>(*item->command).path;
        EXPECT_EQ(got, c.path) << c.what;
        // A separator stands before it.
        auto at = std::size_t(item - m.data());
        ASSERT_GT(at, 0u);
        EXPECT_EQ(m[at - 1].kind, menus::Item::Kind::Separator) << c.what;
    }

    // The favourite's own menu: only Open on Home, whichever way its path is written.
    auto shape_of = [&](const char* p) { return shape(menus::favourite_menu(p, favourites)); };
    // Home written with a trailing slash still matches its favourite, and Home offers no removal.
    EXPECT_EQ(shape_of("/home/u/"), "files-menu-open");
    EXPECT_EQ(shape_of("/home/u/Documents/Pinned"), "files-menu-open — files-menu-remove-favourite");
    // Open on a favourite navigates to the favourite's path.
    auto open = menus::favourite_menu("/home/u/Documents/Pinned", favourites).front();
    ASSERT_TRUE(open.command && std::holds_alternative<cmd::Navigate>(*open.command));
    EXPECT_EQ(std::get<cmd::Navigate>(*open.command).path, "/home/u/Documents/Pinned");
}

// With Modified and descending set, exactly the date and descending items are marked; separators
// are skipped in the check.
TEST(SortMenu, MarksTheKeyAndDirection) {
    menus::MenuContext c;
    c.sort_key = model::SortKey::Modified;
    c.descending = true;
    auto m = menus::sort_menu(c);
    EXPECT_EQ(shape(m),
              "files-sort-name files-sort-size files-sort-type files-sort-date — files-sort-ascending "
              "files-sort-descending");
    for (const auto& i : m) {
        if (i.kind != menus::Item::Kind::Action) continue;
        EXPECT_EQ(i.marked, i.id == "files-sort-date" || i.id == "files-sort-descending") << i.id;
    }
    auto* asc = find(m, "files-sort-ascending");
    // Ascending sets descending to false rather than toggling it.
    ASSERT_TRUE(asc && std::holds_alternative<cmd::SetDescending>(*asc->command));
    EXPECT_FALSE(std::get<cmd::SetDescending>(*asc->command).descending);
    auto* date = find(m, "files-sort-date");
    EXPECT_EQ(std::get<cmd::SetSortKey>(*date->command).key, model::SortKey::Modified);
}

// View menu shapes for each toolbar width and place. The compact toolbar puts List/Grid and a Sort
// by submenu at the top.
TEST(ViewMenu, ContentsForEachToolbarAndPlace) {
    const std::string kTail = "— files-menu-open-terminal — files-shortcuts-title";
    // The compact head: the view modes, then the sort menu nested as a submenu.
    const std::string kCompactHead =
        "files-view-list files-view-grid — files-sort-by [files-sort-name files-sort-size files-sort-type "
        "files-sort-date — files-sort-ascending files-sort-descending] —";
    struct Case {
        const char* what;
        std::function<void(menus::MenuContext&)> set;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"wide toolbar, nothing extra", [](auto&) {}, "files-menu-new-folder — files-menu-show-hidden " + kTail},
        {"compact toolbar that can go forward",
         [](auto& c) {
             // Compact, with a forward step available, puts Forward first, above the compact head.
             c.compact = true;
             c.can_go_forward = true;
         },
         "files-forward — " + kCompactHead + " files-menu-new-folder — files-menu-show-hidden " + kTail},
        {"compact toolbar without forward",
         [](auto& c) { c.compact = true; },
         kCompactHead + " files-menu-new-folder — files-menu-show-hidden " + kTail},
        {"templates and an undo record",
         [](auto& c) {
             // A template adds the New File submenu, and an undo record adds Undo after its own
             // separator.
             c.templates = {"/t/a.txt"};
             c.undo_available = true;
         },
         "files-menu-new-folder files-menu-new-file [files-new-from-template] — files-undo-move-trash — "
         "files-menu-show-hidden " +
             kTail},
        {"the Trash", [](auto& c) { c.in_trash = true; },
         "files-menu-new-folder — files-menu-show-hidden — files-menu-empty-trash " + kTail},
        {"inside an archive, wide",
         [](auto& c) {
             // Inside an archive, templates and undo are ignored, and the wide menu is Extract
             // alone.
             c.inside_archive = true;
             c.undo_available = true;
             c.templates = {"/t/a.txt"};
         },
         "files-archive-extract"},
        {"inside an archive, compact",
         [](auto& c) {
             c.inside_archive = true;
             c.compact = true;
         },
         kCompactHead + " files-archive-extract"},
    };
    // Each case starts from a default context and changes only what its setter sets.
    for (const auto& k : cases) {
        menus::MenuContext c;
        k.set(c);
        EXPECT_EQ(shape(menus::view_menu(c)), k.expected) << k.what;
    }
}

// Everything is switched on, to check the marks and the commands of items that appear only on the
// compact toolbar or in special places.
TEST(ViewMenu, MarksAndCommands) {
    menus::MenuContext c;
    c.compact = true;
    c.can_go_forward = true;
    c.view_mode = app::ViewMode::Grid;
    c.show_hidden = true;
    c.undo_available = true;
    c.in_trash = true;
    auto m = menus::view_menu(c);
    auto* grid = find(m, "files-view-grid");
    auto* list = find(m, "files-view-list");
    ASSERT_TRUE(grid && list);
    EXPECT_TRUE(grid->marked);
    EXPECT_FALSE(list->marked);
    // The unmarked List item still carries its SetViewMode command for List.
    EXPECT_EQ(std::get<cmd::SetViewMode>(*list->command).mode, app::ViewMode::List);
    EXPECT_TRUE(find(m, "files-menu-show-hidden")->marked) << "marked while hidden files are shown";
    EXPECT_TRUE(std::holds_alternative<cmd::Forward>(*find(m, "files-forward")->command));
    EXPECT_TRUE(std::holds_alternative<cmd::Undo>(*find(m, "files-undo-move-trash")->command));
    EXPECT_TRUE(std::holds_alternative<cmd::EmptyTrashRequest>(*find(m, "files-menu-empty-trash")->command));
    EXPECT_TRUE(std::holds_alternative<cmd::ShowShortcuts>(*find(m, "files-shortcuts-title")->command));
    EXPECT_EQ(find(m, "files-sort-by")->kind, menus::Item::Kind::Submenu);
    // Once show_hidden is unset, a freshly built menu has no mark on the item.
    c.show_hidden = false;
    EXPECT_FALSE(find(menus::view_menu(c), "files-menu-show-hidden")->marked);
}

// Case is ignored; tar.gz matches even without a dot before tar, as in notar.gz. A bare .gz,
// .tar.bz2, or .zip followed by another extension do not match. The last name, with raw bytes
// before .zip, is refused despite its suffix.
TEST(ContextMenu, ArchiveNames) {
    const std::pair<std::string_view, bool> cases[] = {
        {"a.zip", true},         {"REPORT.ZIP", true},  {"x.tar", true},        {"x.tgz", true},
        {"photos.tar.gz", true}, {"x.TaR.Gz", true},    {"x.gz", false},        {"zip", false},
        {"a.zip.txt", false},    {"notar.gz", true},    {"a.tar.bz2", false},   {"\xff\xfe.zip", false},
    };
    for (auto [name, archive] : cases) EXPECT_EQ(menus::is_archive_name(name), archive) << name;
}

// ---- the window -------------------------------------------------------------------------

namespace {

// Depth-first over the window's menu items, returning the tag of the first Action with the id;
// submenus themselves never match.
std::optional<std::uint32_t> tag_of(const std::vector<MenuItem>& items, std::string_view id) {
    for (const auto& i : items) {
        if (i.kind == MenuItem::Kind::Action && i.id == id) return i.tag;
        if (auto t = tag_of(i.items, id)) return t;
    }
    return std::nullopt;
}

// Empty when no menu is open or the menu has no items.
std::string first_item(const Window& win) {
    auto* m = win.w->open_menu();
    return m && !m->items().empty() ? m->items().front().id : "";
}

bool has_item(const Window& win, std::string_view id) {
    auto* m = win.w->open_menu();
    return m && tag_of(m->items(), id).has_value();
}

// Chooses the open menu's item as a person would.
void choose(Window& win, std::string_view id) {
    // choose_menu_item takes the item's tag, not its id; a false return fails the test.
    auto* m = win.w->open_menu();
    ASSERT_TRUE(m) << "no menu is open";
    auto tag = tag_of(m->items(), id);
    ASSERT_TRUE(tag) << id << " is not in the open menu";
    ASSERT_TRUE(win.w->choose_menu_item(*tag));
    win.layout();
}

// Presses and releases on a first-level item, as a person picks it with the pointer.
void click_item(Window& win, std::string_view id) {
    // Only first-level items are searched, since item_rect is asked for panel 0, so an item inside
    // a submenu is never found here.
    auto* m = win.w->open_menu();
    ASSERT_TRUE(m) << "no menu is open";
    const auto& items = m->items();
    std::optional<Rect> r;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].id == id) r = m->item_rect(0, i);
    ASSERT_TRUE(r) << id << " is not in the open menu";
    win.click_at(r->center());
}

// The move comes first, so the pointer is over the point when the secondary press arrives; press
// and release are both sent, as in a real click.
void right_click(Window& win, Point p) {
    win.send(PointerMove{p, {}});
    win.send(PointerPress{p, PointerButton::Secondary, {}});
    win.send(PointerRelease{p, PointerButton::Secondary, {}});
}

// Points the templates folder at an empty temporary directory, so no New File submenu appears and
// the menu shapes stay fixed whatever the environment holds.
struct NoTemplates {
    TempDir dir{"files-templates"};
    ScopedEnv env{"XDG_TEMPLATES_DIR", dir.path().c_str()};
};

}  // namespace

// A copy pasted into the same folder gets a number, so b.txt becomes "b 2.txt".
TEST(MenuWindow, RightClickCopyThenPasteFromTheBackgroundNumbersTheCopy) {
    NoTemplates templates;
    Window win({"a.txt", "b.txt", "c.txt"});
    // Right-clicking an unselected row selects it alone before the menu opens.
    right_click(win, win.row_point(win.index_of("b.txt")));
    EXPECT_TRUE(win.saw<cmd::SelectForMenu>());
    EXPECT_EQ(win.selected(), std::vector<std::size_t>{win.index_of("b.txt")}) << "the pressed entry alone";
    EXPECT_EQ(first_item(win), "files-menu-open");
    EXPECT_EQ(win.w->open_menu()->widget_id(), "files.context_menu");
    click_item(win, "files-menu-copy");
    EXPECT_FALSE(win.w->open_menu());
    EXPECT_EQ(win.w->clipboard().paths, std::vector<std::filesystem::path>{win.dir / "b.txt"});

    right_click(win, win.background_point());
    EXPECT_EQ(first_item(win), "files-menu-paste") << "the clipboard now holds something";
    click_item(win, "files-menu-paste");
    win.settle();
    EXPECT_NE(win.index_of("b 2.txt"), Window::npos);
}

// Ctrl-clicks build the selection 0, 2, 3. A right-click on one of them keeps all three selected
// but moves the focus to that row.
TEST(MenuWindow, TheMenuReadsTheSelectionAsItIsAndTheTargetTakesTheFocus) {
    Window win({"a.txt", "b.txt", "c.txt", "d.txt"});
    win.click_at(win.row_point(0));
    win.click_at(win.row_point(2), kCtrl);
    win.click_at(win.row_point(3), kCtrl);
    right_click(win, win.row_point(2));
    EXPECT_EQ(win.selected(), (std::vector<std::size_t>{0, 2, 3})) << "a selected entry keeps the selection";
    EXPECT_EQ(win.w->selection().focus(), 2u);
    auto c = win.w->menu_context(2);
    EXPECT_EQ(c.selection.size(), 3u);
    // Rename takes the entry under the pointer, not the one clicked last.
    choose(win, "files-menu-rename");
    ASSERT_TRUE(win.w->inline_rename());
    EXPECT_EQ(win.w->inline_rename()->index, 2u);
    win.key(Key::Escape);

    right_click(win, win.row_point(1));
    EXPECT_EQ(win.selected(), std::vector<std::size_t>{1}) << "an unselected entry becomes the selection";
    win.key(Key::Escape);
    EXPECT_FALSE(win.w->open_menu());
    EXPECT_EQ(win.selected(), std::vector<std::size_t>{1}) << "Escape closes the menu, not the selection";
}

// Every key and press goes to the open menu first; win.seen records what reached the window behind
// it.
TEST(MenuWindow, AnOpenMenuTakesEveryEventFirstAndAPressOutsideOnlyClosesIt) {
    Window win({"a.txt", "b.txt"});
    right_click(win, win.row_point(0));
    ASSERT_TRUE(win.w->open_menu());
    win.seen.clear();
    win.key(Key::Delete);
    win.chr("a", kCtrl);
    EXPECT_TRUE(win.seen.empty()) << "keys went past the open menu";
    Rect row = win.w->file_view()->entry_rect(1);
    // A point on row 1 near its right edge, checked to lie outside the menu panel.
    Point outside{row.right - 10, row.center().y};
    ASSERT_FALSE(win.w->open_menu()->panel_rects().front().contains(outside));
    win.click_at(outside);
    EXPECT_FALSE(win.w->open_menu());
    EXPECT_TRUE(win.seen.empty()) << "the press that closed the menu also reached the list";
    // The outside press selected nothing: a.txt, chosen by the right-click, is still selected
    // alone.
    EXPECT_EQ(win.selected(), std::vector<std::size_t>{0});
    // Delete went to the menu, so a.txt was not moved to the Trash.
    EXPECT_TRUE(std::filesystem::exists(win.dir / "a.txt"));
}

TEST(MenuWindow, KeysInsideTheMenuChooseAndTheTreeNamesItsItems) {
    NoTemplates templates;
    Window win({"a.txt", "b.txt"});
    // Down focuses the first row, so the Menu key opens a.txt's menu.
    win.key(Key::Down);
    win.key(Key::Menu);
    auto root = win.w->access_node();
    ASSERT_TRUE(root);
    const a11y::AccessNode* menu = nullptr;
    for (const auto& c : root->children)
        if (c.role == a11y::Role::Menu) menu = &c;
    ASSERT_TRUE(menu) << "the open menu is not in the accessibility tree";
    EXPECT_EQ(menu->name, i18n::tr("files-a11y-context-menu"));
    std::vector<std::string> names;
    std::string copy_node;
    for (const auto& item : menu->children) {
        names.push_back(item.name);
        if (item.name == i18n::tr("files-menu-copy")) copy_node = item.id;
    }
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names[0], i18n::tr("files-menu-open"));
    EXPECT_EQ(names[3], i18n::tr("files-menu-copy")) << "separators are no nodes";

    // Open, Rename, Cut, Copy: four steps down, and Enter.
    for (int i = 0; i < 4; ++i) win.key(Key::Down);
    win.key(Key::Enter);
    EXPECT_FALSE(win.w->open_menu());
    EXPECT_EQ(win.w->clipboard().paths, std::vector<std::filesystem::path>{win.dir / "a.txt"});

    // Through the tree: a screen reader activates Cut on b.txt's menu.
    win.key(Key::Down);
    win.key(Key::Menu);
    std::string cut_node;
    root = win.w->access_node();
    for (const auto& c : root->children)
        if (c.role == a11y::Role::Menu)
            for (const auto& item : c.children)
                if (item.name == i18n::tr("files-menu-cut")) cut_node = item.id;
    ASSERT_FALSE(cut_node.empty());
    // The tree action runs the item as choosing it would: the menu closes and b.txt is cut.
    EXPECT_TRUE(win.w->access_action(cut_node, "activate"));
    EXPECT_FALSE(win.w->open_menu());
    EXPECT_TRUE(win.w->clipboard().cut);
    EXPECT_EQ(win.w->clipboard().paths, std::vector<std::filesystem::path>{win.dir / "b.txt"});
}

TEST(MenuWindow, MenuKeyAndShiftF10OpenAtTheFocusedRowOrTheBackground) {
    NoTemplates templates;
    Window win({"a.txt", "b.txt", "c.txt"});
    struct Case {
        Key key;
        Modifiers mods;
    };
    // The same sequence runs for the Menu key and for Shift+F10.
    for (auto [key, mods] : {Case{Key::Menu, {}}, Case{Key::F10, kShift}}) {
        // With nothing selected, the key opens the background menu.
        win.w->selection_mut().clear();
        win.layout();
        win.key(key, mods);
        EXPECT_TRUE(has_item(win, "files-menu-new-folder") && !has_item(win, "files-menu-open"))
            << "nothing focused: the background menu";
        // Choosing an item closes the menu before the next step.
        choose(win, "files-menu-sort-name");

        // Two Downs focus the second row, b.txt.
        win.key(Key::Down);
        win.key(Key::Down);
        win.seen.clear();
        win.key(key, mods);
        EXPECT_TRUE(win.saw<cmd::SelectForMenu>());
        EXPECT_EQ(first_item(win), "files-menu-open");
        choose(win, "files-menu-copy");
        EXPECT_EQ(win.w->clipboard().paths, std::vector<std::filesystem::path>{win.dir / "b.txt"})
            << "the focused row";
    }
    // F10 without Shift opens nothing.
    win.key(Key::F10);
    EXPECT_FALSE(win.w->open_menu()) << "F10 alone is no menu key";
}

// The Delete key moves a.txt to the Trash, which is then opened as a folder with that single
// entry.
TEST(MenuWindow, TheTrashBackgroundOffersOnlyEmptyTrashAndItAsksFirst) {
    Window win({"a.txt"});
    win.click_at(win.row_point(0));
    win.key(Key::Delete);
    auto trash = fileops::home_trash_files();
    ASSERT_TRUE(trash);
    win.w->navigate_to(*trash);
    win.layout();
    ASSERT_EQ(win.w->listing().entries.size(), 1u);
    right_click(win, win.row_point(0));
    EXPECT_EQ(first_item(win), "files-menu-open");
    // Deleting from the Trash opens a confirmation sheet instead of deleting at once.
    choose(win, "files-menu-delete-permanently");
    ASSERT_TRUE(win.w->sheet()) << "deleting from the Trash asks first";
    EXPECT_EQ(win.w->sheet()->kind->button_label, i18n::tr("files-permanent-delete-confirm"));
    win.key(Key::Escape);
    ASSERT_FALSE(win.w->sheet());

    right_click(win, win.background_point());
    ASSERT_TRUE(win.w->open_menu());
    // The Trash background menu has exactly one item.
    ASSERT_EQ(win.w->open_menu()->items().size(), 1u);
    choose(win, "files-menu-empty-trash");
    ASSERT_TRUE(win.w->sheet());
    EXPECT_EQ(win.w->sheet()->kind->button_label, i18n::tr("files-empty-trash-confirm"));
}

// One template in a temporary folder gives the background menu a New File submenu right after New
// Folder.
TEST(MenuWindow, NewFileFromTheTemplateSubmenu) {
    TempDir templates("files-templates");
    templates.write("Letter.odt", "template");
    ScopedEnv env("XDG_TEMPLATES_DIR", templates.path().c_str());
    Window win({"a.txt"});
    right_click(win, win.background_point());
    auto* m = win.w->open_menu();
    ASSERT_TRUE(m);
    ASSERT_GE(m->items().size(), 2u);
    // Index 1, after New Folder: the clipboard is empty, so there is no Paste item.
    const auto& sub = m->items()[1];
    EXPECT_EQ(sub.kind, MenuItem::Kind::Submenu);
    EXPECT_FALSE(sub.label.empty());
    EXPECT_FALSE(sub.label.ends_with("\u203A") || sub.label.ends_with(" ")) << "the popup draws the submenu's arrow";
    ASSERT_EQ(sub.items.size(), 1u);
    EXPECT_EQ(sub.items[0].label, i18n::tr_args("files-new-from-template", i18n::MessageArgs().set("name", "Letter")));
    // choose searches into submenus, so the template item is picked directly. The new file lands
    // in the shown folder under the template's name.
    choose(win, "files-new-from-template");
    EXPECT_TRUE(std::filesystem::exists(win.dir / "Letter.odt"));
}

// At 1400 wide the toolbar is wide and the View menu starts with New Folder; at 800 it is compact
// and the menu starts with the view modes.
TEST(MenuWindow, ToolbarMenusFollowTheToolbarWidth) {
    NoTemplates templates;
    Window win({"a.txt"});
    win.root = Rect{0, 0, 1400, 800};
    win.layout();
    win.w->execute_command(cmd::ViewMenu{});
    win.layout();
    ASSERT_TRUE(win.w->open_menu());
    EXPECT_EQ(win.w->open_menu()->widget_id(), "files.toolbar_menu");
    Rect button = win.w->toolbar().control_rect(toolbar::Control::ViewOptions);
    ASSERT_GT(button.width(), 0);
    // The panel's top is at or below the bottom edge of its button.
    EXPECT_GE(win.w->open_menu()->panel_rects().front().top, button.bottom) << "the menu hangs under its button";
    EXPECT_EQ(first_item(win), "files-menu-new-folder") << "wide: the toolbar holds List/Grid and Sort by";

    win.root = Rect{0, 0, 800, 600};
    win.layout();
    // 800 must count as compact for the expectations that follow to mean anything.
    ASSERT_TRUE(toolbar::is_compact(win.w->content_rect().width()));
    win.w->execute_command(cmd::ViewMenu{});
    win.layout();
    EXPECT_EQ(first_item(win), "files-view-list");
    choose(win, "files-view-grid");
    EXPECT_EQ(win.w->view_mode(), app::ViewMode::Grid);

    // The Sort menu also opens from a command; choosing descending sets the listing's order flag.
    win.w->execute_command(cmd::SortMenu{});
    win.layout();
    EXPECT_EQ(first_item(win), "files-sort-name");
    choose(win, "files-sort-descending");
    EXPECT_TRUE(win.w->listing().descending);
}

// A refresh that falls due while the menu is open does not run, so the rows the menu names keep
// their indices. Navigating does load, and it closes the menu.
TEST(MenuWindow, ALoadClosesTheMenuAndNoSilentRefreshRunsUnderIt) {
    Window win({"a.txt", "sub/"});
    right_click(win, win.row_point(win.index_of("a.txt")));
    ASSERT_TRUE(win.w->open_menu());
    std::ofstream(win.dir / "0-new.txt").close();
    // Moving the frame clock 5 seconds on and the refresh time into the past makes a refresh due
    // on this layout.
    win.now = Clock::now() + std::chrono::seconds(5);
    win.w->listing_mut().next_refresh = Clock::now() - std::chrono::seconds(1);
    win.layout();
    // Had the refresh run, it would have listed 0-new.txt.
    EXPECT_EQ(win.index_of("0-new.txt"), Window::npos) << "the rows the menu names stay where they were";
    win.w->navigate_to(win.dir / "sub");
    win.layout();
    EXPECT_FALSE(win.w->open_menu());
}
