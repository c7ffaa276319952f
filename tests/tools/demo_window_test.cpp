// The window against the demo sync service on a FUSE mount of its own: the user's requests go
// through the real attribute calls, and the service answers inside them.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <orvo_ui/history_view.hpp>

#include "../files_app/window_fixture.hpp"
#include "files_app/commands.hpp"
#include "files_app/files_app.hpp"
#include "files_app/menus.hpp"
#include "i18n/i18n.hpp"
#include "model/availability.hpp"
#include "model/history.hpp"

extern char** environ;

namespace files::testing {
namespace {

using namespace std::chrono_literals;
namespace cmd = app::cmd;

// The child's output goes to `log` when one is given.
pid_t spawn(std::vector<std::string> args, const std::filesystem::path& log = {}) {
    // argv points into the strings' own buffers; args is taken by value, so those buffers live
    // until posix_spawnp returns, and the trailing nullptr ends the array as exec requires.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!log.empty()) {
        // The log is opened as the child's descriptor 1 and then copied onto 2, so stdout and
        // stderr land in the same truncated file; with no log the child keeps the test's own
        // streams.
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = -1;
    // posix_spawnp looks argv[0] up on PATH; a nonzero rc means no child was started, and -1 is
    // returned so callers can check `> 0`.
    int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Waits for the child at most `limit`; its exit status, or nullopt when it is still running.
std::optional<int> reap(pid_t pid, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // WNOHANG makes waitpid return 0 while the child still runs, so this polls every 5 ms
        // until the deadline, and a limit of 0ms is a single check. The value returned is the raw
        // wait status, read with WIFEXITED/WEXITSTATUS, so 0 means a normal exit with code 0; -1
        // stands for a waitpid error such as a child already reaped.
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() > until) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

// A path counts as mounted when its device id differs from its parent's; a failing stat on either
// side counts as not mounted, so SetUp simply keeps waiting.
bool is_mount_point(const std::filesystem::path& p) {
    struct stat a {}, b {};
    return ::stat(p.c_str(), &a) == 0 && ::stat(p.parent_path().c_str(), &b) == 0 && a.st_dev != b.st_dev;
}

std::string slurp(const std::filesystem::path& p) {
    // Binary mode keeps the bytes unchanged, since tests compare whole contents exactly.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Passes every call to the system, but can lose the answer to one restore: the request reached
// the service, its result did not reach the window.
class LossyPort final : public model::AttributePort {
public:
    // A test sets this right before a restore; the next history-result read clears it and fails,
    // so exactly one answer is lost.
    bool lose_next_result = false;
    std::expected<std::string, int> get(const std::filesystem::path& p, const char* name, std::size_t max) override {
        return system().get(p, name, max);
    }
    std::expected<std::string, int> get(int fd, const char* name, std::size_t max) override {
        // Only descriptor reads of history-result attributes are lost. Path reads and every write
        // pass through unchanged, so the restore request itself reaches the service, and the
        // window sees ENOTCONN in place of the answer.
        if (std::string_view(name).starts_with("user.zul.history-result.") && lose_next_result) {
            lose_next_result = false;
            return std::unexpected(ENOTCONN);
        }
        return system().get(fd, name, max);
    }
    std::expected<void, int> set(const std::filesystem::path& p, const char* name, std::string_view v) override {
        return system().set(p, name, v);
    }
    std::expected<void, int> set(int fd, const char* name, std::string_view v) override {
        return system().set(fd, name, v);
    }
};

// Each test gets a fresh backing folder and mount point under its own temp dir, a demo service
// started with seeded content and 150 ms transfers, and a window browsing the mount through the
// LossyPort.
class DemoWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests compare against English strings, so each starts from the default locale; Pictures
        // switches it per look and sets it back when it ends.
        i18n::set_process_locale(i18n::LocaleId{});
        // A machine without a usable /dev/fuse skips the test instead of failing it, because the
        // service cannot mount there.
        if (::access("/dev/fuse", F_OK) != 0) GTEST_SKIP() << "no /dev/fuse on this machine";
        if (int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC); fd < 0) GTEST_SKIP() << "/dev/fuse cannot be opened";
        else ::close(fd);
        std::filesystem::create_directories(mount);
        std::filesystem::create_directories(base.path() / "backing");
        const auto log = base.path() / "service.log";
        // ORVO_DEMO_SYNC is the service program's path, set by the build. Its output goes to
        // service.log so that a failed start can be reported with what it printed.
        service = spawn({ORVO_DEMO_SYNC, "--seed", "--transfer-ms", "150", (base.path() / "backing").string(),
                         mount.string()},
                        log);
        ASSERT_GT(service, 0) << "the service did not start";
        auto until = std::chrono::steady_clock::now() + 10s;
        // Polls for up to 10 s until the mount appears. If the service exits first, a log that
        // mentions FUSE in any letter case means this machine cannot mount and the test skips; any
        // other exit fails with the whole log.
        while (!is_mount_point(mount) && std::chrono::steady_clock::now() < until) {
            if (auto st = reap(service, 0ms)) {
                // Cleared because reap already collected the child, so TearDown must not wait on
                // it again.
                service = -1;
                std::string out = slurp(log), lower = out;
                std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
                if (lower.find("fuse") != std::string::npos) GTEST_SKIP() << "FUSE cannot mount here: " << out;
                FAIL() << "the service exited with " << *st << ": " << out;
            }
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(is_mount_point(mount)) << "the service did not mount in 10 s";
        // Set only once the mount is seen, so TearDown unmounts only what this test mounted.
        mounted = true;
        // Limits the window's workspace roots to this mount for as long as the fixture lives.
        roots.emplace("ORVO_WORKSPACE_ROOTS", mount.c_str());
        w = app::FileExplorerWidget::create();
        // The port is given before navigating, so the listing's attribute reads already go through
        // it.
        w->set_attribute_port(port);
        w->navigate_to(mount);
        ASSERT_FALSE(w->listing().entries.empty()) << "the seeded workspace is not listed";
    }
    void TearDown() override {
        if (w) {
            // The window's workers are drained and the window destroyed before unmounting, so no
            // worker is still using the mount as it goes away.
            settle();
            w.reset();
        }
        if (mounted) {
            // Unmounting is what makes the service exit; its exit status is checked below.
            pid_t u = spawn({"fusermount3", "-u", mount.string()});
            ASSERT_GT(u, 0) << "fusermount3 did not start";
            EXPECT_EQ(reap(u, 10s), 0) << "fusermount3 -u failed";
        }
        if (service > 0) {
            // A service still running after 10 s is killed so that no process outlives the test,
            // and the assertion below still fails the test.
            auto st = reap(service, 10s);
            if (!st) {
                ::kill(service, SIGKILL);
                reap(service, 10s);
            }
            ASSERT_TRUE(st) << "the service did not stop after fusermount3 -u";
            EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << "service status " << *st;
        }
    }

    std::size_t index_of(std::string_view name) const { return entry_index(*w, name); }
    const model::FolderEntry& entry(std::string_view name) const { return w->listing().entries[index_of(name)]; }
    void select(std::string_view name) { w->selection_mut().select_only(index_of(name)); }
    // Pushing and then draining runs the command at once on the test thread; any worker it starts
    // is waited for with until().
    void run(app::FileCommand c) {
        w->push_command(std::move(c));
        w->drain_commands();
    }
    // The command of the entry menu's item with that message id.
    std::optional<app::FileCommand> item(std::string_view name, std::string_view id) {
        // The entry is selected first, as a click would do, and then the menu is built for its
        // index. A missing item, or one without a command, records a failure and gives nullopt.
        select(name);
        for (auto& i : app::menus::context_menu(w->menu_context(index_of(name))))
            if (i.id == id && i.command) return i.command;
        ADD_FAILURE() << "no item " << id << " for " << name;
        return std::nullopt;
    }
    // Until the window's workers are done and their outcomes taken, then `done` holds.
    template <class Pred>
    void until(Pred done, std::chrono::seconds limit = 20s) {
        // done is only tried on a pass where nothing was running, so a true result cannot come
        // from a state that a late outcome would still change.
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            // Idle is seen before the outcomes are taken, so none can arrive after the check.
            auto* hv = w->history_view();
            bool idle = !w->history_work_running() && (!hv || hv->calls_running() == 0);
            w->finish_history_work();
            // A frame is run only while a history view exists, so that the view is synced and laid
            // out on every pass.
            if (hv) frame();
            if (idle && done()) return;
            std::this_thread::sleep_for(5ms);
        }
        // Once the limit is reached, a failure is recorded and control returns, so the test still
        // reaches its own checks.
        ADD_FAILURE() << "the window did not settle";
    }
    void settle() {
        // Waits only for the workers and their outcomes, with no extra condition.
        until([] { return true; });
    }
    void frame() {
        // Each frame syncs the window at the current time and then lays it out inside root, so
        // rectangles read afterwards match what a user would see.
        orvo_ui::FrameContext f{orvo_ui::Clock::now(), theme, text, {}, nullptr};
        w->sync(f);
        orvo_ui::LayoutContext l{theme, text, 1};
        orvo_ui::compute_widget_layout(*w, root, l);
    }
    void send(const orvo_ui::Event& e) {
        orvo_ui::EventContext c{theme, text, orvo_ui::Clock::now(), 1, root};
        w->handle_event(e, c);
        // A frame follows every event, so the window's reaction is laid out before the next step
        // reads it.
        frame();
    }
    // The entry menu of that entry, opened as a secondary click on its row does.
    void open_menu_on(std::string_view name) {
        select(name);
        frame();
        // The frame above lays the rows out, so entry_rect is current. The press lands 60 px in
        // from the row's left edge at its vertical middle, inside the row, and the last pointer is
        // set to the same point.
        orvo_ui::Rect r = w->file_view()->entry_rect(index_of(name));
        orvo_ui::Point at{r.left + 60, r.center().y};
        w->set_last_pointer(at);
        send(orvo_ui::PointerPress{at, orvo_ui::PointerButton::Secondary, {}});
        send(orvo_ui::PointerRelease{at, orvo_ui::PointerButton::Secondary, {}});
        ASSERT_TRUE(w->open_menu());
    }
    // The listing as the service now shows it.
    void reread() {
        // Lists the folder again, so that entries reflect the service's state and not only what
        // the window set locally.
        w->reload();
        frame();
    }
    std::string status() const { return w->status_message().value_or(""); }
    // Confirms the open sheet the way its button does: closed first, then its command.
    void confirm_sheet() {
        ASSERT_TRUE(w->sheet() && w->sheet()->confirm);
        // The command is copied before close_sheet, because closing drops the sheet together with
        // its confirm.
        auto c = *w->sheet()->confirm;
        w->close_sheet();
        run(std::move(c));
    }

    TempDir base{"demo-window"};
    // Declared after base, so base is already built when the mount path is taken from it.
    std::filesystem::path mount = base.path() / "workspace";
    pid_t service = -1;
    bool mounted = false;
    IsolatedHome env;
    std::optional<ScopedEnv> roots;
    // Declared before w, and members are destroyed in reverse order, so the port is destroyed
    // after the window.
    LossyPort port;  // outlives the window and its workers
    std::unique_ptr<app::FileExplorerWidget> w;
    orvo_ui::Theme theme = orvo_ui::launch::shot_theme();
    orvo_ui::TextRenderer text;
    // The size that layout uses; Pictures changes it for each look.
    orvo_ui::Rect root{0, 0, 1280, 800};
};

// The draft exists only on this device, so the service refuses to evict it. The window then asks
// first: cancelling keeps the copy, and only a confirmation removes it.
TEST_F(DemoWindow, RefusedEvictionAsksFirstAndRemovesTheCopyOnlyWhenConfirmed) {
    const std::string draft = "Unsynced Draft.txt";
    select(draft);
    run(cmd::FreeLocalSpace{});
    ASSERT_TRUE(w->sheet());
    EXPECT_EQ(w->sheet()->title, "Remove an unverified local copy?");
    // At this point only the question is shown, and the file is still readable with its seeded
    // content.
    EXPECT_TRUE(model::content_is_local(entry(draft))) << "the service refused; the copy stays";
    EXPECT_EQ(slurp(mount / draft), "A draft that exists only on this device.\n");

    // Cancelling keeps it; the next Free Local Space asks again.
    w->close_sheet();
    // Rereading shows that cancelling changed nothing on the service.
    reread();
    EXPECT_TRUE(model::content_is_local(entry(draft)));
    select(draft);
    run(cmd::FreeLocalSpace{});
    confirm_sheet();
    EXPECT_EQ(status(), i18n::tr_args("files-destructive-eviction-started", i18n::MessageArgs().set("count", 1)));
    // No reread comes before this check; the window updates the entry itself as soon as the
    // removal starts.
    EXPECT_FALSE(model::content_is_local(entry(draft))) << "the confirmed removal shows at once";
}

TEST_F(DemoWindow, KeepOfflineDownloadsAndPinsTheFile) {
    const std::string budget = "Budget 2026.csv";
    // The seeded budget file starts out online-only, so keeping it offline has something to
    // download.
    ASSERT_FALSE(model::content_is_local(entry(budget)));
    select(budget);
    run(cmd::KeepOffline{});
    // The status and the pinned policy are both there at once, before any download has finished.
    EXPECT_EQ(status(), i18n::tr_args("files-keeping-offline", i18n::MessageArgs().set("count", 1)));
    ASSERT_TRUE(entry(budget).attrs().availability);
    EXPECT_EQ(entry(budget).attrs().availability->policy, model::StoragePolicy::Pinned);
    // The download is a transfer the service finishes on its own.
    auto end = std::chrono::steady_clock::now() + 10s;
    // Rereads every 50 ms for up to 10 s until the service reports the content as local.
    while (!model::content_is_local(entry(budget)) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(50ms);
        reread();
    }
    EXPECT_TRUE(model::content_is_local(entry(budget)));
    select(budget);
    // Once the file is pinned, the entry menu offers the way back to automatic storage.
    auto menu = app::menus::context_menu(w->menu_context(index_of(budget)));
    EXPECT_TRUE(std::ranges::any_of(menu, [](auto& i) { return i.id == "files-use-automatic-storage"; }));
}

TEST_F(DemoWindow, KeepCurrentResolvesTheConflictAndKeepsTheContent) {
    const std::string notes = "Meeting Notes.txt";
    const std::string before = slurp(mount / notes);
    // item has already recorded a failure when the entry is missing, and the ASSERT stops the test
    // there.
    auto keep = item(notes, "files-resolve-keep-current");
    ASSERT_TRUE(keep);
    run(*keep);
    until([&] { return status() == "Conflict resolved with a signed history entry"; });
    // Keeping the current side resolves the conflict without changing any bytes of the file.
    EXPECT_EQ(slurp(mount / notes), before);
    reread();
    ASSERT_TRUE(entry(notes).attrs().history);
    // The reread history and the current content hash together leave no open conflict.
    EXPECT_TRUE(model::conflict_items(notes, *entry(notes).attrs().history, entry(notes).attrs().content_hash).empty())
        << "no open conflict is offered any more";
}

TEST_F(DemoWindow, ReviewedSafeMergeCombinesBothEdits) {
    const std::string notes = "Meeting Notes.txt";
    auto review = item(notes, "files-merge-review-menu");
    ASSERT_TRUE(review);
    run(*review);
    // Waits until the review summary has replaced the message shown while it is checking.
    until([&] { return w->sheet() && w->sheet()->summary != "Checking the exact immutable revisions…"; });
    ASSERT_TRUE(w->sheet());
    EXPECT_EQ(w->sheet()->summary, "Safe to merge");
    confirm_sheet();
    // Confirming starts the merge on a worker; any status message means it finished.
    until([&] { return !status().empty(); });
    EXPECT_EQ(status(), "Conflict resolved with a signed history entry");
    const std::string merged = slurp(mount / notes);
    // Each line comes from one side of the conflict, so finding both shows the merge kept both
    // edits.
    EXPECT_NE(merged.find("Attendees: Ana, Ben, Chloe"), std::string::npos) << merged;
    EXPECT_NE(merged.find("Next meeting: Tuesday at 10"), std::string::npos) << merged;
}

TEST_F(DemoWindow, RestoreInTheHistoryModeAndTheSameIntentAgainChangesNothing) {
    const std::string plan = "Project Plan.md";
    const std::string first = "# Project plan\n\n- Kick-off\n";
    select(plan);
    run(cmd::OpenVersionHistory{});
    frame();
    ASSERT_TRUE(w->history_view());
    // The seeded plan has three versions; the preview of the chosen one has to load before the
    // others are chosen.
    until([&] { return w->history_view()->versions().size() == 3 && w->history_view()->preview(); });
    auto* hv = w->history_view();
    std::optional<std::size_t> oldest;
    // Previews each version in turn and notes the one whose text equals the first content; if
    // several match, the last one wins.
    for (std::size_t i = 0; i < hv->versions().size(); ++i) {
        hv->choose(i);
        until([&] { return hv->preview().has_value(); });
        if (hv->preview()->text == first) oldest = i;
    }
    ASSERT_TRUE(oldest) << "no version holds the first content";
    hv->choose(*oldest);
    until([&] { return hv->can_restore(); });

    // The service restores, but its answer is lost on the way: the window cannot tell.
    port.lose_next_result = true;
    // The service applies the restore, so the file already holds the first content, but the answer
    // read fails. The view then offers a retry and says nothing changed.
    hv->restore_chosen();
    until([&] { return hv->can_retry(); });
    EXPECT_EQ(hv->outcome_text(), "The sync service is unavailable; nothing was changed");
    EXPECT_EQ(slurp(mount / plan), first) << "the request reached the service";

    // Trying again sends the same intent: the service knows it and changes nothing more.
    hv->retry();
    // Waits until the retry option is gone and an outcome is shown, meaning the retry's answer has
    // come in.
    until([&] { return !hv->can_retry() && !hv->outcome_text().empty(); });
    EXPECT_EQ(hv->outcome_text(), "Nothing changed: the service had already applied this request");
    EXPECT_EQ(slurp(mount / plan), first);
    reread();
    ASSERT_TRUE(entry(plan).attrs().history);
    // Three seeded versions plus one applied restore make 4; a second applied restore would make
    // 5.
    EXPECT_EQ(entry(plan).attrs().history->total_versions, 4u) << "one restore, not two";
}

TEST_F(DemoWindow, RestoreInTheHistoryModeReportsTheNewVersion) {
    const std::string plan = "Project Plan.md";
    select(plan);
    run(cmd::OpenVersionHistory{});
    frame();
    ASSERT_TRUE(w->history_view());
    auto* hv = w->history_view();
    until([&] { return hv->versions().size() == 3 && hv->preview(); });
    const std::string current = slurp(mount / plan);
    // Takes the first version whose preview differs from the current content; the loop stops with
    // that version still chosen.
    for (std::size_t i = 0; i < hv->versions().size(); ++i) {
        hv->choose(i);
        until([&] { return hv->preview().has_value(); });
        if (hv->preview()->text != current) break;
    }
    const std::string chosen = hv->preview()->text;
    ASSERT_NE(chosen, current);
    until([&] { return hv->can_restore(); });
    hv->restore_chosen();
    // An outcome with undo available means the restore was applied and answered.
    until([&] { return !hv->outcome_text().empty() && hv->can_undo(); });
    EXPECT_EQ(slurp(mount / plan), chosen);
    // Undo brings back the content that was current before the restore, and afterwards redo
    // becomes available.
    hv->undo();
    until([&] { return hv->can_redo(); });
    EXPECT_EQ(slurp(mount / plan), current) << "undo restores what was current before";
}

// For a person to look at: FILES_TEST_SHOTS=DIR.
TEST_F(DemoWindow, Pictures) {
    // The pictures are written only on request, into the folder named by FILES_TEST_SHOTS.
    if (!std::getenv("FILES_TEST_SHOTS")) GTEST_SKIP() << "FILES_TEST_SHOTS names the folder for the pictures";
    struct Look {
        const char* suffix;
        orvo_ui::Size size;
        i18n::LocaleId locale;
    } looks[] = {{"1280x800", {1280, 800}, {}}, {"800x600", {800, 600}, {}}, {"de-1280x800", {1280, 800}, {"de", "", "DE"}}};
    for (const auto& look : looks) {
        // A window started in that language: places and headings are named when it is built.
        i18n::set_process_locale(look.locale);
        // The previous look's window is drained before the assignment below destroys it.
        settle();
        w = app::FileExplorerWidget::create();
        w->set_attribute_port(port);
        w->navigate_to(mount);
        root = orvo_ui::Rect{0, 0, look.size.width, look.size.height};
        frame();
        // picture writes an image of the window named demo-, then what, then the look's suffix, at
        // the look's size.
        auto shot = [&](const char* what) { picture(*w, std::string("demo-") + what + "-" + look.suffix, look.size); };
        // Each entry menu is opened, captured and closed with Escape before the next one.
        for (auto [name, what] : {std::pair{"Meeting Notes.txt", "menu-conflict"}, {"Budget 2026.csv", "menu-availability"}}) {
            open_menu_on(name);
            shot(what);
            send(orvo_ui::KeyPress{orvo_ui::Key::Escape, {}, {}});
        }
        select("Survey Results.csv");
        run(cmd::ShowAvailability{});
        shot("availability-panel");
        w->close_sheet();
        select("Unsynced Draft.txt");
        run(cmd::FreeLocalSpace{});
        shot("destructive-sheet");
        w->close_sheet();
        if (auto review = item("Meeting Notes.txt", "files-merge-review-menu")) {
            run(*review);
            until([&] { return w->sheet() && w->sheet()->confirm; });
            shot("merge-review-safe");
            w->close_sheet();
        }
        select("Project Plan.md");
        run(cmd::OpenVersionHistory{});
        frame();
        ASSERT_TRUE(w->history_view());
        auto* hv = w->history_view();
        until([&] { return hv->preview().has_value(); });
        // Index 1 picks the second listed version for the preview picture.
        hv->choose(1);
        until([&] { return !hv->comparison().empty() && hv->can_restore(); });
        shot("history-preview");
        const auto before = hv->versions().size();
        hv->restore_chosen();
        // Every look restores again, so the plan's version list grows by one each time; the wait
        // needs a version more than before.
        until([&] { return hv->can_undo() && hv->versions().size() > before && hv->preview(); });
        shot("history-restored");
        hv->close();
        frame();
    }
    // Puts the default locale back for any test that runs after this one in the same process.
    i18n::set_process_locale(i18n::LocaleId{});
}

}  // namespace
}  // namespace files::testing
