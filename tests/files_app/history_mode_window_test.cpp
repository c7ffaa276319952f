// The history mode over the window: opened by Version History…, modal for keys and assistive
// technologies, reading and restoring through the window's transport on real attributes.
#include <sys/xattr.h>

#include <orvo_ui/history_view.hpp>
#include <orvo_ui/launch.hpp>
#include <orvo_ui/offscreen.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "../model/attr_dir.hpp"
#include "files_app/commands.hpp"
#include "files_app/files_app.hpp"
#include "i18n/i18n.hpp"
#include "window_fixture.hpp"

using namespace files;
using namespace orvo_ui;

using files::testing::set_attr;

namespace {

// Record id used in the text history document and, parsed to raw bytes, in the record-id attribute
// and in every service answer, so all of them name the same record.
constexpr const char* kRecord = "3b241101-e2bb-4255-8caf-4136c566a962";

// Builds a distinct Uuid for each n: every byte is n except bytes 6 and 8, which are set to fixed
// values, so uid(1) and uid(2) differ in the other fourteen bytes.
collab_types::Uuid uid(std::uint8_t n) {
    collab_types::Uuid u;
    u.bytes.fill(n);
    u.bytes[6] = 0x40;
    u.bytes[8] = 0x80;
    return u;
}
// A 32-byte key with every byte n. key(1) and key(2) are the two versions' content hashes, and
// key(0x31) and key(0x32) are their devices.
collab_types::Key32 key(std::uint8_t n) {
    collab_types::Key32 k;
    k.fill(n);
    return k;
}

// Each test gets a temporary directory on a file system that keeps user extended attributes, made
// the only workspace root. It holds notes.txt with its history, and the service's prepared answers
// are stored as attributes on that file.
class HistoryModeWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The locale is process-wide; resetting it here keeps a German test that stopped early
        // from leaking its locale into the next test.
        i18n::set_process_locale(i18n::LocaleId{});
        dir = files::testing::make_attr_dir();
        if (!dir) GTEST_SKIP() << "no file system here takes user extended attributes";
        // Held in a member, so the workspace-root variable stays set until the fixture is
        // destroyed.
        roots = std::make_unique<files::testing::ScopedEnv>("ORVO_WORKSPACE_ROOTS", dir->path().c_str());
        file = dir->path() / "notes.txt";
        // The text equals version 1's content below, so the current version and the disk agree.
        std::ofstream(file) << "Agenda\nBudget: 120\nClose";
        auto record = *collab_types::Uuid::parse(kRecord);
        set_attr(file, "user.orvo.record-id", std::string(reinterpret_cast<const char*>(record.bytes.data()), 16));
        set_attr(file, "user.orvo.history",
                 R"({"schema_version":1,"record_id":")" + std::string(kRecord) +
                     R"(","total_versions":2,"versions_truncated":false,"heads":[],"versions":[],"conflicts_truncated":false,"conflicts":[]})");
        // The service's answers: a page of two versions and both contents.
        collab_types::FileHistoryPageV1 page;
        // Version 1 is one day and version 2 two days before a fixed instant (86,400,000 ms per
        // day). Version 1 is therefore the newer and an Edit; version 2 is the Create.
        for (std::uint8_t n : {1, 2}) {
            collab_types::FileVersionV1 v;
            v.id = uid(n);
            v.record_id = record;
            v.actor.device = key(std::uint8_t(0x30 + n));
            v.timestamp_ms = 1'760'000'000'000ull - n * 86'400'000ull;
            v.content_hash = key(n);
            v.provenance.kind = n == 1 ? collab_types::ProvenanceKind::Edit : collab_types::ProvenanceKind::Create;
            page.versions.push_back(v);
        }
        page.total_versions = 2;
        // Marks version 1 as current; the first test expects a preview titled with uid(1).
        page.current_revision = uid(1);
        collab_types::FileHistoryReadResponseV1 resp;
        resp.result = collab_types::FileHistoryReadValueV1{page};
        // The first page is answered under the attribute name of the page query with no cursor,
        // encoded as a read response.
        set_attr(file, collab_types::FileHistoryReadQueryV1::page(std::nullopt).xattr_name(), *collab_types::encode(resp));
        set_attr(file, collab_types::FileHistoryContentQueryV1{key(1), uid(1)}.xattr_name(), "Agenda\nBudget: 120\nClose");
        // Version 2 differs only in the budget line, which gives the comparison something to show.
        set_attr(file, collab_types::FileHistoryContentQueryV1{key(2), uid(2)}.xattr_name(), "Agenda\nBudget: 90\nClose");
        collab_types::FileRestoreReviewV1 review{1, uid(7), uid(8), record, key(5)};
        set_attr(file, "user.zul.history-review", *collab_types::encode(collab_types::CheckedHistoryReviewResponseV1{1, review}));
        w = app::FileExplorerWidget::create();
        w->navigate_to(dir->path());
        layout();
    }
    // One frame: the widget is synced at the fixed instant and then laid out in root. Every event
    // and polling step ends with this call, so state changes show up in queries afterwards.
    void layout() {
        FrameContext f{now, theme, text, {}, nullptr};
        w->sync(f);
        LayoutContext l{theme, text, 1};
        compute_widget_layout(*w, root, l);
    }
    // Sends one key with no modifiers, then lays out again, so the widget's state can be checked
    // right after the result is returned.
    EventResult key_press(Key k) {
        EventContext c{theme, text, now, 1, root};
        auto r = w->handle_event(KeyPress{k, {}, {}}, c);
        layout();
        return r;
    }
    // Frames until the mode's calls have finished and their answers are shown.
    template <class Pred>
    void until(Pred done) {
        // Polls for at most 20 seconds, yielding rather than sleeping. done() is asked only while
        // the history view exists and reports no running call, and only after one more layout.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            layout();
            auto* hv = w->history_view();
            if (hv && hv->calls_running() == 0) {
                layout();
                if (done()) return;
            }
            std::this_thread::yield();
        }
        // Reached only on timeout. The test goes on, and its later expectations run against
        // whatever state was left.
        ADD_FAILURE() << "the history mode did not settle";
    }
    // Selects notes.txt alone by name rather than by index, opens the mode on it and waits until
    // the first preview has arrived.
    void open_history() {
        for (std::size_t i = 0; i < w->listing().entries.size(); ++i)
            if (w->listing().entries[i].name == "notes.txt") w->selection_mut().select_only(i);
        w->execute_command(app::cmd::OpenVersionHistory{});
        layout();
        ASSERT_TRUE(w->history_view());
        until([&] { return w->history_view()->preview().has_value(); });
    }
    // Renders only when FILES_TEST_SHOTS names an output folder. It resizes root, which keeps that
    // size for the rest of the test.
    void shoot(const std::string& name, Size size) {
        const char* out = std::getenv("FILES_TEST_SHOTS");
        if (!out) return;
        root = Rect::from_xywh(0, 0, size.width, size.height);
        layout();
        OffscreenRenderer r(int(size.width), int(size.height));
        FrameContext f{now, theme, text, {}, nullptr};
        // run_frame draws the widget into the offscreen painter; the image is then encoded as PNG
        // and published atomically into the folder.
        auto img = r.render_resilient(text, [&](Painter& p) { run_frame(*w, p, root, f, 1); });
        ASSERT_TRUE(img) << img.error();
        auto png = encode_png(*img);
        ASSERT_TRUE(png);
        ASSERT_TRUE(publish_atomically(std::filesystem::path(out) / (name + ".png"), *png));
    }

    std::unique_ptr<files::testing::TempDir> dir;
    files::testing::IsolatedHome env;
    std::unique_ptr<files::testing::ScopedEnv> roots;
    std::filesystem::path file;
    // Declared after dir, env and roots, so it is destroyed before them, while its directory and
    // environment variables still exist.
    std::unique_ptr<app::FileExplorerWidget> w;
    Theme theme = launch::shot_theme();
    TextRenderer text;
    Instant now = Clock::now();
    Rect root{0, 0, 1280, 800};
};

// Only a dialog in the tree shows that the mode hides the window's other nodes; after Escape the
// tree has them again.
TEST_F(HistoryModeWindow, OpensOverTheWindowAndTakesKeysAndTheAccessibilityTree) {
    open_history();
    auto* hv = w->history_view();
    ASSERT_EQ(hv->versions().size(), 2u);
    EXPECT_EQ(hv->preview()->title, "File revision " + uid(1).to_string());
    EXPECT_EQ(hv->preview()->text, "Agenda\nBudget: 120\nClose");

    auto tree = w->access_node();
    ASSERT_EQ(tree->children.size(), 1u) << "only the dialog is reachable";
    EXPECT_EQ(tree->children[0].role, a11y::Role::Dialog);
    EXPECT_EQ(tree->children[0].name, "History — notes.txt");
    EXPECT_EQ(tree->children[0].children.at(0).name, "Version timeline, 2 versions");

    // Kept to prove that Down moved the mode's timeline and not the file list's selection.
    auto selection = w->selection().selected();
    EXPECT_EQ(key_press(Key::Down), EventResult::Consumed);
    until([&] { return !w->history_view()->comparison().empty(); });
    EXPECT_EQ(w->history_view()->chosen(), 1u);
    EXPECT_EQ(w->selection().selected(), selection) << "the list below does not move";
    shoot("history-mode-window-1280x800", {1280, 800});

    EXPECT_EQ(key_press(Key::Escape), EventResult::Consumed);
    EXPECT_FALSE(w->history_view());
    EXPECT_GT(w->access_node()->children.size(), 1u);
}

// choose(1) picks the older version, uid(2). The request written on the file must name both that
// version and the restore operation.
TEST_F(HistoryModeWindow, RestoreWritesTheRequestOnTheFileAndReportsTheOutcome) {
    open_history();
    w->history_view()->choose(1);
    until([&] { return w->history_view()->can_restore(); });
    ASSERT_TRUE(w->access_action("history_mode.restore", "activate"));
    until([&] { return !w->history_view()->outcome_text().empty() && w->history_view()->can_retry(); });
    // No result published for the intent: the service is taken as unavailable; the request stays.
    EXPECT_EQ(w->history_view()->outcome_text(), "The sync service is unavailable; nothing was changed");
    // The buffer is fixed at 2048 bytes. A longer request makes lgetxattr return -1, which the
    // next assertion catches.
    char buf[2048];
    auto n = ::lgetxattr(file.c_str(), "user.zul.history-restore", buf, sizeof buf);
    ASSERT_GT(n, 0);
    std::string request(buf, std::size_t(n));
    EXPECT_NE(request.find(R"("operation":"restore")"), std::string::npos) << request;
    EXPECT_NE(request.find(uid(2).to_string()), std::string::npos) << request;
    shoot("history-mode-window-restore-800x600", {800, 600});
}

// Only renders a picture, so it is skipped when no folder is given. SetUp restores the default
// locale even if this test stops before its last line.
TEST_F(HistoryModeWindow, GermanPicture) {
    if (!std::getenv("FILES_TEST_SHOTS")) GTEST_SKIP() << "FILES_TEST_SHOTS names the folder for the pictures";
    i18n::set_process_locale(i18n::LocaleId{"de", "", "DE"});
    open_history();
    key_press(Key::Down);
    until([&] { return !w->history_view()->comparison().empty(); });
    shoot("history-mode-window-de-1280x800", {1280, 800});
    i18n::set_process_locale(i18n::LocaleId{});
}

}  // namespace
