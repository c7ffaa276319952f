#include "places_sidebar/places_sidebar.hpp"

#include <orvo_ui/painter.hpp>
#include <orvo_ui/sysdirs.hpp>

#include <algorithm>

#include "i18n/i18n.hpp"
#include "views/file_view.hpp"
#include "model/utf8.hpp"

namespace files::places {

using namespace orvo_ui;

std::vector<Place> system_places(const app::StartupDirs& dirs) {
    using icons::Builtin;
    std::vector<Place> out;
    if (dirs.home) out.push_back({i18n::tr("files-place-home"), *dirs.home, icons::builtin(Builtin::Home)});
    for (const auto& p : dirs.user_dirs.content_places()) {
        Builtin b = Builtin::Folder;
        switch (p.kind) {
            case sysdirs::UserDirKind::Documents: b = Builtin::Documents; break;
            case sysdirs::UserDirKind::Downloads: b = Builtin::Downloads; break;
            case sysdirs::UserDirKind::Music: b = Builtin::Music; break;
            case sysdirs::UserDirKind::Pictures: b = Builtin::Pictures; break;
            case sysdirs::UserDirKind::Videos: b = Builtin::Videos; break;
            default: break;
        }
        out.push_back({p.label, p.dir, icons::builtin(b)});
    }
    out.push_back({i18n::tr("files-place-root"), "/", icons::builtin(Builtin::Drive)});
    return out;
}

PlacesSidebar::PlacesSidebar(std::vector<Place> places, app::CommandQueueHandle queue)
    : places_(std::move(places)), queue_(std::move(queue)) {}

void PlacesSidebar::apply_layout(const Rect& bounds, LayoutContext& ctx) {
    bounds_ = bounds;
    text_scale_ = std::max(1.0f, ctx.text.text_scale());
}

// Rows grow with the text so that large text is never clipped.
Rect PlacesSidebar::row_rect(size_t i) const {
    float h = std::round(34 * text_scale_);
    float top = bounds_.top + 16 + (h + 2) * float(i);
    return Rect{bounds_.left + 8, top, bounds_.right - 8, top + h};
}

void PlacesSidebar::set_keyboard_focus(bool has, bool visible) {
    if (has != keyboard_focus_ || visible != focus_visible_) redraw_ = true;
    keyboard_focus_ = has;
    focus_visible_ = visible;
}

std::optional<size_t> PlacesSidebar::focus_row() const {
    if (places_.empty()) return std::nullopt;
    if (focus_ && *focus_ < places_.size()) return focus_;
    for (size_t i = 0; i < places_.size(); ++i)
        if (sysdirs::same_path(places_[i].path, current_)) return i;
    return 0;
}

bool PlacesSidebar::activate(size_t row) {
    if (row >= places_.size()) return false;
    focus_ = row;
    queue_->push(app::cmd::Navigate{places_[row].path});
    return true;
}

bool PlacesSidebar::handle_key(const KeyPress& k) {
    auto at = focus_row();
    if (!at) return false;
    size_t last = places_.size() - 1;
    switch (k.key) {
        case Key::Up: focus_ = *at > 0 ? *at - 1 : 0; break;
        case Key::Down: focus_ = std::min(*at + 1, last); break;
        case Key::Home: focus_ = 0; break;
        case Key::End: focus_ = last; break;
        case Key::Enter:
        case Key::Space: return activate(*at);
        default: return false;
    }
    redraw_ = true;
    return true;
}

void PlacesSidebar::draw(Painter& p, DrawContext& ctx) {
    const Theme& th = ctx.theme;
    for (size_t i = 0; i < places_.size(); ++i) {
        Rect r = row_rect(i);
        bool current = sysdirs::same_path(places_[i].path, current_);
        if (current) p.fill_rounded_rect(r, 8, th.accent_soft);
        else if (hovered_ == i) p.fill_rounded_rect(r, 8, th.hover);
        Color fg = current ? th.accent : th.text;
        float icon = std::round(18 * std::min(text_scale_, 1.5f));
        icons::draw_icon(p, places_[i].icon, Rect::from_xywh(r.left + 10, r.center().y - icon / 2, icon, icon), fg);
        TextStyle st{14, current ? FontWeight::SemiBold : FontWeight::Regular};
        Rect label{r.left + 20 + icon, r.top, r.right - 8, r.bottom};
        p.text(views::fitted_name(p.text_renderer(), places_[i].label, st, label.width()), label, st, fg, HAlign::Left);
    }
    if (auto f = focus_row(); f && keyboard_focus_ && focus_visible_)
        p.stroke_rounded_rect(row_rect(*f), 8, th.focus_ring, 2);
}

EventResult PlacesSidebar::handle_event(const Event& e, EventContext& ctx) {
    if (auto* k = std::get_if<KeyPress>(&e))
        return keyboard_focus_ && handle_key(*k) ? EventResult::Consumed : EventResult::Ignored;
    Point pos;
    if (!event_position(e, ctx.scale, pos)) return EventResult::Ignored;
    std::optional<size_t> hit;
    for (size_t i = 0; i < places_.size(); ++i)
        if (row_rect(i).contains(pos)) hit = i;
    if (std::holds_alternative<PointerMove>(e)) {
        if (hit != hovered_) {
            hovered_ = hit;
            redraw_ = true;
        }
        return EventResult::Ignored;
    }
    if (auto* press = std::get_if<PointerPress>(&e); press && press->button == PointerButton::Primary && hit) {
        activate(*hit);
        return EventResult::Consumed;
    }
    return EventResult::Ignored;
}

std::optional<a11y::AccessNode> PlacesSidebar::access_node() const {
    a11y::AccessNode n;
    n.id = "places_sidebar";
    n.role = a11y::Role::List;
    n.name = i18n::tr("files-a11y-places");
    n.bounds = bounds_;
    auto focus = focus_row();
    for (size_t i = 0; i < places_.size(); ++i) {
        const Place& place = places_[i];
        a11y::AccessNode row;
        row.id = "place:" + std::to_string(i);
        row.role = a11y::Role::ListItem;
        row.name = place.label;
        // Until favourites come, the root is the one system place; the rest are the default favourites.
        bool system = place.path == "/";
        row.description =
            i18n::tr_args("files-a11y-place-description",
                          i18n::MessageArgs()
                              .set("section", i18n::tr(system ? "files-a11y-system-location" : "files-a11y-favourite"))
                              .set("path", text::lossy_utf8(place.path.native())));
        row.bounds = row_rect(i);
        row.states.selectable = true;
        row.states.selected = sysdirs::same_path(place.path, current_);
        row.states.focused = keyboard_focus_ && focus == i;
        row.actions = {"activate"};
        n.children.push_back(std::move(row));
    }
    n.states.focused = keyboard_focus_ && !focus;
    return n;
}

bool PlacesSidebar::take_redraw_request() { return std::exchange(redraw_, false); }

}  // namespace files::places
