// The popup menu, the segmented switch and the completing field, driven through handle_event
// as the window drives them.
#include <orvo_ui/autocomplete.hpp>
#include <orvo_ui/context_menu.hpp>
#include <orvo_ui/offscreen.hpp>
#include <orvo_ui/painter.hpp>
#include <orvo_ui/text.hpp>
#include <orvo_ui/toggle_group.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace orvo_ui;
using namespace std::chrono_literals;

// One renderer for every test, built on first use.
TextRenderer& text() {
    static TextRenderer tr;
    return tr;
}

// Drives one widget as a window of the given size would, with a clock the test moves.
struct Driver {
    Theme theme = Theme::light();
    Rect window = Rect::from_xywh(0, 0, 800, 600);
    Instant now = Instant{} + 1000s;

    // Builds a fresh context for each event, so a test that changes the window or the clock
    // affects the next event sent.
    EventResult send(Widget& w, const Event& e) {
        EventContext ctx{theme, text(), now, 1.0f, window};
        return w.handle_event(e, ctx);
    }
    void layout(Widget& w, Rect r) {
        LayoutContext ctx{theme, text(), 1.0f};
        w.apply_layout(r, ctx);
    }
    void layout(Widget& w) { layout(w, window); }
    // Runs what a window frame does, sync then layout; timed behaviour such as the submenu hover
    // delay only takes effect here.
    void frame(Widget& w) {
        FrameContext ctx{now, theme, text(), Waker{}};
        w.sync(ctx);
        layout(w);
    }
    EventResult key(Widget& w, Key k, std::string t = {}, Modifiers m = {}) { return send(w, KeyPress{k, std::move(t), m}); }
    EventResult type(Widget& w, std::string t) { return send(w, KeyPress{Key::Character, std::move(t), {}}); }
    EventResult move(Widget& w, Point p) { return send(w, PointerMove{p, {}}); }
    EventResult press(Widget& w, Point p, PointerButton b = PointerButton::Primary) { return send(w, PointerPress{p, b, {}}); }
    EventResult release(Widget& w, Point p) { return send(w, PointerRelease{p, PointerButton::Primary, {}}); }
    // Press and release at the same point, as a click without pointer movement.
    EventResult click(Widget& w, Point p) {
        press(w, p);
        return release(w, p);
    }
};

// A missing rect yields (-1, -1), outside every laid-out widget, so sending an event there hits
// nothing.
Point center(const std::optional<Rect>& r) { return r ? r->center() : Point{-1, -1}; }

// Shared edges count as inside.
bool inside(const Rect& inner, const Rect& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// ---- ContextMenu --------------------------------------------------------------------------

// 0 Open, 1 —, 2 Rename (disabled), 3 Copy (marked), 4 New File ›, 5 —, 6 Cut
std::vector<MenuItem> sample_items() {
    // Item tags match their index (the submenu's are 41..43), so a chosen tag shows which item was
    // taken.
    return {
        MenuItem::action("open", "Open", 1),
        MenuItem::separator(),
        MenuItem::action("rename", "Rename", 2, false),
        MenuItem::action("copy", "Copy", 3, true, true),
        MenuItem::submenu("new", "New File",
                          {MenuItem::action("tpl-a", "Letter", 41), MenuItem::action("tpl-b", "Sheet", 42, false),
                           MenuItem::action("tpl-c", "Notes", 43)}),
        MenuItem::separator(),
        MenuItem::action("cut", "Cut", 6),
    };
}

struct MenuFixture : ::testing::Test {
    Driver d;
    ContextMenu menu{"files.menu"};
    std::vector<std::uint32_t> chosen;
    int dismissed = 0;
    // Set from inside on_choose, to check whether the menu was already closed when the callback
    // ran.
    bool open_during_choose = true;

    // Clears and refills the items and sets the callbacks again on every call, then lays out,
    // because item_rect and panel_rects need a layout.
    void open(Point at, std::vector<MenuItem> items = sample_items()) {
        menu.clear();
        for (auto& i : items) menu.push(std::move(i));
        menu.set_on_choose([this](std::uint32_t t) {
            open_during_choose = menu.is_open();
            chosen.push_back(t);
        });
        menu.set_on_dismiss([this] { ++dismissed; });
        menu.open_at(at);
        d.layout(menu);
    }
    // Centre of item i in the panel at the given submenu depth, where 0 is the top panel.
    Point item(std::size_t level, std::size_t i) { return center(menu.item_rect(level, i)); }
};

// Traced: Down from nothing lights 0, the next Down skips separator 1 and disabled Rename 2 to
// reach 3, then 4, skips 5 to 6, then wraps to 0; Up wraps back to 6, and from End the Up skips 5
// to 4.
TEST_F(MenuFixture, KeyboardSkipsSeparatorsAndDisabledItemsWrapsAndChoosesAfterClosing) {
    open({100, 100});
    struct Step {
        Key key;
        std::vector<std::size_t> path;
    } steps[] = {
        {Key::Down, {0}}, {Key::Down, {3}}, {Key::Down, {4}}, {Key::Down, {6}}, {Key::Down, {0}},
        {Key::Up, {6}},   {Key::Home, {0}}, {Key::End, {6}},  {Key::Up, {4}},   {Key::Up, {3}},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(d.key(menu, s.key), EventResult::Consumed);
        EXPECT_EQ(menu.highlight_path(), s.path) << "after key " << int(s.key);
    }
    d.key(menu, Key::Enter);
    EXPECT_EQ(chosen, std::vector<std::uint32_t>{3});
    // The menu closes before on_choose runs, so the callback sees it closed.
    EXPECT_FALSE(open_during_choose);
    EXPECT_FALSE(menu.is_open());
    EXPECT_EQ(dismissed, 0);
    // After choosing, the closed menu ignores keys.
    EXPECT_EQ(d.key(menu, Key::Enter), EventResult::Ignored) << "a closed menu takes nothing";
}

TEST_F(MenuFixture, DisabledItemsAreNeverChosen) {
    open({100, 100});
    // Each way of taking Rename is tried: hover, press and release, a first-letter jump, Enter and
    // the accessibility action; none must choose it.
    Point rename = item(0, 2);
    d.move(menu, rename);
    EXPECT_TRUE(menu.highlight_path().empty()) << "a disabled item is not lit";
    EXPECT_EQ(d.press(menu, rename), EventResult::Consumed);
    EXPECT_EQ(d.release(menu, rename), EventResult::Consumed);
    d.type(menu, "r");
    d.key(menu, Key::Enter);
    EXPECT_FALSE(menu.access_action("menu:rename@2", "activate"));
    // In a submenu as well: the pointer, Enter after a jump, and accessibility.
    d.key(menu, Key::Escape);
    open({100, 100});
    d.move(menu, item(0, 4));
    // Right opens the submenu of the hovered New File item, so the disabled Sheet at submenu index
    // 1 can be tried the same ways.
    d.key(menu, Key::Right);
    d.move(menu, item(1, 1));
    d.press(menu, item(1, 1));
    d.release(menu, item(1, 1));
    d.type(menu, "s");
    d.key(menu, Key::Enter);
    EXPECT_FALSE(menu.access_action("menu:tpl-b@4.1", "activate"));
    EXPECT_TRUE(chosen.empty());
    // Nothing was chosen, so the menu stays open.
    EXPECT_TRUE(menu.is_open());
}

TEST_F(MenuFixture, PointerReleaseOrPressOnAnItemChooses) {
    open({100, 100});
    d.move(menu, item(0, 6));
    EXPECT_EQ(menu.highlight_path(), std::vector<std::size_t>{6});
    // Release over a lit item chooses it (Cut, tag 6).
    d.release(menu, item(0, 6));
    EXPECT_EQ(chosen, std::vector<std::uint32_t>{6});

    open({100, 100});
    // A press on an item also chooses at once and closes the menu, appending tag 1.
    d.press(menu, item(0, 0));
    EXPECT_EQ(chosen, (std::vector<std::uint32_t>{6, 1}));
    EXPECT_FALSE(menu.is_open());
}

TEST_F(MenuFixture, ReleaseOfTheOpeningClickDoesNotChoose) {
    // Opened by a press whose release follows without the pointer moving: even where the
    // clamped menu lies under the pointer, that release is not a choice.
    d.window = Rect::from_xywh(0, 0, 300, 120);
    open({150, 60}, {MenuItem::action("a", "Alpha", 1), MenuItem::action("b", "Beta", 2),
                     MenuItem::action("c", "Gamma", 3)});
    Rect panel = menu.panel_rects().at(0);
    ASSERT_TRUE(panel.contains({150, 60}));
    // This release follows the opening press with no move in between, so it must not choose the
    // item under it.
    d.release(menu, {150, 60});
    EXPECT_TRUE(chosen.empty());
    EXPECT_TRUE(menu.is_open());
}

TEST_F(MenuFixture, PressOutsideDismissesAndIsConsumed) {
    open({100, 100});
    // The outside press is consumed and dismisses once; the release that follows finds the menu
    // closed and is ignored.
    EXPECT_EQ(d.press(menu, {700, 500}), EventResult::Consumed);
    EXPECT_FALSE(menu.is_open());
    EXPECT_EQ(dismissed, 1);
    EXPECT_TRUE(chosen.empty());
    EXPECT_EQ(d.release(menu, {700, 500}), EventResult::Ignored);
}

TEST_F(MenuFixture, FirstLetterJumpsCycleThroughEnabledItemsIgnoringCase) {
    open({100, 100}, {MenuItem::action("copy", "Copy", 1), MenuItem::action("cut", "Cut", 2),
                      MenuItem::action("compress", "Compress", 3, false), MenuItem::separator(),
                      MenuItem::action("paste", "Paste", 4), MenuItem::action("close", "close tab", 5),
                      MenuItem::action("uml", "Übersicht", 6)});
    struct Step {
        std::string typed;
        std::size_t want;
    } steps[] = {{"c", 0}, {"C", 1}, {"c", 5}, {"c", 0}, {"p", 4}, {"x", 4}, {"Ü", 6}};
    for (const auto& s : steps) {
        d.type(menu, s.typed);
        EXPECT_EQ(menu.highlight_path(), std::vector<std::size_t>{s.want}) << "typed " << s.typed;
    }
    EXPECT_TRUE(chosen.empty()) << "a jump only highlights";
}

TEST_F(MenuFixture, PanelsStayInsideTheWindowAndFlipAtItsEdges) {
    open({0, 0});
    // Opening at the origin first gives the panel's width and height, which the expected corners
    // below are derived from.
    const Rect probe = menu.panel_rects().at(0);
    const float w = probe.width(), h = probe.height();
    ASSERT_GT(w, 100);
    ASSERT_GT(h, 100);
    struct Case {
        const char* name;
        Point at;
        float left, top;  // expected corner
    } cases[] = {
        {"room everywhere", {100, 100}, 100, 100},
        {"right edge: flips left", {790, 100}, 790 - w, 100},
        {"bottom edge: flips up", {100, 590}, 100, 590 - h},
        {"corner: both", {795, 595}, 795 - w, 595 - h},
        {"past the corner: clamped", {799, 599}, 796 - w, 596 - h},
        {"top-left corner: kept off the edge", {0, 0}, 4, 4},
    };
    for (const auto& c : cases) {
        open(c.at);
        Rect r = menu.panel_rects().at(0);
        EXPECT_FLOAT_EQ(r.left, c.left) << c.name;
        EXPECT_FLOAT_EQ(r.top, c.top) << c.name;
        EXPECT_TRUE(inside(r, d.window)) << c.name;
    }
    // Neither side has room: clamped, not pushed off the other edge.
    d.window = Rect::from_xywh(0, 0, w + 40, h + 40);
    open({w / 2 + 20, h / 2 + 20});
    Rect r = menu.panel_rects().at(0);
    EXPECT_TRUE(inside(r, d.window.inset(4, 4))) << r.left << "," << r.top;
}

TEST_F(MenuFixture, SubmenuOpensAfterAHoverDelayBesideItsItemAndFlipsAtTheRightEdge) {
    open({100, 100});
    d.move(menu, item(0, 4));
    EXPECT_EQ(menu.panel_rects().size(), 1u) << "not at once";
    ASSERT_TRUE(menu.next_wakeup());
    // The hover schedules a wake-up at most 300 ms away; the submenu does not open until a frame
    // runs at or after that time.
    EXPECT_LE(*menu.next_wakeup(), d.now + 300ms);
    d.now += 100ms;
    d.frame(menu);
    EXPECT_EQ(menu.panel_rects().size(), 1u);
    d.now = *menu.next_wakeup();
    d.frame(menu);
    auto panels = menu.panel_rects();
    ASSERT_EQ(panels.size(), 2u);
    // Once the submenu is open, no further wake-up is pending.
    EXPECT_FALSE(menu.next_wakeup());
    EXPECT_GE(panels[1].left, panels[0].right - 8) << "to the right of its parent";
    Rect parent_item = *menu.item_rect(0, 4);
    EXPECT_FLOAT_EQ(menu.item_rect(1, 0)->top, parent_item.top) << "its first item beside the parent item";
    EXPECT_EQ(menu.highlight_path(), std::vector<std::size_t>{4}) << "hover opens without lighting a child";

    // Near the right edge the submenu opens on the left.
    open({800 - panels[0].width() - 20, 100});
    d.key(menu, Key::End);
    d.key(menu, Key::Up);
    d.key(menu, Key::Right);
    panels = menu.panel_rects();
    ASSERT_EQ(panels.size(), 2u);
    EXPECT_LE(panels[1].right, panels[0].left + 8);
    EXPECT_TRUE(inside(panels[1], d.window));
    EXPECT_EQ(menu.highlight_path(), (std::vector<std::size_t>{4, 0}));
}

TEST_F(MenuFixture, SubmenuKeysAndEscapeCloseOneLevelAtATime) {
    open({100, 100});
    d.key(menu, Key::End);
    d.key(menu, Key::Up);
    // Enter on a submenu item opens the submenu and lights its first child instead of choosing.
    d.key(menu, Key::Enter);
    EXPECT_EQ(menu.highlight_path(), (std::vector<std::size_t>{4, 0}));
    d.key(menu, Key::Down);
    EXPECT_EQ(menu.highlight_path(), (std::vector<std::size_t>{4, 2})) << "skips the disabled template";
    d.key(menu, Key::Left);
    EXPECT_EQ(menu.panel_rects().size(), 1u);
    EXPECT_EQ(menu.highlight_path(), std::vector<std::size_t>{4});
    d.key(menu, Key::Right);
    // Escape with a submenu open closes only that submenu and does not count as a dismissal.
    d.key(menu, Key::Escape);
    EXPECT_TRUE(menu.is_open());
    EXPECT_EQ(menu.panel_rects().size(), 1u);
    EXPECT_EQ(dismissed, 0);
    // Space also opens the submenu; End then lights Notes (4.2) and Enter chooses tag 43.
    d.key(menu, Key::Space);
    d.key(menu, Key::End);
    d.key(menu, Key::Enter);
    EXPECT_EQ(chosen, std::vector<std::uint32_t>{43});
    open({100, 100});
    d.key(menu, Key::Escape);
    EXPECT_FALSE(menu.is_open());
    EXPECT_EQ(dismissed, 1);
}

TEST_F(MenuFixture, KeysAfterTheHoverOpenedASubmenuStillMoveInItsParent) {
    open({100, 100});
    d.move(menu, item(0, 4));
    d.now += 300ms;
    d.frame(menu);
    ASSERT_EQ(menu.panel_rects().size(), 2u);
    // The submenu was opened by hover, not by keyboard, so Down still moves in the top panel (from
    // 4 to 6) and closes the submenu.
    d.key(menu, Key::Down);
    EXPECT_EQ(menu.highlight_path(), std::vector<std::size_t>{6});
    EXPECT_EQ(menu.panel_rects().size(), 1u);
    d.key(menu, Key::Up);
    d.key(menu, Key::Right);
    EXPECT_EQ(menu.highlight_path(), (std::vector<std::size_t>{4, 0}));
    d.key(menu, Key::Down);
    EXPECT_EQ(menu.highlight_path(), (std::vector<std::size_t>{4, 2}));
}

TEST_F(MenuFixture, PointerCrossingTowardsAnOpenSubmenuDoesNotCloseIt) {
    open({100, 100});
    d.move(menu, item(0, 4));
    d.now += 300ms;
    d.frame(menu);
    ASSERT_EQ(menu.panel_rects().size(), 2u);
    // The way to the submenu passes over Cut; the submenu waits...
    d.move(menu, item(0, 6));
    EXPECT_EQ(menu.panel_rects().size(), 2u);
    // ...and the pointer arrives in time: it stays, with its parent item lit.
    d.now += 100ms;
    // Reaching the submenu within 100 ms keeps it open even after a later frame, with New File lit
    // as its parent.
    d.move(menu, item(1, 2));
    d.now += 1s;
    d.frame(menu);
    EXPECT_EQ(menu.panel_rects().size(), 2u);
    EXPECT_EQ(menu.highlight_path(), (std::vector<std::size_t>{4, 2}));
    d.release(menu, item(1, 2));
    EXPECT_EQ(chosen, std::vector<std::uint32_t>{43});

    // Resting on another item closes it after the delay.
    open({100, 100});
    d.move(menu, item(0, 4));
    d.now += 300ms;
    d.frame(menu);
    // Resting on Cut for the delay instead closes the submenu and lights Cut.
    d.move(menu, item(0, 6));
    d.now += 300ms;
    d.frame(menu);
    EXPECT_EQ(menu.panel_rects().size(), 1u);
    EXPECT_EQ(menu.highlight_path(), std::vector<std::size_t>{6});
}

TEST_F(MenuFixture, TallMenuScrollsWithTheWheelAndFollowsTheKeyboard) {
    // 60 items cannot fit in a 360 pixel high window, so the panel is clamped inside the margin
    // and scrolls.
    d.window = Rect::from_xywh(0, 0, 640, 360);
    std::vector<MenuItem> many;
    for (int i = 0; i < 60; ++i) many.push_back(MenuItem::action("i" + std::to_string(i), "Item " + std::to_string(i), i));
    open({50, 20}, many);
    Rect panel = menu.panel_rects().at(0);
    EXPECT_TRUE(inside(panel, d.window.inset(4, 4)));
    EXPECT_GT(menu.item_rect(0, 59)->top, panel.bottom) << "the end is out of sight";

    auto first_top = menu.item_rect(0, 0)->top;
    float row = menu.item_rect(0, 1)->top - first_top;
    d.send(menu, Scroll{panel.center(), 0, 0, {}, 0, 3});
    // A wheel scroll of 3 moves the items up by three row heights, row being the distance between
    // the first two item tops.
    EXPECT_FLOAT_EQ(menu.item_rect(0, 0)->top, first_top - 3 * row);
    d.send(menu, Scroll{panel.center(), 0, 0, {}, 0, -30});
    // A large scroll the other way stops at the start instead of moving past it.
    EXPECT_FLOAT_EQ(menu.item_rect(0, 0)->top, first_top) << "not above the start";
    // The strips that show there is more also move by a row when pressed.
    d.press(menu, {panel.center().x, panel.bottom - 12});
    EXPECT_FLOAT_EQ(menu.item_rect(0, 0)->top, first_top - row);
    d.press(menu, {panel.center().x, panel.top + 12});
    EXPECT_FLOAT_EQ(menu.item_rect(0, 0)->top, first_top);
    EXPECT_TRUE(menu.is_open());
    EXPECT_TRUE(chosen.empty());

    d.key(menu, Key::End);
    // End scrolls the last item fully into the panel.
    Rect last = *menu.item_rect(0, 59);
    EXPECT_TRUE(inside(last, panel)) << last.top << " in " << panel.top << ".." << panel.bottom;
    // Down from the last item wraps to the first and scrolls it back into view.
    d.key(menu, Key::Down);
    EXPECT_EQ(menu.highlight_path(), std::vector<std::size_t>{0});
    EXPECT_TRUE(inside(*menu.item_rect(0, 0), panel));
    d.key(menu, Key::PageDown);
    std::size_t paged = menu.highlight_path().at(0);
    // PageDown moves by more than four rows here and keeps the lit item visible.
    EXPECT_GT(paged, 4u);
    EXPECT_TRUE(inside(*menu.item_rect(0, paged), panel));
    // The item lit by the pointer after scrolling is the one under it.
    d.send(menu, Scroll{panel.center(), 0, 0, {}, 0, 9});
    Point p{panel.center().x, panel.center().y};
    d.move(menu, p);
    std::size_t lit = menu.highlight_path().at(0);
    // After a scroll, hover lights the item that is under the pointer at its scrolled position,
    // and clicking it chooses that item.
    EXPECT_TRUE(menu.item_rect(0, lit)->contains(p));
    d.click(menu, p);
    EXPECT_EQ(chosen, std::vector<std::uint32_t>{std::uint32_t(lit)});
}

TEST_F(MenuFixture, EmptyOrAllDisabledMenusAndItemsPushedWhileOpenAreSafe) {
    // An empty menu and one with only a separator and a disabled item: no key or letter lights
    // anything, and Enter neither chooses nor closes.
    for (auto items : {std::vector<MenuItem>{}, std::vector<MenuItem>{MenuItem::separator(), MenuItem::action("x", "X", 9, false)}}) {
        open({100, 100}, items);
        for (Key k : {Key::Down, Key::Up, Key::Home, Key::End, Key::PageDown, Key::PageUp, Key::Right, Key::Enter})
            d.key(menu, k);
        d.type(menu, "x");
        EXPECT_TRUE(menu.highlight_path().empty());
        EXPECT_TRUE(menu.is_open());
        EXPECT_TRUE(menu.access_node());
    }
    // An item pushed while open is reachable at once; it is index 2 after the separator and X,
    // hence id "menu:late@2".
    menu.push(MenuItem::action("late", "Late", 7));
    auto n = menu.access_node();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->children.back().id, "menu:late@2");
    d.key(menu, Key::Down);
    d.key(menu, Key::Enter);
    EXPECT_EQ(chosen, std::vector<std::uint32_t>{7});
}

TEST_F(MenuFixture, AccessibilityTreeNamesItemsAndActivatesThem) {
    // While closed the menu has no accessibility node.
    EXPECT_FALSE(menu.access_node()) << "nothing while closed";
    open({100, 100});
    d.key(menu, Key::End);
    d.key(menu, Key::Up);
    d.key(menu, Key::Right);
    auto n = menu.access_node();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->role, a11y::Role::Menu);
    EXPECT_EQ(n->id, "files.menu");
    ASSERT_EQ(n->children.size(), 5u) << "separators are left out";
    std::vector<std::string> ids;
    for (const auto& c : n->children) {
        ids.push_back(c.id);
        EXPECT_EQ(c.role, a11y::Role::MenuItem);
        EXPECT_EQ(c.actions, std::vector<std::string>{"activate"});
    }
    // Each id is "menu:" plus the item id and its index; separators get no node but still count in
    // the index, so Rename is @2.
    EXPECT_EQ(ids, (std::vector<std::string>{"menu:open@0", "menu:rename@2", "menu:copy@3", "menu:new@4", "menu:cut@6"}));
    EXPECT_TRUE(n->children[1].states.disabled);
    EXPECT_TRUE(n->children[2].states.checked);
    EXPECT_FALSE(n->children[0].states.checked);
    const auto& sub = n->children[3];
    EXPECT_TRUE(sub.states.expanded);
    // With the submenu open and its first child lit, focus belongs to that child and not to the
    // parent item.
    EXPECT_FALSE(sub.states.focused) << "the focus is in the submenu";
    ASSERT_EQ(sub.children.size(), 1u);
    ASSERT_EQ(sub.children[0].children.size(), 3u);
    // Submenu ids join the indices with a dot: Letter is item 0 under item 4.
    EXPECT_EQ(sub.children[0].children[0].id, "menu:tpl-a@4.0");
    EXPECT_TRUE(sub.children[0].children[0].states.focused);
    EXPECT_GT(sub.children[0].children[0].bounds.width(), 0);

    EXPECT_FALSE(menu.access_action("menu:nothing@9", "activate"));
    // An unknown id, or any action other than "activate", is refused.
    EXPECT_FALSE(menu.access_action("menu:cut@6", "press"));
    // Activating Notes through accessibility chooses tag 43 and closes the menu.
    EXPECT_TRUE(menu.access_action("menu:tpl-c@4.2", "activate"));
    EXPECT_EQ(chosen, std::vector<std::uint32_t>{43});
    EXPECT_FALSE(menu.is_open());
}

// ---- ToggleGroup --------------------------------------------------------------------------

struct SwitchFixture : ::testing::Test {
    Driver d;
    // Two options, List and Grid, with List selected at the start.
    ToggleGroup sw{"files.view-mode",
                   {{"List", icons::builtin(icons::Builtin::List)}, {"Grid", icons::builtin(icons::Builtin::Grid)}},
                   0};
    std::vector<std::size_t> chosen;
    void SetUp() override {
        sw.set_on_choose([this](std::size_t i) { chosen.push_back(i); });
        LayoutContext ctx{d.theme, text(), 1.0f};
        // The switch is laid out at its measured size, so option_rect gives the real option
        // bounds.
        Size s = sw.measure({400, 40}, ctx);
        d.layout(sw, Rect::from_xywh(20, 10, s.width, s.height));
    }
};

TEST_F(SwitchFixture, PointerChoosesOnReleaseOverTheSameOption) {
    Rect grid = sw.option_rect(1);
    ASSERT_GT(grid.left, sw.option_rect(0).left);
    EXPECT_EQ(d.press(sw, grid.center()), EventResult::Consumed);
    // A press alone does not change the selection; the release over the same option does.
    EXPECT_EQ(sw.selected(), 0u) << "nothing before the release";
    d.release(sw, grid.center());
    EXPECT_EQ(sw.selected(), 1u);
    // Clicking the already selected Grid reports nothing.
    d.click(sw, grid.center());
    // Pressed on List, released on Grid: nothing.
    d.press(sw, sw.option_rect(0).center());
    d.release(sw, grid.center());
    // Pressed on List and released on Grid: no choice, so only the first release reported a
    // choice.
    EXPECT_EQ(chosen, std::vector<std::size_t>{1}) << "the selected option is not chosen again";
    // A press outside the switch is left for others.
    EXPECT_EQ(d.press(sw, {500, 20}), EventResult::Ignored);
}

TEST_F(SwitchFixture, KeysOnlyWhileFocused) {
    // Unfocused, keys are ignored.
    EXPECT_EQ(d.key(sw, Key::Right), EventResult::Ignored);
    sw.set_focused(true);
    struct Step {
        Key key;
        std::size_t want;
    } steps[] = {{Key::Right, 1}, {Key::Right, 1}, {Key::Left, 0}, {Key::Space, 1}, {Key::Enter, 0}, {Key::End, 1}};
    for (const auto& s : steps) {
        EXPECT_EQ(d.key(sw, s.key), EventResult::Consumed);
        EXPECT_EQ(sw.selected(), s.want) << int(s.key);
    }
    // Five reports for six keys: the second Right changed nothing.
    EXPECT_EQ(chosen, (std::vector<std::size_t>{1, 0, 1, 0, 1}));
}

TEST_F(SwitchFixture, AccessibilityHasOneCheckedRadioButtonPerOption) {
    sw.set_focused(true);
    auto n = sw.access_node();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->id, "files.view-mode");
    ASSERT_EQ(n->children.size(), 2u);
    EXPECT_EQ(n->children[0].name, "List");
    EXPECT_EQ(n->children[0].role, a11y::Role::RadioButton);
    EXPECT_TRUE(n->children[0].states.checked);
    EXPECT_TRUE(n->children[0].states.focused);
    EXPECT_FALSE(n->children[1].states.checked);
    // Each option is a radio button child whose bounds are its option_rect.
    EXPECT_EQ(n->children[1].bounds, sw.option_rect(1));
    EXPECT_TRUE(sw.access_action(n->children[1].id, "activate"));
    EXPECT_EQ(sw.selected(), 1u);
    EXPECT_TRUE(sw.access_node()->children[1].states.checked);
    // A child id that names no option is refused, and nothing is reported.
    EXPECT_FALSE(sw.access_action("files.view-mode:7", "activate"));
    EXPECT_EQ(chosen, std::vector<std::size_t>{1});
}

// ---- Autocomplete -------------------------------------------------------------------------

struct FieldFixture : ::testing::Test {
    Driver d;
    std::vector<std::string> asked;
    std::vector<std::string> confirmed;
    int cancelled = 0;
    // The provider records each text it is asked for, so tests can check exactly when the field
    // asks.
    Autocomplete field{"files.path_input", InputKind::Path, "Type a path", [this](std::string_view t) {
                           asked.emplace_back(t);
                           return suggest(t);
                       }};
    Rect field_rect = Rect::from_xywh(100, 40, 400, 32);

    // Canned answers: entries ending in '/' are folders; "~/many" returns 20 plain entries for the
    // scrolling test.
    static std::vector<Suggestion> suggest(std::string_view t) {
        auto folder = icons::builtin(icons::Builtin::Folder);
        if (t == "~/Documents/")
            return {{"~/Documents/Letters/", folder}, {"~/Documents/notes.txt", icons::builtin(icons::Builtin::Text)}};
        if (t.starts_with("~/D"))
            return {{"~/Desktop/", folder}, {"~/Documents/", folder}, {"~/Downloads/", folder}};
        if (t == "~/many") {
            std::vector<Suggestion> v;
            for (int i = 0; i < 20; ++i) v.push_back({"~/many/f" + std::to_string(i), std::nullopt});
            return v;
        }
        return {};
    }
    void SetUp() override {
        field.set_on_confirm([this](const std::string& s) { confirmed.push_back(s); });
        field.set_on_cancel([this] { ++cancelled; });
        d.layout(field, field_rect);
    }
    // The field holding `t` with the cursor at its end, as after typing it.
    void start(const std::string& t) {
        field.set_text(t);
        field.begin_edit();
        d.key(field, Key::End);
    }
};

TEST_F(FieldFixture, ProviderIsAskedWhenTypingChangesTheTextOnly) {
    field.set_text("~/De");
    field.begin_edit();
    // Setting the text and starting to edit do not ask the provider; only text changes do.
    EXPECT_TRUE(asked.empty()) << "set_text and begin_edit ask nothing";
    d.type(field, "~");
    EXPECT_EQ(field.text(), "~") << "begin_edit selects all, so typing replaces";
    d.key(field, Key::Left);
    d.key(field, Key::End);
    d.type(field, "/");
    d.type(field, "D");
    d.key(field, Key::Backspace);
    d.send(field, TextCommit{"D"});
    // Traced: "~" replaces the selection, Left and End change nothing and ask nothing, "/" gives
    // "~/", "D" gives "~/D", Backspace asks again for "~/", and the committed "D" asks for "~/D".
    EXPECT_EQ(asked, (std::vector<std::string>{"~", "~/", "~/D", "~/", "~/D"}));
    EXPECT_EQ(field.suggestions().size(), 3u);
    ASSERT_TRUE(field.list_rect());
    EXPECT_GE(field.list_rect()->top, field_rect.bottom) << "below the field";
}

TEST_F(FieldFixture, TabCompletesWithTheHighlightedOrFirstAndAsksAgain) {
    start("~/D");
    d.type(field, "o");
    ASSERT_EQ(field.suggestions().size(), 3u);
    EXPECT_FALSE(field.highlighted());
    EXPECT_EQ(d.key(field, Key::Tab), EventResult::Consumed);
    // With nothing lit, Tab takes the first suggestion.
    EXPECT_EQ(field.text(), "~/Desktop/") << "the first when none is highlighted";
    start("~/D");
    d.type(field, "o");
    d.key(field, Key::Down);
    d.key(field, Key::Down);
    d.key(field, Key::Tab);
    EXPECT_EQ(field.text(), "~/Documents/");
    // Completing a folder asks again with the new text, so the folder's contents replace the list
    // and the highlight is cleared.
    EXPECT_EQ(asked.back(), "~/Documents/");
    ASSERT_EQ(field.suggestions().size(), 2u);
    EXPECT_EQ(field.suggestions()[0].text, "~/Documents/Letters/");
    EXPECT_FALSE(field.highlighted());
    d.type(field, "x");
    EXPECT_EQ(field.text(), "~/Documents/x") << "the cursor was at the end, nothing selected";
    EXPECT_TRUE(confirmed.empty());
}

TEST_F(FieldFixture, ArrowsMoveTheHighlightAndUpReturnsToTheField) {
    start("~/D");
    d.key(field, Key::Down);
    // start asked nothing, so this first Down fetches the list for "~/D" without lighting a row.
    EXPECT_EQ(asked, std::vector<std::string>{"~/D"}) << "Down on an empty list asks for it";
    EXPECT_FALSE(field.highlighted());
    struct Step {
        Key key;
        std::optional<std::size_t> want;
    } steps[] = {{Key::Down, 0}, {Key::Down, 1}, {Key::Down, 2}, {Key::Down, 2},
                 {Key::Up, 1},   {Key::Up, 0},   {Key::Up, std::nullopt}, {Key::Up, std::nullopt}};
    for (const auto& s : steps) {
        EXPECT_EQ(d.key(field, s.key), EventResult::Consumed);
        EXPECT_EQ(field.highlighted(), s.want);
    }
}

TEST_F(FieldFixture, EnterConfirmsTheHighlightedSuggestionOrTheTextAndEscapeCancels) {
    start("~/D");
    d.type(field, "o");
    d.key(field, Key::Down);
    d.key(field, Key::Down);
    // Enter confirms the lit folder as it is, where a click completes into it (see the click test
    // below).
    d.key(field, Key::Enter);
    start("/etc/ssl");
    // Enter with no list confirms the typed text.
    d.key(field, Key::Enter);
    EXPECT_EQ(confirmed, (std::vector<std::string>{"~/Documents/", "/etc/ssl"}));
    d.key(field, Key::Escape);
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(confirmed.size(), 2u);
    // close ends editing and drops the list, after which Enter is ignored.
    field.close();
    EXPECT_FALSE(field.editing());
    EXPECT_TRUE(field.suggestions().empty());
    EXPECT_FALSE(field.list_rect());
    EXPECT_EQ(d.key(field, Key::Enter), EventResult::Ignored);
}

TEST_F(FieldFixture, ClickOnAFolderCompletesIntoItAndOnAFileConfirms) {
    start("~/D");
    d.type(field, "o");
    // Clicking a folder completes into it and asks again instead of confirming.
    d.click(field, center(field.suggestion_rect(1)));
    EXPECT_EQ(field.text(), "~/Documents/");
    EXPECT_TRUE(confirmed.empty());
    EXPECT_EQ(field.suggestions().size(), 2u);
    // Row 1 is now "~/Documents/notes.txt", a file, so clicking it confirms.
    d.click(field, center(field.suggestion_rect(1)));
    EXPECT_EQ(confirmed, std::vector<std::string>{"~/Documents/notes.txt"});
}

TEST_F(FieldFixture, LongListShowsEightRowsScrollsAndStaysInsideTheWindow) {
    // Near the bottom of the window the list opens above the field.
    d.window = Rect::from_xywh(0, 0, 600, 420);
    // The field sits 60 pixels above the window's bottom, too close for the list below, so the
    // list opens above.
    field_rect = Rect::from_xywh(300, 360, 400, 32);
    d.layout(field, field_rect);
    start("~/man");
    d.type(field, "y");
    ASSERT_EQ(field.suggestions().size(), 20u);
    ASSERT_TRUE(field.list_rect());
    Rect list = *field.list_rect();
    EXPECT_LE(list.bottom, field_rect.top);
    EXPECT_TRUE(inside(list, d.window)) << list.left << "," << list.top << " " << list.right << "," << list.bottom;
    int shown = 0;
    for (std::size_t i = 0; i < 20; ++i) shown += field.suggestion_rect(i) ? 1 : 0;
    // Only 8 of the 20 rows have rects; rows out of view return none.
    EXPECT_EQ(shown, 8);
    // Twelve Downs light row 11; the list scrolls to keep it in view, showing rows 4 to 11.
    for (int i = 0; i < 12; ++i) d.key(field, Key::Down);
    ASSERT_EQ(field.highlighted(), 11u);
    ASSERT_TRUE(field.suggestion_rect(11));
    EXPECT_TRUE(inside(*field.suggestion_rect(11), list));
    EXPECT_FALSE(field.suggestion_rect(0));
    // Scrolling back by 3 shows rows 1 to 8, so row 1 now has a rect and row 0 still has none.
    d.send(field, Scroll{list.center(), 0, 0, {}, 0, -3});
    EXPECT_TRUE(field.suggestion_rect(1));
    EXPECT_FALSE(field.suggestion_rect(0));
}

TEST(Autocomplete, AProviderThatFailsLeavesTheListEmpty) {
    Driver d;
    // The provider throws for "boom" and otherwise suggests the text plus '/'.
    Autocomplete field{"f", InputKind::Path, "", [](std::string_view t) -> std::vector<Suggestion> {
                           if (t == "boom") throw std::runtime_error("unreadable");
                           return {{std::string(t) + "/", std::nullopt}};
                       }};
    d.layout(field, Rect::from_xywh(10, 10, 300, 32));
    field.set_text("boo");
    field.begin_edit();
    d.key(field, Key::End);
    d.type(field, "k");
    EXPECT_EQ(field.suggestions().size(), 1u);
    // Traced: "book" gets one suggestion, "bookx" then two Backspaces give "boo", and "m" makes
    // "boom", where the provider throws; the field must absorb it.
    EXPECT_NO_THROW(d.type(field, "x"); d.key(field, Key::Backspace); d.key(field, Key::Backspace); d.type(field, "m"));
    EXPECT_EQ(field.text(), "boom");
    // A failed provider leaves the list empty and hidden, rather than showing the previous
    // suggestions.
    EXPECT_TRUE(field.suggestions().empty());
    EXPECT_FALSE(field.list_rect());
}

TEST_F(FieldFixture, AccessibilityShowsTheSuggestionListWithTheHighlightSelected) {
    // Even when idle the field has a node, unfocused and without a list.
    auto idle = field.access_node();
    ASSERT_TRUE(idle);
    EXPECT_FALSE(idle->states.focused);
    EXPECT_TRUE(idle->children.empty());
    start("~/D");
    d.type(field, "o");
    d.key(field, Key::Down);
    d.key(field, Key::Down);
    auto n = field.access_node();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->role, a11y::Role::TextInput);
    EXPECT_TRUE(n->states.editable);
    EXPECT_TRUE(n->states.focused);
    // The node's value is the typed text, not the lit suggestion.
    EXPECT_EQ(n->value, "~/Do");
    ASSERT_EQ(n->children.size(), 1u);
    const auto& list = n->children[0];
    EXPECT_EQ(list.role, a11y::Role::List);
    ASSERT_EQ(list.children.size(), 3u);
    EXPECT_EQ(list.children[1].name, "~/Documents/");
    EXPECT_EQ(list.children[1].role, a11y::Role::ListItem);
    // After two Downs, row 1 is the selected list item.
    EXPECT_TRUE(list.children[1].states.selected);
    EXPECT_FALSE(list.children[0].states.selected);
}

// ---- Pictures -----------------------------------------------------------------------------

// For a person to look at: FILES_TEST_SHOTS=DIR.
TEST(WidgetPictures, MenuSwitchAndField) {
    const char* dir = std::getenv("FILES_TEST_SHOTS");
    // Skipped unless the variable names a folder; each picture is written for the light and the
    // dark theme.
    if (!dir) GTEST_SKIP() << "set FILES_TEST_SHOTS to a folder to get the pictures";
    for (bool dark : {false, true}) {
        Driver d;
        d.theme = dark ? Theme::dark_theme() : Theme::light();
        std::string suffix = dark ? "-dark.png" : "-light.png";
        // Draws the widget, then its overlay, where popups such as menu panels and suggestion
        // lists are drawn, into an offscreen image and writes it as a PNG.
        auto shoot = [&](const std::string& name, Rect window, Widget& w) {
            d.window = window;
            OffscreenRenderer r(int(window.width()), int(window.height()));
            auto img = r.render_resilient(text(), [&](Painter& p) {
                p.fill_rect(window, d.theme.window);
                DrawContext ctx{d.theme, d.now, window, window};
                w.draw(p, ctx);
                w.draw_overlay(p, ctx);
            });
            ASSERT_TRUE(img) << img.error();
            auto png = encode_png(*img);
            ASSERT_TRUE(png);
            ASSERT_TRUE(publish_atomically(std::filesystem::path(dir) / (name + suffix), *png));
        };

        ContextMenu menu;
        for (auto& i : sample_items()) menu.push(std::move(i));
        d.window = Rect::from_xywh(0, 0, 520, 340);
        menu.open_at({30, 20});
        d.layout(menu);
        d.key(menu, Key::End);
        d.key(menu, Key::Up);
        d.key(menu, Key::Right);
        // End, Up and Right open New File; Down then skips the disabled Sheet, so Notes is lit in
        // the picture.
        d.key(menu, Key::Down);
        shoot("menu", d.window, menu);
        {
            // Larger text: rows and panels grow with it.
            TextRenderer big;
            big.set_text_scale(1.5f);
            LayoutContext lctx{d.theme, big, 1.0f};
            // The menu is laid out again with the 1.5 scale renderer; only the overlay is drawn,
            // since that is where the panels are.
            menu.apply_layout(d.window, lctx);
            OffscreenRenderer r(int(d.window.width()), int(d.window.height()));
            auto img = r.render_resilient(big, [&](Painter& p) {
                p.fill_rect(d.window, d.theme.window);
                DrawContext ctx{d.theme, d.now, d.window, d.window};
                menu.draw_overlay(p, ctx);
            });
            ASSERT_TRUE(img);
            auto png = encode_png(*img);
            ASSERT_TRUE(png && publish_atomically(std::filesystem::path(dir) / ("menu-large-text" + suffix), *png));
        }

        ContextMenu tall;
        // Every id is "i"; one item in seven (i % 7 == 3) is disabled and item 5 is marked, so the
        // picture shows both states.
        for (int i = 0; i < 40; ++i) tall.push(MenuItem::action("i", "Template number " + std::to_string(i), i, i % 7 != 3, i == 5));
        d.window = Rect::from_xywh(0, 0, 320, 300);
        tall.open_at({20, 20});
        d.layout(tall);
        // Twelve Downs move past the visible rows, so the picture shows the menu scrolled.
        for (int i = 0; i < 12; ++i) d.key(tall, Key::Down);
        shoot("menu-tall", d.window, tall);

        ToggleGroup sw{"sw", {{"List", icons::builtin(icons::Builtin::List)}, {"Grid", icons::builtin(icons::Builtin::Grid)}}, 1};
        ToggleGroup icons_only{"sw2", {{"List", icons::builtin(icons::Builtin::List)}, {"Grid", icons::builtin(icons::Builtin::Grid)}}, 0};
        icons_only.set_icon_only(true);
        LayoutContext lctx{d.theme, text(), 1.0f};
        Size s = sw.measure({300, 40}, lctx);
        d.layout(sw, Rect::from_xywh(12, 12, s.width, s.height));
        Size s2 = icons_only.measure({300, 40}, lctx);
        d.layout(icons_only, Rect::from_xywh(24 + s.width, 12, s2.width, s2.height));
        // Hovering Grid on the icon-only switch puts its hover look into the picture.
        d.move(icons_only, icons_only.option_rect(1).center());
        d.window = Rect::from_xywh(0, 0, 48 + s.width + s2.width, 56);
        // Draws the two switches into one picture; it has no overlay of its own.
        struct Both final : Widget {
            Widget& a;
            Widget& b;
            Both(Widget& x, Widget& y) : a(x), b(y) {}
            void draw(Painter& p, DrawContext& c) override { a.draw(p, c); b.draw(p, c); }
        } both{sw, icons_only};
        shoot("switch", d.window, both);

        // Ignores the typed text and always returns ten entries, more than the eight visible rows;
        // the icon is picked by whether the name ends in '/'.
        Autocomplete field{"f", InputKind::Path, "Type a path", [](std::string_view t) {
                               std::vector<Suggestion> v;
                               for (const char* n : {"Desktop/", "Documents/", "Downloads/", "Dotfiles/", "draft.txt",
                                                     "drawing.svg", "dump.sql", "dune.pdf", "duplicates/", "dusk.png"})
                                   v.push_back({"~/" + std::string(n), icons::icon_for_path(n, std::string_view(n).ends_with('/'))});
                               (void)t;
                               return v;
                           }};
        d.window = Rect::from_xywh(0, 0, 460, 380);
        d.layout(field, Rect::from_xywh(16, 16, 420, 32));
        field.set_text("~/");
        field.begin_edit();
        d.key(field, Key::End);
        d.type(field, "D");
        d.key(field, Key::Down);
        d.key(field, Key::Down);
        shoot("autocomplete", d.window, field);
    }
}

}  // namespace
