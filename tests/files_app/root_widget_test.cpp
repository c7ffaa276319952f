/*
 * Drives a whole FileExplorerWidget through the Window fixture with synthetic keys, pointer events
 * and a clock the test advances by hand, then checks selection, navigation, focus areas, the
 * accessibility tree, the observer's JSON snapshot and rendered pixels. Each test builds a Window
 * over a temporary folder from a list of names, where a trailing slash or a path part makes a
 * folder. It sends input with key, chr, click_at or send, calls layout or render when the widget
 * must catch up, and reads state back through the widget's getters. Helpers in the anonymous
 * namespaces walk access nodes, fill a folder until it scrolls, find the file view's Scrollable
 * and build wheel events. Screenshots are written only when FILES_TEST_SHOTS is set, and the EPUB
 * thumbnail test is compiled only with FILES_TEST_EPUB.
 */
#include <orvo_ui/gesture.hpp>
#include <orvo_ui/launch.hpp>
#include <orvo_ui/offscreen.hpp>
#include <orvo_ui/painter.hpp>
#include <orvo_ui/text.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>

#include <thumbnail/service.hpp>


#include "files_app/files_app.hpp"
#include "i18n/i18n.hpp"
#include "native_observer/observer.hpp"
#include "temp_dir.hpp"
#include "views/file_view.hpp"
#include "window_fixture.hpp"
#ifdef FILES_TEST_EPUB
#include "zip_writer.hpp"
#endif

using namespace files;
using namespace orvo_ui;
using files::testing::ScopedEnv;
using files::testing::TempDir;
using files::testing::Window;
using namespace files::testing::keys;

namespace {

// Looks only at direct children, not deeper descendants, and returns the first match or nullptr.
// The pointer points into n's children, so it is valid only while n lives; several callers
// dereference it without a check.
const a11y::AccessNode* child_with_id(const a11y::AccessNode& n, std::string_view id) {
    for (const auto& c : n.children)
        if (c.id == id) return &c;
    return nullptr;
}

// The row children of a table, without its header cells.
std::vector<const a11y::AccessNode*> rows_of(const a11y::AccessNode& table) {
    // row_index is tested for presence, not value, so row 0 is kept while header cells, which
    // carry no index, are dropped.
    std::vector<const a11y::AccessNode*> out;
    for (const auto& c : table.children)
        if (c.row_index) out.push_back(&c);
    return out;
}

// Every node marked focused; a reader follows exactly one.
void collect_focused(const a11y::AccessNode& n, std::vector<a11y::AccessNode>& out) {
    // Depth-first, parent before children, copying each focused node so the result outlives the
    // tree it came from.
    if (n.states.focused) out.push_back(n);
    for (const auto& c : n.children) collect_focused(c, out);
}
// Dereferences access_node() without a check, so it needs a widget that has produced a tree.
std::vector<a11y::AccessNode> focused_nodes(const app::FileExplorerWidget& w) {
    std::vector<a11y::AccessNode> out;
    collect_focused(*w.access_node(), out);
    return out;
}


}  // namespace

// Ctrl+n alone must do nothing; only the shifted form, or Super with n, issues NewFolder.
TEST(Keys, PrimaryShiftNIsNewFolderAndPrimaryNAloneIsNothing) {
    Window win({"a.txt"});
    win.chr("n", kCtrl);
    EXPECT_FALSE(win.saw<app::cmd::NewFolder>());
    win.chr("N", kCtrlShift);
    EXPECT_TRUE(win.saw<app::cmd::NewFolder>());
    win.key(Key::Escape);  // the new folder's rename field had the keys
    // Clears the recorded commands so the Super check below cannot pass on the earlier
    // Ctrl+Shift+N.
    win.seen.clear();
    win.chr("n", Modifiers{true, false, false, true});  // Super counts as Primary
    EXPECT_TRUE(win.saw<app::cmd::NewFolder>());
}

TEST(Keys, ShortcutsSheetOpensAndCloses) {
    Window win({"a.txt"});
    for (bool use_f1 : {false, true}) {
        if (use_f1) win.key(Key::F1);
        else win.chr("?");
        ASSERT_TRUE(win.w->sheet());
        EXPECT_EQ(win.w->sheet()->title, i18n::tr("files-shortcuts-title"));
        // The sheet's line count is fixed here: adding or removing a shortcut line means updating
        // 12.
        EXPECT_EQ(win.w->sheet()->details.size(), 12u);
        win.key(Key::Down);  // a sheet swallows everything
        EXPECT_TRUE(win.selected().empty());
        win.key(Key::Escape);
        EXPECT_FALSE(win.w->sheet());
    }
    // A press outside the panel closes it; one inside does not.
    win.chr("?");
    // sheet_geometry_now is optional and is dereferenced only after the sheet has been opened by
    // "?".
    auto geo = *win.w->sheet_geometry_now();
    win.click_at(geo.panel.center());
    EXPECT_TRUE(win.w->sheet());
    // Five pixels above and left of the panel's corner lies outside it, on the scrim.
    win.click_at({geo.panel.left - 5, geo.panel.top - 5});
    EXPECT_FALSE(win.w->sheet());
    win.chr("?");
    // The close button's hit rectangle closes the sheet even though it lies inside the panel.
    win.click_at(win.w->sheet_geometry_now()->close_hit.center());
    EXPECT_FALSE(win.w->sheet());
}

TEST(Keys, ArrowsHomeEndAndEscape) {
    Window win({"a", "b", "c"});
    win.key(Key::Down);
    // With no focus, Down lands on index 0 rather than skipping to 1.
    EXPECT_EQ(win.w->selection().focus(), 0u);  // nothing focused: the first
    win.key(Key::Up);
    EXPECT_EQ(win.w->selection().focus(), 0u);  // the first stays first
    win.key(Key::End);
    EXPECT_EQ(win.w->selection().focus(), 2u);
    win.key(Key::Down);
    EXPECT_EQ(win.w->selection().focus(), 2u);  // the last stays last
    // Shift+Home from focus 2 selects back to the first entry; selected() lists them in the order
    // they were added, 2, 1, 0.
    win.key(Key::Home, kShift);
    EXPECT_EQ(win.selected(), (std::vector<std::size_t>{2, 1, 0}));
    win.key(Key::Escape);
    EXPECT_TRUE(win.selected().empty());
}

TEST(Keys, RenameOnlyWithAFocusedEntry) {
    Window win({"report.final.txt"});
    // With nothing focused F2 opens no rename field.
    win.key(Key::F2);
    EXPECT_FALSE(win.w->inline_rename());
    win.key(Key::Down);
    // A status message is set so the next step can show that opening a rename clears it.
    win.w->set_status("something");
    win.key(Key::F2);
    ASSERT_TRUE(win.w->inline_rename());
    EXPECT_EQ(win.w->inline_rename()->text, "report.final.txt");  // extension included
    EXPECT_FALSE(win.w->status_message());
    // Typing "x" turns "report.final.txt" into "x.txt": the field preselects "report.final",
    // everything before the last dot, and keeps ".txt".
    win.chr("x");  // typing edits the field, not shortcuts: it replaces the selected stem
    EXPECT_EQ(win.w->inline_rename()->text, "x.txt");
    win.key(Key::Escape);
    EXPECT_FALSE(win.w->inline_rename());
}

TEST(Keys, ZoomStepsAndStopsAtTheEnds) {
    Window win({"a"});
    // Ctrl+= steps the zoom from 0 to 1 and writes it to the zoom file under the test home's
    // config folder.
    win.chr("=", kCtrl);
    EXPECT_EQ(win.w->zoom(), 1);
    auto zoom_file = win.env.home / ".config/orvo-files/zoom";
    EXPECT_TRUE(std::filesystem::exists(zoom_file));
    win.chr("0", kCtrl);
    EXPECT_EQ(win.w->zoom(), 0);
    // Eight steps up from 0 end at 6, so 6 is the top level and the extra steps are dropped.
    for (int i = 0; i < 8; ++i) win.chr("+", kCtrl);
    EXPECT_EQ(win.w->zoom(), 6);
    // The file is removed first so that its absence afterwards proves a step at the top writes
    // nothing.
    std::filesystem::remove(zoom_file);
    win.chr("=", kCtrl);  // already at 6: nothing changes, nothing is written
    EXPECT_EQ(win.w->zoom(), 6);
    EXPECT_FALSE(std::filesystem::exists(zoom_file));
    // Ctrl+_ steps down one level, from 6 to 5.
    win.chr("_", kCtrl);
    EXPECT_EQ(win.w->zoom(), 5);
}

TEST(Keys, SpaceWithALoadErrorReloads) {
    // A Window with no names lists an empty folder. Navigating to a path that does not exist sets
    // load_error but keeps that path as current, which is why creating it and pressing Space loads
    // it in place.
    Window win;
    auto missing = win.dir / "later";
    win.w->navigate_to(missing);
    win.layout();
    ASSERT_TRUE(win.w->listing().load_error);
    std::filesystem::create_directory(missing);
    win.key(Key::Space);
    EXPECT_FALSE(win.w->listing().load_error);
    EXPECT_EQ(win.w->listing().current, missing);
}

TEST(Keys, TryAgainButtonReloads) {
    Window win;
    auto missing = win.dir / "later";
    win.w->navigate_to(missing);
    win.layout();
    std::filesystem::create_directory(missing);
    // find_widget looks the button up by its widget id in the tree under the root widget.
    auto* retry = find_widget(*win.w, "files.retry");
    ASSERT_TRUE(retry);
    win.click_at(retry->bounds().center());
    EXPECT_FALSE(win.w->listing().load_error);
}

TEST(Clicks, SlowDoubleClickSelectsTwiceAndFastOneOpens) {
    Window win({"folder/inner.txt", "b.txt"});
    // The gesture module's interval is the window in which two clicks on one row count as a double
    // click.
    auto interval = gesture::multi_click_interval();
    auto folder = win.dir / "folder";
    win.click_at(win.row_point(0));
    // Fifty milliseconds past the interval, the second press is a fresh single click: the folder
    // stays selected and closed.
    win.now += interval + std::chrono::milliseconds(50);
    win.click_at(win.row_point(0));
    EXPECT_EQ(win.w->listing().current, win.dir.path()) << "too slow to open";
    EXPECT_EQ(win.selected(), (std::vector<std::size_t>{0}));
    // A quarter of the interval after the last click on the same row counts as a double click and
    // opens the folder.
    win.now += interval / 4;
    win.click_at(win.row_point(0));
    EXPECT_EQ(win.w->listing().current, folder) << "a fast second click opens";
    // go_back returns to the test folder; layout refreshes the rows before they are clicked again.
    win.w->go_back();
    win.layout();
    // Fast clicks on two different rows open nothing.
    win.click_at(win.row_point(1));
    // Two quick presses on different rows are two single clicks, so row 0 ends up the only
    // selection.
    win.now += interval / 4;
    win.click_at(win.row_point(0));
    EXPECT_EQ(win.w->listing().current, win.dir.path());
    EXPECT_EQ(win.selected(), (std::vector<std::size_t>{0}));
}

TEST(Clicks, ShiftRangeAndPrimaryToggle) {
    Window win({"a", "b", "c", "d"});
    win.click_at(win.row_point(1));
    // Shift extends from the anchor at row 1 to row 3, giving 1, 2, 3.
    win.click_at(win.row_point(3), kShift);
    EXPECT_EQ(win.selected(), (std::vector<std::size_t>{1, 2, 3}));
    // Ctrl toggles row 2 off; Super then adds row 0 at the end, since selection order is insertion
    // order.
    win.click_at(win.row_point(2), kCtrl);
    EXPECT_EQ(win.selected(), (std::vector<std::size_t>{1, 3}));
    win.click_at(win.row_point(0), kSuper);
    EXPECT_EQ(win.selected(), (std::vector<std::size_t>{1, 3, 0}));
    // No plain press on a selected row has happened yet, so nothing is remembered for a drag.
    EXPECT_TRUE(win.w->drag_candidates().empty());
    // The expected status line nests two messages: the item count 4 becomes the "base" of the
    // selected-count message with count 3.
    i18n::MessageArgs count;
    count.set("count", 4);
    i18n::MessageArgs selected;
    selected.set("base", i18n::tr_args("files-item-count", count));
    selected.set("count", 3);
    EXPECT_EQ(win.w->status_line_text(), i18n::tr_args("files-selected-count", selected));
    // A plain press on one of several selected entries remembers them all for a drag.
    win.click_at(win.row_point(3));
    // The candidates follow selection order 1, 3, 0, that is b, d, a, and the selection then
    // collapses to the pressed row.
    EXPECT_EQ(win.w->drag_candidates(),
              (std::vector<std::filesystem::path>{win.dir / "b", win.dir / "d", win.dir / "a"}));
    EXPECT_EQ(win.selected(), (std::vector<std::size_t>{3}));
}

TEST(Clicks, HeaderSortsAndGridGapSelectsNothing) {
    Window win({"small", "big"});
    // A 5000-byte file against an empty one makes the size sort visible; reload picks up the new
    // size.
    std::filesystem::resize_file(win.dir / "big", 5000);
    win.w->reload();
    win.layout();
    auto g = win.w->file_view()->list();
    // Five pixels into the Size column header, just below the list's top.
    win.click_at({g.size_left + 5, g.top + 5});
    EXPECT_EQ(win.w->listing().sort_key, model::SortKey::Size);
    // The first press sorts ascending; a second press on the same header flips to descending,
    // putting "big" first.
    EXPECT_FALSE(win.w->listing().descending);
    win.click_at({g.size_left + 5, g.top + 5});
    EXPECT_TRUE(win.w->listing().descending);
    EXPECT_EQ(win.w->listing().entries[0].name, "big");

    win.w->set_view_mode(app::ViewMode::Grid);
    win.layout();
    auto grid = win.w->file_view()->grid();
    Rect t0 = grid.tile(0);
    // Halfway across the gap to the right of tile 0 hits no tile, so nothing is selected.
    win.click_at({t0.right + grid.gap / 2, t0.center().y});
    EXPECT_TRUE(win.selected().empty());
    win.click_at(t0.center());
    EXPECT_EQ(win.selected(), (std::vector<std::size_t>{0}));
    // Right moves focus along the grid; with two entries a second Right stays on index 1.
    win.key(Key::Right);
    EXPECT_EQ(win.w->selection().focus(), 1u);
    win.key(Key::Right);
    EXPECT_EQ(win.w->selection().focus(), 1u);  // the last entry stays
}

TEST(Observer, EmptyFolderAndSameNamedFileAndFolder) {
    Window empty;
    // ordered_json keeps the snapshot's key order, which the key list check below depends on.
    auto snap = nlohmann::ordered_json::parse(*empty.w->observer_snapshot());
    EXPECT_EQ(snap["entry_count"], 0);
    // Fixed expected digest for an empty listing; any change to what order_hash feeds into the
    // hash changes this constant.
    EXPECT_EQ(snap["order_hash"], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(snap["selected_indices"], nlohmann::json::array());
    // With no selection the primary index is JSON null, not a number.
    EXPECT_TRUE(snap["primary_index"].is_null());
    EXPECT_EQ(snap["ready"], true);
    EXPECT_EQ(snap["view_mode"], "List");
    // The snapshot's key order is part of what is checked: adding, removing or moving a key means
    // updating this list.
    std::vector<std::string> keys;
    for (auto it = snap.begin(); it != snap.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "app", "view_id", "directory", "entry_count", "order_hash", "hash_algorithm", "ready",
                        "is_loading", "has_error", "thumbnail_pending", "selected_indices", "selected_names",
                        "primary_index", "offset_x", "offset_y", "offset_units", "last_cursor", "root_rect",
                        "viewport_rect", "content_rect", "view_mode", "sort_by", "sort_order"}));

    // A file and a folder with the same name must give different hashes, so the folder flag takes
    // part in the hash.
    Window as_file({"same"});
    Window as_dir({"same/"});
    EXPECT_NE(native_observer::order_hash(as_file.w->listing().entries),
              native_observer::order_hash(as_dir.w->listing().entries));

    Window sel({"x", "y"});
    // Pressing row 1 makes it both the only selected index and the primary index, and its name is
    // reported.
    sel.click_at(sel.row_point(1));
    auto s2 = nlohmann::json::parse(*sel.w->observer_snapshot());
    EXPECT_EQ(s2["selected_indices"], nlohmann::json::array({1}));
    EXPECT_EQ(s2["selected_names"], nlohmann::json::array({"y"}));
    EXPECT_EQ(s2["primary_index"], 1);

    // A load error reports has_error, clears ready and leaves no viewport rectangle.
    sel.w->navigate_to(sel.dir / "missing");
    sel.layout();
    auto s3 = nlohmann::json::parse(*sel.w->observer_snapshot());
    EXPECT_EQ(s3["has_error"], true);
    EXPECT_EQ(s3["ready"], false);
    EXPECT_TRUE(s3["viewport_rect"].is_null());
}

TEST(Observer, InvalidNamesShownAndHashedAsStandardDecodersReadThem) {
    // A surrogate, an overlong start and a truncated sequence; '?' is U+FFFD as Python's
    // bytes.decode("utf-8", "replace") gives it.
    Window win({"1\xED\xA0\x80", "2\xE0\x80x", "3\xF0\x9F\x98"});
    const std::string r = "\xEF\xBF\xBD";
    // The displayed names use replacement characters instead of the invalid bytes, and the same
    // text is what the access tree and the snapshot report.
    const std::vector<std::string> shown = {"1" + r + r + r, "2" + r + r + "x", "3" + r};
    auto node = win.w->access_node();
    ASSERT_TRUE(node);
    std::vector<std::string> rows;
    // Rows are collected from the file_view node, skipping its column header cells.
    for (const auto& c : node->children)
        if (c.id == "file_view")
            for (const auto& row : c.children)
                if (row.role != a11y::Role::ColumnHeader) rows.push_back(row.name);
    EXPECT_EQ(rows, shown);
    // SHA-256 over those three texts, each with its length and a 0 for "not a folder".
    auto snap = nlohmann::json::parse(*win.w->observer_snapshot());
    // Fixed expected digest for these three names; it pins the exact input layout described above.
    EXPECT_EQ(snap["order_hash"], "d9bfc9c24df04ac6ba555e72b55b769beef2d350df8fb376eabaffc68b84d467");
    win.click_at(win.row_point(0));
    snap = nlohmann::json::parse(*win.w->observer_snapshot());
    // The selected name in the snapshot carries the replacement text too, not the raw bytes.
    EXPECT_EQ(snap["selected_names"], nlohmann::json::array({shown[0]}));
}

TEST(Accessibility, RootRowsAndLoadError) {
    Window win({"alpha.txt", "beta/"});
    auto root = win.w->access_node();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name, i18n::tr("files-a11y-activity"));
    // The root's value includes the current directory's path.
    EXPECT_NE(root->value.find(win.dir.path().string()), std::string::npos);
    const a11y::AccessNode* list = child_with_id(*root, "file_view");
    ASSERT_TRUE(list);
    auto rows = rows_of(*list);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->id, "file_row:0");
    // "beta" comes before "alpha.txt" although it sorts later by name, because folders are listed
    // first; the folder's trailing slash is not part of its name.
    EXPECT_EQ(rows[0]->name, "beta");
    EXPECT_TRUE(rows[0]->description.starts_with(i18n::tr("files-a11y-folder") + ", "));

    win.w->navigate_to(win.dir / "missing");
    win.layout();
    root = win.w->access_node();
    bool retry = false;
    // Try Again is searched two levels down, among the root's grandchildren.
    for (const auto& c : root->children)
        for (const auto& cc : c.children) retry = retry || cc.id == "files-retry-folder";
    EXPECT_TRUE(retry);
}

TEST(Drawing, ShortcutsSheetDimsTheContentAndShowsItsLines) {
    Window win({"a.txt", "b.txt"});
    win.chr("?");
    // A 1000 by 700 offscreen target; render_resilient reports a failure through the result's
    // error().
    OffscreenRenderer r(1000, 700);
    FrameContext f{win.now, win.theme, win.text, {}, nullptr};
    auto img = r.render_resilient(win.text, [&](Painter& p) { run_frame(*win.w, p, win.root, f, 1); });
    ASSERT_TRUE(img) << img.error();
    auto geo = *win.w->sheet_geometry_now();
    // The scrim darkens the content beside the panel; the panel itself stays light.
    Color beside = img->pixel(int(geo.panel.left) - 10, int(geo.panel.center().y));
    // A point near the panel's lower right corner, inside the panel, stays above 240.
    Color inside = img->pixel(int(geo.panel.right) - 60, int(geo.panel.bottom) - 12);
    EXPECT_LT(beside.r, 200);
    EXPECT_GT(inside.r, 240);
    // Every detail line has its bullet painted in the accent colour; a long one wraps below it.
    for (const auto& line : geo.lines) {
        // Continuation lines of a wrapped detail have no bullet of their own.
        if (line.continued) continue;
        Color b = img->pixel(int(line.bullet.center().x), int(line.bullet.center().y));
        EXPECT_LT(b.r, 120) << "bullet at " << line.bullet.top;
    }
    // A screenshot is written only when FILES_TEST_SHOTS names a folder; publish_atomically must
    // succeed for the test to pass.
    if (const char* dir = std::getenv("FILES_TEST_SHOTS")) {
        ASSERT_TRUE(publish_atomically(std::filesystem::path(dir) / "shortcuts-sheet.png", *encode_png(*img)));
    }
}

namespace {

// A window on a folder of n files "f000.txt"…, big enough to scroll.
void fill(Window& win, int n) {
    // Zero-padded names keep name order equal to numeric order, so "f099.txt" is entry 99. Each
    // file holds one byte.
    for (int i = 0; i < n; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d.txt", i);
        std::ofstream(win.dir / name) << "x";
    }
    // Files are written behind the widget's back, so it must reload and lay out before tests read
    // rows.
    win.w->reload();
    win.layout();
}

// The scroll container around the file view, as the observer finds it.
const Scrollable& file_scroll(Window& win) {
    // Walks the whole widget tree depth first and keeps the last Scrollable whose direct child has
    // the id "file_view"; throws if none is on screen.
    Scrollable* found = nullptr;
    std::function<void(Widget&)> walk = [&](Widget& w) {
        if (auto* s = dynamic_cast<Scrollable*>(&w); s && s->child().widget_id() == "file_view") found = s;
        w.for_each_child(walk);
    };
    walk(*win.w);
    if (!found) throw std::runtime_error("no file view on screen");
    return *found;
}

// One notch gives three lines of vertical scroll, which the wheel test below turns into exactly
// three rows.
Scroll wheel_notches(Point at, float notches) {
    Scroll s{at, 0, notches * 48, {}};
    s.lines_y = notches * 3;
    return s;
}

}  // namespace

TEST(Scrolling, PressesOutsideTheViewportReachNoRowScrolledOutOfSight) {
    Window win;
    // A hundred files, then ten notches, scroll the list well past 200 pixels.
    fill(win, 100);
    const Scrollable& sc = file_scroll(win);
    Rect viewport = sc.viewport_rect();
    win.send(wheel_notches(viewport.center(), 10));
    ASSERT_GT(win.w->scroll_offset().y, 200.0f);
    // The folder header above the list, where scrolled-away rows lie: neither a click nor a
    // double click selects or opens anything.
    Point above{viewport.left + 120, viewport.top - 10};
    win.click_at(above);
    win.click_at(above);
    EXPECT_TRUE(win.selected().empty());
    EXPECT_FALSE(win.saw<app::cmd::Click>());
    // The column header stays pinned at the viewport's top: it sorts, and the row beneath it
    // is not hit.
    Point header{viewport.left + 40, viewport.top + 10};
    EXPECT_FALSE(win.w->file_view()->hit_test(header));
    win.click_at(header);
    EXPECT_TRUE(win.saw<app::cmd::SortColumn>());
    EXPECT_TRUE(win.selected().empty());
    // The first row fully below the header is the one a click there selects.
    auto row = win.w->file_view()->hit_test({viewport.left + 60, viewport.top + 30 + 40});
    ASSERT_TRUE(row);
    EXPECT_GE(win.w->file_view()->entry_rect(*row).bottom, viewport.top + 30);
}

TEST(Scrolling, WheelNotchesScrollThreeRowsAndTheScrollbarDragsAndPages) {
    Window win;
    fill(win, 200);
    const Scrollable& sc = file_scroll(win);
    Rect viewport = sc.viewport_rect();
    // Row pitch is measured from the first two rows, so the expectations follow any change to row
    // height.
    float row = win.w->file_view()->entry_rect(1).top - win.w->file_view()->entry_rect(0).top;
    win.send(wheel_notches(viewport.center(), 1));
    EXPECT_FLOAT_EQ(win.w->scroll_offset().y, 3 * row);
    // A press on the track below the thumb moves about a page.
    Rect thumb = file_scroll(win).scrollbar_thumb();
    ASSERT_GT(thumb.height(), 0.0f);
    float before = win.w->scroll_offset().y;
    // A press 40 pixels below the thumb on the track pages down by more than half a viewport, and
    // does not select a row.
    win.click_at({thumb.center().x, thumb.bottom + 40});
    EXPECT_GT(win.w->scroll_offset().y, before + viewport.height() / 2);
    EXPECT_TRUE(win.selected().empty());
    // Dragging the thumb to the track's end shows the last row.
    thumb = file_scroll(win).scrollbar_thumb();
    // The thumb is dragged 200 pixels past the viewport's bottom; the offset clamps so the last
    // row ends within half a pixel of the bottom.
    Point grab = thumb.center();
    win.send(PointerMove{grab, {}});
    win.send(PointerPress{grab, PointerButton::Primary, {}});
    win.send(PointerMove{{grab.x, viewport.bottom + 200}, {}});
    win.send(PointerRelease{{grab.x, viewport.bottom + 200}, PointerButton::Primary, {}});
    Rect last = win.w->file_view()->entry_rect(199);
    EXPECT_LE(last.bottom, viewport.bottom + 0.5f);
    EXPECT_GT(last.top, viewport.top);
    EXPECT_TRUE(win.selected().empty());
}

TEST(Keys, PageKeysMoveTheFocusByAPageAndShiftExtends) {
    Window win;
    fill(win, 100);
    // page_entries is how many rows one page moves; more than 5 keeps the arithmetic below
    // meaningful.
    std::size_t page = win.w->file_view()->page_entries();
    ASSERT_GT(page, 5u);
    // With nothing focused, PageDown moves focus to index page. With a page of 10, Shift+PageDown
    // then moves to 20 and selects 10 through 20, eleven entries, which is page + 1.
    win.key(Key::PageDown);
    EXPECT_EQ(win.w->selection().focus(), page);
    win.key(Key::PageDown, kShift);
    EXPECT_EQ(win.w->selection().focus(), 2 * page);
    EXPECT_EQ(win.selected().size(), page + 1);
    // The focused row is shown whole, below the pinned header.
    Rect r = win.w->file_view()->entry_rect(2 * page);
    Rect viewport = file_scroll(win).viewport_rect();
    // The focused row must sit wholly below the 30-pixel header and above the viewport's bottom,
    // within half a pixel.
    EXPECT_GE(r.top, viewport.top + 30 - 0.5f);
    EXPECT_LE(r.bottom, viewport.bottom + 0.5f);
    // PageUp without Shift moves back one page and collapses the selection to the focused entry.
    win.key(Key::PageUp);
    EXPECT_EQ(win.w->selection().focus(), page);
    EXPECT_EQ(win.selected().size(), 1u);
    // Two more PageUps from index page clamp at 0 instead of going negative.
    win.key(Key::PageUp);
    win.key(Key::PageUp);
    EXPECT_EQ(win.w->selection().focus(), 0u);
    // This loop presses PageDown more times than 100 entries need, so the focus clamps at the last
    // index, 99.
    for (std::size_t i = 0; i <= 100 / page; ++i) win.key(Key::PageDown);
    EXPECT_EQ(win.w->selection().focus(), 99u);
}

TEST(Sidebar, OverlaidSidebarOpensFromTheHeaderAndClosesOnEscapeOrOutside) {
    Window win({"a.txt"});
    // At 600 pixels wide the sidebar overlays the content instead of standing beside it.
    win.root = Rect{0, 0, 600, 500};
    win.layout();
    ASSERT_TRUE(win.w->shell().overlaying());
    EXPECT_FALSE(win.w->shell().sidebar_open());
    Widget* button = find_widget(*win.w, "files.sidebar_toggle");
    ASSERT_TRUE(button);
    // Opening the sidebar also moves the focus area to it; Escape closes it and gives the focus
    // back to the list.
    win.click_at(button->bounds().center());
    EXPECT_TRUE(win.w->shell().sidebar_open());
    EXPECT_EQ(win.w->focus_area(), app::FocusArea::Sidebar);
    win.key(Key::Escape);
    EXPECT_FALSE(win.w->shell().sidebar_open());
    EXPECT_EQ(win.w->focus_area(), app::FocusArea::List);
    win.click_at(button->bounds().center());
    ASSERT_TRUE(win.w->shell().sidebar_open());
    // A press at (550, 400) lies on the content, outside the opened sidebar, and closes it.
    win.click_at({550, 400});
    EXPECT_FALSE(win.w->shell().sidebar_open());
    // A place chosen with the keys opens and puts the sidebar away.
    win.click_at(button->bounds().center());
    // Enter opens the focused place, which changes the current folder and closes the overlay.
    win.key(Key::Enter);
    EXPECT_FALSE(win.w->shell().sidebar_open());
    EXPECT_NE(win.w->listing().current, win.dir.path());
    // Beside the content, there is nothing to open.
    win.root = Rect{0, 0, 1000, 700};
    win.layout();
    EXPECT_FALSE(find_widget(*win.w, "files.sidebar_toggle"));
}

TEST(Tooltip, CutNameShowsWholeAfterTheDelayAndAPressPutsItAway) {
    // A name of over 130 characters cannot fit a grid tile, while "short.txt" can.
    std::string long_name = "same-prefix-" + std::string(120, 'x') + "-A.pdf";
    Window win({"short.txt", long_name});
    win.w->set_view_mode(app::ViewMode::Grid);
    win.layout();
    // Finds an entry's index by name, or std::size_t(-1) when none matches.
    auto tile = [&](std::string_view name) {
        for (std::size_t i = 0; i < win.w->listing().entries.size(); ++i)
            if (win.w->listing().entries[i].name == name) return i;
        return std::size_t(-1);
    };
    std::size_t cut = tile(long_name), whole = tile("short.txt");
    EXPECT_TRUE(win.w->file_view()->name_is_cut(cut, win.text));
    EXPECT_FALSE(win.w->file_view()->name_is_cut(whole, win.text));
    win.send(PointerMove{win.w->file_view()->entry_rect(cut).center(), {}});
    // Hovering shows no tip at once but asks for a wakeup, so the host knows when to come back.
    EXPECT_FALSE(win.w->name_tip());
    ASSERT_TRUE(win.w->next_wakeup());
    // Advancing the clock by the delay and laying out again brings up the tip for the cut entry.
    win.now += app::FileExplorerWidget::kTooltipDelay;
    win.layout();
    EXPECT_EQ(win.w->name_tip(), cut);
    // A primary press on the row puts the tip away.
    win.send(PointerPress{win.w->file_view()->entry_rect(cut).center(), PointerButton::Primary, {}});
    EXPECT_FALSE(win.w->name_tip());
}

TEST(Focus, TabCyclesTheShownAreasAndWraps) {
    using app::FocusArea;
    Window win({"a.txt", "b.txt"});
    EXPECT_EQ(win.w->focus_area(), FocusArea::List);  // on start
    // In the order they stand on screen, wrapping at either end.
    for (auto next : {FocusArea::Sidebar, FocusArea::Toolbar, FocusArea::Breadcrumbs, FocusArea::List}) {
        win.key(Key::Tab);
        EXPECT_EQ(win.w->focus_area(), next);
    }
    for (auto previous : {FocusArea::Breadcrumbs, FocusArea::Toolbar, FocusArea::Sidebar, FocusArea::List}) {
        win.key(Key::Tab, kShift);
        EXPECT_EQ(win.w->focus_area(), previous);
    }

    // An inline rename keeps Tab.
    win.key(Key::Down);
    win.key(Key::F2);
    ASSERT_TRUE(win.w->inline_rename());
    // While renaming, Tab stays with the field: the rename remains open and the focus area does
    // not move.
    win.key(Key::Tab);
    EXPECT_TRUE(win.w->inline_rename());
    EXPECT_EQ(win.w->focus_area(), FocusArea::List);
    win.key(Key::Escape);

    // With a load error Try Again stands where the list was.
    auto missing = win.dir / "missing";
    win.w->navigate_to(missing);
    win.layout();
    // After a failed load, RetryButton takes List's place in the order, so Tab wraps from it to
    // Sidebar.
    EXPECT_EQ(win.w->focus_area(), FocusArea::RetryButton);
    win.key(Key::Tab);
    EXPECT_EQ(win.w->focus_area(), FocusArea::Sidebar);
    win.key(Key::Tab, kShift);
    EXPECT_EQ(win.w->focus_area(), FocusArea::RetryButton);
    // Going back to a listable folder gives the focus back to List.
    win.w->go_back();
    win.layout();
    EXPECT_EQ(win.w->focus_area(), FocusArea::List);

    // Below the breakpoint the closed sidebar is out of the order.
    win.root = Rect{0, 0, 500, 600};
    win.layout();
    EXPECT_EQ(win.w->focus_order(), (std::vector<FocusArea>{FocusArea::Toolbar, FocusArea::Breadcrumbs, FocusArea::List}));
    win.key(Key::Tab);
    EXPECT_EQ(win.w->focus_area(), FocusArea::Toolbar);
}

TEST(Focus, KeysAndPressesGoToTheFocusedArea) {
    using app::FocusArea;
    Window win({"a.txt", "b.txt"});
    // Dereferences the places node without a check; the assert below needs at least two places.
    auto places = [&] { return *child_with_id(*win.w->access_node(), "places_sidebar"); };
    ASSERT_GE(places().children.size(), 2u);

    // Tab moves the focus area to the sidebar, where list keys such as Delete, F2 and Ctrl+A must
    // have no effect.
    win.key(Key::Tab);
    // The sidebar's keys move its own focus; the list's keys do nothing there.
    win.key(Key::Down);
    win.key(Key::Delete);
    win.key(Key::F2);
    win.chr("a", kCtrl);
    EXPECT_TRUE(win.selected().empty());
    EXPECT_FALSE(win.saw<app::cmd::DeleteSelection>());
    EXPECT_FALSE(win.saw<app::cmd::SelectAll>());
    EXPECT_FALSE(win.w->inline_rename());
    auto focused = focused_nodes(*win.w);
    ASSERT_EQ(focused.size(), 1u);
    // Down moved the sidebar's own focus from place 0 to place 1.
    EXPECT_EQ(focused[0].id, "place:1");
    // Keys for the whole window still work from the sidebar.
    win.chr("?");
    EXPECT_TRUE(win.w->sheet());
    win.key(Key::Escape);
    EXPECT_FALSE(win.w->sheet());
    // Up returns to place 0 and Enter opens it; the focus area stays on the sidebar.
    win.key(Key::Up);
    win.key(Key::Enter);
    EXPECT_EQ(win.w->listing().current, win.env.home.path()) << "Enter opens the first place, Home";
    EXPECT_EQ(win.w->focus_area(), FocusArea::Sidebar);

    // A press on the list takes the focus back there, one on the sidebar gives it to the sidebar.
    win.w->navigate_to(win.dir.path());
    win.layout();
    // Pressing a row moves the focus area to the list, so Up then moves the list's focus from 1 to
    // 0.
    win.click_at(win.row_point(1));
    EXPECT_EQ(win.w->focus_area(), FocusArea::List);
    win.key(Key::Up);
    EXPECT_EQ(win.w->selection().focus(), 0u);
    Rect place = places().children[0].bounds;
    // A press alone on a place moves the focus area to the sidebar.
    win.send(PointerPress{place.center(), PointerButton::Primary, {}});
    EXPECT_EQ(win.w->focus_area(), FocusArea::Sidebar);

    // With a load error, Space reloads only while Try Again has the focus.
    auto later = win.dir / "later";
    win.w->navigate_to(later);
    win.layout();
    std::filesystem::create_directory(later);
    ASSERT_EQ(win.w->focus_area(), FocusArea::Sidebar);
    win.key(Key::Space);
    EXPECT_EQ(win.w->listing().current, win.env.home.path()) << "Space opened the sidebar's place";
    win.w->navigate_to(win.dir / "gone");
    win.layout();
    // From the sidebar, Shift+Tab wraps backwards to RetryButton, the last area in the order.
    win.key(Key::Tab, kShift);
    ASSERT_EQ(win.w->focus_area(), FocusArea::RetryButton);
    std::filesystem::create_directory(win.dir / "gone");
    win.key(Key::Space);
    EXPECT_FALSE(win.w->listing().load_error);
    EXPECT_EQ(win.w->listing().current, win.dir / "gone");
}

TEST(Accessibility, TableCountsEveryRowAndExposesThoseOnScreen) {
    Window win;
    // Sixty files named "f00.txt" to "f59.txt"; "f07.txt" gets 2048 bytes so its description shows
    // a size.
    for (int i = 0; i < 60; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d.txt", i);
        win.dir.create_files({name});
    }
    std::filesystem::resize_file(win.dir / "f07.txt", 2048);
    win.w->reload();
    win.layout();
    win.render();
    auto table = *child_with_id(*win.w->access_node(), "file_view");
    EXPECT_EQ(table.role, a11y::Role::Table);
    // row_count counts all 60 entries although only the rows on screen are children.
    EXPECT_EQ(table.row_count, 60u);
    EXPECT_TRUE(table.states.multiselectable);
    // The header cells first, with the sort state; then the rows on screen in order.
    ASSERT_GE(table.children.size(), 3u);
    // The header cells come first: Name carries the ascending sort and its description, Modified
    // carries none.
    EXPECT_EQ(table.children[0].role, a11y::Role::ColumnHeader);
    EXPECT_EQ(table.children[0].name, i18n::tr("files-column-name"));
    EXPECT_EQ(table.children[0].sort, a11y::SortOrder::Ascending);
    EXPECT_EQ(table.children[0].description, i18n::tr("files-a11y-sorted-ascending"));
    EXPECT_EQ(table.children[2].name, i18n::tr("files-column-modified"));
    EXPECT_EQ(table.children[2].sort, a11y::SortOrder::None);
    auto rows = rows_of(table);
    ASSERT_GT(rows.size(), 5u);
    EXPECT_LT(rows.size(), 60u);
    // Without scrolling, the on-screen rows begin at row 0 and are numbered in order.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]->role, a11y::Role::Cell);
        EXPECT_EQ(rows[i]->row_index, i);
    }
    // The description carries the size and the modified date.
    const auto& e = win.w->listing().entries[7];
    auto modified = i18n::format_modified(i18n::local_datetime(e.modified->seconds));
    EXPECT_EQ(rows[7]->description,
              i18n::tr_args("files-a11y-file", i18n::MessageArgs().set("size", i18n::entry_size_text(e))) + ", " +
                  i18n::tr_args("files-a11y-modified", i18n::MessageArgs().set("time", modified)));

    // At the end the last rows are the children, and the focused one still knows it is row 60.
    win.key(Key::End);
    win.key(Key::Up, kShift);
    win.render();
    table = *child_with_id(*win.w->access_node(), "file_view");
    rows = rows_of(table);
    EXPECT_GT(*rows.front()->row_index, 0u);
    EXPECT_EQ(rows.back()->row_index, 59u);
    EXPECT_EQ(table.selected_rows, (std::vector<std::size_t>{58, 59}));
    auto focused = focused_nodes(*win.w);
    ASSERT_EQ(focused.size(), 1u);
    EXPECT_EQ(focused[0].row_index, 58u);

    // Selecting through the table adds and removes single rows; asking twice changes nothing more.
    EXPECT_TRUE(win.w->access_action("file_row:3", a11y::kSelectAction));
    EXPECT_TRUE(win.w->access_action("file_row:3", a11y::kSelectAction));
    EXPECT_EQ(win.selected(), (std::vector<std::size_t>{59, 58, 3}));
    EXPECT_TRUE(win.w->access_action("file_row:59", a11y::kDeselectAction));
    EXPECT_TRUE(win.w->access_action("file_row:59", a11y::kDeselectAction));
    EXPECT_EQ(win.selected(), (std::vector<std::size_t>{58, 3}));
    // Index 60 is past the last row and an empty index is malformed; both are refused.
    EXPECT_FALSE(win.w->access_action("file_row:60", a11y::kSelectAction));
    EXPECT_FALSE(win.w->access_action("file_row:", a11y::kSelectAction));
    // A header's action sorts by its column.
    EXPECT_TRUE(win.w->access_action("file_column:2", "activate"));
    EXPECT_EQ(win.w->listing().sort_key, model::SortKey::Size);
}

TEST(Accessibility, FocusFollowsTheAreaAndTheRenameField) {
    Window win({"alpha.txt", "beta.txt"});
    // On start the list has the focus and its first row is announced.
    auto focused = focused_nodes(*win.w);
    ASSERT_EQ(focused.size(), 1u);
    EXPECT_EQ(focused[0].id, "file_row:0");
    auto root = *win.w->access_node();
    const auto* status = child_with_id(root, "files_status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->name, i18n::tr("files-a11y-status"));
    EXPECT_FALSE(status->value.empty());
    // The status node must have finite, non-empty bounds that overlap the root's.
    EXPECT_TRUE(status->bounds.is_finite_nonempty() && root.bounds.intersects(status->bounds));

    // The sidebar lists the places by name; the current folder's place is selected.
    win.w->navigate_to(win.env.home.path());
    win.layout();
    win.key(Key::Tab);
    auto places = *child_with_id(*win.w->access_node(), "places_sidebar");
    EXPECT_EQ(places.name, i18n::tr("files-a11y-places"));
    ASSERT_FALSE(places.children.empty());
    EXPECT_EQ(places.children[0].name, i18n::tr("files-place-home"));
    EXPECT_TRUE(places.children[0].states.selected);
    ASSERT_GE(places.children.size(), 3u);
    // Places end with the file system root and then the trash; the trash is not selected.
    EXPECT_EQ(places.children[places.children.size() - 2].name, i18n::tr("files-place-root"));
    EXPECT_EQ(places.children.back().name, i18n::tr("files-place-trash"));
    EXPECT_FALSE(places.children.back().states.selected);
    focused = focused_nodes(*win.w);
    ASSERT_EQ(focused.size(), 1u);
    EXPECT_EQ(focused[0].id, "place:0") << "the current folder's place has the focus first";

    // The rename field, inside its row, has the focus while the rename is open.
    win.w->go_back();
    win.layout();
    // Shift+Tab returns to the list; two Downs put the focus on row 1, "beta.txt", before F2.
    win.key(Key::Tab, kShift);
    win.key(Key::Down);
    win.key(Key::Down);
    win.key(Key::F2);
    focused = focused_nodes(*win.w);
    ASSERT_EQ(focused.size(), 1u);
    EXPECT_EQ(focused[0].id, "files.rename_input");
    EXPECT_TRUE(focused[0].states.editable);
    // The field shows the whole name and sits inside row 1's node.
    EXPECT_EQ(focused[0].value, "beta.txt");
    auto table = *child_with_id(*win.w->access_node(), "file_view");
    EXPECT_TRUE(child_with_id(*rows_of(table)[1], "files.rename_input"));
    win.key(Key::Escape);
    focused = focused_nodes(*win.w);
    ASSERT_EQ(focused.size(), 1u);
    // Escape closes the rename and gives the focus back to row 1.
    EXPECT_EQ(focused[0].id, "file_row:1");

    // Try Again has the focus in the list's place.
    win.w->navigate_to(win.dir / "missing");
    win.layout();
    focused = focused_nodes(*win.w);
    ASSERT_EQ(focused.size(), 1u);
    // After a failed load, the Try Again node takes the focus.
    EXPECT_EQ(focused[0].id, "files-retry-folder");
}

TEST(Drawing, FocusRingShowsAfterKeysOnTheFocusedArea) {
    Window win({"a.txt", "b.txt"});
    auto render = [&] { return win.render(); };
    // The ring's colour on the left edge of a rectangle, midway down.
    auto ring_at = [&](const Image& img, const Rect& r) {
        for (int dx = -2; dx <= 2; ++dx) {
            Color c = img.pixel(int(r.left) + dx, int(r.center().y));
            if (c.b > c.r + 80) return true;
        }
        return false;
    };
    auto place = [&](std::size_t i) {
        return child_with_id(*win.w->access_node(), "places_sidebar")->children[i].bounds;
    };
    // Inset so the scanned edge lies inside the row where the list's ring is drawn.
    Rect row0 = win.w->file_view()->entry_rect(0).inset(8, 2);
    Image start = render();
    EXPECT_FALSE(ring_at(start, row0)) << "no ring before any key";
    win.key(Key::Tab);
    win.key(Key::Down);
    Image side = render();
    // Tab then Down shows the ring on place 1 only, not on place 0 or the list.
    EXPECT_TRUE(ring_at(side, place(1)));
    EXPECT_FALSE(ring_at(side, place(0)));
    EXPECT_FALSE(ring_at(side, row0));
    win.key(Key::Tab, kShift);
    Image list = render();
    EXPECT_TRUE(ring_at(list, row0));
    EXPECT_FALSE(ring_at(list, place(1)));
    // Tab back to the sidebar first, so that the press below shows the move back to the list.
    win.key(Key::Tab);
    // A press below the rows gives the list the focus but hides the ring.
    Rect last = win.w->file_view()->entry_rect(1);
    // A press 80 pixels below the last row hits no row, yet gives the list the focus without a
    // ring.
    win.click_at({last.center().x, last.bottom + 80});
    ASSERT_EQ(win.w->focus_area(), app::FocusArea::List);
    Image pressed = render();
    EXPECT_FALSE(ring_at(pressed, row0)) << "a press hides the ring";
    EXPECT_FALSE(ring_at(pressed, place(1)));

    // Try Again, in the dark theme too.
    win.theme = Theme::dark_theme();
    win.w->navigate_to(win.dir / "missing");
    win.layout();
    // Tab and Shift+Tab come back to RetryButton, so the focus got there by keys and the ring is
    // shown.
    win.key(Key::Tab);
    win.key(Key::Tab, kShift);
    ASSERT_EQ(win.w->focus_area(), app::FocusArea::RetryButton);
    // Grown by 4 pixels on every side so the scanned left edge falls where a ring around the
    // button is drawn.
    Rect retry = find_widget(*win.w, "files.retry")->bounds().inset(-4, -4);
    Image button = render();
    EXPECT_TRUE(ring_at(button, retry));
    // Screenshots of the three focus states are written only when FILES_TEST_SHOTS is set.
    if (const char* dir = std::getenv("FILES_TEST_SHOTS")) {
        ASSERT_TRUE(publish_atomically(std::filesystem::path(dir) / "focus-sidebar.png", *encode_png(side)));
        ASSERT_TRUE(publish_atomically(std::filesystem::path(dir) / "focus-list.png", *encode_png(list)));
        ASSERT_TRUE(publish_atomically(std::filesystem::path(dir) / "focus-retry-dark.png", *encode_png(button)));
    }
}

#ifdef FILES_TEST_EPUB
namespace {

using files::testing::write_zip;
using Member = files::testing::ZipMember;

// Builds an XML declaration followed by depth opening <a> tags and then as many closing tags; each
// level adds 7 bytes, so 110,000 levels make about 770,000 bytes.
std::string nested(int depth) {
    std::string s = R"(<?xml version="1.0"?>)";
    s.reserve(s.size() + std::size_t(depth) * 7);
    for (int i = 0; i < depth; ++i) s += "<a>";
    for (int i = 0; i < depth; ++i) s += "</a>";
    return s;
}

}  // namespace

// 110,000 nested elements (about 1 KB once deflated) in the container or the package document
// once overflowed the thumbnail worker's stack: the book must simply show no thumbnail.
TEST(Thumbnails, DeeplyNestedEpubShowsNoThumbnailAndNothingBreaks) {
    const std::string deep = nested(110'000);
    // A valid container that points to "content.opf", so the second book reaches the deep package
    // document.
    const std::string container =
        R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">)"
        R"(<rootfiles><rootfile full-path="content.opf" media-type="application/oebps-package+xml"/>)"
        R"(</rootfiles></container>)";
    // The first book is deep in its container; the second has a valid container and a deep package
    // document.
    const std::vector<Member> books[] = {
        {{"mimetype", "application/epub+zip"}, {"META-INF/container.xml", deep}},
        {{"mimetype", "application/epub+zip"}, {"META-INF/container.xml", container}, {"content.opf", deep}},
    };
    // Both views are checked, each with a fresh Window and folder.
    for (auto mode : {app::ViewMode::List, app::ViewMode::Grid}) {
        SCOPED_TRACE(mode == app::ViewMode::List ? "list" : "grid");
        Window win;
        for (std::size_t i = 0; i < std::size(books); ++i)
            ASSERT_TRUE(write_zip(win.dir / ("deep-" + std::to_string(i) + ".epub"), books[i]));
        win.w->reload();
        win.w->set_view_mode(mode);
        win.layout();
        // The thumbnail service must exist for the keys below to be polled.
        auto* thumbs = win.w->thumbnails();
        ASSERT_TRUE(thumbs);
        ASSERT_EQ(win.w->listing().entries.size(), std::size(books));
        OffscreenRenderer r(1000, 700);
        FrameContext f{win.now, win.theme, win.text, {}, nullptr};
        auto draw = [&] {
            auto img = r.render_resilient(win.text, [&](Painter& p) { run_frame(*win.w, p, win.root, f, 1); });
            ASSERT_TRUE(img) << img.error();
        };
        draw();  // asks for the thumbnails
        // Waits up to 60 seconds for every queued thumbnail job to finish.
        ASSERT_TRUE(thumbs->block_until_idle(std::chrono::seconds(60)));
        // A second frame picks up the finished results.
        draw();
        for (const auto& e : win.w->listing().entries) {
            // The key is built from the modification time in milliseconds; a missing or negative
            // time gives 0. For 10 seconds and 250,000,000 nanoseconds it is 10,250.
            std::uint64_t mtime_ms = 0;
            if (e.modified && e.modified->seconds >= 0)
                mtime_ms = std::uint64_t(e.modified->seconds) * 1000 + e.modified->nanoseconds / 1'000'000;
            auto key = thumbnail::cache::ThumbKey::of_path_meta(e.path, mtime_ms, e.size, thumbs->size());
            // Each book's thumbnail ends as Failed, not pending or missing.
            EXPECT_EQ(thumbs->poll(key).state, thumbnail::service::ThumbState::Failed) << e.name;
        }
        auto snap = nlohmann::json::parse(*win.w->observer_snapshot());
        // No thumbnails remain pending once the worker is idle.
        EXPECT_EQ(snap["thumbnail_pending"], 0);
    }
}
#endif
