#pragma once
// Extracting and compressing run like pastes: on a worker, with progress and Cancel, one at a
// time. The work itself is plain functions so it can be checked without a window.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "command/background_job.hpp"
#include "fileops/archive.hpp"

namespace files::command {

using std::filesystem::path;

enum class ArchiveWork {
    Extract,         // the selected archives, each beside itself
    ExtractBrowsed,  // the archive being browsed, into the folder holding it
    Compress,        // the selection into one ZIP in the current folder
};

struct ArchiveJobProgress {
    fileops::ArchiveProgress now;  // of the archive being worked on
    std::string name;              // its file name (the ZIP being written when compressing)
};

struct ArchiveOutcome {
    ArchiveWork work = ArchiveWork::Extract;
    std::size_t files = 0;              // files written by the extractions that completed
    std::vector<std::string> failures;  // extracting: "archive: error"; otherwise the one error
    std::optional<path> created;        // the ZIP written
    std::vector<path> folders;          // the folders extractions made
    bool cancelled = false;
};

// `items`: the archives to extract (Extract), the archive browsed (ExtractBrowsed), or the
// sources (Compress); `current` is the folder shown.
ArchiveOutcome run_archive_work(ArchiveWork work, const std::vector<path>& items, const path& current,
                                std::stop_token stop = {},
                                const std::function<void(const ArchiveJobProgress&)>& progress = {});

// The status line after the work.
std::string archive_summary(const ArchiveOutcome& outcome);
// The line shown while it runs.
std::string archive_progress_line(ArchiveWork work, const ArchiveJobProgress& p);

class ArchiveJob {
public:
    using Clock = std::chrono::steady_clock;
    ArchiveJob(ArchiveWork work, std::vector<path> items, path current, std::function<void()> wake);

    ArchiveWork work() const { return work_; }
    ArchiveJobProgress progress() const { return job_.progress(); }
    std::optional<ArchiveOutcome> take_outcome() { return job_.take_outcome(); }
    bool finished() const { return job_.finished(); }
    void cancel() { job_.cancel(); }
    bool cancel_requested() const { return job_.cancel_requested(); }
    Clock::time_point started() const { return job_.started(); }

private:
    ArchiveWork work_;
    BackgroundJob<ArchiveJobProgress, ArchiveOutcome> job_;  // last: it starts after everything it uses
};

// Reads an archive's index into the shared cache on a worker, so a large one never freezes the
// window; the outcome is the read's error, if any. Dropping it stops the read.
struct IndexReadOutcome {
    std::optional<std::string> error;
};
class ArchiveIndexRead {
public:
    ArchiveIndexRead(path archive, path target, std::uint64_t generation, std::function<void()> wake);
    const path& target() const { return target_; }
    std::uint64_t generation() const { return generation_; }
    bool finished() const { return job_.finished(); }
    std::optional<IndexReadOutcome> take_outcome() { return job_.take_outcome(); }

private:
    path target_;
    std::uint64_t generation_;
    BackgroundJob<int, IndexReadOutcome> job_;
};

}  // namespace files::command
