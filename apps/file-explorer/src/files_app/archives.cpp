// Extracting, compressing and reading archives as the window runs them: beside the window on a
// worker, one file operation at a time.
#include <sys/stat.h>

#include <algorithm>

#include "command/archive_job.hpp"
#include "command/paste_job.hpp"
#include "files_app/files_app.hpp"
#include "fileops/archive.hpp"
#include "i18n/i18n.hpp"

namespace files::app {

namespace {

// Small archives are read at once, so opening one never flashes the loading state.
constexpr std::uint64_t kReadAtOnceBytes = 4u << 20;

bool regular_file(const path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool FileExplorerWidget::background_work_running() const {
    return (paste_ && !paste_->finished()) || (archive_job_ && !archive_job_->finished()) ||
           (index_read_ && !index_read_->finished());
}

void FileExplorerWidget::start_archive_job(command::ArchiveWork work, std::vector<path> items) {
    archive_job_ = std::make_unique<command::ArchiveJob>(work, std::move(items), path(listing_.current),
                                                         [waker = waker_] { waker.wake(); });
    redraw_ = true;
}

void FileExplorerWidget::extract_browsed() {
    if (!listing_.archive) return;
    start_archive_job(command::ArchiveWork::ExtractBrowsed, {listing_.archive->archive});
}

void FileExplorerWidget::extract_selection() {
    std::vector<path> archives;
    for (const path& p : selected_paths())
        if (fileops::archive_kind(p) != fileops::ArchiveKind::None && regular_file(p)) archives.push_back(p);
    if (archives.empty()) {
        set_status(i18n::tr("files-archive-select"));
        return;
    }
    start_archive_job(command::ArchiveWork::Extract, std::move(archives));
}

void FileExplorerWidget::compress_selection() {
    auto sources = selected_paths();
    if (sources.empty()) {
        set_status(i18n::tr("files-archive-select-compress"));
        return;
    }
    start_archive_job(command::ArchiveWork::Compress, std::move(sources));
}

bool FileExplorerWidget::finish_archive_job() {
    if (!archive_job_ || !archive_job_->finished()) return false;
    auto outcome = archive_job_->take_outcome();
    archive_job_.reset();
    if (!outcome) return true;
    // What was written lies beside the archive or in the folder shown, never inside an archive.
    std::vector<path> made = outcome->folders;
    if (outcome->created) made.push_back(*outcome->created);
    if (!made.empty() && !listing_.archive) {
        load_folder(path(listing_.current));
        // What was made is selected, so it is found at once in a long folder.
        for (std::size_t i = 0; i < listing_.entries.size(); ++i)
            if (std::ranges::find(made, path(listing_.entries[i].path)) != made.end()) {
                if (selection_.selected().empty()) selection_.select_only(i);
                else selection_.apply_click(i, true, false);
                pending_scroll_to_ = i;
            }
    }
    set_status(command::archive_summary(*outcome));
    redraw_ = true;
    return true;
}

bool FileExplorerWidget::load_archive_in_background(const path& target) {
    index_read_.reset();
    auto at = model::locate_archive(target);
    if (!at) return false;
    auto& cache = fileops::ArchiveIndexCache::process();
    struct stat st {};
    if (cache.peek(at->archive) || ::stat(at->archive.c_str(), &st) != 0 ||
        std::uint64_t(st.st_size) <= kReadAtOnceBytes)
        return false;
    path archive = at->archive;
    model::begin_loading(listing_, target, std::move(at));
    index_read_ = std::make_unique<command::ArchiveIndexRead>(archive, target, listing_.load_generation,
                                                              [waker = waker_] { waker.wake(); });
    return true;
}

bool FileExplorerWidget::finish_index_read() {
    if (!index_read_ || !index_read_->finished()) return false;
    auto outcome = index_read_->take_outcome();
    path target = index_read_->target();
    bool current = index_read_->generation() == listing_.load_generation;
    index_read_.reset();
    // A later load has replaced the one this read was for.
    if (!current || !outcome) return true;
    if (outcome->error) {
        model::show_load_failure(listing_, target, *outcome->error);
    } else if (auto status = model::load_folder(listing_, target)) {
        status_message_ = *status;
    }
    listing_.next_refresh = orvo_ui::Clock::now() + model::refresh_interval(listing_.entries.size());
    redraw_ = true;
    return true;
}

}  // namespace files::app
