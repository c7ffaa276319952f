// Dragging entries onto folders: the move rule with its skips and summaries, the drag as the
// window runs it (arm, start past the threshold, target, drop, Escape, leaving the window), and
// drops from other applications.
#include <orvo_ui/dnd.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "command/drop.hpp"
#include "command/paste_job.hpp"
#include "i18n/i18n.hpp"
#include "path_bar/path_bar.hpp"
#include "toolbar/toolbar.hpp"
#include "window_fixture.hpp"

using namespace files;
using namespace orvo_ui;
using files::testing::TempDir;
using files::testing::Window;
using namespace files::testing::keys;
using fileops::TransferMode;
namespace fs = std::filesystem;

namespace {

// Looks the entry up by name and returns its row's point; an unlisted name records a failure and
// falls back to row 0, so the test goes on instead of indexing with npos.
Point row(const Window& win, std::string_view name) {
    auto i = win.index_of(name);
    EXPECT_NE(i, Window::npos) << name << " is not listed";
    return win.row_point(i == Window::npos ? 0 : i);
}

// The window's status message, or an empty string when none is set, so tests can compare it with
// plain text.
std::string status(const Window& win) { return win.w->status_message().value_or(""); }

// Press on `from`, travel past the threshold, move to `to`; the drag is left running.
void drag_to(Window& win, Point from, Point to, Modifiers m = {}) {
    // Moving to `from` before the press lets the window see the pointer there first, as a real
    // pointer would.
    win.send(PointerMove{from, m});
    win.send(PointerPress{from, PointerButton::Primary, m});
    // An offset of (4, 3) is exactly 5 pixels from the press in straight-line distance. The drag
    // must still be only armed here.
    win.send(PointerMove{{from.x + 4, from.y + 3}, m});
    ASSERT_FALSE(win.w->drag().active) << "5 pixels of travel already started a drag";
    // An offset of (9, 2) is about 9.2 pixels away, which must start the drag. The threshold
    // therefore lies above 5 and no higher than this.
    win.send(PointerMove{{from.x + 9, from.y + 2}, m});
    ASSERT_TRUE(win.w->drag().active) << "9 pixels of travel started no drag";
    // With the drag running, this last move picks the target under `to`. No release is sent, so
    // the caller decides how the drag ends.
    win.send(PointerMove{to, m});
}

// Releases the primary button at `at`. The modifiers held at this moment are the ones the drop
// uses, which is how Ctrl turns a move into a copy below.
void release(Window& win, Point at, Modifiers m = {}) { win.send(PointerRelease{at, PointerButton::Primary, m}); }

}  // namespace

// ---- the rule, without a window -----------------------------------------------------------

TEST(DropRule, SkipsWhatIsAlreadyThereTheTargetAndItsAncestors) {
    // In `create_files`, names ending in a slash are folders and the rest are files. Paths such as
    // "T/g.txt" put a file inside a folder.
    TempDir d{"drop-rule"};
    d.create_files({"A/B/C/", "T/", "f.txt", "T/g.txt"});
    // A link to A checks that a dragged link is judged by where it leads, so A/B counts as inside
    // it.
    fs::create_directory_symlink(d / "A", d / "link-to-A");
    struct Case {
        const char* item;
        const char* destination;
        TransferMode mode;
        // An empty `want` means the rule keeps the item for the transfer; otherwise it names the
        // reason the item is skipped.
        std::optional<command::DropSkip> want;
    };
    using S = command::DropSkip;
    // The cases in order: moving a file into its own folder is a skip, but copying it is not. A
    // trailing slash on "T/" still matches g.txt's folder. A folder dropped on itself is skipped
    // in either mode. Destinations inside the dragged folder are skipped, even when written with
    // "." and ".." segments or reached through the link. The remaining cases are kept.
    const Case cases[] = {
        {"f.txt", ".", TransferMode::Move, S::AlreadyThere},
        {"f.txt", ".", TransferMode::Copy, std::nullopt},  // a copy there is a numbered duplicate
        {"f.txt", "T", TransferMode::Move, std::nullopt},
        {"T/g.txt", "T/", TransferMode::Move, S::AlreadyThere},
        {"T", "T", TransferMode::Move, S::IsDestination},
        {"T", "T", TransferMode::Copy, S::IsDestination},
        {"A", "A/B", TransferMode::Move, S::DestinationInside},
        {"A", "A/B/C", TransferMode::Copy, S::DestinationInside},
        {"A/B", "A/./B/../B/C", TransferMode::Move, S::DestinationInside},
        {"A/B", ".", TransferMode::Move, std::nullopt},
        {"link-to-A", "A/B", TransferMode::Move, S::DestinationInside},
        {"A", "T", TransferMode::Move, std::nullopt},
    };
    for (const auto& c : cases) {
        // "." stands for the temp folder itself, so it is passed as the bare path rather than the
        // path joined with a dot.
        fs::path dest = std::string_view(c.destination) == "." ? d.path() : d / c.destination;
        EXPECT_EQ(command::drop_skip(d / c.item, dest, c.mode), c.want) << c.item << " onto " << c.destination;
    }
    // A folder named like a prefix of another is not inside it.
    d.create_files({"Ab/"});
    // A purely textual prefix test would find "Ab" inside "A"; the rule has to compare whole path
    // components.
    EXPECT_EQ(command::drop_skip(d / "A", d / "Ab", TransferMode::Move), std::nullopt);
    // `drop_items` applies the same rule to a list and keeps input order. T is the destination and
    // T/g.txt is already there, which leaves f.txt and A.
    auto kept = command::drop_items({d / "f.txt", d / "T", d / "A", d / "T/g.txt"}, d / "T", TransferMode::Move);
    EXPECT_EQ(kept, (std::vector<fs::path>{d / "f.txt", d / "A"}));
}

TEST(DropRule, Summaries) {
    fs::path target = "/somewhere/Target";
    // The summaries as these cases show them. With no failures, a move names only the count, while
    // a copy also names the target. Any failure switches to the "N to “Target” (k failed)" form,
    // even when N is 0. Zero of both gives "Nothing to …".
    EXPECT_EQ(command::drop_summary(TransferMode::Move, 0, 0, target), "Nothing to move");
    EXPECT_EQ(command::drop_summary(TransferMode::Move, 2, 1, target), "Moved 2 to “Target” (1 failed)");
    EXPECT_EQ(command::drop_summary(TransferMode::Move, 0, 3, target), "Moved 0 to “Target” (3 failed)");
    EXPECT_EQ(command::drop_summary(TransferMode::Move, 1, 0, target), "Moved 1 item");
    // A trailing slash does not hide the folder's name, although a summary without failures shows
    // no name anyway.
    EXPECT_EQ(command::drop_summary(TransferMode::Move, 3, 0, "/somewhere/Target/"), "Moved 3 items");
    // The root has no last component, so it appears as "/" itself.
    EXPECT_EQ(command::drop_summary(TransferMode::Move, 1, 1, "/"), "Moved 1 to “/” (1 failed)");
    EXPECT_EQ(command::drop_summary(TransferMode::Copy, 2, 0, target), "Copied 2 items to “Target”");
    EXPECT_EQ(command::drop_summary(TransferMode::Copy, 1, 2, target), "Copied 1 to “Target” (2 failed)");
    EXPECT_EQ(command::drop_summary(TransferMode::Copy, 0, 0, target), "Nothing to copy");
}

TEST(DropRule, UriDropsTakeLocalFilesOnlyAndNothingInsideArchives) {
    // The arguments are the URIs, then a flag that selects Move instead of Copy (see the next
    // check), then whether the destination is inside an archive. "%20" is decoded to a space, and
    // the host "localhost" counts as this computer.
    auto ok = command::plan_uri_drop({"file:///tmp/a%20b.txt", "file://localhost/tmp/c"}, false, false);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->items, (std::vector<fs::path>{"/tmp/a b.txt", "/tmp/c"}));
    EXPECT_EQ(ok->mode, TransferMode::Copy);
    EXPECT_EQ(command::plan_uri_drop({"file:///tmp/a"}, true, false)->mode, TransferMode::Move);
    struct Refused {
        std::vector<std::string> uris;
        bool inside_archive;
        const char* id;
    };
    // One remote URI refuses the whole drop, even beside a local one. An empty list is refused
    // too. A local file is refused when the destination is inside an archive.
    const Refused refused[] = {
        {{"file:///tmp/a", "https://example.org/x"}, false, "files-drop-not-local"},
        {{"file://otherhost/tmp/a"}, false, "files-drop-not-local"},
        {{"sftp://host/tmp/a"}, false, "files-drop-not-local"},
        {{}, false, "files-drop-not-local"},
        {{"file:///tmp/a"}, true, "files-archive-read-only"},
    };
    for (const auto& r : refused) {
        auto plan = command::plan_uri_drop(r.uris, false, r.inside_archive);
        ASSERT_FALSE(plan);
        // The error is a message id, not translated text; the next line checks what that id shows.
        EXPECT_EQ(plan.error(), r.id);
    }
    EXPECT_EQ(i18n::tr("files-drop-not-local"), "Only files on this computer can be dropped here");
}

// ---- the drag in the window ---------------------------------------------------------------

TEST(Drag, PressArmsTravelStartsAndTheReleaseMovesOntoTheFolderRow) {
    Window win({"Target/", "a.txt", "b.txt"});
    drag_to(win, row(win, "a.txt"), row(win, "Target"));
    // `saw` reports commands the window ran. The press arms the drag and the travel past the
    // threshold starts it, as two separate commands.
    EXPECT_TRUE(win.saw<app::cmd::DragArm>());
    EXPECT_TRUE(win.saw<app::cmd::DragStart>());
    ASSERT_TRUE(win.w->drag().target);
    EXPECT_EQ(win.w->drag().target->folder, win.dir / "Target");
    EXPECT_TRUE(win.w->drag().target->highlight) << "the folder under the pointer shows no highlight";
    // Nothing was selected before the press, so the drag carries just the pressed file.
    EXPECT_EQ(win.w->drag().paths, (std::vector<fs::path>{win.dir / "a.txt"}));
    release(win, row(win, "Target"));
    // The drag ends at the release, but the move itself runs as a transfer, so `settle` comes
    // before the file system is checked.
    EXPECT_FALSE(win.w->drag().active);
    win.settle();
    EXPECT_TRUE(fs::exists(win.dir / "Target/a.txt"));
    EXPECT_FALSE(fs::exists(win.dir / "a.txt"));
    EXPECT_EQ(status(win), "Moved 1 item");
    EXPECT_TRUE(fs::exists(win.dir / "b.txt"));
}

TEST(Drag, ThePressedFileIsNoTargetAndAPlainFileRowMeansTheFolderShown) {
    Window win({"Target/", "a.txt", "b.txt"});
    // The drag starts on Target and returns to its own row. A dragged folder cannot be its own
    // target, so the folder shown is taken, with no row highlight.
    drag_to(win, row(win, "Target"), row(win, "Target"));
    ASSERT_TRUE(win.w->drag().target);
    EXPECT_EQ(win.w->drag().target->folder, win.dir.path()) << "a folder being dragged took itself as target";
    EXPECT_FALSE(win.w->drag().target->highlight);
    win.send(PointerMove{row(win, "b.txt")});
    EXPECT_EQ(win.w->drag().target->folder, win.dir.path());
    // Target already lives in the folder shown, so the rule skips it; no transfer starts and the
    // status reports nothing to move.
    release(win, row(win, "b.txt"));
    EXPECT_FALSE(win.w->transfer());
    EXPECT_EQ(status(win), "Nothing to move");
}

TEST(Drag, DroppedOnTheFolderItIsInSaysNothingToMove) {
    Window win({"Target/", "a.txt"});
    // The background means the folder shown, which already holds a.txt.
    drag_to(win, row(win, "a.txt"), win.background_point());
    release(win, win.background_point());
    EXPECT_FALSE(win.w->transfer()) << "a drop that moves nothing started a transfer";
    EXPECT_EQ(status(win), "Nothing to move");
    EXPECT_TRUE(fs::exists(win.dir / "a.txt"));
}

TEST(Drag, ThreeEntriesOneFailingReportsMovedTwoAndOneFailed) {
    Window win({"Target/", "a.txt", "b.txt", "c.txt"});
    // Primary-click three entries, then a plain press on one of them carries all three.
    for (auto n : {"a.txt", "b.txt", "c.txt"}) win.click_at(row(win, n), kCtrl);
    ASSERT_EQ(win.selected().size(), 3u);
    // Pressing an entry that is part of a selection carries the whole selection.
    Point from = row(win, "b.txt");
    drag_to(win, from, row(win, "Target"));
    EXPECT_EQ(win.w->drag().paths.size(), 3u);
    EXPECT_EQ(win.selected().size(), 3u) << "what the drag carries no longer shows as selected";
    // One of them goes away under the drag: its move fails.
    fs::remove(win.dir / "c.txt");
    release(win, row(win, "Target"));
    win.settle();
    EXPECT_EQ(status(win), "Moved 2 to “Target” (1 failed)");
    EXPECT_TRUE(fs::exists(win.dir / "Target/a.txt"));
    EXPECT_TRUE(fs::exists(win.dir / "Target/b.txt"));
}

TEST(Drag, AFolderDroppedOnItsOwnSubfolderIsSkippedSilently) {
    // Our drag carried out and back in, now over the dragged folder's own subfolder.
    Window win({"A/Sub/", "x.txt"});
    win.w->navigate_to(win.dir / "A");
    // The layout after navigating gives rows for A's listing, where Sub is found.
    win.layout();
    std::vector<std::string> uris{dnd::file_uri(win.dir / "A"), dnd::file_uri(win.dir / "x.txt")};
    Point sub = row(win, "Sub");
    // A is the folder shown and an ancestor of Sub, so it is skipped as containing the
    // destination. Only x.txt moves, and the skip appears in neither count.
    EXPECT_EQ(win.send(DragOver{sub, {}, uris, true}), EventResult::Consumed);
    EXPECT_EQ(win.send(DropUris{sub, {}, uris, true}), EventResult::Consumed);
    win.settle();
    EXPECT_EQ(status(win), "Moved 1 item") << "the skipped folder counted as moved or failed";
    EXPECT_TRUE(fs::exists(win.dir / "A/Sub/x.txt"));
    EXPECT_TRUE(fs::exists(win.dir / "A/Sub"));
    EXPECT_FALSE(fs::exists(win.dir / "A/Sub/A"));
}

TEST(Drag, ACrumbTakesTheDropAndShowsItself) {
    Window win({"A/a.txt", "A/Sub/"});
    win.w->navigate_to(win.dir / "A");
    win.layout();
    const auto& bar = win.w->toolbar().path_bar();
    std::optional<std::size_t> parent;
    // This keeps the last crumb whose target is the temp folder, the parent of A.
    for (std::size_t i = 0; i < bar.trail().crumbs.size(); ++i)
        if (bar.trail().crumbs[i].target == win.dir.path()) parent = i;
    ASSERT_TRUE(parent) << "no crumb for the parent folder";
    Point crumb = bar.crumb_rect(*parent).center();
    drag_to(win, row(win, "a.txt"), crumb);
    ASSERT_TRUE(win.w->drag().target);
    EXPECT_EQ(win.w->drag().target->folder, win.dir.path());
    // A layout is needed before the bar reports which crumb the drag is over.
    win.layout();
    EXPECT_EQ(bar.drop_highlight(), win.dir.path()) << "the crumb under the drag is not highlighted";
    release(win, crumb);
    win.settle();
    EXPECT_TRUE(fs::exists(win.dir / "a.txt"));
    EXPECT_FALSE(fs::exists(win.dir / "A/a.txt"));
    // The highlight is cleared once the drop is done.
    EXPECT_EQ(bar.drop_highlight(), std::nullopt);
}

TEST(Drag, APressAmongSeveralSelectedSelectsItAloneOnlyAtTheRelease) {
    Window win({"a.txt", "b.txt", "c.txt"});
    for (auto n : {"a.txt", "b.txt", "c.txt"}) win.click_at(row(win, n), kCtrl);
    Point b = row(win, "b.txt");
    // A press inside a multiple selection leaves it whole so that a drag could carry all of it.
    win.send(PointerPress{b, PointerButton::Primary, {}});
    EXPECT_EQ(win.selected().size(), 3u) << "the press already dropped the others";
    // Released without travel, the press becomes a plain click and selects b.txt alone.
    release(win, b);
    EXPECT_EQ(win.selected(), (std::vector<std::size_t>{win.index_of("b.txt")}));
}

TEST(Drag, EscapeCancelsAndPrimaryAtTheDropCopies) {
    Window win({"Target/", "a.txt"});
    drag_to(win, row(win, "a.txt"), row(win, "Target"));
    win.key(Key::Escape);
    EXPECT_FALSE(win.w->drag().active);
    // After Escape the release is only a release, with nothing dropped.
    release(win, row(win, "Target"));
    EXPECT_FALSE(win.w->transfer());
    EXPECT_FALSE(fs::exists(win.dir / "Target/a.txt"));
    EXPECT_EQ(win.selected(), std::vector<std::size_t>{win.index_of("a.txt")}) << "Escape also cleared the selection";

    // Moving the test clock ahead keeps the next press from pairing with the earlier one.
    win.now += std::chrono::seconds(2);  // not a double click, which would open the file
    drag_to(win, row(win, "a.txt"), row(win, "Target"));
    // Ctrl held at the release makes a copy, and a copy's summary names the target.
    release(win, row(win, "Target"), kCtrl);
    win.settle();
    EXPECT_TRUE(fs::exists(win.dir / "Target/a.txt"));
    EXPECT_TRUE(fs::exists(win.dir / "a.txt")) << "a drop with Primary held moved instead of copying";
    EXPECT_EQ(status(win), "Copied 1 item to “Target”");
}

TEST(Drag, ReleasingBeforeTheThresholdOnlySelectsAndLeavingTheWindowHandsOver) {
    Window win({"Target/", "a.txt"});
    Point a = row(win, "a.txt");
    win.send(PointerPress{a, PointerButton::Primary, {}});
    // Three pixels of travel stay under the threshold, so this release only selects.
    win.send(PointerMove{{a.x + 3, a.y}});
    release(win, {a.x + 3, a.y});
    // With the button up, even 40 pixels of travel must not start a drag.
    win.send(PointerMove{{a.x + 40, a.y}});
    EXPECT_FALSE(win.w->drag().active) << "a drag started after the button went up";

    win.now += std::chrono::seconds(2);
    drag_to(win, a, row(win, "Target"));
    // Thirty pixels past the window's right edge, the window gives up the drag and records that it
    // left.
    win.send(PointerMove{{win.root.right + 30, a.y}});
    EXPECT_FALSE(win.w->drag().active);
    EXPECT_TRUE(win.w->drag().left_window);
    release(win, row(win, "Target"));
    // The release after that does nothing here, because the drag now belongs outside the window.
    EXPECT_FALSE(win.w->transfer()) << "the drag handed to the desktop still dropped in the window";
}

TEST(Drag, NothingActsWhileADragRuns) {
    Window win({"Target/", "a.txt", "b.txt"});
    drag_to(win, row(win, "a.txt"), row(win, "b.txt"));
    // `seen` is cleared so only commands issued during the drag are counted.
    win.seen.clear();
    win.key(Key::Delete);
    win.chr("a", kCtrl);
    win.send(PointerPress{row(win, "b.txt"), PointerButton::Secondary, {}});
    // Delete, Ctrl+A and a secondary press all go unanswered while the drag runs; the drag is
    // still active, and Escape ends it for the fixture.
    EXPECT_TRUE(win.seen.empty());
    EXPECT_TRUE(win.w->drag().active);
    win.key(Key::Escape);
}

// ---- drops from other applications ------------------------------------------------------------

TEST(ExternalDrop, CopiesIntoTheFolderUnderThePointerOrTheFolderShownShiftMoves) {
    Window win({"Target/", "here.txt"});
    TempDir elsewhere{"drop-source"};
    // The space, "#" and "?" in these names must survive `file_uri` encoding and the drop's
    // decoding.
    elsewhere.create_files({"in one.txt", "in#two?.txt", "moved.txt"});
    auto uri = [&](const char* n) { return dnd::file_uri(elsewhere / n); };

    Point target = row(win, "Target");
    // A drag from another application shows its own target, kept apart from the window's drag, and
    // highlights the folder row under the pointer.
    EXPECT_EQ(win.send(DragOver{target, {}, {uri("in one.txt")}, false}), EventResult::Consumed);
    ASSERT_TRUE(win.w->drag().external_target);
    EXPECT_TRUE(win.w->drag().external_target->highlight);
    EXPECT_EQ(win.send(DropUris{target, {}, {uri("in one.txt")}, false}), EventResult::Consumed);
    // The drop clears that target. A drop with no modifiers copies, so the source stays.
    EXPECT_FALSE(win.w->drag().external_target);
    win.settle();
    EXPECT_TRUE(fs::exists(win.dir / "Target/in one.txt"));
    EXPECT_TRUE(fs::exists(elsewhere / "in one.txt"));
    EXPECT_EQ(status(win), "Copied 1 item to “Target”");

    EXPECT_EQ(win.send(DropUris{win.background_point(), {}, {uri("in#two?.txt")}, false}), EventResult::Consumed);
    win.settle();
    EXPECT_TRUE(fs::exists(win.dir / "in#two?.txt"));

    // Shift makes the external drop a move, so the source is gone afterwards.
    EXPECT_EQ(win.send(DropUris{win.background_point(), kShift, {uri("moved.txt")}, false}), EventResult::Consumed);
    win.settle();
    EXPECT_TRUE(fs::exists(win.dir / "moved.txt"));
    EXPECT_FALSE(fs::exists(elsewhere / "moved.txt")) << "Shift did not move";
}

TEST(ExternalDrop, RemoteUrisAreRefusedWithAStatusAndLeavingClearsTheTarget) {
    Window win({"Target/"});
    Point target = row(win, "Target");
    win.send(DragOver{target, {}, {"https://example.org/a.txt"}, false});
    // Leaving the window clears the external target.
    win.send(DragLeft{});
    EXPECT_FALSE(win.w->drag().external_target);
    // The remote URI is refused as a whole: the event is ignored, no transfer starts, and the
    // status explains why.
    EXPECT_EQ(win.send(DropUris{target, {}, {"https://example.org/a.txt"}, false}), EventResult::Ignored);
    EXPECT_FALSE(win.w->transfer());
    EXPECT_EQ(status(win), "Only files on this computer can be dropped here");
}

// Pictures of a drag in progress, for a person to look at: FILES_TEST_SHOTS=DIR.
TEST(DragDrawing, BadgeAndDropHighlight) {
    const char* dir = std::getenv("FILES_TEST_SHOTS");
    // Without the variable the test skips, so ordinary runs write no files.
    if (!dir) GTEST_SKIP() << "set FILES_TEST_SHOTS to a folder to get the pictures";
    struct Shot {
        float w, h;
        const char* name;
        bool grid;
    };
    for (auto s : {Shot{800, 600, "drag-800x600.png", false}, Shot{1920, 1080, "drag-1920x1080.png", false},
                   Shot{800, 600, "drag-grid-800x600.png", true}}) {
        Window win({"Documents/", "Music/", "Pictures/", "Quarterly report.pdf", "notes.txt", "diagram.png"});
        // Setting `root` sizes the window before the layout.
        win.root = Rect{0, 0, s.w, s.h};
        if (s.grid) win.w->execute_command(app::cmd::SetViewMode{app::ViewMode::Grid});
        win.layout();
        for (auto n : {"Quarterly report.pdf", "notes.txt"}) win.click_at(row(win, n), kCtrl);
        // In the grid the point is the entry's centre. In the list the code shifts it 40 pixels to
        // the left.
        Point to = win.w->file_view()->entry_rect(win.index_of("Pictures")).center();
        to.x = s.grid ? to.x : to.x - 40;
        drag_to(win, row(win, "notes.txt"), to);
        Image img = win.render();
        ASSERT_TRUE(publish_atomically(fs::path(dir) / s.name, *encode_png(img)));
        // Escape ends the drag before this Window goes out of scope.
        win.key(Key::Escape);
    }
    // Files from another application over the folder shown.
    Window win({"Documents/", "notes.txt"});
    win.root = Rect{0, 0, 800, 600};
    win.layout();
    // An external drag over the background, so the picture shows the folder shown as the target.
    win.send(DragOver{win.background_point(), {}, {"file:///tmp/elsewhere.txt"}, false});
    Image img = win.render();
    ASSERT_TRUE(publish_atomically(fs::path(dir) / "drop-in-800x600.png", *encode_png(img)));
}
