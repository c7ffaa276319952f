/*
 * Holds the file whose history can be opened, and records each open request for it. Only the 64
 * most recent requests are kept, and each one is passed to on_open_; without a target, open does
 * nothing and returns false.
 */
#include "orvo_ui/history_mode.hpp"

namespace orvo_ui::history_mode {

void FileHistorySource::set_target(const Uuid& target_id, std::filesystem::path path, const Uuid& record_id,
                                   std::shared_ptr<FileHistoryTransport> transport) {
    target_ = Target{target_id, std::move(path), record_id, std::move(transport)};
}

void FileHistorySource::clear_target() { target_.reset(); }

bool FileHistorySource::open(std::optional<Uuid> version) {
    if (!target_) return false;
    // Keeps only recent requests: a long session opens the mode many times.
    if (opened_.size() >= 64) opened_.erase(opened_.begin());
    opened_.push_back({target_->target_id, version});
    if (on_open_) on_open_(opened_.back());
    return true;
}

}  // namespace orvo_ui::history_mode
