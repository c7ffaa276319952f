/*
 * Runs a popup menu with nested submenus over a tree of MenuItems. ContextMenu owns the items, and
 * an Impl keeps a stack of Levels, one per open panel, each naming its submenu by an index path
 * from the root items. open_at starts a single root level and defers layout; sync, apply_layout,
 * draw_overlay and handle_event each relayout when needed before using panel geometry. Hovering
 * schedules a submenu open or close as a Pending deadline, which run_pending carries out once the
 * time has passed, and next_wakeup reports that deadline. Choosing or dismissing clears every
 * level before calling back, and the accessibility tree mirrors the items with ids built from
 * their index paths.
 */
#include <orvo_ui/chrome.hpp>
#include <orvo_ui/context_menu.hpp>
#include <orvo_ui/icons.hpp>
#include <orvo_ui/painter.hpp>
#include <orvo_ui/text.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace orvo_ui {

// Builds a choosable item; tag is the value on_choose receives when it is picked.
MenuItem MenuItem::action(std::string id, std::string label, std::uint32_t tag, bool enabled, bool marked) {
    MenuItem m;
    m.id = std::move(id);
    m.label = std::move(label);
    m.tag = tag;
    m.enabled = enabled;
    m.marked = marked;
    return m;
}

// A separator has no id or label; it is never selectable, gets kSepH of height and is left out of
// the accessibility tree.
MenuItem MenuItem::separator() {
    MenuItem m;
    m.kind = Kind::Separator;
    return m;
}

// Activating a submenu opens a level for its items and never calls on_choose.
MenuItem MenuItem::submenu(std::string id, std::string label, std::vector<MenuItem> items, bool enabled) {
    MenuItem m;
    m.kind = Kind::Submenu;
    m.id = std::move(id);
    m.label = std::move(label);
    m.items = std::move(items);
    m.enabled = enabled;
    return m;
}

namespace {

constexpr TextStyle kLabel{14, FontWeight::Regular};
constexpr float kPadY = 6;        // above the first and below the last item
constexpr float kInsetX = 5;      // between the panel's edge and an item's highlight
constexpr float kMarkW = 30;      // the check-mark column
constexpr float kArrowW = 26;     // the submenu-arrow column
// Height of a separator row.
constexpr float kSepH = 9;
constexpr float kStrip = 18;      // the "more above / below" strips of a scrolling panel
constexpr float kEdge = 4;        // the least distance kept from the window's edges
constexpr float kMinW = 168;
constexpr float kMaxW = 560;
constexpr float kSubOverlap = 4;  // a submenu overlaps its parent a little, so they read as one
// How long the pointer must rest before a hover opens or closes a submenu.
constexpr auto kHoverDelay = std::chrono::milliseconds(250);
constexpr float kReleaseTravel = 4;  // a release chooses only after the pointer moved this far

// Separators and disabled items are skipped by keyboard steps, hover highlight, letter jumps and
// activation.
bool selectable(const MenuItem& m) { return m.kind != MenuItem::Kind::Separator && m.enabled; }

// Only A–Z change, and bytes of multi-byte UTF-8 sequences are left untouched.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// The first character of a UTF-8 text (whole code point), ASCII letters lower-cased.
std::string first_char(std::string_view s) {
    if (s.empty()) return {};
    // Continuation bytes have the top bits 10, so a two-byte code point gives n = 2.
    std::size_t n = 1;
    while (n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
    return lower_ascii(s.substr(0, n));
}

}  // namespace

struct ContextMenu::Impl {
    struct Level {
        // The root level has an empty path; a first-level submenu under root item 3 has path {3}.
        std::vector<std::size_t> path;  // indices from the root items to this level's submenu item
        Rect panel;
        std::vector<float> top;         // item tops in content coordinates
        // Row heights, parallel to top; content_h is their sum.
        std::vector<float> height;
        float content_h = 0;
        // Offset into the content, kept within 0..max_scroll.
        float scroll = 0;
        // Set when content plus padding is taller than the window allows; such a panel shows the
        // up and down strips.
        bool scrolls = false;
        // Index into this level's items, or none when nothing is lit.
        std::optional<std::size_t> highlight;
    };
    struct Pending {
        std::size_t level;
        std::optional<std::size_t> index;  // the submenu item to open, or none to only close deeper levels
        // run_pending acts only once now reaches this time.
        Instant due;
    };

    std::string id;
    std::vector<MenuItem> items;
    bool open = false;
    // Where the menu was opened; also the origin for measuring kReleaseTravel.
    Point at;
    Rect window;
    std::vector<Level> levels;
    std::optional<Pending> pending;
    // Set when levels or items change where no TextRenderer is at hand; the next sync, draw or
    // event relayouts.
    bool layout_dirty = false;
    // A release picks an item only after the pointer has travelled or pressed an item, so
    // releasing the button that opened the menu doesn't choose whatever lies under it.
    bool release_armed = false;
    // Read and cleared by take_redraw_request.
    bool redraw = false;
    std::function<void(std::uint32_t)> on_choose;
    std::function<void()> on_dismiss;

    // Walks the index path down the item tree; an index past the end falls back to the root items.
    const std::vector<MenuItem>& items_of(const std::vector<std::size_t>& path) const {
        const std::vector<MenuItem>* list = &items;
        for (std::size_t i : path) {
            if (i >= list->size()) return items;  // never: levels are rebuilt with the items
            list = &(*list)[i].items;
        }
        return *list;
    }
    const std::vector<MenuItem>& items_at(std::size_t level) const { return items_of(levels[level].path); }

    // The viewport is the panel minus padding and, when it scrolls, the strips. For a scrolling
    // panel with top 100, the viewport starts at 124.
    Rect viewport(const Level& l) const {
        float strip = l.scrolls ? kStrip : 0;
        return Rect{l.panel.left, l.panel.top + kPadY + strip, l.panel.right, l.panel.bottom - kPadY - strip};
    }
    // Maps a content offset to the screen: viewport top plus the item's top minus scroll.
    Rect item_rect(const Level& l, std::size_t i) const {
        if (i >= l.top.size()) return {};  // pushed since the last layout
        Rect v = viewport(l);
        float y = v.top + l.top[i] - l.scroll;
        return Rect{l.panel.left + kInsetX, y, l.panel.right - kInsetX, y + l.height[i]};
    }
    float max_scroll(const Level& l) const { return std::max(0.0f, l.content_h - viewport(l).height()); }

    // At least 30 px; otherwise line height plus 12, rounded up, so a 20 px line gives 32.
    static float item_height(const TextRenderer& tr) { return std::max(30.0f, std::ceil(tr.line_height(kLabel) + 12)); }

    // Sizes one level and places it: the root at the open point, a submenu beside its item.
    void place(std::size_t li, const TextRenderer& tr) {
        // Only the parent's geometry and this level's own scroll are read, so levels must be
        // placed root first.
        Level& l = levels[li];
        const auto& list = items_at(li);
        float row = item_height(tr);
        float label_w = 0;
        l.top.clear();
        l.height.clear();
        float y = 0;
        for (const auto& m : list) {
            float h = m.kind == MenuItem::Kind::Separator ? kSepH : row;
            l.top.push_back(y);
            l.height.push_back(h);
            y += h;
            if (m.kind != MenuItem::Kind::Separator) label_w = std::max(label_w, tr.measure(m.label, kLabel).width);
        }
        l.content_h = y;
        // Width is padding, mark column, widest label and arrow column. A 100 px label gives 166,
        // which is raised to kMinW 168.
        float w = std::clamp(std::ceil(kInsetX * 2 + kMarkW + label_w + kArrowW), kMinW, kMaxW);
        w = std::min(w, std::max(0.0f, window.width() - 2 * kEdge));
        // Never below one row plus padding and both strips, so a scrolling panel always shows an
        // item. With 30 px rows that is 30 + 12 + 36 = 78.
        float avail_h = std::max(row + 2 * kPadY + 2 * kStrip, window.height() - 2 * kEdge);
        float h = l.content_h + 2 * kPadY;
        l.scrolls = h > avail_h;
        if (l.scrolls) h = avail_h;

        float x, top;
        if (li == 0) {
            x = at.x;
            top = at.y;
            // The root flips to the left of or above the point when it would cross the window
            // edge.
            if (x + w > window.right - kEdge) x = at.x - w;
            if (top + h > window.bottom - kEdge) top = at.y - h;
        } else {
            const Level& parent = levels[li - 1];
            Rect item = item_rect(parent, l.path.back());
            // A submenu goes to the parent's right, overlapping it by 4, or flips to the left. Its
            // top sits kPadY above the item so its first row lines up with that item.
            x = parent.panel.right - kSubOverlap;
            if (x + w > window.right - kEdge) x = parent.panel.left - w + kSubOverlap;
            top = item.top - kPadY;
        }
        // The max keeps the clamp range valid when the panel is larger than the window; then the
        // left or top margin wins.
        x = std::clamp(x, window.left + kEdge, std::max(window.left + kEdge, window.right - kEdge - w));
        top = std::clamp(top, window.top + kEdge, std::max(window.top + kEdge, window.bottom - kEdge - h));
        l.panel = Rect::from_xywh(x, top, w, h);
        // Re-clamped because the content or the panel height may have shrunk.
        l.scroll = std::clamp(l.scroll, 0.0f, max_scroll(l));
    }

    void relayout(const TextRenderer& tr) {
        // Runs in order, because each submenu is placed against its parent's fresh geometry.
        for (std::size_t i = 0; i < levels.size(); ++i) place(i, tr);
        layout_dirty = false;
    }

    // Scrolls as little as needed. With a 200 px viewport, scroll 0 and a highlighted row at
    // 300..330, scroll becomes 130.
    void ensure_visible(std::size_t li) {
        Level& l = levels[li];
        if (!l.highlight || !l.scrolls || l.top.empty()) return;
        float vh = viewport(l).height();
        float t = l.top[*l.highlight], b = t + l.height[*l.highlight];
        if (t < l.scroll) l.scroll = t;
        else if (b > l.scroll + vh) l.scroll = b - vh;
        l.scroll = std::clamp(l.scroll, 0.0f, max_scroll(l));
    }

    // Keeps the first keep levels. A pending action on a level that is dropped goes with it.
    void close_below(std::size_t keep) {
        if (levels.size() > keep) {
            levels.resize(keep);
            redraw = true;
        }
        if (pending && pending->level + 1 > keep) pending.reset();
    }

    // Deeper levels close first, so a level never has more than one submenu open. A bad index, a
    // non-submenu or a disabled item leaves only that closing done. The item is lit and the new
    // level is pushed. With no renderer (from access_action), placement waits for the next
    // relayout.
    void open_submenu(std::size_t li, std::size_t index, bool highlight_first, const TextRenderer* tr) {
        close_below(li + 1);
        const auto& list = items_at(li);
        if (index >= list.size() || list[index].kind != MenuItem::Kind::Submenu || !list[index].enabled) return;
        levels[li].highlight = index;
        Level sub;
        sub.path = levels[li].path;
        sub.path.push_back(index);
        levels.push_back(std::move(sub));
        if (highlight_first) move_highlight(levels.size() - 1, +1, true);
        if (tr) place(levels.size() - 1, *tr);
        else layout_dirty = true;
        pending.reset();
        redraw = true;
    }

    // Steps the highlight of a level to the next selectable item (wrapping); from_edge starts
    // before the first (forward) or after the last (backward).
    void move_highlight(std::size_t li, int dir, bool from_edge) {
        // ensure_visible returns early on a level not yet placed, since its top list is empty.
        Level& l = levels[li];
        const auto& list = items_at(li);
        std::size_t n = list.size();
        if (n == 0) return;
        // Starting at n-1 forward, or at 0 backward, makes the first step land on the first or
        // last item.
        std::size_t start = from_edge || !l.highlight ? (dir > 0 ? n - 1 : 0) : *l.highlight;
        for (std::size_t step = 1; step <= n; ++step) {
            // Backward with n = 5 from 0 gives 4, 3, …. At step n the formula returns to start, so
            // the current item is checked last. If nothing is selectable, the highlight is
            // unchanged.
            std::size_t i = dir > 0 ? (start + step) % n : (start + n - step % n) % n;
            if (selectable(list[i])) {
                l.highlight = i;
                ensure_visible(li);
                redraw = true;
                return;
            }
        }
    }

    // Searches from just after the highlight and wraps, so pressing the same letter again steps
    // through matching items. Comparison uses the first code point, with ASCII case ignored.
    void jump_to_letter(std::size_t li, std::string_view typed) {
        std::string want = first_char(typed);
        if (want.empty()) return;
        Level& l = levels[li];
        const auto& list = items_at(li);
        std::size_t n = list.size();
        // With no highlight, start is n-1 so the search begins at item 0. On an empty list the
        // loop doesn't run.
        std::size_t start = l.highlight ? *l.highlight : n - 1;
        for (std::size_t step = 1; step <= n; ++step) {
            std::size_t i = (start + step) % n;
            if (selectable(list[i]) && first_char(list[i].label) == want) {
                l.highlight = i;
                close_below(li + 1);
                ensure_visible(li);
                redraw = true;
                return;
            }
        }
    }

    // Clears the levels but not the items, so the menu can be opened again with the same contents.
    void finish() {
        open = false;
        levels.clear();
        pending.reset();
        redraw = true;
    }
    void choose(const MenuItem& m) {
        // The tag is read before finish and the callback, and m is not used afterwards, so the
        // callback may rebuild the items.
        std::uint32_t tag = m.tag;
        finish();
        if (on_choose) on_choose(tag);
    }
    void dismiss() {
        finish();
        // Only dismiss, not close, calls on_dismiss.
        if (on_dismiss) on_dismiss();
    }

    // The level and item under a point; the item is empty over padding, strips and separators.
    std::optional<std::pair<std::size_t, std::optional<std::size_t>>> hit(Point p) const {
        // Deepest first, because submenus overlap their parents and paint above them.
        for (std::size_t li = levels.size(); li-- > 0;) {
            const Level& l = levels[li];
            if (!l.panel.contains(p)) continue;
            std::optional<std::size_t> item;
            if (viewport(l).contains(p)) {
                const auto& list = items_at(li);
                // A hit on a separator leaves item empty.
                for (std::size_t i = 0; i < list.size(); ++i)
                    if (item_rect(l, i).contains(p) && list[i].kind != MenuItem::Kind::Separator) item = i;
            }
            return std::pair{li, item};
        }
        return std::nullopt;
    }

    // A submenu opens with its first selectable item lit, so the keyboard can continue inside it.
    void activate(std::size_t li, std::size_t i, const TextRenderer* tr) {
        const auto& list = items_at(li);
        if (i >= list.size() || !selectable(list[i])) return;
        if (list[i].kind == MenuItem::Kind::Submenu) open_submenu(li, i, true, tr);
        else choose(list[i]);
    }

    EventResult on_key(const KeyPress& k, const TextRenderer& tr) {
        // The menu is modal while open: every key is consumed. levels is non-empty here because
        // handle_event only gets this far while open.
        std::size_t deepest = levels.size() - 1;
        // A submenu the pointer opened has nothing lit yet: the keyboard is still in its parent
        // (Right or Enter goes in).
        std::size_t li = deepest > 0 && !levels[deepest].highlight ? deepest - 1 : deepest;
        Level& l = levels[li];
        switch (k.key) {
            // Moving within a level closes any submenus below it.
            case Key::Down: move_highlight(li, +1, false); close_below(li + 1); break;
            case Key::Up: move_highlight(li, -1, false); close_below(li + 1); break;
            case Key::Home: move_highlight(li, +1, true); close_below(li + 1); break;
            case Key::End: move_highlight(li, -1, true); close_below(li + 1); break;
            case Key::PageDown:
            case Key::PageUp: {
                // About a page of a scrolling panel (the ends of a short one).
                bool down = k.key == Key::PageDown;
                // A page is the viewport height minus one row, at least 1. A 300 px viewport with
                // 30 px rows steps up to 270 px.
                float page = std::max(1.0f, viewport(l).height() - item_height(tr));
                const auto& list = items_at(li);
                // With nothing lit, Page Down measures from the top and Page Up from the bottom.
                float from = l.highlight ? l.top[*l.highlight] : (down ? 0.0f : l.content_h);
                std::optional<std::size_t> target;
                // Down keeps overwriting target, ending on the farthest item within a page; up
                // keeps the first match, which is also the farthest because items are in top
                // order.
                for (std::size_t i = 0; i < list.size(); ++i) {
                    if (!selectable(list[i]) || (l.highlight && i == *l.highlight)) continue;
                    float d = down ? l.top[i] - from : from - l.top[i];
                    if (d < 0 || d > page) continue;
                    if (down || !target) target = i;
                }
                if (target) {
                    l.highlight = target;
                    ensure_visible(li);
                    redraw = true;
                } else {
                    // Nothing selectable within a page, as in a short panel, falls back to a
                    // single wrapping step.
                    move_highlight(li, down ? +1 : -1, false);
                }
                close_below(li + 1);
                break;
            }
            case Key::Right:
                if (l.highlight && items_at(li)[*l.highlight].kind == MenuItem::Kind::Submenu)
                    activate(li, *l.highlight, &tr);
                break;
            case Key::Left:
                // Left closes only the deepest submenu and does nothing at the root; Escape does
                // the same but dismisses at the root.
                if (deepest > 0) close_below(deepest);
                break;
            case Key::Escape:
                if (deepest > 0) close_below(deepest);
                else dismiss();
                break;
            case Key::Enter:
            case Key::Space:
                if (l.highlight) activate(li, *l.highlight, &tr);
                break;
            case Key::Character:
                // Letters typed with the primary modifier or Alt are not letter jumps.
                if (!k.modifiers.primary() && !k.modifiers.alt) jump_to_letter(li, k.text);
                break;
            default: break;
        }
        return EventResult::Consumed;
    }

    void on_move(Point p, Instant now) {
        // Once armed, the release flag stays set until the menu is reopened.
        if (!release_armed && std::hypot(p.x - at.x, p.y - at.y) >= kReleaseTravel) release_armed = true;
        auto h = hit(p);
        if (!h) return;
        auto [li, item] = *h;
        Level& l = levels[li];
        const auto& list = items_at(li);
        // Only selectable items light up; separators, disabled items and padding give none.
        std::optional<std::size_t> lit = item && selectable(list[*item]) ? item : std::nullopt;
        bool sub = lit && list[*lit].kind == MenuItem::Kind::Submenu;
        auto schedule = [&](std::optional<std::size_t> target) {
            // An identical pending keeps its deadline, so continued movement over one item doesn't
            // keep pushing the open back.
            if (!pending || pending->level != li || pending->index != target) pending = Pending{li, target, now + kHoverDelay};
        };
        if (li + 1 < levels.size()) {
            // A deeper level is open. Back on its item, it stays; elsewhere the change waits a
            // moment, as the pointer may only be crossing this level on its way to the submenu.
            if (lit && levels[li + 1].path.back() == *lit) {
                pending.reset();
            } else {
                schedule(sub ? lit : std::nullopt);
            }
            if (lit && l.highlight != lit) {
                l.highlight = lit;
                redraw = true;
            }
            return;
        }
        // The deepest level: reaching it keeps it open and its parent item lit.
        if (pending && pending->level < li) pending.reset();
        // Reaching the deepest level drops a shallower pending, which would otherwise close this
        // level, and relights the parent's submenu item.
        if (li > 0 && levels[li - 1].highlight != levels[li].path.back()) {
            levels[li - 1].highlight = levels[li].path.back();
            redraw = true;
        }
        if (l.highlight != lit) {
            l.highlight = lit;
            redraw = true;
        }
        // Resting on a submenu item schedules its opening; moving onto anything else cancels this
        // level's pending.
        if (sub) schedule(lit);
        else if (pending && pending->level == li) pending.reset();
    }

    void run_pending(Instant now, const TextRenderer* tr) {
        // A pending on a level that has since closed is ignored.
        if (!pending || now < pending->due || pending->level >= levels.size()) return;
        // The copy is taken and the pending reset before acting, because open_submenu and
        // close_below also change pending.
        Pending p = *pending;
        pending.reset();
        if (p.index) open_submenu(p.level, *p.index, false, tr);
        else close_below(p.level + 1);
    }

    // A submenu no longer lines up with its item once the parent scrolls, so any submenus below
    // are closed.
    void scroll_level(std::size_t li, float dy) {
        Level& l = levels[li];
        float before = l.scroll;
        l.scroll = std::clamp(l.scroll + dy, 0.0f, max_scroll(l));
        if (l.scroll != before) {
            close_below(li + 1);
            redraw = true;
        }
    }

    EventResult on_pointer(const Event& e, Point p, EventContext& ctx) {
        if (std::holds_alternative<PointerMove>(e)) {
            on_move(p, ctx.now);
            return EventResult::Consumed;
        }
        if (auto* press = std::get_if<PointerPress>(&e)) {
            auto h = hit(p);
            // A press outside every panel dismisses the menu.
            if (!h) {
                dismiss();
                return EventResult::Consumed;
            }
            auto [li, item] = *h;
            Level& l = levels[li];
            if (!item) {
                // A primary press on a strip scrolls one row; a press on padding or a separator
                // does nothing.
                if (l.scrolls && press->button == PointerButton::Primary) {
                    Rect v = viewport(l);
                    if (p.y < v.top) scroll_level(li, -item_height(ctx.text));
                    else if (p.y >= v.bottom) scroll_level(li, item_height(ctx.text));
                }
                return EventResult::Consumed;
            }
            // Pressing an item arms release even without travel. A Middle press only arms; Primary
            // and Secondary activate.
            release_armed = true;
            if (press->button == PointerButton::Primary || press->button == PointerButton::Secondary)
                activate(li, *item, &ctx.text);
            return EventResult::Consumed;
        }
        if (auto* rel = std::get_if<PointerRelease>(&e)) {
            // A Middle release never chooses, and a release before the menu is armed is swallowed.
            if (!release_armed || rel->button == PointerButton::Middle) return EventResult::Consumed;
            auto h = hit(p);
            if (h && h->second) {
                const auto& list = items_at(h->first);
                const MenuItem& m = list[*h->second];
                // A release on a submenu or a disabled item does nothing.
                if (selectable(m) && m.kind == MenuItem::Kind::Action) choose(m);
            }
            return EventResult::Consumed;
        }
        if (auto* s = std::get_if<Scroll>(&e)) {
            auto h = hit(p);
            if (h && levels[h->first].scrolls) {
                float row = item_height(ctx.text);
                // Line-based wheels scroll whole rows, so 2 lines with 30 px rows is 60. A pixel
                // delta is divided by the scale factor.
                float dy = s->lines_y != 0 ? s->lines_y * row : s->dy / ctx.scale;
                scroll_level(h->first, dy);
            }
            return EventResult::Consumed;
        }
        return EventResult::Consumed;
    }

    // Accessibility ids: "menu:" + the item's id + "@" + its index path ("menu:files-new@4.1").
    static std::string node_id(const MenuItem& m, const std::vector<std::size_t>& path) {
        // The index path keeps ids distinct when items share an id.
        std::string s = "menu:" + m.id + "@";
        for (std::size_t i = 0; i < path.size(); ++i) {
            if (i) s += '.';
            s += std::to_string(path[i]);
        }
        return s;
    }

    // level names the open Level showing list, or none for a submenu that isn't open; such nodes
    // get no bounds, highlight or expanded state. path is shared and restored with push and pop.
    void add_nodes(a11y::AccessNode& parent, const std::vector<MenuItem>& list, std::vector<std::size_t>& path,
                   std::optional<std::size_t> level) const {
        for (std::size_t i = 0; i < list.size(); ++i) {
            const MenuItem& m = list[i];
            if (m.kind == MenuItem::Kind::Separator) continue;
            path.push_back(i);
            a11y::AccessNode n;
            n.id = node_id(m, path);
            n.role = a11y::Role::MenuItem;
            n.name = m.label;
            n.states.focusable = true;
            n.states.disabled = !m.enabled;
            n.states.checked = m.marked;
            n.actions = {"activate"};
            std::optional<std::size_t> child_level;
            if (level) {
                const Level& l = levels[*level];
                n.bounds = item_rect(l, i).intersected(viewport(l));
                // Items scrolled out of the viewport get empty bounds.
                if (n.bounds.width() <= 0 || n.bounds.height() <= 0) n.bounds = {};
                bool deepest = *level + 1 == levels.size();
                // Every lit item is selected, but only the lit item of the deepest level is
                // focused.
                n.states.focused = deepest && l.highlight == i;
                n.states.selected = l.highlight == i;
                // Only the submenu that is actually open is expanded and passes its level on to
                // its children.
                if (*level + 1 < levels.size() && levels[*level + 1].path.back() == i) {
                    n.states.expanded = true;
                    child_level = *level + 1;
                }
            }
            if (m.kind == MenuItem::Kind::Submenu) {
                a11y::AccessNode sub;
                sub.id = n.id + ":menu";
                sub.role = a11y::Role::Menu;
                sub.name = m.label;
                if (child_level) sub.bounds = levels[*child_level].panel;
                add_nodes(sub, m.items, path, child_level);
                n.children.push_back(std::move(sub));
            }
            parent.children.push_back(std::move(n));
            path.pop_back();
        }
    }

    // Depth-first, with ids built as in add_nodes. On a match, out receives the full index path.
    bool find_by_node(const std::vector<MenuItem>& list, std::vector<std::size_t>& path, std::string_view node,
                      std::vector<std::size_t>& out) const {
        for (std::size_t i = 0; i < list.size(); ++i) {
            path.push_back(i);
            if (list[i].kind != MenuItem::Kind::Separator && node_id(list[i], path) == node) {
                out = path;
                return true;
            }
            if (find_by_node(list[i].items, path, node, out)) return true;
            path.pop_back();
        }
        return false;
    }

    void paint_chevron(Painter& p, Point c, float size, int dir_x, int dir_y, Color col) const {
        // dir (1,0) points right, (0,-1) up.
        float s = size / 2;
        // With size 9 and direction right, the points are (c.x−2.25, c.y−4.5), (c.x+2.25, c.y) and
        // (c.x−2.25, c.y+4.5).
        Point pts[3];
        if (dir_x != 0) {
            pts[0] = {c.x - s / 2 * float(dir_x), c.y - s};
            pts[1] = {c.x + s / 2 * float(dir_x), c.y};
            pts[2] = {c.x - s / 2 * float(dir_x), c.y + s};
        } else {
            pts[0] = {c.x - s, c.y - s / 2 * float(dir_y)};
            pts[1] = {c.x, c.y + s / 2 * float(dir_y)};
            pts[2] = {c.x + s, c.y - s / 2 * float(dir_y)};
        }
        p.polyline(pts, 3, col, 1.6f);
    }

    // Draws shadow and ground, then the items clipped to the viewport, then the strips, and the
    // border last so it lies over everything.
    void draw_level(Painter& p, const Theme& th, std::size_t li) const {
        const Level& l = levels[li];
        const auto& list = items_at(li);
        float radius = th.radius;
        chrome::shell::panel_shadow(p, th, l.panel, radius);
        chrome::shell::panel_ground(p, th, l.panel, radius);
        Rect v = viewport(l);
        {
            PainterSave save(p);
            p.clip(v);
            const TextRenderer& tr = p.text_renderer();
            for (std::size_t i = 0; i < list.size(); ++i) {
                Rect r = item_rect(l, i);
                // Rows wholly outside the viewport are skipped; partly visible rows are clipped.
                if (r.bottom <= v.top || r.top >= v.bottom) continue;
                const MenuItem& m = list[i];
                if (m.kind == MenuItem::Kind::Separator) {
                    float y = std::round(r.center().y) + 0.5f;
                    p.line({r.left + 6, y}, {r.right - 6, y}, th.border, 1);
                    continue;
                }
                // A disabled item is never painted lit.
                bool lit = l.highlight == i && m.enabled;
                if (lit) chrome::shell::selection_tier(p, th, r, std::max(0.0f, radius - 3), chrome::shell::Tier::Selected);
                Color fg = m.enabled ? th.text : th.text_muted.with_alpha(0.75f);
                if (m.marked) {
                    float s = 16;
                    Rect ir = Rect::from_xywh(r.left + (kMarkW - s) / 2, r.center().y - s / 2, s, s);
                    icons::draw_icon(p, icons::builtin(icons::Builtin::Check), ir, m.enabled ? th.accent : fg,
                                     icons::Source::BuiltinOnly);
                }
                Rect text_box{r.left + kMarkW, r.top, r.right - kArrowW, r.bottom};
                // The label is ellipsized to the space between the mark column and the arrow
                // column.
                p.text(tr.fit_ellipsis(m.label, kLabel, text_box.width()), text_box, kLabel, fg, HAlign::Left);
                if (m.kind == MenuItem::Kind::Submenu)
                    paint_chevron(p, {r.right - kArrowW / 2, r.center().y}, 9, 1, 0, fg);
            }
        }
        if (l.scrolls) {
            // Strips that say there is more above or below; muted at the end they face.
            Rect up{l.panel.left, l.panel.top + kPadY, l.panel.right, v.top};
            Rect down{l.panel.left, v.bottom, l.panel.right, l.panel.bottom - kPadY};
            // A half-pixel tolerance keeps float rounding from lighting a strip at the very end of
            // the scroll range.
            bool more_up = l.scroll > 0.5f, more_down = l.scroll < max_scroll(l) - 0.5f;
            paint_chevron(p, up.center(), 10, 0, -1, more_up ? th.text : th.text_muted.with_alpha(0.35f));
            paint_chevron(p, down.center(), 10, 0, 1, more_down ? th.text : th.text_muted.with_alpha(0.35f));
            if (more_up) p.line({up.left + 8, up.bottom - 0.5f}, {up.right - 8, up.bottom - 0.5f}, th.border, 1);
            if (more_down) p.line({down.left + 8, down.top + 0.5f}, {down.right - 8, down.top + 0.5f}, th.border, 1);
        }
        chrome::shell::panel_border(p, th, l.panel, radius);
    }
};

ContextMenu::ContextMenu(std::string id) : impl_(std::make_unique<Impl>()) { impl_->id = std::move(id); }
ContextMenu::~ContextMenu() = default;

void ContextMenu::clear() {
    // Open levels point into the items by index; they go with them.
    if (impl_->open) impl_->finish();
    impl_->items.clear();
}

// Appending leaves existing index paths valid, so open levels stay and only need a relayout.
void ContextMenu::push(MenuItem item) {
    impl_->items.push_back(std::move(item));
    if (impl_->open) impl_->layout_dirty = true;
}

// Resets to a single unlit root level. Placement waits for a context with a text renderer; if no
// window has been set, draw_overlay and handle_event use ctx.root.
void ContextMenu::open_at(Point at) {
    auto& d = *impl_;
    d.at = at;
    d.open = true;
    d.levels.assign(1, Impl::Level{});
    d.pending.reset();
    d.release_armed = false;
    d.layout_dirty = true;
    d.redraw = true;
}

// Closes without calling on_dismiss.
void ContextMenu::close() {
    if (impl_->open) impl_->finish();
}

bool ContextMenu::is_open() const { return impl_->open; }
const std::vector<MenuItem>& ContextMenu::items() const { return impl_->items; }
void ContextMenu::set_on_choose(std::function<void(std::uint32_t)> fn) { impl_->on_choose = std::move(fn); }
void ContextMenu::set_on_dismiss(std::function<void()> fn) { impl_->on_dismiss = std::move(fn); }

// In level order, root first; empty when closed.
std::vector<Rect> ContextMenu::panel_rects() const {
    std::vector<Rect> out;
    for (const auto& l : impl_->levels) out.push_back(l.panel);
    return out;
}

// Returns none for a level or item the last layout didn't place.
std::optional<Rect> ContextMenu::item_rect(std::size_t level, std::size_t index) const {
    const auto& d = *impl_;
    if (level >= d.levels.size() || index >= d.levels[level].top.size()) return std::nullopt;
    return d.item_rect(d.levels[level], index);
}

// Stops at the first level with nothing lit.
std::vector<std::size_t> ContextMenu::highlight_path() const {
    std::vector<std::size_t> out;
    for (const auto& l : impl_->levels) {
        if (!l.highlight) break;
        out.push_back(*l.highlight);
    }
    return out;
}

std::string_view ContextMenu::widget_id() const { return impl_->id; }

// Running pending here lets a hover deadline take effect on a frame with no input, given that the
// caller wakes at next_wakeup.
void ContextMenu::sync(FrameContext& ctx) {
    if (!impl_->open) return;
    if (impl_->layout_dirty) impl_->relayout(ctx.text);
    impl_->run_pending(ctx.now, &ctx.text);
}

void ContextMenu::apply_layout(const Rect& window, LayoutContext& ctx) {
    bounds_ = window;
    impl_->window = window;
    if (impl_->open) impl_->relayout(ctx.text);
}

void ContextMenu::draw_overlay(Painter& p, DrawContext& ctx) {
    auto& d = *impl_;
    if (!d.open) return;
    if (d.layout_dirty) {
        if (d.window.width() <= 0) d.window = ctx.root;
        d.relayout(p.text_renderer());
    }
    // Levels are drawn root first, so submenus paint over their parents.
    for (std::size_t li = 0; li < d.levels.size(); ++li) d.draw_level(p, ctx.theme, li);
}

EventResult ContextMenu::handle_event(const Event& e, EventContext& ctx) {
    auto& d = *impl_;
    if (!d.open) return EventResult::Ignored;
    if (d.window.width() <= 0 || d.window.height() <= 0) d.window = ctx.root;
    // Layout and due hover actions are settled before the event reads any geometry or highlight.
    if (d.layout_dirty) d.relayout(ctx.text);
    d.run_pending(ctx.now, &ctx.text);
    if (!d.open) return EventResult::Consumed;
    if (auto* k = std::get_if<KeyPress>(&e)) return d.on_key(*k, ctx.text);
    // Key releases and text commits are reported as consumed while the menu is open.
    if (std::holds_alternative<KeyRelease>(e) || std::holds_alternative<TextCommit>(e)) return EventResult::Consumed;
    Point p;
    if (std::holds_alternative<PointerMove>(e) || std::holds_alternative<PointerPress>(e) ||
        std::holds_alternative<PointerRelease>(e) || std::holds_alternative<Scroll>(e)) {
        event_position(e, ctx.scale, p);
        return d.on_pointer(e, p, ctx);
    }
    // Leaving the window unlights the root only when no submenu is open, so an open chain stays
    // lit; any pending action is dropped.
    if (std::holds_alternative<PointerLeave>(e)) {
        auto& last = d.levels.back();
        if (last.highlight && d.levels.size() == 1) {
            last.highlight.reset();
            d.redraw = true;
        }
        d.pending.reset();
        return EventResult::Consumed;
    }
    return EventResult::Ignored;
}

std::optional<a11y::AccessNode> ContextMenu::access_node() const {
    const auto& d = *impl_;
    if (!d.open || d.levels.empty()) return std::nullopt;
    a11y::AccessNode n;
    n.id = d.id;
    n.role = a11y::Role::Menu;
    n.name = d.id;
    // The root node takes the widget id as both id and name and covers the root panel.
    n.bounds = d.levels[0].panel;
    std::vector<std::size_t> path;
    d.add_nodes(n, d.items, path, std::size_t{0});
    return n;
}

// Only "activate" is handled, and only while open.
bool ContextMenu::access_action(std::string_view node_id, std::string_view action) {
    auto& d = *impl_;
    if (!d.open || action != "activate") return false;
    std::vector<std::size_t> path, found;
    if (!d.find_by_node(d.items, path, node_id, found)) return false;
    // Every item on the way must be enabled, as it would have to be for the pointer.
    const std::vector<MenuItem>* list = &d.items;
    // Walks the found path from the root. Any disabled item along it refuses the action.
    for (std::size_t k = 0; k < found.size(); ++k) {
        const MenuItem& m = (*list)[found[k]];
        if (!m.enabled) return false;
        if (k + 1 == found.size()) {
            if (m.kind == MenuItem::Kind::Action) {
                d.choose(m);
                return true;
            }
            // A submenu opens, with the levels leading to it.
            d.close_below(1);
            // Rebuilds the chain from the root: each call closes deeper levels and opens the next
            // one, and only the last lights its first item. Placement is deferred to the next
            // relayout.
            for (std::size_t j = 0; j < found.size(); ++j) d.open_submenu(j, found[j], j + 1 == found.size(), nullptr);
            return true;
        }
        list = &m.items;
    }
    return false;
}

// Returns whether a redraw was requested and clears the request.
bool ContextMenu::take_redraw_request() { return std::exchange(impl_->redraw, false); }

// The time a hover action falls due, or none when nothing is waiting.
std::optional<Instant> ContextMenu::next_wakeup() const {
    if (!impl_->open || !impl_->pending) return std::nullopt;
    return impl_->pending->due;
}

}  // namespace orvo_ui
