#pragma once
// Version history of a collaborative file: the labels and choices built from its history
// projection, the preview of historical content, and the transport through which the toolkit's
// history mode reaches the sync service on an open descriptor of the file.
#include <orvo_ui/history_mode.hpp>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/attribute_port.hpp"
#include "model/attributes.hpp"
#include "model/listing.hpp"
#include "model/sys.hpp"

namespace files::model {

// ---- labels -------------------------------------------------------------------------------

// The message id naming what a version did, from its provenance (compact JSON).
std::string_view history_action_label(std::string_view provenance_json);
// First 8 hex digits of the plain lower-case form.
std::string short_uuid(const Uuid& id);
// The first 6 bytes of a key, 12 lower-case hex digits.
std::string short_key(const Key32& key);

bool has_open_conflict(const FolderEntry& e);
// The newest version that is not a head, has content and a UUID id.
std::optional<Uuid> restore_candidate(const HistoryProjection& h);

// "File revision <uuid>" and the text shown for the version's content.
orvo_ui::history_mode::Preview history_preview(const Uuid& version_id,
                                               const orvo_ui::history_mode::ContentForPreview& content);

// A fresh random (version 4) UUID.
Uuid random_uuid_v4();

// ---- conflicts ----------------------------------------------------------------------------

// One menu item for an open conflict: its label and what it does. The menus turn these into
// commands that also carry the file.
struct ConflictItem {
    enum class Action { Resolve, MergeReview };
    Action action = Action::Resolve;
    std::string label_id;
    std::string label;
    Uuid conflict_id;
    Uuid version_id;
    collab_types::ConflictStrategy strategy = collab_types::ConflictStrategy::KeepCurrent;
    std::string device;  // the other version's short device key (merge review)
};

// The items of every open conflict, in list order, for a file with this name, history and
// content hash.
std::vector<ConflictItem> conflict_items(std::string_view file_name, const HistoryProjection& h,
                                         const std::optional<ContentHash>& content_hash);

// ---- requests through a port -------------------------------------------------------------

// The conflict request written through the port; a localised message on failure.
std::expected<void, std::string> write_history_control(AttributePort& port, const path& p, const Uuid& conflict_id,
                                                       collab_types::ConflictStrategy strategy,
                                                       const Uuid& version_id);
std::optional<MergePreflightProjectionV1> read_merge_preflight(AttributePort& port, const path& p,
                                                               const Uuid& conflict_id);
std::optional<HistoryProjection> read_history(AttributePort& port, const path& p);

// ---- the transport ------------------------------------------------------------------------

inline constexpr const char* kAttrHistoryReview = "user.zul.history-review";
inline constexpr const char* kAttrHistoryRestore = "user.zul.history-restore";
inline constexpr std::string_view kAttrHistoryResultPrefix = "user.zul.history-result.";
inline constexpr std::size_t kHistoryReadBound = 61440;  // history pages, reviews, results
inline constexpr std::size_t kHistoryContentBound = 49152;
inline constexpr std::size_t kHistoryRestoreBound = 1024;
inline constexpr std::string_view kUnsupportedOwnerText =
    "The filesystem has no checked restore mapping for this content owner";

// The errno of a failed read as the history mode sees it.
collab_types::HistoryReadError history_read_error(int err);
collab_types::CheckedHistoryOutcomeV1 checked_outcome_of_errno(int err);

// The file a transport may be built on: opened read-only without following a link and without
// waiting (a FIFO opens at once and is then refused), regular files only; the errno otherwise.
std::expected<sys::UniqueFd, int> open_history_target(const path& p);

class AttributeHistoryTransport final : public orvo_ui::history_mode::FileHistoryTransport {
public:
    // The port must outlive the transport.
    AttributeHistoryTransport(AttributePort& port, sys::UniqueFd fd) : port_(port), fd_(std::move(fd)) {}

    std::expected<collab_types::FileHistoryReadResponseV1, collab_types::HistoryReadError> read_history(
        const collab_types::FileHistoryReadQueryV1& q) override;
    std::expected<std::string, collab_types::HistoryReadError> read_content(const Key32& content_hash,
                                                                            const Uuid& version_id) override;
    std::expected<collab_types::FileRestoreReviewV1, collab_types::CheckedHistoryOutcomeV1> read_review() override;
    collab_types::CheckedHistoryOutcomeV1 restore(const collab_types::HistoryRestoreRequest& request) override;
    collab_types::CheckedHistoryOutcomeV1 read_result(const Uuid& intent_id) override;

    int fd() const { return fd_.get(); }

private:
    AttributePort& port_;
    sys::UniqueFd fd_;
};

}  // namespace files::model
