/*
 * Tests the availability rules and actions in model/availability: which actions an entry allows,
 * how its state is spoken and shown in panels, and how requests reach a SyncServicePort. Entries
 * come either from entry_with, built in memory, or from Workspace, which writes real attributes to
 * files and reads them back the way the listing does. apply_availability writes requests only for
 * eligible selected entries and keeps evictions refused with EBUSY as pending items.
 * remove_local_copy_anyway then rereads each pending file and sends the destructive request only
 * while it is the same, still eligible file. The port records every write, and it can refuse or
 * hold writes to stage failures and races.
 */
#include "model/availability.hpp"

#include "attr_dir.hpp"
#include "availability_fixtures.hpp"
#include "i18n/i18n.hpp"
#include "model/sys.hpp"
#include "sync_service_port.hpp"

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

namespace files::model {
namespace {

using testing::Avail;
using testing::availability_json;
using testing::entry_with;
using testing::SyncServicePort;
using testing::set_attr;

TEST(model_availability, EligibilityRules) {
    struct Case {
        const char* what;
        Avail a;
        bool is_dir;
        bool keep, automatic, parent, free, retry;
    };
    // In the table, keep offline is refused only for pinned items, and automatic storage is
    // offered only for a direct pin. Any inherited policy counts as the parent's and rules out
    // freeing space. Freeing space also needs a file that is at least partly stored, with an idle
    // transfer. Retry needs an entry that is less than fully stored, with an idle transfer,
    // folders included.
    const Case cases[] = {
        {"automatic resident file", {}, false, true, false, false, true, false},
        {"pinned directly", {.policy = "pinned"}, false, false, true, false, false, false},
        {"pinned by the parent", {.policy = "pinned", .inherited = true}, false, false, false, true, false, false},
        {"automatic from the parent", {.inherited = true}, false, true, false, true, false, false},
        {"folder", {}, true, true, false, false, false, false},
        {"not stored", {.residency = "not_resident"}, false, true, false, false, false, true},
        {"partly stored, no error", {.residency = "partial"}, false, true, false, false, true, true},
        {"downloading", {.phase = "downloading", .residency = "partial"}, false, true, false, false, false, false},
        {"uploading resident", {.phase = "uploading"}, false, true, false, false, false, false},
        {"folder not stored", {.residency = "not_resident"}, true, true, false, false, false, true},
    };
    for (const auto& c : cases) {
        auto e = entry_with(c.a, c.is_dir);
        EXPECT_EQ(can_keep_offline(e), c.keep) << c.what;
        EXPECT_EQ(can_use_automatic_storage(e), c.automatic) << c.what;
        EXPECT_EQ(is_pinned_by_parent(e), c.parent) << c.what;
        EXPECT_EQ(can_free_local_space(e), c.free) << c.what;
        EXPECT_EQ(can_retry_download(e), c.retry) << c.what;
    }
    // An entry without collab fields allows no action at all.
    FolderEntry bare;
    bare.path = "/w/bare";
    EXPECT_FALSE(can_keep_offline(bare) || can_use_automatic_storage(bare) || is_pinned_by_parent(bare) ||
                 can_free_local_space(bare) || can_retry_download(bare))
        << "no projection, no action";
}

TEST(model_availability, LocalityAndSpokenState) {
    auto sync_entry = [](SyncState s) {
        FolderEntry e;
        auto f = std::make_shared<CollabFields>();
        f->sync = s;
        e.collab = f;
        return e;
    };
    // With a projection, locality follows residency; without one, it follows the sync state, and
    // Unrecognised counts as local.
    EXPECT_TRUE(content_is_local(entry_with({})));
    EXPECT_FALSE(content_is_local(entry_with({.residency = "partial"})));
    EXPECT_TRUE(content_is_local(sync_entry(SyncState::Unrecognised)));
    EXPECT_TRUE(content_is_local(sync_entry(SyncState::Local)));
    EXPECT_FALSE(content_is_local(sync_entry(SyncState::Projected)));
    EXPECT_FALSE(content_is_local(sync_entry(SyncState::Downloading)));

    using V = std::vector<std::string>;
    auto t = [](const char* id) { return i18n::tr(id); };
    struct Case {
        FolderEntry e;
        V want;
    };
    // The first phrase is the transfer state when it is queued or failed, and otherwise the
    // storage state. A policy phrase follows only for pinned items. A replica phrase closes every
    // projection: 0 durable is not durably replicated, 2 is durably replicated. Entries with only
    // a sync state get at most one phrase.
    const Case cases[] = {
        {entry_with({.policy = "pinned", .inherited = true, .replicas_known = true, .durable = 0}),
         {t("files-a11y-available-offline"), t("files-a11y-kept-offline-parent"), t("files-a11y-not-durably-replicated")}},
        {entry_with({.policy = "pinned", .phase = "queued", .replicas_known = true, .durable = 2}),
         {t("files-a11y-transfer-queued"), t("files-a11y-kept-offline"), t("files-a11y-durably-replicated")}},
        // A recorded failure outranks the phase.
        {entry_with({.phase = "downloading", .residency = "not_resident", .last_error = true}),
         {t("files-a11y-transfer-failed"), t("files-a11y-replica-unknown")}},
        {entry_with({.residency = "partial"}), {t("files-a11y-partly-offline"), t("files-a11y-replica-unknown")}},
        {sync_entry(SyncState::Projected), {t("files-a11y-online-only")}},
        {sync_entry(SyncState::Unrecognised), {}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(availability_accessible_text(cases[i].e), cases[i].want) << "case " << i;
}

// Files on a file system with attributes, each with the projection the listing would read.
struct Workspace {
    // This is null when no folder with user attributes exists, and REQUIRE_WORKSPACE then skips
    // the test.
    std::unique_ptr<testing::TempDir> dir = testing::make_attr_dir();
    std::vector<FolderEntry> entries;
    SyncServicePort port;

    std::filesystem::path add(const std::string& name, const Avail& a, bool is_dir = false) {
        auto p = dir->path() / name;
        if (is_dir) std::filesystem::create_directory(p);
        else dir->create_files({name});
        set_attr(p, kAttrAvailability, availability_json(a));
        // Each entry gets a distinct 16-byte record id filled with one letter: 'a' for the first,
        // 'b' for the second, and so on.
        set_attr(p, kAttrRecordId, std::string(16, char('a' + entries.size())));
        FolderEntry e;
        e.name = name;
        e.path = p.native();
        e.is_dir = is_dir;
        // Reading back through read_collab_attributes gives the entry the same decoded fields the
        // listing would; the abort below stops a test whose projection failed to decode.
        e.collab = std::make_shared<CollabFields>(read_collab_attributes(p, is_dir));
        if (!e.attrs().availability) std::abort();
        entries.push_back(std::move(e));
        return p;
    }
    std::string path_of(std::size_t i) const { return entries[i].path; }
    std::optional<std::string> attr(std::size_t i, const char* name) const {
        // At most 64 bytes are read, which covers the short request values compared here.
        auto v = sys::get_attribute(entries[i].path, name, 64);
        return v ? std::optional(*v) : std::nullopt;
    }
};

// Declares the workspace in the test's own scope, so a skip ends that test or loop body.
#define REQUIRE_WORKSPACE(ws) \
    Workspace ws;             \
    if (!ws.dir) GTEST_SKIP() << "no file system with user extended attributes here"

std::string count_msg(const char* id, std::size_t n) {
    return i18n::tr_args(id, i18n::MessageArgs().set("count", n));
}
std::string errors_msg(const char* id, const std::string& errors) {
    return i18n::tr_args(id, i18n::MessageArgs().set("errors", errors));
}

TEST(model_availability, PolicyRequestsWriteOnlyTheirTargets) {
    struct Case {
        const char* what;
        AvailabilityOp op;
        std::vector<Avail> files;
        std::vector<std::size_t> selected;
        const char* attribute;
        std::vector<std::optional<std::string>> written;  // per file, after the operation
        std::string status;
    };
    const std::optional<std::string> none;
    // In the second case, index 7 selects no file: the written values and the request count show
    // it adds nothing.
    const Case cases[] = {
        {"every item already pinned",
         AvailabilityOp::KeepOffline,
         {{.policy = "pinned"}, {.policy = "pinned", .inherited = true}},
         {0, 1},
         kAttrPin,
         {none, none},
         i18n::tr("files-no-pin-needed")},
        {"keep offline: automatic ones, inherited or not, in selection order",
         AvailabilityOp::KeepOffline,
         {{}, {.policy = "pinned"}, {.inherited = true}},
         {2, 1, 0, 7},
         kAttrPin,
         {"pinned", none, "pinned"},
         count_msg("files-keeping-offline", 2)},
        {"automatic storage: a parent's pin is not this item's to change",
         AvailabilityOp::UseAutomaticStorage,
         {{.policy = "pinned"}, {.policy = "pinned", .inherited = true}},
         {0, 1},
         kAttrPin,
         {"automatic", none},
         count_msg("files-using-automatic", 1)},
        {"automatic storage: only a parent's pin",
         AvailabilityOp::UseAutomaticStorage,
         {{.policy = "pinned", .inherited = true}},
         {0},
         kAttrPin,
         {none},
         i18n::tr("files-no-direct-pin")},
        {"retry: partly stored without an error, and a folder; not stored but busy, and stored",
         AvailabilityOp::RetryDownload,
         {{.residency = "partial"}, {.phase = "downloading", .residency = "not_resident"}, {}, {.residency = "not_resident"}},
         {0, 1, 2, 3},
         kAttrAvailabilityControl,
         {"retry", none, none, "retry"},
         count_msg("files-retrying-transfers", 2)},
        {"retry: nothing to retry",
         AvailabilityOp::RetryDownload,
         {{}},
         {0},
         kAttrAvailabilityControl,
         {none},
         i18n::tr("files-no-retryable-transfer")},
        {"free space skips pinned, transferring and not stored items",
         AvailabilityOp::FreeLocalSpace,
         {{.policy = "pinned"}, {.phase = "verifying"}, {.residency = "not_resident"}, {.residency = "partial"}, {}},
         {0, 1, 2, 3, 4},
         kAttrAvailabilityControl,
         {none, none, none, "evict", "evict"},
         count_msg("files-freeing-local-space", 2)},
        {"free space: nothing releasable",
         AvailabilityOp::FreeLocalSpace,
         {{.inherited = true}},
         {0},
         kAttrAvailabilityControl,
         {none},
         i18n::tr("files-no-local-space-releasable")},
    };
    for (const auto& c : cases) {
        // A fresh workspace for each case, so attributes and recorded writes do not carry over.
        REQUIRE_WORKSPACE(ws);
        for (std::size_t i = 0; i < c.files.size(); ++i) ws.add("f" + std::to_string(i), c.files[i]);
        auto out = apply_availability(c.op, ws.entries, c.selected, ws.port);
        EXPECT_EQ(out.status, c.status) << c.what;
        EXPECT_FALSE(out.needs_confirmation()) << c.what;
        std::vector<std::optional<std::string>> written;
        for (std::size_t i = 0; i < c.files.size(); ++i) written.push_back(ws.attr(i, c.attribute));
        EXPECT_EQ(written, c.written) << c.what;
        std::size_t requests = 0;
        for (auto& w : c.written) requests += w.has_value();
        // The number of recorded writes must equal the number of set values, so no request went to
        // an entry left unchanged.
        EXPECT_EQ(ws.port.writes().size(), requests) << c.what << ": nothing else is written";
    }
}

// A folder is not evicted even when its projection says it could be.
TEST(model_availability, FreeLocalSpaceSkipsFolders) {
    REQUIRE_WORKSPACE(ws);
    ws.add("d", {}, true);
    // The folder's projection is automatic, idle and resident, yet the status is the
    // nothing-releasable message and the port sees no write.
    auto out = apply_availability(AvailabilityOp::FreeLocalSpace, ws.entries, std::vector<std::size_t>{0}, ws.port);
    EXPECT_EQ(out.status, i18n::tr("files-no-local-space-releasable"));
    EXPECT_TRUE(ws.port.writes().empty());
}

TEST(model_availability, RefusedEvictionsAwaitConfirmation) {
    REQUIRE_WORKSPACE(ws);
    // a and c are refused with EBUSY and b is accepted; the refused items become pending in
    // selection order, and the status asks for confirmation.
    auto a = ws.add("a", {}), b = ws.add("b", {}), c = ws.add("c", {});
    ws.port.refuse(a, kAttrAvailabilityControl, EBUSY, "evict");
    ws.port.refuse(c, kAttrAvailabilityControl, EBUSY, "evict");
    auto out = apply_availability(AvailabilityOp::FreeLocalSpace, ws.entries, std::vector<std::size_t>{0, 1, 2}, ws.port);
    EXPECT_EQ(out.status, i18n::tr("files-eviction-needs-confirmation"));
    ASSERT_EQ(out.pending.size(), 2u);
    EXPECT_EQ(out.pending[0].path, a);
    EXPECT_EQ(out.pending[1].path, c);
    // What the user will confirm is pinned to the file as it was refused.
    auto st = sys::stat_no_follow(a);
    // seen keeps the inode and the record id from the time of refusal, which is how a later
    // confirmation tells the same file from a replacement.
    EXPECT_EQ(out.pending[0].seen.ino, st->st_ino);
    EXPECT_EQ(out.pending[0].seen.record_id, ws.entries[0].attrs().record_id);
    EXPECT_EQ(ws.attr(1, kAttrAvailabilityControl), "evict");
    // The refused request left no value on a.
    EXPECT_EQ(ws.attr(0, kAttrAvailabilityControl), std::nullopt);

    auto done = remove_local_copy_anyway(out.pending, ws.port);
    EXPECT_EQ(done.status, count_msg("files-destructive-eviction-started", 2));
    auto destructive = ws.port.writes_of(kAttrAvailabilityControl);
    // Five writes: the three first evict requests, then the two destructive ones, in pending
    // order.
    ASSERT_EQ(destructive.size(), 5u);
    EXPECT_EQ(destructive[3], (SyncServicePort::Write{a.native(), kAttrAvailabilityControl, "evict-destructive"}));
    EXPECT_EQ(destructive[4], (SyncServicePort::Write{c.native(), kAttrAvailabilityControl, "evict-destructive"}));
    EXPECT_EQ(ws.attr(1, kAttrAvailabilityControl), "evict") << "the accepted one is not touched again";
}

// An error on another item decides the status, yet the EBUSY refusal is still kept pending for
// confirmation.
TEST(model_availability, ARefusalBesideAnErrorStillAsks) {
    REQUIRE_WORKSPACE(ws);
    auto a = ws.add("a", {}), b = ws.add("b", {});
    ws.port.refuse(a, kAttrAvailabilityControl, EBUSY, "evict");
    ws.port.refuse(b, kAttrAvailabilityControl, EACCES);
    auto out = apply_availability(AvailabilityOp::FreeLocalSpace, ws.entries, std::vector<std::size_t>{0, 1}, ws.port);
    EXPECT_EQ(out.status, errors_msg("files-free-local-space-failed", b.native() + ": " + sys::error_text(EACCES)));
    ASSERT_EQ(out.pending.size(), 1u);
    EXPECT_EQ(out.pending[0].path, a);
}

TEST(model_availability, FailuresAreJoinedAndDoNotStopTheRest) {
    REQUIRE_WORKSPACE(ws);
    auto a = ws.add("a", {}), b = ws.add("b", {}), c = ws.add("c", {});
    ws.port.refuse(a, kAttrPin, EACCES);
    ws.port.refuse(c, kAttrPin, ENOTCONN);
    auto out = apply_availability(AvailabilityOp::KeepOffline, ws.entries, std::vector<std::size_t>{0, 1, 2}, ws.port);
    // Each failure appears as path and error text, and they are joined with "; " in selection
    // order, while b, between them, is still pinned.
    EXPECT_EQ(out.status, errors_msg("files-offline-policy-failed", a.native() + ": " + sys::error_text(EACCES) +
                                                                       "; " + c.native() + ": " +
                                                                       sys::error_text(ENOTCONN)));
    EXPECT_EQ(ws.attr(1, kAttrPin), "pinned");
    EXPECT_FALSE(out.needs_confirmation()) << "only a refused eviction asks";
}

// Between the refusal and the confirmation the pending paths may change under the sheet: each is
// read again, and anything but the same, still eligible file is skipped as an error item.
TEST(model_availability, ConfirmationRereadsEachPendingItem) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> change;
        // reason is the text expected after the path; each change is applied after the refusal and
        // before the confirmation.
        std::string reason;  // empty: still removed
    };
    // Renames a new file over p with the same path and the same record id ('a' for the first
    // entry), so only the inode tells it apart.
    auto replace = [](const std::filesystem::path& p) {
        auto fresh = p.parent_path() / "fresh";
        std::ofstream(fresh).put('n');
        set_attr(fresh, kAttrAvailability, availability_json({}));
        set_attr(fresh, kAttrRecordId, std::string(16, 'a'));
        std::filesystem::rename(fresh, p);
    };
    // A changed inode or record id counts as a replacement; a pin, even an inherited one, as kept
    // offline; a non-idle phase as a transfer. A not-resident or missing projection counts as no
    // longer eligible, and a deleted file gives the ENOENT text.
    const Case cases[] = {
        {"unchanged", [](auto&) {}, ""},
        {"replaced by another file", replace, "replaced by another file since the removal was refused"},
        {"another record on the same file", [](auto& p) { set_attr(p, kAttrRecordId, std::string(16, 'z')); },
         "replaced by another file since the removal was refused"},
        {"pinned meanwhile", [](auto& p) { set_attr(p, kAttrAvailability, availability_json({.policy = "pinned"})); },
         "now kept offline"},
        {"pinned by its folder meanwhile",
         [](auto& p) { set_attr(p, kAttrAvailability, availability_json({.policy = "pinned", .inherited = true})); },
         "now kept offline"},
        {"transferring", [](auto& p) { set_attr(p, kAttrAvailability, availability_json({.phase = "uploading"})); },
         "a transfer is in progress"},
        {"evicted meanwhile",
         [](auto& p) { set_attr(p, kAttrAvailability, availability_json({.residency = "not_resident"})); },
         "no longer eligible for removal"},
        {"projection gone", [](auto& p) { ::lremovexattr(p.c_str(), kAttrAvailability); },
         "no longer eligible for removal"},
        {"removed", [](auto& p) { std::filesystem::remove(p); }, sys::error_text(ENOENT)},
    };
    for (const auto& c : cases) {
        REQUIRE_WORKSPACE(ws);
        auto p = ws.add("a", {});
        ws.port.refuse(p, kAttrAvailabilityControl, EBUSY, "evict");
        auto out = apply_availability(AvailabilityOp::FreeLocalSpace, ws.entries, std::vector<std::size_t>{0}, ws.port);
        ASSERT_EQ(out.pending.size(), 1u) << c.what;
        c.change(p);
        auto done = remove_local_copy_anyway(out.pending, ws.port);
        auto destructive = ws.port.writes_of(kAttrAvailabilityControl);
        if (c.reason.empty()) {
            EXPECT_EQ(done.status, count_msg("files-destructive-eviction-started", 1)) << c.what;
            EXPECT_EQ(destructive.back().value, "evict-destructive") << c.what;
        } else {
            EXPECT_EQ(done.status, errors_msg("files-free-local-space-failed", p.native() + ": " + c.reason)) << c.what;
            // Only the original refused evict was recorded, so no destructive request went out.
            EXPECT_EQ(destructive.size(), 1u) << c.what << ": nothing destructive written";
        }
    }
}

// The check is made for each item at its turn, not once for all before the first write.
TEST(model_availability, EachItemIsCheckedAtItsTurn) {
    REQUIRE_WORKSPACE(ws);
    auto a = ws.add("a", {}), b = ws.add("b", {});
    ws.port.refuse(a, kAttrAvailabilityControl, EBUSY, "evict");
    ws.port.refuse(b, kAttrAvailabilityControl, EBUSY, "evict");
    auto out = apply_availability(AvailabilityOp::FreeLocalSpace, ws.entries, std::vector<std::size_t>{0, 1}, ws.port);
    ASSERT_EQ(out.pending.size(), 2u);
    // The port blocks the first destructive write, and wait_held returns once the confirming
    // thread is stopped inside it; b's change therefore lands between the two writes.
    ws.port.hold(kAttrAvailabilityControl);
    AvailabilityOutcome done;
    std::thread confirm([&] { done = remove_local_copy_anyway(out.pending, ws.port); });
    ws.port.wait_held();
    // While the first request is with the service, the second file starts uploading.
    set_attr(b, kAttrAvailability, availability_json({.phase = "uploading"}));
    ws.port.release();
    confirm.join();
    EXPECT_EQ(done.status, errors_msg("files-free-local-space-failed", b.native() + ": a transfer is in progress"));
    auto writes = ws.port.writes_of(kAttrAvailabilityControl);
    // a still got its destructive request, and b's failure shows it was reread after a's write,
    // not before.
    EXPECT_EQ(writes.back(), (SyncServicePort::Write{a.native(), kAttrAvailabilityControl, "evict-destructive"}));
}

TEST(model_availability, Panels) {
    auto t = [](const char* id) { return i18n::tr(id); };
    auto bytes = [](const char* id) { return i18n::tr_args(id, i18n::MessageArgs().set("bytes", 4096)); };
    auto state = [&](const char* phase) {
        return i18n::tr_args("files-transfer-state", i18n::MessageArgs().set("state", t(phase)));
    };
    struct Case {
        Avail a;
        std::string summary;
        std::vector<std::string> details;
    };
    // The summary follows residency, with 4096 bytes shown for stored and partly stored files. The
    // details are policy, then replicas, then the transfer state, or the recorded error text
    // itself in place of that state.
    const Case cases[] = {
        {{}, bytes("files-stored"), {t("files-automatic-storage"), t("files-replica-unverified"), state("files-transfer-idle")}},
        {{.policy = "pinned", .inherited = true, .phase = "queued", .residency = "partial", .replicas_known = true, .durable = 1},
         bytes("files-partly-stored"),
         {t("files-kept-offline-parent"),
          i18n::tr_args("files-replica-counts", i18n::MessageArgs().set("reachable", 2).set("durable", 1)),
          state("files-transfer-queued")}},
        {{.policy = "pinned", .residency = "not_resident", .last_error = true},
         t("files-not-stored"),
         {t("files-kept-offline"), t("files-replica-unverified"), "disk full"}},
    };
    for (const auto& c : cases) {
        auto panel = availability_panel(entry_with(c.a, false, "/w/report.txt"));
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->title, i18n::tr_args("files-availability-title", i18n::MessageArgs().set("name", "report.txt")));
        EXPECT_EQ(panel->summary, c.summary);
        EXPECT_EQ(panel->details, c.details);
    }
    FolderEntry bare;
    // Without a projection there is no panel.
    EXPECT_FALSE(availability_panel(bare));

    // The confirmation sheet for two items has a counted summary followed by three fixed warnings.
    auto sheet = destructive_eviction_text(2);
    EXPECT_EQ(sheet.summary, count_msg("files-destructive-eviction-summary", 2));
    EXPECT_EQ(sheet.details, (std::vector<std::string>{t("files-destructive-eviction-no-replica"),
                                                       t("files-destructive-eviction-loss"),
                                                       t("files-destructive-eviction-protected")}));
}

}  // namespace
}  // namespace files::model
