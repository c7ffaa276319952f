/*
 * Writes record index attributes on a real folder through set_attr, each method storing one
 * attribute whose value is a JSON document. v1 holds the whole record list in one attribute. v2 is
 * a manifest with a revision and record count, plus pages named by revision and offset and linked
 * by next_offset. v3 is a manifest with an initial cursor, plus pages named by revision and cursor
 * and linked by next_cursor. Nothing ties a manifest to its pages, so a test can write pages that
 * are missing, mislinked or mismatched.
 */
#pragma once
// Writes record index documents on a root as the sync service would: the single document, the
// numbered and the chained manifests and their pages, on real attributes.
#include "../model/attr_dir.hpp"  // set_attr
#include "model/record_index.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace files::testing {

// Record ids that increase with n, as 16 bytes.
inline std::string uuid_n(unsigned n) {
    char buf[40];
    // n fills the last group as twelve zero-padded hex digits, so n = 10 gives
    // "00000000-0000-4000-8000-00000000000a". The 36 characters plus the terminator fit in buf.
    std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012x", n);
    return buf;
}
inline model::Uuid id_n(unsigned n) { return *model::Uuid::parse(uuid_n(n)); }

struct Rec {
    unsigned id;
    std::string path;
    bool dir = false;
};

inline nlohmann::json records_json(const std::vector<Rec>& recs) {
    nlohmann::json a = nlohmann::json::array();
    // Each record becomes one object, and ids go through uuid_n, so records and cursors share one
    // numbering.
    for (const auto& r : recs) a.push_back({{"record_id", uuid_n(r.id)}, {"path", r.path}, {"is_dir", r.dir}});
    return a;
}

// Files records n..n+count-1 as /f<n>.txt.
inline std::vector<Rec> files_from(unsigned first, unsigned count) {
    std::vector<Rec> out;
    for (unsigned i = 0; i < count; ++i) out.push_back({first + i, "/f" + std::to_string(first + i) + ".txt"});
    return out;
}

struct IndexWriter {
    std::filesystem::path root;

    void v1(const std::vector<Rec>& recs, bool truncated = false) const {
        set_attr(root, model::kAttrRecordIndex,
                 nlohmann::json{{"schema_version", 1}, {"truncated", truncated}, {"records", records_json(recs)}}.dump());
    }
    void manifest_v2(const std::string& rev, std::uint64_t records, std::uint64_t page_entries = 32) const {
        set_attr(root, model::kAttrRecordIndexV2,
                 nlohmann::json{{"schema_version", 2}, {"revision", rev}, {"records", records}, {"page_entries", page_entries}}
                     .dump());
    }
    // claimed_offset lets the page's own offset field disagree with the offset in its attribute
    // name.
    void page_v2(const std::string& rev, std::uint64_t offset, std::optional<std::uint64_t> next,
                 const std::vector<Rec>& recs, std::optional<std::uint64_t> claimed_offset = std::nullopt) const {
        nlohmann::json p{{"schema_version", 2}, {"revision", rev}, {"offset", claimed_offset.value_or(offset)}};
        // An empty next leaves the next_offset key out rather than writing null.
        if (next) p["next_offset"] = *next;
        p["records"] = records_json(recs);
        set_attr(root, model::record_index_page_v2_name(rev, offset), p.dump());
    }
    void manifest_v3(const std::string& rev, unsigned initial) const {
        set_attr(root, model::kAttrRecordIndexV3,
                 nlohmann::json{{"schema_version", 3}, {"revision", rev}, {"initial_cursor", uuid_n(initial)}, {"page_entries", 32}}
                     .dump());
    }
    // Cursors are UUIDs too; numbered from 9000 so they stand apart from record ids.
    void page_v3(const std::string& rev, unsigned cursor, std::optional<unsigned> next, const std::vector<Rec>& recs,
                 const std::string& page_rev = {}) const {
        // An empty page_rev writes the manifest's revision; any other value gives a page whose
        // revision disagrees with the name it is stored under.
        nlohmann::json p{{"schema_version", 3}, {"revision", page_rev.empty() ? rev : page_rev}};
        if (next) p["next_cursor"] = uuid_n(*next);
        p["records"] = records_json(recs);
        set_attr(root, model::record_index_page_v3_name(rev, uuid_n(cursor)), p.dump());
    }
    // Stores any name and value unchanged, for documents the typed writers cannot produce.
    void raw(const std::string& name, const std::string& value) const { set_attr(root, name, value); }
};

}  // namespace files::testing
