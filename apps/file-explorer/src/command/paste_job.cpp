/*
 * Pastes or moves clipboard items on the calling thread and wraps that work as a PasteJob that
 * runs on a worker. paste_items first measures each item so progress has totals. It then transfers
 * the items in order through fileops::transfer_item, updating one PasteProgress from the byte and
 * entry callbacks and again after each item. PasteJob keeps destination, mode and origin for the
 * window and gives the worker lambda its own copies of the inputs.
 */
#include "command/paste_job.hpp"

#include <sys/stat.h>

#include <utility>

#include "model/utf8.hpp"

namespace files::command {

namespace {

// A move within one file system is a rename: nothing to add up, nothing copied.
bool same_file_system(const path& item, const path& folder) {
    struct stat a, b;
    // lstat judges a link by where the link itself lies, while stat follows the folder. Any failed
    // call counts as a different file system, so the item gets measured.
    return ::lstat(item.c_str(), &a) == 0 && ::stat(folder.c_str(), &b) == 0 && a.st_dev == b.st_dev;
}

}  // namespace

PasteOutcome paste_items(const std::vector<path>& items, const path& destination, fileops::TransferMode mode,
                         std::stop_token stop, const std::function<void(const PasteProgress&)>& progress) {
    PasteOutcome out;
    out.items = items.size();
    PasteProgress p;
    p.items_total = items.size();
    auto report = [&] {
        if (progress) progress(p);
    };

    // What each item will copy, so progress can say how far along the whole paste is.
    std::vector<fileops::TreeSize> sizes(items.size(), fileops::TreeSize{1, 0});
    for (std::size_t i = 0; i < items.size() && !stop.stop_requested(); ++i) {
        if (mode == fileops::TransferMode::Move && same_file_system(items[i], destination)) continue;
        if (auto s = fileops::measure_tree(items[i], stop)) sizes[i] = *s;
        p.entries_total += sizes[i].entries;
        p.bytes_total += sizes[i].bytes;
        // Running totals are reported while measuring, so the window sees them grow.
        report();
    }
    // The totals are recomputed from sizes, so skipped or unreached items still add their default
    // single entry.
    p.entries_total = p.bytes_total = 0;
    for (const auto& s : sizes) {
        p.entries_total += s.entries;
        p.bytes_total += s.bytes;
    }
    p.measured = true;
    report();

    fileops::TransferControl control;
    control.stop = stop;
    control.on_bytes = [&](std::uint64_t n) {
        p.bytes_done += n;
        report();
    };
    control.on_entry = [&] {
        ++p.entries_done;
        report();
    };
    std::uint64_t entries_before = 0, bytes_before = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (stop.stop_requested()) {
            out.cancelled = true;
            // After a stop, the remaining items are kept untried and do not count as failed.
            out.kept.insert(out.kept.end(), items.begin() + std::ptrdiff_t(i), items.end());
            break;
        }
        auto r = fileops::transfer_item(items[i], destination, mode, &control);
        if (r) {
            ++out.placed_count;
            out.placed.push_back(*r);
        } else {
            ++out.failed;
            out.kept.push_back(items[i]);
            out.failures.push_back(text::lossy_utf8(items[i].native()) + ": " + r.error());
            // A failure seen after a stop marks the paste cancelled, and the item still counts as
            // failed.
            if (stop.stop_requested()) out.cancelled = true;
        }
        // Whatever the item did, the counts now stand where its measure said they would.
        entries_before += sizes[i].entries;
        bytes_before += sizes[i].bytes;
        // The done counts snap to the measured sums. A rename reported no bytes, but its (1,0)
        // measure still moves entries on by one; a failed copy fills its unfinished share. Either
        // way, progress ends at the totals.
        p.entries_done = entries_before;
        p.bytes_done = bytes_before;
        p.items_done = i + 1;
        report();
    }
    return out;
}

PasteJob::PasteJob(std::vector<path> items, path destination, fileops::TransferMode mode, std::function<void()> wake,
                   TransferOrigin origin)
    : destination_(std::move(destination)),
      mode_(mode),
      origin_(origin),
      job_(
          [items, destination = destination_, mode](std::stop_token stop,
                                                    const std::function<void(const PasteProgress&)>& report) {
              return paste_items(items, destination, mode, stop, report);
          },
          std::move(wake), PasteProgress{.items_total = items.size()}) {}

}  // namespace files::command
