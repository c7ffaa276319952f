// File operations as the window runs them: the clipboard, a paste on its own thread with its
// progress line and Cancel, new folders in rename mode, renames, and the Trash with its undo.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "command/paste_job.hpp"
#include "fileops/transfer.hpp"
#include "fileops/trash.hpp"
#include "i18n/i18n.hpp"
#include "window_fixture.hpp"

using namespace files;
using namespace orvo_ui;
using files::testing::Window;
using namespace files::testing::keys;

namespace {

// True when the window's current listing has an entry of this name.
bool has_entry(const Window& win, std::string_view name) { return win.index_of(name) != Window::npos; }

// The selection is cleared, then each named entry is added with `apply_click(index, true, false)`.
// A layout follows so the view matches the selection.
void select(Window& win, std::initializer_list<std::string_view> names) {
    win.w->selection_mut().clear();
    for (auto n : names) win.w->selection_mut().apply_click(win.index_of(n), true, false);
    win.layout();
}

std::string status(const Window& win) { return win.w->status_message().value_or(""); }

// Sorted entry names of `dir`. The error_code overload means a failure to open the folder gives an
// empty list instead of an exception.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(Clipboard, CopyPasteNumbersAndCutPasteKeepsOnlyWhatFailed) {
    Window win({"Report.pdf", "notes.txt", "sub/"});
    select(win, {"Report.pdf"});
    win.chr("c", kCtrl);
    EXPECT_EQ(status(win), i18n::tr_args("files-copied", i18n::MessageArgs().set("count", 1)));
    // Pasting into the folder that holds the original gives the copy a numbered name, "Report
    // 2.pdf".
    win.chr("v", kCtrl);
    win.settle();
    EXPECT_TRUE(has_entry(win, "Report 2.pdf"));
    EXPECT_EQ(status(win), i18n::tr_args("files-pasted", i18n::MessageArgs().set("count", 1)));
    EXPECT_EQ(win.w->clipboard().paths.size(), 1u) << "a copy-paste leaves the clipboard as it was";

    // Cut two, one of which vanishes before the paste: the other moves, the vanished one stays.
    select(win, {"notes.txt", "Report 2.pdf"});
    win.chr("x", kCtrl);
    // The removal happens after the cut, so the clipboard still lists Report 2.pdf at the paste.
    std::filesystem::remove(win.dir / "Report 2.pdf");
    win.w->navigate_to(win.dir / "sub");
    win.layout();
    win.chr("v", kCtrl);
    win.settle();
    // One path moves and one fails, so the status uses the message with both counts.
    EXPECT_EQ(status(win), i18n::tr_args("files-pasted-with-failures",
                                         i18n::MessageArgs().set("count", 1).set("failed", 1)));
    EXPECT_TRUE(has_entry(win, "notes.txt"));
    EXPECT_FALSE(std::filesystem::exists(win.dir / "notes.txt"));
    // After a cut-paste the clipboard keeps only what failed, still marked as a cut, so pasting
    // again retries just that path.
    ASSERT_EQ(win.w->clipboard().paths.size(), 1u);
    EXPECT_EQ(win.w->clipboard().paths[0], win.dir / "Report 2.pdf");
    EXPECT_TRUE(win.w->clipboard().cut);
    // No staging names with this prefix may be left in the destination.
    for (const auto& n : names_in(win.dir / "sub")) EXPECT_FALSE(n.starts_with(".orvo-transfer-")) << n;
}

TEST(Clipboard, LongPasteShowsProgressRefusesOtherChangesAndCancelsOnEscape) {
    Window win({"dest/"});
    // A large sparse file: copying it takes long enough to be cancelled on the way.
    {
        std::ofstream(win.dir / "big.img").close();
        // 4 << 30 is 4294967296 bytes. Resizing an empty file makes it sparse, so it costs little
        // disk but is slow to copy.
        std::filesystem::resize_file(win.dir / "big.img", std::uintmax_t(4) << 30);
    }
    // Reloading makes the listing show the new file before it is selected.
    win.w->reload();
    win.layout();
    select(win, {"big.img"});
    win.chr("c", kCtrl);
    win.w->navigate_to(win.dir / "dest");
    win.layout();
    win.chr("v", kCtrl);
    ASSERT_TRUE(win.w->transfer());
    // Past the short delay, the status line is the progress line and Cancel is offered.
    win.now = Clock::now() + std::chrono::seconds(1);
    win.layout();
    // The copy may already have finished on its thread, so every check below depends on it still
    // running.
    if (win.w->transfer()) {
        std::string line = win.w->status_line_text();
        std::string preparing = i18n::tr_args("files-transfer-preparing", i18n::MessageArgs().set("count", 1));
        // A marker character is passed as the copied and size values. The text before its first
        // occurrence is the fixed start of the progress line, independent of the byte counts.
        std::string progress = i18n::tr_args("files-transfer-progress", i18n::MessageArgs()
                                                                            .set("done", 1)
                                                                            .set("total", 1)
                                                                            .set("copied", "\x01")
                                                                            .set("size", "\x01"));
        progress = progress.substr(0, progress.find('\x01'));
        EXPECT_TRUE(line == preparing || line.starts_with(progress)) << line;
        auto node = win.w->access_node();
        bool cancel = false;
        // The Cancel button appears as a child of the window's accessibility node, under this id.
        for (const auto& c : node->children) cancel = cancel || c.id == "files.transfer_cancel";
        EXPECT_TRUE(cancel);
        // Other changes wait; browsing does not.
        win.chr("N", kCtrlShift);
        EXPECT_EQ(status(win), i18n::tr("files-operation-running"));
        EXPECT_FALSE(std::filesystem::exists(win.dir / "dest" / "New Folder"));
        win.key(Key::Escape);
        win.settle();
        // Cancelled with 0 of 1 item done.
        EXPECT_EQ(status(win), i18n::tr_args("files-paste-cancelled",
                                             i18n::MessageArgs().set("count", 0).set("total", 1)));
        // Nothing under a visible name, no staging, the source whole.
        EXPECT_TRUE(names_in(win.dir / "dest").empty());
        // The source keeps its full size after the cancel.
        EXPECT_EQ(std::filesystem::file_size(win.dir / "big.img"), std::uintmax_t(4) << 30);
    } else {
        // The skip covers the case where the copy ended before the checks could cancel it.
        GTEST_SKIP() << "the 4 GiB copy finished before it could be cancelled";
    }
}

TEST(NewAndRename, NewFolderOpensInRenameModeAndTypingRenamesIt) {
    Window win({"a.txt"});
    win.chr("N", kCtrlShift);
    ASSERT_TRUE(win.w->inline_rename());
    EXPECT_EQ(win.w->inline_rename()->text, "New Folder");
    EXPECT_EQ(status(win), i18n::tr("files-created-folder"));
    // Escape leaves the folder it created. The next new folder is therefore numbered "New Folder
    // 2".
    win.key(Key::Escape);
    win.chr("N", kCtrlShift);
    EXPECT_EQ(win.w->inline_rename()->text, "New Folder 2");
    // The name starts selected: typing replaces it.
    win.send(TextCommit{"Projects"});
    win.key(Key::Enter);
    EXPECT_FALSE(win.w->inline_rename());
    EXPECT_TRUE(std::filesystem::is_directory(win.dir / "Projects"));
    EXPECT_EQ(status(win), i18n::tr("files-renamed"));
    ASSERT_EQ(win.selected().size(), 1u);
    // After the rename, the renamed folder is the single selected entry.
    EXPECT_EQ(win.w->listing().entries[win.selected()[0]].name, "Projects");

    // A taken name is refused and the editor keeps what was typed; the same name closes silently.
    select(win, {"Projects"});
    win.key(Key::F2);
    win.send(TextCommit{"a.txt"});
    win.key(Key::Enter);
    // A taken name keeps the editor open with the typed text, and the status nests the name-exists
    // reason inside the rename failure.
    ASSERT_TRUE(win.w->inline_rename());
    EXPECT_EQ(win.w->inline_rename()->text, "a.txt");
    EXPECT_EQ(status(win), i18n::tr_args("files-rename-failed",
                                         i18n::MessageArgs().set("error", i18n::tr_args(
                                             "files-name-exists", i18n::MessageArgs().set("name", "a.txt")))));
    win.key(Key::Escape);
    // Reopening the editor and pressing Enter on the unchanged name closes it with nothing
    // renamed.
    win.key(Key::F2);
    win.key(Key::Enter);
    EXPECT_FALSE(win.w->inline_rename());
    EXPECT_TRUE(std::filesystem::is_directory(win.dir / "Projects"));
}

TEST(NewAndRename, APressBesideTheFieldCommitsAndATakenNameKeepsItOpen) {
    Window win({"a.txt", "b.txt", "c.txt"});
    select(win, {"a.txt"});
    win.key(Key::F2);
    // Only the stem starts selected, so typing "b" keeps ".txt" and gives "b.txt".
    win.send(TextCommit{"b"});  // over the selected stem
    // Taken: the field stays with what was typed, and the press selects nothing.
    win.click_at(win.row_point(2), {});
    ASSERT_TRUE(win.w->inline_rename());
    EXPECT_EQ(win.w->inline_rename()->text, "b.txt");
    EXPECT_EQ(win.selected(), (std::vector<std::size_t>{0}));
    win.key(Key::Escape);
    win.key(Key::F2);
    win.send(TextCommit{"z"});
    // A right-click elsewhere commits too, before its menu opens.
    win.send(PointerPress{win.row_point(1), PointerButton::Secondary, {}});
    EXPECT_FALSE(win.w->inline_rename());
    EXPECT_TRUE(std::filesystem::exists(win.dir / "z.txt"));
    EXPECT_FALSE(std::filesystem::exists(win.dir / "a.txt"));
}

TEST(NewAndRename, NewFileFromATemplateIsANumberedCopyInRenameMode) {
    Window win({"Letter.odt"});
    files::testing::TempDir templates;
    // A hidden file and a subfolder sit beside the template, and neither is offered below.
    templates.create_files({"Letter.odt", ".hidden", "sub/"});
    std::ofstream(templates / "Letter.odt") << "template body";
    // The path is wrapped in spaces, and `templates_folder` still has to find it.
    files::testing::ScopedEnv env("XDG_TEMPLATES_DIR", ("  " + templates.path().native() + " ").c_str());
    auto folder = fileops::templates_folder();
    ASSERT_TRUE(folder);
    auto offered = fileops::list_templates(*folder);
    // Only Letter.odt is offered, which excludes the hidden file and the folder.
    ASSERT_EQ(offered.size(), 1u);
    win.w->execute_command(app::cmd::NewFile{offered[0]});
    win.layout();
    EXPECT_EQ(status(win), i18n::tr("files-created-file"));
    ASSERT_TRUE(win.w->inline_rename());
    // The window already holds a Letter.odt, so the new file is numbered. Its contents are the
    // template's.
    EXPECT_EQ(win.w->inline_rename()->text, "Letter 2.odt");
    std::ifstream in(win.dir / "Letter 2.odt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "template body");
}

TEST(TrashWindow, DeleteTrashesAndUndoRestoresOnlyWhatItTrashed) {
    Window win({"a.txt", "b.txt", "keep.txt"});
    select(win, {"a.txt", "b.txt"});
    win.key(Key::Delete);
    EXPECT_EQ(status(win), i18n::tr_args("files-moved-to-trash", i18n::MessageArgs().set("count", 2)));
    EXPECT_FALSE(has_entry(win, "a.txt"));
    ASSERT_TRUE(win.w->trash_undo());
    EXPECT_EQ(win.w->trash_undo()->size(), 2u);
    // A third item of the same name: undo brings back only that one.
    std::ofstream(win.dir / "a.txt") << "second";
    win.w->reload();
    win.layout();
    select(win, {"a.txt"});
    win.key(Key::Delete);
    win.chr("z", kCtrl);
    // Undo covers only the latest Delete. It restores the second a.txt, with its contents
    // "second", and b.txt stays in the Trash.
    EXPECT_EQ(status(win), i18n::tr_args("files-undo-trash-restored", i18n::MessageArgs().set("count", 1)));
    EXPECT_TRUE(has_entry(win, "a.txt"));
    EXPECT_FALSE(has_entry(win, "b.txt"));
    std::ifstream in(win.dir / "a.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second");
    // The undo record is used up, so a second Ctrl+Z reports that undo is unavailable.
    EXPECT_FALSE(win.w->trash_undo());
    win.chr("z", kCtrl);
    EXPECT_EQ(status(win), i18n::tr("files-undo-trash-unavailable"));
}

TEST(TrashWindow, UndoAfterAnotherProgramEmptiedTheTrashIsUnavailable) {
    Window win({"a.txt"});
    select(win, {"a.txt"});
    win.key(Key::Delete);
    ASSERT_TRUE(win.w->trash_undo());
    auto items = fileops::list_trash();
    ASSERT_TRUE(items);
    // Purging everything listed in the Trash stands in for another program emptying it.
    ASSERT_TRUE(fileops::purge_trash_items(*items));
    win.chr("z", kCtrl);
    // Undo finds its items gone, reports that it is unavailable, and drops the record.
    EXPECT_EQ(status(win), i18n::tr("files-undo-trash-unavailable"));
    EXPECT_FALSE(win.w->trash_undo());
}

TEST(TrashWindow, InTheTrashDeleteAsksThenDeletesOnlyTheChosenItem) {
    Window win({"a.txt", "b.txt"});
    select(win, {"a.txt", "b.txt"});
    win.key(Key::Delete);
    auto trash = fileops::home_trash_files();
    ASSERT_TRUE(trash);
    win.w->navigate_to(*trash);
    win.layout();
    ASSERT_EQ(win.w->listing().entries.size(), 2u);
    select(win, {"a.txt"});
    win.key(Key::Delete);
    // Delete inside the Trash opens a confirmation sheet, and the listing stays as it was until
    // the sheet is answered.
    ASSERT_TRUE(win.w->sheet());
    EXPECT_EQ(win.w->sheet()->kind->button_label, i18n::tr("files-permanent-delete-confirm"));
    EXPECT_EQ(win.w->listing().entries.size(), 2u) << "nothing is trashed again";
    // Enter confirms, and only the chosen a.txt is deleted.
    win.key(Key::Enter);
    EXPECT_EQ(status(win), i18n::tr_args("files-permanently-deleted", i18n::MessageArgs().set("count", 1)));
    EXPECT_FALSE(has_entry(win, "a.txt"));
    EXPECT_TRUE(has_entry(win, "b.txt"));

    // Empty Trash asks too, and an empty Trash says so without asking.
    win.w->execute_command(app::cmd::EmptyTrashRequest{});
    ASSERT_TRUE(win.w->sheet());
    EXPECT_EQ(win.w->sheet()->kind->button_label, i18n::tr("files-empty-trash-confirm"));
    win.key(Key::Enter);
    EXPECT_EQ(status(win), i18n::tr_args("files-emptied-trash", i18n::MessageArgs().set("count", 1)));
    win.w->execute_command(app::cmd::EmptyTrashRequest{});
    // With the Trash empty, the request reports that directly and opens no sheet.
    EXPECT_FALSE(win.w->sheet());
    EXPECT_EQ(status(win), i18n::tr("files-trash-already-empty"));
}

TEST(TrashWindow, RestoreOntoATakenPathNumbers) {
    Window win({"a.txt"});
    select(win, {"a.txt"});
    win.key(Key::Delete);
    std::ofstream(win.dir / "a.txt") << "new";
    auto trash = fileops::home_trash_files();
    win.w->navigate_to(*trash);
    win.layout();
    select(win, {"a.txt"});
    win.w->execute_command(app::cmd::Restore{});
    EXPECT_EQ(status(win), i18n::tr_args("files-restored", i18n::MessageArgs().set("count", 1)));
    // The original path is taken by the new file, so the restored one gets a numbered name and the
    // new file keeps its content.
    EXPECT_TRUE(std::filesystem::exists(win.dir / "a 2.txt"));
    std::ifstream in(win.dir / "a.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
}

// Pictures of the file operations' own states, for a person to look at: FILES_TEST_SHOTS=DIR.
TEST(FileOpsDrawing, ProgressSheetsAndRenameField) {
    const char* dir = std::getenv("FILES_TEST_SHOTS");
    // Without the variable the test skips and writes no pictures.
    if (!dir) GTEST_SKIP() << "set FILES_TEST_SHOTS to a folder to get the pictures";
    auto shot = [&](Window& win, const char* name) {
        Image img = win.render();
        ASSERT_TRUE(publish_atomically(std::filesystem::path(dir) / name, *encode_png(img)));
    };
    {
        Window win({"Quarterly report.pdf", "notes.txt", "Photos/", "dest/"});
        std::ofstream(win.dir / "holiday.mov").close();
        // The same 4 GiB sparse file as in the cancel test, so the copy is still running when the
        // picture is taken.
        std::filesystem::resize_file(win.dir / "holiday.mov", std::uintmax_t(4) << 30);
        win.w->reload();
        win.layout();
        select(win, {"holiday.mov", "notes.txt"});
        win.chr("c", kCtrl);
        win.w->navigate_to(win.dir / "dest");
        win.layout();
        win.chr("v", kCtrl);
        win.now = Clock::now() + std::chrono::seconds(1);
        // The short sleep gives the transfer thread time to report, so the picture shows a
        // progress state.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        win.layout();
        shot(win, "paste-progress.png");
        // Escape cancels the copy, and `settle` waits for the job before this Window goes out of
        // scope.
        win.key(Key::Escape);
        win.settle();
    }
    {
        Window win({"Quarterly report.pdf", "notes.txt", "Photos/"});
        select(win, {"Quarterly report.pdf"});
        win.key(Key::F2);
        shot(win, "rename.png");
        win.key(Key::Escape);
        select(win, {"Quarterly report.pdf", "notes.txt"});
        // Both entries are moved to the Trash first; deleting them again inside the Trash then
        // brings up the permanent-delete sheet.
        win.key(Key::Delete);
        win.w->navigate_to(*fileops::home_trash_files());
        win.layout();
        select(win, {"Quarterly report.pdf", "notes.txt"});
        win.key(Key::Delete);
        shot(win, "permanent-delete.png");
        // Escape dismisses that sheet, so Empty Trash finds both items still there and asks.
        win.key(Key::Escape);
        win.w->execute_command(app::cmd::EmptyTrashRequest{});
        win.layout();
        shot(win, "empty-trash.png");
    }
}
