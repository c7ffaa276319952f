#pragma once
// A paste runs on a thread of its own so the window stays live: it measures what it will copy,
// transfers the items in order, reports progress and can be cancelled between files and inside
// large files. The outcome is stored once and taken by the window at its next update.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "command/background_job.hpp"
#include "fileops/transfer.hpp"

namespace files::command {

using std::filesystem::path;

struct PasteProgress {
    std::uint64_t entries_done = 0;
    std::uint64_t entries_total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::size_t items_done = 0;  // clipboard items finished (placed or failed)
    std::size_t items_total = 0;
    bool measured = false;       // false while the sizes are still being added up
};

struct PasteOutcome {
    std::size_t items = 0;        // clipboard items
    std::size_t placed_count = 0;
    std::size_t failed = 0;       // attempted and failed (a cancelled item counts here too)
    bool cancelled = false;
    std::vector<path> kept;       // items not placed, in clipboard order: what a cut keeps
    std::vector<path> placed;     // where the placed items went
    std::vector<std::string> failures;  // "path: error"
};

// The transfers of one paste, in clipboard order, on the calling thread. A stop ends the item
// being copied as a failure would and leaves the rest unattempted.
PasteOutcome paste_items(const std::vector<path>& items, const path& destination, fileops::TransferMode mode,
                         std::stop_token stop = {}, const std::function<void(const PasteProgress&)>& progress = {});

// What started a transfer, which decides the summary the window shows when it ends.
enum class TransferOrigin { Paste, Drop };

class PasteJob {
public:
    using Clock = std::chrono::steady_clock;

    // `wake` is called from the worker (at most a few times a second, and once at the end) so the
    // window takes progress and the outcome on its own thread.
    PasteJob(std::vector<path> items, path destination, fileops::TransferMode mode, std::function<void()> wake,
             TransferOrigin origin = TransferOrigin::Paste);

    PasteProgress progress() const { return job_.progress(); }
    // The outcome once, when the worker has finished.
    std::optional<PasteOutcome> take_outcome() { return job_.take_outcome(); }
    bool finished() const { return job_.finished(); }
    void cancel() { job_.cancel(); }
    bool cancel_requested() const { return job_.cancel_requested(); }

    const path& destination() const { return destination_; }
    fileops::TransferMode mode() const { return mode_; }
    TransferOrigin origin() const { return origin_; }
    Clock::time_point started() const { return job_.started(); }

private:
    path destination_;
    fileops::TransferMode mode_;
    TransferOrigin origin_;
    BackgroundJob<PasteProgress, PasteOutcome> job_;  // last: it starts after everything it uses
};

}  // namespace files::command
