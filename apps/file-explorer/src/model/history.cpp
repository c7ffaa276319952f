/*
 * Presents and requests file history: labels provenance, picks a restore candidate, builds
 * conflict-resolution menu items, previews historical content, and maps errno values to history
 * errors and checked outcomes. The conflict control, merge preflight and history projection are
 * written or read by path through an AttributePort. AttributeHistoryTransport instead reads and
 * writes attributes on a file descriptor, which open_history_target can supply as a regular file
 * opened without following a link. Every transport read asks for one byte more than its bound and
 * checks any decoded document for schema version 1. restore writes the request and then reads the
 * result stored under the request's intent id.
 */
#include "model/history.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "i18n/i18n.hpp"
#include "model/json_decode.hpp"
#include "model/utf8.hpp"

namespace files::model {

namespace {

using collab_types::CheckedHistoryOutcomeV1;
using collab_types::ConflictStrategy;
using collab_types::HistoryReadError;
using collab_types::OutcomeKind;

// Lowercase hex digits used by short_key.
constexpr char kHex[] = "0123456789abcdef";

// An exact string match is tried first. Otherwise both ids must parse, and two spellings that
// parse to the same Uuid count as one version.
bool same_version(std::string_view a, std::string_view b) {
    if (a == b) return true;
    auto ua = Uuid::parse(a), ub = Uuid::parse(b);
    return ua && ub && *ua == *ub;
}

// Lowercases ASCII letters after the last dot: "Notes.TXT" gives "txt", while ".profile" and
// "README" give an empty string.
std::string lower_extension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string ext(name.substr(dot + 1));
    std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return ext;
}

CheckedHistoryOutcomeV1 outcome(OutcomeKind k) { return CheckedHistoryOutcomeV1::of(k); }

}  // namespace

// A JSON string is looked up in the table below, and an object with a "Restore" key means
// restored. Anything else, including JSON that fails to parse, falls back to the generic changed
// label. The returned views point at static literals.
std::string_view history_action_label(std::string_view provenance_json) {
    auto v = json_decode::parse(provenance_json);
    if (v && v->is_string()) {
        static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
            {"Create", "files-history-action-created"},
            {"Edit", "files-history-action-edited"},
            {"Rename", "files-history-action-renamed"},
            {"Move", "files-history-action-moved"},
            {"Delete", "files-history-action-deleted"},
            {"ConflictResolution", "files-history-action-conflict-resolved"},
        };
        const auto& s = v->get_ref<const std::string&>();
        for (auto [name, id] : kLabels)
            if (s == name) return id;
    }
    if (v && v->is_object() && v->contains("Restore")) return "files-history-action-restored";
    return "files-history-action-changed";
}

Uuid random_uuid_v4() {
    Uuid u;
    // If RAND_bytes fails, std::random_device fills each byte from the low eight bits of one draw.
    if (RAND_bytes(u.bytes.data(), int(u.bytes.size())) != 1) {
        std::random_device rd;
        for (auto& b : u.bytes) b = std::uint8_t(rd());
    }
    // Sets the version nibble to 4 and the variant bits to binary 10, as RFC 4122 requires: 0xd7
    // becomes 0x47 and 0xff becomes 0xbf.
    u.bytes[6] = std::uint8_t((u.bytes[6] & 0x0f) | 0x40);
    u.bytes[8] = std::uint8_t((u.bytes[8] & 0x3f) | 0x80);
    return u;
}

std::string short_uuid(const Uuid& id) { return id.to_plain_string().substr(0, 8); }

// Hex of the first 6 key bytes, giving 12 characters: a key starting 0x0a 0xff prints "0aff"
// first.
std::string short_key(const Key32& key) {
    std::string s;
    for (int i = 0; i < 6; ++i) s += kHex[key[i] >> 4], s += kHex[key[i] & 15];
    return s;
}

// False when the entry has no history projection.
bool has_open_conflict(const FolderEntry& e) {
    const auto& h = e.attrs().history;
    return h && std::ranges::any_of(h->conflicts, [](const collab_types::FileConflictV1& c) {
               return c.status == collab_types::ConflictStatus::Open;
           });
}

// Scans versions from the back and takes the first one that is not a head, has a content hash and
// has an id that parses as a Uuid.
std::optional<Uuid> restore_candidate(const HistoryProjection& h) {
    for (auto it = h.versions.rbegin(); it != h.versions.rend(); ++it) {
        bool head = std::ranges::any_of(h.heads, [&](const std::string& x) { return same_version(x, it->id); });
        if (head || !it->content_hash) continue;
        if (auto id = Uuid::parse(it->id)) return id;
    }
    return std::nullopt;
}

orvo_ui::history_mode::Preview history_preview(const Uuid& version_id,
                                               const orvo_ui::history_mode::ContentForPreview& content) {
    orvo_ui::history_mode::Preview p{"File revision " + version_id.to_string(), {}};
    // The outer optional being empty means no content reference; an error inside it means the read
    // failed.
    if (!content) p.text = "This version has no recorded content reference";
    else if (!*content) p.text = "Historical content unavailable: " + content->error();
    else if (const std::string& bytes = **content;
             bytes.find('\0') != std::string::npos || !text::is_valid_utf8(bytes))
        p.text = "This historical media format has no read-only Files preview";
    else if (bytes.empty()) p.text = "Empty recorded content";
    else p.text = bytes;
    return p;
}

std::vector<ConflictItem> conflict_items(std::string_view file_name, const HistoryProjection& h,
                                         const std::optional<ContentHash>& content_hash) {
    std::vector<ConflictItem> items;
    // Without the file's current content hash, no version can be identified as current, so no
    // items are offered.
    if (!content_hash) return items;
    auto ext = lower_extension(file_name);
    // Merge review is offered only for .txt and .vemt names, compared case-insensitively.
    bool mergeable = ext == "txt" || ext == "vemt";
    for (const auto& c : h.conflicts) {
        if (c.status != collab_types::ConflictStatus::Open) continue;
        struct Matched {
            Uuid id;
            const HistoryVersion* v;
        };
        std::vector<Matched> matched;
        // Each conflict version is paired with the first history version whose id parses to it; a
        // conflict version absent from the history is dropped.
        for (const auto& cv : c.versions)
            for (const auto& v : h.versions)
                if (auto id = Uuid::parse(v.id); id && *id == cv) {
                    matched.push_back({*id, &v});
                    break;
                }
        std::optional<Uuid> current;
        int current_count = 0;
        // The file's current version must be identified without ambiguity. If none or several
        // matched versions carry the file's content hash, including the same version listed twice,
        // the conflict gets no items.
        for (const auto& m : matched)
            if (m.v->content_hash && *m.v->content_hash == *content_hash) current = m.id, ++current_count;
        if (current_count != 1) continue;

        auto conflict = short_uuid(c.id);
        // Keep-current comes first for each conflict. Then, for every other version, come
        // use-other, merge review when mergeable, and keep-both.
        items.push_back({.label_id = "files-resolve-keep-current",
                         .label = i18n::tr_args("files-resolve-keep-current", i18n::MessageArgs().set("conflict", conflict)),
                         .conflict_id = c.id,
                         .version_id = *current,
                         .strategy = ConflictStrategy::KeepCurrent});
        for (const auto& m : matched) {
            if (m.id == *current) continue;
            // Identifies the other side by the short hex of its actor's device key.
            auto device = short_key(m.v->actor.device);
            items.push_back({.label_id = "files-resolve-use-other",
                             .label = i18n::tr_args("files-resolve-use-other",
                                                    i18n::MessageArgs().set("conflict", conflict).set("device", device)),
                             .conflict_id = c.id,
                             .version_id = m.id,
                             .strategy = ConflictStrategy::UseOther,
                             .device = device});
            if (mergeable)
                items.push_back({.action = ConflictItem::Action::MergeReview,
                                 .label_id = "files-merge-review-menu",
                                 .label = i18n::tr("files-merge-review-menu") + " · " + device,
                                 .conflict_id = c.id,
                                 .version_id = m.id,
                                 .strategy = ConflictStrategy::Merge,
                                 .device = device});
            items.push_back({.label_id = "files-strategy-keep-both",
                             .label = i18n::tr("files-strategy-keep-both") + " · " + device,
                             .conflict_id = c.id,
                             .version_id = m.id,
                             .strategy = ConflictStrategy::KeepBoth,
                             .device = device});
        }
    }
    return items;
}

std::expected<void, std::string> write_history_control(AttributePort& port, const path& p, const Uuid& conflict_id,
                                                       ConflictStrategy strategy, const Uuid& version_id) {
    std::string doc = encode_history_control(conflict_id, strategy, version_id);
    // The size is checked before writing, so an oversized request never reaches the port and
    // returns its own localised message.
    if (doc.size() > kHistoryControlBound) return std::unexpected(i18n::tr("files-conflict-request-too-large"));
    if (auto r = port.set(p, kAttrHistoryControl, doc); !r)
        return std::unexpected(i18n::tr_args("files-conflict-resolve-failed",
                                             i18n::MessageArgs().set("error", sys::error_text(r.error()))));
    return {};
}

std::optional<MergePreflightProjectionV1> read_merge_preflight(AttributePort& port, const path& p,
                                                               const Uuid& conflict_id) {
    // One preflight attribute exists per conflict, named by the prefix followed by the conflict
    // id.
    auto name = std::string(kAttrMergePreflightPrefix) + conflict_id.to_string();
    auto bytes = port.get(p, name.c_str(), kMergePreflightBound);
    if (!bytes) return std::nullopt;
    return decode_merge_preflight(*bytes, conflict_id);
}

std::optional<HistoryProjection> read_history(AttributePort& port, const path& p) {
    // Any port failure gives no projection; the errno is not kept.
    auto bytes = port.get(p, kAttrHistory, kHistoryBound);
    if (!bytes) return std::nullopt;
    return decode_history(*bytes);
}

HistoryReadError history_read_error(int err) {
    switch (err) {
        case EBUSY: return HistoryReadError::Stale;
        case EPERM:
        case ENOENT:
        // Permission errors and a missing path both read as the history not being visible.
        case EACCES: return HistoryReadError::NotVisible;
        case ENODATA: return HistoryReadError::MissingVersion;
        case EINVAL: return HistoryReadError::InvalidRequest;
        case E2BIG: return HistoryReadError::TooLarge;
        default: return HistoryReadError::Unavailable;
    }
}

// Unlike history_read_error, EPERM here means read-only rather than not visible. EOPNOTSUPP is the
// only case that carries a reason text.
CheckedHistoryOutcomeV1 checked_outcome_of_errno(int err) {
    switch (err) {
        case EBUSY: return outcome(OutcomeKind::ReviewRequired);
        case ENOENT: return outcome(OutcomeKind::NotVisible);
        case EPERM:
        case EACCES:
        case EROFS: return outcome(OutcomeKind::ReadOnly);
        case EAGAIN: return outcome(OutcomeKind::PendingWrites);
        case EOPNOTSUPP: return {.kind = OutcomeKind::UnsupportedOwner, .reason = std::string(kUnsupportedOwnerText)};
        case EINVAL: return outcome(OutcomeKind::InvalidRequest);
        default: return outcome(OutcomeKind::Unavailable);
    }
}

std::expected<sys::UniqueFd, int> open_history_target(const path& p) {
    // O_NOFOLLOW refuses a symlink as the final component, and O_NONBLOCK keeps the open from
    // blocking on a FIFO.
    auto fd = sys::open_at(AT_FDCWD, p, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (!fd) return std::unexpected(fd.error());
    struct stat st {};
    // The type is checked on the opened descriptor, so it describes the very file the transport
    // will use.
    if (::fstat(fd->get(), &st) != 0) return std::unexpected(errno);
    // A directory reports EISDIR; any other non-regular file reports EINVAL.
    if (!S_ISREG(st.st_mode)) return std::unexpected(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return std::move(*fd);
}

// Each read asks for one byte more than the bound, so that a value just over it is told apart
// from the service answering E2BIG itself.
std::expected<collab_types::FileHistoryReadResponseV1, HistoryReadError> AttributeHistoryTransport::read_history(
    const collab_types::FileHistoryReadQueryV1& q) {
    auto name = q.xattr_name();
    auto bytes = port_.get(fd_.get(), name.c_str(), kHistoryReadBound + 1);
    if (!bytes) return std::unexpected(history_read_error(bytes.error()));
    // With a bound of N, a value of N bytes is accepted and one of N+1 bytes is TooLarge.
    if (bytes->size() > kHistoryReadBound) return std::unexpected(HistoryReadError::TooLarge);
    auto doc = collab_types::decode_history_read_response(*bytes);
    // A document that does not decode, or has a schema version other than 1, is reported as an
    // invalid request.
    if (!doc || doc->schema_version != 1) return std::unexpected(HistoryReadError::InvalidRequest);
    return std::move(*doc);
}

std::expected<std::string, HistoryReadError> AttributeHistoryTransport::read_content(const Key32& content_hash,
                                                                                     const Uuid& version_id) {
    // Content is addressed by both hash and version id in the attribute name.
    auto name = collab_types::FileHistoryContentQueryV1{content_hash, version_id}.xattr_name();
    auto bytes = port_.get(fd_.get(), name.c_str(), kHistoryContentBound + 1);
    if (!bytes) return std::unexpected(history_read_error(bytes.error()));
    if (bytes->size() > kHistoryContentBound) return std::unexpected(HistoryReadError::TooLarge);
    // The bytes are returned raw; unlike the other reads, no decoding or schema check happens
    // here.
    return std::move(*bytes);
}

// Port errors map through checked_outcome_of_errno, and an outcome the service put in the document
// is passed on as the error. An oversized or undecodable answer, or a review with a nil workspace,
// mount lifetime or record id, is an invalid request.
std::expected<collab_types::FileRestoreReviewV1, CheckedHistoryOutcomeV1> AttributeHistoryTransport::read_review() {
    auto bytes = port_.get(fd_.get(), kAttrHistoryReview, kHistoryReadBound + 1);
    if (!bytes) return std::unexpected(checked_outcome_of_errno(bytes.error()));
    auto invalid = std::unexpected(outcome(OutcomeKind::InvalidRequest));
    if (bytes->size() > kHistoryReadBound) return invalid;
    auto doc = collab_types::decode_review_response(*bytes);
    if (!doc || doc->schema_version != 1) return invalid;
    if (auto* err = std::get_if<CheckedHistoryOutcomeV1>(&doc->result)) return std::unexpected(std::move(*err));
    auto& review = std::get<collab_types::FileRestoreReviewV1>(doc->result);
    if (review.schema_version != 1 || review.workspace_id.is_nil() || review.mount_lifetime.is_nil() ||
        review.record_id.is_nil())
        return invalid;
    return review;
}

CheckedHistoryOutcomeV1 AttributeHistoryTransport::read_result(const Uuid& intent_id) {
    auto name = std::string(kAttrHistoryResultPrefix) + intent_id.to_string();
    auto bytes = port_.get(fd_.get(), name.c_str(), kHistoryReadBound + 1);
    if (!bytes) return checked_outcome_of_errno(bytes.error());
    // Here an oversized or undecodable answer counts as unavailable, not as an invalid request.
    if (bytes->size() > kHistoryReadBound) return outcome(OutcomeKind::Unavailable);
    auto doc = collab_types::decode_checked_response(*bytes);
    if (!doc || doc->schema_version != 1) return outcome(OutcomeKind::Unavailable);
    return std::move(doc->outcome);
}

CheckedHistoryOutcomeV1 AttributeHistoryTransport::restore(const collab_types::HistoryRestoreRequest& r) {
    const auto& review = r.review;
    // Checks the request before writing: besides the review fields that read_review checks, the
    // intent id and operation target must not be nil.
    if (r.schema_version != 1 || r.intent_id.is_nil() || review.schema_version != 1 || review.workspace_id.is_nil() ||
        review.mount_lifetime.is_nil() || review.record_id.is_nil() || r.operation.target.is_nil())
        return outcome(OutcomeKind::InvalidRequest);
    auto doc = collab_types::encode(r);
    if (!doc || doc->size() > kHistoryRestoreBound) return outcome(OutcomeKind::InvalidRequest);
    if (auto w = port_.set(fd_.get(), kAttrHistoryRestore, *doc); !w) {
        // EALREADY is answered locally as Unchanged, echoing the request's intent and review
        // instead of reading a result.
        if (w.error() == EALREADY)
            return {.kind = OutcomeKind::Unchanged, .intent_id = r.intent_id, .review = r.review};
        return checked_outcome_of_errno(w.error());
    }
    // The result attribute is named by the intent id, so it can only be read after the write has
    // been accepted.
    return read_result(r.intent_id);
}

}  // namespace files::model
