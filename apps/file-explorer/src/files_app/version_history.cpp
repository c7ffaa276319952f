// Conflict resolution, the merge review and the history mode's target, as the window runs them.
// Workers are detached: a service that never answers must not hold the window open, so each one
// owns what it touches (its slot, its inputs) and the port outlives the window.
#include "files_app/version_history.hpp"

#include <charconv>
#include <thread>

#include "i18n/i18n.hpp"
#include "model/utf8.hpp"

namespace files::app {

using collab_types::ConflictStrategy;

// Builds the panel shown while the merge preflight runs: the file name in the title, a checking
// summary and the incoming device in the details. It sets no confirm action, so nothing can be
// applied before the result arrives.
Sheet merge_review_checking_sheet(std::string_view name, std::string_view device) {
    Sheet s;
    s.title = i18n::tr_args("files-merge-review-title", i18n::MessageArgs().set("name", name));
    s.summary = i18n::tr("files-merge-review-checking");
    s.details = {i18n::tr_args("files-merge-review-incoming", i18n::MessageArgs().set("device", device)),
                 i18n::tr("files-merge-review-checking-detail")};
    return s;
}

// Chooses one of three panels from the preflight. No projection gives "needs review" with a
// no-apply note. A projection that is not safe shows its explanation and diff, but still no apply.
// Only a safe projection adds the undo note and a confirmation carrying ApplySafeMerge for this
// file, conflict and version.
Sheet merge_review_result_sheet(std::string_view name, const cmd::HistoryFile& file, const PreflightResult& r) {
    Sheet s;
    s.title = i18n::tr_args("files-merge-review-title", i18n::MessageArgs().set("name", name));
    if (!r.projection) {
        s.summary = i18n::tr("files-merge-review-needs-review");
        s.details = {i18n::tr("files-merge-review-unavailable"), i18n::tr("files-merge-review-no-apply")};
        return s;
    }
    const auto& p = *r.projection;
    s.details = {p.explanation, p.diff_summary};
    if (!p.safe) {
        s.summary = i18n::tr("files-merge-review-needs-review");
        s.details.push_back(i18n::tr("files-merge-review-no-apply"));
        return s;
    }
    s.summary = i18n::tr("files-merge-review-safe");
    s.details.push_back(i18n::tr("files-merge-review-undo"));
    s.kind = SheetKind{i18n::tr("files-merge-apply-safe"), false};
    s.loss = i18n::tr("files-merge-apply-safe-detail");
    // The ids come from the result, which finish_history_work has already matched against the open
    // review before it builds this panel.
    s.confirm = cmd::ApplySafeMerge{file, r.conflict_id, r.version_id};
    s.confirmation = true;
    return s;
}

namespace {

// The focused entry's file and record id, when it has a history.
std::optional<std::pair<const model::FolderEntry*, model::Uuid>> focused_history(
    const model::Listing& l, const orvo_ui::selection::SelectionModel& sel) {
    // The focus is an index; the bounds check turns a focus past the current entries into no
    // history rather than an out-of-range read.
    auto i = sel.focus();
    if (!i || *i >= l.entries.size()) return std::nullopt;
    const auto& e = l.entries[*i];
    const auto& h = e.attrs().history;
    if (!h) return std::nullopt;
    // An entry whose record id does not parse as a UUID counts as having no history.
    auto id = model::Uuid::parse(h->record_id);
    if (!id) return std::nullopt;
    return std::pair{&e, *id};
}

// The worker is counted in before its thread starts and counted out only after fn returns, so
// history_work_running sees it for its whole run. The thread holds its own copy of the shared
// counter, so the counter outlives the window. The waker then lets the window collect the result
// on its own thread.
template <class Fn>
void run_detached(const std::shared_ptr<std::atomic<int>>& running, orvo_ui::Waker waker, Fn fn) {
    running->fetch_add(1);
    std::thread([running, waker, fn = std::move(fn)]() mutable {
        fn();
        running->fetch_sub(1);
        waker.wake();
    }).detach();
}

}  // namespace

// With no history state yet, it returns a function-local empty source, so callers always get a
// valid reference.
const orvo_ui::history_mode::FileHistorySource& FileExplorerWidget::history_source() const {
    static const orvo_ui::history_mode::FileHistorySource none;
    return version_history_ ? version_history_->source : none;
}

bool FileExplorerWidget::history_work_running() const {
    if (!version_history_) return false;
    // The history mode's own calls count too, also those of a closed session: they read through
    // the same port.
    return version_history_->running->load() > 0 ||
           (version_history_->view && version_history_->view->calls_running() > 0);
}

// Rereads the file's history from the attribute port now and compares record ids. A command for a
// file whose record has changed or vanished since is refused with a status hint instead of being
// run.
bool FileExplorerWidget::history_file_current(const cmd::HistoryFile& f) {
    auto h = model::read_history(*attrs_, f.path);
    auto id = h ? model::Uuid::parse(h->record_id) : std::nullopt;
    if (id && *id == f.record_id) return true;
    set_status(i18n::tr("files-select-file-with-history"));
    return false;
}

// Null unless the view has been made and is open now.
orvo_ui::history_mode::HistoryView* FileExplorerWidget::history_view() const {
    return version_history_ && version_history_->view && version_history_->view->is_open() ? version_history_->view.get()
                                                                                          : nullptr;
}

namespace {

std::unique_ptr<orvo_ui::history_mode::HistoryView> make_history_view() {
    using namespace orvo_ui::history_mode;
    // Turns the history mode's text arguments into catalogue arguments. An argument flagged as a
    // number is passed as an integer, so plural rules apply, when from_chars reads one from its
    // start. Otherwise, including on overflow, the raw text is passed.
    auto lookup = [](std::string_view id, const std::vector<TextArg>& args) {
        i18n::MessageArgs a;
        for (const auto& x : args) {
            long long n = 0;
            if (x.number && std::from_chars(x.value.data(), x.value.data() + x.value.size(), n).ec == std::errc())
                a.set(x.name, n);
            else
                a.set(x.name, x.value);
        }
        return i18n::tr_args(id, a);
    };
    auto time = [](std::uint64_t ms) { return i18n::format_timestamp_ms(std::int64_t(ms)); };
    return std::make_unique<HistoryView>(HistoryTargetRegistration{"selected-file", "Selected file", &model::history_preview},
                                         lookup, time);
}

}  // namespace

// Makes the state and the view on first use, then points the source at the focused entry. It
// clears the target and returns false when the focus has no readable history, or when the file
// cannot be opened. A target with the same path and record id is kept as it is. Otherwise a new
// target is installed with a fresh random target id and a transport over the attribute port.
bool FileExplorerWidget::sync_history_target() {
    if (!version_history_) version_history_ = std::make_unique<VersionHistory>();
    auto& vh = *version_history_;
    if (!vh.view) {
        vh.view = make_history_view();
        // Open requests whose target id is not the current target's are ignored, so a request for
        // a target replaced since is dropped.
        vh.source.set_on_open([this](const orvo_ui::history_mode::FileHistorySource::OpenRequest& r) {
            auto& v = *version_history_;
            const auto& t = v.source.target();
            if (!t || t->target_id != r.target_id) return;
            close_menus();
            v.view->open(*t, r.version);
            redraw_ = true;
        });
    }
    auto focused = focused_history(listing_, selection_);
    if (!focused) {
        vh.source.clear_target();
        set_status(i18n::tr("files-select-file-with-history"));
        return false;
    }
    path p(focused->first->path);
    const auto& current = vh.source.target();
    if (current && current->path == p && current->record_id == focused->second) return true;
    auto fd = model::open_history_target(p);
    if (!fd) {
        vh.source.clear_target();
        set_status(i18n::tr("files-select-file-with-history"));
        return false;
    }
    auto& port = *attrs_;
    vh.source.set_target(model::random_uuid_v4(), p, focused->second,
                         std::make_shared<model::AttributeHistoryTransport>(port, std::move(*fd)));
    return true;
}

// Allows one resolution at a time: a second request while one is pending is refused. After the
// currency check it shows a status for the strategy and records the file and success text. It
// gives the worker a fresh slot and writes the control record off the window thread;
// finish_history_work reports the outcome.
void FileExplorerWidget::resolve_conflict(const cmd::ResolveConflict& r) {
    if (!version_history_) version_history_ = std::make_unique<VersionHistory>();
    auto& vh = *version_history_;
    if (vh.pending_change) {
        set_status(i18n::tr("files-history-change-pending"));
        return;
    }
    if (!history_file_current(r.file)) return;
    switch (r.strategy) {
        case ConflictStrategy::KeepCurrent: set_status(i18n::tr("files-keeping-current")); break;
        case ConflictStrategy::UseOther: set_status(i18n::tr("files-applying-other")); break;
        case ConflictStrategy::KeepBoth: set_status(i18n::tr("files-strategy-keep-both")); break;
        case ConflictStrategy::Merge: set_status(i18n::tr("files-merging-versions")); break;
    }
    vh.pending_change = r.file.path;
    vh.pending_success = i18n::tr("files-conflict-resolved-signed");
    vh.result_slot = std::make_shared<ResultSlot<std::expected<void, std::string>>>();
    auto* port = attrs_;
    // The worker captures the port pointer and a copy of the command, not the widget.
    run_detached(vh.running, waker_, [slot = vh.result_slot, port, r] {
        slot->put(model::write_history_control(*port, r.file.path, r.conflict_id, r.strategy, r.version_id));
    });
}

// Opens the checking panel first, then stores the review with the sheet_serial_ read after that.
// This ties the coming result to the panel that is open now.
void FileExplorerWidget::open_merge_review(const cmd::OpenMergeReview& r) {
    if (!version_history_) version_history_ = std::make_unique<VersionHistory>();
    auto& vh = *version_history_;
    if (!history_file_current(r.file)) return;
    auto name = text::lossy_utf8(r.file.path.filename().native());
    open_sheet(merge_review_checking_sheet(name, r.device));
    vh.review = VersionHistory::Review{r.file, name, r.conflict_id, r.version_id, sheet_serial_};
    // A slot per review: an older check's late result lands in its own slot and is dropped with it.
    vh.preflight_slot = std::make_shared<ResultSlot<PreflightResult>>();
    auto* port = attrs_;
    run_detached(vh.running, waker_, [slot = vh.preflight_slot, port, r] {
        slot->put({r.conflict_id, r.version_id, model::read_merge_preflight(*port, r.file.path, r.conflict_id)});
    });
}

// Collects whatever the two slots hold and returns whether either one delivered.
bool FileExplorerWidget::finish_history_work() {
    if (!version_history_) return false;
    auto& vh = *version_history_;
    bool changed = false;
    if (vh.result_slot)
        if (auto outcome = vh.result_slot->take()) {
            changed = true;
            vh.result_slot.reset();
            // resolve_conflict sets pending_change whenever it sets result_slot, so the
            // dereference holds here.
            auto p = *std::exchange(vh.pending_change, std::nullopt);
            auto success = std::exchange(vh.pending_success, {});
            if (!*outcome) {
                set_status(outcome->error());
            } else {
                set_status(success.empty() ? i18n::tr("files-history-change-saved") : success);
                // On success, rereads the history and gives every listing entry with this path a
                // copy of its collab fields. The copy holds the new projection, or null when no
                // history remains, so rows show the resolution without a reload.
                auto h = model::read_history(*attrs_, p);
                for (auto& e : listing_.entries)
                    if (path(e.path) == p) {
                        auto fields = std::make_shared<model::CollabFields>(e.attrs());
                        fields->history = h ? std::make_shared<const model::HistoryProjection>(std::move(*h)) : nullptr;
                        e.collab = std::move(fields);
                    }
            }
        }
    if (vh.preflight_slot)
        if (auto result = vh.preflight_slot->take()) {
            changed = true;
            vh.preflight_slot.reset();
            // Only the panel this check was started for takes its result.
            const auto& r = vh.review;
            // A result for another conflict or version, for a replaced panel, or with no sheet
            // open is dropped. The review itself is then left as it is.
            if (r && r->conflict_id == result->conflict_id && r->version_id == result->version_id &&
                r->sheet_serial == sheet_serial_ && sheet_) {
                auto review = *std::exchange(vh.review, std::nullopt);
                open_sheet(merge_review_result_sheet(review.name, review.file, *result));
            }
        }
    return changed;
}

}  // namespace files::app
