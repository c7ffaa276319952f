/*
 * Implements the path bar widget: the current folder as clickable crumbs, replaced by an
 * autocomplete text field while the location is edited. set_state rebuilds the trail from folder,
 * home and workspace roots; apply_layout measures the crumbs, lets fit_breadcrumbs pick the shown
 * ones and stores their rectangles, which drawing, hit testing, keys and accessibility then read.
 * Clicks, keys and confirmation act only by pushing Navigate, EditPath or OpenLocation onto the
 * command queue. Closing the field is deferred through end_pending_ until the field has returned
 * from the event that ended it.
 */
#include "path_bar/path_bar.hpp"

#include <orvo_ui/icons.hpp>
#include <orvo_ui/painter.hpp>
#include <orvo_ui/sysdirs.hpp>

#include <algorithm>
#include <cmath>

#include "i18n/i18n.hpp"
#include "model/navigation.hpp"
#include "model/utf8.hpp"

namespace files::path_bar {

using namespace orvo_ui;

namespace {

// Layout units; apply_layout grows the icon with the text scale.
constexpr float kIcon = 16;
constexpr float kIconGap = 6;
constexpr float kInset = 10;   // from the bar's left edge to the first crumb
constexpr float kHitPad = 3;   // a crumb's clickable area beyond its text
constexpr float kSepPad = 6;   // each side of a separator
constexpr std::string_view kSeparator = "›";
constexpr std::string_view kEllipsis = "…";

std::string lossy(const path& p) { return text::lossy_utf8(p.native()); }

}  // namespace

PathBar::PathBar(app::CommandQueueHandle queue)
    : queue_(std::move(queue)), completer_(std::make_unique<LocationCompleter>()) {
    // Suggestions resolve the typed text against current_ and home_ as they are at each keystroke,
    // reusing the one completer's cached folder.
    field_ = std::make_unique<Autocomplete>(
        "files.path_input", InputKind::Local, i18n::tr("files-path-placeholder"),
        [this](std::string_view typed) {
            std::vector<Suggestion> out;
            for (auto& c : completer_->complete(typed, home_, current_))
                out.push_back({std::move(c.text), icons::icon_for_path(c.target, c.is_dir)});
            return out;
        });
    field_->set_on_confirm([this](const std::string& typed) {
        queue_->push(app::cmd::OpenLocation{model::resolve_typed_location(typed, home_, current_)});
        // Taken by handle_event once the field returns, or by the next set_state.
        end_pending_ = true;
    });
    // The field is closed once it has finished with the event that ended it.
    field_->set_on_cancel([this] { end_pending_ = true; });
}

PathBar::~PathBar() = default;

void PathBar::set_state(path current, std::optional<path> home, std::vector<path> roots) {
    // A close asked for by the field is carried out before the checks below read editing().
    if (std::exchange(end_pending_, false)) end_edit();
    // Another folder opened while typing (a place, Back): the typed text no longer applies.
    if (editing() && !sysdirs::same_path(current, current_)) end_edit();
    // Compared before the members are replaced; an unchanged state with a built trail keeps its
    // crumbs, focus and hover.
    bool changed = current != current_ || home != home_ || roots != roots_;
    current_ = std::move(current);
    home_ = std::move(home);
    roots_ = std::move(roots);
    // While editing the trail is left stale; end_edit rebuilds it when the field closes.
    if (editing() || (!changed && !trail_.crumbs.empty())) return;
    trail_ = build_breadcrumbs(current_, home_, roots_);
    focus_.reset();
    hovered_.reset();
    redraw_ = true;
}

void PathBar::begin_edit() {
    end_pending_ = false;
    completer_->forget();
    // The field starts with the folder's text form, such as "~/docs" under home /home/u.
    field_->set_text(display_path(current_, home_));
    field_->begin_edit();
    hovered_.reset();
    redraw_ = true;
}

void PathBar::end_edit() {
    // Returns early when the field is closed, so the deferred and the direct closes can both call
    // it.
    if (!field_->editing()) return;
    field_->close();
    trail_ = build_breadcrumbs(current_, home_, roots_);
    focus_.reset();
    redraw_ = true;
}

bool PathBar::editing() const { return field_->editing(); }

void PathBar::set_keyboard_focus(bool has, bool visible) {
    if (has != keyboard_focus_ || visible != focus_visible_) redraw_ = true;
    keyboard_focus_ = has;
    focus_visible_ = visible;
}

std::size_t PathBar::focused_crumb() const {
    // The remembered focus counts only while in range and shown, not behind the ellipsis;
    // otherwise the last crumb takes it, and an empty trail gives 0.
    const std::size_t last = trail_.crumbs.empty() ? 0 : trail_.crumbs.size() - 1;
    if (focus_ && *focus_ <= last && std::ranges::find(shown_, CrumbSlot(*focus_)) != shown_.end()) return *focus_;
    return last;
}

Rect PathBar::crumb_rect(std::size_t i) const {
    // Crumbs left out of the layout keep empty label rectangles and so have no hit area.
    if (i >= label_rects_.size() || label_rects_[i].width() <= 0) return {};
    Rect r = label_rects_[i];
    // The first crumb's area starts at its icon; the right edge is cut at bounds_.right - 4, the
    // limit apply_layout gives fit_breadcrumbs.
    float left = i == 0 ? icon_rect_.left : r.left;
    return Rect{left - kHitPad, bounds_.top + 4, std::min(r.right, bounds_.right - 4) + kHitPad, bounds_.bottom - 4};
}

std::optional<std::size_t> PathBar::crumb_at(Point p) const {
    if (!bounds_.contains(p)) return std::nullopt;
    for (std::size_t i = 0; i < label_rects_.size(); ++i)
        if (Rect r = crumb_rect(i); r.width() > 0 && r.contains(p)) return i;
    return std::nullopt;
}

bool PathBar::activate(std::size_t i) {
    if (i >= trail_.crumbs.size()) return false;
    focus_ = i;
    // The last crumb is the folder already open, so activating it starts editing instead of
    // navigating.
    if (i + 1 == trail_.crumbs.size()) queue_->push(app::cmd::EditPath{});
    else queue_->push(app::cmd::Navigate{trail_.crumbs[i].target});
    return true;
}

std::optional<path> PathBar::drop_target_at(Point p) const {
    if (editing()) return std::nullopt;
    auto i = crumb_at(p);
    if (!i) return std::nullopt;
    return trail_.crumbs[*i].target;
}

void PathBar::set_drop_highlight(std::optional<path> target) {
    if (target == drop_highlight_) return;
    drop_highlight_ = std::move(target);
    redraw_ = true;
}

Size PathBar::measure(Size available, LayoutContext& ctx) {
    // Height is 32 times the text scale clamped to 1..2: scale 1.5 gives 48, scale 3 gives 64.
    float s = std::clamp(ctx.text.text_scale(), 1.0f, 2.0f);
    return {available.width, std::round(32 * s)};
}

void PathBar::apply_layout(const Rect& bounds, LayoutContext& ctx) {
    bounds_ = bounds;
    // The field is laid out in the same bounds every time, so it is ready when editing begins.
    field_->apply_layout(bounds, ctx);
    const TextRenderer& tr = ctx.text;
    const std::size_t n = trail_.crumbs.size();
    std::vector<float> widths(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& style = i + 1 == n ? kCurrentText : kCrumbText;
        widths[i] = std::ceil(tr.measure(text::with_visible_controls(trail_.crumbs[i].label), style).width);
    }
    float icon = kIcon * std::max(1.0f, ctx.text.text_scale());
    // The first width includes icon and gap, as fit_breadcrumbs expects.
    if (n > 0) widths[0] += icon + kIconGap;
    const float sep = std::ceil(tr.measure(kSeparator, kCrumbText).width) + 2 * kSepPad;
    const float ell = std::ceil(tr.measure(kEllipsis, kCrumbText).width);
    const float start = bounds.left + kInset;
    shown_ = fit_breadcrumbs(widths, sep, ell, bounds.right - 4 - start);

    // Every label rectangle starts empty, so crumbs missing from shown_ stay at zero width and are
    // skipped by drawing and hit testing.
    label_rects_.assign(n, Rect{});
    separators_.clear();
    ellipsis_.reset();
    float x = start;
    for (std::size_t k = 0; k < shown_.size(); ++k) {
        // A separator precedes every slot but the first, the ellipsis included.
        if (k > 0) {
            separators_.push_back(Rect{x, bounds.top, x + sep, bounds.bottom});
            x += sep;
        }
        if (!shown_[k]) {
            ellipsis_ = Rect{x, bounds.top, x + ell, bounds.bottom};
            x += ell;
            continue;
        }
        std::size_t i = *shown_[k];
        float w = widths[i];
        if (i == 0) {
            // icon_rect_ is set only here; fit_breadcrumbs puts crumb 0 first whenever there are
            // crumbs.
            icon_rect_ = Rect::from_xywh(x, bounds.center().y - icon / 2, icon, icon);
            label_rects_[i] = Rect{x + icon + kIconGap, bounds.top, x + w, bounds.bottom};
        } else {
            label_rects_[i] = Rect{x, bounds.top, x + w, bounds.bottom};
        }
        x += w;
    }
}

void PathBar::draw(Painter& p, DrawContext& ctx) {
    const Theme& th = ctx.theme;
    if (editing()) {
        field_->draw(p, ctx);
        return;
    }
    float radius = std::min(th.radius, bounds_.height() / 2);
    p.fill_rounded_rect(bounds_, radius, th.surface_alt);
    p.stroke_rounded_rect(bounds_, radius, th.border, 1);
    if (trail_.crumbs.empty()) return;
    PainterSave save(p);
    // Clipping 2 units inside the bounds keeps labels and highlights off the border.
    p.clip(bounds_.inset(2, 2));
    const TextRenderer& tr = p.text_renderer();
    using icons::Builtin;
    Builtin lead = trail_.start == TrailStart::Home             ? Builtin::Home
                   : trail_.start == TrailStart::WorkspaceRoot ? Builtin::Cloud
                                                               : Builtin::Drive;
    icons::draw_icon(p, icons::builtin(lead), icon_rect_, th.text_muted, icons::Source::BuiltinOnly);
    const std::size_t last = trail_.crumbs.size() - 1;
    for (std::size_t i = 0; i <= last; ++i) {
        Rect r = label_rects_[i];
        if (r.width() <= 0) continue;
        Rect hit = crumb_rect(i);
        bool drop = drop_highlight_ && trail_.crumbs[i].target == *drop_highlight_;
        // A drop highlight outranks hover on the same crumb.
        if (drop) {
            p.fill_rounded_rect(hit, 6, th.accent_soft);
            p.stroke_rounded_rect(hit, 6, th.accent, 1.5f);
        } else if (hovered_ == i) {
            p.fill_rounded_rect(hit, 6, th.hover);
        }
        const auto& style = i == last ? kCurrentText : kCrumbText;
        float right = std::min(r.right, bounds_.right - 4);
        // A label wider than its place, mostly a last crumb kept alone, is shortened with an
        // ellipsis to the space before the limit.
        std::string label = tr.fit_ellipsis(text::with_visible_controls(trail_.crumbs[i].label), style,
                                            std::max(0.0f, right - r.left));
        p.text(label, Rect{r.left, r.top, right, r.bottom}, style, i == last ? th.text : th.text_muted, HAlign::Left);
        if (keyboard_focus_ && focus_visible_ && focused_crumb() == i) p.stroke_rounded_rect(hit, 6, th.focus_ring, 2);
    }
    for (const auto& s : separators_) p.text(kSeparator, s, kCrumbText, th.text_muted, HAlign::Center);
    if (ellipsis_) p.text(kEllipsis, *ellipsis_, kCrumbText, th.text_muted, HAlign::Center);
}

void PathBar::draw_overlay(Painter& p, DrawContext& ctx) {
    if (editing()) field_->draw_overlay(p, ctx);
}

EventResult PathBar::handle_event(const Event& e, EventContext& ctx) {
    if (editing()) {
        EventResult r = field_->handle_event(e, ctx);
        if (r == EventResult::Consumed) redraw_ = true;
        // Taken only after the field has handled the event, so the field is never closed inside
        // its own handler.
        if (std::exchange(end_pending_, false)) {
            end_edit();
            return EventResult::Consumed;
        }
        // A press beside the field and its suggestions puts the field away; the press goes on.
        if (auto* press = std::get_if<PointerPress>(&e); press && r == EventResult::Ignored) {
            // Dividing by the scale compares the press with bounds_ and the list in layout units.
            Point pos{press->position.x / ctx.scale, press->position.y / ctx.scale};
            auto list = field_->list_rect();
            // The field's result is returned unchanged, so an ignored press still reaches whatever
            // lies under it.
            if (!bounds_.contains(pos) && !(list && list->contains(pos))) end_edit();
        }
        return r;
    }
    Point pos;
    bool has_pos = event_position(e, ctx.scale, pos);
    if (std::holds_alternative<PointerMove>(e) && has_pos) {
        auto h = crumb_at(pos);
        if (h != hovered_) {
            hovered_ = h;
            redraw_ = true;
        }
        // Moves are never consumed, so other widgets still see them.
        return EventResult::Ignored;
    }
    if (auto* press = std::get_if<PointerPress>(&e); press && has_pos && press->button == PointerButton::Primary) {
        if (!bounds_.contains(pos)) return EventResult::Ignored;
        // Any crumb, the last included, navigates; a press on a gap, separator or the ellipsis
        // starts editing.
        if (auto i = crumb_at(pos)) queue_->push(app::cmd::Navigate{trail_.crumbs[*i].target});
        else queue_->push(app::cmd::EditPath{});
        return EventResult::Consumed;
    }
    if (auto* k = std::get_if<KeyPress>(&e); k && keyboard_focus_ && handle_key(*k)) {
        redraw_ = true;
        return EventResult::Consumed;
    }
    return EventResult::Ignored;
}

bool PathBar::handle_key(const KeyPress& k) {
    // Keys with the primary modifier or Alt are left to others.
    if (trail_.crumbs.empty() || k.modifiers.primary() || k.modifiers.alt) return false;
    std::vector<std::size_t> order;
    // Keys walk only the shown crumbs: with slots 0, ellipsis, 3, 4, Left from crumb 3 goes to 0;
    // Left and Right stop at the ends.
    for (auto s : shown_)
        if (s) order.push_back(*s);
    if (order.empty()) return false;
    auto at = std::size_t(std::ranges::find(order, focused_crumb()) - order.begin());
    if (at >= order.size()) at = order.size() - 1;
    switch (k.key) {
        case Key::Left: focus_ = order[at > 0 ? at - 1 : 0]; return true;
        case Key::Right: focus_ = order[std::min(at + 1, order.size() - 1)]; return true;
        case Key::Home: focus_ = order.front(); return true;
        case Key::End: focus_ = order.back(); return true;
        // Enter goes through activate, so on the last crumb it starts editing.
        case Key::Enter: return activate(order[at]);
        default: return false;
    }
}

void PathBar::for_each_child(const std::function<void(Widget&)>& fn) { fn(*field_); }

std::optional<a11y::AccessNode> PathBar::access_node() const {
    if (editing()) return field_->access_node();
    a11y::AccessNode n;
    n.id = "files.breadcrumbs";
    n.role = a11y::Role::Group;
    n.name = i18n::tr("files-a11y-breadcrumbs");
    n.bounds = bounds_;
    const std::size_t count = trail_.crumbs.size();
    for (std::size_t i = 0; i < count; ++i) {
        a11y::AccessNode c;
        // The index in the id is parsed back by access_action; crumbs hidden behind the ellipsis
        // are still listed, with empty bounds.
        c.id = "files.crumb:" + std::to_string(i);
        c.role = a11y::Role::Button;
        auto args = i18n::MessageArgs().set("path", lossy(trail_.crumbs[i].target));
        c.name = i18n::tr_args(i + 1 == count ? "files-a11y-current-breadcrumb" : "files-a11y-open-folder", args);
        c.bounds = crumb_rect(i);
        c.states.focusable = true;
        c.states.focused = keyboard_focus_ && focused_crumb() == i;
        c.states.selected = i + 1 == count;
        c.actions = {"activate"};
        n.children.push_back(std::move(c));
    }
    return n;
}

bool PathBar::access_action(std::string_view node_id, std::string_view action) {
    constexpr std::string_view prefix = "files.crumb:";
    if (action != "activate" || !node_id.starts_with(prefix) || editing()) return false;
    std::size_t i = 0;
    auto digits = node_id.substr(prefix.size());
    // At most six digits keeps the index from overflowing; activate rejects one beyond the trail.
    if (digits.empty() || digits.size() > 6) return false;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        i = i * 10 + std::size_t(c - '0');
    }
    return activate(i);
}

bool PathBar::take_redraw_request() {
    bool r = std::exchange(redraw_, false);
    // The field's request is the left operand and so always taken, which clears both flags in one
    // call.
    return field_->take_redraw_request() || r;
}

}  // namespace files::path_bar
