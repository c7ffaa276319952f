// The record index in the window: read a page per update into the search catalogue, watched on
// the silent refresh, and revealed when a search result is chosen.
#include "files_app/records.hpp"

#include <orvo_ui/icons.hpp>
#include <orvo_ui/search.hpp>
#include <orvo_ui/sysdirs.hpp>

#include "model/workspace.hpp"

namespace files::app {

inline constexpr std::string_view kInvalidRecordId = "invalid collaborative record id";

FileExplorerWidget::Records::Records(const FileExplorerWidget& w)
    : port(w),
      search(model::system_workspace_roots(), orvo_ui::search::SearchCatalog::global(), &orvo_ui::icons::icon_for_path,
             port) {}

void FileExplorerWidget::step_records() {
    auto step = records_->search.step();
    if (step.status) status_message_ = std::move(*step.status);
    // An open quick-open shows what was just published.
    if (step.status || (quick_open_shown_ && !step.batch.entries.empty())) redraw_ = true;
}

bool FileExplorerWidget::records_reading() const { return records_ && !records_->search.done(); }

const model::CollaborativeResults& FileExplorerWidget::collaborative_results() const {
    return records_->search.results();
}

std::expected<void, std::string> FileExplorerWidget::reveal_record(std::string_view record_id) {
    auto id = model::Uuid::parse(record_id);
    if (!id) return std::unexpected(std::string(kInvalidRecordId));
    auto found = records_->search.results().locate(*id, *attrs_);
    if (!found) return std::unexpected(found.error());
    const path target = *found;
    const path folder = target.parent_path();
    if (!folder.empty() && folder != target && !orvo_ui::sysdirs::same_path(folder, listing_.current))
        navigate_to(folder);
    // The first entry carrying the record, else the one at its path; none leaves the selection.
    const auto& entries = listing_.entries;
    std::optional<std::size_t> hit;
    for (std::size_t i = 0; i < entries.size() && !hit; ++i)
        if (entries[i].attrs().record_id == id->bytes || entries[i].path == target.native())
            hit = i;
    if (hit) select_entry(path(entries[*hit].path));
    redraw_ = true;
    return {};
}

}  // namespace files::app
