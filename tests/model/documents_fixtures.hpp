/*
 * Builds valid JSON documents of five kinds (availability, history, share, merge preflight and
 * metadata) as nlohmann::json values. Each call returns a fresh value, so a test may mutate its
 * copy without touching later calls. Shared constants tie the documents together: the history and
 * its embedded conflict carry kRecordUuid, and the preflight names the id that conflict() uses.
 */
#pragma once
// Valid documents for the decoder tests and the fuzz corpus.
#include <nlohmann/json.hpp>

namespace files::testing::docs {

using nlohmann::json;

inline constexpr const char* kRecordUuid = "3b241101-e2bb-4255-8caf-4136c566a962";
// The same 32 hex digits as kRecordUuid without hyphens, for tests of the unhyphenated UUID form.
inline constexpr const char* kRecordPlain = "3b241101e2bb42558caf4136c566a962";
// A UUID distinct from kRecordUuid, used where a member must name some other record.
inline constexpr const char* kOtherUuid = "9a2f1e3c-1111-4222-8333-944455556666";

// Builds a 32-element array of byte values where entry i is (seed * 31 + i) masked to 0..255. So
// key(1) runs 31, 32, ..., 62 and key(2) starts at 62.
inline json key(int seed) {
    json a = json::array();
    for (int i = 0; i < 32; ++i) a.push_back((seed * 31 + i) & 0xff);
    return a;
}

// Partial residency carries resident_bytes, progress has 5 of 20 bytes completed, and known
// replicas carry both counts. The availability tests show the decoder requires all three.
inline json availability() {
    return {{"schema_version", 1},
            {"record_id", "rec-1"},
            {"current_version", "v7"},
            {"residency", {{"state", "partial"}, {"resident_bytes", 10}}},
            {"transfer",
             {{"phase", "downloading"},
              {"progress", {{"completed_bytes", 5}, {"total_bytes", 20}}},
              {"error_truncated", false}}},
            {"policy", "pinned"},
            {"policy_inherited", true},
            {"replicas", {{"state", "known"}, {"reachable", 2}, {"durable", 1}}},
            {"freshness", {{"metadata_observed_at_ms", 1700000000000ull}}}};
}

inline json resolution() {
    return {{"strategy", "KeepBoth"},
            {"result", "7d444840-9dc0-11d1-b245-5ffdce74fad2"},
            {"actor", {{"person", key(1)}, {"device", key(2)}}},
            {"timestamp_ms", 1700000000001ull}};
}

inline json conflict() {
    return {{"id", "c0ffee00-0000-4000-8000-000000000001"},
            {"record_id", kRecordUuid},
            {"versions", {"c0ffee00-0000-4000-8000-0000000000a1", "c0ffee00-0000-4000-8000-0000000000a2"}},
            {"status", "Open"}};
}

inline json history() {
    json v1 = {{"id", "v1"},
               {"record_id", kRecordUuid},
               {"parents", json::array()},
               {"actor", {{"person", key(3)}, {"device", key(4)}}},
               {"timestamp_ms", 1},
               {"content_hash", key(5)},
               {"metadata_hash", key(6)},
               {"provenance", "Create"}};
    // v2 starts as a copy of v1 and then changes its id, parent and provenance and drops the
    // content hash, so the second version decodes with no content hash.
    json v2 = v1;
    v2["id"] = "v2";
    v2["parents"] = {"v1"};
    v2.erase("content_hash");
    v2["provenance"] = "Edit";
    // total_versions 5 exceeds the two versions listed, which the decoder allows, since only a
    // total below the listed count is refused.
    return {{"schema_version", 1},
            {"record_id", kRecordUuid},
            {"total_versions", 5},
            {"versions_truncated", true},
            {"heads", {"v2"}},
            {"versions", {v1, v2}},
            {"conflicts_truncated", false},
            {"conflicts", {conflict()}}};
}

// One active person grant and one revoked bearer-link grant, so a count of active grants over this
// document is one.
inline json share() {
    json person = {{"grant_id", "0f0e0d0c-0b0a-4908-8706-050403020100"},
                   {"subject", {{"kind", "person"}, {"person", key(7)}}},
                   {"permission", "Edit"},
                   {"revoked", false},
                   {"expired", false},
                   {"used", false},
                   {"exhausted", false},
                   {"status", "active"},
                   {"redemptions", 0}};
    json link = {{"grant_id", "link-1"},
                 {"subject", {{"kind", "bearer_link"}}},
                 {"permission", "View"},
                 {"expires_at_ms", 1800000000000ull},
                 {"revoked", true},
                 {"expired", false},
                 {"used", true},
                 {"exhausted", false},
                 {"status", "revoked"},
                 {"redemptions", 3},
                 {"max_redemptions", 10}};
    return {{"schema_version", 1}, {"record_id", "rec-1"}, {"observed_at_ms", 5}, {"grants", {person, link}}};
}

inline constexpr const char* kConflictUuid = "c0ffee00-0000-4000-8000-000000000001";

// For the conflict kConflictUuid.
inline json merge_preflight() {
    return {{"schema_version", 1}, {"conflict_id", kConflictUuid}, {"safe", true}, {"explanation", "e"},
            {"diff_summary", ""}};
}

inline json metadata() {
    return {{"schema_version", 1},
            {"record_id", kRecordUuid},
            {"properties",
             {{"schema_version", 1},
              {"image_width", 640},
              {"image_height", 480},
              {"duration_ms", 1000},
              {"codec", "h264"},
              {"container", "mp4"}}}};
}

}  // namespace files::testing::docs
