#pragma once
// The root widget: owns every piece of window state; children only push commands.
#include <orvo_ui/context_menu.hpp>
#include <orvo_ui/selection.hpp>
#include <orvo_ui/status_bubble.hpp>
#include <orvo_ui/text_input.hpp>
#include <orvo_ui/widget.hpp>
#include <orvo_ui/widgets.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "favorites/favorites.hpp"
#include "files_app/commands.hpp"
#include "files_app/drag.hpp"
#include "files_app/menus.hpp"
#include "files_app/quick_open.hpp"
#include "files_app/sheet.hpp"
#include "files_app/startup.hpp"
#include "model/attribute_port.hpp"
#include "model/availability.hpp"
#include "model/identities.hpp"
#include "model/listing.hpp"
#include "model/navigation.hpp"
#include "nearby_send/nearby.hpp"

namespace files::views {
class FileView;
class ThumbImageCache;
}  // namespace files::views
namespace thumbnail::service {
class ThumbnailService;
}
namespace files::command {
class PasteJob;
class ArchiveJob;
class ArchiveIndexRead;
enum class ArchiveWork;
}
namespace files::toolbar {
class Toolbar;
enum class Control;
}
namespace safe_io {
class ScratchFolder;
}
namespace files::places {
class PlacesSidebar;
}
namespace files::model {
class AttributePort;
class CollaborativeResults;
}
namespace orvo_ui::history_mode {
class FileHistorySource;
class HistoryView;
}

namespace files::app {

struct LastClick {
    std::size_t index;
    orvo_ui::Instant at;
};

// The window's own clipboard: paths and whether a paste moves them. Nothing is shared with the
// desktop's clipboard.
struct FileClipboard {
    std::vector<path> paths;
    bool cut = false;
};

struct InlineRename {
    std::size_t index;
    std::string text;
};

// How a remote operation started through its action ended: nothing on success, else the error
// code ("files.remote_dav_failed") and the text shown.
struct RemoteDavFailure {
    std::string code;
    std::string text;
};
using RemoteDavCompletion = std::function<void(const std::optional<RemoteDavFailure>&)>;

// The part of the window that takes the keys; Tab and Shift+Tab move between those shown.
enum class FocusArea { Sidebar, Toolbar, Breadcrumbs, List, RetryButton };

class FileExplorerWidget final : public orvo_ui::Widget {
public:
    // FileExplorerWidget::new: start-up folders, initial folder and its listing, zoom.
    static std::unique_ptr<FileExplorerWidget> create(StartupMode mode = StartupMode::Window);
    ~FileExplorerWidget() override;

    // Navigation with history; every move ends in load_folder.
    void navigate_to(const path& p);
    void go_back();
    void go_forward();
    void go_up();
    void reload();
    void load_folder(const path& p);
    void open_path(const path& p);

    void push_command(FileCommand c) { queue_->push(std::move(c)); }
    bool drain_commands();
    bool execute_command(const FileCommand& c);
    // Sees every command as it is executed (automation, tests).
    void set_command_observer(std::function<void(const FileCommand&)> fn) { command_observer_ = std::move(fn); }

    void set_status(std::string text) { status_message_ = std::move(text); }
    // Selects and focuses the listed entry at `p` in the list, scrolled into view at the next
    // frame; false when the folder shown has no such entry.
    bool select_entry(const path& p);
    void clear_status() { status_message_.reset(); }
    void open_sheet(Sheet s) {
        sheet_ = std::move(s);
        sheet_first_line_ = 0;
        ++sheet_serial_;
    }
    void close_sheet() {
        sheet_.reset();
        sheet_first_line_ = 0;
        ++sheet_serial_;
    }
    // The first row of details the open sheet shows; the rows below it follow as far as room allows.
    std::size_t sheet_first_line() const { return sheet_first_line_; }
    // Scrolls the open sheet's lines by that many, kept within the lines there are.
    void scroll_sheet(std::ptrdiff_t lines);
    // Changes whenever a sheet opens or closes, so a late result can tell its sheet is gone.
    std::uint64_t sheet_serial() const { return sheet_serial_; }
    void set_zoom(int level);
    void set_view_mode(ViewMode m) { view_mode_ = m; }
    // The plain-click rule; the entry's path when the click opens it.
    std::optional<path> click_entry(std::size_t index);

    // The area that has the keyboard focus now: the one last chosen while it is shown, else the
    // content's keyboard target (the list, or Try Again in its place).
    FocusArea focus_area() const;
    // The areas shown, in Tab order.
    std::vector<FocusArea> focus_order() const;
    void set_focus_area(FocusArea a) { focus_ = a; }
    // Whether focus is drawn: after keys, not after the pointer.
    bool focus_visible() const { return focus_visible_; }

    // Silent periodic re-read; true when the listing changed.
    bool refresh_silently(orvo_ui::Instant now);
    std::string status_line_text() const;

    const model::Listing& listing() const { return listing_; }
    // The trusted people and their certified devices, as last loaded.
    const model::TrustedIdentityDirectory& identities() const { return identities_; }
    model::Listing& listing_mut() { return listing_; }
    const model::NavigationHistory& history() const { return history_; }
    const StartupDirs& dirs() const { return dirs_; }
    const std::optional<std::string>& status_message() const { return status_message_; }
    const std::optional<Sheet>& sheet() const { return sheet_; }
    const std::optional<InlineRename>& inline_rename() const { return rename_; }
    const orvo_ui::selection::SelectionModel& selection() const { return selection_; }
    const FileClipboard& clipboard() const { return clipboard_; }
    // The trash names the last Move to Trash created, while Undo may still restore them.
    const std::optional<std::vector<std::string>>& trash_undo() const { return trash_undo_; }
    void set_trash_undo(std::vector<std::string> names) { trash_undo_ = std::move(names); }
    // The running paste, if any.
    const command::PasteJob* transfer() const { return paste_.get(); }
    // The running extraction or compression, if any.
    const command::ArchiveJob* archive_job() const { return archive_job_.get(); }
    // A paste, extraction, compression or archive read still running on its thread.
    bool background_work_running() const;
    // Takes what a paste, an extraction, a compression or an archive read has finished and
    // applies it; true when there was something.
    bool finish_transfer();
    const std::vector<path>& drag_candidates() const { return drag_candidates_; }
    const DragState& drag() const { return drag_; }
    // The folder a drop at the point would go into. Each widget that takes drops answers in turn:
    // the sidebar's places, the file view, the path bar's breadcrumbs.
    std::optional<DropTarget> drop_target_at(orvo_ui::Point p, const std::vector<path>& dragged) const;
    // Whether releasing the running drag at the point pins its one folder as a favourite instead.
    bool pins_at(orvo_ui::Point p) const;
    // Screenshots: a drag of these paths (from a folder or not) shown with the pointer there.
    void show_drag(std::vector<path> paths, bool from_folder, orvo_ui::Point pointer);
    orvo_ui::selection::SelectionModel& selection_mut() { return selection_; }
    int zoom() const { return zoom_; }
    ViewMode view_mode() const { return view_mode_; }
    orvo_ui::Point last_pointer() const { return pointer_; }
    void set_last_pointer(orvo_ui::Point p) { pointer_ = p; }
    const orvo_ui::ScrollOffset& scroll_offset() const { return *scroll_; }
    float item_scale() const { return 1.0f + 0.15f * float(zoom_); }
    // Screenshots keep the status bubble shown.
    void set_screenshot_hold(bool hold) { screenshot_hold_ = hold; }
    void poke_status_bubble(orvo_ui::Instant now) { bubble_.poke(now); }
    // The entry whose full name the tooltip shows now, if any.
    std::optional<std::size_t> name_tip() const { return tip_.shown ? tip_.index : std::nullopt; }
    static constexpr auto kTooltipDelay = std::chrono::milliseconds(600);
    // A paste shows its progress line and Cancel only once it has run this long.
    static constexpr auto kTransferLineDelay = std::chrono::milliseconds(400);
    // Geometry of the last layout, for the observer and tests.
    std::optional<SheetGeometry> sheet_geometry_now() const;
    orvo_ui::Rect content_rect() const;
    const views::FileView* file_view() const { return file_view_; }
    thumbnail::service::ThumbnailService* thumbnails() const { return thumbs_.get(); }

    // orvo_ui::Widget
    void sync(orvo_ui::FrameContext& ctx) override;
    void build_layout(orvo_ui::LayoutContext& ctx) override;
    void apply_layout(const orvo_ui::Rect& bounds, orvo_ui::LayoutContext& ctx) override;
    void draw(orvo_ui::Painter& p, orvo_ui::DrawContext& ctx) override;
    void draw_overlay(orvo_ui::Painter& p, orvo_ui::DrawContext& ctx) override;
    orvo_ui::EventResult handle_event(const orvo_ui::Event& e, orvo_ui::EventContext& ctx) override;
    void for_each_child(const std::function<void(orvo_ui::Widget&)>& fn) override;
    bool take_redraw_request() override;
    std::optional<orvo_ui::Instant> next_wakeup() const override;
    std::optional<std::string> window_title() const override;
    std::optional<std::string> observer_snapshot() const override;
    std::optional<orvo_ui::a11y::AccessNode> access_node() const override;
    bool access_action(std::string_view node_id, std::string_view action) override;

    // Favourites (favorites.cpp): loaded at start, changed only by their commands, saved after each.
    const favorites::FavouriteList& favourites() const { return *favourites_; }
    bool is_favourite(const path& p) const { return favorites::is_favourite(*favourites_, p); }
    places::PlacesSidebar& sidebar() { return *sidebar_; }
    const places::PlacesSidebar& sidebar() const { return *sidebar_; }

    orvo_ui::NavShell& shell() { return *shell_; }
    toolbar::Toolbar& toolbar() { return *toolbar_; }
    const toolbar::Toolbar& toolbar() const { return *toolbar_; }

    // Menus (menu_host.cpp): the snapshot they are built from, with the entry they are about,
    // and the one open now (context, Sort or View options), if any.
    menus::MenuContext menu_context(std::optional<std::size_t> target) const;
    const orvo_ui::ContextMenu* open_menu() const;
    // Runs what the open menu's item with this tag runs, as choosing it does; false when none.
    bool choose_menu_item(std::uint32_t tag);

    // Every attribute the window writes goes through this port (the file system unless a test
    // stands in for the sync service); it must outlive the widget and its workers.
    void set_attribute_port(model::AttributePort& port) { attrs_ = &port; }
    model::AttributePort& attribute_port() const { return *attrs_; }
    // Version history and conflicts (version_history.cpp).
    const orvo_ui::history_mode::FileHistorySource& history_source() const;
    // Makes the focused file the history mode's target; false (target cleared, status set) when it
    // has no history or cannot be opened.
    bool sync_history_target();
    // The history mode's view while it is open over the window, else null.
    orvo_ui::history_mode::HistoryView* history_view() const;
    // A conflict resolution, merge check or history-mode call still waiting on the service.
    bool history_work_running() const;
    // Takes finished resolutions and merge checks; true when there was something.
    bool finish_history_work();

    // Sharing (sharing.cpp). A test hands a client with its own exchange and clock.
    void set_share_client(std::unique_ptr<sharing::ShareClient> client);
    bool share_pending() const;
    // Takes a finished share operation; true when there was one.
    bool finish_share_work();
    // Called once per finished share operation: nothing on success, else the error message.
    void set_share_completion(std::function<void(const std::optional<std::string>& error)> fn) {
        share_completion_ = std::move(fn);
    }

    // Nearby Send (nearby.cpp): the platform-request channel, and the operations as the actions
    // run them (the status on success, the failure text returned).
    std::vector<wire::nearby::RequestFrame> take_platform_requests() override;
    void take_platform_reply(wire::nearby::ReplyFrame reply) override;
    const nearby::NearbyModel& nearby_model() const { return nearby_; }
    // Tests stand in for the clock that paces the background poll.
    void set_nearby_clock(std::function<orvo_ui::Instant()> now) { nearby_clock_ = std::move(now); }
    nearby::Outcome nearby_begin_send(const std::optional<path>& entry = std::nullopt);
    nearby::Outcome nearby_send_to(const nearby::Id& device, bool from_action, nearby::SendCompletion done = {});
    nearby::Outcome nearby_decide(const nearby::Id& transfer, std::optional<nearby::Id> destination, bool remember);
    nearby::Outcome nearby_cancel(const nearby::Id& transfer);
    nearby::Outcome nearby_retry(const nearby::Id& transfer);

    // Remote file accounts (remote.cpp; their state in files_app/remote.hpp). The items are read
    // again at every folder load.
    struct Remote;
    Remote& remote() { return *remote_; }
    const Remote& remote() const { return *remote_; }
    // Starts a "files.remote-dav" operation (operation word, account, target, new name): the
    // refusal text, or started, with `done` called once it has finished.
    std::expected<void, std::string> remote_dav(bool effect, std::span<const std::string> args,
                                                RemoteDavCompletion done = {});
    bool remote_operation_running() const;
    // Takes a finished remote operation and applies it; true when there was one.
    bool finish_remote_work();
    // The "files.remote-account" sheet (operation word, account), or its failure text.
    std::expected<Sheet, std::string> remote_account_sheet(std::optional<std::string_view> op,
                                                           std::optional<std::string_view> id) const;
    // The action: that sheet opened, or the failure text.
    std::expected<void, std::string> open_remote_account(std::span<const std::string> args);

    // Collaborative records (records.cpp): the record index read into the search catalogue.
    struct Records;
    // "files.reveal-record": the record's folder shown with its entry selected and focused; else
    // the invoker's error text.
    std::expected<void, std::string> reveal_record(std::string_view record_id);
    // Pages of the record index are still to be read; the window asks for updates meanwhile.
    bool records_reading() const;
    const model::CollaborativeResults& collaborative_results() const;

    // Quick-open (quick_open_host.cpp): the open field and its results, if shown.
    const QuickOpen* quick_open() const;
    // Runs the result as Enter or a click on it does; false when there is no such result.
    bool run_quick_open_result(std::size_t i);

private:
    FileExplorerWidget();
    void open_thumbnails();
    void apply_open(const model::OpenAction& action);
    std::unique_ptr<orvo_ui::Widget> build_content();
    bool handle_sheet_event(const orvo_ui::Event& e, orvo_ui::EventContext& ctx);
    bool handle_shortcut(const orvo_ui::KeyPress& k);
    void begin_rename();
    void end_rename();
    void draw_status_bubble(orvo_ui::Painter& p, orvo_ui::DrawContext& ctx);
    void draw_sheet(orvo_ui::Painter& p, orvo_ui::DrawContext& ctx);
    orvo_ui::Rect bubble_rect(const orvo_ui::TextRenderer& tr) const;
    void scroll_focus_into_view();
    // File operations (fileops.cpp) and the Trash (trash.cpp); each reports through the status.
    void copy_selection(bool cut);
    void paste();
    void new_folder();
    void new_file(const path& template_path);
    void commit_rename();
    void select_path_and_rename(const path& p);
    void move_selection_to_trash();
    void undo_move_to_trash();
    void restore_selection();
    void delete_permanently(const std::vector<path>& paths);
    void request_empty_trash();
    void empty_trash();
    std::vector<path> selected_paths() const;
    // After a partial failure: show the folder as it now is at the next update, keeping the
    // selection and the status that explains what happened.
    void refresh_after_change() { listing_.next_refresh = orvo_ui::Clock::now(); }
    bool transfer_running() const;
    std::optional<std::chrono::steady_clock::time_point> transfer_started() const;
    void cancel_transfer();
    // Archives (archives.cpp).
    void extract_browsed();
    void extract_selection();
    void compress_selection();
    void start_archive_job(command::ArchiveWork work, std::vector<path> items);
    bool finish_archive_job();
    // Shows the target loading and reads its archive's index on a worker; false when the target
    // is read at once.
    bool load_archive_in_background(const path& target);
    bool finish_index_read();
    // Availability (availability.cpp): each ends with the status and a silent refresh.
    void apply_availability(model::AvailabilityOp op);
    void remove_local_copy_anyway(const std::vector<model::PendingEviction>& pending);
    void show_availability(const std::optional<path>& target);
    // The silent refresh, due now.
    void refresh_now();
    // After requests on these entries: their new attributes at once, the folder later.
    void refresh_written(std::span<const std::size_t> written);
    // Favourites (favorites.cpp).
    void add_favourite(const path& p);
    void remove_favourite(const path& p);
    void move_favourite(std::size_t from, std::size_t to);
    void show_favourite_menu(const path& p);
    void save_favourites();
    // Republishes the favourites to the desktop's search catalogue as places; called at start and
    // after every change of the list.
    void publish_places();
    std::unique_ptr<orvo_ui::search::provider> places_provider_;
    // Drag and drop (drag.cpp).
    void arm_drag(const cmd::DragArm& a);
    void start_drag();
    void carry_drag_out();
    void drop_dragged(orvo_ui::Point at, bool primary_held);
    void drop_items(const cmd::DropItems& d);
    // Nothing when the event is not the drag's; else whether it was taken.
    std::optional<orvo_ui::EventResult> handle_drag_event(const orvo_ui::Event& e, orvo_ui::EventContext& ctx);
    void draw_drag(orvo_ui::Painter& p, orvo_ui::DrawContext& ctx);
    std::optional<std::string> transfer_line() const;
    bool in_trash() const;
    void move_focus_area(bool backwards);
    void focus_by_pointer(orvo_ui::Point p);
    bool sidebar_shown() const;
    // Whether an area takes keys at all: a sheet or an inline rename takes them first.
    bool area_has_keys(FocusArea a) const {
        return !sheet_ && !rename_ && !typing_path() && !quick_open_shown_ && focus_area() == a;
    }
    // The location field has every key while a path is typed.
    bool typing_path() const;

    StartupDirs dirs_;
    model::Listing listing_;
    model::NavigationHistory history_;
    orvo_ui::selection::SelectionModel selection_;
    std::optional<LastClick> last_click_;
    std::vector<path> drag_candidates_;  // what a drag from the last plain click would carry
    std::optional<std::size_t> deferred_click_;  // a press among several selected, until its release
    DragState drag_;
    ViewMode view_mode_ = ViewMode::List;
    int zoom_ = 0;
    std::optional<std::string> status_message_;
    orvo_ui::status_bubble::StatusBubble bubble_{std::chrono::milliseconds(1900)};
    std::string bubble_text_;
    bool screenshot_hold_ = false;
    std::optional<Sheet> sheet_;
    std::optional<InlineRename> rename_;
    orvo_ui::Point pointer_;
    FocusArea focus_ = FocusArea::List;
    bool focus_visible_ = false;
    orvo_ui::Rect status_rect_;  // where the status line stands, as of the last layout
    CommandQueueHandle queue_ = std::make_shared<CommandQueue>();
    std::function<void(const FileCommand&)> command_observer_;

    // Shared with the sidebar, which reads it at every layout, draw and event.
    std::shared_ptr<favorites::FavouriteList> favourites_ = std::make_shared<favorites::FavouriteList>();
    std::unique_ptr<orvo_ui::NavShell> shell_;
    places::PlacesSidebar* sidebar_ = nullptr;  // owned by the shell, which lives as long as the window
    std::unique_ptr<orvo_ui::TextInput> rename_field_;
    std::unique_ptr<orvo_ui::Button> retry_button_;
    std::unique_ptr<orvo_ui::Button> sidebar_button_;  // in the toolbar while the sidebar overlays
    std::unique_ptr<orvo_ui::Button> cancel_button_;   // beside the status bubble while a paste runs
    // Kept across frames (history buttons' hover, the crumbs' focus, the typed path).
    std::unique_ptr<toolbar::Toolbar> toolbar_;
    FileClipboard clipboard_;
    std::optional<std::vector<std::string>> trash_undo_;
    std::unique_ptr<command::PasteJob> paste_;
    std::unique_ptr<command::ArchiveJob> archive_job_;
    std::unique_ptr<command::ArchiveIndexRead> index_read_;
    orvo_ui::Waker waker_;  // lets the paste's thread ask for an update
    bool cancel_shown_ = false;
    float cancel_width_ = 0;
    std::shared_ptr<orvo_ui::ScrollOffset> scroll_ = std::make_shared<orvo_ui::ScrollOffset>();
    // Non-owning views into this frame's tree.
    views::FileView* file_view_ = nullptr;
    orvo_ui::Scrollable* file_scroll_ = nullptr;
    std::optional<std::size_t> pending_scroll_to_;
    // This run's private thumbnail folder, when the shared one could not be trusted; declared
    // before the service so that it goes after the service's workers have stopped.
    std::unique_ptr<safe_io::ScratchFolder> thumbs_scratch_;
    std::unique_ptr<thumbnail::service::ThumbnailService> thumbs_;
    std::unique_ptr<views::ThumbImageCache> images_;
    bool thumbs_wake_set_ = false;
    bool in_workspace_ = false;  // of the current folder, as of its last load
    // The entry the pointer rests on, for the full name of a cut one after the tooltip delay.
    struct NameTip {
        std::optional<std::size_t> index;
        orvo_ui::Instant since{};
        bool shown = false;
        bool put_away = false;  // by a press or key, until the pointer moves to another entry
        bool pending() const { return index && !shown && !put_away; }
    };
    NameTip tip_;
    void track_name_tip();
    void draw_name_tip(orvo_ui::Painter& p, orvo_ui::DrawContext& ctx);
    std::uint64_t frame_ = 0;

    // A menu widget and the commands its items' tags index, kept while it is open.
    struct Popup {
        std::unique_ptr<orvo_ui::ContextMenu> widget;
        std::vector<FileCommand> commands;
        std::string name;  // for screen readers
    };
    Popup context_menu_, toolbar_menu_;
    void create_menus();
    Popup* open_popup();
    const Popup* open_popup() const;
    void show_menu(Popup& popup, const menus::Menu& menu, orvo_ui::Point at, std::string name);
    void close_menus();
    // The entry menu for the target (a secondary press or the Menu key), else the background menu.
    void open_context_menu(std::optional<std::size_t> target, orvo_ui::Point at);
    void open_context_menu_from_keyboard();
    // Under its toolbar button when the toolbar shows one, else at the content's top-right.
    void open_toolbar_menu(const menus::Menu& menu, toolbar::Control button, std::string name);
    bool handle_menu_press(const orvo_ui::Event& e, orvo_ui::EventContext& ctx);

    model::AttributePort* attrs_ = &model::AttributePort::system();
    struct VersionHistory;
    std::unique_ptr<VersionHistory> version_history_;
    std::uint64_t sheet_serial_ = 0;
    void resolve_conflict(const cmd::ResolveConflict& r);
    void open_merge_review(const cmd::OpenMergeReview& r);
    bool history_file_current(const cmd::HistoryFile& f);

    std::unique_ptr<sharing::ShareClient> share_;
    std::function<void(const std::optional<std::string>&)> share_completion_;
    void start_share(sharing::OperationKind kind, const std::optional<cmd::ShareFile>& file,
                     sharing::ShareOptions options, model::Uuid grant = {});
    void show_sharing(const std::optional<path>& target);

    nearby::NearbyModel nearby_;
    std::function<orvo_ui::Instant()> nearby_clock_;
    bool nearby_offer_due_ = false;  // the shown offer waits for its sheet
    std::vector<nearby::Id> nearby_failures_due_;
    bool run_nearby_command(const FileCommand& c);
    // Opens the sheets that replies asked for, unless a sheet awaiting confirmation is open.
    void present_nearby_sheets();
    // Closes an offer or failure sheet whose transfer has moved on.
    void close_stale_nearby_sheet();

    // Quick-open and type-ahead (quick_open_host.cpp).
    std::unique_ptr<QuickOpen> quick_open_;
    bool quick_open_shown_ = false;
    TypeAhead type_ahead_;
    FoldedNames folded_names_;
    void open_quick_open();
    void close_quick_open();
    bool open_search_result(const std::string& address);
    void layout_quick_open(orvo_ui::LayoutContext& ctx);
    void draw_quick_open(orvo_ui::Painter& p, orvo_ui::DrawContext& ctx);
    bool handle_quick_open_event(const orvo_ui::Event& e, orvo_ui::EventContext& ctx);
    std::optional<orvo_ui::a11y::AccessNode> quick_open_access_node() const;
    bool quick_open_access_action(std::string_view node_id, std::string_view action);
    // A printable key in the list moves the focus to a matching name; false when not taken.
    bool type_ahead(const orvo_ui::KeyPress& k);

    std::unique_ptr<Records> records_;
    // One reading step: its batch published, the fixed status shown when it needs a refresh.
    void step_records();

    std::unique_ptr<Remote> remote_;
    // Reads the accounts again and republishes them.
    void reload_remote_accounts();
    std::size_t sheet_first_line_ = 0;  // in rows shown, a long detail taking several
    // The open sheet's details as drawn: wrapped to the panel's width, remade when the sheet or
    // the width changes.
    struct SheetRow {
        std::size_t detail;
        std::string text;
        bool first;  // the detail's first row, which carries the bullet
    };
    mutable std::vector<SheetRow> sheet_rows_;
    mutable std::uint64_t sheet_rows_serial_ = ~std::uint64_t(0);
    mutable float sheet_rows_width_ = -1;
    void wrap_sheet_rows(const orvo_ui::TextRenderer& tr) const;
    std::size_t sheet_row_count() const;
    float sheet_scroll_rest_ = 0;  // a touchpad's part of a line, until it makes a whole one

    orvo_ui::Instant now_{};
    orvo_ui::Theme theme_ = orvo_ui::Theme::light();
    float text_scale_ = 1;
    float line_height_ = 17;
    bool redraw_ = false;
    // Reads the identity directory again; true when it changed (a failure reads as empty).
    bool reload_identities();
    model::IdentityDirectoryLoader identity_loader_;
    model::TrustedIdentityDirectory identities_;
};

}  // namespace files::app
