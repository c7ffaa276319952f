/*
 * Decides which folder entries each offline-storage operation applies to, writes the matching
 * request attribute through an AttributePort, and turns the results into localised status,
 * accessibility and panel text. The eligibility predicates read the entry's availability
 * projection. apply_availability filters the selection with them and writes one attribute per
 * target. When a FreeLocalSpace write is refused with EBUSY, it records the file's device, inode
 * and record id as a pending eviction. remove_local_copy_anyway takes those pending items after
 * the user confirms, examines each path again, and sends the destructive request only if the file
 * is unchanged and still eligible.
 */
#include "model/availability.hpp"

#include <cerrno>
#include <cstdint>
#include <limits>

#include "i18n/i18n.hpp"
#include "model/sys.hpp"
#include "model/utf8.hpp"

namespace files::model {

namespace {

using Projection = AvailabilityProjection;

// Null when the entry carries no availability projection; every eligibility predicate below
// answers false for null.
const Projection* projection_of(const FolderEntry& e) { return e.attrs().availability.get(); }

// Clamps an unsigned count to the int64_t range a message argument takes: 42 passes unchanged,
// 2^64-1 becomes 2^63-1.
std::int64_t capped(std::uint64_t n) {
    constexpr auto max = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    return std::int64_t(n > max ? max : n);
}

i18n::MessageArgs count_args(std::size_t n) { return i18n::MessageArgs().set("count", capped(n)); }

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    // The separator goes only between items, so {"a","b","c"} gives "a; b; c" and an empty list
    // gives an empty string.
    for (const auto& i : items) out += (out.empty() ? "" : "; ") + i;
    return out;
}

// The native path bytes are converted lossily, so a name that is not valid UTF-8 still yields a
// readable "path: error" item.
std::string error_item(const std::filesystem::path& p, std::string_view error) {
    return text::lossy_utf8(p.native()) + ": " + std::string(error);
}

std::string failed_status(const char* id, const std::vector<std::string>& errors) {
    return i18n::tr_args(id, i18n::MessageArgs().set("errors", joined(errors)));
}

// Uses the FolderEntry overloads, so FreeLocalSpace also checks that the entry is not a directory.
bool eligible(AvailabilityOp op, const FolderEntry& e) {
    switch (op) {
        case AvailabilityOp::KeepOffline: return can_keep_offline(e);
        case AvailabilityOp::UseAutomaticStorage: return can_use_automatic_storage(e);
        case AvailabilityOp::RetryDownload: return can_retry_download(e);
        case AvailabilityOp::FreeLocalSpace: return can_free_local_space(e);
    }
    return false;
}

// Per operation: the attribute written, the value written, and the message ids for the no-target,
// failed and started statuses.
struct OpWords {
    const char* attribute;
    const char* value;
    const char* none;     // no target
    const char* failed;   // with $errors
    const char* started;  // with $count
};

OpWords words(AvailabilityOp op) {
    switch (op) {
        case AvailabilityOp::KeepOffline:
            // KeepOffline and UseAutomaticStorage write the same pin attribute with different
            // values, while RetryDownload and FreeLocalSpace share the control attribute.
            return {kAttrPin, "pinned", "files-no-pin-needed", "files-offline-policy-failed", "files-keeping-offline"};
        case AvailabilityOp::UseAutomaticStorage:
            return {kAttrPin, "automatic", "files-no-direct-pin", "files-offline-policy-failed", "files-using-automatic"};
        case AvailabilityOp::RetryDownload:
            return {kAttrAvailabilityControl, "retry", "files-no-retryable-transfer", "files-retry-failed",
                    "files-retrying-transfers"};
        case AvailabilityOp::FreeLocalSpace:
            return {kAttrAvailabilityControl, "evict", "files-no-local-space-releasable",
                    "files-free-local-space-failed", "files-freeing-local-space"};
    }
    return {};
}

// Any failure from the port gives no record id instead of an error, so the identity still carries
// device and inode.
std::optional<RecordId> read_record_id_through(const std::filesystem::path& p, AttributePort& port) {
    auto bytes = port.get(p, kAttrRecordId, 16);
    if (!bytes) return std::nullopt;
    return parse_record_id(*bytes);
}

}  // namespace

// ---- eligibility ------------------------------------------------------------------------

bool can_keep_offline(const Projection* a) { return a && a->policy == StoragePolicy::Automatic; }

// An entry pinned only through its parent's policy is excluded; only a direct pin can be switched
// back to automatic here.
bool can_use_automatic_storage(const Projection* a) {
    return a && a->policy == StoragePolicy::Pinned && !a->policy_inherited;
}

bool is_pinned_by_parent(const Projection* a) { return a && a->policy_inherited; }

// Requires a non-directory under direct automatic policy with no transfer running and at least
// some content resident, meaning Partial or Resident.
bool can_free_local_space(const Projection* a, bool is_dir) {
    return a && !is_dir && a->policy == StoragePolicy::Automatic && !a->policy_inherited &&
           a->transfer.phase == TransferPhase::Idle && a->residency.state != ResidencyState::NotResident;
}

// A Partial file qualifies as well as a NotResident one, provided no transfer is running.
bool can_retry_download(const Projection* a) {
    return a && a->residency.state != ResidencyState::Resident && a->transfer.phase == TransferPhase::Idle;
}

bool can_keep_offline(const FolderEntry& e) { return can_keep_offline(projection_of(e)); }
bool can_use_automatic_storage(const FolderEntry& e) { return can_use_automatic_storage(projection_of(e)); }
bool is_pinned_by_parent(const FolderEntry& e) { return is_pinned_by_parent(projection_of(e)); }
// The directory flag comes from the entry itself, not from the projection.
bool can_free_local_space(const FolderEntry& e) { return can_free_local_space(projection_of(e), e.is_dir); }
bool can_retry_download(const FolderEntry& e) { return can_retry_download(projection_of(e)); }

// With a projection, only Resident counts as local and Partial does not. Without one, an
// Unrecognised sync state also counts as local.
bool content_is_local(const FolderEntry& e) {
    const CollabFields& c = e.attrs();
    if (c.availability) return c.availability->residency.state == ResidencyState::Resident;
    return c.sync == SyncState::Local || c.sync == SyncState::Unrecognised;
}

std::vector<std::string> availability_accessible_text(const FolderEntry& e) {
    std::vector<std::string> out;
    const CollabFields& c = e.attrs();
    const Projection* a = c.availability.get();
    // Without a projection the sync state alone decides, and Unrecognised adds no sentence, so the
    // list can come back empty.
    if (!a) {
        switch (c.sync) {
            case SyncState::Local: out.push_back(i18n::tr("files-a11y-available-offline")); break;
            case SyncState::Projected: out.push_back(i18n::tr("files-a11y-online-only")); break;
            case SyncState::Downloading: out.push_back(i18n::tr("files-a11y-downloading")); break;
            case SyncState::Unrecognised: break;
        }
        return out;
    }
    // Stays as the failure sentence whenever last_error is set, whatever the phase.
    const char* state = "files-a11y-transfer-failed";
    if (!a->transfer.last_error) switch (a->transfer.phase) {
            case TransferPhase::Queued: state = "files-a11y-transfer-queued"; break;
            case TransferPhase::Downloading: state = "files-a11y-downloading"; break;
            case TransferPhase::Uploading: state = "files-a11y-uploading"; break;
            case TransferPhase::Verifying: state = "files-a11y-verifying"; break;
            case TransferPhase::Idle:
                switch (a->residency.state) {
                    case ResidencyState::NotResident: state = "files-a11y-online-only"; break;
                    case ResidencyState::Partial: state = "files-a11y-partly-offline"; break;
                    case ResidencyState::Resident: state = "files-a11y-available-offline"; break;
                }
                break;
        }
    out.push_back(i18n::tr(state));
    if (a->policy == StoragePolicy::Pinned)
        out.push_back(i18n::tr(a->policy_inherited ? "files-a11y-kept-offline-parent" : "files-a11y-kept-offline"));
    // The replica sentence is always added, after the state and any pin sentence, so a row with a
    // projection has two or three sentences.
    if (!a->replicas.known) out.push_back(i18n::tr("files-a11y-replica-unknown"));
    else
        out.push_back(i18n::tr(a->replicas.durable > 0 ? "files-a11y-durably-replicated"
                                                       : "files-a11y-not-durably-replicated"));
    return out;
}

// ---- operations -------------------------------------------------------------------------

std::vector<std::size_t> availability_targets(AvailabilityOp op, std::span<const FolderEntry> entries,
                                              std::span<const std::size_t> selected) {
    std::vector<std::size_t> out;
    // Keeps selection order and any duplicate index; an index at or past entries.size() is dropped
    // rather than treated as an error.
    for (auto i : selected)
        if (i < entries.size() && eligible(op, entries[i])) out.push_back(i);
    return out;
}

std::expected<FileIdentity, int> read_file_identity(const std::filesystem::path& p, AttributePort& port) {
    // The stat does not follow a symlink, so the identity is that of the link itself; its errno is
    // returned as the error.
    auto st = sys::stat_no_follow(p);
    if (!st) return std::unexpected(st.error());
    return FileIdentity{st->st_dev, st->st_ino, read_record_id_through(p, port)};
}

AvailabilityOutcome apply_availability(AvailabilityOp op, std::span<const FolderEntry> entries,
                                       std::span<const std::size_t> selected, AttributePort& port) {
    AvailabilityOutcome out;
    const OpWords w = words(op);
    auto targets = availability_targets(op, entries, selected);
    // With no eligible target, nothing is written through the port: targets stays 0 and written
    // stays empty.
    if (targets.empty()) {
        out.status = i18n::tr(w.none);
        return out;
    }
    out.targets = targets.size();
    // Every target is listed in written before any write, so failed and refused ones are included
    // too.
    out.written = targets;
    for (auto i : targets) {
        std::filesystem::path p(entries[i].path);
        auto r = port.set(p, w.attribute, w.value);
        if (r) continue;
        // Only for FreeLocalSpace is EBUSY a refusal awaiting confirmation; for the other
        // operations it is reported like any other error.
        if (op == AvailabilityOp::FreeLocalSpace && r.error() == EBUSY) {
            // What the user confirms must be this file, not whatever takes its name later.
            auto seen = read_file_identity(p, port);
            // If the identity cannot be read, the path becomes an error instead of a pending item,
            // because nothing could be checked at confirmation.
            if (seen) out.pending.push_back({std::move(p), *seen});
            else out.errors.push_back(error_item(p, sys::error_text(seen.error())));
            continue;
        }
        out.errors.push_back(error_item(p, sys::error_text(r.error())));
    }
    // Errors outrank pending items: with one error and one refusal among three targets, the status
    // is the failure text, though pending is still filled and needs_confirmation() is true.
    if (!out.errors.empty()) out.status = failed_status(w.failed, out.errors);
    else if (!out.pending.empty()) out.status = i18n::tr("files-eviction-needs-confirmation");
    else out.status = i18n::tr_args(w.started, count_args(out.targets));
    return out;
}

AvailabilityOutcome remove_local_copy_anyway(std::span<const PendingEviction> pending, AttributePort& port) {
    AvailabilityOutcome out;
    // Counts every pending item, including those later skipped as errors.
    out.targets = pending.size();
    for (const auto& item : pending) {
        const auto& p = item.path;
        auto st = sys::stat_no_follow(p);
        if (!st) {
            out.errors.push_back(error_item(p, sys::error_text(st.error())));
            continue;
        }
        // The identity is rebuilt the same way as at the refusal. A record id that was missing
        // then but readable now, or the reverse, counts as another file.
        FileIdentity now{st->st_dev, st->st_ino, read_record_id_through(p, port)};
        if (now != item.seen) {
            out.errors.push_back(error_item(p, "replaced by another file since the removal was refused"));
            continue;
        }
        // The availability is read fresh from the file, not from any projection cached when the
        // refusal happened.
        auto bytes = port.get(p, kAttrAvailability, kAvailabilityBound);
        auto a = bytes ? decode_availability(*bytes) : std::nullopt;
        const char* why = nullptr;
        // The checks run from most specific reason to least. A pin, direct or inherited, is
        // reported as "now kept offline" before the general eligibility test is reached.
        if (!a) why = "no longer eligible for removal";
        else if (a->policy == StoragePolicy::Pinned) why = "now kept offline";
        else if (a->transfer.phase != TransferPhase::Idle) why = "a transfer is in progress";
        else if (!can_free_local_space(&*a, S_ISDIR(st->st_mode))) why = "no longer eligible for removal";
        if (why) {
            out.errors.push_back(error_item(p, why));
            continue;
        }
        // Only this call asks for the destructive eviction; apply_availability writes the plain
        // "evict" value.
        if (auto r = port.set(p, kAttrAvailabilityControl, "evict-destructive"); !r)
            out.errors.push_back(error_item(p, sys::error_text(r.error())));
    }
    // Reached with no errors only when every item was sent, so pending.size() equals the number
    // requested.
    out.status = out.errors.empty() ? i18n::tr_args("files-destructive-eviction-started", count_args(pending.size()))
                                    : failed_status("files-free-local-space-failed", out.errors);
    return out;
}

// ---- panels -----------------------------------------------------------------------------

std::optional<PanelText> availability_panel(const FolderEntry& e) {
    const Projection* a = projection_of(e);
    // An entry without a projection has no panel at all.
    if (!a) return std::nullopt;
    PanelText t;
    t.title = i18n::tr_args("files-availability-title", i18n::MessageArgs().set("name", e.name));
    // The same capped byte count serves both the partly-stored and the stored summary.
    auto bytes = i18n::MessageArgs().set("bytes", capped(a->residency.resident_bytes));
    switch (a->residency.state) {
        case ResidencyState::NotResident: t.summary = i18n::tr("files-not-stored"); break;
        case ResidencyState::Partial: t.summary = i18n::tr_args("files-partly-stored", bytes); break;
        case ResidencyState::Resident: t.summary = i18n::tr_args("files-stored", bytes); break;
    }
    if (a->policy == StoragePolicy::Automatic) t.details.push_back(i18n::tr("files-automatic-storage"));
    else t.details.push_back(i18n::tr(a->policy_inherited ? "files-kept-offline-parent" : "files-kept-offline"));
    if (a->replicas.known)
        t.details.push_back(i18n::tr_args("files-replica-counts", i18n::MessageArgs()
                                                                      .set("reachable", a->replicas.reachable)
                                                                      .set("durable", a->replicas.durable)));
    else t.details.push_back(i18n::tr("files-replica-unverified"));
    // A recorded transfer error replaces the phase line and is shown as the text the projection
    // holds.
    if (a->transfer.last_error) {
        t.details.push_back(*a->transfer.last_error);
    } else {
        // Idle keeps this default, so every projection without a last_error gets exactly one
        // transfer-state line.
        const char* phase = "files-transfer-idle";
        switch (a->transfer.phase) {
            case TransferPhase::Idle: break;
            case TransferPhase::Queued: phase = "files-transfer-queued"; break;
            case TransferPhase::Downloading: phase = "files-transfer-downloading"; break;
            case TransferPhase::Uploading: phase = "files-transfer-uploading"; break;
            case TransferPhase::Verifying: phase = "files-transfer-verifying"; break;
        }
        t.details.push_back(i18n::tr_args("files-transfer-state", i18n::MessageArgs().set("state", i18n::tr(phase))));
    }
    return t;
}

// The count is only interpolated into the summary; the title and the three warning details are
// fixed, in this order.
PanelText destructive_eviction_text(std::size_t pending_count) {
    PanelText t;
    t.title = i18n::tr("files-destructive-eviction-title");
    t.summary = i18n::tr_args("files-destructive-eviction-summary", count_args(pending_count));
    for (const char* id : {"files-destructive-eviction-no-replica", "files-destructive-eviction-loss",
                           "files-destructive-eviction-protected"})
        t.details.push_back(i18n::tr(id));
    return t;
}

// Uses the same message id as the second detail of destructive_eviction_text.
std::string destructive_eviction_loss() { return i18n::tr("files-destructive-eviction-loss"); }

}  // namespace files::model
