/*
 * Runs archive extraction and compression as plain functions, then wraps them in background jobs.
 * run_archive_work calls into fileops and passes each fileops progress update, together with the
 * current archive's display name, to the caller's callback. ArchiveJob hands that function to a
 * BackgroundJob, so it runs on a worker and its outcome is taken later. archive_summary turns a
 * finished outcome into the status line, and archive_progress_line turns a progress snapshot into
 * the running line. ArchiveIndexRead fills the process-wide index cache on a worker and keeps only
 * the error.
 */
#include "command/archive_job.hpp"

#include <sys/stat.h>

#include "i18n/i18n.hpp"
#include "model/utf8.hpp"

namespace files::command {

namespace {

// For messages only: the last component, converted with lossy_utf8, so it must not be used to
// reach the file again.
std::string shown_name(const path& p) { return text::lossy_utf8(p.filename().native()); }

}  // namespace

ArchiveOutcome run_archive_work(ArchiveWork work, const std::vector<path>& items, const path& current,
                                std::stop_token stop,
                                const std::function<void(const ArchiveJobProgress&)>& progress) {
    ArchiveOutcome out;
    out.work = work;
    ArchiveJobProgress p;
    fileops::ArchiveControl control;
    control.stop = stop;
    // p is captured by reference, so each fileops update replaces only the counters and keeps the
    // name set for the current archive.
    control.on_progress = [&](const fileops::ArchiveProgress& now) {
        p.now = now;
        if (progress) progress(p);
    };

    // Compress puts every item into one ZIP, so there is a single attempt and at most one failure,
    // which archive_summary reads from failures.front().
    if (work == ArchiveWork::Compress) {
        path destination = fileops::compression_destination(items, current);
        p.name = shown_name(destination);
        // Reporting once before work starts lets the running line show the destination name before
        // the first fileops update arrives.
        if (progress) progress(p);
        auto made = fileops::compress_to_zip(items, destination, &control);
        // A failed result after a stop request counts as a cancel, so a cancelled compress leaves
        // failures empty.
        if (made) out.created = *made;
        else if (stop.stop_requested()) out.cancelled = true;
        else out.failures.push_back(made.error());
        return out;
    }

    // The extract modes handle archives one by one; the stop check before each one leaves the
    // remaining archives untried.
    for (const path& archive : items) {
        if (stop.stop_requested()) {
            out.cancelled = true;
            break;
        }
        // Resetting here keeps the previous archive's counters from showing under the new name.
        p = {};
        p.name = shown_name(archive);
        if (progress) progress(p);
        path destination = fileops::extraction_destination(archive, current);
        auto written = fileops::extract_archive(archive, destination, &control);
        if (written) {
            // files adds up the entries each extraction returned; folders lists the destinations
            // in item order.
            out.files += written->size();
            out.folders.push_back(destination);
        } else if (stop.stop_requested()) {
            out.cancelled = true;
            break;
        } else if (work == ArchiveWork::ExtractBrowsed) {
            out.failures.push_back(written.error());
        } else {
            out.failures.push_back(text::lossy_utf8(archive.native()) + ": " + written.error());
        }
    }
    return out;
}

std::string archive_summary(const ArchiveOutcome& o) {
    // A lambda, so each use builds fresh MessageArgs; the partial case adds failures to its own
    // copy.
    auto count = [&] { return i18n::MessageArgs().set("count", double(o.files)); };
    if (o.work == ArchiveWork::Compress) {
        if (o.cancelled) return i18n::tr("files-archive-compress-cancelled");
        if (o.created)
            return i18n::tr_args("files-archive-created",
                                 i18n::MessageArgs().set("name", shown_name(*o.created)));
        // With neither created nor cancelled set, the error text is the first failure, or empty if
        // there is none.
        return i18n::tr_args("files-archive-create-failed",
                             i18n::MessageArgs().set("error", o.failures.empty() ? std::string() : o.failures.front()));
    }
    if (o.cancelled) return i18n::tr("files-archive-extract-cancelled");
    if (o.failures.empty()) return i18n::tr_args("files-archive-extracted", count());
    if (o.work == ArchiveWork::ExtractBrowsed)
        return i18n::tr_args("files-archive-extract-failed", i18n::MessageArgs().set("error", o.failures.front()));
    // Extract with failures still reports the files written and joins every failure with "; ",
    // e.g. "a.zip: e1; b.tar: e2".
    std::string joined;
    for (const auto& f : o.failures) {
        if (!joined.empty()) joined += "; ";
        joined += f;
    }
    return i18n::tr_args("files-archive-extracted-partial", count().set("failures", joined));
}

std::string archive_progress_line(ArchiveWork work, const ArchiveJobProgress& p) {
    const auto& n = p.now;
    auto args = i18n::MessageArgs()
                    .set("name", p.name)
                    .set("done", double(std::min(n.members_done + 1, std::max<std::uint64_t>(n.members_total, 1))))
                    .set("total", double(n.members_total))
                    .set("copied", i18n::format_size(n.bytes_done))
                    .set("size", i18n::format_size(n.bytes_total));
    if (work == ArchiveWork::Compress) return i18n::tr_args("files-archive-compressing", args);
    // Only an extraction with a known member count shows "x of y"; without a total, only the
    // counts and bytes so far are shown.
    if (n.members_total > 0) return i18n::tr_args("files-archive-extracting-of", args);
    return i18n::tr_args("files-archive-extracting", i18n::MessageArgs()
                                                         .set("name", p.name)
                                                         .set("count", double(n.members_done))
                                                         .set("size", i18n::format_size(n.bytes_done)));
}

// The worker lambda takes items and current by value, so it owns them; work_ is initialised before
// job_, whose construction starts the thread.
ArchiveJob::ArchiveJob(ArchiveWork work, std::vector<path> items, path current, std::function<void()> wake)
    : work_(work),
      job_(
          [work, items = std::move(items), current = std::move(current)](
              std::stop_token stop, const std::function<void(const ArchiveJobProgress&)>& report) {
              return run_archive_work(work, items, current, stop, report);
          },
          std::move(wake)) {}

// target_ and generation_ are set before job_ starts the worker. The worker never calls the
// report, so progress stays a default int. On success the outcome carries no data, since the index
// sits in ArchiveIndexCache.
ArchiveIndexRead::ArchiveIndexRead(path archive, path target, std::uint64_t generation, std::function<void()> wake)
    : target_(std::move(target)),
      generation_(generation),
      job_(
          [archive = std::move(archive)](std::stop_token stop, const std::function<void(const int&)>&) {
              IndexReadOutcome out;
              auto read = fileops::ArchiveIndexCache::process().get(archive, stop);
              if (!read) out.error = read.error();
              return out;
          },
          std::move(wake)) {}

}  // namespace files::command
