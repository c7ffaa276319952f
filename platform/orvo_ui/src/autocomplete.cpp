/*
 * Pairs a TextInput with a drop-down list of suggestions that a provider function returns for the
 * current text. apply_layout records the field's bounds, and place_list fits the list below or
 * above the field inside the last known window rectangle. draw_overlay paints the visible rows and
 * a scroll thumb. handle_event turns keys into highlight moves, completion, confirm and cancel,
 * and pointer events over the list into hover, pick and scroll. Any other event goes to the input,
 * and a text change asks the provider again. Events are ignored until begin_edit sets editing, and
 * the shared redraw flag is drained by take_redraw_request.
 */
#include <orvo_ui/autocomplete.hpp>
#include <orvo_ui/chrome.hpp>
#include <orvo_ui/painter.hpp>
#include <orvo_ui/text.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvo_ui {

namespace {
constexpr TextStyle kRowText{14, FontWeight::Regular};
// Lists longer than this scroll instead of growing taller.
constexpr std::size_t kMaxRows = 8;
constexpr float kGap = 4;    // between the field and the list
constexpr float kPadY = 4;   // inside the list, above the first and below the last row
constexpr float kInsetX = 4;
constexpr float kIcon = 18;
constexpr float kEdge = 4;   // the least distance kept from the window's edges
}  // namespace

struct Autocomplete::Impl {
    std::string id;
    TextInput input;
    SuggestionProvider provider;
    std::vector<Suggestion> suggestions;
    // Keyboard selection as an index into suggestions; empty means the keys act on the field
    // itself. hovered is the pointer's row, tracked separately.
    std::optional<std::size_t> highlighted;
    std::optional<std::size_t> hovered;
    std::size_t first_row = 0;  // the first visible row of a list longer than kMaxRows
    bool editing = false;
    bool redraw = false;
    Rect field;
    Rect window;     // the last window rectangle seen; the list stays inside it
    // Recomputed by place_list from the text's line height; 30 is only used before the first
    // placement.
    float row_h = 30;
    // Empty whenever the list is not shown: not editing, no suggestions, or a field with no width.
    std::optional<Rect> list;
    std::function<void(const std::string&)> on_confirm;
    std::function<void()> on_cancel;

    // id is declared before input, so id_ is copied into id before it is moved into input.
    Impl(std::string id_, InputKind kind, std::string placeholder, SuggestionProvider p)
        : id(id_), input(std::move(id_), kind, std::move(placeholder)), provider(std::move(p)) {}

    std::size_t visible_rows() const {
        if (!list) return 0;
        // The 0.01 absorbs float error so an exact fit is not truncated, e.g. 4 rows of 30 plus
        // padding 8 gives 128, and (128 - 8) / 30 must yield 4, not 3.
        return std::min(suggestions.size(), std::size_t(std::max(0.0f, (list->height() - 2 * kPadY) / row_h + 0.01f)));
    }

    // Under the field, or above it where the room below is too small and more is above.
    void place_list(const TextRenderer& tr) {
        // At least 30 pixels; a line height of 20 gives ceil(32) = 32.
        row_h = std::max(30.0f, std::ceil(tr.line_height(kRowText) + 12));
        list.reset();
        if (!editing || suggestions.empty() || field.width() <= 0) return;
        // Without a known window the list is placed unclipped.
        Rect win = window.is_finite_nonempty() ? window : kUnclipped;
        std::size_t rows = std::min(suggestions.size(), kMaxRows);
        float want = float(rows) * row_h + 2 * kPadY;
        float below = win.bottom - kEdge - (field.bottom + kGap);
        float above = field.top - kGap - (win.top + kEdge);
        // Flips up only when the list does not fit below and there is more room above. For
        // example, with want 248, below 100 and above 50, the list stays below; room 100 gives
        // (100 - 8) / 30 truncated to 3 rows and a height of 98.
        bool up = want > below && above > below;
        float room = std::max(0.0f, up ? above : below);
        if (want > room) {
            rows = std::size_t(std::max(0.0f, (room - 2 * kPadY) / row_h));
            if (rows == 0) rows = 1;  // one row even in a tiny window, rather than none
            want = float(rows) * row_h + 2 * kPadY;
        }
        // At least 240 wide, shifted left to clear the right edge, then pinned to the left edge,
        // then narrowed if the window is still too small.
        float w = std::max(field.width(), 240.0f);
        float left = field.left;
        if (left + w > win.right - kEdge) left = win.right - kEdge - w;
        left = std::max(left, win.left + kEdge);
        w = std::min(w, win.right - kEdge - left);
        float top = up ? field.top - kGap - want : field.bottom + kGap;
        list = Rect::from_xywh(left, top, w, want);
        // The visible row count may have changed, so the scroll position is re-clamped.
        keep_in_view();
    }

    void keep_in_view() {
        std::size_t rows = visible_rows();
        if (rows == 0) return;
        // The highest first_row that still fills every visible row, so no empty space shows after
        // the last suggestion.
        std::size_t max_first = suggestions.size() > rows ? suggestions.size() - rows : 0;
        if (highlighted) {
            // Scrolls just enough to show the highlight; with 4 rows, first_row 0 and highlight 5,
            // first_row becomes 2, showing rows 2 to 5.
            if (*highlighted < first_row) first_row = *highlighted;
            else if (*highlighted >= first_row + rows) first_row = *highlighted + 1 - rows;
        }
        first_row = std::min(first_row, max_first);
    }

    std::optional<Rect> row_rect(std::size_t i) const {
        if (!list || i >= suggestions.size()) return std::nullopt;
        // Rows above first_row get negative offsets; callers only use the visible range.
        float top = list->top + kPadY + (float(i) - float(first_row)) * row_h;
        // Room for the scroll thumb at the right when not every row is shown.
        float right = list->right - kInsetX - (suggestions.size() > visible_rows() ? 6 : 0);
        return Rect{list->left + kInsetX, top, right, top + row_h};
    }

    std::optional<std::size_t> row_at(Point p) const {
        if (!list || !list->contains(p)) return std::nullopt;
        std::size_t rows = visible_rows();
        // Only visible rows are tested, so a point in the padding returns nothing.
        for (std::size_t i = first_row; i < first_row + rows && i < suggestions.size(); ++i)
            if (row_rect(i)->contains(p)) return i;
        return std::nullopt;
    }

    void ask(const TextRenderer& tr) {
        // Replaces the list wholesale and resets highlight, hover and scroll before placing it
        // again.
        suggestions.clear();
        // The provider reads folders the user named; whatever goes wrong there leaves the list empty.
        try {
            if (provider) suggestions = provider(input.text());
        } catch (...) {
            suggestions.clear();
        }
        highlighted.reset();
        hovered.reset();
        first_row = 0;
        redraw = true;
        place_list(tr);
    }

    // The field takes the suggestion, cursor at the end, and its own suggestions are asked for.
    void complete(std::size_t i, const TextRenderer& tr) {
        // Out-of-range indices are ignored.
        if (i >= suggestions.size()) return;
        input.set_text(suggestions[i].text);
        ask(tr);
    }

    // Leaves editing on and the suggestions as they are; closing is up to the caller.
    void confirm(std::string text) {
        input.set_text(text);
        highlighted.reset();
        redraw = true;
        if (on_confirm) on_confirm(text);
    }

    void move_highlight(int delta) {
        if (suggestions.empty()) return;
        std::size_t last = suggestions.size() - 1;
        // The first Down highlights row 0; moves downward stop at the last row.
        if (delta > 0) highlighted = highlighted ? std::min(*highlighted + std::size_t(delta), last) : 0;
        else if (highlighted) {
            // Up from row 0 clears the highlight instead of wrapping.
            std::size_t back = std::size_t(-delta);
            // Up past the first row gives the keyboard back to the field.
            if (*highlighted < back) highlighted.reset();
            else highlighted = *highlighted - back;
        }
        keep_in_view();
        redraw = true;
    }
};

Autocomplete::Autocomplete(std::string id, InputKind kind, std::string placeholder, SuggestionProvider provider)
    : impl_(std::make_unique<Impl>(std::move(id), kind, std::move(placeholder), std::move(provider))) {}
Autocomplete::~Autocomplete() = default;

// Drops the list without asking the provider; editing and focus are left unchanged.
void Autocomplete::set_text(std::string text) {
    impl_->input.set_text(std::move(text));
    impl_->suggestions.clear();
    impl_->highlighted.reset();
    impl_->hovered.reset();
    impl_->list.reset();
    impl_->redraw = true;
}

const std::string& Autocomplete::text() const { return impl_->input.text(); }

// Selects all text but asks nothing; suggestions first appear on Down or on a text change.
void Autocomplete::begin_edit() {
    auto& d = *impl_;
    d.editing = true;
    d.input.set_focused(true);
    d.input.select_range(0, d.input.text().size());
    d.highlighted.reset();
    d.redraw = true;
}

void Autocomplete::close() {
    auto& d = *impl_;
    d.editing = false;
    d.input.set_focused(false);
    d.suggestions.clear();
    d.highlighted.reset();
    d.hovered.reset();
    d.list.reset();
    d.redraw = true;
}

bool Autocomplete::editing() const { return impl_->editing; }
const std::vector<Suggestion>& Autocomplete::suggestions() const { return impl_->suggestions; }
std::optional<std::size_t> Autocomplete::highlighted() const { return impl_->highlighted; }
void Autocomplete::set_on_confirm(std::function<void(const std::string&)> fn) { impl_->on_confirm = std::move(fn); }
void Autocomplete::set_on_cancel(std::function<void()> fn) { impl_->on_cancel = std::move(fn); }
std::string_view Autocomplete::widget_id() const { return impl_->id; }
Size Autocomplete::measure(Size available, LayoutContext& ctx) { return impl_->input.measure(available, ctx); }

// bounds_ is kept alongside the field rectangle so place_list can measure against it.
void Autocomplete::apply_layout(const Rect& bounds, LayoutContext& ctx) {
    bounds_ = bounds;
    impl_->field = bounds;
    impl_->input.apply_layout(bounds, ctx);
    impl_->place_list(ctx.text);
}

void Autocomplete::draw(Painter& p, DrawContext& ctx) { impl_->input.draw(p, ctx); }

void Autocomplete::draw_overlay(Painter& p, DrawContext& ctx) {
    auto& d = *impl_;
    if (!d.editing || d.suggestions.empty()) return;
    // ctx.root is adopted even when it is empty or infinite; place_list then falls back to
    // kUnclipped.
    if (ctx.root != d.window) {
        d.window = ctx.root;
        d.place_list(p.text_renderer());
    }
    if (!d.list) return;
    const Theme& th = ctx.theme;
    const TextRenderer& tr = p.text_renderer();
    Rect r = *d.list;
    float radius = th.radius;
    chrome::shell::panel_shadow(p, th, r, radius);
    chrome::shell::panel_ground(p, th, r, radius);
    {
        PainterSave save(p);
        // Clipping to the padded body keeps row highlights and text off the panel's rounded ends.
        p.clip(r.inset(0, kPadY));
        std::size_t rows = d.visible_rows();
        for (std::size_t i = d.first_row; i < d.first_row + rows && i < d.suggestions.size(); ++i) {
            Rect row = *d.row_rect(i);
            // A highlighted row shows as selected even while hovered.
            if (d.highlighted == i)
                chrome::shell::selection_tier(p, th, row, radius - 3, chrome::shell::Tier::Selected);
            else if (d.hovered == i)
                chrome::shell::selection_tier(p, th, row, radius - 3, chrome::shell::Tier::Hover);
            const Suggestion& s = d.suggestions[i];
            float x = row.left + 8;
            if (s.icon) {
                icons::draw_icon(p, *s.icon, Rect::from_xywh(x, row.center().y - kIcon / 2, kIcon, kIcon), th.text_muted);
                x += kIcon + 8;
            }
            Rect box{x, row.top, row.right - 10, row.bottom};
            // Paths: what tells them apart is at their end.
            p.text(tr.fit_ellipsis_start(s.text, kRowText, box.width()), box, kRowText, th.text, HAlign::Left);
        }
        if (d.suggestions.size() > rows && rows > 0) {
            // A thin thumb shows where the visible rows lie among all.
            Rect track = r.inset(0, kPadY + 2);
            // The thumb is proportional but at least 20 long. For example, with a track of 240, 8
            // of 20 rows shown, and first_row 6: len 96, span 12, pos (240 - 96) * 6 / 12 = 72.
            float len = std::max(20.0f, track.height() * float(rows) / float(d.suggestions.size()));
            float span = float(d.suggestions.size() - rows);
            float pos = (track.height() - len) * float(d.first_row) / span;
            p.fill_rounded_rect(Rect{r.right - 6, track.top + pos, r.right - 3, track.top + pos + len}, 1.5f,
                                th.text_muted.with_alpha(0.45f));
        }
    }
    chrome::shell::panel_border(p, th, r, radius);
}

EventResult Autocomplete::handle_event(const Event& e, EventContext& ctx) {
    auto& d = *impl_;
    if (!d.editing) return EventResult::Ignored;
    // Unlike draw_overlay, only a finite, nonempty root replaces the stored window.
    if (ctx.root.is_finite_nonempty() && ctx.root != d.window) {
        d.window = ctx.root;
        d.place_list(ctx.text);
    }
    if (auto* k = std::get_if<KeyPress>(&e)) {
        switch (k->key) {
            case Key::Down:
                // Down on an empty list fetches suggestions instead of moving.
                if (d.suggestions.empty()) d.ask(ctx.text);
                else d.move_highlight(+1);
                return EventResult::Consumed;
            case Key::Up: d.move_highlight(-1); return EventResult::Consumed;
            case Key::PageDown:
                d.move_highlight(int(std::max<std::size_t>(1, d.visible_rows())));
                return EventResult::Consumed;
            case Key::PageUp:
                if (d.highlighted)
                    d.move_highlight(-int(std::min(*d.highlighted, std::max<std::size_t>(1, d.visible_rows()))));
                return EventResult::Consumed;
            case Key::Tab:
                // With nothing highlighted, Tab completes the first suggestion; Shift+Tab is still
                // consumed.
                if (!d.suggestions.empty() && !k->modifiers.shift) d.complete(d.highlighted.value_or(0), ctx.text);
                return EventResult::Consumed;
            case Key::Enter:
                // Enter confirms the highlighted suggestion, or the typed text when nothing is
                // highlighted.
                d.confirm(d.highlighted && *d.highlighted < d.suggestions.size() ? d.suggestions[*d.highlighted].text
                                                                                 : d.input.text());
                return EventResult::Consumed;
            case Key::Escape:
                // Escape only notifies; the widget stays open until close is called.
                if (d.on_cancel) d.on_cancel();
                return EventResult::Consumed;
            default: break;
        }
    }
    Point pos;
    bool has_pos = event_position(e, ctx.scale, pos);
    if (has_pos) {
        auto row = d.row_at(pos);
        if (std::holds_alternative<PointerMove>(e)) {
            if (row != d.hovered) {
                d.hovered = row;
                d.redraw = true;
            }
            // Moves are consumed only over the list, so widgets beneath still see moves elsewhere.
            return d.list && d.list->contains(pos) ? EventResult::Consumed : EventResult::Ignored;
        }
        if (auto* press = std::get_if<PointerPress>(&e); press && d.list && d.list->contains(pos)) {
            // A folder is completed into and the list shows its children; anything else is taken.
            if (row && press->button == PointerButton::Primary) {
                // A suggestion ending in '/' is completed into rather than confirmed.
                if (d.suggestions[*row].text.ends_with('/')) d.complete(*row, ctx.text);
                else d.confirm(d.suggestions[*row].text);
            }
            // Every press inside the list is consumed, even on padding or with a non-primary
            // button.
            return EventResult::Consumed;
        }
        if (auto* s = std::get_if<Scroll>(&e); s && d.list && d.list->contains(pos)) {
            std::size_t rows = d.visible_rows();
            // Wheel lines are preferred; pixel deltas become rows, e.g. dy 45 at scale 1.5 with
            // row_h 30 is 1 row.
            float lines = s->lines_y != 0 ? s->lines_y : s->dy / ctx.scale / d.row_h;
            long step = std::lround(lines);
            // Any nonzero scroll moves at least one row.
            if (step == 0 && lines != 0) step = lines > 0 ? 1 : -1;
            long first = std::clamp<long>(long(d.first_row) + step, 0,
                                          long(d.suggestions.size() > rows ? d.suggestions.size() - rows : 0));
            if (std::size_t(first) != d.first_row) {
                d.first_row = std::size_t(first);
                // The rows moved under a still pointer, so hover is recomputed.
                d.hovered = d.row_at(pos);
                d.redraw = true;
            }
            return EventResult::Consumed;
        }
        if (std::holds_alternative<PointerRelease>(e) && d.list && d.list->contains(pos)) return EventResult::Consumed;
    }
    if (std::holds_alternative<PointerLeave>(e) && d.hovered) {
        d.hovered.reset();
        d.redraw = true;
    }
    // Everything not handled above reaches the input; a changed text refreshes the suggestions.
    std::string before = d.input.text();
    EventResult r = d.input.handle_event(e, ctx);
    if (d.input.text() != before) d.ask(ctx.text);
    return r;
}

// Exposes every suggestion as a list item, but only visible ones get on-screen bounds.
std::optional<a11y::AccessNode> Autocomplete::access_node() const {
    const auto& d = *impl_;
    auto n = d.input.access_node();
    if (!n) return n;
    n->states.focused = d.editing;
    if (d.editing && !d.suggestions.empty()) {
        a11y::AccessNode list;
        list.id = d.id + ":suggestions";
        list.role = a11y::Role::List;
        if (d.list) list.bounds = *d.list;
        std::size_t rows = d.visible_rows();
        for (std::size_t i = 0; i < d.suggestions.size(); ++i) {
            a11y::AccessNode item;
            item.id = d.id + ":suggestion:" + std::to_string(i);
            item.role = a11y::Role::ListItem;
            item.name = d.suggestions[i].text;
            item.states.selectable = true;
            item.states.selected = d.highlighted == i;
            if (i >= d.first_row && i < d.first_row + rows) item.bounds = d.row_rect(i).value_or(Rect{});
            list.children.push_back(std::move(item));
        }
        n->children.push_back(std::move(list));
    }
    return n;
}

bool Autocomplete::take_redraw_request() {
    // The input is polled first so its flag is drained even when this widget's own flag is set and
    // the || would short-circuit.
    bool a = impl_->input.take_redraw_request();
    return std::exchange(impl_->redraw, false) || a;
}

std::optional<Rect> Autocomplete::list_rect() const { return impl_->list; }

std::optional<Rect> Autocomplete::suggestion_rect(std::size_t i) const {
    const auto& d = *impl_;
    std::size_t rows = d.visible_rows();
    // Scrolled-out rows report no rectangle, although row_rect would compute one.
    if (i < d.first_row || i >= d.first_row + rows) return std::nullopt;
    return d.row_rect(i);
}

}  // namespace orvo_ui
