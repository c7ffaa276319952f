#pragma once
// Requests from child widgets, keys and actions; only the root widget executes them.
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <orvo_ui/geometry.hpp>

#include "fileops/transfer.hpp"
#include "model/availability.hpp"
#include "model/listing.hpp"
#include "sharing/share_client.hpp"
#include "wire/nearby.hpp"

namespace files::app {

enum class ViewMode { List, Grid };

namespace cmd {
struct Navigate { std::filesystem::path path; };
struct OpenLocation { std::filesystem::path path; };
struct Up {};
struct Back {};
struct Forward {};
struct Reload {};
struct Click { std::size_t index; bool primary; bool shift; };
struct SelectForMenu { std::size_t index; };
struct OpenEntry { std::size_t index; };
struct MoveFocus { std::size_t index; bool extend; };
struct SortColumn { int column; };
struct SetViewMode { ViewMode mode; };
struct SortMenu {};
struct ViewMenu {};
struct SetSortKey { model::SortKey key; };
struct ToggleDescending {};
struct SetDescending { bool descending; };
struct ShowShortcuts {};
struct SelectAll {};
struct OpenTerminal {};
struct NewFolder {};
// New file from a template: a copy of it, numbered when its name is taken.
struct NewFile { std::filesystem::path template_path; };
struct BeginRename {};
struct CommitRename {};
struct CancelRename {};
struct DeleteSelection {};
struct Undo {};
struct Copy {};
struct Cut {};
struct Paste {};
struct SetZoom { int level; };
struct ToggleHidden {};
struct EditPath {};
// Opens or closes the sidebar where it overlays the content in a narrow window.
struct ShowSidebar { bool open; };
// The Trash view: back where the selected items came from, or gone for good once confirmed.
struct Restore {};
struct DeletePermanently { std::vector<std::filesystem::path> paths; };
struct EmptyTrashRequest {};
struct EmptyTrash {};
// Stops the running paste between files or inside a large one.
struct CancelTransfer {};
// Extracts the archive the window is browsing.
struct ExtractArchive {};
// Extracts the selected archive files beside them; compresses the selection into one ZIP.
struct ExtractHere {};
struct CompressZip {};
// A plain press on an entry that may become a drag once the pointer travels far enough.
struct DragArm { std::filesystem::path path; bool is_dir = false; orvo_ui::Point at; };
struct DragStart {};
// Transfers dropped items into a folder on the transfer worker; the summary follows when it ends.
struct DropItems {
    std::vector<std::filesystem::path> items;
    std::filesystem::path destination;
    fileops::TransferMode mode = fileops::TransferMode::Move;
};
// The favourites: pinned at the end, unpinned, reordered (the entry at `from` ends at `to`), and
// the menu of one of them at the pointer.
struct AddFavourite { std::filesystem::path path; };
struct RemoveFavourite { std::filesystem::path path; };
struct MoveFavourite { std::size_t from; std::size_t to; };
struct ShowFavouriteMenu { std::filesystem::path path; };
// Opens the quick-open field over the content.
struct QuickOpen {};
// Runs a search result's action (an address of the search catalogue).
struct OpenSearchResult { std::string action; };
// Lists a remote account's root folder (the details sheet's button).
struct BrowseRemote { std::string account; };
// Version history and conflicts. An item built for a file carries it (path and record id), so
// it acts on that file whatever has the focus when it runs.
struct HistoryFile {
    std::filesystem::path path;
    model::Uuid record_id;
    friend bool operator==(const HistoryFile&, const HistoryFile&) = default;
};
struct ResolveConflict {
    HistoryFile file;
    collab_types::ConflictStrategy strategy;
    model::Uuid conflict_id;
    model::Uuid version_id;
};
struct OpenMergeReview { HistoryFile file; model::Uuid conflict_id; model::Uuid version_id; std::string device; };
struct ApplySafeMerge { HistoryFile file; model::Uuid conflict_id; model::Uuid version_id; };
// The toolkit's history mode on the focused file, or on one of its versions.
struct OpenVersionHistory {};
struct RestorePreviousVersion { model::Uuid version_id; };
// Offline policy requests for the selection, and the availability panel of the focused entry.
struct KeepOffline {};
struct UseAutomaticStorage {};
struct RetryDownload {};
struct FreeLocalSpace {};
// The confirmed removal of the local copies whose eviction was refused, as identified then.
struct RemoveLocalCopyAnyway { std::vector<model::PendingEviction> pending; };
// The entry the menu was built for; without one, the focused entry.
struct ShowAvailability { std::optional<std::filesystem::path> path; };
// Sharing. An item built for a file carries it (path and record), so it acts on that file
// whatever has the focus when it runs; without one (keys, actions), the focused entry.
struct ShareFile {
    std::filesystem::path path;
    model::RecordId record{};
    friend bool operator==(const ShareFile&, const ShareFile&) = default;
};
struct ShareWithPerson { std::optional<ShareFile> file; model::Key32 person{}; };
struct ComposeShare { std::optional<ShareFile> file; sharing::ShareOptions options; };
struct CopyOneTimeLink { std::optional<ShareFile> file; };
struct RevokeGrant { std::optional<ShareFile> file; model::Uuid grant; };
struct ShowSharing { std::optional<std::filesystem::path> path; };
// Nearby Send. Items built for an entry, a device or a transfer carry it, so they act on that one
// whatever arrives meanwhile; without a path, the selection.
struct NearbySend { std::optional<std::filesystem::path> path; };
struct NearbySendTo { wire::nearby::Id device{}; };
// The offer sheet's Accept: the destination menu for that transfer.
struct NearbyChooseDestination { wire::nearby::Id transfer{}; };
// Accepts into the destination, or declines without one.
struct NearbyDecide { wire::nearby::Id transfer{}; std::optional<wire::nearby::Id> destination; bool remember = false; };
struct NearbyCancel { wire::nearby::Id transfer{}; };
struct NearbyRetry { wire::nearby::Id transfer{}; };
}  // namespace cmd

using FileCommand =
    std::variant<cmd::Navigate, cmd::OpenLocation, cmd::Up, cmd::Back, cmd::Forward, cmd::Reload, cmd::Click,
                 cmd::SelectForMenu, cmd::OpenEntry, cmd::MoveFocus, cmd::SortColumn, cmd::SetViewMode, cmd::SortMenu,
                 cmd::ViewMenu, cmd::SetSortKey, cmd::ToggleDescending, cmd::SetDescending, cmd::ShowShortcuts,
                 cmd::SelectAll, cmd::OpenTerminal, cmd::NewFolder, cmd::NewFile, cmd::BeginRename, cmd::CommitRename,
                 cmd::CancelRename, cmd::DeleteSelection, cmd::Undo, cmd::Copy, cmd::Cut, cmd::Paste, cmd::SetZoom,
                 cmd::ToggleHidden, cmd::EditPath, cmd::ShowSidebar, cmd::Restore, cmd::DeletePermanently,
                 cmd::EmptyTrashRequest, cmd::EmptyTrash, cmd::CancelTransfer, cmd::ExtractArchive,
                 cmd::ExtractHere, cmd::CompressZip, cmd::DragArm, cmd::DragStart, cmd::DropItems,
                 cmd::AddFavourite, cmd::RemoveFavourite, cmd::MoveFavourite, cmd::ShowFavouriteMenu, cmd::QuickOpen,
                 cmd::OpenSearchResult, cmd::ResolveConflict, cmd::OpenMergeReview, cmd::ApplySafeMerge,
                 cmd::OpenVersionHistory, cmd::RestorePreviousVersion, cmd::KeepOffline, cmd::UseAutomaticStorage,
                 cmd::RetryDownload, cmd::FreeLocalSpace, cmd::RemoveLocalCopyAnyway, cmd::ShowAvailability,
                 cmd::ShareWithPerson, cmd::ComposeShare, cmd::CopyOneTimeLink, cmd::RevokeGrant, cmd::ShowSharing,
                 cmd::NearbySend, cmd::NearbySendTo, cmd::NearbyChooseDestination, cmd::NearbyDecide,
                 cmd::NearbyCancel, cmd::NearbyRetry, cmd::BrowseRemote>;

// The shared first-in-first-out queue child widgets push into.
class CommandQueue {
public:
    void push(FileCommand c) { q_.push_back(std::move(c)); }
    std::deque<FileCommand> take_all() { return std::exchange(q_, {}); }
    bool empty() const { return q_.empty(); }

private:
    std::deque<FileCommand> q_;
};

using CommandQueueHandle = std::shared_ptr<CommandQueue>;

}  // namespace files::app
