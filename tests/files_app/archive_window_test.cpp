// Archives as the window shows them: browsing a ZIP read-only with its index kept, the loading
// state for a large one, and extracting and compressing on the worker with their summaries.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stop_token>

#include "command/archive_job.hpp"
#include "path_bar/path_bar.hpp"
#include "toolbar/toolbar.hpp"
#include "fileops/archive.hpp"
#include "i18n/i18n.hpp"
#include "window_fixture.hpp"
#include "zip_writer.hpp"

using namespace files;
using namespace orvo_ui;
using files::testing::Window;
using files::testing::write_zip;
using namespace files::testing::keys;
namespace fs = std::filesystem;

namespace {

// Gives an empty string when the window has no status message, so a check against a translated
// message fails cleanly instead of dereferencing nothing.
std::string status(const Window& win) { return win.w->status_message().value_or(""); }

// Lists the entries in the window's own order. A trailing slash marks folders, so an expected list
// tells "Photos/" from a file named "Photos".
std::vector<std::string> shown(const Window& win) {
    std::vector<std::string> out;
    for (const auto& e : win.w->listing().entries) out.push_back(e.name + (e.is_dir ? "/" : ""));
    return out;
}

// Takes the error_code form, so a missing or unreadable folder gives an empty list rather than
// throwing. The names are sorted, so comparisons don't depend on the order the directory is walked
// in.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// Reads in binary, so archive bytes compare exactly. A file that can't be opened reads as an empty
// string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Clearing first keeps an earlier test step's selection from carrying over. The layout afterwards
// brings the window up to date before the next command or key.
void select(Window& win, std::initializer_list<std::string_view> names) {
    win.w->selection_mut().clear();
    for (auto n : names) win.w->selection_mut().apply_click(win.index_of(n), true, false);
    win.layout();
}

// Runs the commands in one turn of the window, as its next update would.
void run(Window& win, std::initializer_list<app::FileCommand> commands) {
    // All commands are pushed before one drain, so they share a single turn. A later one therefore
    // sees whatever state the earlier one left, such as a running job.
    for (const auto& c : commands) win.w->push_command(c);
    win.w->drain_commands();
    win.layout();
}

// Two members sit two folders deep and one at the root. The archive's top level therefore shows
// one folder and one file, and "Photos" shows only "Coast/".
const std::vector<files::testing::ZipMember> kTrip = {
    {"Photos/Coast/IMG_2048.jpg", "photo"},
    {"Photos/Coast/IMG_2051.jpg", "photo"},
    {"Read me.txt", "A trip archive"},
};

}  // namespace

TEST(ArchiveBrowsing, ReadOnlyFolderMembersAndRefusedChanges) {
    Window win({"notes.txt"});
    ASSERT_TRUE(write_zip(win.dir / "trip.zip", kTrip));
    // Navigating to the archive file's own path browses its members as if it were a folder.
    win.w->navigate_to(win.dir / "trip.zip");
    win.layout();
    EXPECT_EQ(shown(win), (std::vector<std::string>{"Photos/", "Read me.txt"}));
    EXPECT_EQ(status(win), i18n::tr("files-archive-read-only"));
    // The listing's archive field names the archive being browsed. Its presence is what marks the
    // listing as read-only.
    ASSERT_TRUE(win.w->listing().archive);
    EXPECT_EQ(win.w->listing().archive->archive, win.dir / "trip.zip");

    // A member file opens nothing and says why; a folder member is browsed into.
    run(win, {app::cmd::OpenEntry{win.index_of("Read me.txt")}});
    EXPECT_EQ(status(win), i18n::tr("files-archive-open-after-extract"));
    EXPECT_EQ(win.w->listing().current, win.dir / "trip.zip");
    select(win, {"Photos"});
    win.key(Key::Enter);
    // A folder inside the archive is addressed as the archive path followed by the member's folder
    // path.
    EXPECT_EQ(win.w->listing().current, win.dir / "trip.zip/Photos");
    EXPECT_EQ(shown(win), (std::vector<std::string>{"Coast/"}));
    win.w->navigate_to(win.dir / "trip.zip/Photos/Coast");
    win.layout();
    EXPECT_EQ(shown(win), (std::vector<std::string>{"IMG_2048.jpg", "IMG_2051.jpg"}));

    // Nothing that would change or take files runs in here.
    const std::string before = read_file(win.dir / "trip.zip");
    select(win, {"IMG_2048.jpg"});
    // Each command is run on its own with the status cleared first, so a message left by the
    // previous command can't make the check pass. The variant's index in the failure output names
    // which command broke.
    const app::FileCommand refused[] = {app::cmd::NewFolder{},  app::cmd::BeginRename{}, app::cmd::DeleteSelection{},
                                        app::cmd::Copy{},       app::cmd::Cut{},         app::cmd::Paste{},
                                        app::cmd::CompressZip{}, app::cmd::ExtractHere{}};
    for (const auto& c : refused) {
        win.w->clear_status();
        run(win, {c});
        EXPECT_EQ(status(win), i18n::tr("files-archive-read-only")) << c.index();
        // No worker job may start for any of them, not even for the two archive commands.
        EXPECT_FALSE(win.w->archive_job());
    }
    EXPECT_FALSE(win.w->inline_rename());
    EXPECT_TRUE(win.w->clipboard().paths.empty());
    // The archive's bytes are unchanged, and the real folder still holds only the two files it
    // started with.
    EXPECT_EQ(read_file(win.dir / "trip.zip"), before);
    EXPECT_EQ(names_in(win.dir.path()), (std::vector<std::string>{"notes.txt", "trip.zip"}));
}

TEST(ArchiveBrowsing, KeptIndexServesInnerFoldersUntilTheFileChanges) {
    Window win;
    ASSERT_TRUE(write_zip(win.dir / "trip.zip", kTrip));
    // The index cache is shared by the whole process, so other tests may already have read
    // archives. The test therefore records the read count first and checks only the difference.
    auto& cache = fileops::ArchiveIndexCache::process();
    const auto reads = cache.reads();
    win.w->navigate_to(win.dir / "trip.zip");
    win.layout();
    win.w->navigate_to(win.dir / "trip.zip/Photos/Coast");
    win.layout();
    run(win, {app::cmd::Up{}});
    // An hour ahead so any refresh interval has passed. False here means the refresh found nothing
    // new to show.
    EXPECT_FALSE(win.w->refresh_silently(Clock::now() + std::chrono::hours(1)));
    // Three locations inside the archive cost one read, so the index is kept across moves within
    // it.
    EXPECT_EQ(cache.reads(), reads + 1) << "moving inside the archive read it again";
    EXPECT_EQ(win.w->listing().current, win.dir / "trip.zip/Photos");

    // Another archive written over it: the silent refresh shows the new contents.
    struct stat st {};
    // The original times are taken before the rewrite so the new modification time can be set past
    // them.
    ASSERT_EQ(::stat((win.dir / "trip.zip").c_str(), &st), 0);
    ASSERT_TRUE(write_zip(win.dir / "trip.zip", {{"Photos/Beach/IMG_3000.jpg", "photo"}}));
    // The access time is kept and the modification time is set five seconds later. This makes the
    // change visible even if the rewrite landed within the old timestamp.
    timespec later[2] = {st.st_atim, st.st_mtim};
    later[1].tv_sec += 5;
    ASSERT_EQ(::utimensat(AT_FDCWD, (win.dir / "trip.zip").c_str(), later, 0), 0);
    // Two hours so this refresh is past the one an hour ahead.
    EXPECT_TRUE(win.w->refresh_silently(Clock::now() + std::chrono::hours(2)));
    win.layout();
    // Exactly one more read: the changed file invalidated the kept index once.
    EXPECT_EQ(cache.reads(), reads + 2);
    // The view stays in "Photos", which in the new archive holds only "Beach".
    EXPECT_EQ(shown(win), (std::vector<std::string>{"Beach/"}));
    EXPECT_EQ(status(win), i18n::tr("files-archive-read-only"));
}

TEST(ArchiveBrowsing, ALargeArchiveShowsTheLoadingStateWhileItsIndexIsRead) {
    Window win;
    // A fixed seed makes the noise the same on every run. Random bytes hardly compress, so the
    // archive stays near 6 << 20 = 6,291,456 bytes, large enough to be read in the background.
    std::mt19937 rng(7);
    std::string noise(6 << 20, '\0');
    for (auto& c : noise) c = char(rng());
    ASSERT_TRUE(write_zip(win.dir / "big.zip", {{"a/noise.bin", noise}, {"b.txt", "b"}}));
    win.w->navigate_to(win.dir / "big.zip");
    // navigate_to returns before the index is read, leaving an empty listing in the loading state.
    EXPECT_TRUE(win.w->listing().loading) << "the window waited for the read";
    EXPECT_TRUE(win.w->listing().entries.empty());
    // Keys meant for the list wait for it rather than landing in the path bar.
    win.layout();
    // Enter during loading must not start editing the path bar.
    win.key(Key::Enter);
    EXPECT_FALSE(win.w->toolbar().path_bar().editing());
    // settle lets the background read finish and its result reach the listing.
    win.settle();
    EXPECT_FALSE(win.w->listing().loading);
    EXPECT_EQ(shown(win), (std::vector<std::string>{"a/", "b.txt"}));
    EXPECT_EQ(status(win), i18n::tr("files-archive-read-only"));

    // A read overtaken by another load is dropped.
    fs::copy_file(win.dir / "big.zip", win.dir / "other.zip");
    win.w->navigate_to(win.dir / "other.zip");
    EXPECT_TRUE(win.w->listing().loading);
    // Navigating away before the read finishes. After settle, the stale result must not replace
    // this folder's listing.
    win.w->navigate_to(win.dir.path());
    win.settle();
    EXPECT_EQ(win.w->listing().current, win.dir.path());
    EXPECT_FALSE(win.w->listing().archive);
    EXPECT_EQ(shown(win), (std::vector<std::string>{"big.zip", "other.zip"}));

    // A broken one ends in the folder's error state, not a frozen or empty window.
    {
        // The file holds only the random bytes, with no archive structure, so reading its index
        // fails.
        std::ofstream out(win.dir / "broken.zip", std::ios::binary);
        out << noise;
    }
    win.w->navigate_to(win.dir / "broken.zip");
    win.settle();
    // The failure lands in load_error, which is the state the window shows for a folder it can't
    // read.
    EXPECT_TRUE(win.w->listing().load_error);
}

TEST(ArchiveCommands, ExtractAndCompressRunOnTheWorkerWithTheirSummaries) {
    // The "Trip/day1.txt" entry creates a real folder named "Trip" for the compress steps.
    Window win({"notes.txt", "Trip/day1.txt"});
    ASSERT_TRUE(write_zip(win.dir / "trip.zip", kTrip));
    // The archive was written after the window listed the folder, so a reload is needed for it to
    // appear.
    win.w->reload();
    win.layout();

    // A selection with no archive in it refuses Extract with one message. An empty selection
    // refuses Compress with another.
    select(win, {"notes.txt"});
    run(win, {app::cmd::ExtractHere{}});
    EXPECT_EQ(status(win), i18n::tr("files-archive-select"));
    win.w->selection_mut().clear();
    run(win, {app::cmd::CompressZip{}});
    EXPECT_EQ(status(win), i18n::tr("files-archive-select-compress"));

    // Extract beside the archive: "trip" is free.
    select(win, {"trip.zip", "notes.txt"});
    // One file operation at a time; what the refusal said stands until the window's next update.
    win.w->push_command(app::cmd::ExtractHere{});
    // Pushed in the same turn as the extraction, while it runs, so it is refused and no folder is
    // made.
    win.w->push_command(app::cmd::NewFolder{});
    win.w->drain_commands();
    EXPECT_EQ(status(win), i18n::tr("files-operation-running"));
    EXPECT_FALSE(fs::exists(win.dir / "New Folder"));
    win.settle();
    // The count of 3 is kTrip's three members. The non-archive "notes.txt" in the selection is
    // skipped, not reported.
    EXPECT_EQ(status(win), i18n::tr_args("files-archive-extracted", i18n::MessageArgs().set("count", 3)));
    EXPECT_EQ(read_file(win.dir / "trip/Photos/Coast/IMG_2051.jpg"), "photo");
    // After the extraction only the new folder is selected; "notes.txt" drops out.
    EXPECT_EQ(win.selected(), std::vector<std::size_t>{win.index_of("trip")}) << "the new folder is not selected";

    // From inside: into the folder holding the archive, under the next free name.
    win.w->navigate_to(win.dir / "trip.zip/Photos");
    win.layout();
    // Extracting from inside takes the whole archive, not just the shown folder, so the root
    // member lands in the new folder. "trip" is taken, so the new folder is named "trip 2".
    run(win, {app::cmd::ExtractArchive{}});
    win.settle();
    EXPECT_EQ(status(win), i18n::tr_args("files-archive-extracted", i18n::MessageArgs().set("count", 3)));
    EXPECT_EQ(read_file(win.dir / "trip 2/Read me.txt"), "A trip archive");
    // The view stays inside the archive after extracting.
    EXPECT_EQ(win.w->listing().current, win.dir / "trip.zip/Photos");

    // Compress a folder twice: the second takes the next number.
    win.w->navigate_to(win.dir.path());
    win.layout();
    // "Trip.zip" differs from "trip.zip" only by case, so this step relies on a case-sensitive
    // file system. The second run finds "Trip.zip" taken and makes "Trip 2.zip".
    for (const char* made : {"Trip.zip", "Trip 2.zip"}) {
        select(win, {"Trip"});
        run(win, {app::cmd::CompressZip{}});
        win.settle();
        EXPECT_EQ(status(win), i18n::tr_args("files-archive-created", i18n::MessageArgs().set("name", made)));
        EXPECT_EQ(win.selected(), std::vector<std::size_t>{win.index_of(made)}) << "the new ZIP is not selected";
    }
    // The folder is stored under its own name, so its file is found under "Trip" inside the ZIP.
    auto listed = fileops::list_archive_folder(win.dir / "Trip 2.zip", "Trip");
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].name, "day1.txt");

    // A broken archive among the selection: the others still extract and the failure is named.
    {
        // A small file that is not a valid archive, so only its extraction fails.
        std::ofstream out(win.dir / "bad.zip", std::ios::binary);
        out << "PK not really";
    }
    win.w->reload();
    win.layout();
    // "Trip" already exists, so Trip.zip extracts into "Trip 2", whose own content is the folder
    // "Trip" with day1.txt.
    select(win, {"bad.zip", "Trip.zip"});
    run(win, {app::cmd::ExtractHere{}});
    win.settle();
    const std::string partial = status(win);
    // The count of 1 is Trip.zip's one member. The broken archive follows, named by its full path.
    EXPECT_TRUE(partial.starts_with("Extracted 1 files; " + (win.dir / "bad.zip").string() + ": ")) << partial;
    EXPECT_EQ(read_file(win.dir / "Trip 2/Trip/day1.txt"), read_file(win.dir / "Trip/day1.txt"));
    // A failed extraction leaves no folder behind.
    EXPECT_FALSE(fs::exists(win.dir / "bad"));
}

TEST(ArchiveCommands, StoppedWorkLeavesNothingAndSaysSo) {
    // The work is called directly without a window, so only the job's own handling of the stop is
    // tested.
    files::testing::TempDir dir;
    ASSERT_TRUE(write_zip(dir / "trip.zip", kTrip));
    // The folder gives Compress a source to work on.
    fs::create_directory(dir / "Trip");
    std::stop_source stop;
    // Stop is requested before either run starts, so both must end at once as cancelled.
    stop.request_stop();
    using command::ArchiveWork;
    auto extract = command::run_archive_work(ArchiveWork::Extract, {dir / "trip.zip"}, dir.path(), stop.get_token());
    EXPECT_TRUE(extract.cancelled);
    EXPECT_EQ(command::archive_summary(extract), i18n::tr("files-archive-extract-cancelled"));
    auto compress = command::run_archive_work(ArchiveWork::Compress, {dir / "Trip"}, dir.path(), stop.get_token());
    EXPECT_TRUE(compress.cancelled);
    EXPECT_EQ(command::archive_summary(compress), i18n::tr("files-archive-compress-cancelled"));
    // Neither an extracted "trip" folder nor a "Trip.zip" is left behind.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"Trip", "trip.zip"}));
}

TEST(ArchiveCommands, ProgressLineSaysWhatIsKnown) {
    using command::ArchiveWork;
    // members_done counts members already finished. While the totals are unknown, the line shows
    // the count and the bytes done so far.
    command::ArchiveJobProgress p;
    p.name = "photos.tar.gz";
    p.now.members_done = 1;
    p.now.bytes_done = 2048;
    // A gzip TAR's member count is only known once it has been read through.
    EXPECT_EQ(command::archive_progress_line(ArchiveWork::Extract, p),
              i18n::tr_args("files-archive-extracting", i18n::MessageArgs()
                                                            .set("name", "photos.tar.gz")
                                                            .set("count", 1)
                                                            .set("size", i18n::format_size(2048))));
    // Once totals are set, the "of" form is used. Its done value is one more than members_done (1
    // + 1 = 2), because the member in progress counts.
    p.now.members_total = 3;
    p.now.bytes_total = 4096;
    EXPECT_EQ(command::archive_progress_line(ArchiveWork::Extract, p),
              i18n::tr_args("files-archive-extracting-of", i18n::MessageArgs()
                                                               .set("name", "photos.tar.gz")
                                                               .set("done", 2)
                                                               .set("total", 3)
                                                               .set("copied", i18n::format_size(2048))
                                                               .set("size", i18n::format_size(4096))));
    // The member being worked on counts, never past the last.
    p.now.members_done = 3;
    // With members_done at 3 of 3, the plus one is capped, giving "3 of 3" rather than "4 of 3".
    // The check looks for that text in the default locale's line, this time for Compress.
    EXPECT_NE(command::archive_progress_line(ArchiveWork::Compress, p).find("3 of 3"), std::string::npos);
}
