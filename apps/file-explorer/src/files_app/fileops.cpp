// Copy, cut and paste, new folders and files, and renaming, as the window runs them.
#include <orvo_ui/widgets.hpp>

#include <algorithm>

#include "command/archive_job.hpp"
#include "command/drop.hpp"
#include "command/paste_job.hpp"
#include "files_app/files_app.hpp"
#include "fileops/names.hpp"
#include "fileops/transfer.hpp"
#include "i18n/i18n.hpp"

namespace files::app {

namespace {

// Wraps a number as the message argument "count", passed as a double as the message formatter
// takes it.
i18n::MessageArgs count_args(std::size_t n) { return i18n::MessageArgs().set("count", double(n)); }

}  // namespace

// Selection indices outside the current listing are skipped, so a stale index after a reload
// yields no path rather than a bad access.
std::vector<path> FileExplorerWidget::selected_paths() const {
    std::vector<path> out;
    for (auto i : selection_.selected())
        if (i < listing_.entries.size()) out.emplace_back(listing_.entries[i].path);
    return out;
}

// Records the selected paths as they are now and whether a later paste moves them; nothing on disk
// changes until paste runs.
void FileExplorerWidget::copy_selection(bool cut) {
    clipboard_.paths = selected_paths();
    clipboard_.cut = cut;
    set_status(i18n::tr_args(cut ? "files-cut" : "files-copied", count_args(clipboard_.paths.size())));
}

// An empty clipboard does nothing; otherwise a paste job starts towards the folder shown at this
// moment, and finish_transfer later applies its outcome.
void FileExplorerWidget::paste() {
    if (clipboard_.paths.empty()) return;
    auto mode = clipboard_.cut ? fileops::TransferMode::Move : fileops::TransferMode::Copy;
    paste_ = std::make_unique<command::PasteJob>(clipboard_.paths, path(listing_.current), mode,
                                                 [waker = waker_] { waker.wake(); });
    redraw_ = true;
}

// True while either a paste or an archive job is held.
bool FileExplorerWidget::transfer_running() const { return paste_ || archive_job_; }

std::optional<std::chrono::steady_clock::time_point> FileExplorerWidget::transfer_started() const {
    // A paste is asked first, so its start time wins when both jobs exist.
    if (paste_) return paste_->started();
    if (archive_job_) return archive_job_->started();
    return std::nullopt;
}

void FileExplorerWidget::cancel_transfer() {
    if (paste_) paste_->cancel();
    if (archive_job_) archive_job_->cancel();
}

bool FileExplorerWidget::finish_transfer() {
    // Both finishers always run: the archive job's result is computed before the || so
    // short-circuiting can never skip it.
    bool archives = finish_index_read();
    archives = finish_archive_job() || archives;
    if (!paste_ || !paste_->finished()) return archives;
    // Everything needed is copied out before the reset below destroys the job.
    auto outcome = paste_->take_outcome();
    path destination = paste_->destination();
    auto mode = paste_->mode();
    bool moved = mode == fileops::TransferMode::Move;
    bool dropped = paste_->origin() == command::TransferOrigin::Drop;
    paste_.reset();
    // A finished job without an outcome still counts as a change, so the caller redraws.
    if (!outcome) return true;
    if (dropped) {
        // The items left the folder shown, or arrived in it or in a folder inside it.
        if (outcome->placed_count > 0) load_folder(path(listing_.current));
        if (outcome->cancelled)
            set_status(i18n::tr_args("files-drop-cancelled", i18n::MessageArgs()
                                                                 .set("count", double(outcome->placed_count))
                                                                 .set("total", double(outcome->items))));
        else
            set_status(command::drop_summary(mode, outcome->placed_count, outcome->failed, destination));
        redraw_ = true;
        return true;
    }
    // After a move the clipboard keeps only the paths the outcome reports as kept, so pasting
    // again works on just those.
    if (moved) clipboard_.paths = outcome->kept;
    // Only the folder that received the items changes on screen; another one being browsed stays.
    if (orvo_ui::sysdirs::same_path(destination, listing_.current)) load_folder(destination);
    if (outcome->cancelled) {
        set_status(i18n::tr_args("files-paste-cancelled", i18n::MessageArgs()
                                                               .set("count", double(outcome->placed_count))
                                                               .set("total", double(outcome->items))));
    } else if (outcome->failed > 0) {
        set_status(i18n::tr_args("files-pasted-with-failures", i18n::MessageArgs()
                                                                   .set("count", double(outcome->placed_count))
                                                                   .set("failed", double(outcome->failed))));
    } else {
        set_status(i18n::tr_args("files-pasted", count_args(outcome->items)));
    }
    redraw_ = true;
    return true;
}

// Nothing until a paste or archive job has run kTransferLineDelay (400 ms); then, in order, the
// cancelling notice, the archive line, or the paste's preparing or progress line.
std::optional<std::string> FileExplorerWidget::transfer_line() const {
    auto started = transfer_started();
    if (!started || now_ - *started < kTransferLineDelay) return std::nullopt;
    if (paste_ ? paste_->cancel_requested() : archive_job_->cancel_requested())
        return i18n::tr("files-transfer-cancelling");
    if (archive_job_) return command::archive_progress_line(archive_job_->work(), archive_job_->progress());
    auto p = paste_->progress();
    if (!p.measured) return i18n::tr_args("files-transfer-preparing", count_args(p.items_total));
    // Shows the item in progress, counted from one: with 3 of 10 done it reads "4 of 10", and once
    // all 10 are done the min keeps it at 10.
    return i18n::tr_args("files-transfer-progress", i18n::MessageArgs()
                                                        .set("done", double(std::min(p.items_done + 1, p.items_total)))
                                                        .set("total", double(p.items_total))
                                                        .set("copied", i18n::format_size(p.bytes_done))
                                                        .set("size", i18n::format_size(p.bytes_total)));
}

// Matches on the entry's native path string; when no entry matches, nothing is selected and no
// editor opens.
void FileExplorerWidget::select_path_and_rename(const path& p) {
    for (std::size_t i = 0; i < listing_.entries.size(); ++i)
        if (listing_.entries[i].path == p.native()) {
            selection_.select_only(i);
            begin_rename();
            return;
        }
}

void FileExplorerWidget::new_folder() {
    // The created folder's path comes back, possibly not under the default name, and is used to
    // find the entry after the reload.
    auto made = fileops::create_folder(listing_.current, i18n::tr("files-new-folder-default-name"));
    if (!made) {
        set_status(i18n::tr_args("files-new-folder-failed", i18n::MessageArgs().set("error", made.error())));
        return;
    }
    // The listing is read again first so the new entry has an index to select and rename.
    reload();
    select_path_and_rename(*made);
    set_status(i18n::tr("files-created-folder"));
}

void FileExplorerWidget::new_file(const path& template_path) {
    // A new file is a copy of the template placed in the folder shown; its resulting path is
    // selected for renaming.
    auto made = fileops::transfer_item(template_path, listing_.current, fileops::TransferMode::Copy);
    if (!made) {
        set_status(i18n::tr_args("files-new-file-failed", i18n::MessageArgs().set("error", made.error())));
        return;
    }
    reload();
    select_path_and_rename(*made);
    set_status(i18n::tr("files-created-file"));
}

void FileExplorerWidget::commit_rename() {
    if (!rename_ || rename_->index >= listing_.entries.size()) {
        end_rename();
        return;
    }
    const auto& entry = listing_.entries[rename_->index];
    auto trimmed = fileops::validate_entry_name(rename_->text);
    // Nothing typed, or the same name: the editor just closes.
    if (!trimmed && trimmed.error() == i18n::tr("files-name-empty")) {
        end_rename();
        return;
    }
    if (trimmed && *trimmed == entry.name) {
        end_rename();
        return;
    }
    // The untrimmed text is passed; rename_entry does its own checks and returns the new path.
    auto renamed = fileops::rename_entry(path(entry.path), rename_->text);
    if (!renamed) {
        // The editor stays open with what the user typed.
        set_status(i18n::tr_args("files-rename-failed", i18n::MessageArgs().set("error", renamed.error())));
        return;
    }
    end_rename();
    reload();
    // The renamed entry is found by its new path after the reload, since the old index may now
    // point elsewhere.
    for (std::size_t i = 0; i < listing_.entries.size(); ++i)
        if (listing_.entries[i].path == renamed->native()) {
            selection_.select_only(i);
            pending_scroll_to_ = i;
        }
    set_status(i18n::tr("files-renamed"));
}

}  // namespace files::app
