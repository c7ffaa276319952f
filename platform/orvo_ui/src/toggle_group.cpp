/*
 * Segmented control showing options in one row, with one index selected. measure sums the natural
 * segment widths, and apply_layout scales them to the given width into rects_. Drawing, hit
 * testing and accessible bounds all read rects_, so before the first layout no segment can be hit.
 * The selection changes on a pointer release over the segment that was pressed, on arrow, Home,
 * End, Enter or Space while focused, or through the accessible "activate" action. on_choose_ fires
 * only when the index really changes.
 */
#include <orvo_ui/painter.hpp>
#include <orvo_ui/text.hpp>
#include <orvo_ui/toggle_group.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvo_ui {

namespace {
constexpr TextStyle kLabel{13, FontWeight::Medium};
// In icon-only mode every segment has this fixed width, whatever its label.
constexpr float kIconOnlyW = 36;
constexpr float kIcon = 16;
constexpr float kPadX = 12;
constexpr float kIconGap = 6;
constexpr float kInner = 2;  // the selected segment sits this far inside the group's outline
}  // namespace

// An out-of-range selection is clamped to the last option; with no options it is 0 even though
// nothing exists there.
ToggleGroup::ToggleGroup(std::string id, std::vector<Option> options, std::size_t selected)
    : id_(std::move(id)), options_(std::move(options)),
      selected_(options_.empty() ? 0 : std::min(selected, options_.size() - 1)) {}

// Out-of-range or unchanged indices are ignored, and on_choose_ is not called from here.
void ToggleGroup::set_selected(std::size_t i) {
    if (i >= options_.size() || i == selected_) return;
    selected_ = i;
    redraw_ = true;
}

Size ToggleGroup::measure(Size, LayoutContext& ctx) {
    float w = 0;
    for (const auto& o : options_) {
        if (icon_only_) {
            w += kIconOnlyW;
            continue;
        }
        float t = ctx.text.measure(o.label, kLabel).width;
        // Each width is rounded up, and an icon adds 22 only when present: a 40-pixel label with
        // an icon gives ceil(40 + 24 + 22) = 86.
        w += std::ceil(t + 2 * kPadX + (o.icon ? kIcon + kIconGap : 0));
    }
    // Never lower than 32 pixels.
    float h = std::max(32.0f, std::ceil(ctx.text.line_height(kLabel) + 12));
    return {w, h};
}

void ToggleGroup::apply_layout(const Rect& bounds, LayoutContext& ctx) {
    bounds_ = bounds;
    rects_.clear();
    if (options_.empty()) return;
    // The natural widths, stretched or squeezed together to the width given.
    std::vector<float> want;
    float total = 0;
    for (const auto& o : options_) {
        float w = icon_only_ ? kIconOnlyW
                             : ctx.text.measure(o.label, kLabel).width + 2 * kPadX + (o.icon ? kIcon + kIconGap : 0);
        want.push_back(w);
        total += w;
    }
    // One factor applies to all widths: natural widths 80 and 120 in 300 pixels give k = 1.5 and
    // segments of 120 and 180.
    float k = total > 0 ? bounds.width() / total : 1;
    float x = bounds.left;
    for (std::size_t i = 0; i < options_.size(); ++i) {
        // Inner edges are rounded to whole pixels, and the last segment takes the exact right
        // edge, so rounding leaves no gap or overflow.
        float right = i + 1 == options_.size() ? bounds.right : std::round(x + want[i] * k);
        rects_.push_back(Rect{x, bounds.top, right, bounds.bottom});
        x = right;
    }
}

void ToggleGroup::draw(Painter& p, DrawContext& ctx) {
    const Theme& th = ctx.theme;
    if (rects_.empty()) return;
    // Capping at half the height makes a short group a pill.
    float radius = std::min(th.radius, bounds_.height() / 2);
    p.fill_rounded_rect(bounds_, radius, th.surface);
    p.stroke_rounded_rect(bounds_, radius, th.border, 1);
    const TextRenderer& tr = p.text_renderer();
    for (std::size_t i = 0; i < rects_.size(); ++i) {
        Rect r = rects_[i];
        bool sel = i == selected_;
        Rect seg = r.inset(kInner, kInner);
        float seg_radius = std::max(0.0f, radius - kInner);
        if (sel) {
            // A selected segment under a press gets a slightly faded accent; an unselected one
            // gets the border colour, and hover shows only when not pressed.
            p.fill_rounded_rect(seg, seg_radius, pressed_ == i ? th.accent.with_alpha(0.85f) : th.accent);
        } else if (pressed_ == i) {
            p.fill_rounded_rect(seg, seg_radius, th.border);
        } else if (hovered_ == i) {
            p.fill_rounded_rect(seg, seg_radius, th.hover);
        }
        // A hairline between two segments neither of which is filled.
        if (i > 0 && !sel && i - 1 != selected_)
            p.line({r.left + 0.5f, r.top + 8}, {r.left + 0.5f, r.bottom - 8}, th.border, 1);
        Color fg = sel ? th.text_on_accent : th.text;
        const Option& o = options_[i];
        // Icon-only drawing also applies to an option with an icon and an empty label; an option
        // with neither draws nothing.
        if (icon_only_ || (o.icon && o.label.empty())) {
            if (o.icon) {
                // The icon takes 56% of the height, at most 18 pixels, rounded to whole pixels.
                float s = std::round(std::min(18.0f, r.height() * 0.56f));
                icons::draw_icon(p, *o.icon, Rect::from_xywh(r.center().x - s / 2, r.center().y - s / 2, s, s), fg,
                                 icons::Source::BuiltinOnly);
            }
            continue;
        }
        // The label's box shrinks to the segment less its padding, and icon plus label are centred
        // together.
        float text_w = std::min(tr.measure(o.label, kLabel).width, r.width() - 2 * kPadX);
        float content = text_w + (o.icon ? kIcon + kIconGap : 0);
        float x = r.center().x - content / 2;
        if (o.icon) {
            icons::draw_icon(p, *o.icon, Rect::from_xywh(x, r.center().y - kIcon / 2, kIcon, kIcon), fg,
                             icons::Source::BuiltinOnly);
            x += kIcon + kIconGap;
        }
        p.text(o.label, Rect{x, r.top, x + text_w + 1, r.bottom}, kLabel, fg, HAlign::Left);
    }
    // The focus ring surrounds the selected segment rather than the whole group.
    if (focused_ && selected_ < rects_.size())
        p.stroke_rounded_rect(rects_[selected_].inset(0.5f, 0.5f), radius, th.focus_ring, 2);
}

EventResult ToggleGroup::handle_event(const Event& e, EventContext& ctx) {
    Point pos;
    bool has_pos = event_position(e, ctx.scale, pos);
    // Returns the first segment whose rect holds the point.
    auto at = [&](Point p) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < rects_.size(); ++i)
            if (rects_[i].contains(p)) return i;
        return std::nullopt;
    };
    // Requests a redraw even when the index is unchanged, but calls on_choose_ only on a change.
    auto choose = [&](std::size_t i) {
        if (i >= options_.size()) return;
        bool changed = i != selected_;
        selected_ = i;
        redraw_ = true;
        if (changed && on_choose_) on_choose_(i);
    };
    // Hover is tracked but the move is reported as ignored, so other widgets still see it.
    if (std::holds_alternative<PointerMove>(e) && has_pos) {
        auto h = at(pos);
        if (h != hovered_) {
            hovered_ = h;
            redraw_ = true;
        }
        return EventResult::Ignored;
    }
    if (std::holds_alternative<PointerLeave>(e)) {
        if (hovered_) redraw_ = true;
        hovered_.reset();
        return EventResult::Ignored;
    }
    // A press only marks the segment; the choice is made on release.
    if (auto* press = std::get_if<PointerPress>(&e); press && has_pos && press->button == PointerButton::Primary) {
        auto h = at(pos);
        if (!h) return EventResult::Ignored;
        pressed_ = h;
        redraw_ = true;
        return EventResult::Consumed;
    }
    // Releasing over the pressed segment chooses it. Releasing elsewhere or without a position
    // cancels, and either way the release is consumed.
    if (auto* rel = std::get_if<PointerRelease>(&e); rel && rel->button == PointerButton::Primary && pressed_) {
        auto was = *pressed_;
        pressed_.reset();
        redraw_ = true;
        if (has_pos && at(pos) == was) choose(was);
        return EventResult::Consumed;
    }
    auto* k = std::get_if<KeyPress>(&e);
    if (!k || !focused_ || options_.empty()) return EventResult::Ignored;
    // Keys with Primary or Alt are left for shortcuts.
    if (k->modifiers.primary() || k->modifiers.alt) return EventResult::Ignored;
    std::size_t last = options_.size() - 1;
    switch (k->key) {
        // Like a set of radio buttons: the arrows choose the neighbour at once.
        case Key::Left: choose(selected_ > 0 ? selected_ - 1 : 0); break;
        case Key::Right: choose(std::min(selected_ + 1, last)); break;
        case Key::Home: choose(0); break;
        case Key::End: choose(last); break;
        // The next option, wrapping: a two-way switch flips.
        case Key::Enter:
        // Wraps to the first option after the last, so with two options each press flips them.
        case Key::Space: choose(selected_ == last ? 0 : selected_ + 1); break;
        default: return EventResult::Ignored;
    }
    return EventResult::Consumed;
}

// Each option becomes a radio-button child with id "<group id>:<index>"; only the selected child
// reports focus.
std::optional<a11y::AccessNode> ToggleGroup::access_node() const {
    a11y::AccessNode n;
    n.id = id_;
    n.role = a11y::Role::Group;
    n.bounds = bounds_;
    for (std::size_t i = 0; i < options_.size(); ++i) {
        a11y::AccessNode c;
        c.id = id_ + ":" + std::to_string(i);
        c.role = a11y::Role::RadioButton;
        c.name = options_[i].label;
        c.bounds = option_rect(i);
        c.states.focusable = true;
        c.states.checked = i == selected_;
        c.states.focused = focused_ && i == selected_;
        c.actions = {"activate"};
        n.children.push_back(std::move(c));
    }
    return n;
}

// node_id must match a child id exactly as access_node builds it; any other id or action returns
// false.
bool ToggleGroup::access_action(std::string_view node_id, std::string_view action) {
    if (action != "activate") return false;
    for (std::size_t i = 0; i < options_.size(); ++i) {
        if (node_id != id_ + ":" + std::to_string(i)) continue;
        bool changed = i != selected_;
        selected_ = i;
        redraw_ = true;
        if (changed && on_choose_) on_choose_(i);
        return true;
    }
    return false;
}

// Returns the pending request and clears it in one step.
bool ToggleGroup::take_redraw_request() { return std::exchange(redraw_, false); }
Rect ToggleGroup::option_rect(std::size_t i) const { return i < rects_.size() ? rects_[i] : Rect{}; }

}  // namespace orvo_ui
