/*
 * Tests the strict JSON decoders for model documents, each of which turns text into a document
 * that is absent unless the whole text meets its schema. Most tests take a valid fixture, apply
 * one named mutation to a copy and check whether the decoder still accepts it, so every case
 * differs from a known-good document by a single change. One test works on raw text instead,
 * adding NUL bytes, a byte-order mark and duplicated members that a parsed JSON tree could not
 * carry. The remaining checks read decoded fields to tie enum values and counts back to the
 * fixtures.
 */
#include "model/documents.hpp"

#include "documents_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace files::model {
namespace {

using nlohmann::json;
using namespace files::testing::docs;

// One named edit applied to a copy of a valid document, with the expected outcome. If accepted is
// set, the decoder must still return a value.
struct Mutation {
    const char* what;
    std::function<void(json&)> change;
    bool accepted;
};

// Runs every case on its own fresh copy of base, so edits never accumulate, and hands the decoder
// the compact dump() text. A failure prints the case name and the edited text.
template <typename Decode>
void check_mutations(const json& base, Decode decode, std::initializer_list<Mutation> cases) {
    // Without this guard, a rejected base would make every case that expects refusal pass for the
    // wrong reason.
    ASSERT_TRUE(decode(base.dump())) << "the base document is valid";
    for (const auto& c : cases) {
        json doc = base;
        c.change(doc);
        EXPECT_EQ(decode(doc.dump()).has_value(), c.accepted) << c.what << ": " << doc.dump();
    }
}

// These cases fix the numeric and type rules. schema_version must be the integer 1, not 1.0 or
// "1". u64 fields take UINT64_MAX but not -1, and u32 fields refuse 4294967296 but accept
// 4294967295. Null is allowed only for optional members. Unknown members are ignored, but unknown
// enum spellings, including a change of case, are refused.
TEST(model_documents, StrictDecodingSharedByAll) {
    // The same type rules hold for every document; availability stands for them.
    check_mutations(availability(), decode_availability,
                    {
                        {"schema 2", [](json& j) { j["schema_version"] = 2; }, false},
                        {"schema 1.0", [](json& j) { j["schema_version"] = 1.0; }, false},
                        {"schema as text", [](json& j) { j["schema_version"] = "1"; }, false},
                        {"schema 65537", [](json& j) { j["schema_version"] = 65537; }, false},
                        {"schema missing", [](json& j) { j.erase("schema_version"); }, false},
                        {"negative u64", [](json& j) { j["freshness"]["local_verified_at_ms"] = -1; }, false},
                        {"u64 max", [](json& j) { j["freshness"]["local_verified_at_ms"] = UINT64_MAX; }, true},
                        {"u32 overflow", [](json& j) { j["replicas"] = {{"state", "known"}, {"reachable", 4294967296}, {"durable", 0}}; }, false},
                        {"u32 max", [](json& j) { j["replicas"] = {{"state", "known"}, {"reachable", 4294967295u}, {"durable", 0}}; }, true},
                        {"known without counts", [](json& j) { j["replicas"] = {{"state", "known"}}; }, false},
                        {"string as number", [](json& j) { j["record_id"] = 5; }, false},
                        {"bool as number", [](json& j) { j["policy_inherited"] = 0; }, false},
                        {"optional null", [](json& j) { j["current_version"] = nullptr; }, true},
                        {"required null", [](json& j) { j["record_id"] = nullptr; }, false},
                        {"unknown fields ignored", [](json& j) { j["extra"] = {1, 2}; }, true},
                        {"unknown enum", [](json& j) { j["policy"] = "Pinned"; }, false},
                        {"unknown residency", [](json& j) { j["residency"] = {{"state", "gone"}}; }, false},
                        {"partial needs bytes", [](json& j) { j["residency"] = {{"state", "partial"}}; }, false},
                        {"not an object", [](json& j) { j = json::array({1}); }, false},
                    });
    // Empty text and deeply nested arrays are refused outright; the nesting is valid JSON but not
    // an object.
    EXPECT_FALSE(decode_availability(""));
    EXPECT_FALSE(decode_availability(std::string(100, '[') + std::string(100, ']')));
    // A valid document followed by one stray byte is refused, so the decoder must consume the
    // whole text.
    EXPECT_FALSE(decode_availability(availability().dump() + "x")) << "trailing bytes";
}

// Bytes the JSON reader would skip or resolve on its own: a NUL ends its input, it passes over a
// byte-order mark, and of a member named twice it keeps the last. Each makes the document absent,
// for every kind, since a document is used whole or not at all.
TEST(model_documents, EveryKindRefusesWhatTheReaderWouldPassOver) {
    // The preflight decoder takes the expected conflict id; parsing the same constant the fixture
    // uses makes the base preflight match.
    auto conflict = *Uuid::parse(kConflictUuid);
    // Per-kind inputs for the text-level cases. Because the reader keeps the last of two
    // same-named members, an invalid first copy would go unseen unless the decoder detects the
    // duplicate itself.
    struct Kind {
        const char* name;
        json doc;
        std::function<bool(std::string_view)> decodes;
        std::string top_duplicate;     // an invalid first value; the valid one follows
        const char* nested_anchor;     // a nested object (none in a preflight)
        std::string nested_duplicate;
    } kinds[] = {
        {"availability", availability(), [](std::string_view t) { return decode_availability(t).has_value(); },
         R"("policy":"bogus")", R"("residency":{)", R"("state":"gone")"},
        {"history", history(), [](std::string_view t) { return decode_history(t).has_value(); },
         R"("record_id":"not a uuid")", R"("actor":{)", R"("device":1)"},
        {"share", share(), [](std::string_view t) { return decode_share(t).has_value(); },
         R"("observed_at_ms":"x")", R"("subject":{)", R"("kind":"nobody")"},
        {"metadata", metadata(), [](std::string_view t) { return decode_metadata(t).has_value(); },
         R"("record_id":"00000000-0000-0000-0000-000000000000")", R"("properties":{)", R"("schema_version":2)"},
        {"merge preflight", merge_preflight(),
         [&](std::string_view t) { return decode_merge_preflight(t, conflict).has_value(); },
         R"("explanation":"")", nullptr, ""},
    };
    // Splices a member in right after the opening brace: for {"a":1} and "x":2 it gives
    // {"x":2,"a":1}. It relies on t being the dump of a non-empty object.
    auto first_member = [](const std::string& t, const std::string& member) { return "{" + member + "," + t.substr(1); };
    using namespace std::string_literals;
    for (const auto& k : kinds) {
        // Compact dump() output has no spaces, so anchors such as "residency":{ match the text
        // exactly.
        const std::string t = k.doc.dump();
        ASSERT_TRUE(k.decodes(t)) << k.name;
        struct Case {
            const char* what;
            std::string text;
            bool accepted;
        };
        // The s suffix keeps the embedded NUL bytes, which a plain literal would end at. The last
        // two cases mark the limits: a name may repeat across separate objects, and trailing white
        // space is accepted where trailing bytes are not.
        std::vector<Case> cases = {
            {"NUL and bytes after it", t + "\0garbage"s, false},
            {"NUL alone after it", t + "\0"s, false},
            {"a second document after a NUL", t + "\0"s + t, false},
            {"NUL before the document", "\0"s + t, false},
            {"byte-order mark", "\xEF\xBB\xBF" + t, false},
            {"schema_version 2 then 1", first_member(t, R"("schema_version":2)"), false},
            {"schema_version 1 twice", first_member(t, R"("schema_version":1)"), false},
            {"a member twice", first_member(t, k.top_duplicate), false},
            {"an unknown member's member twice", first_member(t, R"("extra":{"a":1,"a":1})"), false},
            {"one name in two objects", first_member(t, R"("extra":{"a":1},"more":{"a":[{"a":1}]})"), true},
            {"white space after it", t + "\n", true},
        };
        // The preflight has no nested anchor, so it gets no nested case.
        if (k.nested_anchor) {
            std::string nested = t;
            // find takes the first match, and the duplicate goes just inside that object's brace.
            // For availability the text then reads "residency":{"state":"gone", followed by the
            // original members, one of which is the valid state.
            size_t at = nested.find(k.nested_anchor);
            ASSERT_NE(at, nested.npos) << k.name;
            nested.insert(at + std::strlen(k.nested_anchor), k.nested_duplicate + ",");
            cases.push_back({"a nested member twice", nested, false});
        }
        for (const auto& c : cases) EXPECT_EQ(k.decodes(c.text), c.accepted) << k.name << ": " << c.what;
    }
}

// last_error and last_error_at_ms must appear together. completed_bytes is checked against
// total_bytes only when a total is present: 11 of 10 is refused, 10 of 10 is accepted, and 11 with
// no total is accepted.
TEST(model_documents, AvailabilityRules) {
    check_mutations(availability(), decode_availability,
                    {
                        {"error without time", [](json& j) { j["transfer"]["last_error"] = "disk"; }, false},
                        {"time without error", [](json& j) { j["transfer"]["last_error_at_ms"] = 5; }, false},
                        {"error with time", [](json& j) { j["transfer"]["last_error"] = "disk"; j["transfer"]["last_error_at_ms"] = 5; }, true},
                        {"completed over total", [](json& j) { j["transfer"]["progress"] = {{"completed_bytes", 11}, {"total_bytes", 10}}; }, false},
                        {"completed equals total", [](json& j) { j["transfer"]["progress"] = {{"completed_bytes", 10}, {"total_bytes", 10}}; }, true},
                        {"no total", [](json& j) { j["transfer"]["progress"] = {{"completed_bytes", 11}}; }, true},
                    });
    // Lower-case strings in the fixture map to enum values: "partial" to Partial, "downloading" to
    // Downloading and "pinned" to Pinned.
    auto a = decode_availability(availability().dump());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->residency.state, ResidencyState::Partial);
    EXPECT_EQ(a->residency.resident_bytes, 10u);
    EXPECT_EQ(a->transfer.phase, TransferPhase::Downloading);
    EXPECT_EQ(a->policy, StoragePolicy::Pinned);
    EXPECT_TRUE(a->policy_inherited);
}

TEST(model_documents, HistoryRules) {
    // Returns a mutation that replaces the array at key with n copies of item. The inner lambda
    // captures by value because it runs after this call returns.
    auto too_many = [](const char* key, size_t n, json item) {
        return [=](json& j) { j[key] = json::array(); for (size_t i = 0; i < n; ++i) j[key].push_back(item); };
    };
    // The cases refuse 9 heads, 13 listed versions, 9 parents and 9 conflicts, and accept 8 heads
    // and 12 versions. The 13- and 12-version cases raise total_versions to 20 so that only the
    // list length decides. Each listed version must carry the top-level record id in the same text
    // form, while a conflict's record id may match in any UUID form, braces included.
    check_mutations(history(), decode_history,
                    {
                        {"record id not a uuid", [](json& j) { j["record_id"] = "r1"; for (auto& v : j["versions"]) v["record_id"] = "r1"; }, false},
                        {"record id in plain form", [](json& j) { j["record_id"] = kRecordPlain; j["versions"][0]["record_id"] = kRecordPlain; j["versions"][1]["record_id"] = kRecordPlain; }, true},
                        {"total below versions", [](json& j) { j["total_versions"] = 1; }, false},
                        {"total equals versions", [](json& j) { j["total_versions"] = 2; }, true},
                        {"9 heads", too_many("heads", 9, "v"), false},
                        {"8 heads", too_many("heads", 8, "v"), true},
                        {"13 versions", [](json& j) { j["total_versions"] = 20; auto v = j["versions"][0]; j["versions"] = json::array(); for (int i = 0; i < 13; ++i) j["versions"].push_back(v); }, false},
                        {"12 versions", [](json& j) { j["total_versions"] = 20; auto v = j["versions"][0]; j["versions"] = json::array(); for (int i = 0; i < 12; ++i) j["versions"].push_back(v); }, true},
                        {"version of another record", [](json& j) { j["versions"][1]["record_id"] = kOtherUuid; }, false},
                        {"version record id in another form", [](json& j) { j["versions"][1]["record_id"] = kRecordPlain; }, false},
                        {"own id as parent", [](json& j) { j["versions"][1]["parents"].push_back("v2"); }, false},
                        {"9 parents", [](json& j) { j["versions"][1]["parents"] = json::array({"a", "b", "c", "d", "e", "f", "g", "h", "i"}); }, false},
                        {"31-byte key", [](json& j) { j["versions"][0]["actor"]["person"].erase(0); }, false},
                        {"byte 256", [](json& j) { j["versions"][0]["metadata_hash"][0] = 256; }, false},
                        {"no content hash", [](json& j) { j["versions"][0].erase("content_hash"); }, true},
                        {"any provenance", [](json& j) { j["versions"][0]["provenance"] = {{"Restore", {{"from", "v0"}}}}; }, true},
                        {"9 conflicts", too_many("conflicts", 9, conflict()), false},
                        {"conflict of another record", [](json& j) { j["conflicts"][0]["record_id"] = kOtherUuid; }, false},
                        {"conflict record in braced form", [](json& j) { j["conflicts"][0]["record_id"] = std::string("{") + kRecordUuid + "}"; }, true},
                        {"conflict failing the platform check", [](json& j) { j["conflicts"][0]["versions"] = json::array({kOtherUuid}); }, false},
                        {"resolved without resolution", [](json& j) { j["conflicts"][0]["status"] = "Resolved"; }, false},
                        {"resolved with resolution", [](json& j) { j["conflicts"][0]["status"] = "Resolved"; j["conflicts"][0]["resolution"] = resolution(); }, true},
                        {"unknown strategy", [](json& j) { j["conflicts"][0]["status"] = "Resolved"; auto r = resolution(); r["strategy"] = "Whatever"; j["conflicts"][0]["resolution"] = r; }, false},
                        {"bad status", [](json& j) { j["conflicts"][0]["status"] = "open"; }, false},
                    });
    auto h = decode_history(history().dump());
    ASSERT_TRUE(h);
    // Provenance is kept as raw JSON text, so the string Create comes back with its quotes.
    EXPECT_EQ(h->versions[0].provenance, "\"Create\"");
    EXPECT_EQ(h->conflicts[0].versions.size(), 2u);
    EXPECT_FALSE(h->versions[1].content_hash);
}

// Up to 32 grants are accepted and 33 are refused. A grant's status string is taken as given even
// when its revoked flag disagrees.
TEST(model_documents, ShareBoundAndGrantCount) {
    check_mutations(share(), decode_share,
                    {
                        {"32 grants", [](json& j) { auto g = j["grants"][0]; j["grants"] = json::array(); for (int i = 0; i < 32; ++i) j["grants"].push_back(g); }, true},
                        {"33 grants", [](json& j) { auto g = j["grants"][0]; j["grants"] = json::array(); for (int i = 0; i < 33; ++i) j["grants"].push_back(g); }, false},
                        {"bad permission", [](json& j) { j["grants"][0]["permission"] = "Own"; }, false},
                        {"person without key", [](json& j) { j["grants"][0]["subject"] = {{"kind", "person"}}; }, false},
                        {"status not checked against flags", [](json& j) { j["grants"][0]["revoked"] = true; }, true},
                    });
    auto s = decode_share(share().dump());
    ASSERT_TRUE(s);
    // Of the two fixture grants, only the person grant has status active. The link's subject
    // decodes with bearer_link set and status Revoked.
    EXPECT_EQ(active_grant_count(*s), 1u);
    EXPECT_TRUE(s->grants[1].subject.bearer_link);
    EXPECT_EQ(s->grants[1].status, GrantStatus::Revoked);
}

// Metadata refuses schema 2 at either level and a record id that is not a UUID or is the nil UUID.
// It also refuses an image width without a height, an empty codec and a control character in the
// container. Properties holding only their schema version are accepted.
TEST(model_documents, MetadataRules) {
    check_mutations(metadata(), decode_metadata,
                    {
                        {"schema 2", [](json& j) { j["schema_version"] = 2; }, false},
                        {"nil record", [](json& j) { j["record_id"] = "00000000-0000-0000-0000-000000000000"; }, false},
                        {"record not a uuid", [](json& j) { j["record_id"] = "abc"; }, false},
                        {"width without height", [](json& j) { j["properties"].erase("image_height"); }, false},
                        {"properties schema 2", [](json& j) { j["properties"]["schema_version"] = 2; }, false},
                        {"empty codec", [](json& j) { j["properties"]["codec"] = ""; }, false},
                        {"control in container", [](json& j) { j["properties"]["container"] = "a\nb"; }, false},
                        {"only the schema", [](json& j) { j["properties"] = {{"schema_version", 1}}; }, true},
                    });
}

}  // namespace
}  // namespace files::model
