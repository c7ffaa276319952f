// Remote file accounts in the window: the items and their search entries after every folder load,
// one operation at a time on a worker of its own, its outcome applied on the next update.
#include "files_app/remote.hpp"

#include <orvo_ui/icons.hpp>

#include <spdlog/spdlog.h>

#include <algorithm>

#include "model/utf8.hpp"

namespace files::app {

using remote::Request;

namespace {

// Maps the operation word to its request kind; any other word gives nothing, which remote_dav
// reports as an invalid operation.
std::optional<Request::Op> parse_op(std::string_view op) {
    if (op == "browse") return Request::Op::Browse;
    if (op == "create-folder") return Request::Op::CreateFolder;
    if (op == "download") return Request::Op::Download;
    if (op == "rename") return Request::Op::Rename;
    if (op == "delete") return Request::Op::Delete;
    if (op == "upload") return Request::Op::Upload;
    return std::nullopt;
}

// Counts include the operation word at index 0 and the account at index 1, so Browse takes 2 or 3,
// the single-target operations exactly 3, and Rename a target plus a new name, 4. The final false
// is reached only by a value outside the switch.
bool count_fits(Request::Op op, std::size_t n) {
    switch (op) {
        case Request::Op::Browse: return n == 2 || n == 3;  // an optional folder below the root
        case Request::Op::CreateFolder:
        case Request::Op::Download:
        case Request::Op::Delete:
        case Request::Op::Upload: return n == 3;
        case Request::Op::Rename: return n == 4;
    }
    return false;
}

// These operations act on an entry that already exists remotely, so their target must be the URL
// of an entry in the account's cached listing.
bool names_listed_item(Request::Op op) {
    return op == Request::Op::Download || op == Request::Op::Rename || op == Request::Op::Delete;
}

}  // namespace

// Only the text is copied; confirm and kind stay empty, so the sheet has no confirming button.
Sheet to_sheet(const places::RemoteSheetText& text) {
    Sheet s;
    s.title = text.title;
    s.summary = text.summary;
    s.details = text.lines;
    return s;
}

// For example, label "Work" with one folder "docs" gives the title "Work files" and the line
// "Folder · docs"; no label gives "Remote files", and an empty listing gives a single line saying
// so.
Sheet remote_folder_sheet(const std::optional<std::string>& label, const std::vector<remote::RemoteEntry>& entries) {
    Sheet s;
    s.title = label ? *label + " files" : "Remote files";
    s.summary = "Remote folder";
    for (const auto& e : entries)
        s.details.push_back(std::string(e.is_folder ? "Folder" : "File") + " \u00b7 " + e.name);
    if (entries.empty()) s.details.emplace_back("This remote folder is empty.");
    return s;
}

// Creates the Remote state on first use; a set source replaces reading the account files. The
// provider is created once, and its whole entry set is replaced on every call, with one icon
// shared by all entries.
void FileExplorerWidget::reload_remote_accounts() {
    if (!remote_) remote_ = std::make_unique<Remote>();
    auto& r = *remote_;
    r.items = r.source ? r.source() : places::read_remote_account_items(accounts::config_root());
    if (!r.provider) r.provider = std::make_unique<orvo_ui::search::provider>(std::string(places::kRemoteProviderName));
    auto icon = orvo_ui::icons::icon_for_path("remote-folder", true);
    std::vector<orvo_ui::search::Entry> entries;
    for (const auto& item : r.items) entries.push_back(places::remote_search_entry(item, icon));
    // Accounts removed since the last load go with the rest of the old set.
    r.provider->set_entries(std::move(entries));
}

// True from the moment remote_dav starts a worker until finish_remote_work takes its outcome.
bool FileExplorerWidget::remote_operation_running() const { return remote_ && remote_->running.has_value(); }

// Checks run in this order: effect, account id, account known, not disabled, nothing running,
// operation word. The listed-target check comes before the count check, so a Download of an
// unlisted URL reports the file as gone even with a wrong count. Success only means the worker
// started; `done` is called later from finish_remote_work.
std::expected<void, std::string> FileExplorerWidget::remote_dav(bool effect, std::span<const std::string> args,
                                                                RemoteDavCompletion done) {
    if (!effect) return std::unexpected("remote file operations must be effect actions");
    auto& r = remote();
    // An index past the end and an empty string both count as absent, so an empty account id is
    // "missing".
    auto arg = [&](std::size_t i) -> std::optional<std::string_view> {
        if (i < args.size() && !args[i].empty()) return args[i];
        return std::nullopt;
    };
    auto account = arg(1);
    if (!account) return std::unexpected("missing remote account id");
    const auto* item = places::find_remote_item(r.items, *account);
    if (!item) return std::unexpected("remote account is no longer available");
    if (item->status == places::kStatusDisabled) return std::unexpected("remote account is disabled");
    if (r.running) return std::unexpected("a remote operation is already running");
    auto op_word = arg(0);
    if (!op_word) return std::unexpected("missing remote DAV operation");
    auto op = parse_op(*op_word);

    // Browse is only a placeholder for an unknown word; that case is rejected at the count check
    // before the request is used.
    Request req{op.value_or(Request::Op::Browse), item->id, {}, {}, {}};
    // Null until this account has been browsed at least once.
    const auto* cached = r.listing(*account);
    if (op && names_listed_item(*op)) {
        auto target = arg(2);
        // With no cached listing nothing is listed, so Download, Rename and Delete need an earlier
        // Browse of the account.
        bool listed = target && cached && std::ranges::any_of(cached->entries, [&](const remote::RemoteEntry& e) {
                          return e.url == *target;
                      });
        if (!listed) return std::unexpected("remote file is no longer available");
        req.target = std::string(*target);
    }
    if (!op || !count_fits(*op, args.size())) return std::unexpected("invalid remote file operation");
    switch (*op) {
        // Without a third argument the target is the empty string, the root.
        case Request::Op::Browse: req.target = args.size() > 2 ? args[2] : std::string(); break;
        case Request::Op::CreateFolder: req.target = args[2]; break;
        case Request::Op::Rename: req.new_name = args[3]; break;
        // The download lands in the folder the window shows now.
        case Request::Op::Download: req.local = path(listing_.current); break;
        case Request::Op::Upload: {
            // Only a file the window lists now, into the folder last browsed.
            auto it = std::ranges::find_if(listing_.entries, [&](const model::FolderEntry& e) {
                return e.path == args[2] && !e.is_dir;
            });
            if (it == listing_.entries.end()) return std::unexpected("file entry is no longer visible");
            req.local = path(it->path);
            // Without a cached listing the upload goes to the empty target, the root.
            req.target = cached ? cached->folder : std::string();
            break;
        }
        case Request::Op::Delete: break;
    }

    set_status(std::string(kRemoteRunning));
    // The slot is co-owned by the worker, so its write lands in memory it still holds.
    auto slot = std::make_shared<ResultSlot<remote::Outcome>>();
    // A test runner wins; otherwise remote::perform runs with the configuration root captured now,
    // on the UI thread.
    Remote::Runner runner = r.runner;
    if (!runner)
        runner = [root = accounts::config_root()](const Request& q, std::stop_token stop) {
            return remote::perform(q, root, {}, std::move(stop));
        };
    // The record exists before the thread starts, so remote_operation_running is already true and
    // a second request is refused.
    r.running.emplace(Remote::Running{*op, std::move(done), slot, {}});
    // The worker owns copies of everything it uses; it stores the outcome, then wakes the UI so
    // the next update calls finish_remote_work.
    r.running->thread = std::jthread([slot, runner = std::move(runner), req = std::move(req),
                                      waker = waker_](std::stop_token stop) {
        slot->put(runner(req, stop));
        waker.wake();
    });
    redraw_ = true;
    return {};
}

// Polled on update: false while nothing runs or the worker has not stored its outcome yet, true
// once one has been applied.
bool FileExplorerWidget::finish_remote_work() {
    if (!remote_ || !remote_->running) return false;
    auto outcome = remote_->running->slot->take();
    if (!outcome) return false;
    // The worker has stored its outcome; joining only waits for it to return.
    Remote::Running run = std::move(*remote_->running);
    remote_->running.reset();
    run.thread.join();

    std::optional<RemoteDavFailure> failure;
    if (auto* error = std::get_if<remote::RemoteError>(&*outcome)) {
        std::string text(remote::error_text(error->kind));
        // The detail goes only to the log; the status shows the fixed text for the error kind.
        spdlog::info("remote operation failed (kind {}): {}", int(error->kind), error->detail);
        set_status(text);
        // Only an error produces a failure; every other outcome calls `done` with nothing.
        failure = RemoteDavFailure{std::string(kRemoteDavFailed), std::move(text)};
    } else if (auto* message = std::get_if<std::string>(&*outcome)) {
        // A new local file: the folder is shown as it now is.
        if (run.op == Request::Op::Download) reload();
        set_status(*message);
    } else if (auto* listing = std::get_if<remote::Listing>(&*outcome)) {
        // The label comes from the current items; an account removed meanwhile yields the "Remote
        // files" title.
        const auto* item = places::find_remote_item(remote_->items, listing->account.text());
        auto label = item ? std::optional<std::string>(item->label) : std::nullopt;
        // The count is taken before the listing is moved into the cache.
        std::size_t n = listing->entries.size();
        open_sheet(remote_folder_sheet(label, listing->entries));
        // Replaces the account's earlier listing; later Download, Rename, Delete and Upload are
        // checked against this one.
        remote_->listings.insert_or_assign(listing->account.text(), std::move(*listing));
        set_status("Loaded " + std::to_string(n) + " remote item(s)");
    }
    redraw_ = true;
    if (run.done) run.done(failure);
    return true;
}

// Builds the text with places::remote_account_sheet and converts it; its error string is passed
// through unchanged.
std::expected<Sheet, std::string> FileExplorerWidget::remote_account_sheet(std::optional<std::string_view> op,
                                                                           std::optional<std::string_view> id) const {
    auto text = places::remote_account_sheet(remote().items, op, id);
    if (!text) return std::unexpected(text.error());
    return to_sheet(*text);
}

// args[0] is the sheet operation and args[1] the account id; an empty argument counts as absent.
std::expected<void, std::string> FileExplorerWidget::open_remote_account(std::span<const std::string> args) {
    auto arg = [&](std::size_t i) -> std::optional<std::string_view> {
        if (i < args.size() && !args[i].empty()) return args[i];
        return std::nullopt;
    };
    auto sheet = remote_account_sheet(arg(0), arg(1));
    if (!sheet) return std::unexpected(sheet.error());
    // Details of an account that can be used offer its files at once.
    if (arg(0) == "details") {
        auto item = std::ranges::find(remote().items, *arg(1), [](const auto& i) { return i.id.text(); });
        // Only a known account that is not disabled gets the non-destructive Browse button, whose
        // command browses it.
        if (item != remote().items.end() && item->status != places::kStatusDisabled) {
            sheet->confirm = cmd::BrowseRemote{std::string(*arg(1))};
            sheet->kind = SheetKind{"Browse remote files", false};
        }
    }
    open_sheet(std::move(*sheet));
    redraw_ = true;
    return {};
}

}  // namespace files::app
