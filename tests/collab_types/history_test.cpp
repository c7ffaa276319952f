/*
 * Checks that history queries and documents survive a round trip unchanged. Each read or content
 * query becomes an extended-attribute name of at most 255 bytes under a fixed prefix, and parses
 * back to an equal query. Names that are close to valid but break one rule must parse to nothing.
 * The document tests encode requests and responses, check that the text is compact and keeps
 * member order, and decode it back to an equal value. The strict-decoding test changes one valid
 * encoding in a single place per case and expects every variant to be refused.
 */
#include <collab_types/history.hpp>

#include <gtest/gtest.h>

#include <string>

using namespace collab_types;

namespace {

// Builds a Uuid whose sixteen bytes all equal n, except byte 6. Byte 6 gets the version-4 nibble
// on top and n's low nibble below, so n = 9 gives byte 6 = 0x49. Different n below 16 therefore
// give different ids, which keeps equality checks after a round trip meaningful.
Uuid id(std::uint8_t n) {
    Uuid u;
    u.bytes.fill(n);
    u.bytes[6] = 0x40 | (n & 0x0f);
    return u;
}

// A review naming workspace 1, mount lifetime 2 and record 3, with every frontier byte set to 7.
// The strict-decoding test relies on the frontier encoding as an array that opens with [7,7, so it
// can patch it.
FileRestoreReviewV1 review() {
    FileRestoreReviewV1 r{.workspace_id = id(1), .mount_lifetime = id(2), .record_id = id(3)};
    r.frontier.fill(7);
    return r;
}

}  // namespace

// Covers a first page with no cursor, a page after id 9 at kMaxPageLimit, and a single version.
// 255 bytes is the usual limit on an extended-attribute name, so even the fullest form must fit.
TEST(HistoryQuery, NamesAreShortAndReadBackToTheSameQuery) {
    const FileHistoryReadQueryV1 queries[] = {
        FileHistoryReadQueryV1::page(std::nullopt),
        FileHistoryReadQueryV1::page(id(9), kMaxPageLimit),
        FileHistoryReadQueryV1::version(id(5)),
    };
    for (const auto& q : queries) {
        auto name = q.xattr_name();
        EXPECT_LE(name.size(), 255u) << name;
        EXPECT_TRUE(name.starts_with("user.zul.history-read.")) << name;
        EXPECT_EQ(FileHistoryReadQueryV1::parse_xattr_name(name), q) << name;
    }
    // The content query carries a version id and a hash filled with 0xab. It must also fit in 255
    // bytes and read back equal.
    FileHistoryContentQueryV1 c{.version_id = id(4)};
    c.content_hash.fill(0xab);
    EXPECT_LE(c.xattr_name().size(), 255u);
    EXPECT_EQ(FileHistoryContentQueryV1::parse_xattr_name(c.xattr_name()), c);
}

// Each name breaks exactly one rule: a page limit of 0 or 257, a leading zero, an empty or
// upper-case field, upper-case or hyphenated hex, an unknown or truncated kind, or a content name
// whose fields don't fit the form. Both parsers must refuse every one, so neither query type
// claims the other's names.
TEST(HistoryQuery, ForeignNamesParseToNothing) {
    const char* names[] = {
        "user.zul.history-read.page.first.0",
        "user.zul.history-read.page.first.257",
        "user.zul.history-read.page.first.07",
        "user.zul.history-read.page.first.",
        "user.zul.history-read.page.FIRST.3",
        "user.zul.history-read.version.0123456789ABCDEF0123456789abcdef",
        "user.zul.history-read.version.01234567-89ab-cdef-0123-456789abcdef",
        "user.zul.history-read.other",
        "user.zul.history-review",
        "user.zul.history-content.00.0123456789abcdef0123456789abcdef",
    };
    for (auto n : names) {
        EXPECT_FALSE(FileHistoryReadQueryV1::parse_xattr_name(n)) << n;
        EXPECT_FALSE(FileHistoryContentQueryV1::parse_xattr_name(n)) << n;
    }
}

// The text must open with schema_version and then intent_id, followed by the nested review with
// its own schema_version first. It must hold no space, so member order and compactness are part of
// the format. The undo operation is written as "undo" together with its restore intent.
TEST(HistoryDocuments, RequestIsCompactInMemberOrderAndDecodesBack) {
    HistoryRestoreRequest r{.intent_id = id(8), .review = review(), .operation = {RestoreOperationKind::Undo, id(6)}};
    auto text = encode(r);
    ASSERT_TRUE(text) << text.error();
    EXPECT_TRUE(text->starts_with("{\"schema_version\":1,\"intent_id\":\"" + id(8).to_string() +
                                  "\",\"review\":{\"schema_version\":1,\"workspace_id\":"))
        << *text;
    EXPECT_NE(text->find("\"operation\":{\"operation\":\"undo\",\"restore_intent\":\"" + id(6).to_string() + "\"}"),
              std::string::npos)
        << *text;
    EXPECT_EQ(text->find(' '), std::string::npos);
    auto back = decode_restore_request(*text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, r);
}

// Round-trips a page carrying a content hash, provenance, heads and a next_after cursor. Then it
// round-trips one checked outcome per listed kind: one with a receipt, one with an intent and a
// review, one with only an intent, one with only a reason, and one built by of() with no extra
// fields.
TEST(HistoryDocuments, ResponsesRoundTrip) {
    FileVersionV1 v{.id = id(1), .record_id = id(3), .parents = {id(2)}, .timestamp_ms = 5};
    v.content_hash.emplace().fill(3);
    v.provenance = {ProvenanceKind::Restore, id(2)};
    FileHistoryPageV1 page{.versions = {v}, .total_versions = 40, .heads = {id(1)}, .next_after = id(1)};
    FileHistoryReadResponseV1 read{.result = FileHistoryReadValueV1{page}};
    auto t = encode(read);
    ASSERT_TRUE(t);
    auto back = decode_history_read_response(*t);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(std::get<FileHistoryPageV1>(std::get<FileHistoryReadValueV1>(back->result)), page);

    FileRestoreReceiptV1 receipt{.intent_id = id(8), .record_id = id(3), .prior_reference = "r7", .compensates = id(6)};
    for (const auto& outcome : {CheckedHistoryOutcomeV1{.kind = OutcomeKind::Applied, .receipt = receipt},
                                CheckedHistoryOutcomeV1{.kind = OutcomeKind::Unchanged, .intent_id = id(8), .review = review()},
                                CheckedHistoryOutcomeV1{.kind = OutcomeKind::RecoveryPending, .intent_id = id(8)},
                                CheckedHistoryOutcomeV1{.kind = OutcomeKind::UnsupportedOwner, .reason = "no owner"},
                                CheckedHistoryOutcomeV1::of(OutcomeKind::PendingWrites)}) {
        // Each outcome is wrapped in a full response, so the response envelope is decoded as well.
        auto text = encode(CheckedHistoryResponseV1{.outcome = outcome});
        ASSERT_TRUE(text);
        auto decoded = decode_checked_response(*text);
        ASSERT_TRUE(decoded) << decoded.error() << " in " << *text;
        EXPECT_EQ(decoded->outcome, outcome) << *text;
    }
}

// The prior reference is the service's to shape; an applied restore must read as applied whatever
// it is, or the window would say nothing changed after the file did.
TEST(HistoryDocuments, AnAppliedReceiptKeepsAPriorReferenceOfAnyShape) {
    // Members fixed for every case, in the order the decoder sees them. Only prior_reference
    // varies below.
    const std::string ids = R"("intent_id":"00000000-0000-4000-8000-000000000008","workspace_id":"00000000-0000-4000-8000-000000000001",)"
                            R"("mount_lifetime":"00000000-0000-4000-8000-000000000002","record_id":"00000000-0000-4000-8000-000000000003",)"
                            R"("selected_version":"00000000-0000-4000-8000-000000000004","prior_revision":"00000000-0000-4000-8000-000000000005",)";
    for (std::string prior : {R"("r7")", "[174,150,119]", R"({"hash":[1,2]})"}) {
        std::string text = R"({"schema_version":1,"outcome":{"outcome":"applied","receipt":{"schema_version":1,)" + ids +
                           R"("prior_reference":)" + prior +
                           R"(,"restored_revision":"00000000-0000-4000-8000-000000000006","compensates":null}}})";
        auto decoded = decode_checked_response(text);
        ASSERT_TRUE(decoded) << decoded.error() << " in " << text;
        EXPECT_EQ(decoded->outcome.kind, OutcomeKind::Applied);
        ASSERT_TRUE(decoded->outcome.receipt);
        // A JSON string is kept as its unquoted text, while an array or object is kept as its raw
        // JSON text. For example, [174,150,119] stays exactly that string.
        EXPECT_EQ(decoded->outcome.receipt->prior_reference, prior == R"("r7")" ? "r7" : prior);
    }
}

// Each case applies one replacement to a valid review response, so each failure comes from that
// change alone. The changes are: schema version 2; a frontier byte that is negative, fractional or
// 256; a frontier one byte short; a repeated member; an Err beside Ok; an unknown Ok tag; a
// malformed id; trailing text; an embedded NUL; and 100 unclosed brackets.
TEST(HistoryDocuments, StrictDecoding) {
    auto ok = *encode(CheckedHistoryReviewResponseV1{.result = review()});
    ASSERT_TRUE(decode_review_response(ok));
    // Fails the test if the pattern is absent, because an unchanged string would decode
    // successfully and hide that case.
    auto with = [&](std::string from, std::string to) {
        auto s = ok;
        auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    const std::string bad[] = {
        with("{\"schema_version\":1,\"result\"", "{\"schema_version\":2,\"result\""),
        with("\"frontier\":[7,", "\"frontier\":[-7,"),
        with("\"frontier\":[7,", "\"frontier\":[7.5,"),
        with("\"frontier\":[7,", "\"frontier\":[256,"),
        with("\"frontier\":[7,7,", "\"frontier\":[7,"),
        with("\"schema_version\":1,\"result\"", "\"schema_version\":1,\"schema_version\":1,\"result\""),
        with("{\"Ok\":", "{\"Err\":{\"outcome\":\"stale\"},\"Ok\":"),
        with("\"Ok\"", "\"Fine\""),
        with("\"record_id\":\"", "\"record_id\":\"x"),
        ok + "x",
        std::string(ok).insert(3, 1, '\0'),
        std::string(100, '['),
    };
    for (const auto& s : bad) EXPECT_FALSE(decode_review_response(s)) << s;
}
