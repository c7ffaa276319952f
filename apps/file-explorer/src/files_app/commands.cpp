/*
 * Runs the commands that child widgets, keys and actions queue for the root widget. drain_commands
 * takes the whole queue in rounds and passes each command to execute_command. execute_command
 * reports every command to the observer, then turns away file-changing commands while the folder
 * is an archive's interior, and some of them while a paste is running, each with a status message.
 * Whatever is left goes to one lambda per command type through std::visit. The returned bool tells
 * whether anything visible changed, and drain_commands turns that into a redraw.
 */
#include "files_app/files_app.hpp"
#include "i18n/i18n.hpp"
#include "command/paste_job.hpp"
#include "toolbar/toolbar.hpp"
#include "files_app/version_history.hpp"

namespace files::app {

namespace {
// Merges the lambdas passed to std::visit into one visitor; the using-declaration puts every
// lambda's call operator into one overload set, so each alternative reaches the lambda whose
// parameter matches it exactly, and the generic lambda takes the rest.
template <class... Ts>
struct overloaded : Ts... {
    using Ts::operator()...;
};
}  // namespace

// Returns true if any executed command reported a change. At most eight rounds run, so commands
// that keep queueing commands stop there and stay in the queue for the next drain.
bool FileExplorerWidget::drain_commands() {
    bool changed = false;
    // Commands may queue more commands; run until the queue is empty.
    for (int round = 0; round < 8 && !queue_->empty(); ++round)
        for (auto& c : queue_->take_all()) changed = execute_command(c) || changed;
    if (changed) redraw_ = true;
    return changed;
}

namespace {

// What would change or take files; refused while the folder is an archive's interior.
bool changes_files(const FileCommand& c) {
    // Copy, DragArm and DragStart are listed as well, so nothing can leave an archive's interior
    // through the clipboard or a drag either.
    return std::holds_alternative<cmd::NewFolder>(c) || std::holds_alternative<cmd::NewFile>(c) ||
           std::holds_alternative<cmd::BeginRename>(c) || std::holds_alternative<cmd::CommitRename>(c) ||
           std::holds_alternative<cmd::DeleteSelection>(c) || std::holds_alternative<cmd::Copy>(c) ||
           std::holds_alternative<cmd::Cut>(c) || std::holds_alternative<cmd::Paste>(c) ||
           std::holds_alternative<cmd::OpenTerminal>(c) || std::holds_alternative<cmd::ExtractHere>(c) ||
           std::holds_alternative<cmd::CompressZip>(c) || std::holds_alternative<cmd::DragArm>(c) ||
           std::holds_alternative<cmd::DragStart>(c) || std::holds_alternative<cmd::DropItems>(c);
}

// What changes files while a paste runs beside the window: one file operation at a time.
bool waits_for_transfer(const FileCommand& c) {
    // Copy and Cut only fill the clipboard, and CancelTransfer is absent so the running paste can
    // still be stopped.
    return std::holds_alternative<cmd::NewFolder>(c) || std::holds_alternative<cmd::NewFile>(c) ||
           std::holds_alternative<cmd::BeginRename>(c) || std::holds_alternative<cmd::CommitRename>(c) ||
           std::holds_alternative<cmd::DeleteSelection>(c) || std::holds_alternative<cmd::Paste>(c) ||
           std::holds_alternative<cmd::Undo>(c) || std::holds_alternative<cmd::Restore>(c) ||
           std::holds_alternative<cmd::DeletePermanently>(c) || std::holds_alternative<cmd::EmptyTrashRequest>(c) ||
           std::holds_alternative<cmd::EmptyTrash>(c) || std::holds_alternative<cmd::DropItems>(c) ||
           std::holds_alternative<cmd::ExtractArchive>(c) || std::holds_alternative<cmd::ExtractHere>(c) ||
           std::holds_alternative<cmd::CompressZip>(c);
}

}  // namespace

// The observer sees every command, including those refused just below, because it is called before
// the checks.
bool FileExplorerWidget::execute_command(const FileCommand& c) {
    if (command_observer_) command_observer_(c);
    // A refusal still returns true, because the status line changed and needs a redraw.
    if (changes_files(c) && listing_.archive) {
        set_status(i18n::tr("files-archive-read-only"));
        return true;
    }
    if (waits_for_transfer(c) && transfer_running()) {
        set_status(i18n::tr("files-operation-running"));
        return true;
    }
    auto& l = listing_;
    // Every index-carrying command is checked against this count, and an out-of-range index
    // returns false with nothing changed.
    auto entry_count = l.entries.size();
    return std::visit(
        overloaded{
            [&](const cmd::Navigate& v) {
                // A place chosen in the sidebar over the content puts the sidebar away.
                if (shell_->overlaying() && shell_->sidebar_open()) execute_command(cmd::ShowSidebar{false});
                navigate_to(v.path);
                return true;
            },
            [&](const cmd::OpenLocation& v) {
                apply_open(model::decide_open_typed(v.path));
                return true;
            },
            [&](const cmd::Up&) { go_up(); return true; },
            [&](const cmd::Back&) { go_back(); return true; },
            [&](const cmd::Forward&) { go_forward(); return true; },
            [&](const cmd::Reload&) { reload(); return true; },
            [&](const cmd::Click& v) {
                if (v.index >= entry_count) return false;
                // A press with the primary modifier or shift only changes the selection and never
                // opens anything.
                if (v.primary || v.shift) {
                    selection_.apply_click(v.index, v.primary, v.shift);
                    return true;
                }
                // Pressing on one of several selected entries may start dragging all of them, so
                // they stay selected while the drag shows them; the release without a drag
                // selects the pressed one alone.
                drag_candidates_.clear();
                deferred_click_.reset();
                // Example: entries 2, 5 and 7 selected and a plain press on 5, so drag_candidates_
                // holds their three paths, deferred_click_ is 5 and the selection stays as it is.
                // A press on unselected entry 4 goes on to click_entry instead.
                if (selection_.selected().size() > 1 && selection_.is_selected(v.index)) {
                    for (auto i : selection_.selected())
                        if (i < entry_count) drag_candidates_.push_back(l.entries[i].path);
                    deferred_click_ = v.index;
                    return true;
                }
                // click_entry returns a path only when the click should open something.
                if (auto open = click_entry(v.index)) open_path(*open);
                return true;
            },
            [&](const cmd::SelectForMenu& v) {
                // A menu press on an unselected entry selects it alone, while a press on a
                // selected one keeps the whole selection for the menu.
                if (v.index < entry_count && !selection_.is_selected(v.index)) selection_.select_only(v.index);
                return true;
            },
            [&](const cmd::OpenEntry& v) {
                if (v.index >= entry_count) return false;
                open_path(path(l.entries[v.index].path));
                return true;
            },
            [&](const cmd::MoveFocus& v) {
                if (v.index >= entry_count) return false;
                selection_.move_to(v.index, v.extend);
                // Remembers the entry so the view can scroll it into sight later.
                pending_scroll_to_ = v.index;
                return true;
            },
            [&](const cmd::SortColumn& v) {
                // Only columns 1 to 3 are accepted, so 0 or 4 returns false.
                if (v.column < 1 || v.column > 3) return false;
                model::choose_sort_column(l, v.column);
                return true;
            },
            [&](const cmd::SetViewMode& v) { view_mode_ = v.mode; return true; },
            [&](const cmd::SetSortKey& v) { model::set_sort_key(l, v.key); return true; },
            [&](const cmd::ToggleDescending&) { model::toggle_descending(l); return true; },
            [&](const cmd::SetDescending& v) {
                // Setting the order it already has is a no-op and returns false, so no redraw
                // follows.
                if (l.descending == v.descending) return false;
                model::set_descending(l, v.descending);
                return true;
            },
            [&](const cmd::SortMenu&) {
                // Both menus open from their toolbar controls, with a translated title.
                open_toolbar_menu(menus::sort_menu(menu_context(std::nullopt)), toolbar::Control::Sort,
                                  i18n::tr("files-sort-by"));
                return true;
            },
            [&](const cmd::ViewMenu&) {
                open_toolbar_menu(menus::view_menu(menu_context(std::nullopt)), toolbar::Control::ViewOptions,
                                  i18n::tr("files-view-options"));
                return true;
            },
            [&](const cmd::ShowShortcuts&) { open_sheet(shortcuts_sheet()); return true; },
            [&](const cmd::SelectAll&) { selection_.select_all(entry_count); return true; },
            [&](const cmd::BeginRename&) { begin_rename(); return rename_.has_value(); },
            [&](const cmd::CommitRename&) { commit_rename(); return true; },
            [&](const cmd::Copy&) { copy_selection(false); return true; },
            [&](const cmd::Cut&) { copy_selection(true); return true; },
            [&](const cmd::Paste&) { paste(); return true; },
            [&](const cmd::NewFolder&) { new_folder(); return true; },
            [&](const cmd::NewFile& v) { new_file(v.template_path); return true; },
            [&](const cmd::DeleteSelection&) { move_selection_to_trash(); return true; },
            [&](const cmd::Undo&) { undo_move_to_trash(); return true; },
            [&](const cmd::Restore&) { restore_selection(); return true; },
            [&](const cmd::DeletePermanently& v) { delete_permanently(v.paths); return true; },
            [&](const cmd::EmptyTrashRequest&) { request_empty_trash(); return true; },
            [&](const cmd::EmptyTrash&) { empty_trash(); return true; },
            [&](const cmd::CancelTransfer&) {
                // Without a running transfer there is nothing to cancel, so it returns false.
                if (!transfer_running()) return false;
                cancel_transfer();
                return true;
            },
            [&](const cmd::ExtractArchive&) { extract_browsed(); return true; },
            [&](const cmd::QuickOpen&) { open_quick_open(); return true; },
            [&](const cmd::OpenSearchResult& v) { return open_search_result(v.action); },
            [&](const cmd::ExtractHere&) { extract_selection(); return true; },
            [&](const cmd::CompressZip&) { compress_selection(); return true; },
            [&](const cmd::CancelRename&) { end_rename(); return true; },
            [&](const cmd::DragArm& v) { arm_drag(v); return false; },
            [&](const cmd::DragStart&) { start_drag(); return drag_.active; },
            [&](const cmd::DropItems& v) { drop_items(v); return true; },
            [&](const cmd::SetZoom& v) { set_zoom(v.level); return true; },
            [&](const cmd::AddFavourite& v) { add_favourite(v.path); return true; },
            [&](const cmd::RemoveFavourite& v) { remove_favourite(v.path); return true; },
            [&](const cmd::MoveFavourite& v) { move_favourite(v.from, v.to); return true; },
            [&](const cmd::ShowFavouriteMenu& v) { show_favourite_menu(v.path); return true; },
            [&](const cmd::ShowSidebar& v) {
                // Asking for the state the sidebar already has returns false.
                if (shell_->sidebar_open() == v.open) return false;
                shell_->set_sidebar_open(v.open);
                // The keys follow the sidebar in and back out.
                if (v.open) focus_ = FocusArea::Sidebar;
                else if (focus_ == FocusArea::Sidebar && shell_->overlaying()) focus_ = FocusArea::List;
                return true;
            },
            [&](const cmd::ToggleHidden&) {
                l.show_hidden = !l.show_hidden;
                // The listing is reloaded so it is rebuilt with the new hidden-files setting.
                reload();
                return true;
            },
            [&](const cmd::EditPath&) {
                toolbar_->path_bar().begin_edit();
                return true;
            },
            [&](const cmd::OpenTerminal&) {
                // A failure to open the terminal shows its error in the status line, and the
                // command still counts as a change.
                if (auto r = model::open_terminal(l.current); !r) set_status(r.error());
                return true;
            },
            [&](const cmd::ResolveConflict& v) { resolve_conflict(v); return true; },
            [&](const cmd::OpenMergeReview& v) { open_merge_review(v); return true; },
            [&](const cmd::ApplySafeMerge& v) {
                // A safe merge is a conflict resolution with the Merge strategy; the braces fill
                // ResolveConflict in field order: file, strategy, conflict_id, version_id.
                resolve_conflict({v.file, collab_types::ConflictStrategy::Merge, v.conflict_id, v.version_id});
                return true;
            },
            [&](const cmd::OpenVersionHistory&) {
                // The history source opens only when sync_history_target() returns true.
                if (sync_history_target()) version_history_->source.open();
                return true;
            },
            [&](const cmd::RestorePreviousVersion& v) {
                // Same gate as above, but opens on the given version.
                if (sync_history_target()) version_history_->source.open(v.version_id);
                return true;
            },
            [&](const cmd::KeepOffline&) { apply_availability(model::AvailabilityOp::KeepOffline); return true; },
            [&](const cmd::UseAutomaticStorage&) {
                apply_availability(model::AvailabilityOp::UseAutomaticStorage);
                return true;
            },
            [&](const cmd::RetryDownload&) { apply_availability(model::AvailabilityOp::RetryDownload); return true; },
            [&](const cmd::FreeLocalSpace&) { apply_availability(model::AvailabilityOp::FreeLocalSpace); return true; },
            [&](const cmd::RemoveLocalCopyAnyway& v) { remove_local_copy_anyway(v.pending); return true; },
            [&](const cmd::ShowAvailability& v) { show_availability(v.path); return true; },
            [&](const cmd::ShareWithPerson& v) {
                sharing::ShareOptions o;
                o.recipient = v.person;
                // Only the recipient is set on the share options here; the other options keep
                // their default values.
                start_share(sharing::OperationKind::WithPerson, v.file, std::move(o));
                return true;
            },
            [&](const cmd::ComposeShare& v) {
                // The options' link flag chooses between composing a link and composing a share
                // with a person.
                start_share(v.options.link ? sharing::OperationKind::ComposeLink : sharing::OperationKind::ComposePerson,
                            v.file, v.options);
                return true;
            },
            [&](const cmd::CopyOneTimeLink& v) {
                // A one-time link is started with empty options.
                start_share(sharing::OperationKind::OneTimeLink, v.file, {});
                return true;
            },
            [&](const cmd::RevokeGrant& v) {
                // Revoking passes the grant id as an extra argument, with empty options.
                start_share(sharing::OperationKind::Revoke, v.file, {}, v.grant);
                return true;
            },
            [&](const cmd::ShowSharing& v) { show_sharing(v.path); return true; },
            [&](const cmd::NearbySend& v) { return run_nearby_command(v); },
            [&](const cmd::NearbySendTo& v) { return run_nearby_command(v); },
            [&](const cmd::NearbyChooseDestination& v) { return run_nearby_command(v); },
            [&](const cmd::NearbyDecide& v) { return run_nearby_command(v); },
            [&](const cmd::NearbyCancel& v) { return run_nearby_command(v); },
            [&](const cmd::NearbyRetry& v) { return run_nearby_command(v); },
            [&](const cmd::BrowseRemote& v) {
                std::string args[] = {"browse", v.account};
                // A failure from remote_dav is shown in the status line, and the command still
                // returns true.
                if (auto r = remote_dav(true, args, {}); !r) set_status(r.error());
                return true;
            },
            // Menus, the path bar, file operations and the terminal come with their own rooms.
            [&](const auto&) { return false; },
        },
        c);
}

}  // namespace files::app
