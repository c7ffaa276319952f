#pragma once
// The window's state for version history and conflicts: the one running resolution, the one open
// merge review, the history mode's source, and the slots their workers leave outcomes in.
#include <orvo_ui/history_mode.hpp>
#include <orvo_ui/history_view.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "files_app/files_app.hpp"
#include "files_app/result_slot.hpp"
#include "files_app/sheet.hpp"
#include "model/history.hpp"

namespace files::app {

struct PreflightResult {
    model::Uuid conflict_id;
    model::Uuid version_id;
    std::optional<model::MergePreflightProjectionV1> projection;  // none: unavailable
};

// The merge review's panel for each state of its check.
Sheet merge_review_checking_sheet(std::string_view name, std::string_view device);
Sheet merge_review_result_sheet(std::string_view name, const cmd::HistoryFile& file, const PreflightResult& r);

struct FileExplorerWidget::VersionHistory {
    // The resolution running now: its file and the text shown when it succeeds.
    std::optional<path> pending_change;
    std::string pending_success;
    std::shared_ptr<ResultSlot<std::expected<void, std::string>>> result_slot;

    struct Review {
        cmd::HistoryFile file;
        std::string name;
        model::Uuid conflict_id;
        model::Uuid version_id;
        std::uint64_t sheet_serial = 0;  // the panel it was started for
    };
    std::optional<Review> review;  // open while its check runs
    std::shared_ptr<ResultSlot<PreflightResult>> preflight_slot;

    orvo_ui::history_mode::FileHistorySource source;
    // The modal mode the source's open requests show; made with the first target.
    std::unique_ptr<orvo_ui::history_mode::HistoryView> view;
    // Workers not yet finished, counted by themselves.
    std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>>(0);
};

}  // namespace files::app
