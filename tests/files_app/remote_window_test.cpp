// Remote file accounts in the window: the items and search entries read at each folder load, the
// refusals, one operation at a time on its worker, what each outcome shows, the remote-folder
// panel, and closing the window while a request waits.
#include <condition_variable>
#include <deque>
#include <fstream>

#include "files_app/remote.hpp"
#include "window_fixture.hpp"

namespace files::testing {
namespace {

using places::RemoteAccountItem;
using places::RemoteKind;
using remote::ErrorKind;
using remote::RemoteEntry;
using remote::RemoteError;
using remote::Request;

// Every test names accounts through this helper, so the text passed as an argument ("work") and
// the id compared in checks (id("work")) refer to the same account; the result of parse is taken
// without a check, so it is only given literal names.
accounts::AccountId id(std::string_view text) { return *accounts::AccountId::parse(text); }

// Each account plays a part in the tests: "work" is enabled, "off" carries places::kStatusDisabled
// for the disabled refusals, and "cloud" is last so pop_back or erase(begin() + 2) removes it; its
// status 5 is shown as "Sign-in required", while status 4 on "work" is shown as "Offline".
std::vector<RemoteAccountItem> three_accounts() {
    return {
        {id("work"), "Work", "dav.example.org", RemoteKind::WebDav, 3},
        {id("off"), "Archive", "old.example.org", RemoteKind::WebDav, places::kStatusDisabled},
        {id("cloud"), "Personal cloud", "cloud.example.net", RemoteKind::Nextcloud, 5},
    };
}

RemoteEntry entry(std::string name, bool folder = false) {
    return {"https://dav.example.org/" + name + (folder ? "/" : ""), name, folder, std::nullopt, std::nullopt,
            std::nullopt};
}

// An empty folder stands for the account root, matching a browse sent without a folder argument.
remote::Listing listing(std::string_view account, std::vector<RemoteEntry> entries, std::string folder = {}) {
    return {id(account), std::move(folder), std::move(entries)};
}

// Stands in for the server: records each request, answers in turn, and holds a request while its
// gate is shut, as a slow server would, until the window asks it to stop.
struct FakeServer {
    // Guards every field below; run keeps it held while it calls on_request, so that hook must not
    // call count or last, which lock the same non-recursive mutex.
    std::mutex m;
    // condition_variable_any is needed for the wait overload that takes a std::stop_token, which
    // wakes the wait as soon as stop is requested.
    std::condition_variable_any cv;
    // Every request in arrival order, including one later stopped, since it is pushed before the
    // wait.
    std::vector<Request> requests;
    // Consumed front first, one outcome per answered request.
    std::deque<remote::Outcome> answers;
    // While false, run holds the request as a slow server would.
    bool gate_open = true;
    // Written under m by the worker thread, so readers lock m first.
    bool saw_stop = false;
    // Runs after the gate opens and before the outcome is taken, so side effects such as a
    // downloaded file exist before the window handles the answer.
    std::function<void(const Request&)> on_request;

    remote::Outcome run(const Request& r, std::stop_token stop) {
        std::unique_lock l(m);
        requests.push_back(r);
        // Returns when the gate opens, stop is requested or 30 seconds pass; on a timeout with the
        // gate still shut and no stop, the request goes on to its answer.
        cv.wait_for(l, stop, std::chrono::seconds(30), [&] { return gate_open; });
        // Stop is checked before the answers, so a stopped request consumes no scripted outcome.
        if (stop.stop_requested()) {
            saw_stop = true;
            return RemoteError{ErrorKind::Failed, "stopped"};
        }
        if (on_request) on_request(r);
        // An unscripted request fails instead of blocking, so a test that forgets an answer sees a
        // failure status.
        if (answers.empty()) return RemoteError{ErrorKind::Failed, "no answer scripted"};
        auto a = std::move(answers.front());
        answers.pop_front();
        return a;
    }
    // Can be called while run waits, because the wait releases m.
    void answer(remote::Outcome o) {
        std::lock_guard l(m);
        answers.push_back(std::move(o));
    }
    // The flag changes under the lock and notify_all follows its release, so the woken run can
    // take m at once.
    void set_gate(bool open) {
        {
            std::lock_guard l(m);
            gate_open = open;
        }
        cv.notify_all();
    }
    std::size_t count() {
        std::lock_guard l(m);
        return requests.size();
    }
    // Requires at least one recorded request.
    Request last() {
        std::lock_guard l(m);
        return requests.back();
    }
};

// Server and accounts are held by shared_ptr and captured by copy in the widget's hooks, so the
// worker's runner keeps the server alive while a request is running.
struct RemoteWindow : Window {
    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
    // Tests edit this vector in place; the source returns a copy each time it is called, so an
    // edit shows only when the widget next reads the source.
    std::shared_ptr<std::vector<RemoteAccountItem>> accounts =
        std::make_shared<std::vector<RemoteAccountItem>>(three_accounts());
    // One element per call of the completion callback: nullopt for success, the failure otherwise;
    // refused starts never call it.
    std::vector<std::optional<app::RemoteDavFailure>> completions;

    // reload after installing the hooks makes the widget read the accounts through the new source,
    // which the first test expects to be three right after construction.
    explicit RemoteWindow(std::initializer_list<std::string_view> files = {}) : Window(files) {
        w->remote().runner = [s = server](const Request& r, std::stop_token stop) { return s->run(r, stop); };
        w->remote().source = [a = accounts] { return *a; };
        w->reload();
        layout();
    }
    // effect false stands for a non-effect action, which the window refuses before anything else.
    std::expected<void, std::string> start(std::vector<std::string> args, bool effect = true) {
        return w->remote_dav(effect, args, [this](const std::optional<app::RemoteDavFailure>& f) {
            completions.push_back(f);
        });
    }
    // Waits for the worker's outcome and takes it as the next update does.
    void finish() {
        // Thirty seconds matches the server's own wait, so a held request cannot outlast this loop
        // unnoticed.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (w->remote_operation_running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            layout();
        }
        // A fatal assertion here returns from finish only; callers then go on to check what the
        // window shows.
        ASSERT_FALSE(w->remote_operation_running()) << "the remote operation did not finish";
    }
    // A browse of the account answered with these entries.
    void browse(std::string_view account, std::vector<RemoteEntry> entries, std::string folder = {}) {
        // The answer is scripted before the start so the worker finds it already queued.
        server->answer(listing(account, std::move(entries), folder));
        std::vector<std::string> args{"browse", std::string(account)};
        // An empty folder adds no argument, so the request targets the account root with an empty
        // target.
        if (!folder.empty()) args.push_back(folder);
        ASSERT_TRUE(start(args));
        finish();
    }
    std::vector<std::string> shown_rows() const {
        // Empty when no sheet is open, so a closed panel compares equal to an empty row list.
        return w->sheet() ? w->sheet()->details : std::vector<std::string>{};
    }
};

std::vector<std::string> catalogue_ids(std::string_view typed) {
    std::vector<std::string> out;
    // Limited to 50 hits and to the remote provider, in query order.
    for (const auto& hit : orvo_ui::search::SearchCatalog::global().query(typed, 50))
        if (hit.provider == places::kRemoteProviderName) out.push_back(hit.entry->id);
    return out;
}

TEST(RemoteWindow, AccountsAndSearchEntriesAreReadAgainAtEveryFolderLoad) {
    auto& catalogue = orvo_ui::search::SearchCatalog::global();
    {
        RemoteWindow win({"sub/"});
        // The disabled account is counted too: it is still listed, only refused for operations.
        ASSERT_EQ(win.w->remote().items.size(), 3u);
        EXPECT_EQ(catalogue.size(places::kRemoteProviderName), 3u);
        auto hits = catalogue.query("personal", 10);
        ASSERT_FALSE(hits.empty());
        const auto& e = *hits.front().entry;
        EXPECT_EQ(e.id, "files.remote-account:" + id("cloud").hex());
        EXPECT_EQ(e.description, "Nextcloud \u00b7 cloud.example.net \u00b7 Sign-in required");

        // A removed account and a changed status show after the next load, not before.
        win.accounts->erase(win.accounts->begin() + 2);
        win.accounts->front().status = 4;
        EXPECT_EQ(win.w->remote().items.size(), 3u);
        // The folder load reads the source again, dropping "cloud" and taking the new status of
        // "work".
        win.w->navigate_to(win.dir / "sub");
        ASSERT_EQ(win.w->remote().items.size(), 2u);
        EXPECT_EQ(catalogue.size(places::kRemoteProviderName), 2u);
        EXPECT_TRUE(catalogue_ids("personal").empty());
        EXPECT_EQ(catalogue_ids("work"), std::vector<std::string>{"files.remote-account:" + id("work").hex()});
        EXPECT_NE(catalogue.query("work", 1).front().entry->description.find("Offline"), std::string::npos);
    }
    // The window's entries go with it.
    EXPECT_EQ(catalogue.size(places::kRemoteProviderName), 0u);
}

TEST(RemoteWindow, RefusalsStartNothingAndChangeNothing) {
    RemoteWindow win({"local.txt", "folder/"});
    // The one request and one completion that the final counts expect come from this setup browse;
    // every case after it is refused.
    win.browse("work", {entry("a.txt"), entry("Docs", true)});
    const std::string listed = entry("a.txt").url;
    // Closing the sheet and setting a known status let the final check prove no refusal changed
    // the status.
    win.w->close_sheet();
    win.w->set_status("before");
    struct Case {
        std::vector<std::string> args;
        std::string error;
        bool effect = true;
    } cases[] = {
        {{"browse", "work"}, "remote file operations must be effect actions", false},
        {{}, "missing remote account id"},
        {{"browse"}, "missing remote account id"},
        {{"browse", ""}, "missing remote account id"},
        {{"browse", "gone"}, "remote account is no longer available"},
        {{"browse", "off"}, "remote account is disabled"},
        {{"", "work"}, "missing remote DAV operation"},
        // Items of the cached listing only, and of that account's listing.
        {{"download", "work", "https://dav.example.org/other.txt"}, "remote file is no longer available"},
        {{"download", "work"}, "remote file is no longer available"},
        {{"delete", "cloud", listed}, "remote file is no longer available"},
        {{"rename", "work", listed}, "invalid remote file operation"},
        {{"download", "work", listed, "extra"}, "invalid remote file operation"},
        {{"browse", "work", "Docs", "extra"}, "invalid remote file operation"},
        {{"create-folder", "work"}, "invalid remote file operation"},
        {{"mount", "work"}, "invalid remote file operation"},
        {{"upload", "work", (win.dir / "missing.txt").string()}, "file entry is no longer visible"},
        {{"upload", "work", (win.dir / "folder").string()}, "file entry is no longer visible"},
    };
    // Each refusal returns its text at once and leaves no worker running.
    for (const auto& c : cases) {
        auto r = win.start(c.args, c.effect);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
        EXPECT_FALSE(win.w->remote_operation_running()) << c.error;
    }
    EXPECT_EQ(win.server->count(), 1u);
    EXPECT_EQ(win.w->status_message(), "before");
    EXPECT_EQ(win.completions.size(), 1u);
}

TEST(RemoteWindow, OneOperationRunsAtATime) {
    RemoteWindow win;
    // With the gate shut the first operation stays inside the server, so the following starts meet
    // a running operation.
    win.server->set_gate(false);
    win.server->answer("Created remote folder");
    ASSERT_TRUE(win.start({"create-folder", "work", "New Folder"}));
    EXPECT_TRUE(win.w->remote_operation_running());
    EXPECT_EQ(win.w->status_message(), std::string(app::kRemoteRunning));
    EXPECT_EQ(win.start({"browse", "cloud"}).error(), "a remote operation is already running");
    // The account checks come first.
    EXPECT_EQ(win.start({"browse", "off"}).error(), "remote account is disabled");
    // An update while the server still holds the request takes no outcome and calls no completion.
    win.layout();
    EXPECT_TRUE(win.w->remote_operation_running());
    EXPECT_TRUE(win.completions.empty());

    win.server->set_gate(true);
    win.finish();
    EXPECT_EQ(win.w->status_message(), "Created remote folder");
    ASSERT_EQ(win.completions.size(), 1u);
    // A successful operation completes with nullopt; its answer text becomes the status.
    EXPECT_EQ(win.completions[0], std::nullopt);
    EXPECT_EQ(win.server->last().target, "New Folder");
    EXPECT_EQ(win.server->last().op, Request::Op::CreateFolder);
    // Free again.
    win.server->answer(listing("cloud", {}));
    EXPECT_TRUE(win.start({"browse", "cloud"}));
    win.finish();
    EXPECT_EQ(win.completions.size(), 2u);
}

TEST(RemoteWindow, ListingsErrorsAndMessagesAsTheyFinish) {
    RemoteWindow win;
    win.browse("work", {entry("Docs", true), entry("a.txt"), entry("b c.txt")});
    ASSERT_TRUE(win.w->sheet());
    EXPECT_EQ(win.w->sheet()->title, "Work files");
    EXPECT_EQ(win.w->sheet()->summary, "Remote folder");
    // Rows keep the listing's order and read kind, a middle dot, then the name.
    EXPECT_EQ(win.shown_rows(), (std::vector<std::string>{"Folder \u00b7 Docs", "File \u00b7 a.txt", "File \u00b7 b c.txt"}));
    EXPECT_EQ(win.w->status_message(), "Loaded 3 remote item(s)");
    ASSERT_TRUE(win.w->remote().listing("work"));
    EXPECT_EQ(win.w->remote().listing("work")->entries.size(), 3u);
    EXPECT_EQ(win.server->last().target, "");

    // A failed browse keeps what was listed before, and says why.
    win.w->close_sheet();
    // A failed browse leaves the earlier cached listing in place, so its items stay valid targets.
    win.server->answer(RemoteError{ErrorKind::SignIn, "401 on PROPFIND"});
    ASSERT_TRUE(win.start({"browse", "work"}));
    win.finish();
    const std::string sign_in(remote::error_text(ErrorKind::SignIn));
    EXPECT_EQ(win.w->status_message(), sign_in);
    EXPECT_FALSE(win.w->sheet());
    ASSERT_TRUE(win.w->remote().listing("work"));
    EXPECT_EQ(win.w->remote().listing("work")->entries.size(), 3u);
    // The failure reaches the completion with a fixed code and the same text as the status.
    ASSERT_EQ(win.completions.size(), 2u);
    ASSERT_TRUE(win.completions[1]);
    EXPECT_EQ(win.completions[1]->code, "files.remote_dav_failed");
    EXPECT_EQ(win.completions[1]->text, sign_in);
    // Items of the kept listing can still be named.
    win.server->answer("Deleted remote file");
    ASSERT_TRUE(win.start({"delete", "work", entry("a.txt").url}));
    win.finish();
    EXPECT_EQ(win.w->status_message(), "Deleted remote file");
    EXPECT_EQ(win.server->last().target, entry("a.txt").url);
}

TEST(RemoteWindow, AListingOfAnAccountGoneMeanwhileHasTheGenericTitle) {
    RemoteWindow win({"sub/"});
    win.server->set_gate(false);
    win.server->answer(listing("cloud", {}));
    ASSERT_TRUE(win.start({"browse", "cloud"}));
    // The account disappears from the next load while its browse is still held, so the finished
    // listing finds no account name to title it.
    win.accounts->pop_back();
    win.w->navigate_to(win.dir / "sub");
    win.server->set_gate(true);
    win.finish();
    ASSERT_TRUE(win.w->sheet());
    EXPECT_EQ(win.w->sheet()->title, "Remote files");
    EXPECT_EQ(win.shown_rows(), std::vector<std::string>{"This remote folder is empty."});
    EXPECT_EQ(win.w->status_message(), "Loaded 0 remote item(s)");
}

TEST(RemoteWindow, DownloadGoesIntoTheFolderShownWhichIsThenReloaded) {
    RemoteWindow win({"already.txt"});
    win.browse("work", {entry("report.pdf")});
    // Writes the file while the request is handled, before the answer, so the reload after the
    // download lists it.
    win.server->on_request = [](const Request& r) {
        if (r.op == Request::Op::Download) std::ofstream(r.local / "report.pdf") << "pdf";
    };
    win.server->answer("Downloaded to " + (win.dir / "report.pdf").string());
    ASSERT_TRUE(win.start({"download", "work", entry("report.pdf").url}));
    win.finish();
    auto r = win.server->last();
    EXPECT_EQ(r.op, Request::Op::Download);
    // The download's local path is the folder shown, not a path chosen by the server.
    EXPECT_EQ(r.local, win.dir.path());
    EXPECT_NE(win.index_of("report.pdf"), Window::npos);
    EXPECT_EQ(win.w->status_message(), "Downloaded to " + (win.dir / "report.pdf").string());
}

TEST(RemoteWindow, RenameBrowseBelowTheRootAndUploadCarryTheirArguments) {
    RemoteWindow win({"notes.txt"});
    // Browsing below the root sends the folder as the target and records it on the cached listing.
    win.browse("work", {entry("Projects/plan.txt")}, "Projects");
    EXPECT_EQ(win.server->last().target, "Projects");
    EXPECT_EQ(win.w->remote().listing("work")->folder, "Projects");

    win.server->answer("Renamed remote file");
    ASSERT_TRUE(win.start({"rename", "work", entry("Projects/plan.txt").url, "plan v2.txt"}));
    win.finish();
    EXPECT_EQ(win.server->last().op, Request::Op::Rename);
    EXPECT_EQ(win.server->last().new_name, "plan v2.txt");

    // Into the folder last browsed, from a file the window lists.
    win.server->answer("Uploaded remote file");
    // An upload goes to the folder recorded by the last browse, here "Projects".
    ASSERT_TRUE(win.start({"upload", "work", (win.dir / "notes.txt").string()}));
    win.finish();
    auto r = win.server->last();
    EXPECT_EQ(r.op, Request::Op::Upload);
    EXPECT_EQ(r.local, win.dir / "notes.txt");
    EXPECT_EQ(r.target, "Projects");
    EXPECT_EQ(win.w->status_message(), "Uploaded remote file");
}

TEST(RemoteWindow, ClosingTheWindowStopsAWaitingRequestAtOnce) {
    RemoteWindow win;
    win.server->set_gate(false);
    ASSERT_TRUE(win.start({"browse", "work"}));
    // The worker is inside the request before the window goes.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waiting until the server has recorded the request ensures the stop reaches a request blocked
    // in its wait rather than one not yet started.
    while (win.server->count() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto t0 = std::chrono::steady_clock::now();
    // Destroying the widget must request stop and wait for the worker; finishing well under the
    // 30-second wait shows the stop woke it.
    win.w.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    // saw_stop is written by the worker under m, so it is read under the same lock.
    std::lock_guard l(win.server->m);
    EXPECT_TRUE(win.server->saw_stop);
    // A request stopped by closing the window calls no completion.
    EXPECT_TRUE(win.completions.empty());
}

TEST(RemoteWindow, EveryPanelRowIsReachableByScrolling) {
    RemoteWindow win;
    std::vector<RemoteEntry> many;
    for (int i = 1; i <= 40; ++i) many.push_back(entry("file " + std::to_string(i) + ".txt"));
    // A fixed 800 by 600 root makes the panel show fewer than the 40 rows, so scrolling is needed.
    win.root = {0, 0, 800, 600};
    win.browse("work", many);
    ASSERT_EQ(win.shown_rows().size(), 40u);
    auto geo = win.w->sheet_geometry_now();
    ASSERT_TRUE(geo);
    const std::size_t shown = geo->lines.size();
    ASSERT_GT(shown, 3u);
    ASSERT_LT(shown, 40u);
    EXPECT_EQ(win.w->sheet_first_line(), 0u);

    win.key(Key::End);
    // End scrolls so the last row is the last line shown: with 12 lines shown the first line is
    // 28.
    EXPECT_EQ(win.w->sheet_first_line() + shown, 40u);
    EXPECT_EQ(win.shown_rows()[win.w->sheet_first_line() + shown - 1], "File \u00b7 file 40.txt");
    picture(*win.w, "remote-panel-end", {800, 600});
    // Down at the end and Up at the top leave the first line unchanged instead of passing the
    // limits.
    win.key(Key::Down);  // already at the end
    EXPECT_EQ(win.w->sheet_first_line() + shown, 40u);
    win.key(Key::Home);
    EXPECT_EQ(win.w->sheet_first_line(), 0u);
    win.key(Key::Up);
    EXPECT_EQ(win.w->sheet_first_line(), 0u);
    win.key(Key::PageDown);
    // PageDown moves by one line fewer than are shown, so the last line of the old page stays on
    // screen.
    EXPECT_EQ(win.w->sheet_first_line(), shown - 1);
    win.key(Key::Home);
    // One wheel notch, three lines; a touchpad's pixels add up to whole lines.
    Point inside = geo->panel.center();
    win.send(orvo_ui::Scroll{inside, 0, 120, {}, 0, 3});
    EXPECT_EQ(win.w->sheet_first_line(), 3u);
    // Three touchpad movements of 9 pixels add up to one whole line; the remainder waits for more
    // movement.
    for (int i = 0; i < 3; ++i) win.send(orvo_ui::Scroll{inside, 0, 9, {}, 0, 0});
    EXPECT_EQ(win.w->sheet_first_line(), 4u);
    // A large upward scroll stops at the first line.
    win.send(orvo_ui::Scroll{inside, 0, -2000, {}, 0, 0});
    EXPECT_EQ(win.w->sheet_first_line(), 0u);
    EXPECT_TRUE(win.w->sheet());
    picture(*win.w, "remote-panel", {800, 600});
    // A new sheet starts at its top.
    win.key(Key::End);
    ASSERT_TRUE(win.w->open_remote_account(std::vector<std::string>{"details", "work"}));
    EXPECT_EQ(win.w->sheet_first_line(), 0u);
}

TEST(RemoteWindow, EmptyRemoteFolder) {
    RemoteWindow win;
    win.browse("cloud", {});
    ASSERT_TRUE(win.w->sheet());
    EXPECT_EQ(win.w->sheet()->title, "Personal cloud files");
    // An empty listing shows one placeholder row instead of none.
    EXPECT_EQ(win.shown_rows(), std::vector<std::string>{"This remote folder is empty."});
    EXPECT_EQ(win.w->status_message(), "Loaded 0 remote item(s)");
    picture(*win.w, "remote-panel-empty", {800, 600});
}

TEST(RemoteWindow, AccountSheetsThroughTheirAction) {
    RemoteWindow win;
    using Args = std::vector<std::string>;
    ASSERT_TRUE(win.w->open_remote_account(Args{"details", "cloud"}));
    ASSERT_TRUE(win.w->sheet());
    EXPECT_EQ(win.w->sheet()->title, "Personal cloud files");
    EXPECT_EQ(win.shown_rows(), (std::vector<std::string>{"Nextcloud \u00b7 cloud.example.net", "Status: Sign-in required",
                                                          "Sign in again in Settings before opening files"}));
    picture(*win.w, "remote-details", {800, 600});
    ASSERT_TRUE(win.w->open_remote_account(Args{"reauthenticate", "cloud"}));
    EXPECT_EQ(win.w->sheet()->title, "Sign in again: Personal cloud");
    // The reauthenticate sheet has four rows; at 800 pixels wide the longest wraps, giving five
    // drawn lines.
    EXPECT_EQ(win.shown_rows().size(), 4u);
    // The sign-in hint is longer than the panel is wide: it wraps instead of being cut.
    win.root = {0, 0, 800, 600};
    win.layout();
    ASSERT_TRUE(win.w->sheet_geometry_now());
    EXPECT_EQ(win.w->sheet_geometry_now()->lines.size(), 5u);
    picture(*win.w, "remote-reauthenticate", {800, 600});

    win.w->close_sheet();
    struct Case {
        Args args;
        std::string error;
    } cases[] = {
        {{}, "missing remote account id"},
        {{"details"}, "missing remote account id"},
        {{"details", "gone"}, "remote account is no longer available"},
        {{"", "work"}, "missing remote account operation"},
    };
    // Each refusal leaves no sheet open, since the sheet was closed before the cases.
    for (const auto& c : cases) {
        auto r = win.w->open_remote_account(c.args);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
        EXPECT_FALSE(win.w->sheet());
    }
    // The disabled account still has its details.
    ASSERT_TRUE(win.w->open_remote_account(Args{"details", "off"}));
    EXPECT_EQ(win.shown_rows()[1], "Status: Disabled");
}

// Found in the search, an account shows its details; their button lists its files. A disabled
// account has nothing to browse.
TEST(RemoteWindow, ASearchResultOpensTheDetailsWhoseButtonBrowsesTheAccount) {
    RemoteWindow win;
    // Builds the action a search result carries: the "files.remote-account" action with "details"
    // and the account as its arguments.
    auto address = [](std::string_view account) {
        return orvo_ui::search::encode_action("files.remote-account", {"details", std::string(account)});
    };
    win.w->execute_command(app::cmd::OpenSearchResult{address("work")});
    win.layout();
    ASSERT_TRUE(win.w->sheet());
    EXPECT_EQ(win.w->sheet()->title, "Work files");
    ASSERT_TRUE(win.w->sheet()->kind);
    EXPECT_EQ(win.w->sheet()->kind->button_label, "Browse remote files");

    win.server->answer(listing("work", {entry("a.txt"), entry("docs", true)}));
    // Enter presses the details sheet's button, which starts a browse of that account.
    win.key(Key::Enter);
    win.finish();
    ASSERT_EQ(win.server->count(), 1u);
    EXPECT_EQ(win.server->last().op, Request::Op::Browse);
    EXPECT_EQ(win.server->last().account, id("work"));
    EXPECT_EQ(win.shown_rows(), (std::vector<std::string>{"File \u00b7 a.txt", "Folder \u00b7 docs"}));

    win.w->execute_command(app::cmd::OpenSearchResult{address("off")});
    ASSERT_TRUE(win.w->sheet());
    // A disabled account's details have no button kind, so Enter there has nothing to start.
    EXPECT_FALSE(win.w->sheet()->kind);
    // A search result naming an account that no longer exists opens no sheet and explains itself
    // in the status.
    win.w->execute_command(app::cmd::OpenSearchResult{address("gone")});
    EXPECT_EQ(win.w->status_message(), "remote account is no longer available");
}

}  // namespace
}  // namespace files::testing
