// Offline policy of the selection and the availability panel: the core decides and writes, the
// window shows the outcome and re-reads the folder so the service's answer appears.
#include "files_app/availability.hpp"

#include "files_app/files_app.hpp"
#include "i18n/i18n.hpp"

namespace files::app {

std::optional<Sheet> availability_sheet(const model::FolderEntry& e) {
    auto text = model::availability_panel(e);
    if (!text) return std::nullopt;
    Sheet s;
    s.title = std::move(text->title);
    s.summary = std::move(text->summary);
    s.details = std::move(text->details);
    return s;
}

Sheet destructive_eviction_sheet(std::vector<model::PendingEviction> pending) {
    auto text = model::destructive_eviction_text(pending.size());
    Sheet s;
    s.title = std::move(text.title);
    s.summary = std::move(text.summary);
    s.details = std::move(text.details);
    s.confirm = cmd::RemoveLocalCopyAnyway{std::move(pending)};
    s.kind = SheetKind{i18n::tr("files-destructive-eviction-confirm"), true};
    s.confirmation = true;
    return s;
}

void FileExplorerWidget::apply_availability(model::AvailabilityOp op) {
    auto outcome = model::apply_availability(op, listing_.entries, selection_.selected(), *attrs_);
    set_status(std::move(outcome.status));
    if (outcome.needs_confirmation()) open_sheet(destructive_eviction_sheet(std::move(outcome.pending)));
    if (!outcome.written.empty()) refresh_written(outcome.written);
}

void FileExplorerWidget::remove_local_copy_anyway(const std::vector<model::PendingEviction>& pending) {
    auto outcome = model::remove_local_copy_anyway(pending, *attrs_);
    set_status(std::move(outcome.status));
    refresh_now();
}

void FileExplorerWidget::show_availability(const std::optional<path>& target) {
    const auto& entries = listing_.entries;
    std::optional<std::size_t> index = selection_.focus();
    if (target) {
        index.reset();
        for (std::size_t i = 0; i < entries.size() && !index; ++i)
            if (entries[i].path == target->native()) index = i;
    }
    if (!index || *index >= entries.size()) return;
    if (auto s = availability_sheet(entries[*index])) open_sheet(std::move(*s));
}

void FileExplorerWidget::refresh_written(std::span<const std::size_t> written) {
    // Where the silent refresh would hold back, or the written entries cannot be trusted to be
    // the files they were, the whole refresh decides.
    if (rename_ || open_popup()) return refresh_now();
    switch (model::refresh_entries(listing_, written)) {
        case model::EntriesRefresh::Stale: refresh_now(); break;
        case model::EntriesRefresh::Changed: redraw_ = true; break;
        case model::EntriesRefresh::Unchanged: break;
    }
}

void FileExplorerWidget::refresh_now() {
    auto now = orvo_ui::Clock::now();
    listing_.next_refresh = now;
    refresh_silently(now);
}

}  // namespace files::app
