/*
 * Builds and runs the file window: create assembles the start-up state, the widgets and the
 * services in a fixed order, and load_folder is where every navigation ends, clearing per-folder
 * state before the listing changes. Thumbnails are opened from the configured cache, else a
 * private shared temporary folder, else a scratch folder kept for this run. A silent periodic
 * refresh re-reads the listing or archive index and remaps the selection, but holds off while a
 * rename or menu refers to listing positions. Clicks, zoom, rename editing, identities and status
 * text read and update the same listing, selection and status held by the widget.
 */
#include "files_app/files_app.hpp"

#include "fileops/archive.hpp"

#include <orvo_ui/gesture.hpp>

#include <safe_io/private_folder.hpp>
#include <safe_io/small_file.hpp>
#include <thumbnail/service.hpp>

#include <sys/stat.h>

#include "command/archive_job.hpp"
#include "command/paste_job.hpp"
#include "files_app/app_id.hpp"
#include "files_app/records.hpp"
#include "files_app/remote.hpp"
#include "files_app/version_history.hpp"
#include "i18n/i18n.hpp"
#include "model/utf8.hpp"
#include "model/workspace.hpp"
#include "native_observer/observer.hpp"
#include "places_sidebar/places_sidebar.hpp"
#include "toolbar/toolbar.hpp"
#include "views/file_view.hpp"

namespace files::app {

using namespace orvo_ui;

FileExplorerWidget::FileExplorerWidget() = default;
FileExplorerWidget::~FileExplorerWidget() = default;

std::unique_ptr<FileExplorerWidget> FileExplorerWidget::create(StartupMode mode) {
    // The constructor is private, so this is the only way to build the widget.
    std::unique_ptr<FileExplorerWidget> w(new FileExplorerWidget());
    w->dirs_ = compute_startup_dirs(mode);
    // The initial listing is loaded straight through the model, not load_folder, because the
    // sidebar, toolbar and records it touches do not exist yet.
    path initial = initial_folder(w->dirs_.home);
    w->zoom_ = read_zoom(w->dirs_.config);
    // The initial folder's errors are not shown: an unreadable one starts empty.
    model::load_folder(w->listing_, initial);
    w->in_workspace_ = model::in_workspace(initial);
    w->listing_.load_error.reset();
    // The first silent refresh is due 750 ms after start.
    w->listing_.next_refresh = Clock::now() + std::chrono::milliseconds(750);
    w->reload_identities();

    // Without a home folder there is nothing to classify favourites against: the list starts empty.
    if (w->dirs_.home)
        *w->favourites_ = favorites::load_favourites(w->dirs_.config, *w->dirs_.home, w->dirs_.user_dirs);
    auto sidebar = std::make_unique<places::PlacesSidebar>(
        w->favourites_, places::system_places(model::trash_files_folder()), w->queue_);
    // The raw pointer is taken before ownership moves into the shell; the shell keeps the sidebar
    // alive for the window's lifetime.
    w->sidebar_ = sidebar.get();
    w->shell_ = std::make_unique<NavShell>(std::move(sidebar), std::make_unique<Column>());
    w->rename_field_ =
        std::make_unique<TextInput>("files.rename_input", InputKind::Local, i18n::tr("files-new-name-placeholder"));
    w->retry_button_ = std::make_unique<Button>("files.retry", i18n::tr("files-try-again"), ButtonStyle::Primary);
    w->retry_button_->set_on_activate([q = w->queue_] { q->push(cmd::Reload{}); });
    w->sidebar_button_ = std::make_unique<Button>("files.sidebar_toggle", i18n::tr("files-sidebar-show"));
    w->sidebar_button_->set_icon(icons::builtin(icons::Builtin::Sidebar));
    w->sidebar_button_->set_icon_only(true);
    w->sidebar_button_->set_on_activate([q = w->queue_] { q->push(cmd::ShowSidebar{true}); });
    w->toolbar_ = std::make_unique<toolbar::Toolbar>(w->queue_, model::workspace_roots(), w->sidebar_button_.get(),
                                                    w->shell_.get());
    w->cancel_button_ = std::make_unique<Button>("files.transfer_cancel", i18n::tr("files-transfer-cancel"));
    w->cancel_button_->set_on_activate([q = w->queue_] { q->push(cmd::CancelTransfer{}); });
    w->create_menus();
    w->open_thumbnails();
    w->publish_places();
    w->reload_remote_accounts();
    // records_ is created last, so load_folder's step_records guard skips it during construction.
    w->records_ = std::make_unique<Records>(*w);
    w->step_records();
    return w;
}

void FileExplorerWidget::open_thumbnails() {
    images_ = std::make_unique<views::ThumbImageCache>();
    auto open = [](const path& dir) -> std::unique_ptr<thumbnail::service::ThumbnailService> {
        std::error_code ec;
        // A creation error is ignored; if the folder is still missing, the service's create fails
        // and the next place is tried.
        std::filesystem::create_directories(dir, ec);
        auto svc = thumbnail::service::ThumbnailService::create(dir, 4, 256, {512, 4096});
        return svc ? std::move(*svc) : nullptr;
    };
    if (dirs_.config) thumbs_ = open(dirs_.thumbnail_cache);
    if (thumbs_) return;
    // The shared temporary folder: anyone may have made the folder of this name first, and
    // whoever can write to it decides which thumbnails are shown. Used only when it is ours
    // alone; otherwise a private folder serves this run and goes with the window.
    const path tmp = temp_folder();
    const path shared = tmp / kTempThumbnailFolder;
    if (safe_io::ensure_private_folder(shared)) thumbs_ = open(shared);
    if (thumbs_) return;
    auto scratch = safe_io::ScratchFolder::create(tmp, std::string(kTempThumbnailFolder) + "-");
    // Without a scratch folder thumbs_ stays null and the window runs without thumbnails.
    if (!scratch) return;
    thumbs_scratch_ = std::make_unique<safe_io::ScratchFolder>(std::move(*scratch));
    thumbs_ = open(thumbs_scratch_->path());
    // The scratch folder is dropped when no service could use it.
    if (!thumbs_) thumbs_scratch_.reset();
}

// ---- navigation -------------------------------------------------------------------------

void FileExplorerWidget::load_folder(const path& p) {
    // Selection, clicks, drags and the rename all refer to indices in the old listing, so they are
    // cleared before it is replaced.
    selection_.clear();
    drag_candidates_.clear();
    deferred_click_.reset();
    drag_.end();
    last_click_.reset();
    rename_.reset();
    close_menus();
    clear_status();
    scroll_->x = scroll_->y = 0;
    // An archive whose index is read on a worker returns here with the listing still loading;
    // finish_index_read fills it in later.
    if (load_archive_in_background(p)) {
        in_workspace_ = false;
        reload_remote_accounts();
        redraw_ = true;
        return;
    }
    if (auto status = model::load_folder(listing_, p)) status_message_ = *status;
    in_workspace_ = model::in_workspace(listing_.current);
    // The next refresh is scheduled from the entry count, so bigger folders are re-read on the
    // interval the model gives for that size.
    listing_.next_refresh = Clock::now() + model::refresh_interval(listing_.entries.size());
    if (records_) step_records();
    reload_remote_accounts();
    redraw_ = true;
}

// The history records the move and returns the folder to load.
void FileExplorerWidget::navigate_to(const path& p) { load_folder(history_.navigate(listing_.current, p)); }

bool FileExplorerWidget::select_entry(const path& p) {
    for (std::size_t i = 0; i < listing_.entries.size(); ++i)
        if (listing_.entries[i].path == p.native()) {
            selection_.select_only(i);
            focus_ = FocusArea::List;
            pending_scroll_to_ = i;
            return true;
        }
    return false;
}

void FileExplorerWidget::go_back() {
    if (auto to = history_.back(listing_.current)) load_folder(*to);
}

void FileExplorerWidget::go_forward() {
    if (auto to = history_.forward(listing_.current)) load_folder(*to);
}

void FileExplorerWidget::go_up() {
    if (auto to = history_.up(listing_.current)) load_folder(*to);
}

void FileExplorerWidget::reload() { load_folder(path(listing_.current)); }

void FileExplorerWidget::apply_open(const model::OpenAction& action) {
    std::visit(
        [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, model::OpenNavigate>) navigate_to(a.target);
            else if constexpr (std::is_same_v<T, model::OpenStatus>) set_status(a.message);
            // No message when no application takes the document: the desktop reports that itself.
            else if constexpr (std::is_same_v<T, model::OpenDocument>) (void)model::launch_document(a.document);
        },
        action);
}

void FileExplorerWidget::open_path(const path& p) { apply_open(model::decide_open(p)); }

bool FileExplorerWidget::reload_identities() {
    auto loaded = identity_loader_.load(model::identity_directory_path(), model::unix_now_ns());
    model::TrustedIdentityDirectory next = loaded ? std::move(*loaded) : model::TrustedIdentityDirectory{};
    // A failed load compares as an empty directory, so losing the file reads as a change once.
    if (next == identities_) return false;
    identities_ = std::move(next);
    return true;
}

bool FileExplorerWidget::refresh_silently(Instant now) {
    if (!model::refresh_due(listing_, now)) return false;
    if (records_) records_->search.watch();
    if (reload_identities()) redraw_ = true;
    // An open menu's items name entries by their place in the listing as it was shown.
    if (rename_ || open_popup()) return false;
    if (listing_.archive) {
        // The kept index stands while the archive file is unchanged; a changed one is read again.
        if (!listing_.loading && !fileops::ArchiveIndexCache::process().peek(listing_.archive->archive)) {
            auto keep = status_message_;
            reload();
            // A status shown before the reload survives it unless the reload itself produced an
            // error.
            if (!listing_.load_error && keep) status_message_ = keep;
            return true;
        }
        return false;
    }
    // The model re-reads the folder and maps the old selection and focus onto the new entries.
    auto r = model::refresh_listing(listing_, selection_.selected(), selection_.focus());
    if (!r.changed) return false;
    selection_.set(std::move(r.selection), r.focus);
    // A remembered click whose index now lies past the end could turn a later click into an open
    // of another entry.
    if (last_click_ && last_click_->index >= listing_.entries.size()) last_click_.reset();
    return true;
}

std::string FileExplorerWidget::status_line_text() const {
    if (auto line = transfer_line()) return *line;
    return model::status_line_text(status_message_, listing_.entries.size(), selection_.selected().size());
}

std::optional<path> FileExplorerWidget::click_entry(std::size_t index) {
    if (index >= listing_.entries.size()) return std::nullopt;
    // A second click on the same entry within the platform's multi-click interval opens it;
    // resetting last_click_ keeps a third click from opening it again.
    if (last_click_ && last_click_->index == index && now_ - last_click_->at < gesture::multi_click_interval()) {
        last_click_.reset();
        return listing_.entries[index].path;
    }
    selection_.select_only(index);
    last_click_ = LastClick{index, now_};
    return std::nullopt;
}

void FileExplorerWidget::set_zoom(int level) {
    // The level is clamped first; for example zoom 2 gives item_scale 1.0 + 0.15 × 2 = 1.3.
    level = std::clamp(level, kZoomMin, kZoomMax);
    if (level == zoom_) return;
    zoom_ = level;
    redraw_ = true;
    if (!dirs_.config) return;
    std::error_code ec;
    std::filesystem::create_directories(*dirs_.config, ec);
    // Failures are ignored: the level still applies until exit. Whatever is in the file's place
    // and is not a file (a FIFO would block the window) is left alone.
    (void)safe_io::replace_file(*dirs_.config / "zoom", std::to_string(level), 0644);
}

bool FileExplorerWidget::in_trash() const {
    auto trash = model::trash_files_folder();
    return trash && orvo_ui::sysdirs::same_path(listing_.current, *trash);
}

void FileExplorerWidget::begin_rename() {
    auto f = selection_.focus();
    if (!f || *f >= listing_.entries.size()) return;
    rename_ = InlineRename{*f, listing_.entries[*f].name};
    clear_status();
    rename_field_->set_text(rename_->text);
    // The name without its extension is selected, so typing replaces just that.
    const auto& e = listing_.entries[*f];
    // Folders and names with no dot or only a leading dot select the whole name: "report.pdf"
    // selects "report", while ".bashrc" selects everything.
    std::size_t dot = e.is_dir ? std::string::npos : rename_->text.rfind('.');
    rename_field_->select_range(0, dot == std::string::npos || dot == 0 ? rename_->text.size() : dot);
    rename_field_->set_focused(true);
    pending_scroll_to_ = *f;
}

void FileExplorerWidget::end_rename() {
    rename_.reset();
    rename_field_->set_text({});
    rename_field_->set_focused(false);
}

std::optional<std::string> FileExplorerWidget::window_title() const { return i18n::tr("files-app-title"); }

std::optional<std::string> FileExplorerWidget::observer_snapshot() const {
    return native_observer::observer_snapshot(*this);
}

}  // namespace files::app
