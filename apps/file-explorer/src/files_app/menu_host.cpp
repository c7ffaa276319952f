// The window's menus: built as data from the state when they open, shown by the toolkit's popup
// menu, and run through the command queue when an item is chosen.
#include <algorithm>
#include <map>

#include "files_app/files_app.hpp"
#include "fileops/transfer.hpp"
#include "i18n/i18n.hpp"
#include "model/archive_location.hpp"
#include "model/attributes.hpp"
#include "model/workspace.hpp"
#include "toolbar/toolbar.hpp"
#include "views/file_view.hpp"

namespace files::app {

using namespace orvo_ui;

namespace {

// The popup draws its own arrow beside a submenu; one written into the label would make two.
std::string submenu_label(std::string label) {
    // Trims trailing spaces and tabs, then one trailing kArrow, then spaces and tabs again. A
    // label ending in a space, the arrow and a space loses all three, but only one arrow is ever
    // removed.
    static constexpr std::string_view kArrow = "\u203A";
    auto trim = [&] {
        while (!label.empty() && (label.back() == ' ' || label.back() == '\t')) label.pop_back();
    };
    trim();
    if (label.ends_with(kArrow)) label.resize(label.size() - kArrow.size());
    trim();
    return label;
}

// Toolkit items; each action's tag is its command's place in `commands`. Items that share a
// catalogue id (one per template) get their place among them appended, so each id names one item.
std::vector<MenuItem> to_toolkit(const menus::Menu& menu, std::vector<FileCommand>& commands) {
    // uses counts each id at this level of the menu, and seen hands out the next index for each
    // id. Both maps belong to one call, so a submenu's items are numbered apart from their
    // parent's.
    std::map<std::string, int> uses, seen;
    for (const auto& i : menu)
        if (!i.id.empty()) ++uses[i.id];
    std::vector<MenuItem> out;
    for (const auto& i : menu) {
        std::string id = i.id;
        // Three template items sharing one id become id:0, id:1 and id:2. An id used once keeps
        // its plain form, and empty ids stay empty.
        if (!id.empty() && uses[id] > 1) id += ":" + std::to_string(seen[i.id]++);
        switch (i.kind) {
            case menus::Item::Kind::Separator: out.push_back(MenuItem::separator()); break;
            case menus::Item::Kind::Submenu:
                out.push_back(
                    MenuItem::submenu(std::move(id), submenu_label(i.label), to_toolkit(i.items, commands), i.enabled));
                break;
            case menus::Item::Kind::Action: {
                // commands is shared through the recursion, so tags are numbered across the whole
                // tree in the order items are visited, and a submenu's actions continue the count.
                // A chosen tag indexes straight back into commands.
                auto tag = std::uint32_t(commands.size());
                // An action without a command still takes a slot, holding a Reload, so later tags
                // stay aligned. It is passed as disabled, so it cannot be chosen.
                commands.push_back(i.command.value_or(FileCommand{cmd::Reload{}}));
                out.push_back(MenuItem::action(std::move(id), i.label, tag, i.enabled && i.command, i.marked));
                break;
            }
        }
    }
    return out;
}

// Keeps p inside r, with right and bottom exclusive: for r spanning x 0 to 100, x = 150 becomes
// 99. The max keeps the bounds ordered when r is empty, as std::clamp requires.
Point clamped(Point p, const Rect& r) {
    return {std::clamp(p.x, r.left, std::max(r.left, r.right - 1)),
            std::clamp(p.y, r.top, std::max(r.top, r.bottom - 1))};
}

}  // namespace

void FileExplorerWidget::create_menus() {
    context_menu_.widget = std::make_unique<ContextMenu>("files.context_menu");
    toolbar_menu_.widget = std::make_unique<ContextMenu>("files.toolbar_menu");
    // Both popups share one handler, and popup is captured so each tag is looked up in that
    // popup's own command list. An out-of-range tag is ignored but still asks for a redraw. The
    // command is only queued here, not drained.
    for (Popup* popup : {&context_menu_, &toolbar_menu_})
        popup->widget->set_on_choose([this, popup](std::uint32_t tag) {
            if (tag < popup->commands.size()) push_command(popup->commands[tag]);
            redraw_ = true;
        });
}

menus::MenuContext FileExplorerWidget::menu_context(std::optional<std::size_t> target) const {
    menus::MenuContext c;
    const auto& entries = listing_.entries;
    c.current = listing_.current;
    c.inside_archive = listing_.archive.has_value();
    c.in_trash = in_trash();
    // A target past the end of the listing is dropped, so the menu takes the background layout.
    if (target && *target < entries.size()) c.target = target;
    // Selection indices past the end are skipped, so every SelectedEntry refers to a real entry
    // and later code may index entries with it.
    for (auto i : selection_.selected())
        if (i < entries.size())
            c.selection.push_back(
                {i, entries[i].name, entries[i].is_dir, path(entries[i].path), entries[i].attrs().availability});
    c.clipboard_empty = clipboard_.paths.empty();
    // Only the folder's own menus offer new files.
    if (!c.target)
        if (auto folder = fileops::templates_folder()) c.templates = fileops::list_templates(*folder);
    c.show_hidden = listing_.show_hidden;
    c.sort_key = listing_.sort_key;
    c.descending = listing_.descending;
    c.compact = toolbar_ ? toolbar_->compact() : toolbar::is_compact(content_rect().width());
    c.can_go_forward = history_.can_go_forward();
    c.view_mode = view_mode_;
    c.undo_available = trash_undo_.has_value();
    std::error_code ec;
    // Inside an archive or after a load error this is false without touching the disk. The
    // error_code overload keeps is_directory from throwing when the folder is gone or unreadable.
    c.current_is_folder =
        !listing_.archive && !listing_.load_error && std::filesystem::is_directory(listing_.current, ec);
    c.favourites = *favourites_;
    // History and sharing facts are gathered only for a single selection.
    if (c.selection.size() == 1) {
        const auto& e = entries[c.selection.front().index];
        if (const auto& h = e.attrs().history)
            c.history_entry = menus::MenuContext::HistoryFacts{path(e.path), e.name, h, e.attrs().content_hash};
        if (model::in_workspace(e.path)) {
            menus::MenuContext::SharingFacts f;
            f.path = e.path;
            f.is_dir = e.is_dir;
            f.record = e.attrs().record_id;
            f.share = e.attrs().share;
            f.share_control = model::share_control_path(e.path, model::workspace_roots()).has_value();
            // The context holds its own copy of the identity directory, shared as const.
            f.identities = std::make_shared<const model::TrustedIdentityDirectory>(identities_);
            c.sharing_entry = std::move(f);
        }
    }
    return c;
}

FileExplorerWidget::Popup* FileExplorerWidget::open_popup() {
    // The first open popup wins, the context menu before the toolbar menu; the result is nullptr
    // when neither is open.
    for (Popup* p : {&context_menu_, &toolbar_menu_})
        if (p->widget && p->widget->is_open()) return p;
    return nullptr;
}

const FileExplorerWidget::Popup* FileExplorerWidget::open_popup() const {
    return const_cast<FileExplorerWidget*>(this)->open_popup();
}

const ContextMenu* FileExplorerWidget::open_menu() const {
    auto* p = open_popup();
    return p ? p->widget.get() : nullptr;
}

bool FileExplorerWidget::choose_menu_item(std::uint32_t tag) {
    auto* p = open_popup();
    // Returns false without closing anything when no popup is open or the tag names none of its
    // commands.
    if (!p || tag >= p->commands.size()) return false;
    // The command is copied out before the popup closes, then queued and drained, so it runs
    // before this returns.
    FileCommand c = p->commands[tag];
    p->widget->close();
    push_command(std::move(c));
    drain_commands();
    redraw_ = true;
    return true;
}

void FileExplorerWidget::close_menus() {
    for (Popup* p : {&context_menu_, &toolbar_menu_})
        if (p->widget && p->widget->is_open()) {
            p->widget->close();
            redraw_ = true;
        }
}

void FileExplorerWidget::show_menu(Popup& popup, const menus::Menu& menu, Point at, std::string name) {
    // Closing first keeps at most one popup open, even when the same popup is reopened.
    close_menus();
    popup.name = std::move(name);
    // Clearing the command list restarts tags at zero, so they match the items pushed next.
    popup.commands.clear();
    popup.widget->clear();
    for (auto& item : to_toolkit(menu, popup.commands)) popup.widget->push(std::move(item));
    popup.widget->open_at(at);
    tip_.shown = false;
    tip_.put_away = true;
    redraw_ = true;
}

void FileExplorerWidget::open_context_menu(std::optional<std::size_t> target, Point at) {
    // An out-of-range target is treated as a click on the background.
    if (target && *target >= listing_.entries.size()) target.reset();
    // The entry the menu is about becomes the focused one, so Rename takes it even inside a
    // larger selection.
    if (target) selection_.set(selection_.selected(), *target);
    show_menu(context_menu_, menus::context_menu(menu_context(target)), at, i18n::tr("files-a11y-context-menu"));
}

void FileExplorerWidget::open_context_menu_from_keyboard() {
    const auto n = listing_.entries.size();
    // The focused entry is the target. Without a valid focus the first selected entry is used, and
    // with neither the background menu opens.
    std::optional<std::size_t> target = selection_.focus();
    if (target && *target >= n) target.reset();
    if (!target && !selection_.selected().empty() && selection_.selected().front() < n)
        target = selection_.selected().front();
    Rect view = file_scroll_ ? file_scroll_->viewport_rect() : content_rect();
    // The default spot is 16 units inside the viewport's top-left corner. It is used for the
    // background menu or when there is no file view.
    Point at{view.left + 16, view.top + 16};
    if (target) {
        execute_command(cmd::SelectForMenu{*target});
        if (file_view_) {
            Rect r = file_view_->entry_rect(*target);
            // Anchors near the entry's left edge but never past its centre: for an entry from x 10
            // to 400, at.x is min(58, 205) = 58.
            at = {std::min(r.left + 48, r.center().x), r.center().y};
        }
        pending_scroll_to_ = *target;
    }
    // Clamping keeps the menu's origin inside the view even when the entry rect lies partly
    // outside it.
    open_context_menu(target, clamped(at, view));
}

void FileExplorerWidget::open_toolbar_menu(const menus::Menu& menu, toolbar::Control button, std::string name) {
    Rect c = content_rect();
    // Without a toolbar, or with an empty button rect, the menu opens 8 units inside the content's
    // top-right corner. Otherwise it opens 4 units below the button's left edge.
    Point at{c.right - 8, c.top + 8};
    Rect b = toolbar_ ? toolbar_->control_rect(button) : Rect{};
    if (b.width() > 0 && b.height() > 0) at = {b.left, b.bottom + 4};
    show_menu(toolbar_menu_, menu, at, std::move(name));
}

bool FileExplorerWidget::handle_menu_press(const Event& e, EventContext& ctx) {
    auto* press = std::get_if<PointerPress>(&e);
    // Only secondary presses open a menu, and only when the file view and its scroll area exist.
    // Returning false lets other handlers see the event.
    if (!press || press->button != PointerButton::Secondary || !file_view_ || !file_scroll_) return false;
    // The press position is divided by ctx.scale to match the unscaled coordinates of the view
    // rects.
    Point p{press->position.x / ctx.scale, press->position.y / ctx.scale};
    if (!file_scroll_->viewport_rect().contains(p)) return false;
    if (sidebar_shown() && shell_->sidebar()->bounds().contains(p)) return false;
    // A press on empty space gives no hit and so opens the background menu at the press point.
    open_context_menu(file_view_->hit_test(p), p);
    return true;
}

}  // namespace files::app
