/*
 * Tests the history model: labels and previews built from version data, the choice of a restore
 * candidate, and the conflict actions offered for each open conflict. It also tests the transport
 * that talks to the sync service through extended attributes on an open file descriptor. Helpers
 * build UUIDs, keys, versions and conflicts from one small number, so expected labels can be
 * derived from the same inputs. Most transport tests run against an in-memory port that can store
 * values, refuse a name with an errno, answer a write, and record reads and accepted writes. One
 * test uses the system port on a real file system to check size bounds, and another feeds random
 * and mutated values to every reader to show nothing crashes.
 */
#include "model/history.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>

#include "attr_dir.hpp"
#include "i18n/i18n.hpp"
#include "sync_service_port.hpp"

using namespace files::model;
using collab_types::CheckedHistoryOutcomeV1;
using collab_types::ConflictStrategy;
using collab_types::HistoryReadError;
using collab_types::OutcomeKind;
using files::testing::SyncServicePort;

namespace {

// Fills every byte with n, then sets byte 6 to 0x40 | (n & 0x0f), the UUID version-4 nibble
// position. For example, uid(5) is all 0x05 except 0x45 at byte 6. Distinct values of n give
// distinct ids.
Uuid uid(std::uint8_t n) {
    Uuid u;
    u.bytes.fill(n);
    u.bytes[6] = 0x40 | (n & 0x0f);
    return u;
}

// Byte i is n + i, wrapping at 256, so key(0xf0) begins f0 f1 f2. The tests compare short_key of
// such keys against these leading bytes.
Key32 key(std::uint8_t n) {
    Key32 k{};
    for (size_t i = 0; i < k.size(); ++i) k[i] = std::uint8_t(n + i);
    return k;
}

// The version id is the hyphenated form of uid(n), the record is uid(99) and the device key is
// key(n), so device labels in conflict items can be derived from n. The default provenance is JSON
// text, quotes included.
HistoryVersion version(std::uint8_t n, std::optional<Key32> content, std::string provenance = "\"Edit\"") {
    HistoryVersion v;
    v.id = uid(n).to_string();
    v.record_id = uid(99).to_string();
    v.actor.device = key(n);
    v.content_hash = content;
    v.provenance = std::move(provenance);
    return v;
}

// Conflicts belong to record uid(99), the same record as every version from version(). Passing
// open as false sets the Resolved status.
collab_types::FileConflictV1 conflict(std::uint8_t n, std::vector<Uuid> versions, bool open = true) {
    collab_types::FileConflictV1 c{.id = uid(n), .record_id = uid(99), .versions = std::move(versions)};
    if (!open) c.status = collab_types::ConflictStatus::Resolved;
    return c;
}

// A regular file to open transports on; the port plays the attributes.
struct TransportFixture : ::testing::Test {
    TransportFixture() { port.detach_from_disk(); }
    files::testing::TempDir dir{"files-history"};
    SyncServicePort port;
    // Writes a one-byte notes.txt, opens it as a history target and hands the descriptor to the
    // transport, which then owns it.
    AttributeHistoryTransport transport() {
        auto p = dir.path() / "notes.txt";
        std::ofstream(p) << "x";
        auto fd = open_history_target(p);
        // abort is used rather than ASSERT because gtest's fatal assertions can only be used in
        // functions returning void.
        if (!fd) std::abort();
        return AttributeHistoryTransport(port, std::move(*fd));
    }
};

// A review with distinct ids 1, 2 and 3 and frontier key(4). request() wraps it with intent uid(8)
// and a restore of uid(5), the ids the transport tests check against.
collab_types::FileRestoreReviewV1 review() {
    return {.workspace_id = uid(1), .mount_lifetime = uid(2), .record_id = uid(3), .frontier = key(4)};
}

collab_types::HistoryRestoreRequest request() {
    return {.intent_id = uid(8), .review = review(), .operation = {collab_types::RestoreOperationKind::Restore, uid(5)}};
}

// A restore's result is read from an attribute named per intent, using the hyphenated lower-case
// form of the intent id.
std::string result_name(const Uuid& intent) { return "user.zul.history-result." + intent.to_string(); }

}  // namespace

// Bare provenance strings map to a label only when spelled with exact case. An object containing a
// Restore member maps to restored, whatever its value or other members. Anything else falls back
// to the changed label, including arrays, other casing, non-JSON and empty text.
TEST(HistoryLabels, ActionLabelsShortFormsAndCandidates) {
    const std::pair<std::string, std::string_view> labels[] = {
        {"\"Create\"", "files-history-action-created"},
        {"\"Edit\"", "files-history-action-edited"},
        {"\"Rename\"", "files-history-action-renamed"},
        {"\"Move\"", "files-history-action-moved"},
        {"\"Delete\"", "files-history-action-deleted"},
        {"\"ConflictResolution\"", "files-history-action-conflict-resolved"},
        {"{\"Restore\":{\"from\":\"x\"}}", "files-history-action-restored"},
        {"{\"Restore\":null,\"other\":1}", "files-history-action-restored"},
        {"\"edit\"", "files-history-action-changed"},
        {"[\"Restore\"]", "files-history-action-changed"},
        {"{\"restore\":1}", "files-history-action-changed"},
        {"not json", "files-history-action-changed"},
        {"", "files-history-action-changed"},
    };
    for (auto& [prov, id] : labels) EXPECT_EQ(history_action_label(prov), id) << prov;

    // short_uuid lower-cases the id and keeps its first eight hex digits; short_key gives the
    // first six bytes in hex.
    EXPECT_EQ(short_uuid(*Uuid::parse("0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9")), "0a1b2c3d");
    EXPECT_EQ(short_key(key(0xf0)), "f0f1f2f3f4f5");

    // Newest first, skipping heads (in any UUID form), versions without content and non-UUID ids.
    HistoryProjection h;
    // Scanning from the newest: version 5 has a non-UUID id, version 4 is a head given in plain
    // form, and version 3 has no content. So version 2 is the candidate.
    h.versions = {version(1, key(1)), version(2, key(2)), version(3, std::nullopt), version(4, key(4))};
    h.versions.push_back(version(5, key(5)));
    h.versions.back().id = "not-a-uuid";
    h.heads = {uid(4).to_plain_string()};
    EXPECT_EQ(restore_candidate(h), uid(2));
    // With versions 4, 2 and 1 all heads and version 3 lacking content, no candidate remains.
    h.heads = {uid(4).to_string(), uid(2).to_string(), uid(1).to_string()};
    EXPECT_EQ(restore_candidate(h), std::nullopt);
}

// Absent content, a read error, bytes with a NUL or invalid UTF-8, empty content and valid text
// each give a different preview text. The title carries the full hyphenated id in every case.
TEST(HistoryLabels, Previews) {
    using Content = orvo_ui::history_mode::ContentForPreview;
    const std::pair<Content, std::string> cases[] = {
        {std::nullopt, "This version has no recorded content reference"},
        {std::unexpected(std::string("TooLarge")), "Historical content unavailable: TooLarge"},
        {std::string("abc\0", 4), "This historical media format has no read-only Files preview"},
        {std::string("\xff\xfe"), "This historical media format has no read-only Files preview"},
        {std::string("\xc3"), "This historical media format has no read-only Files preview"},
        {std::string(), "Empty recorded content"},
        {std::string("Grüße\nline two"), "Grüße\nline two"},
    };
    for (auto& [content, text] : cases) {
        auto p = history_preview(uid(7), content);
        EXPECT_EQ(p.text, text);
        EXPECT_EQ(p.title, "File revision " + uid(7).to_string());
    }
}

TEST(HistoryConflicts, ItemsPerOpenConflict) {
    // Resets the process to the default locale so the expected label text below applies.
    files::i18n::set_process_locale(files::i18n::LocaleId{});
    HistoryProjection h;
    // Versions 1 and 3 share content key(1) and version 4 has none, which lets cases put zero, one
    // or two conflict versions on the current hash.
    h.versions = {version(1, key(1)), version(2, key(2)), version(3, key(1)), version(4, std::nullopt)};
    struct Case {
        const char* name;
        std::string file;
        std::vector<collab_types::FileConflictV1> conflicts;
        std::optional<ContentHash> hash;
        std::vector<std::string> labels;
    };
    // Expected labels are built with the same short forms the code uses, so the cases check the
    // layout of each label rather than the hex.
    auto c1 = short_uuid(uid(11)), d2 = short_key(key(2)), d4 = short_key(key(4));
    // The current hash must match exactly one version in the conflict, which gets Keep Current.
    // The other version gets Use Other and Keep Both, plus Review merge only for a .txt name in
    // any case. No match, two matches, no hash or a resolved conflict give no items, and a version
    // id absent from the history gets none.
    const Case cases[] = {
        {"text file: keep current, use other, review merge, keep both",
         "notes.txt",
         {conflict(11, {uid(1), uid(2)})},
         key(1),
         {"Resolve " + c1 + " — Keep Current", "Resolve " + c1 + " — Use Other (device " + d2 + ")",
          "Review merge · " + d2, "Keep Both · " + d2}},
        {"capital TXT is mergeable", "NOTES.TXT", {conflict(11, {uid(2), uid(1)})}, key(1),
         {"Resolve " + c1 + " — Keep Current", "Resolve " + c1 + " — Use Other (device " + d2 + ")",
          "Review merge · " + d2, "Keep Both · " + d2}},
        {"markdown is not", "notes.md", {conflict(11, {uid(1), uid(2)})}, key(1),
         {"Resolve " + c1 + " — Keep Current", "Resolve " + c1 + " — Use Other (device " + d2 + ")",
          "Keep Both · " + d2}},
        {"a version without content is another version", "a.md", {conflict(11, {uid(1), uid(4)})}, key(1),
         {"Resolve " + c1 + " — Keep Current", "Resolve " + c1 + " — Use Other (device " + d4 + ")",
          "Keep Both · " + d4}},
        {"two current versions: none", "notes.txt", {conflict(11, {uid(1), uid(3), uid(2)})}, key(1), {}},
        {"no current version: none", "notes.txt", {conflict(11, {uid(1), uid(2)})}, key(9), {}},
        {"no content hash: none", "notes.txt", {conflict(11, {uid(1), uid(2)})}, std::nullopt, {}},
        {"resolved conflict: none", "notes.txt", {conflict(11, {uid(1), uid(2)}, false)}, key(1), {}},
        {"unknown versions are skipped", "a.md", {conflict(11, {uid(1), uid(42)})}, key(1),
         {"Resolve " + c1 + " — Keep Current"}},
    };
    for (const auto& c : cases) {
        h.conflicts = c.conflicts;
        std::vector<std::string> got;
        for (auto& item : conflict_items(c.file, h, c.hash)) got.push_back(item.label);
        EXPECT_EQ(got, c.labels) << c.name;
    }
    // The list's warning sign: an open conflict, not a resolved one.
    FolderEntry e;
    // An entry with no collab fields has no open conflict.
    EXPECT_FALSE(has_open_conflict(e));
    // Each pass puts a resolved conflict with a resolution first, so the result follows only the
    // second conflict's status.
    for (bool open : {true, false}) {
        auto fields = std::make_shared<CollabFields>();
        auto with = h;
        with.conflicts = {conflict(12, {uid(1), uid(2)}, false), conflict(11, {uid(1), uid(2)}, open)};
        with.conflicts[0].resolution = collab_types::ConflictResolution{.result = uid(1)};
        fields->history = std::make_shared<const HistoryProjection>(with);
        e.collab = fields;
        EXPECT_EQ(has_open_conflict(e), open);
    }

    // With uid(1) as the current version, the first item keeps it and the other three all name
    // uid(2). The merge review is an action, not a strategy.
    h.conflicts = {conflict(11, {uid(1), uid(2)})};
    auto items = conflict_items("notes.txt", h, key(1));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].strategy, ConflictStrategy::KeepCurrent);
    EXPECT_EQ(items[0].version_id, uid(1));
    EXPECT_EQ(items[1].strategy, ConflictStrategy::UseOther);
    EXPECT_EQ(items[2].action, ConflictItem::Action::MergeReview);
    EXPECT_EQ(items[3].strategy, ConflictStrategy::KeepBoth);
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(items[i].version_id, uid(2));
}

// Each row refuses all five attribute names with one errno and checks both mappings: content and
// history reads yield a HistoryReadError, while review, result and restore yield an OutcomeKind.
// The two are not parallel. EPERM, ENOENT and EACCES all read as NotVisible, but the outcome is
// NotVisible only for ENOENT.
TEST_F(TransportFixture, ReadErrorsMapPerSlot) {
    auto t = transport();
    auto q = collab_types::FileHistoryReadQueryV1::page(std::nullopt);
    auto content = collab_types::FileHistoryContentQueryV1{key(1), uid(5)};
    struct Row {
        int err;
        HistoryReadError read;
        OutcomeKind outcome;
    };
    const Row rows[] = {
        {EBUSY, HistoryReadError::Stale, OutcomeKind::ReviewRequired},
        {EPERM, HistoryReadError::NotVisible, OutcomeKind::ReadOnly},
        {ENOENT, HistoryReadError::NotVisible, OutcomeKind::NotVisible},
        {EACCES, HistoryReadError::NotVisible, OutcomeKind::ReadOnly},
        {EROFS, HistoryReadError::Unavailable, OutcomeKind::ReadOnly},
        {ENODATA, HistoryReadError::MissingVersion, OutcomeKind::Unavailable},
        {EINVAL, HistoryReadError::InvalidRequest, OutcomeKind::InvalidRequest},
        {E2BIG, HistoryReadError::TooLarge, OutcomeKind::Unavailable},
        {EAGAIN, HistoryReadError::Unavailable, OutcomeKind::PendingWrites},
        {EOPNOTSUPP, HistoryReadError::Unavailable, OutcomeKind::UnsupportedOwner},
        {ENOTCONN, HistoryReadError::Unavailable, OutcomeKind::Unavailable},
        {EIO, HistoryReadError::Unavailable, OutcomeKind::Unavailable},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.err);
        port.refuse(q.xattr_name(), r.err);
        port.refuse(content.xattr_name(), r.err);
        port.refuse("user.zul.history-review", r.err);
        port.refuse(result_name(uid(8)), r.err);
        port.refuse("user.zul.history-restore", r.err);
        EXPECT_EQ(t.read_history(q).error(), r.read);
        EXPECT_EQ(t.read_content(content.content_hash, content.version_id).error(), r.read);
        EXPECT_EQ(t.read_review().error().kind, r.outcome);
        EXPECT_EQ(t.read_result(uid(8)).kind, r.outcome);
        EXPECT_EQ(t.restore(request()).kind, r.outcome);
    }
    // A review refused as unsupported also carries a fixed reason text.
    port.refuse("user.zul.history-review", EOPNOTSUPP);
    EXPECT_EQ(t.read_review().error().reason, "The filesystem has no checked restore mapping for this content owner");
    // A refused read or write leaves nothing written.
    EXPECT_TRUE(port.accepted_writes().empty());
}

TEST_F(TransportFixture, DocumentsAndSchemaChecks) {
    auto t = transport();
    // Review: Ok, Err passed through, a newer schema or nil ids are invalid requests.
    port.put("user.zul.history-review", *collab_types::encode(collab_types::CheckedHistoryReviewResponseV1{.result = review()}));
    ASSERT_TRUE(t.read_review());
    EXPECT_EQ(*t.read_review(), review());
    port.put("user.zul.history-review",
             *collab_types::encode(collab_types::CheckedHistoryReviewResponseV1{
                 .result = CheckedHistoryOutcomeV1::of(OutcomeKind::PendingWrites)}));
    EXPECT_EQ(t.read_review().error().kind, OutcomeKind::PendingWrites);
    // Refused reviews: a response with schema 2, then a valid response whose review has schema 2
    // or a default-constructed id in one of three fields. Each reads as InvalidRequest.
    auto bad_reviews = std::vector<collab_types::CheckedHistoryReviewResponseV1>{
        {.schema_version = 2, .result = review()},
    };
    for (auto mutate : std::vector<std::function<void(collab_types::FileRestoreReviewV1&)>>{
             [](auto& r) { r.schema_version = 2; }, [](auto& r) { r.workspace_id = {}; },
             [](auto& r) { r.mount_lifetime = {}; }, [](auto& r) { r.record_id = {}; }}) {
        auto r = review();
        mutate(r);
        collab_types::CheckedHistoryReviewResponseV1 doc;
        doc.result = r;
        bad_reviews.push_back(std::move(doc));
    }
    for (const auto& doc : bad_reviews) {
        port.put("user.zul.history-review", *collab_types::encode(doc));
        EXPECT_EQ(t.read_review().error().kind, OutcomeKind::InvalidRequest) << *collab_types::encode(doc);
    }
    // A response with no result member is also an invalid request.
    port.put("user.zul.history-review", "{\"schema_version\":1}");
    EXPECT_EQ(t.read_review().error().kind, OutcomeKind::InvalidRequest);

    // Result: a newer schema or an undecodable value is unavailable.
    auto applied = CheckedHistoryOutcomeV1{.kind = OutcomeKind::RecoveryPending, .intent_id = uid(8)};
    port.put(result_name(uid(8)), *collab_types::encode(collab_types::CheckedHistoryResponseV1{.outcome = applied}));
    EXPECT_EQ(t.read_result(uid(8)), applied);
    port.put(result_name(uid(8)),
             *collab_types::encode(collab_types::CheckedHistoryResponseV1{.schema_version = 2, .outcome = applied}));
    EXPECT_EQ(t.read_result(uid(8)).kind, OutcomeKind::Unavailable);
    port.put(result_name(uid(8)), "{");
    EXPECT_EQ(t.read_result(uid(8)).kind, OutcomeKind::Unavailable);

    // History pages: the name comes from the query; a newer schema is an invalid request.
    auto q = collab_types::FileHistoryReadQueryV1::page(uid(3), 10);
    // A response whose result is a HistoryReadError still reads successfully. The error sits
    // inside the page result, separate from the transport's own error.
    collab_types::FileHistoryReadResponseV1 page{.result = collab_types::HistoryReadError::NoContent};
    port.put(q.xattr_name(), *collab_types::encode(page));
    ASSERT_TRUE(t.read_history(q));
    EXPECT_EQ(std::get<HistoryReadError>(t.read_history(q)->result), HistoryReadError::NoContent);
    page.schema_version = 2;
    port.put(q.xattr_name(), *collab_types::encode(page));
    EXPECT_EQ(t.read_history(q).error(), HistoryReadError::InvalidRequest);
}

TEST_F(TransportFixture, RestoreWritesOnceAndReadsItsResult) {
    auto t = transport();
    // The service answers inside the write, under the intent's hyphenated lower-case id.
    port.answer([&](const std::filesystem::path&, const std::string& name, std::string_view value) {
        auto req = collab_types::decode_restore_request(value);
        if (name != "user.zul.history-restore" || !req) return;
        collab_types::FileRestoreReceiptV1 receipt{.intent_id = req->intent_id, .selected_version = req->operation.target};
        port.put(result_name(req->intent_id),
                 *collab_types::encode(collab_types::CheckedHistoryResponseV1{
                     .outcome = {.kind = OutcomeKind::Applied, .receipt = receipt}}));
    });
    auto out = t.restore(request());
    ASSERT_EQ(out.kind, OutcomeKind::Applied);
    EXPECT_EQ(out.receipt->selected_version, uid(5));
    // There is exactly one write, recorded by the port against the target fd and carrying the
    // encoded request. The last read is the result attribute for intent uid(8).
    ASSERT_EQ(port.accepted_writes().size(), 1u);
    EXPECT_EQ(port.accepted_writes()[0].target, "fd");
    EXPECT_EQ(port.accepted_writes()[0].value, *collab_types::encode(request()));
    EXPECT_EQ(port.reads().back(), "user.zul.history-result." + uid(8).to_string());

    // The same intent again: the service says EALREADY, which is "unchanged" with intent and review.
    port.refuse("user.zul.history-restore", EALREADY);
    auto again = t.restore(request());
    EXPECT_EQ(again.kind, OutcomeKind::Unchanged);
    EXPECT_EQ(again.intent_id, uid(8));
    EXPECT_EQ(again.review, review());

    // Invalid requests are refused before anything is written.
    using Mut = std::function<void(collab_types::HistoryRestoreRequest&)>;
    // Each mutation breaks one field, with either a newer schema at one of two levels or a
    // default-constructed id.
    const Mut invalid[] = {
        [](auto& r) { r.schema_version = 2; },        [](auto& r) { r.intent_id = {}; },
        [](auto& r) { r.review.schema_version = 2; }, [](auto& r) { r.review.workspace_id = {}; },
        [](auto& r) { r.review.mount_lifetime = {}; }, [](auto& r) { r.review.record_id = {}; },
        [](auto& r) { r.operation.target = {}; },
    };
    for (const auto& m : invalid) {
        auto r = request();
        m(r);
        EXPECT_EQ(t.restore(r).kind, OutcomeKind::InvalidRequest);
    }
    // Still only the write from the first restore, so validation comes before writing.
    EXPECT_EQ(port.accepted_writes().size(), 1u);
}

// Uses the system attribute port on a real file so the kernel's size limits apply. setx writes
// with lsetxattr on the path, not through the descriptor.
TEST(HistoryTransportBounds, ValuesAtAndOverTheBoundsOnRealAttributes) {
    auto dir = files::testing::make_attr_dir();
    if (!dir) GTEST_SKIP() << "no file system here takes user extended attributes";
    auto p = dir->path() / "notes.txt";
    std::ofstream(p) << "x";
    auto setx = [&](const std::string& name, size_t n) {
        std::string v(n, 'a');
        return ::lsetxattr(p.c_str(), name.c_str(), v.data(), v.size(), 0) == 0;
    };
    // Probes whether this file system stores a value one byte over the bound before the test
    // relies on it.
    if (!setx("user.zul.history-review", 61441)) GTEST_SKIP() << "the file system refuses a 61441-byte value";
    auto fd = open_history_target(p);
    ASSERT_TRUE(fd);
    AttributeHistoryTransport t(AttributePort::system(), std::move(*fd));
    auto content = collab_types::FileHistoryContentQueryV1{key(1), uid(5)};
    auto q = collab_types::FileHistoryReadQueryV1::version(uid(5));

    // At the bound the value is read and judged by its content; one byte over, by its size.
    ASSERT_TRUE(setx("user.zul.history-review", 61440));
    EXPECT_EQ(t.read_review().error().kind, OutcomeKind::InvalidRequest);
    // The review gives InvalidRequest on both sides of the bound, so only the history read below
    // shows the split: InvalidRequest at 61440 and TooLarge at 61441. A result over the bound
    // reads as Unavailable.
    ASSERT_TRUE(setx("user.zul.history-review", 61441));
    EXPECT_EQ(t.read_review().error().kind, OutcomeKind::InvalidRequest);
    ASSERT_TRUE(setx(result_name(uid(8)), 61441));
    EXPECT_EQ(t.read_result(uid(8)).kind, OutcomeKind::Unavailable);
    ASSERT_TRUE(setx(q.xattr_name(), 61440));
    EXPECT_EQ(t.read_history(q).error(), HistoryReadError::InvalidRequest);
    ASSERT_TRUE(setx(q.xattr_name(), 61441));
    EXPECT_EQ(t.read_history(q).error(), HistoryReadError::TooLarge);
    // Content has its own lower bound: 49152 bytes are returned whole, and 49153 give TooLarge.
    ASSERT_TRUE(setx(content.xattr_name(), 49152));
    ASSERT_TRUE(t.read_content(content.content_hash, content.version_id));
    EXPECT_EQ(t.read_content(content.content_hash, content.version_id)->size(), 49152u);
    ASSERT_TRUE(setx(content.xattr_name(), 49153));
    EXPECT_EQ(t.read_content(content.content_hash, content.version_id).error(), HistoryReadError::TooLarge);
    // Missing attributes read as ENODATA.
    EXPECT_EQ(t.read_history(collab_types::FileHistoryReadQueryV1::version(uid(6))).error(),
              HistoryReadError::MissingVersion);
}

// Only a regular file given directly opens. A FIFO is refused without waiting for a writer, a
// symlink fails with ELOOP, a directory is refused and a missing path gives ENOENT.
TEST(HistoryTarget, OnlyRegularFilesOpenAndNothingWaits) {
    files::testing::TempDir dir("files-history");
    auto file = dir.path() / "a.txt", fifo = dir.path() / "pipe.txt", link = dir.path() / "link.txt";
    std::ofstream(file) << "x";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(file, link);
    EXPECT_TRUE(open_history_target(file));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(open_history_target(fifo));  // no writer: a blocking open would never return
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(open_history_target(link).error(), ELOOP);
    EXPECT_FALSE(open_history_target(dir.path()));
    EXPECT_EQ(open_history_target(dir.path() / "gone.txt").error(), ENOENT);
}

// Nothing is checked except that the readers and decoders return. Each value is stored under the
// review, result and history names and then read through every path.
TEST_F(TransportFixture, RandomAndMutatedServiceValuesNeverCrash) {
    auto t = transport();
    // A fixed seed makes every run feed the same values.
    std::mt19937 rng(1414);
    auto q = collab_types::FileHistoryReadQueryV1::page(std::nullopt);
    // The seeds are valid encodings of each document the transport reads or writes, so mutations
    // land near valid input.
    std::vector<std::string> seeds = {
        *collab_types::encode(collab_types::CheckedHistoryReviewResponseV1{.result = review()}),
        *collab_types::encode(collab_types::CheckedHistoryResponseV1{
            .outcome = {.kind = OutcomeKind::Unchanged, .intent_id = uid(8), .review = review()}}),
        *collab_types::encode(collab_types::FileHistoryReadResponseV1{.result = collab_types::HistoryReadError::Stale}),
        *collab_types::encode(request()),
    };
    {
        // The page seed adds nested versions, heads, a parent and a Restore provenance to the
        // seeds.
        collab_types::FileVersionV1 v{.id = uid(1), .record_id = uid(3), .parents = {uid(2)}};
        v.provenance = {collab_types::ProvenanceKind::Restore, uid(2)};
        collab_types::FileHistoryPageV1 page{.versions = {v, v}, .heads = {uid(1)}, .next_after = uid(1)};
        seeds.push_back(*collab_types::encode(
            collab_types::FileHistoryReadResponseV1{.result = collab_types::FileHistoryReadValueV1{page}}));
    }
    // Characters of JSON syntax and literals, used when replacing and inserting bytes.
    const std::string alphabet = "{}[]\":,0123456789-.eE truefalsnl\\u\x00\xff";
    for (int i = 0; i < 4000; ++i) {
        std::string v;
        // One value in four is 0 to 199 random bytes; the rest are seeds edited one to six times.
        if (i % 4 == 0) {
            v.resize(rng() % 200);
            for (auto& c : v) c = char(rng());
        } else {
            v = seeds[rng() % seeds.size()];
            // The empty check comes first because an edit can erase the whole string, and rng() %
            // v.size() would then divide by zero.
            for (int k = 0, n = 1 + int(rng() % 6); k < n && !v.empty(); ++k) {
                size_t at = rng() % v.size();
                switch (rng() % 4) {
                    case 0: v[at] = alphabet[rng() % alphabet.size()]; break;
                    case 1: v.erase(at, 1 + rng() % 8); break;
                    case 2: v.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
                    // Inserts a copy of up to 40 bytes taken from elsewhere in the value; substr
                    // clamps the length at the end of the string.
                    default: v.insert(at, v.substr(rng() % v.size(), rng() % 40)); break;
                }
            }
        }
        port.put("user.zul.history-review", v);
        port.put(result_name(uid(8)), v);
        port.put(q.xattr_name(), v);
        (void)t.read_review();
        (void)t.read_result(uid(8));
        (void)t.read_history(q);
        (void)collab_types::decode_restore_request(v);
        (void)collab_types::decode_content_revision(v);
        (void)history_action_label(v);
    }
}
