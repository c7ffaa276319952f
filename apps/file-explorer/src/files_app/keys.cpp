#include <orvo_ui/history_view.hpp>
#include <orvo_ui/widgets.hpp>

#include <algorithm>

#include "files_app/files_app.hpp"
#include "places_sidebar/places_sidebar.hpp"
#include "toolbar/toolbar.hpp"
#include "views/file_view.hpp"

namespace files::app {

using namespace orvo_ui;

namespace {

bool is_char(const KeyPress& k, std::string_view a, std::string_view b = {}) {
    return k.key == Key::Character && (k.text == a || (!b.empty() && k.text == b));
}

bool is_key_press(const Event& e, Key key) {
    auto* k = std::get_if<KeyPress>(&e);
    return k && k->key == key;
}

// Keys that act on the entries; they reach the list only while it has the focus.
bool is_list_key(const KeyPress& k) {
    switch (k.key) {
        case Key::Enter:
        case Key::Up:
        case Key::Down:
        case Key::Home:
        case Key::End:
        case Key::PageUp:
        case Key::PageDown:
        case Key::Escape:
        case Key::Delete:
        case Key::F2:
        case Key::F10:
        case Key::Menu: return true;
        case Key::Character:
            return k.modifiers.primary() && (is_char(k, "a", "A") || is_char(k, "c", "C") || is_char(k, "x", "X") ||
                                             is_char(k, "v", "V"));
        default: return false;
    }
}

}  // namespace

EventResult FileExplorerWidget::handle_event(const Event& e, EventContext& ctx) {
    now_ = ctx.now;
    // The history mode is modal: it takes every event while it is open.
    if (auto* hv = history_view()) {
        Point at;
        if (event_position(e, ctx.scale, at)) pointer_ = at;
        hv->handle_event(e, ctx);
        redraw_ = true;
        return EventResult::Consumed;
    }
    // 1. What the paste's thread has finished.
    if (finish_transfer()) redraw_ = true;
    if (finish_remote_work()) redraw_ = true;
    auto consumed_now = [&] {
        drain_commands();
        redraw_ = true;
        return EventResult::Consumed;
    };
    // 2. The pointer position, in logical pixels.
    Point pos;
    bool has_pos = event_position(e, ctx.scale, pos);
    if (has_pos && std::holds_alternative<DragOver>(e)) pointer_ = pos;
    if (has_pos && std::holds_alternative<PointerMove>(e)) {
        pointer_ = pos;
        // An armed press becomes a drag once the pointer has travelled far enough.
        if (drag_.pending && !drag_.active && drag_.travelled_past(pos)) {
            push_command(cmd::DragStart{});
            drain_commands();
        }
    }
    if (auto* r = std::get_if<PointerRelease>(&e); r && r->button == PointerButton::Primary && !drag_.active) {
        drag_.pending.reset();
        // No drag came of the press among several selected entries: now it is a plain click.
        if (auto i = std::exchange(deferred_click_, std::nullopt); i && *i < listing_.entries.size()) {
            if (auto open = click_entry(*i)) open_path(*open);
            redraw_ = true;
        }
    }
    // 5. A running drag, and drags from other applications over the window.
    if (auto r = handle_drag_event(e, ctx)) {
        if (*r == EventResult::Consumed) return consumed_now();
        drain_commands();
        return *r;
    }
    // A press or a key puts the tooltip away until the pointer rests on another entry.
    if (std::holds_alternative<PointerPress>(e) || std::holds_alternative<KeyPress>(e) ||
        std::holds_alternative<Scroll>(e)) {
        if (tip_.shown) redraw_ = true;
        tip_.shown = false;
        tip_.put_away = true;
    }
    // A press moves the keyboard focus to the area under it; keys make the focus ring show.
    if (auto* press = std::get_if<PointerPress>(&e)) {
        if (focus_visible_) redraw_ = true;
        focus_visible_ = false;
        if (press->button == PointerButton::Primary && has_pos && !sheet_) focus_by_pointer(pos);
    } else if (std::holds_alternative<KeyPress>(e) && !focus_visible_) {
        focus_visible_ = true;
        redraw_ = true;
    }

    auto consumed = [&] {
        drain_commands();
        redraw_ = true;
        return EventResult::Consumed;
    };

    // 3. The load error's Try Again button, and Enter or Space while it has the focus.
    if (listing_.load_error && !sheet_) {
        if (retry_button_->handle_event(e, ctx) == EventResult::Consumed) return consumed();
        if (focus_area() == FocusArea::RetryButton && (is_key_press(e, Key::Enter) || is_key_press(e, Key::Space))) {
            reload();
            return consumed();
        }
    }
    // 4. An open sheet takes everything.
    if (sheet_) {
        handle_sheet_event(e, ctx);
        return consumed();
    }
    // A press beside the rename field ends the rename as Enter does; a name that cannot be taken
    // keeps the field open and the press goes no further, so what was typed is not lost.
    if (auto* press = std::get_if<PointerPress>(&e);
        press && rename_ && has_pos && !rename_field_->bounds().contains(pos)) {
        push_command(cmd::CommitRename{});
        drain_commands();
        if (rename_) return consumed();
    }
    // 6. An open menu takes everything; choosing an item queues its command.
    if (auto* menu = open_popup()) {
        menu->widget->handle_event(e, ctx);
        return consumed();
    }
    // Quick-open has the keys while it is shown; a press beside it closes it and goes on.
    if (quick_open_shown_ && handle_quick_open_event(e, ctx)) return consumed();
    // While a path is typed the field has every key, so none of them is a shortcut; a press
    // beside it closes it and goes on.
    if (typing_path()) {
        EventResult r = toolbar_->handle_event(e, ctx);
        if (std::holds_alternative<KeyPress>(e) || std::holds_alternative<KeyRelease>(e) ||
            std::holds_alternative<TextCommit>(e) || r == EventResult::Consumed)
            return consumed();
    }
    // A running paste: its Cancel beside the status bubble, and Escape (unless a rename has it).
    if (cancel_shown_ && cancel_button_->handle_event(e, ctx) == EventResult::Consumed) return consumed();
    if (transfer_running() && !rename_ && is_key_press(e, Key::Escape)) {
        push_command(cmd::CancelTransfer{});
        return consumed();
    }
    // The sidebar over the content closes on Escape, before anything below sees the key.
    if (shell_->overlaying() && shell_->sidebar_open() && is_key_press(e, Key::Escape)) {
        push_command(cmd::ShowSidebar{false});
        return consumed();
    }
    // Tab and Shift+Tab move the focus between areas; the inline rename keeps its keys.
    if (auto* k = std::get_if<KeyPress>(&e);
        k && k->key == Key::Tab && !rename_ && !k->modifiers.primary() && !k->modifiers.alt) {
        move_focus_area(k->modifiers.shift);
        return consumed();
    }
    // A favourite being reordered follows the pointer and ends on its release wherever that is.
    if (sidebar_->reordering() && (std::holds_alternative<PointerMove>(e) || std::holds_alternative<PointerRelease>(e)))
        if (sidebar_->handle_event(e, ctx) == EventResult::Consumed) return consumed();
    // 7. Down the tree: sidebar, toolbar, file view.
    EventResult r = shell_->handle_event(e, ctx);
    drain_commands();
    // 8. The rename field gets the keys while a rename is open.
    if (rename_ && r == EventResult::Ignored) {
        if (is_key_press(e, Key::Escape)) {
            push_command(cmd::CancelRename{});
            r = EventResult::Consumed;
        } else if (is_key_press(e, Key::Enter)) {
            push_command(cmd::CommitRename{});
            r = EventResult::Consumed;
        } else if (rename_field_->handle_event(e, ctx) == EventResult::Consumed) {
            rename_->text = rename_field_->text();
            r = EventResult::Consumed;
        }
    }
    // 9. A secondary press on the file view opens the entry or background menu.
    if (r == EventResult::Ignored && handle_menu_press(e, ctx)) r = EventResult::Consumed;
    // 10. Shortcuts, for key presses nothing else took.
    if (auto* k = std::get_if<KeyPress>(&e); k && r == EventResult::Ignored && !rename_)
        if (handle_shortcut(*k)) r = EventResult::Consumed;
    // 11.
    if (drain_commands()) r = EventResult::Consumed;
    if (r == EventResult::Consumed) redraw_ = true;
    return r;
}

bool FileExplorerWidget::handle_shortcut(const KeyPress& k) {
    if (is_list_key(k) && focus_area() != FocusArea::List) return false;
    const bool primary = k.modifiers.primary();
    const bool shift = k.modifiers.shift;
    const std::size_t n = listing_.entries.size();
    const auto focus = selection_.focus();
    if (primary && k.key == Key::Character) {
        std::optional<FileCommand> c;
        if (is_char(k, "l", "L")) c = cmd::EditPath{};
        else if (is_char(k, "k", "K") || is_char(k, "f", "F")) c = cmd::QuickOpen{};
        else if (is_char(k, "a", "A")) c = cmd::SelectAll{};
        else if (is_char(k, "c", "C")) c = cmd::Copy{};
        else if (is_char(k, "x", "X")) c = cmd::Cut{};
        else if (is_char(k, "v", "V")) c = cmd::Paste{};
        else if (is_char(k, "z", "Z")) c = cmd::Undo{};
        else if (is_char(k, "n", "N") && shift) c = cmd::NewFolder{};
        else if (is_char(k, "h", "H")) c = cmd::ToggleHidden{};
        else if (is_char(k, "0")) c = cmd::SetZoom{0};
        else if (is_char(k, "+", "=")) c = cmd::SetZoom{zoom_ + 1};
        else if (is_char(k, "-", "_")) c = cmd::SetZoom{zoom_ - 1};
        if (!c) return false;
        push_command(std::move(*c));
        return true;
    }
    if (type_ahead(k)) return true;
    switch (k.key) {
        case Key::Character:
            if (k.text == "?") {
                push_command(cmd::ShowShortcuts{});
                return true;
            }
            return false;
        case Key::F1: push_command(cmd::ShowShortcuts{}); return true;
        case Key::Enter:
            if (!focus) return false;
            push_command(cmd::OpenEntry{*focus});
            return true;
        case Key::Down:
            if (n == 0) return false;
            push_command(cmd::MoveFocus{focus ? std::min(*focus + 1, n - 1) : 0, shift});
            return true;
        case Key::Up:
            if (n == 0) return false;
            push_command(cmd::MoveFocus{focus && *focus > 0 ? *focus - 1 : 0, shift});
            return true;
        case Key::PageUp:
        case Key::PageDown: {
            if (n == 0) return false;
            std::size_t page = file_view_ ? file_view_->page_entries() : 1;
            std::size_t from = focus.value_or(0);
            std::size_t to = k.key == Key::PageDown ? std::min(from + page, n - 1) : (from > page ? from - page : 0);
            push_command(cmd::MoveFocus{to, shift});
            return true;
        }
        case Key::Home:
            if (n == 0) return false;
            push_command(cmd::MoveFocus{0, shift});
            return true;
        case Key::End:
            if (n == 0) return false;
            push_command(cmd::MoveFocus{n - 1, shift});
            return true;
        case Key::Backspace: push_command(cmd::Up{}); return true;
        case Key::Delete: push_command(cmd::DeleteSelection{}); return true;
        case Key::Escape:
            if (selection_.empty()) return false;
            selection_.clear();
            last_click_.reset();
            return true;
        case Key::F2:
            if (!focus) return false;
            push_command(cmd::BeginRename{});
            return true;
        case Key::F5: push_command(cmd::Reload{}); return true;
        case Key::Menu: open_context_menu_from_keyboard(); return true;
        case Key::F10:
            if (!shift) return false;
            open_context_menu_from_keyboard();
            return true;
        case Key::Left:
        case Key::Right:
            // History on Alt+arrows, as every browser and file manager does.
            if (!k.modifiers.alt) return false;
            push_command(k.key == Key::Left ? FileCommand(cmd::Back{}) : FileCommand(cmd::Forward{}));
            return true;
        default: return false;
    }
}

bool FileExplorerWidget::typing_path() const { return toolbar_ && toolbar_->path_bar().editing(); }

bool FileExplorerWidget::sidebar_shown() const {
    return shell_ && shell_->sidebar() && (!shell_->overlaying() || shell_->sidebar_open());
}

std::vector<FocusArea> FileExplorerWidget::focus_order() const {
    std::vector<FocusArea> order;
    if (sidebar_shown()) order.push_back(FocusArea::Sidebar);
    order.push_back(FocusArea::Toolbar);
    if (!typing_path()) order.push_back(FocusArea::Breadcrumbs);
    // A folder still loading keeps the list's place, so keys pressed meanwhile do not land in the
    // path bar; the list takes them once its entries are in.
    if (listing_.load_error) order.push_back(FocusArea::RetryButton);
    else order.push_back(FocusArea::List);
    return order;
}

FocusArea FileExplorerWidget::focus_area() const {
    auto order = focus_order();
    if (order.empty() || std::ranges::find(order, focus_) != order.end()) return focus_;
    return order.back();
}

void FileExplorerWidget::move_focus_area(bool backwards) {
    auto order = focus_order();
    if (order.empty()) return;
    auto at = std::size_t(std::ranges::find(order, focus_area()) - order.begin()) % order.size();
    focus_ = order[(at + (backwards ? order.size() - 1 : 1)) % order.size()];
}

void FileExplorerWidget::focus_by_pointer(Point p) {
    if (sidebar_shown() && shell_->sidebar()->bounds().contains(p)) focus_ = FocusArea::Sidebar;
    else if (toolbar_->path_bar().bounds().contains(p)) focus_ = FocusArea::Breadcrumbs;
    else if (toolbar_->bounds().contains(p)) focus_ = FocusArea::Toolbar;
    else if (listing_.load_error && retry_button_->bounds().contains(p)) focus_ = FocusArea::RetryButton;
    else if (file_scroll_ && file_scroll_->viewport_rect().contains(p)) focus_ = FocusArea::List;
}

bool FileExplorerWidget::handle_sheet_event(const Event& e, EventContext& ctx) {
    auto confirm = [&] {
        auto c = sheet_->confirm;
        close_sheet();
        if (c) push_command(*c);
    };
    if (auto* k = std::get_if<KeyPress>(&e)) {
        // A held Enter that opened the sheet must not also confirm it.
        if (k->key == Key::Enter && !k->repeat && sheet_->confirm) confirm();
        else if (k->key == Key::Escape) close_sheet();
        else if (k->key == Key::Up) scroll_sheet(-1);
        else if (k->key == Key::Down) scroll_sheet(1);
        else if (k->key == Key::PageUp || k->key == Key::PageDown) {
            auto geo = sheet_geometry_now();
            auto page = std::ptrdiff_t(std::max<std::size_t>(geo ? geo->lines.size() : 1, 2) - 1);
            scroll_sheet(k->key == Key::PageUp ? -page : page);
        } else if (k->key == Key::Home) scroll_sheet(PTRDIFF_MIN / 2);
        else if (k->key == Key::End) scroll_sheet(PTRDIFF_MAX / 2);
        return true;
    }
    if (auto* s = std::get_if<Scroll>(&e)) {
        // A wheel notch moves three lines; a touchpad moves by the pixels it reports.
        float lines = s->lines_y != 0 ? s->lines_y : s->dy / 27.0f;
        sheet_scroll_rest_ += lines;
        auto whole = std::ptrdiff_t(sheet_scroll_rest_);
        sheet_scroll_rest_ -= float(whole);
        if (whole != 0) scroll_sheet(whole);
        return true;
    }
    auto* press = std::get_if<PointerPress>(&e);
    auto geo = sheet_geometry_now();
    if (!press || press->button != PointerButton::Primary || !geo) return true;
    Point p{press->position.x / ctx.scale, press->position.y / ctx.scale};
    if (geo->button && geo->button->contains(p)) {
        if (sheet_->confirm) confirm();
    } else if (geo->close_hit.contains(p) || !geo->panel.contains(p)) {
        close_sheet();
    }
    return true;
}

}  // namespace files::app
