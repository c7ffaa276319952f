#pragma once
// Storage and transfer state of workspace files, and the offline policy requests the user sends
// the synchronisation service: which selected entries each request applies to, what is written,
// and what the user is told. No window: the root widget shows the outcomes.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/attribute_port.hpp"
#include "model/attributes.hpp"
#include "model/documents.hpp"
#include "model/listing.hpp"

namespace files::model {

inline constexpr const char* kAttrPin = "user.orvo.pin";
inline constexpr const char* kAttrAvailabilityControl = "user.orvo.availability-control";

// ---- eligibility (an entry without a projection satisfies none) -------------------------

bool can_keep_offline(const AvailabilityProjection* a);
bool can_use_automatic_storage(const AvailabilityProjection* a);
bool is_pinned_by_parent(const AvailabilityProjection* a);
bool can_free_local_space(const AvailabilityProjection* a, bool is_dir);
bool can_retry_download(const AvailabilityProjection* a);

bool can_keep_offline(const FolderEntry& e);
bool can_use_automatic_storage(const FolderEntry& e);
bool is_pinned_by_parent(const FolderEntry& e);
bool can_free_local_space(const FolderEntry& e);
bool can_retry_download(const FolderEntry& e);

// With a projection: resident. Without: a sync state of Local or none.
bool content_is_local(const FolderEntry& e);
// The availability sentences of a row's accessible description, in order, localised.
std::vector<std::string> availability_accessible_text(const FolderEntry& e);

// ---- operations -------------------------------------------------------------------------

enum class AvailabilityOp { KeepOffline, UseAutomaticStorage, RetryDownload, FreeLocalSpace };

// Which file a refused eviction was about: the same path may name another file by the time
// the user confirms.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    std::optional<RecordId> record_id;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct PendingEviction {
    std::filesystem::path path;
    FileIdentity seen;  // at the refusal
    friend bool operator==(const PendingEviction&, const PendingEviction&) = default;
};

struct AvailabilityOutcome {
    std::string status;                   // localised
    std::size_t targets = 0;              // items a request was sent for
    std::vector<std::size_t> written;     // their indices in the entries, refused ones included
    std::vector<std::string> errors;      // "path: error" items
    std::vector<PendingEviction> pending; // evictions refused as unsafe, awaiting confirmation
    bool needs_confirmation() const { return !pending.empty(); }
};

// The selected entries the operation applies to, in selection order; indices outside the
// entries are skipped.
std::vector<std::size_t> availability_targets(AvailabilityOp op, std::span<const FolderEntry> entries,
                                              std::span<const std::size_t> selected);

// Writes the operation's request on each target through the port, one after another.
AvailabilityOutcome apply_availability(AvailabilityOp op, std::span<const FolderEntry> entries,
                                       std::span<const std::size_t> selected, AttributePort& port);

// The confirmed destructive eviction. Each item is read again first and skipped as an error
// when it is now another file, pinned, transferring or no longer eligible.
AvailabilityOutcome remove_local_copy_anyway(std::span<const PendingEviction> pending, AttributePort& port);

// The identity of the file at the path now (link not followed), its record id read through
// the port; the errno when the path cannot be examined.
std::expected<FileIdentity, int> read_file_identity(const std::filesystem::path& p, AttributePort& port);

// ---- panels -----------------------------------------------------------------------------

struct PanelText {
    std::string title;
    std::string summary;
    std::vector<std::string> details;
};

// The availability panel of the entry; none without a projection.
std::optional<PanelText> availability_panel(const FolderEntry& e);
// The destructive-eviction confirmation for that many pending paths (its warning line is
// destructive_eviction_loss()).
PanelText destructive_eviction_text(std::size_t pending_count);
std::string destructive_eviction_loss();

}  // namespace files::model
