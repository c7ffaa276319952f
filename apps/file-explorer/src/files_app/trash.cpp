// Move to Trash and its undo, and the Trash view's restore, permanent delete and Empty Trash.
#include <algorithm>

#include "command/trash_ops.hpp"
#include "files_app/files_app.hpp"
#include "fileops/trash.hpp"
#include "i18n/i18n.hpp"

namespace files::app {

namespace {

// The count is passed as a double for message formatting.
i18n::MessageArgs count_args(std::size_t n) { return i18n::MessageArgs().set("count", double(n)); }
i18n::MessageArgs error_args(const std::string& e) { return i18n::MessageArgs().set("error", e); }

// Every confirmation here is destructive, states the permanent loss, and is announced as a dialog;
// `confirm` runs when its button is pressed.
Sheet confirmation(std::string title, std::string summary, std::string button, FileCommand confirm) {
    Sheet s;
    s.title = std::move(title);
    s.summary = std::move(summary);
    s.details = {i18n::tr("files-permanent-delete-loss")};
    s.confirm = std::move(confirm);
    s.kind = SheetKind{std::move(button), true};
    s.confirmation = true;
    return s;
}

}  // namespace

// Outside the Trash the names added to the Trash by this move are recorded so the move can be
// undone.
void FileExplorerWidget::move_selection_to_trash() {
    auto paths = selected_paths();
    if (paths.empty()) return;
    if (in_trash()) {
        // Nothing in the Trash is trashed again: deleting there is for good, once confirmed.
        open_sheet(confirmation(i18n::tr_args("files-permanent-delete-title", count_args(paths.size())),
                                i18n::tr_args("files-permanent-delete-summary", count_args(paths.size())),
                                i18n::tr("files-permanent-delete-confirm"), cmd::DeletePermanently{paths}));
        return;
    }
    // Taken before the move so the new Trash names can be found by comparing with the snapshot
    // after it.
    auto before = command::trash_snapshot();
    if (auto moved = fileops::move_to_trash(paths); !moved) {
        set_status(i18n::tr_args("files-delete-failed", error_args(moved.error())));
        // What moved before the failure is in the Trash; show the folder as it now is.
        refresh_after_change();
        return;
    }
    auto after = command::trash_snapshot();
    // Any earlier undo record goes, even when no new one can be made.
    trash_undo_.reset();
    if (before && after) {
        // For example, 2 paths and 2 new names give an undo; 3 new names, or a failed snapshot,
        // give none.
        auto names = command::new_trash_names(*before, *after);
        // Anything else changing the Trash meanwhile makes the names uncertain: no undo then.
        if (names.size() == paths.size()) trash_undo_ = std::move(names);
    }
    reload();
    set_status(i18n::tr_args("files-moved-to-trash", count_args(paths.size())));
}

// Every recorded name must still be in the Trash; any missing one drops the record with the
// unavailable status.
void FileExplorerWidget::undo_move_to_trash() {
    auto unavailable = [&] {
        trash_undo_.reset();
        set_status(i18n::tr("files-undo-trash-unavailable"));
    };
    if (!trash_undo_) return unavailable();
    auto now = command::trash_snapshot();
    auto trash = fileops::home_trash_files();
    if (!now || !trash) return unavailable();
    for (const auto& n : *trash_undo_)
        if (std::find(now->begin(), now->end(), n) == now->end()) return unavailable();
    std::vector<path> wanted;
    // Recorded names are joined to the home Trash's files folder.
    for (const auto& n : *trash_undo_) wanted.push_back(*trash / n);
    auto items = fileops::select_trash_items(wanted);
    std::expected<std::size_t, std::string> restored =
        items ? fileops::restore_trash_items(*items) : std::unexpected(items.error());
    if (!restored) {
        // The record stays: the user can try again.
        set_status(i18n::tr_args("files-undo-trash-failed", error_args(restored.error())));
        return;
    }
    // A partial restore also drops the record, though the items restored stay restored.
    if (*restored != trash_undo_->size()) return unavailable();
    trash_undo_.reset();
    reload();
    set_status(i18n::tr_args("files-undo-trash-restored", count_args(*restored)));
}

// Restoring changes the Trash, so the undo record no longer holds.
void FileExplorerWidget::restore_selection() {
    trash_undo_.reset();
    auto paths = selected_paths();
    if (paths.empty()) return;
    auto items = fileops::select_trash_items(paths);
    std::expected<std::size_t, std::string> restored =
        items ? fileops::restore_trash_items(*items) : std::unexpected(items.error());
    if (!restored) {
        set_status(i18n::tr_args("files-restore-failed", error_args(restored.error())));
        refresh_after_change();
        return;
    }
    reload();
    set_status(i18n::tr_args("files-restored", count_args(*restored)));
}

// The undo record is cleared first, since the Trash contents change.
void FileExplorerWidget::delete_permanently(const std::vector<path>& paths) {
    trash_undo_.reset();
    auto items = fileops::select_trash_items(paths);
    std::expected<std::size_t, std::string> purged =
        items ? fileops::purge_trash_items(*items) : std::unexpected(items.error());
    if (!purged) {
        set_status(i18n::tr_args("files-delete-failed", error_args(purged.error())));
        refresh_after_change();
        return;
    }
    reload();
    set_status(i18n::tr_args("files-permanently-deleted", count_args(*purged)));
}

void FileExplorerWidget::request_empty_trash() {
    if (listing_.entries.empty()) {
        set_status(i18n::tr("files-trash-already-empty"));
        return;
    }
    // The count is the shown listing's, the Trash view's entries.
    auto n = listing_.entries.size();
    open_sheet(confirmation(i18n::tr("files-empty-trash-title"), i18n::tr_args("files-empty-trash-summary", count_args(n)),
                            i18n::tr("files-empty-trash-confirm"), cmd::EmptyTrash{}));
}

// Lists the Trash afresh rather than using the shown listing, so the purge covers what the Trash
// holds now.
void FileExplorerWidget::empty_trash() {
    trash_undo_.reset();
    auto items = fileops::list_trash();
    std::expected<std::size_t, std::string> purged =
        items ? fileops::purge_trash_items(*items) : std::unexpected(items.error());
    if (!purged) {
        set_status(i18n::tr_args("files-empty-trash-failed", error_args(purged.error())));
        refresh_after_change();
        return;
    }
    reload();
    // Nothing purged reads as an already empty Trash.
    set_status(*purged == 0 ? i18n::tr("files-trash-already-empty")
                            : i18n::tr_args("files-emptied-trash", count_args(*purged)));
}

}  // namespace files::app
