#pragma once
// The toolkit's file-history mode, as an application sees it: the application registers one
// history target with a preview renderer at launch, supplies a transport that reaches the sync
// service for the file shown, and tells the mode which file that is and when to open.
//
// Threads: FileHistorySource belongs to the UI thread. The mode calls a transport from a worker of
// its own, so a transport must be safe to call from any thread and must not block beyond the one
// system call each slot makes.
#include <collab_types/history.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo_ui::history_mode {

using collab_types::CheckedHistoryOutcomeV1;
using collab_types::FileHistoryReadQueryV1;
using collab_types::FileHistoryReadResponseV1;
using collab_types::FileRestoreReviewV1;
using collab_types::HistoryReadError;
using collab_types::HistoryRestoreRequest;
using collab_types::Key32;
using collab_types::Uuid;

// The five operations, in slot order. Every failure is a value; none throws.
class FileHistoryTransport {
public:
    virtual ~FileHistoryTransport() = default;
    // 1: a page of versions or one version.
    virtual std::expected<FileHistoryReadResponseV1, HistoryReadError> read_history(const FileHistoryReadQueryV1& q) = 0;
    // 2: the recorded bytes of a version's content.
    virtual std::expected<std::string, HistoryReadError> read_content(const Key32& content_hash,
                                                                      const Uuid& version_id) = 0;
    // 3: what a restore must present to the service now, or why none can be made.
    virtual std::expected<FileRestoreReviewV1, CheckedHistoryOutcomeV1> read_review() = 0;
    // 4: asks for a restore, undo or redo; the outcome of its intent.
    virtual CheckedHistoryOutcomeV1 restore(const HistoryRestoreRequest& request) = 0;
    // 5: the outcome of an earlier intent (polled while it is "recovery_pending").
    virtual CheckedHistoryOutcomeV1 read_result(const Uuid& intent_id) = 0;
};

// The read-only preview of one version: its content (nothing when the version records none; the
// read error in words when it could not be read) turned into a title and a text.
struct Preview {
    std::string title;
    std::string text;
};
using ContentForPreview = std::optional<std::expected<std::string, std::string>>;
using PreviewRenderer = std::function<Preview(const Uuid& version_id, const ContentForPreview& content)>;

// What an application registers at launch: one target per kind of thing it shows history for.
struct HistoryTargetRegistration {
    std::string id;     // "selected-file"
    std::string label;  // "Selected file"
    PreviewRenderer preview;
};

// The file the history mode shows, and the requests to open it.
class FileHistorySource {
public:
    struct Target {
        Uuid target_id;  // fresh for every target, so the mode never mixes two files' state
        std::filesystem::path path;
        Uuid record_id;
        std::shared_ptr<FileHistoryTransport> transport;
    };
    struct OpenRequest {
        Uuid target_id;
        std::optional<Uuid> version;  // select it; nothing is restored until the user asks
    };

    void set_target(const Uuid& target_id, std::filesystem::path path, const Uuid& record_id,
                    std::shared_ptr<FileHistoryTransport> transport);
    // Drops the target and its transport.
    void clear_target();
    const std::optional<Target>& target() const { return target_; }

    // Shows the mode on the current target; false (and nothing shown) without one.
    bool open(std::optional<Uuid> version = std::nullopt);
    // The requests made so far, oldest first; the last is what the mode shows.
    const std::vector<OpenRequest>& opened() const { return opened_; }
    // Called when a request has been made; the mode's window listens here.
    void set_on_open(std::function<void(const OpenRequest&)> fn) { on_open_ = std::move(fn); }

private:
    std::optional<Target> target_;
    std::vector<OpenRequest> opened_;
    std::function<void(const OpenRequest&)> on_open_;
};

}  // namespace orvo_ui::history_mode
