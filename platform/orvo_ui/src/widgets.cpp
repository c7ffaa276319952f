/*
 * Basic widgets: a label, a push button, a vertical column, a scrollable viewport, a shell with a
 * sidebar that slides or docks, a spinner and an empty-state placeholder. Each widget is measured,
 * laid out with apply_layout, drawn and sent events. Containers pass sync, events, redraw requests
 * and wakeups on to their children; redraw requests combine with OR and wakeups take the earliest
 * time. Scrollable keeps its offset in a shared ScrollOffset object and, when it has a key and a
 * document, stores the offset there. NavShell advances its slide in sync from frame times and asks
 * for wakeups until the slide settles.
 */
#include <orvo_ui/painter.hpp>
#include <orvo_ui/persist.hpp>
#include <orvo_ui/widgets.hpp>

#include <cmath>
#include <numbers>
#include <string>

namespace orvo_ui {

// ---- Text ---------------------------------------------------------------------------------

Text::Text(std::string text, TextRole role, HAlign align) : text_(std::move(text)), role_(role), align_(align) {}

// Static, so EmptyState reuses the same sizes and weights for its heading and detail.
TextStyle Text::style_for(TextRole role) {
    switch (role) {
        case TextRole::Normal: return {14, FontWeight::Regular};
        case TextRole::Muted: return {13, FontWeight::Regular};
        case TextRole::Title: return {20, FontWeight::SemiBold};
        case TextRole::Heading: return {15, FontWeight::SemiBold};
        case TextRole::Caption: return {12, FontWeight::Medium};
    }
    return {};
}

// Only the width is clamped to what is available; text is not wrapped, so the height stays one
// line.
Size Text::measure(Size available, LayoutContext& ctx) {
    Size s = ctx.text.measure(text_, style_for(role_));
    return {std::min(s.width, available.width), s.height};
}

void Text::draw(Painter& p, DrawContext& ctx) {
    // Muted and Caption share the muted colour; every other role uses the normal text colour.
    Color c = role_ == TextRole::Muted || role_ == TextRole::Caption ? ctx.theme.text_muted : ctx.theme.text;
    p.text(text_, bounds_, style_for(role_), c, align_);
}

// Has no id, unlike Button.
std::optional<a11y::AccessNode> Text::access_node() const {
    a11y::AccessNode n;
    n.role = a11y::Role::Label;
    n.name = text_;
    n.bounds = bounds_;
    return n;
}

// ---- Button -------------------------------------------------------------------------------

Button::Button(std::string id, std::string label, ButtonStyle style)
    : id_(std::move(id)), label_(std::move(label)), style_(style) {}

// Icon-only buttons are a fixed 34 by 34. Otherwise the width is the label plus 26 for an icon
// plus 32, and the height is at least 34: a 60-by-17 label with an icon gives {118, 34}.
Size Button::measure(Size, LayoutContext& ctx) {
    if (icon_only_) return {34, 34};
    TextStyle st{14, FontWeight::Medium};
    Size t = ctx.text.measure(label_, st);
    float icon = icon_ ? 18 + 8 : 0;
    return {std::ceil(t.width + icon + 32), std::ceil(std::max(34.0f, t.height + 14))};
}

// Static, taking style and state as arguments, so any caller can paint a button look into any
// rect.
void Button::paint(Painter& p, const Theme& th, const Rect& r, std::string_view label, ButtonStyle style,
                   bool hovered, bool pressed, bool enabled) {
    // The border starts fully transparent; only Secondary sets one, and it is stroked only when
    // its alpha is non-zero.
    Color ground, fg, border{0, 0, 0, 0};
    switch (style) {
        case ButtonStyle::Primary:
            ground = th.accent;
            fg = th.text_on_accent;
            break;
        case ButtonStyle::Destructive:
            ground = th.danger;
            fg = th.text_on_accent;
            break;
        case ButtonStyle::Secondary:
            ground = th.surface;
            fg = th.text;
            border = th.border;
            break;
        case ButtonStyle::Flat:
            // Flat has no ground unless hovered and is skipped by the press and hover fades below.
            ground = hovered ? th.hover : Color{0, 0, 0, 0};
            fg = th.accent;
            break;
    }
    if (style != ButtonStyle::Flat) {
        // Pressed takes precedence over hovered.
        if (pressed) ground = ground.with_alpha(0.82f);
        else if (hovered) ground = ground.with_alpha(0.92f);
    }
    // Applied after the hover and press fades, to both ground and label.
    if (!enabled) {
        ground = ground.with_alpha(0.5f);
        fg = fg.with_alpha(0.5f);
    }
    float radius = std::min(th.radius, r.height() / 2);
    p.fill_rounded_rect(r, radius, ground);
    if (border.a) p.stroke_rounded_rect(r, radius, border, 1);
    // The label is centred in the rect inset 12 pixels each side; the icon, if any, is drawn
    // separately by draw.
    p.text(label, r.inset(12, 0), {14, FontWeight::Medium}, fg, HAlign::Center);
}

void Button::draw(Painter& p, DrawContext& ctx) {
    if (icon_only_) {
        // Icon-only buttons show a background only while hovered or pressed.
        if (hovered_ || pressed_) p.fill_rounded_rect(bounds_, ctx.theme.radius, ctx.theme.hover);
        if (icon_) {
            // The icon is 60% of the smaller side, rounded to whole pixels.
            float side = std::round(std::min(bounds_.width(), bounds_.height()) * 0.6f);
            Rect ir = Rect::from_xywh(bounds_.center().x - side / 2, bounds_.center().y - side / 2, side, side);
            icons::draw_icon(p, *icon_, ir, enabled_ ? ctx.theme.text : ctx.theme.text_muted,
                             icons::Source::BuiltinOnly);
        }
        return;
    }
    paint(p, ctx.theme, bounds_, label_, style_, hovered_, pressed_, enabled_);
    if (icon_) {
        float s = 18;
        Rect ir = Rect::from_xywh(bounds_.left + 12, bounds_.center().y - s / 2, s, s);
        // Secondary icons use the text colour; every other style, Flat included, uses
        // text_on_accent.
        icons::draw_icon(p, *icon_, ir, style_ == ButtonStyle::Secondary ? ctx.theme.text : ctx.theme.text_on_accent);
    }
}

EventResult Button::handle_event(const Event& e, EventContext& ctx) {
    Point pos;
    bool has_pos = event_position(e, ctx.scale, pos);
    // Hover is tracked even when disabled, and the move stays unconsumed for other widgets.
    if (std::holds_alternative<PointerMove>(e)) {
        bool h = bounds_.contains(pos);
        if (h != hovered_) {
            hovered_ = h;
            redraw_ = true;
        }
        return EventResult::Ignored;
    }
    if (!enabled_) return EventResult::Ignored;
    if (auto* press = std::get_if<PointerPress>(&e); press && has_pos && press->button == PointerButton::Primary) {
        if (!bounds_.contains(pos)) return EventResult::Ignored;
        pressed_ = true;
        return EventResult::Consumed;
    }
    // Activation needs the release inside the bounds; a release elsewhere ends the press without
    // activating, and is consumed.
    if (auto* rel = std::get_if<PointerRelease>(&e); rel && rel->button == PointerButton::Primary && pressed_) {
        pressed_ = false;
        if (has_pos && bounds_.contains(pos) && on_activate_) on_activate_();
        return EventResult::Consumed;
    }
    return EventResult::Ignored;
}

bool Button::take_redraw_request() {
    bool r = redraw_;
    redraw_ = false;
    return r;
}

std::optional<a11y::AccessNode> Button::access_node() const {
    a11y::AccessNode n;
    n.id = id_;
    n.role = a11y::Role::Button;
    n.name = label_;
    n.bounds = bounds_;
    n.states.focusable = true;
    n.states.disabled = !enabled_;
    n.actions = {"activate"};
    return n;
}

// ---- Column -------------------------------------------------------------------------------

Widget& Column::add(std::unique_ptr<Widget> child, float flex) {
    // Ownership moves into the column; the returned reference lets the caller keep configuring the
    // child. A flex above zero makes the child share the spare height.
    items_.push_back({std::move(child), flex, {}});
    return *items_.back().widget;
}

// Flex children add width but no height, a gap falls only between children, and children are
// offered the full available height.
Size Column::measure(Size available, LayoutContext& ctx) {
    float w = 0, h = padding_.top + padding_.bottom;
    Size inner{available.width - padding_.left - padding_.right, available.height};
    for (size_t i = 0; i < items_.size(); ++i) {
        Size s = items_[i].widget->measure(inner, ctx);
        w = std::max(w, s.width);
        h += (items_[i].flex > 0 ? 0 : s.height) + (i ? gap_ : 0);
    }
    return {w + padding_.left + padding_.right, h};
}

// Children are measured again against the padded size. Non-flex heights and all gaps count as
// fixed, and the rest is shared by flex weight: inner height 500, two fixed children of 40 and one
// flex child with gap 8 give fixed 96 and 404 for the flex child.
void Column::apply_layout(const Rect& bounds, LayoutContext& ctx) {
    bounds_ = bounds;
    Rect inner = bounds.inset(padding_);
    float fixed = 0, flex_total = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
        auto& it = items_[i];
        it.size = it.widget->measure(inner.size(), ctx);
        if (it.flex > 0) flex_total += it.flex;
        else fixed += it.size.height;
        if (i) fixed += gap_;
    }
    // When fixed content exceeds the height, spare is 0: flex children get no height and the rest
    // runs past the bottom.
    float spare = std::max(0.0f, inner.height() - fixed);
    float y = inner.top;
    // Vertical centring applies only without flex children; horizontal centring applies whenever
    // center_ is set, capping each width to the inner width.
    if (center_ && flex_total == 0) y += spare / 2;
    for (auto& it : items_) {
        // flex_total is positive whenever some child has flex, so the division only happens with a
        // non-zero divisor.
        float h = it.flex > 0 ? spare * it.flex / flex_total : it.size.height;
        float left = inner.left, right = inner.right;
        if (center_) {
            float w = std::min(inner.width(), it.size.width);
            left = inner.left + (inner.width() - w) / 2;
            right = left + w;
        }
        it.widget->apply_layout(Rect{left, y, right, y + h}, ctx);
        y += h + gap_;
    }
}

void Column::draw(Painter& p, DrawContext& ctx) {
    // Children outside the visible rect are skipped.
    for (auto& it : items_)
        if (it.widget->bounds().intersects(ctx.visible)) it.widget->draw(p, ctx);
}

EventResult Column::handle_event(const Event& e, EventContext& ctx) {
    EventResult r = EventResult::Ignored;
    // Every child sees every event, even after another has consumed it; the result is Consumed if
    // any child consumed it.
    for (auto& it : items_)
        if (it.widget->handle_event(e, ctx) == EventResult::Consumed) r = EventResult::Consumed;
    return r;
}

void Column::for_each_child(const std::function<void(Widget&)>& fn) {
    for (auto& it : items_) fn(*it.widget);
}

bool Column::take_redraw_request() {
    bool r = false;
    // The child call comes first so short-circuiting never skips a child's pending request.
    for (auto& it : items_) r = it.widget->take_redraw_request() || r;
    return r;
}

std::optional<Instant> Column::next_wakeup() const {
    std::optional<Instant> best;
    for (const auto& it : items_)
        if (auto w = it.widget->next_wakeup(); w && (!best || *w < *best)) best = w;
    return best;
}

// ---- Scrollable ---------------------------------------------------------------------------

namespace {
constexpr float kBarHit = 12;  // width of the scrollbar's hit area at the viewport's right edge
constexpr float kBarInset = 4;
// The thumb is never shorter than this, so it stays grabbable on long content.
constexpr float kMinThumb = 28;
}  // namespace

// Without an offset a private one is made; with one, every holder of the same pointer shares
// scroll position and bar state.
Scrollable::Scrollable(std::unique_ptr<Widget> child, std::shared_ptr<ScrollOffset> offset, std::string persist_key)
    : child_(std::move(child)), offset_(offset ? std::move(offset) : std::make_shared<ScrollOffset>()),
      persist_key_(std::move(persist_key)) {}

void Scrollable::sync(FrameContext& ctx) {
    // Kept so scroll_to can store the offset in the document.
    doc_ = ctx.document;
    child_->sync(ctx);
}

void Scrollable::apply_layout(const Rect& bounds, LayoutContext& ctx) {
    bounds_ = bounds;
    // Content is at least as tall as the viewport. The offset is clamped, x is forced to 0 because
    // only vertical scrolling exists, and then the content rect is shifted up by the offset.
    Size want = child_->measure({bounds.width(), bounds.height()}, ctx);
    float h = std::max(want.height, bounds.height());
    content_ = Rect{bounds.left, bounds.top, bounds.right, bounds.top + h};
    offset_->y = std::clamp(offset_->y, 0.0f, max_offset());
    offset_->x = 0;
    content_ = content_.translated(0, -offset_->y);
    LayoutContext inner = ctx;
    // The child's clip is the viewport less the scrollbar strip when a bar is shown.
    inner.clip = ctx.clip.intersected(bounds);
    // The scrollbar's strip is the bar's, not the rows' beneath it.
    if (Rect bar = scrollbar_track(); bar.width() > 0) inner.clip.right = std::min(inner.clip.right, bar.left);
    child_->apply_layout(content_, inner);
}

// Moves as little as needed: a span above the view aligns its top, one below aligns its bottom.
// Only the lower bound is applied here; apply_layout clamps the upper one, and nothing is
// persisted.
void Scrollable::scroll_into_view(float top, float bottom) {
    float view_h = bounds_.height();
    if (top < offset_->y) offset_->y = top;
    else if (bottom > offset_->y + view_h) offset_->y = bottom - view_h;
    offset_->y = std::max(0.0f, offset_->y);
    redraw_ = true;
}

bool Scrollable::scroll_to(float y) {
    float before = offset_->y;
    offset_->y = std::clamp(y, 0.0f, max_offset());
    // Returns false when clamping leaves the offset unchanged, so a wheel at either end is
    // reported as ignored.
    if (offset_->y == before) return false;
    // The child is laid out again before the next draw; until then it moves with the offset.
    content_ = content_.translated(0, before - offset_->y);
    // Stored as whole pixels.
    if (doc_ && !persist_key_.empty()) doc_->set(persist_key_, std::to_string(int(offset_->y)));
    redraw_ = true;
    return true;
}

Rect Scrollable::scrollbar_track() const {
    // No bar when the content fits within 1 pixel of the viewport.
    if (content_.height() <= bounds_.height() + 1) return {};
    return Rect{bounds_.right - kBarHit, bounds_.top + kBarInset, bounds_.right, bounds_.bottom - kBarInset};
}

Rect Scrollable::scrollbar_thumb() const {
    Rect track = scrollbar_track();
    if (track.height() <= 0) return {};
    // Length is the visible fraction of the track, at least 28 and at most the track: track 392,
    // view 400, content 1600 give 98. The max(1, ...) below avoids dividing by zero.
    float len = std::min(track.height(), std::max(kMinThumb, track.height() * bounds_.height() / content_.height()));
    float pos = (track.height() - len) * offset_->y / std::max(1.0f, max_offset());
    return Rect{track.left, track.top + pos, track.right, track.top + pos + len};
}

void Scrollable::draw(Painter& p, DrawContext& ctx) {
    PainterSave save(p);
    p.clip(bounds_);
    DrawContext inner = ctx;
    inner.visible = ctx.visible.intersected(bounds_);
    child_->draw(p, inner);
    Rect thumb = scrollbar_thumb();
    if (thumb.height() <= 0) return;
    // Thin at rest, wider while the pointer is on it or drags it.
    bool active = offset_->bar_hovered || offset_->bar_grab;
    float w = active ? 8 : 4;
    // The visible bar sits 3 pixels from the right edge, inside the wider hit strip.
    Rect r{thumb.right - 3 - w, thumb.top, thumb.right - 3, thumb.bottom};
    if (active) {
        Rect track = scrollbar_track();
        // A faint full-length track appears only while the bar is active.
        p.fill_rounded_rect(Rect{r.left, track.top, r.right, track.bottom}, w / 2, ctx.theme.text_muted.with_alpha(0.12f));
    }
    p.fill_rounded_rect(r, w / 2, ctx.theme.text_muted.with_alpha(active ? 0.7f : 0.45f));
}

EventResult Scrollable::handle_scrollbar(const Event& e, const Point& pos, bool has_pos) {
    // During a drag every event is consumed. Each move maps the thumb top, which is the pointer
    // less the grab point, onto the offset range: with room 294 and the thumb top 147 below the
    // track top, the offset becomes half of max_offset().
    if (offset_->bar_grab) {
        if (std::holds_alternative<PointerMove>(e) && has_pos) {
            Rect track = scrollbar_track(), thumb = scrollbar_thumb();
            float room = track.height() - thumb.height();
            if (room > 0) scroll_to((pos.y - *offset_->bar_grab - track.top) / room * max_offset());
            return EventResult::Consumed;
        }
        // A release or the pointer leaving ends the drag.
        if (std::holds_alternative<PointerRelease>(e) || std::holds_alternative<PointerLeave>(e)) {
            offset_->bar_grab.reset();
            redraw_ = true;
            return EventResult::Consumed;
        }
        return EventResult::Consumed;
    }
    Rect track = scrollbar_track();
    if (!has_pos || track.height() <= 0) return EventResult::Ignored;
    // The hit area reaches kBarInset above and below the track.
    bool on_bar = track.inset(0, -kBarInset).contains(pos);
    // Hover changes request a redraw but the move stays unconsumed, so the child still sees it.
    if (std::holds_alternative<PointerMove>(e) && on_bar != offset_->bar_hovered) {
        offset_->bar_hovered = on_bar;
        redraw_ = true;
    }
    auto* press = std::get_if<PointerPress>(&e);
    if (!press || press->button != PointerButton::Primary || !on_bar) return EventResult::Ignored;
    Rect thumb = scrollbar_thumb();
    if (pos.y >= thumb.top && pos.y < thumb.bottom) {
        // Remembers where on the thumb the press landed, so the thumb keeps that point under the
        // pointer while dragged.
        offset_->bar_grab = pos.y - thumb.top;
    } else {
        // A press on the track moves one page towards it, keeping a little of the old page.
        float page = std::max(1.0f, bounds_.height() - 40);
        scroll_to(offset_->y + (pos.y < thumb.top ? -page : page));
    }
    redraw_ = true;
    return EventResult::Consumed;
}

EventResult Scrollable::handle_event(const Event& e, EventContext& ctx) {
    Point pos;
    bool has_pos = event_position(e, ctx.scale, pos);
    // Order matters: the scrollbar sees events first, then pointer events outside are filtered,
    // then the child, and the wheel scrolls only if the child did not consume it.
    if (handle_scrollbar(e, pos, has_pos) == EventResult::Consumed) return EventResult::Consumed;
    bool inside = has_pos && bounds_.contains(pos);
    if (has_pos && !inside) {
        // What lies outside the viewport is not ours: the child sees the pointer leave, and
        // releases so that a press it took can end; nothing else.
        if (std::holds_alternative<PointerMove>(e)) {
            // Only the first move outside sends the child a leave.
            if (!offset_->pointer_inside) return EventResult::Ignored;
            offset_->pointer_inside = false;
            return child_->handle_event(PointerLeave{}, ctx);
        }
        if (std::holds_alternative<PointerRelease>(e)) return child_->handle_event(e, ctx);
        return EventResult::Ignored;
    }
    if (has_pos) offset_->pointer_inside = true;
    if (std::holds_alternative<PointerLeave>(e)) offset_->pointer_inside = false;
    if (child_->handle_event(e, ctx) == EventResult::Consumed) return EventResult::Consumed;
    if (auto* s = std::get_if<Scroll>(&e)) {
        float line = child_->scroll_line();
        // Line-based scrolling uses the child's line height when both are non-zero; otherwise
        // pixel deltas are divided by the scale into layout units.
        float dy = s->lines_y != 0 && line > 0 ? s->lines_y * line : s->dy / ctx.scale;
        return scroll_to(offset_->y + dy) ? EventResult::Consumed : EventResult::Ignored;
    }
    return EventResult::Ignored;
}

void Scrollable::for_each_child(const std::function<void(Widget&)>& fn) { fn(*child_); }

bool Scrollable::take_redraw_request() {
    // The child is asked first so its request is always taken.
    bool r = child_->take_redraw_request() || redraw_;
    redraw_ = false;
    return r;
}

std::optional<Instant> Scrollable::next_wakeup() const { return child_->next_wakeup(); }

// ---- NavShell -----------------------------------------------------------------------------

NavShell::NavShell(std::unique_ptr<Widget> sidebar, std::unique_ptr<Widget> content)
    : sidebar_(std::move(sidebar)), content_(std::move(content)) {}

// Only the target changes here; sync moves slide_ towards it.
void NavShell::set_sidebar_open(bool open) {
    if (open_ == open) return;
    open_ = open;
    redraw_ = true;
}

// Jumps straight to the end state without animating.
void NavShell::snap() { slide_ = open_ ? 1.0f : 0.0f; }

void NavShell::sync(FrameContext& ctx) {
    float target = open_ ? 1.0f : 0.0f;
    // Reduced motion and the first frame, when last_tick_ is still default, jump to the target.
    // Otherwise a full slide takes 0.18 seconds: a 16 ms frame moves about 0.089.
    if (ctx.theme.reduced_motion || last_tick_ == Instant{}) {
        slide_ = target;
    } else if (slide_ != target) {
        float dt = std::chrono::duration<float>(ctx.now - last_tick_).count();
        float step = std::clamp(dt / 0.18f, 0.0f, 1.0f);
        slide_ = target > slide_ ? std::min(target, slide_ + step) : std::max(target, slide_ - step);
        redraw_ = true;
    }
    last_tick_ = ctx.now;
    if (sidebar_) sidebar_->sync(ctx);
    content_->sync(ctx);
}

void NavShell::apply_layout(const Rect& bounds, LayoutContext& ctx) {
    bounds_ = bounds;
    // Below the breakpoint the sidebar overlays the content; either way it is at most 85% of the
    // width.
    overlay_ = bounds.width() < breakpoint_;
    float sw = std::min(sidebar_width_, bounds.width() * 0.85f);
    if (!sidebar_) {
        content_rect_ = bounds;
    } else if (overlay_) {
        content_rect_ = bounds;
        // Overlaid, slide_ 0 puts the sidebar entirely left of the bounds and 1 puts it flush at
        // the left edge; content keeps the full width.
        float left = bounds.left - sw * (1.0f - slide_);
        sidebar_rect_ = Rect{left, bounds.top, left + sw, bounds.bottom};
        sidebar_->apply_layout(sidebar_rect_, ctx);
    } else {
        // Docked, slide_ is ignored and the content sits to the right of the sidebar.
        sidebar_rect_ = Rect{bounds.left, bounds.top, bounds.left + sw, bounds.bottom};
        content_rect_ = Rect{sidebar_rect_.right, bounds.top, bounds.right, bounds.bottom};
        sidebar_->apply_layout(sidebar_rect_, ctx);
    }
    content_->apply_layout(content_rect_, ctx);
}

void NavShell::draw(Painter& p, DrawContext& ctx) {
    {
        // Content is drawn first, so scrim, shadow and sidebar paint over it.
        PainterSave s(p);
        p.clip(content_rect_);
        content_->draw(p, ctx);
    }
    if (!sidebar_) return;
    bool shown = !overlay_ || slide_ > 0;
    if (!shown) return;
    if (overlay_) {
        // The scrim fades in with the slide, reaching 0.6 alpha when fully open.
        p.fill_rect(content_rect_, ctx.theme.scrim.with_alpha(0.6f * slide_));
        p.shadow(sidebar_rect_, 0, 18, ctx.theme.shadow);
    }
    PainterSave s(p);
    p.clip(sidebar_rect_);
    p.fill_rect(sidebar_rect_, ctx.theme.sidebar);
    sidebar_->draw(p, ctx);
    p.line({sidebar_rect_.right - 0.5f, sidebar_rect_.top}, {sidebar_rect_.right - 0.5f, sidebar_rect_.bottom},
           ctx.theme.border, 1);
}

EventResult NavShell::handle_event(const Event& e, EventContext& ctx) {
    Point pos;
    bool has_pos = event_position(e, ctx.scale, pos);
    bool sidebar_visible = sidebar_ && (!overlay_ || slide_ > 0);
    if (sidebar_visible) {
        // The sidebar gets events without a position, events inside it and every move, so it can
        // clear hover. Whatever it does not consume goes on to the content, even when over the
        // sidebar.
        if (!has_pos || sidebar_rect_.contains(pos) || std::holds_alternative<PointerMove>(e)) {
            if (sidebar_->handle_event(e, ctx) == EventResult::Consumed) return EventResult::Consumed;
        }
        // A press beside the overlaid sidebar closes it.
        if (overlay_ && open_ && std::holds_alternative<PointerPress>(e) && !sidebar_rect_.contains(pos)) {
            open_ = false;
            redraw_ = true;
            return EventResult::Consumed;
        }
    }
    return content_->handle_event(e, ctx);
}

void NavShell::for_each_child(const std::function<void(Widget&)>& fn) {
    if (sidebar_) fn(*sidebar_);
    fn(*content_);
}

bool NavShell::take_redraw_request() {
    bool r = redraw_;
    redraw_ = false;
    // Every child's request is taken regardless of earlier results.
    if (sidebar_) r = sidebar_->take_redraw_request() || r;
    return content_->take_redraw_request() || r;
}

std::optional<Instant> NavShell::next_wakeup() const {
    std::optional<Instant> best = content_->next_wakeup();
    if (sidebar_)
        if (auto w = sidebar_->next_wakeup(); w && (!best || *w < *best)) best = w;
    // Until the slide settles, a wakeup 16 ms from now keeps sync advancing it.
    if (slide_ != (open_ ? 1.0f : 0.0f)) {
        auto w = Clock::now() + std::chrono::milliseconds(16);
        if (!best || w < *best) best = w;
    }
    return best;
}

// ---- Spinner ------------------------------------------------------------------------------

Size Spinner::measure(Size, LayoutContext&) { return {size_, size_}; }

void Spinner::sync(FrameContext& ctx) {
    // Records the motion setting and frame time; next_wakeup then asks for a frame 33 ms after it.
    animate_ = !ctx.theme.reduced_motion;
    now_ = ctx.now;
}

void Spinner::draw(Painter& p, DrawContext& ctx) {
    Rect r = Rect::from_xywh(bounds_.center().x - size_ / 2, bounds_.center().y - size_ / 2, size_, size_).inset(2, 2);
    p.stroke_ellipse(r, ctx.theme.border, 3);
    // The angle turns 360 degrees per second of clock time; with reduced motion the arc stays
    // still. fmod keeps the angle within one turn before the 90-degree shift.
    float t = animate_ ? std::chrono::duration<float>(ctx.now.time_since_epoch()).count() : 0;
    float start = std::fmod(-t * 360.0f, 360.0f) + 90;
    // A 100-degree arc of accent over the border-coloured ring.
    p.arc(r, start, -100, ctx.theme.accent, 3);
}

std::optional<Instant> Spinner::next_wakeup() const {
    if (!animate_) return std::nullopt;
    return now_ + std::chrono::milliseconds(33);
}

std::optional<a11y::AccessNode> Spinner::access_node() const {
    a11y::AccessNode n;
    n.role = a11y::Role::ProgressIndicator;
    n.states.busy = true;
    n.bounds = bounds_;
    return n;
}

// ---- EmptyState ---------------------------------------------------------------------------

EmptyState::EmptyState(icons::Icon icon, std::string title, std::string detail)
    : icon_(std::move(icon)), title_(std::move(title)), detail_(std::move(detail)) {}

Size EmptyState::measure(Size available, LayoutContext& ctx) {
    // Must match the stack that draw lays out: 64 icon, 16 gap, heading line, then 6 plus a muted
    // line when there is detail, and 32 margin in total.
    float h = 64 + 16 + ctx.text.line_height(Text::style_for(TextRole::Heading));
    if (!detail_.empty()) h += 6 + ctx.text.line_height(Text::style_for(TextRole::Muted));
    return {available.width, h + 32};
}

void EmptyState::draw(Painter& p, DrawContext& ctx) {
    const TextRenderer& tr = p.text_renderer();
    float th = tr.line_height(Text::style_for(TextRole::Heading));
    float dh = detail_.empty() ? 0 : 6 + tr.line_height(Text::style_for(TextRole::Muted));
    float total = 64 + 16 + th + dh;
    // The stack is centred vertically in the bounds; the margin is not drawn.
    float y = bounds_.center().y - total / 2;
    float cx = bounds_.center().x;
    icons::draw_icon(p, icon_, Rect::from_xywh(cx - 32, y, 64, 64), ctx.theme.text_muted.with_alpha(0.7f));
    y += 64 + 16;
    Rect line{bounds_.left + 16, y, bounds_.right - 16, y + th};
    p.text(title_, line, Text::style_for(TextRole::Heading), ctx.theme.text, HAlign::Center);
    if (!detail_.empty()) {
        y += th + 6;
        // The detail box is one muted line high, since dh includes the 6-pixel gap.
        Rect d{bounds_.left + 16, y, bounds_.right - 16, y + dh - 6};
        p.text(detail_, d, Text::style_for(TextRole::Muted), ctx.theme.text_muted, HAlign::Center);
    }
}

std::optional<a11y::AccessNode> EmptyState::access_node() const {
    a11y::AccessNode n;
    n.role = a11y::Role::Label;
    n.name = title_;
    // The title becomes the accessible name and the detail its description.
    n.description = detail_;
    n.bounds = bounds_;
    return n;
}

}  // namespace orvo_ui
