#pragma once
// The checked-history documents exchanged with the synchronisation service through attributes on an
// open file: history pages and versions, historical contents, restore reviews, requests and outcomes.
// Decoders are strict (a missing member, a wrong type or a wrong schema fails the whole document)
// and never throw; encoders write members in the documented order, compact.
#include "collab_types/collab_types.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace collab_types {

struct FileRestoreReviewV1 {
    std::uint16_t schema_version = 1;
    Uuid workspace_id;
    Uuid mount_lifetime;
    Uuid record_id;
    Key32 frontier{};
    friend bool operator==(const FileRestoreReviewV1&, const FileRestoreReviewV1&) = default;
};

// Restore a version, undo a restore, or redo an undone one; `target` is the version id, the restore
// intent or the undo intent respectively.
enum class RestoreOperationKind { Restore, Undo, Redo };
struct RestoreOperationV1 {
    RestoreOperationKind kind = RestoreOperationKind::Restore;
    Uuid target;
    friend bool operator==(const RestoreOperationV1&, const RestoreOperationV1&) = default;
};

struct HistoryRestoreRequest {
    std::uint16_t schema_version = 1;
    Uuid intent_id;
    FileRestoreReviewV1 review;
    RestoreOperationV1 operation;
    friend bool operator==(const HistoryRestoreRequest&, const HistoryRestoreRequest&) = default;
};

struct FileRestoreReceiptV1 {
    std::uint16_t schema_version = 1;
    Uuid intent_id;
    Uuid workspace_id;
    Uuid mount_lifetime;
    Uuid record_id;
    Uuid selected_version;
    Uuid prior_revision;
    std::string prior_reference;  // the service's own reference: a text, or another JSON value's text
    Uuid restored_revision;
    std::optional<Uuid> compensates;  // the intent this one undoes or redoes
    friend bool operator==(const FileRestoreReceiptV1&, const FileRestoreReceiptV1&) = default;
};

enum class OutcomeKind {
    Applied,
    Unchanged,
    RecoveryPending,
    ReviewRequired,
    NotVisible,
    ReadOnly,
    PendingWrites,
    UnsupportedOwner,
    Unavailable,
    InvalidRequest,
};
std::string_view to_string(OutcomeKind k);  // "applied", "recovery_pending", …

struct CheckedHistoryOutcomeV1 {
    OutcomeKind kind = OutcomeKind::Unavailable;
    std::optional<FileRestoreReceiptV1> receipt;  // applied
    std::optional<Uuid> intent_id;                // unchanged, recovery_pending
    std::optional<FileRestoreReviewV1> review;    // unchanged
    std::string reason;                           // unsupported_owner

    static CheckedHistoryOutcomeV1 of(OutcomeKind k) { return {.kind = k}; }
    friend bool operator==(const CheckedHistoryOutcomeV1&, const CheckedHistoryOutcomeV1&) = default;
};

struct CheckedHistoryReviewResponseV1 {
    std::uint16_t schema_version = 1;
    std::variant<FileRestoreReviewV1, CheckedHistoryOutcomeV1> result;  // Ok or Err
};

struct CheckedHistoryResponseV1 {
    std::uint16_t schema_version = 1;
    CheckedHistoryOutcomeV1 outcome;
};

struct FileActorV1 {
    Key32 person{};
    Key32 device{};
    friend bool operator==(const FileActorV1&, const FileActorV1&) = default;
};

enum class ProvenanceKind { Create, Edit, Rename, Move, Delete, ConflictResolution, Restore };
struct FileProvenance {
    ProvenanceKind kind = ProvenanceKind::Edit;
    std::optional<Uuid> restored_from;  // Restore only
    friend bool operator==(const FileProvenance&, const FileProvenance&) = default;
};

struct FileVersionV1 {
    Uuid id;
    Uuid record_id;
    std::vector<Uuid> parents;
    FileActorV1 actor;
    std::uint64_t timestamp_ms = 0;
    std::optional<Key32> content_hash;
    Key32 metadata_hash{};
    FileProvenance provenance;
    friend bool operator==(const FileVersionV1&, const FileVersionV1&) = default;
};

struct FileHistoryReadScopeV1 {
    Uuid workspace_id;
    Uuid mount_lifetime;
    Uuid record_id;
    Key32 frontier{};
    friend bool operator==(const FileHistoryReadScopeV1&, const FileHistoryReadScopeV1&) = default;
};

struct FileHistoryPageV1 {
    FileHistoryReadScopeV1 scope;
    std::vector<FileVersionV1> versions;  // newest first
    std::uint64_t total_versions = 0;
    std::vector<Uuid> heads;
    std::optional<Uuid> current_revision;
    std::optional<Uuid> next_after;  // ask for the page after this version; none on the last page
    friend bool operator==(const FileHistoryPageV1&, const FileHistoryPageV1&) = default;
};

struct FileHistoryVersionReadV1 {
    FileHistoryReadScopeV1 scope;
    FileVersionV1 version;
    friend bool operator==(const FileHistoryVersionReadV1&, const FileHistoryVersionReadV1&) = default;
};

using FileHistoryReadValueV1 = std::variant<FileHistoryPageV1, FileHistoryVersionReadV1>;

enum class HistoryReadError { Stale, NotVisible, MissingVersion, InvalidRequest, Unavailable, TooLarge, NoContent };
std::string_view to_string(HistoryReadError e);  // "Stale", "NotVisible", …

struct FileHistoryReadResponseV1 {
    std::uint16_t schema_version = 1;
    std::variant<FileHistoryReadValueV1, HistoryReadError> result;  // Ok or Err
};

struct ContentRevisionV1 {
    std::uint16_t schema_version = 1;
    Uuid record_id;
    Uuid version_id;
    Key32 content_hash{};
    std::uint64_t byte_len = 0;
    Key32 metadata_hash{};
    friend bool operator==(const ContentRevisionV1&, const ContentRevisionV1&) = default;
};

// ---- queries: what to read, and the attribute that answers it ---------------------------

inline constexpr std::string_view kHistoryReadPrefix = "user.zul.history-read.";
inline constexpr std::string_view kHistoryContentPrefix = "user.zul.history-content.";
inline constexpr std::uint32_t kMaxPageLimit = 256;

// A page of versions (newest first, after a version or from the newest), or one version.
struct FileHistoryReadQueryV1 {
    enum class Kind { Page, Version };
    Kind kind = Kind::Page;
    std::optional<Uuid> after;  // Page
    std::uint32_t limit = 32;   // Page, 1..kMaxPageLimit
    Uuid version_id;            // Version

    static FileHistoryReadQueryV1 page(std::optional<Uuid> after, std::uint32_t limit = 32);
    static FileHistoryReadQueryV1 version(const Uuid& id);
    // "user.zul.history-read.page.<after, 32 hex, or "first">.<limit>" or
    // "user.zul.history-read.version.<32 hex>"; at most 255 bytes.
    std::string xattr_name() const;
    // What a service reads back out of a name; nothing for any other name.
    static std::optional<FileHistoryReadQueryV1> parse_xattr_name(std::string_view name);
    friend bool operator==(const FileHistoryReadQueryV1&, const FileHistoryReadQueryV1&) = default;
};

// The recorded bytes of one version's content.
struct FileHistoryContentQueryV1 {
    Key32 content_hash{};
    Uuid version_id;
    // "user.zul.history-content.<64 hex hash>.<32 hex version>".
    std::string xattr_name() const;
    static std::optional<FileHistoryContentQueryV1> parse_xattr_name(std::string_view name);
    friend bool operator==(const FileHistoryContentQueryV1&, const FileHistoryContentQueryV1&) = default;
};

// ---- JSON ---------------------------------------------------------------------------------

std::expected<FileRestoreReviewV1, std::string> decode_restore_review(std::string_view json);
std::expected<CheckedHistoryReviewResponseV1, std::string> decode_review_response(std::string_view json);
std::expected<CheckedHistoryResponseV1, std::string> decode_checked_response(std::string_view json);
std::expected<HistoryRestoreRequest, std::string> decode_restore_request(std::string_view json);
std::expected<FileHistoryReadResponseV1, std::string> decode_history_read_response(std::string_view json);
std::expected<ContentRevisionV1, std::string> decode_content_revision(std::string_view json);

std::expected<std::string, std::string> encode(const FileRestoreReviewV1& v);
std::expected<std::string, std::string> encode(const CheckedHistoryReviewResponseV1& v);
std::expected<std::string, std::string> encode(const CheckedHistoryResponseV1& v);
std::expected<std::string, std::string> encode(const HistoryRestoreRequest& v);
std::expected<std::string, std::string> encode(const FileHistoryReadResponseV1& v);
std::expected<std::string, std::string> encode(const ContentRevisionV1& v);

}  // namespace collab_types
