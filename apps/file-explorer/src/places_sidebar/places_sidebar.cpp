/*
 * Draws and drives the sidebar of places: the favourite folders from a shared read-only list, then
 * the fixed system places, each shown as a row that a click or key opens by pushing a Navigate
 * command. PlacesGeometry turns the bounds, the text scale and the two counts into heading and row
 * rectangles. The widget rebuilds it from bounds_ and s_ on each use, so apply_layout must run
 * before hits and drawing line up. A primary press on a favourite starts a ReorderDrag in the
 * Pressed phase, and moving past the threshold makes it Dragging. The release then pushes
 * MoveFavourite, or Navigate when no drag began. State changes set redraw_, which
 * take_redraw_request hands out once.
 */
#include "places_sidebar/places_sidebar.hpp"

#include <orvo_ui/chrome.hpp>
#include <orvo_ui/painter.hpp>
#include <orvo_ui/sysdirs.hpp>
#include <orvo_ui/text.hpp>

#include <algorithm>
#include <cmath>

#include "i18n/i18n.hpp"
#include "model/utf8.hpp"

namespace files::places {

using namespace orvo_ui;
using favorites::PlaceKind;

namespace {

constexpr TextStyle kHeadingStyle{12, FontWeight::SemiBold};
constexpr TextStyle kLabelStyle{14, FontWeight::Regular};
constexpr TextStyle kCurrentStyle{14, FontWeight::SemiBold};
// The label starts kLabelInset = 12 inset + 17 icon + 8 gap = 37 from the row's left edge, so
// these three must change together.
constexpr float kIcon = 17;
constexpr float kIconInset = 12;
constexpr float kLabelInset = 37;  // icon and 8

// Text form of a path for the accessibility description, built from the native string through
// text::lossy_utf8.
std::string display(const std::filesystem::path& p) { return text::lossy_utf8(p.native()); }

}  // namespace

// The order here is the order of the system rows, which come after every favourite row.
std::vector<SystemPlace> system_places(const std::optional<std::filesystem::path>& trash_folder) {
    std::vector<SystemPlace> out;
    out.push_back({i18n::tr("files-place-root"), icons::builtin(icons::Builtin::Drive), "/"});
    if (trash_folder)
        out.push_back({i18n::tr("files-place-trash"), icons::builtin(icons::Builtin::Trash), *trash_folder});
    return out;
}

// Folder breaks out of the switch to the generic folder icon, and so does any value that no case
// names.
icons::Icon place_icon(PlaceKind kind) {
    using icons::Builtin;
    switch (kind) {
        case PlaceKind::Home: return icons::builtin(Builtin::Home);
        case PlaceKind::Documents: return icons::builtin(Builtin::Documents);
        case PlaceKind::Downloads: return icons::builtin(Builtin::Downloads);
        case PlaceKind::Pictures: return icons::builtin(Builtin::Pictures);
        case PlaceKind::Music: return icons::builtin(Builtin::Music);
        case PlaceKind::Videos: return icons::builtin(Builtin::Videos);
        case PlaceKind::Folder: break;
    }
    return icons::builtin(Builtin::Folder);
}

// ---- geometry -----------------------------------------------------------------------------

std::optional<Rect> PlacesGeometry::favourites_heading() const {
    // With no favourites there is no favourites heading, and system_heading moves up to the top
    // margin.
    if (favourites == 0) return std::nullopt;
    float top = bounds.top + kMargin;
    return Rect{bounds.left + kMargin, top, bounds.right - kMargin, top + kHeading * s};
}

// Stacks margin, then the favourites block (heading plus rows), then a second margin. At s = 1
// with 2 favourites the top is bounds.top + 12 + 26 + 68 + 12 = bounds.top + 118.
Rect PlacesGeometry::system_heading() const {
    float top = bounds.top + kMargin;
    if (favourites > 0) top += kHeading * s + row_height() * float(favourites) + kMargin;
    return Rect{bounds.left + kMargin, top, bounds.right - kMargin, top + kHeading * s};
}

// Favourite rows hang under the favourites heading and system rows under the system heading. At s
// = 1 with 2 favourites, row 2 (the first system row) starts at 118 + 26 = 144 below bounds.top.
Rect PlacesGeometry::row(std::size_t i) const {
    float top = i < favourites ? bounds.top + kMargin + kHeading * s + row_height() * float(i)
                               : system_heading().bottom + row_height() * float(i - favourites);
    return Rect{bounds.left + kMargin, top, bounds.right - kMargin, top + row_height()};
}

// Refuses points outside the side margins. A non-positive row height also returns none, so the
// division below never uses it. Headings and gaps between sections fall outside both sections.
std::optional<std::size_t> PlacesGeometry::hit(Point p) const {
    if (p.x < bounds.left + kMargin || p.x > bounds.right - kMargin || row_height() <= 0) return std::nullopt;
    auto in_section = [&](float first_top, std::size_t count) -> std::optional<std::size_t> {
        if (count == 0 || p.y < first_top) return std::nullopt;
        // Floors the offset in whole rows: at s = 1, a point 50 below the first row gives floor(50
        // / 34) = 1.
        auto i = std::size_t(std::floor((p.y - first_top) / row_height()));
        return i < count ? std::optional(i) : std::nullopt;
    };
    if (auto i = in_section(row(0).top, favourites)) return *i;
    if (auto i = in_section(system_heading().bottom, system)) return favourites + *i;
    return std::nullopt;
}

// Rounds the displacement to whole rows and clamps the result to 0..count-1. With start 1,
// displacement -52 and row height 34: -1.53 rounds to -2, and 1 - 2 clamps to 0. A zero row height
// leaves the favourite where it started.
std::size_t reorder_target(std::size_t start, float displacement, float row_height, std::size_t count) {
    if (count == 0) return 0;
    double rows = row_height > 0 ? std::round(double(displacement) / double(row_height)) : 0;
    double t = std::clamp(double(start) + rows, 0.0, double(count - 1));
    return std::size_t(t);
}

// Rows after the dragged one first close its gap, and then rows at or past the target step down to
// open one. With start 1 and target 3: row 2 shows in slot 1, row 3 in slot 2 and row 4 stays in
// slot 4.
std::size_t reorder_slot(std::size_t i, std::size_t start, std::size_t target) {
    std::size_t j = i > start ? i - 1 : i;
    return j >= target ? j + 1 : j;
}

// ---- the widget ---------------------------------------------------------------------------

PlacesSidebar::PlacesSidebar(std::shared_ptr<const favorites::FavouriteList> favourites,
                             std::vector<SystemPlace> system, app::CommandQueueHandle queue)
    : favourites_(std::move(favourites)), system_(std::move(system)), queue_(std::move(queue)) {}

void PlacesSidebar::set_current(std::filesystem::path current) {
    // Uses an exact path comparison, while the highlight itself matches with sysdirs::same_path.
    if (current != current_) redraw_ = true;
    current_ = std::move(current);
}

void PlacesSidebar::set_keyboard_focus(bool has, bool visible) {
    if (has != keyboard_focus_ || visible != focus_visible_) redraw_ = true;
    keyboard_focus_ = has;
    focus_visible_ = visible;
}

void PlacesSidebar::set_pin_hint(bool shown) {
    if (shown != pin_hint_) redraw_ = true;
    pin_hint_ = shown;
}

// Counts come from the shared list at each call, so favourites added or removed elsewhere show at
// the next use.
PlacesGeometry PlacesSidebar::geometry() const { return {bounds_, s_, favourite_count(), system_.size()}; }

// Expects i below row_count(). The path pointer refers into favourites_ or system_ and must not be
// held past a change to either.
PlacesSidebar::Row PlacesSidebar::row_info(std::size_t i) const {
    if (i < favourite_count()) {
        const auto& f = (*favourites_)[i];
        return {f.label, place_icon(f.kind), &f.path};
    }
    const auto& sp = system_[i - favourite_count()];
    return {sp.label, sp.icon, &sp.path};
}

std::optional<std::filesystem::path> PlacesSidebar::row_path(std::size_t row) const {
    if (row >= row_count()) return std::nullopt;
    // Copies the path out, so the caller keeps it after the list changes.
    return *row_info(row).path;
}

std::optional<std::size_t> PlacesSidebar::favourite_row(const std::filesystem::path& p) const {
    // Matches with sysdirs::same_path rather than ==, so two spellings of one folder find the same
    // favourite.
    for (std::size_t i = 0; i < favourite_count(); ++i)
        if (sysdirs::same_path((*favourites_)[i].path, p)) return i;
    return std::nullopt;
}

Rect PlacesSidebar::highlight_rect(std::size_t row) const {
    Rect r = geometry().row(row);
    // Insets 2 at top and bottom, the same band draw_row fills, so focus rings and accessibility
    // bounds line up with the drawn highlight.
    return Rect{r.left, r.top + 2, r.right, r.bottom - 2};
}

void PlacesSidebar::apply_layout(const Rect& bounds, LayoutContext& ctx) {
    bounds_ = bounds;
    float s = ctx.text.text_scale();
    // A non-positive text scale falls back to 1 and keeps row heights positive.
    s_ = s > 0 ? s : 1;
}

std::optional<std::size_t> PlacesSidebar::focus_row() const {
    const std::size_t n = row_count();
    if (n == 0) return std::nullopt;
    // A remembered row past the end, after the list shrank, is ignored rather than clamped. The
    // fallback is the current folder's row, then row 0.
    if (focus_ && *focus_ < n) return focus_;
    for (std::size_t i = 0; i < n; ++i)
        if (sysdirs::same_path(*row_info(i).path, current_)) return i;
    return 0;
}

void PlacesSidebar::set_focus(std::size_t row) {
    const std::size_t n = row_count();
    if (n == 0) return;
    // Clamps to the last row. An empty list leaves focus_ untouched.
    focus_ = std::min(row, n - 1);
    redraw_ = true;
}

bool PlacesSidebar::activate(std::size_t row) {
    if (row >= row_count()) return false;
    set_focus(row);
    queue_->push(app::cmd::Navigate{*row_info(row).path});
    return true;
}

bool PlacesSidebar::show_menu(std::size_t row) {
    if (row >= favourite_count()) return false;
    set_focus(row);
    queue_->push(app::cmd::ShowFavouriteMenu{(*favourites_)[row].path});
    return true;
}

// Builds a Dragging state with no real press: the grab offset is half a row, and press and pointer
// both start at the row centre. Clearing pending_press_ keeps an earlier click from navigating on
// release.
void PlacesSidebar::preview_reorder(std::size_t from, std::size_t to) {
    const std::size_t f = favourite_count();
    if (from >= f || to >= f) return;
    auto g = geometry();
    Rect r = g.row(from);
    drag_ = ReorderDrag{ReorderPhase::Dragging, from, to, r.height() / 2, r.center(), r.center()};
    // A little short of the slot, so the card is seen floating over the rows.
    float rows = float(to) - float(from);
    // Stops 0.3 rows short of the target: from 0 to 2 moves the pointer 1.7 row heights down, and
    // from 2 to 0 moves it 1.7 up.
    drag_.pointer.y += (rows + (rows < 0 ? 0.3f : rows > 0 ? -0.3f : 0.0f)) * g.row_height();
    pending_press_.reset();
    redraw_ = true;
}

bool PlacesSidebar::handle_key(const KeyPress& k) {
    // Escape cancels a reorder before any row navigation and pushes nothing. The release that
    // follows then finds nothing pending.
    if (k.key == Key::Escape && reordering()) {
        drag_ = {};
        pending_press_.reset();
        redraw_ = true;
        return true;
    }
    auto at = focus_row();
    if (!at) return false;
    // focus_row returned a value, so there is at least one row and this never underflows.
    const std::size_t last = row_count() - 1;
    switch (k.key) {
        case Key::Enter:
        case Key::Space: return activate(*at);
        // Down and Up stop at the ends rather than wrapping.
        case Key::Down: set_focus(std::min(*at + 1, last)); return true;
        case Key::Up: set_focus(*at > 0 ? *at - 1 : 0); return true;
        case Key::Home: set_focus(0); return true;
        case Key::End: set_focus(last); return true;
        case Key::Menu: return show_menu(*at);
        // Only Shift+F10 opens the menu; plain F10 is left unconsumed.
        case Key::F10: return k.modifiers.shift && show_menu(*at);
        default: return false;
    }
}

// The threshold is compared squared to skip a square root. Displacement is always measured from
// the press point, not from the last move.
void PlacesSidebar::update_reorder(Point pos) {
    drag_.pointer = pos;
    if (drag_.phase == ReorderPhase::Pressed) {
        float dx = pos.x - drag_.press.x, dy = pos.y - drag_.press.y;
        constexpr float kReach = ReorderDrag::kThreshold * ReorderDrag::kThreshold;
        if (dx * dx + dy * dy >= kReach) drag_.phase = ReorderPhase::Dragging;
    }
    if (drag_.phase != ReorderPhase::Dragging) return;
    // Only vertical travel picks the target; sideways movement is ignored once dragging.
    drag_.target = reorder_target(drag_.start, pos.y - drag_.press.y, geometry().row_height(), favourite_count());
    redraw_ = true;  // the card follows the pointer
}

bool PlacesSidebar::end_reorder() {
    // Both pieces of state are cleared before deciding, so every primary release ends the gesture
    // whatever happens next.
    ReorderDrag was = std::exchange(drag_, ReorderDrag{});
    auto pressed = std::exchange(pending_press_, std::nullopt);
    if (was.phase == ReorderPhase::Idle && !pressed) return false;
    redraw_ = true;
    const std::size_t f = favourite_count();
    if (was.phase == ReorderPhase::Dragging) {
        // Pushes nothing when dropped in place, or when either index left the favourites list
        // during the drag.
        if (was.target != was.start && was.start < f && was.target < f)
            queue_->push(app::cmd::MoveFavourite{was.start, was.target});
    } else if (pressed && *pressed < f) {
        // A press that never passed the threshold counts as a click and opens that favourite now,
        // on release.
        queue_->push(app::cmd::Navigate{(*favourites_)[*pressed].path});
    }
    return true;
}

// Moves always update hover, but are consumed only while a drag is live so other handlers still
// see plain hovering.
bool PlacesSidebar::handle_pointer(const Event& e, Point pos) {
    auto g = geometry();
    auto hit = g.hit(pos);
    if (std::holds_alternative<PointerMove>(e)) {
        pointer_ = pos;
        if (hit != hovered_) {
            hovered_ = hit;
            redraw_ = true;
        }
        if (!reordering()) return false;
        update_reorder(pos);
        return drag_.phase == ReorderPhase::Dragging;
    }
    if (auto* press = std::get_if<PointerPress>(&e)) {
        if (!hit) return false;
        const std::size_t f = favourite_count();
        if (press->button == PointerButton::Secondary) {
            // The secondary button on a system row does nothing. Unlike show_menu, this path
            // leaves keyboard focus where it was.
            if (*hit >= f) return false;
            queue_->push(app::cmd::ShowFavouriteMenu{(*favourites_)[*hit].path});
            return true;
        }
        if (press->button != PointerButton::Primary) return false;
        set_focus(*hit);
        // A favourite's navigation waits for the release so the press can still become a drag,
        // while system rows open at once.
        if (*hit < f) {
            pending_press_ = *hit;
            drag_ = ReorderDrag{ReorderPhase::Pressed, *hit, *hit, pos.y - g.row(*hit).top, pos, pos};
        } else {
            queue_->push(app::cmd::Navigate{system_[*hit - f].path});
        }
        return true;
    }
    // Releases of other buttons are ignored, so only the primary button ends a reorder.
    if (auto* release = std::get_if<PointerRelease>(&e); release && release->button == PointerButton::Primary)
        return end_reorder();
    return false;
}

EventResult PlacesSidebar::handle_event(const Event& e, EventContext& ctx) {
    if (auto* k = std::get_if<KeyPress>(&e))
        return keyboard_focus_ && handle_key(*k) ? EventResult::Consumed : EventResult::Ignored;
    if (std::holds_alternative<PointerLeave>(e)) {
        if (hovered_) redraw_ = true;
        hovered_.reset();
        return EventResult::Ignored;
    }
    Point pos;
    // Events for which event_position gives no point are ignored.
    if (!event_position(e, ctx.scale, pos)) return EventResult::Ignored;
    return handle_pointer(e, pos) ? EventResult::Consumed : EventResult::Ignored;
}

// ---- drawing ------------------------------------------------------------------------------

void PlacesSidebar::draw_row(Painter& p, const Theme& th, std::size_t i, const Rect& r, bool card) {
    Row row = row_info(i);
    bool current = sysdirs::same_path(*row.path, current_);
    // The card variant draws a raised panel for the floating dragged row. Hover tint is suppressed
    // during any reorder so rows sliding under the pointer do not flash.
    Rect band{r.left, r.top + 2, r.right, r.bottom - 2};
    if (card) {
        chrome::shell::panel_shadow(p, th, band, th.radius);
        chrome::shell::panel_ground(p, th, band, th.radius);
        chrome::shell::panel_border(p, th, band, th.radius);
        if (current) chrome::shell::selection_tier(p, th, band, th.radius, chrome::shell::Tier::Selected);
    } else if (current) {
        chrome::shell::selection_tier(p, th, band, th.radius, chrome::shell::Tier::Selected);
    } else if (hovered_ == i && !reordering()) {
        chrome::shell::selection_tier(p, th, band, th.radius, chrome::shell::Tier::Hover);
    }
    Color fg = current ? th.accent : th.text;
    icons::draw_icon(p, row.icon, Rect::from_xywh(r.left + kIconInset, r.center().y - kIcon / 2, kIcon, kIcon),
                     current ? th.accent : th.text_muted);
    const TextStyle& st = current ? kCurrentStyle : kLabelStyle;
    Rect label{r.left + kLabelInset, r.top, r.right - 8, r.bottom};
    // A row too narrow for any label keeps only its icon.
    if (label.width() <= 0) return;
    // Control characters are made visible before the label is cut to fit with an ellipsis.
    p.text(p.text_renderer().fit_ellipsis(text::with_visible_controls(row.label), st, label.width()), label, st, fg,
           HAlign::Left);
}

void PlacesSidebar::draw_pin_hint(Painter& p, const Theme& th, const PlacesGeometry& g) {
    // Where the pinned folder will go: after the last favourite.
    float y = g.favourites > 0 ? g.row(g.favourites - 1).bottom : bounds_.top + PlacesGeometry::kMargin;
    Rect slot{g.bounds.left + PlacesGeometry::kMargin, y - 2, g.bounds.right - PlacesGeometry::kMargin, y + 2};
    p.fill_rounded_rect(slot, 2, th.accent);
    p.fill_ellipse(Rect::from_xywh(slot.left - 3, y - 5, 10, 10), th.accent);
    if (auto h = g.favourites_heading()) {
        // A heading exists only when there are favourites, so favourites - 1 is in range here.
        Rect all{h->left, h->top, h->right, g.row(g.favourites - 1).bottom};
        p.fill_rounded_rect(all, th.radius, th.accent.with_alpha(0.08f));
    }
}

void PlacesSidebar::draw(Painter& p, DrawContext& ctx) {
    const Theme& th = ctx.theme;
    const auto g = geometry();
    const TextRenderer& tr = p.text_renderer();
    auto heading = [&](const Rect& band, std::string_view id) {
        // Heading text is inset 24, deeper than the 12 margin of the rows, and set in upper case.
        Rect text{bounds_.left + 24, band.top, bounds_.right - 24, band.bottom};
        if (text.width() <= 0) return;
        p.text(tr.fit_ellipsis(i18n::uppercase(i18n::tr(id)), kHeadingStyle, text.width()), text, kHeadingStyle,
               th.text_muted, HAlign::Left);
    };
    if (auto h = g.favourites_heading()) heading(*h, "files-place-favourites");
    heading(g.system_heading(), "files-place-system");
    if (pin_hint_) draw_pin_hint(p, th, g);

    // A drag whose start is no longer inside the favourites list is drawn as if there were no
    // drag.
    const bool dragging = drag_.phase == ReorderPhase::Dragging && drag_.start < g.favourites;
    if (dragging) {
        // The slot the dragged favourite will take.
        Rect slot = highlight_rect(std::min(drag_.target, g.favourites - 1));
        p.stroke_rounded_rect(slot.inset(0.5f, 0.5f), th.radius, th.border, 1);
    }
    for (std::size_t i = 0; i < g.rows(); ++i) {
        Rect r = g.row(i);
        if (dragging && i < g.favourites) {
            // The dragged row is skipped here and drawn last as a card, so it floats above the
            // rows shifting around it.
            if (i == drag_.start) continue;
            float shift = (float(reorder_slot(i, drag_.start, drag_.target)) - float(i)) * g.row_height();
            r = r.translated(0, shift);
        }
        draw_row(p, th, i, r, false);
    }
    // The focus ring is hidden during a drag, when rows are not at their own slots.
    if (auto f = focus_row(); f && keyboard_focus_ && focus_visible_ && !dragging) {
        Rect r = highlight_rect(*f);
        p.stroke_rounded_rect(r, th.radius, th.focus_ring, 2);
    }
    if (dragging) draw_row(p, th, drag_.start, g.row(drag_.start).translated(0, drag_.pointer.y - drag_.press.y), true);
}

// ---- accessibility ------------------------------------------------------------------------

std::optional<a11y::AccessNode> PlacesSidebar::access_node() const {
    // Builds one List node holding a ListItem per row, in row order. Each item has the id "place:"
    // plus its index, with activate on every row and show_menu only on favourites, matching
    // activate and show_menu.
    a11y::AccessNode n;
    n.id = "places_sidebar";
    n.role = a11y::Role::List;
    n.name = i18n::tr("files-a11y-places");
    n.bounds = bounds_;
    const auto focus = focus_row();
    const std::size_t f = favourite_count();
    const std::string favourite = i18n::tr("files-a11y-favourite"), system = i18n::tr("files-a11y-system-location");
    for (std::size_t i = 0; i < row_count(); ++i) {
        Row row = row_info(i);
        a11y::AccessNode child;
        child.id = "place:" + std::to_string(i);
        child.role = a11y::Role::ListItem;
        child.name = std::string(row.label);
        child.description = i18n::tr_args(
            "files-a11y-place-description",
            i18n::MessageArgs().set("section", i < f ? favourite : system).set("path", display(*row.path)));
        child.bounds = highlight_rect(i);
        child.states.selectable = true;
        child.states.selected = sysdirs::same_path(*row.path, current_);
        child.states.focused = keyboard_focus_ && focus == i;
        child.actions = {"activate"};
        if (i < f) child.actions.push_back("show_menu");
        n.children.push_back(std::move(child));
    }
    // The list itself reports focus only when it holds the keys and has no row to focus, that is,
    // when it is empty.
    n.states.focused = keyboard_focus_ && !focus;
    return n;
}

// Returns the pending request and clears it, so each change asks for one redraw.
bool PlacesSidebar::take_redraw_request() { return std::exchange(redraw_, false); }

}  // namespace files::places
