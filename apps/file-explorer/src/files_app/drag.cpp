// Dragging entries onto folders, out to the desktop, and drops from other applications.
#include "files_app/drag.hpp"

#include <orvo_ui/chrome.hpp>
#include <orvo_ui/diag.hpp>
#include <orvo_ui/dnd.hpp>
#include <orvo_ui/painter.hpp>

#include <algorithm>

#include "command/drop.hpp"
#include "command/paste_job.hpp"
#include "files_app/files_app.hpp"
#include "i18n/i18n.hpp"
#include "model/archive_location.hpp"
#include "path_bar/path_bar.hpp"
#include "places_sidebar/places_sidebar.hpp"
#include "toolbar/toolbar.hpp"
#include "views/file_view.hpp"

namespace files::app {

using namespace orvo_ui;

namespace {

// The local paths among the URIs of a drag; what is not a local file is left out.
std::vector<path> local_paths(const std::vector<std::string>& uris) {
    std::vector<path> out;
    for (const auto& u : uris)
        if (auto p = dnd::path_from_uri(u)) out.push_back(std::move(*p));
    return out;
}

}  // namespace

std::optional<DropTarget> FileExplorerWidget::drop_target_at(Point p, const std::vector<path>& dragged) const {
    if (sheet_) return std::nullopt;
    // A place's row takes a drop into its folder; the rest of the sidebar takes none.
    if (sidebar_shown() && sidebar_->bounds().contains(p)) {
        auto row = sidebar_->row_at(p);
        auto place = row ? sidebar_->row_path(*row) : std::nullopt;
        if (!place) return std::nullopt;
        return DropTarget{*place, sidebar_->highlight_rect(*row), theme_.radius};
    }
    // While the sidebar lies over the content, what is under it takes nothing.
    if (shell_->overlaying() && shell_->sidebar_open()) return std::nullopt;
    if (file_view_ && file_scroll_ && file_scroll_->viewport_rect().contains(p))
        return file_view_->drop_target_at(p, listing_.current, dragged);
    // A crumb takes a drop onto its folder; the path bar draws that highlight itself.
    if (auto crumb = toolbar_->path_bar().drop_target_at(p)) return DropTarget{*crumb, std::nullopt};
    return std::nullopt;
}

bool FileExplorerWidget::pins_at(Point p) const {
    // One folder from the list, over the sidebar: it cannot be over a folder of the list there.
    return drag_.active && drag_.from_folder && drag_.paths.size() == 1 && !sheet_ && sidebar_shown() &&
           sidebar_->bounds().contains(p);
}

void FileExplorerWidget::show_drag(std::vector<path> paths, bool from_folder, Point pointer) {
    drag_.end();
    drag_.active = true;
    drag_.paths = std::move(paths);
    drag_.from_folder = from_folder;
    drag_.pointer = pointer_ = pointer;
    drag_.target = pins_at(pointer) ? std::nullopt : drop_target_at(pointer, drag_.paths);
    redraw_ = true;
}

void FileExplorerWidget::arm_drag(const cmd::DragArm& a) {
    drag_.end();
    drag_.pending = PendingPress{a.path, a.is_dir, a.at};
    diag::write_line("drag armed");
}

void FileExplorerWidget::start_drag() {
    if (!drag_.pending || drag_.active) return;
    std::vector<path> paths;
    // From a plain press on one of several selected entries, all of them go.
    bool among = std::ranges::any_of(drag_candidates_, [&](const path& c) { return c == drag_.pending->path; });
    if (among) paths = drag_candidates_;
    else paths.push_back(drag_.pending->path);
    bool from_folder = drag_.pending->is_dir;
    drag_.pending.reset();
    deferred_click_.reset();
    drag_.active = true;
    drag_.left_window = false;
    drag_.paths = std::move(paths);
    drag_.from_folder = from_folder;
    drag_.pointer = pointer_;
    drag_.target = pins_at(pointer_) ? std::nullopt : drop_target_at(pointer_, drag_.paths);
    diag::write_line("drag begins");
}

void FileExplorerWidget::carry_drag_out() {
    auto paths = std::move(drag_.paths);
    drag_.end();
    drag_.left_window = true;
    diag::write_line("carrying the drag out of this app as a client drag");
    // Where no window can carry it (offscreen) the drag just ends.
    (void)dnd::start_file_drag(paths);
}

void FileExplorerWidget::drop_dragged(Point at, bool primary_held) {
    if (pins_at(at)) {
        path folder = drag_.paths.front();
        drag_.end();
        push_command(cmd::AddFavourite{std::move(folder)});
        return;
    }
    auto paths = std::move(drag_.paths);
    drag_.end();
    auto target = drop_target_at(at, paths);
    if (!target) return;  // released where nothing takes a drop
    auto mode = command::drag_drop_mode(primary_held);
    auto items = command::drop_items(paths, target->folder, mode);
    if (items.empty()) {
        set_status(command::drop_summary(mode, 0, 0, target->folder));
        return;
    }
    push_command(cmd::DropItems{std::move(items), target->folder, mode});
}

void FileExplorerWidget::drop_items(const cmd::DropItems& d) {
    paste_ = std::make_unique<command::PasteJob>(d.items, d.destination, d.mode, [waker = waker_] { waker.wake(); },
                                                 command::TransferOrigin::Drop);
    redraw_ = true;
}

std::optional<EventResult> FileExplorerWidget::handle_drag_event(const Event& e, EventContext& ctx) {
    Point pos;
    bool has_pos = event_position(e, ctx.scale, pos);
    bool inside_archive = listing_.archive.has_value();

    // Another application's drag, or ours carried back in.
    if (auto* over = std::get_if<DragOver>(&e)) {
        drag_.external = true;
        std::optional<DropTarget> t;
        if (inside_archive) set_status(i18n::tr("files-archive-read-only"));
        else t = drop_target_at(pos, local_paths(over->uris));
        if (t != drag_.external_target) redraw_ = true;
        drag_.external_target = t;
        return t ? EventResult::Consumed : EventResult::Ignored;
    }
    if (std::holds_alternative<DragLeft>(e)) {
        if (drag_.external_target) redraw_ = true;
        drag_.external = false;
        drag_.external_target.reset();
        return EventResult::Consumed;
    }
    if (auto* drop = std::get_if<DropUris>(&e)) {
        drag_.external = false;
        drag_.external_target.reset();
        redraw_ = true;
        auto dragged = local_paths(drop->uris);
        auto t = drop_target_at(pos, dragged);
        if (!t) return EventResult::Ignored;
        auto plan = command::plan_uri_drop(drop->uris, drop->modifiers.shift, inside_archive);
        if (!plan) {
            set_status(i18n::tr(plan.error()));
            return EventResult::Ignored;
        }
        // Our own drag back home moves as a drag inside the window does.
        auto mode = drop->from_self ? command::drag_drop_mode(drop->modifiers.primary()) : plan->mode;
        auto items = command::drop_items(plan->items, t->folder, mode);
        if (items.empty()) set_status(command::drop_summary(mode, 0, 0, t->folder));
        else push_command(cmd::DropItems{std::move(items), t->folder, mode});
        return EventResult::Consumed;
    }

    if (!drag_.active) return std::nullopt;
    if (auto* m = std::get_if<PointerMove>(&e); m && has_pos) {
        if (!ctx.root.contains(pos)) {
            carry_drag_out();
        } else {
            drag_.pointer = pos;
            drag_.target = pins_at(pos) ? std::nullopt : drop_target_at(pos, drag_.paths);
        }
        redraw_ = true;
        return EventResult::Consumed;
    }
    if (std::holds_alternative<PointerLeave>(e)) {
        carry_drag_out();
        redraw_ = true;
        return EventResult::Consumed;
    }
    if (auto* r = std::get_if<PointerRelease>(&e); r && r->button == PointerButton::Primary && has_pos) {
        drop_dragged(pos, r->modifiers.primary());
        redraw_ = true;
        return EventResult::Consumed;
    }
    if (auto* k = std::get_if<KeyPress>(&e); k && k->key == Key::Escape) {
        drag_.end();
        redraw_ = true;
        return EventResult::Consumed;
    }
    // Nothing else acts while a drag runs: no clicks, no shortcuts.
    if (std::holds_alternative<PointerPress>(e) || std::holds_alternative<KeyPress>(e) ||
        std::holds_alternative<KeyRelease>(e) || std::holds_alternative<PointerRelease>(e))
        return EventResult::Consumed;
    return std::nullopt;
}

void FileExplorerWidget::draw_drag(Painter& p, DrawContext& ctx) {
    const Theme& th = ctx.theme;
    const auto& target = drag_.active ? drag_.target : drag_.external_target;
    if ((drag_.active || drag_.external) && target && target->highlight) {
        p.fill_rounded_rect(*target->highlight, target->radius, th.accent.with_alpha(0.16f));
        p.stroke_rounded_rect(*target->highlight, target->radius, th.accent, 2);
    } else if (drag_.external && target && file_scroll_) {
        // Files from elsewhere land in the folder shown: the whole view says so.
        p.stroke_rounded_rect(file_scroll_->viewport_rect().inset(3, 3), 10, th.accent, 2);
    }
    if (!drag_.active) return;
    // The badge, beside the pointer and kept inside the window.
    TextStyle style{13, FontWeight::SemiBold};
    std::string label =
        i18n::tr_args("files-drag-items", i18n::MessageArgs().set("count", double(drag_.paths.size())));
    Size text = p.text_renderer().measure(label, style);
    float h = std::ceil(text.height + 10), w = std::ceil(text.width + 24);
    Rect badge = Rect::from_xywh(drag_.pointer.x + 14, drag_.pointer.y + 16, w, h);
    if (badge.right > bounds_.right - 4) badge = Rect::from_xywh(drag_.pointer.x - 14 - w, badge.top, w, h);
    if (badge.bottom > bounds_.bottom - 4) badge = Rect::from_xywh(badge.left, drag_.pointer.y - 16 - h, w, h);
    chrome::shell::panel_shadow(p, th, badge, h / 2);
    p.fill_rounded_rect(badge, h / 2, th.accent);
    p.text(label, badge, style, th.text_on_accent, HAlign::Center);
}

}  // namespace files::app
