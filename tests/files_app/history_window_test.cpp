// Version history and conflicts in the window, against a sync service played behind the
// attribute port over real attributes on tmpfs.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "../model/attr_dir.hpp"
#include "files_app/version_history.hpp"
#include "i18n/i18n.hpp"
#include "sync_service_port.hpp"
#include "window_fixture.hpp"

using namespace files;
using files::testing::SyncServicePort;
using files::testing::set_attr;
using nlohmann::json;

namespace {

// Record that every history document and record-id attribute is written for, unless a test swaps
// in kOtherRecord.
constexpr const char* kRecord = "3b241101-e2bb-4255-8caf-4136c566a962";
constexpr const char* kOtherRecord = "9a2f1e3c-1111-4222-8333-944455556666";
// The one conflict, between kV1 and kV2. c8 is its first eight characters, as the menu labels show
// them.
constexpr const char* kConflict = "c0ffee00-0000-4000-8000-000000000001";
// kV0 is the older version, kV1 the current one matching the disk, and kV2 the head from the other
// device.
constexpr const char* kV0 = "c0ffee00-0000-4000-8000-0000000000a0";
constexpr const char* kV1 = "c0ffee00-0000-4000-8000-0000000000a1";
constexpr const char* kV2 = "c0ffee00-0000-4000-8000-0000000000a2";

// A 32-byte key as a JSON array, where byte i is (seed*16 + i) mod 256. Seed 1 gives 16 through 47
// and seed 2 gives 32 through 63; seeds of 15 and above wrap past 255.
json key(int seed) {
    json a = json::array();
    for (int i = 0; i < 32; ++i) a.push_back((seed * 16 + i) & 0xff);
    return a;
}
// The same bytes as key(seed), written as a raw string for attributes set directly; raw_key(1)
// matches kV1's content hash.
std::string raw_key(int seed) {
    std::string s;
    for (int i = 0; i < 32; ++i) s += char((seed * 16 + i) & 0xff);
    return s;
}

// A version as the history document lists it: no parents, person key(9), device key(device),
// content key(hash) and metadata key(8). kV0 and kV1 share device 1, and kV2 is on device 2.
json version(const char* id, int hash, int device, const char* record = kRecord) {
    return {{"id", id},
            {"record_id", record},
            {"parents", json::array()},
            {"actor", {{"person", key(9)}, {"device", key(device)}}},
            {"timestamp_ms", 1},
            {"content_hash", key(hash)},
            {"metadata_hash", key(8)},
            {"provenance", "Edit"}};
}

// Versions v0 (older), v1 (the content on disk) and v2 (another device), one open conflict
// (or resolved, as the service publishes it after a resolution).
std::string history_doc(const char* record = kRecord, bool resolved = false) {
    // The conflict pairs kV1 and kV2, both listed as heads below.
    json conflict = {{"id", kConflict}, {"record_id", record}, {"versions", {kV1, kV2}}, {"status", "Open"}};
    // The resolved form keeps kV1 through KeepCurrent, as the played service publishes after
    // taking a Keep Current request.
    if (resolved) {
        conflict["status"] = "Resolved";
        conflict["resolution"] = {{"strategy", "KeepCurrent"},
                                  {"result", kV1},
                                  {"actor", {{"person", key(9)}, {"device", key(1)}}},
                                  {"timestamp_ms", 2}};
    }
    // total_versions matches the three versions listed, and neither list is marked truncated.
    return json{{"schema_version", 1},
                {"record_id", record},
                {"total_versions", 3},
                {"versions_truncated", false},
                {"heads", {kV1, kV2}},
                {"versions", {version(kV0, 0, 1, record), version(kV1, 1, 1, record), version(kV2, 2, 2, record)}},
                {"conflicts_truncated", false},
                {"conflicts", {conflict}}}
        .dump();
}

// Preflight answer for the conflict. Its explanation and diff summary are the sheet details that
// the merge review test expects.
std::string preflight(bool safe) {
    return json{{"schema_version", 1},
                {"conflict_id", kConflict},
                {"safe", safe},
                {"explanation", "Edits touch different lines"},
                {"diff_summary", "+2 -1"}}
        .dump();
}

// Dereferences without a check; it is only ever given the constant ids above.
model::Uuid uuid(const char* s) { return *model::Uuid::parse(s); }

// Three files in a temporary directory with user extended attributes, made the workspace root.
// notes.txt and plan.md carry history and other.txt has none. The window reaches the service only
// through port.
class HistoryWindow : public ::testing::Test {
protected:
    void SetUp() override {
        i18n::set_process_locale(i18n::LocaleId{});
        dir = files::testing::make_attr_dir();
        if (!dir) GTEST_SKIP() << "no file system here takes user extended attributes";
        roots = std::make_unique<files::testing::ScopedEnv>("ORVO_WORKSPACE_ROOTS", dir->path().c_str());
        for (const char* name : {"notes.txt", "other.txt", "plan.md"}) std::ofstream(dir->path() / name) << "text";
        give_history(dir->path() / "notes.txt");
        give_history(dir->path() / "plan.md");
        w = app::FileExplorerWidget::create();
        // Set before navigating, so every attribute read and write the window makes goes through
        // the played service.
        w->set_attribute_port(port);
        w->navigate_to(dir->path());
    }
    void TearDown() override {
        // Workers left running finish against the port before it goes. They are detached and
        // outlive the window, and wait() sees them only while the window is there.
        port.release();
        wait([&] { return true; });
        w.reset();
    }
    // The record id is stored as the 16 raw bytes of the Uuid and the content hash as raw_key(1),
    // so the file on disk matches kV1.
    void give_history(const std::filesystem::path& p, const char* record = kRecord) {
        auto raw = std::string(reinterpret_cast<const char*>(uuid(record).bytes.data()), 16);
        set_attr(p, "user.orvo.record-id", raw);
        set_attr(p, "user.orvo.content-hash", raw_key(1));
        set_attr(p, "user.orvo.history", history_doc(record));
    }
    // A missing name fails the test but still returns 0, so the caller goes on with the first
    // entry.
    std::size_t index_of(std::string_view name) {
        auto& es = w->listing().entries;
        for (std::size_t i = 0; i < es.size(); ++i)
            if (es[i].name == name) return i;
        ADD_FAILURE() << name;
        return 0;
    }
    void focus(std::string_view name) { w->selection_mut().select_only(index_of(name)); }
    // Focuses the entry first, so the menu context sees that entry selected alone.
    app::menus::Menu menu_for(std::string_view name) {
        focus(name);
        return app::menus::context_menu(w->menu_context(index_of(name)));
    }
    // Looks an item up by its displayed label, so the conflict prefix and the device hex in the
    // label must match exactly.
    std::optional<app::FileCommand> command_of(const app::menus::Menu& m, std::string_view label) {
        for (auto& i : m)
            if (i.label == label) return i.command;
        ADD_FAILURE() << "no item " << label;
        return std::nullopt;
    }
    // Until the window's workers have all finished and their outcomes are taken.
    template <class Pred>
    void wait(Pred done) {
        // Polls for at most 20 seconds in 2 ms steps.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            // idle is sampled before the outcomes are taken. A worker that ends in between is then
            // collected by finish_history_work before done() is asked, so done() never sees an
            // untaken outcome while idle is true. With no window, the state counts as idle.
            bool idle = !w || !w->history_work_running();
            if (w) w->finish_history_work();
            if (idle && done()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ADD_FAILURE() << "the workers did not finish";
    }
    // Empty when the window shows no status message.
    std::string status() const { return w->status_message().value_or(""); }
    // Control writes the port accepted, in order, each as "target value"; reads and writes of
    // other attributes are left out.
    std::vector<std::string> history_control_writes() {
        std::vector<std::string> out;
        for (auto& wr : port.accepted_writes())
            if (wr.name == "user.orvo.history-control") out.push_back(wr.target + " " + wr.value);
        return out;
    }

    std::unique_ptr<files::testing::TempDir> dir;
    files::testing::IsolatedHome env;
    std::unique_ptr<files::testing::ScopedEnv> roots;
    // Declared before the widget, so it outlives it. TearDown still releases it and waits first,
    // because detached workers outlive the window.
    SyncServicePort port;
    std::unique_ptr<app::FileExplorerWidget> w;
    std::string c8 = std::string(kConflict).substr(0, 8);
    // The first six bytes of key(1) and key(2) in hex; seed 2 gives 0x20 to 0x25. d2 names kV2's
    // device in the labels.
    std::string d1 = "101112131415", d2 = "202122232425";
};

// The exact text expected on user.orvo.history-control. The comparison is textual, so the key
// order and the absence of spaces must match what the window writes.
std::string control(const char* strategy, const char* version) {
    return std::string("{\"schema_version\":1,\"operation\":{\"operation\":\"resolve_conflict\",\"conflict_id\":\"") +
           kConflict + "\",\"strategy\":\"" + strategy + "\",\"version_id\":\"" + version + "\"}}";
}

}  // namespace

// Only Action items are compared, so separators between the expected labels do not count.
TEST_F(HistoryWindow, OneEntrysMenuOffersHistoryThenConflictItems) {
    std::vector<std::string> labels;
    for (auto& i : menu_for("notes.txt"))
        if (i.kind == app::menus::Item::Kind::Action) labels.push_back(i.label);
    auto at = std::ranges::find(labels, "Version History…");
    ASSERT_NE(at, labels.end());
    std::vector<std::string> tail(at, labels.end());
    // Cut to at most seven labels, so items after Move to Trash do not matter.
    tail.resize(std::min<std::size_t>(tail.size(), 7));
    EXPECT_EQ(tail, (std::vector<std::string>{"Version History…", "Restore Previous Version",
                                              "Resolve " + c8 + " — Keep Current",
                                              "Resolve " + c8 + " — Use Other (device " + d2 + ")",
                                              "Review merge · " + d2, "Keep Both · " + d2, "Move to Trash"}));
    // Markdown is not merged; a file without history has none of these.
    std::vector<std::string> md;
    for (auto& i : menu_for("plan.md")) md.push_back(i.label);
    EXPECT_EQ(std::ranges::count(md, "Review merge · " + d2), 0);
    EXPECT_EQ(std::ranges::count(md, "Keep Both · " + d2), 1);
    for (auto& i : menu_for("other.txt")) EXPECT_NE(i.label, "Version History…");
}

// The history-control write is held, so the first resolve is still pending when the second command
// arrives.
TEST_F(HistoryWindow, ResolveRunsOnAWorkerOneAtATime) {
    auto keep = command_of(menu_for("notes.txt"), "Resolve " + c8 + " — Keep Current");
    auto both = command_of(menu_for("notes.txt"), "Keep Both · " + d2);
    // The service publishes the resolved history while it takes the request.
    auto notes = dir->path() / "notes.txt";
    // Runs on each write the port takes. Publishing the resolved history there is what clears the
    // open conflict without a refresh.
    port.answer([&](const std::filesystem::path&, const std::string& name, std::string_view) {
        if (name == "user.orvo.history-control") set_attr(notes, "user.orvo.history", history_doc(kRecord, true));
    });
    EXPECT_TRUE(model::has_open_conflict(w->listing().entries[index_of("notes.txt")]));
    port.hold("user.orvo.history-control");
    w->execute_command(*keep);
    // The status is set at once, before the worker has written anything.
    EXPECT_EQ(status(), "Keeping the current version…");
    port.wait_entered(2);  // the history re-read, then the request
    w->execute_command(*both);
    // The second command is refused and writes nothing; later, only one control write is recorded.
    EXPECT_EQ(status(), "A history change is already in progress");
    port.release();
    wait([&] { return status() == "Conflict resolved with a signed history entry"; });
    EXPECT_EQ(history_control_writes(),
              std::vector<std::string>{(dir->path() / "notes.txt").string() + " " + control("KeepCurrent", kV1)});
    // The entry shows the history the service now publishes, without waiting for a refresh.
    EXPECT_FALSE(model::has_open_conflict(w->listing().entries[index_of("notes.txt")]));
    // The pending change is over: another may start.
    w->execute_command(*both);
    EXPECT_EQ(status(), "Keep Both");
    // Keep Both writes a second control request once the first change has ended.
    wait([&] { return history_control_writes().size() == 2; });
}

// use_other is built from notes.txt's menu and then run with plan.md focused; the write must still
// target notes.txt.
TEST_F(HistoryWindow, ItemsActOnTheirFileNotTheFocus) {
    auto use_other = command_of(menu_for("notes.txt"), "Resolve " + c8 + " — Use Other (device " + d2 + ")");
    focus("plan.md");
    w->execute_command(*use_other);
    EXPECT_EQ(status(), "Applying the other version…");
    wait([&] { return !history_control_writes().empty(); });
    EXPECT_EQ(history_control_writes(),
              std::vector<std::string>{(dir->path() / "notes.txt").string() + " " + control("UseOther", kV2)});

    // The file's record changed, or the file went: nothing is written.
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    // The cases run in order and build on each other: the "file gone" case removes a notes.txt
    // that already carries kOtherRecord.
    const Case cases[] = {
        {"record id changed", [&] { give_history(dir->path() / "notes.txt", kOtherRecord); }},
        {"file gone", [&] { std::filesystem::remove(dir->path() / "notes.txt"); }},
    };
    auto review = command_of(menu_for("notes.txt"), "Review merge · " + d2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        // The hand-built ApplySafeMerge names notes.txt with the original record, so like the two
        // menu commands it no longer matches the file in either case.
        for (const auto& command : {*use_other, *review, app::FileCommand(app::cmd::ApplySafeMerge{
                                                             {dir->path() / "notes.txt", uuid(kRecord)},
                                                             uuid(kConflict), uuid(kV2)})}) {
            w->clear_status();
            w->execute_command(command);
            // The status is cleared before each command, so each refusal is shown to have set the
            // message itself.
            EXPECT_EQ(status(), "Select one collaborative file with history first");
        }
        EXPECT_FALSE(w->sheet());
        // Still the single write from the Use Other run above.
        EXPECT_EQ(history_control_writes().size(), 1u);
    }
}

// Three preflight outcomes: no attribute at all, unsafe and safe. Only the safe one offers a
// confirm command.
TEST_F(HistoryWindow, MergeReviewShowsEachOutcomeAndAppliesTheSafeOne) {
    auto review = command_of(menu_for("notes.txt"), "Review merge · " + d2);
    auto name = std::string("user.orvo.merge-preflight.") + kConflict;
    struct Case {
        const char* what;
        std::optional<std::string> value;
        std::string summary;
        std::vector<std::string> details;
        bool apply;
    };
    const Case cases[] = {
        {"unavailable", std::nullopt, "Needs manual review",
         {"The merge check is unavailable for this conflict", "Nothing can be merged automatically."}, false},
        {"unsafe", preflight(false), "Needs manual review",
         {"Edits touch different lines", "+2 -1", "Nothing can be merged automatically."}, false},
        {"safe", preflight(true), "Safe to merge",
         {"Edits touch different lines", "+2 -1",
          "The merge is saved as a new version; earlier versions stay in the history."},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Values put on the port persist, so the unavailable case runs first, while nothing is
        // stored.
        if (c.value) port.put(name, *c.value);
        // Holding the preflight read shows the sheet's checking state before the answer is in.
        port.hold("user.orvo.merge-preflight.");
        w->execute_command(*review);
        ASSERT_TRUE(w->sheet());
        EXPECT_EQ(w->sheet()->title, "Review merge — notes.txt");
        EXPECT_EQ(w->sheet()->summary, "Checking the exact immutable revisions…");
        EXPECT_EQ(w->sheet()->details.front(), "Incoming revision from device " + d2);
        EXPECT_FALSE(w->sheet()->confirm);
        port.release();
        // Waits until this run's answer has replaced the checking summary.
        wait([&] { return w->sheet() && w->sheet()->summary != "Checking the exact immutable revisions…"; });
        EXPECT_EQ(w->sheet()->summary, c.summary);
        EXPECT_EQ(w->sheet()->details, c.details);
        EXPECT_EQ(w->sheet()->confirm.has_value(), c.apply);
        files::testing::picture(*w, std::string("merge-review-") + c.what + "-800x600", {800, 600});
    }
    // Applying resolves with Merge for the reviewed file and versions, whatever has the focus.
    focus("other.txt");
    // The confirm command is taken before the sheet is closed and then run on its own.
    auto apply = *w->sheet()->confirm;
    w->close_sheet();
    w->execute_command(apply);
    EXPECT_EQ(status(), "Safely merging non-overlapping changes…");
    wait([&] { return !history_control_writes().empty(); });
    EXPECT_EQ(history_control_writes(),
              std::vector<std::string>{(dir->path() / "notes.txt").string() + " " + control("Merge", kV2)});
}

// A preflight answer that arrives late must not alter a sheet opened for something else, nor bring
// back a closed review.
TEST_F(HistoryWindow, ALatePreflightResultTouchesOnlyItsOwnSheet) {
    port.put(std::string("user.orvo.merge-preflight.") + kConflict, preflight(true));
    auto review = command_of(menu_for("notes.txt"), "Review merge · " + d2);

    // The panel was replaced by another sheet while the check waited.
    port.hold("user.orvo.merge-preflight.");
    w->execute_command(*review);
    // Replaces the review sheet while its check is still held.
    w->open_sheet(app::shortcuts_sheet());
    auto shortcuts = w->sheet()->title;
    port.release();
    wait([] { return true; });
    ASSERT_TRUE(w->sheet());
    EXPECT_EQ(w->sheet()->title, shortcuts);
    EXPECT_FALSE(w->sheet()->confirm);

    // The panel was closed and a new review opened for the same conflict: only the new one answers.
    port.hold("user.orvo.merge-preflight.");
    w->execute_command(*review);
    // The first review is closed and a second opened for the same conflict. Both checks are
    // released together, and the new sheet must reach Safe to merge.
    w->close_sheet();
    w->execute_command(*review);
    EXPECT_EQ(w->sheet()->summary, "Checking the exact immutable revisions…");
    port.release();
    wait([&] { return w->sheet()->summary == "Safe to merge"; });

    // Closed with nothing after it: no panel comes back.
    port.hold("user.orvo.merge-preflight.");
    w->execute_command(*review);
    w->close_sheet();
    port.release();
    wait([] { return true; });
    EXPECT_FALSE(w->sheet());
}

// history_source records each opening with its target. Restore Previous Version opens the mode on
// the older kV0 instead of restoring anything.
TEST_F(HistoryWindow, HistoryTargetFollowsTheFocusAndNeverShowsAnotherFile) {
    auto restore = command_of(menu_for("notes.txt"), "Restore Previous Version");
    w->execute_command(app::cmd::OpenVersionHistory{});
    const auto& source = w->history_source();
    ASSERT_TRUE(source.target());
    EXPECT_EQ(source.target()->path, dir->path() / "notes.txt");
    EXPECT_EQ(source.target()->record_id, uuid(kRecord));
    auto first_target = source.target()->target_id;
    w->execute_command(*restore);
    ASSERT_EQ(source.opened().size(), 2u);
    EXPECT_EQ(source.opened()[0].version, std::nullopt);
    EXPECT_EQ(source.opened()[1].version, uuid(kV0));
    EXPECT_EQ(source.opened()[1].target_id, first_target);  // same file, same target
    EXPECT_TRUE(port.accepted_writes().empty());  // opening on a version restores nothing

    // The transport reads through the port on the file's descriptor. The history mode's own
    // page reads run on its worker meanwhile, so ours need not be the last.
    auto before = port.reads().size();
    // No result attribute is published for kV1, so the read comes back Unavailable.
    auto outcome = source.target()->transport->read_result(uuid(kV1));
    EXPECT_EQ(outcome.kind, collab_types::OutcomeKind::Unavailable);  // ENODATA on tmpfs
    auto reads = port.reads();
    EXPECT_NE(std::find(reads.begin() + before, reads.end(), std::string("user.zul.history-result.") + kV1),
              reads.end());

    // No history on the focused entry: no target, and the mode is not opened.
    focus("other.txt");
    w->execute_command(app::cmd::OpenVersionHistory{});
    EXPECT_FALSE(source.target());
    EXPECT_EQ(status(), "Select one collaborative file with history first");
    EXPECT_EQ(source.opened().size(), 2u);

    // The file was swapped for a FIFO since the listing was read: refused at once, no target.
    focus("plan.md");
    // The entry stays in the listing while its path now names a FIFO.
    std::filesystem::remove(dir->path() / "plan.md");
    ASSERT_EQ(::mkfifo((dir->path() / "plan.md").c_str(), 0600), 0);
    w->clear_status();
    auto start = std::chrono::steady_clock::now();
    w->execute_command(app::cmd::OpenVersionHistory{});
    // Opening a FIFO for reading blocks until a writer appears, so finishing in under 5 seconds
    // shows the window refused the FIFO without blocking on it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(source.target());
    EXPECT_EQ(status(), "Select one collaborative file with history first");
    EXPECT_EQ(source.opened().size(), 2u);
}

TEST_F(HistoryWindow, ThePeerGoneIsReportedAndEndsThePendingChange) {
    // Every history-control write fails with ENOTCONN. The status must carry that error's text,
    // and the pending change must end so the next command starts.
    port.refuse("user.orvo.history-control", ENOTCONN);
    auto keep = command_of(menu_for("notes.txt"), "Resolve " + c8 + " — Keep Current");
    w->execute_command(*keep);
    wait([&] { return status().starts_with("Could not resolve that conflict: "); });
    EXPECT_EQ(status(), "Could not resolve that conflict: " + model::sys::error_text(ENOTCONN));
    w->execute_command(*keep);
    EXPECT_EQ(status(), "Keeping the current version…");
}

// Two workers are held inside the port when the window is destroyed, and destroying it must return
// within 5 seconds.
TEST_F(HistoryWindow, ClosingTheWindowOnAStuckServiceNeitherHangsNorTouchesIt) {
    auto keep = command_of(menu_for("notes.txt"), "Resolve " + c8 + " — Keep Current");
    auto review = command_of(menu_for("notes.txt"), "Review merge · " + d2);
    port.hold("user.orvo.history-control");
    w->execute_command(*keep);
    port.wait_entered(2);
    port.hold("user.orvo.merge-preflight.");
    w->execute_command(*review);  // both workers wait inside the port
    auto start = std::chrono::steady_clock::now();
    w.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The service answers after the window has gone; the workers finish on their own state.
    port.release();
    // Waits for the held calls to leave the port, so the detached workers finish before TearDown
    // and before the port is destroyed.
    port.wait_left(4);
}
