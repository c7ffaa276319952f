/*
 * Lays out, draws and routes input for the file window's toolbar row. shown_controls picks the
 * controls for the state and width. apply_layout places Sidebar, Back, Forward and Up from the
 * left edge, then view options, Extract, Sort and the view switch from the right edge inwards. It
 * records each control's rect in rects_ and gives the path bar the space left between. draw,
 * handle_event, focus and the accessibility tree all use the shown list and the rects of the last
 * layout, so a layout must follow any change of state or width. Commands go to the shared queue,
 * either from button callbacks or through activate.
 */
#include "toolbar/toolbar.hpp"

#include <orvo_ui/icons.hpp>
#include <orvo_ui/painter.hpp>

#include <algorithm>
#include <cmath>

#include "i18n/i18n.hpp"

namespace files::toolbar {

using namespace orvo_ui;
using icons::Builtin;

// The list runs in on-screen order from left to right, which is also the order Left and Right step
// through.
std::vector<Control> shown_controls(const ToolbarState& s, bool compact) {
    std::vector<Control> out;
    if (s.sidebar_button) out.push_back(Control::Sidebar);
    out.push_back(Control::Back);
    // Compact drops Forward, both halves of the view switch and Sort.
    if (!compact) out.push_back(Control::Forward);
    out.push_back(Control::Up);
    if (!compact) {
        out.push_back(Control::ViewList);
        out.push_back(Control::ViewGrid);
        // In the list the column headers sort.
        if (s.view_mode == app::ViewMode::Grid) out.push_back(Control::Sort);
    }
    if (s.inside_archive) out.push_back(Control::Extract);
    out.push_back(Control::ViewOptions);
    return out;
}

// Only Back, Forward and Up can be disabled; every other shown control counts as enabled.
bool enabled(const ToolbarState& s, Control c) {
    switch (c) {
        case Control::Back: return s.can_back;
        case Control::Forward: return s.can_forward;
        case Control::Up: return s.can_up;
        default: return true;
    }
}

namespace {

// A flat button that shows only its icon; its text is the catalogue entry for label, translated
// once when the button is built.
std::unique_ptr<Button> icon_button(const char* id, const char* label, Builtin icon, std::function<void()> fn) {
    auto b = std::make_unique<Button>(id, i18n::tr(label), ButtonStyle::Flat);
    b->set_icon(icons::builtin(icon));
    b->set_icon_only(true);
    b->set_on_activate(std::move(fn));
    return b;
}

// One label style serves both measuring in apply_layout and drawing in draw_labelled, so a
// measured width fits the drawn text.
constexpr TextStyle kLabel{13, FontWeight::Medium};

}  // namespace

Toolbar::Toolbar(app::CommandQueueHandle queue, std::vector<std::filesystem::path> workspace_roots,
                 Button* sidebar_button, const NavShell* shell)
    : queue_(std::move(queue)), roots_(std::move(workspace_roots)), sidebar_button_(sidebar_button), shell_(shell) {
    // Turns a command into a callback that holds the queue handle and the command by value.
    auto push = [q = queue_](app::FileCommand c) { return [q, c] { q->push(c); }; };
    back_ = icon_button("files.back", "files-back", Builtin::Back, push(app::cmd::Back{}));
    forward_ = icon_button("files.forward", "files-forward", Builtin::Forward, push(app::cmd::Forward{}));
    up_ = icon_button("files.up", "files-up", Builtin::Up, push(app::cmd::Up{}));
    sort_ = icon_button("files.sort_menu", "files-sort-by", Builtin::Sort, push(app::cmd::SortMenu{}));
    extract_ = icon_button("files.archive.extract", "files-archive-extract", Builtin::Extract,
                           push(app::cmd::ExtractArchive{}));
    options_ = icon_button("files.view_menu", "files-view-options", Builtin::Menu, push(app::cmd::ViewMenu{}));
    // Option 0 is List and option 1 is Grid; set_state, the choose handler, apply_layout and
    // access_node all rely on this order.
    view_mode_ = std::make_unique<ToggleGroup>(
        "files.view-mode",
        std::vector<ToggleGroup::Option>{{i18n::tr("files-view-list"), icons::builtin(Builtin::List)},
                                         {i18n::tr("files-view-grid"), icons::builtin(Builtin::Grid)}},
        0);
    view_mode_->set_icon_only(true);
    view_mode_->set_on_choose([q = queue_](std::size_t i) {
        q->push(app::cmd::SetViewMode{i == 1 ? app::ViewMode::Grid : app::ViewMode::List});
    });
    path_bar_ = std::make_unique<path_bar::PathBar>(queue_);
}

Toolbar::~Toolbar() = default;

// sidebar_button from the state is overwritten at the next layout whenever a shell is given.
void Toolbar::set_state(ToolbarState s) {
    state_ = std::move(s);
    back_->set_enabled(state_.can_back);
    forward_->set_enabled(state_.can_forward);
    up_->set_enabled(state_.can_up);
    view_mode_->set_selected(state_.view_mode == app::ViewMode::Grid ? 1 : 0);
    path_bar_->set_state(state_.current, state_.home, roots_);
}

// Crumb focus changes are not counted here: the path bar reports them through its own redraw
// request.
void Toolbar::set_keyboard_focus(bool controls, bool crumbs, bool visible) {
    if (controls != controls_focus_ || visible != focus_visible_) redraw_ = true;
    controls_focus_ = controls;
    focus_visible_ = visible;
    path_bar_->set_keyboard_focus(crumbs, visible);
}

// ViewList and ViewGrid have no Button and give null; Sidebar gives whatever pointer was handed to
// the constructor, which may be null.
Button* Toolbar::button(Control c) const {
    switch (c) {
        case Control::Sidebar: return sidebar_button_;
        case Control::Back: return back_.get();
        case Control::Forward: return forward_.get();
        case Control::Up: return up_.get();
        case Control::Sort: return sort_.get();
        case Control::Extract: return extract_.get();
        case Control::ViewOptions: return options_.get();
        default: return nullptr;
    }
}

// A saved focus counts only while it is still shown and enabled. For example, focus on Forward
// falls back to the first stop once a narrow window hides Forward.
std::optional<Control> Toolbar::focused_control() const {
    std::vector<Control> stops;
    for (Control c : shown())
        if (enabled(state_, c)) stops.push_back(c);
    if (stops.empty()) return std::nullopt;
    if (focus_ && std::ranges::find(stops, *focus_) != stops.end()) return focus_;
    return stops.front();
}

// Hidden or disabled controls are refused. Activation moves keyboard focus to the control, so a
// click through the keyboard or the accessibility tree leaves the focus where it acted.
bool Toolbar::activate(Control c) {
    auto s = shown();
    if (std::ranges::find(s, c) == s.end() || !enabled(state_, c)) return false;
    focus_ = c;
    switch (c) {
        case Control::Sidebar: queue_->push(app::cmd::ShowSidebar{true}); break;
        case Control::Back: queue_->push(app::cmd::Back{}); break;
        case Control::Forward: queue_->push(app::cmd::Forward{}); break;
        case Control::Up: queue_->push(app::cmd::Up{}); break;
        case Control::ViewList: queue_->push(app::cmd::SetViewMode{app::ViewMode::List}); break;
        case Control::ViewGrid: queue_->push(app::cmd::SetViewMode{app::ViewMode::Grid}); break;
        case Control::Sort: queue_->push(app::cmd::SortMenu{}); break;
        case Control::Extract: queue_->push(app::cmd::ExtractArchive{}); break;
        case Control::ViewOptions: queue_->push(app::cmd::ViewMenu{}); break;
    }
    return true;
}

// An empty rect means the control was not placed in the last layout; draw_labelled skips anything
// whose width is 0.
Rect Toolbar::control_rect(Control c) const {
    for (const auto& [k, r] : rects_)
        if (k == c) return r;
    return {};
}

Size Toolbar::measure(Size available, LayoutContext& ctx) {
    // Text scale is clamped to [1, 1.6]. At 1.25 the row is round(40) + 16 = 56 tall.
    float s = std::clamp(ctx.text.text_scale(), 1.0f, 1.6f);
    return {available.width, std::round(32 * s) + 16};
}

void Toolbar::apply_layout(const Rect& b, LayoutContext& ctx) {
    bounds_ = b;
    compact_ = is_compact(b.width());
    // Without a shell, the sidebar flag set by set_state stands.
    if (shell_) state_.sidebar_button = shell_->overlaying() && sidebar_button_;
    scale_ = std::clamp(ctx.text.text_scale(), 1.0f, 1.6f);
    // At scale 1.25, buttons are 40 high and square ones 45 wide.
    const float h = std::round(32 * scale_), square = std::round(36 * scale_);
    const float top = b.center().y - h / 2;
    rects_.clear();
    const auto shown_now = shown();
    auto is_shown = [&](Control c) { return std::ranges::find(shown_now, c) != shown_now.end(); };

    // The left group starts 8 in, with a 4 gap after each square button.
    float x = b.left + 8;
    for (Control c : {Control::Sidebar, Control::Back, Control::Forward, Control::Up}) {
        if (!is_shown(c)) continue;
        Rect r = Rect::from_xywh(x, top, square, h);
        button(c)->apply_layout(r, ctx);
        rects_.push_back({c, r});
        x += square + 4;
    }
    // x already holds the trailing 4 gap, so the path bar begins 8 past the last left button.
    float left_end = x + 4;

    // From the right edge inwards.
    float right = b.right - 8;
    // Places a control of width w at the current right edge, then moves that edge inwards by w
    // plus the gap.
    auto place_right = [&](Control c, float w, float gap) {
        Rect r = Rect::from_xywh(right - w, top, w, h);
        right -= w + gap;
        rects_.push_back({c, r});
        return r;
    };
    options_->apply_layout(place_right(Control::ViewOptions, square, 4), ctx);
    // Labelled buttons grow to their label where a translation is longer.
    auto labelled = [&](const char* id) {
        float text = std::ceil(ctx.text.measure(i18n::tr(id), kLabel).width);
        return std::max(std::round(104 * scale_), std::ceil(text + 16 * scale_ + 30));
    };
    // In compact mode Extract is a bare square, which matches the empty label draw passes for it.
    if (is_shown(Control::Extract))
        extract_->apply_layout(place_right(Control::Extract, compact_ ? square : labelled("files-archive-extract"), 8),
                               ctx);
    if (is_shown(Control::Sort)) sort_->apply_layout(place_right(Control::Sort, labelled("files-sort-by"), 8), ctx);
    // The switch is centred at its own measured height. Its two halves' rects, taken from the
    // group, give hover, focus ring and activation their targets.
    if (is_shown(Control::ViewList)) {
        Size t = view_mode_->measure(Size{b.width(), h}, ctx);
        Rect r = Rect::from_xywh(right - t.width, b.center().y - t.height / 2, t.width, t.height);
        view_mode_->apply_layout(r, ctx);
        right -= t.width + 8;
        for (std::size_t i = 0; i < 2; ++i)
            rects_.push_back({i == 0 ? Control::ViewList : Control::ViewGrid, view_mode_->option_rect(i)});
    }
    // The right edge is held at left_end or more, so a crowded row gives the path bar zero width,
    // not a negative one.
    path_bar_->apply_layout(Rect{left_end, top, std::max(left_end, right - 4), top + h}, ctx);
}

void Toolbar::draw_labelled(Painter& p, const Theme& th, Control c, Builtin icon, const std::string& label) const {
    Rect r = control_rect(c);
    if (r.width() <= 0) return;
    // Hover fills the shape; otherwise an outline is drawn with its radius capped at half the
    // height, so a low button stays round.
    if (hovered_ == c) p.fill_rounded_rect(r, th.radius, th.hover);
    else p.stroke_rounded_rect(r, std::min(th.radius, r.height() / 2), th.border, 1);
    float side = std::round(16 * scale_);
    // No label draws the icon centred, as a compact Extract does.
    if (label.empty()) {
        icons::draw_icon(p, icons::builtin(icon), Rect::from_xywh(r.center().x - side / 2, r.center().y - side / 2, side, side),
                         th.text, icons::Source::BuiltinOnly);
        return;
    }
    Rect ir = Rect::from_xywh(r.left + 10, r.center().y - side / 2, side, side);
    icons::draw_icon(p, icons::builtin(icon), ir, th.text, icons::Source::BuiltinOnly);
    // Text runs from 6 past the icon to 8 before the right edge and is cut with an ellipsis to
    // that width.
    Rect tr{ir.right + 6, r.top, r.right - 8, r.bottom};
    p.text(p.text_renderer().fit_ellipsis(label, kLabel, tr.width()), tr, kLabel, th.text, HAlign::Left);
}

void Toolbar::draw(Painter& p, DrawContext& ctx) {
    const Theme& th = ctx.theme;
    p.fill_rect(bounds_, th.window);
    p.line({bounds_.left, bounds_.bottom - 0.5f}, {bounds_.right, bounds_.bottom - 0.5f}, th.border, 1);
    for (Control c : shown()) {
        switch (c) {
            case Control::Sort: draw_labelled(p, th, c, Builtin::Sort, i18n::tr("files-sort-by")); break;
            case Control::Extract:
                draw_labelled(p, th, c, Builtin::Extract, compact_ ? std::string() : i18n::tr("files-archive-extract"));
                break;
            case Control::ViewList: view_mode_->draw(p, ctx); break;
            // Skipped because the ViewList case already drew the whole switch.
            case Control::ViewGrid: break;
            default:
                if (auto* b = button(c)) b->draw(p, ctx);
        }
    }
    path_bar_->draw(p, ctx);
    // The ring goes 2 outside the focused control's rect, and only when the controls hold keyboard
    // focus and focus is to be shown.
    if (controls_focus_ && focus_visible_)
        if (auto f = focused_control()) {
            Rect r = control_rect(*f);
            p.stroke_rounded_rect(r.inset(-2, -2), th.radius + 2, th.focus_ring, 2);
        }
}

void Toolbar::draw_overlay(Painter& p, DrawContext& ctx) { path_bar_->draw_overlay(p, ctx); }

EventResult Toolbar::handle_event(const Event& e, EventContext& ctx) {
    // While a path is typed the field has every event.
    if (path_bar_->editing()) return path_bar_->handle_event(e, ctx);
    EventResult r = EventResult::Ignored;
    Point pos;
    bool has_pos = event_position(e, ctx.scale, pos);
    const auto shown_now = shown();
    if (std::holds_alternative<PointerMove>(e) && has_pos) {
        std::optional<Control> h;
        for (const auto& [c, rect] : rects_)
            if (rect.contains(pos)) h = c;
        if (h != hovered_) {
            hovered_ = h;
            redraw_ = true;
        }
    }
    // The loop does not stop at the first consumer, so every shown button sees the event,
    // including presses and releases that end outside it.
    for (Control c : shown_now)
        if (auto* b = button(c); b && b->handle_event(e, ctx) == EventResult::Consumed) r = EventResult::Consumed;
    if (std::ranges::find(shown_now, Control::ViewList) != shown_now.end()) {
        if (view_mode_->handle_event(e, ctx) == EventResult::Consumed) r = EventResult::Consumed;
    }
    if (path_bar_->handle_event(e, ctx) == EventResult::Consumed) r = EventResult::Consumed;
    // Keys reach handle_key only when the controls have focus and no child took the event.
    if (auto* k = std::get_if<KeyPress>(&e); k && controls_focus_ && r == EventResult::Ignored && handle_key(*k))
        r = EventResult::Consumed;
    // A press on the row's ground goes no further.
    if (auto* press = std::get_if<PointerPress>(&e); press && has_pos && bounds_.contains(pos)) r = EventResult::Consumed;
    if (r == EventResult::Consumed) redraw_ = true;
    return r;
}

// Modified keys are left for shortcuts elsewhere.
bool Toolbar::handle_key(const KeyPress& k) {
    if (k.modifiers.primary() || k.modifiers.alt) return false;
    std::vector<Control> stops;
    for (Control c : shown())
        if (enabled(state_, c)) stops.push_back(c);
    auto at_c = focused_control();
    if (stops.empty() || !at_c) return false;
    // at_c comes from the same stops, so the find always succeeds here.
    auto at = std::size_t(std::ranges::find(stops, *at_c) - stops.begin());
    switch (k.key) {
        // Stepping stops at the ends instead of wrapping: with stops [Back, Up, ViewOptions], Left
        // on Back keeps Back and Right on ViewOptions keeps it.
        case Key::Left: focus_ = stops[at > 0 ? at - 1 : 0]; return true;
        case Key::Right: focus_ = stops[std::min(at + 1, stops.size() - 1)]; return true;
        case Key::Home: focus_ = stops.front(); return true;
        case Key::End: focus_ = stops.back(); return true;
        case Key::Enter:
        case Key::Space: return activate(*at_c);
        default: return false;
    }
}

// The switch is visited whenever the row is wide, including Grid and List alike; the path bar is
// always visited.
void Toolbar::for_each_child(const std::function<void(Widget&)>& fn) {
    for (Control c : shown())
        if (auto* b = button(c)) fn(*b);
    if (!compact_) fn(*view_mode_);
    fn(*path_bar_);
}

std::optional<a11y::AccessNode> Toolbar::access_node() const {
    a11y::AccessNode n;
    n.id = "files.toolbar";
    n.role = a11y::Role::Toolbar;
    n.name = i18n::tr("files-a11y-toolbar");
    n.bounds = bounds_;
    // A plain pair rather than an optional: GCC 12 warns falsely about the optional here.
    bool any_focus = false;
    Control focused = Control::Back;
    // Focus states are set only while the controls hold keyboard focus.
    if (auto f = controls_focus_ ? focused_control() : std::nullopt) {
        any_focus = true;
        focused = *f;
    }
    for (Control c : shown()) {
        // The switch node below covers both halves, so ViewGrid adds nothing of its own.
        if (c == Control::Sidebar || c == Control::ViewGrid) continue;  // the root lists the sidebar button
        if (c == Control::ViewList) {
            auto sw = view_mode_->access_node();
            if (!sw) continue;
            // Child 0 is List and child 1 is Grid, matching the option order set in the
            // constructor.
            for (std::size_t i = 0; i < sw->children.size(); ++i)
                sw->children[i].states.focused = any_focus && focused == (i == 0 ? Control::ViewList : Control::ViewGrid);
            n.children.push_back(std::move(*sw));
            continue;
        }
        // Every control that reaches this point (Back, Forward, Up, Sort, Extract, ViewOptions)
        // has a Button, so button(c) is not null.
        if (auto b = button(c)->access_node()) {
            b->states.focused = any_focus && focused == c;
            n.children.push_back(std::move(*b));
        }
    }
    if (auto pb = path_bar_->access_node()) {
        // The crumbs stand between Up and the view switch, as on screen.
        auto at = std::ranges::find_if(n.children, [](const a11y::AccessNode& c) { return c.id == "files.up"; });
        // If no Up node is present, the path bar goes last.
        n.children.insert(at == n.children.end() ? n.children.end() : at + 1, std::move(*pb));
    }
    return n;
}

bool Toolbar::access_action(std::string_view id, std::string_view action) {
    // The path bar and the switch get the first chance at their own ids and actions.
    if (path_bar_->access_action(id, action)) return true;
    if (view_mode_->access_action(id, action)) return true;
    if (action != "activate") return false;
    struct Entry {
        std::string_view id;
        Control c;
    } ids[] = {{"files.back", Control::Back},          {"files.forward", Control::Forward},
               {"files.up", Control::Up},              {"files.sort_menu", Control::Sort},
               {"files.archive.extract", Control::Extract}, {"files.view_menu", Control::ViewOptions}};
    for (const auto& e : ids)
        if (e.id == id) return activate(e.c);
    return false;
}

bool Toolbar::take_redraw_request() {
    bool r = std::exchange(redraw_, false);
    for (auto* b : {back_.get(), forward_.get(), up_.get(), sort_.get(), extract_.get(), options_.get()})
        r = b->take_redraw_request() || r;
    r = view_mode_->take_redraw_request() || r;
    return path_bar_->take_redraw_request() || r;
}

}  // namespace files::toolbar
