/*
 * Builds availability JSON from a few settings and wraps the decoded result in a FolderEntry, so
 * tests can describe entries by only the fields that matter to them. Avail defaults to an
 * automatic, idle, resident file with unknown replicas and no error. availability_json renders the
 * settings as text, and entry_with decodes that text with decode_availability and stores the
 * projection in the entry's collab fields.
 */
#pragma once
// Availability projections as the service writes them, and entries carrying them.
#include <memory>
#include <string>

#include "model/attributes.hpp"
#include "model/documents.hpp"
#include "model/listing.hpp"

namespace files::testing {

struct Avail {
    std::string policy = "automatic";
    bool inherited = false;
    std::string phase = "idle";
    std::string residency = "resident";
    bool replicas_known = false;
    unsigned durable = 0;
    bool last_error = false;
};

inline std::string availability_json(const Avail& a) {
    // Only not_resident omits resident_bytes; any other residency string, such as partial, is
    // written with 4096 resident bytes.
    std::string residency = a.residency == "not_resident"
                                ? R"({"state":"not_resident"})"
                                : R"({"state":")" + a.residency + R"(","resident_bytes":4096})";
    // Known replicas always report 2 reachable, with durable as given.
    std::string replicas = a.replicas_known ? R"({"state":"known","reachable":2,"durable":)" +
                                                  std::to_string(a.durable) + "}"
                                            : R"({"state":"unknown"})";
    // The error fields sit inside transfer before error_truncated, so their trailing comma is part
    // of the inserted text.
    std::string error = a.last_error ? R"("last_error":"disk full","last_error_at_ms":1700000000000,)" : "";
    return R"({"schema_version":1,"record_id":"r1","residency":)" + residency + R"(,"transfer":{"phase":")" +
           a.phase + R"(",)" + error + R"("error_truncated":false},"policy":")" + a.policy +
           R"(","policy_inherited":)" + (a.inherited ? "true" : "false") + R"(,"replicas":)" + replicas +
           R"(,"freshness":{}})";
}

// An entry holding the projection, decoded as the listing decodes it.
inline model::FolderEntry entry_with(const Avail& a, bool is_dir = false, std::string path = "/w/f") {
    model::FolderEntry e;
    // The name is taken from path before path is moved into the entry.
    e.name = std::filesystem::path(path).filename().string();
    e.path = std::move(path);
    e.is_dir = is_dir;
    auto fields = std::make_shared<model::CollabFields>();
    auto doc = model::decode_availability(availability_json(a));
    // A fixture that fails to decode ends the test binary at once instead of yielding an entry
    // without a projection.
    if (!doc) std::abort();
    fields->availability = std::make_shared<model::AvailabilityProjection>(*doc);
    e.collab = std::move(fields);
    return e;
}

}  // namespace files::testing
