#pragma once
// The record index the sync service publishes on each workspace root, read a page at a time, and
// the collaborative search results it feeds into the desktop's search catalogue.
#include "model/attribute_port.hpp"
#include "model/documents.hpp"

#include <orvo_ui/icons.hpp>
#include <orvo_ui/search.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace files::model {

using std::filesystem::path;

inline constexpr const char* kAttrRecordIndex = "user.orvo.record-index";
inline constexpr const char* kAttrRecordIndexV2 = "user.orvo.record-index.v2";
inline constexpr const char* kAttrRecordIndexV3 = "user.orvo.record-index.v3";
inline constexpr size_t kRecordIndexBound = 61440;      // the single document
inline constexpr size_t kRecordIndexPageBound = 49152;  // manifests and pages
inline constexpr std::uint64_t kRecordIndexPageEntries = 32;
inline constexpr size_t kRecordIndexMaxRecords = 256;   // the single document

// The results' heading, a catalogue message; its text names the provider, as for the places.
inline constexpr std::string_view kRecordsHeading = "files-search-collaborative-records";
inline constexpr std::string_view kRecordResourcePrefix = "files.record:";
inline constexpr std::string_view kRevealRecordAction = "files.reveal-record";
// Shown as it is, in every locale.
inline constexpr std::string_view kRecordIndexRefreshText = "Collaborative search needs a refresh to continue.";
inline constexpr std::string_view kRecordNotIndexed = "collaborative record is not indexed yet";
inline constexpr std::string_view kRecordGone = "collaborative record is no longer available";

// ---- documents --------------------------------------------------------------------------

struct RecordIndexEntry {
    Uuid record_id;
    std::string path;  // "/" then the path below the root
    bool is_dir = false;
    friend bool operator==(const RecordIndexEntry&, const RecordIndexEntry&) = default;
};

struct RecordIndexProjection {
    std::uint16_t schema_version = 1;
    bool truncated = false;
    std::vector<RecordIndexEntry> records;
};

struct RecordIndexManifestV2 {
    std::uint16_t schema_version = 2;
    std::string revision;
    std::uint64_t records = 0;
    std::uint64_t page_entries = kRecordIndexPageEntries;
};

struct RecordIndexPageV2 {
    std::uint16_t schema_version = 2;
    std::string revision;
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> next_offset;
    std::vector<RecordIndexEntry> records;
};

struct RecordIndexManifestV3 {
    std::uint16_t schema_version = 3;
    std::string revision;
    std::string initial_cursor;  // as received: it names the first page
    std::uint64_t page_entries = kRecordIndexPageEntries;
};

struct RecordIndexPageV3 {
    std::uint16_t schema_version = 3;
    std::string revision;
    std::optional<std::string> next_cursor;
    std::vector<RecordIndexEntry> records;
};

std::optional<RecordIndexProjection> decode_record_index(std::string_view json);
std::optional<RecordIndexManifestV2> decode_record_index_manifest_v2(std::string_view json);
std::optional<RecordIndexManifestV3> decode_record_index_manifest_v3(std::string_view json);
// Pages are checked against what was asked for: the manifest's revision and page size, the offset.
std::optional<RecordIndexPageV2> decode_record_index_page_v2(std::string_view json, const RecordIndexManifestV2& m,
                                                             std::uint64_t offset);
std::optional<RecordIndexPageV3> decode_record_index_page_v3(std::string_view json, const RecordIndexManifestV3& m);

// Page attribute names: the manifest's name, the revision and the offset or cursor, joined by ".".
std::string record_index_page_v2_name(std::string_view revision, std::uint64_t offset);
std::string record_index_page_v3_name(std::string_view revision, std::string_view cursor);

// Where a record path lands below the root: nothing unless it is "/" followed by ordinary
// names only ("/" alone is the root itself).
std::optional<path> record_local_path(const path& root, std::string_view record_path);

// ---- watching ---------------------------------------------------------------------------

// What a root's fingerprint is made of.
struct RecordIndexRootState {
    path root;
    std::optional<std::string> v3;  // the schema 3 manifest's bytes; the rest is unused when set
    bool metadata = false;          // the root's status could be read (links followed)
    std::uint64_t size = 0;
    std::optional<std::pair<std::uint64_t, std::uint32_t>> mtime;  // seconds, nanoseconds; not before 1970
    std::optional<std::string> v2;  // the schema 2 manifest's bytes
    std::optional<std::string> v1;  // the single document's bytes
};

RecordIndexRootState read_record_index_root_state(const path& root, AttributePort& port = AttributePort::system());
// 64 lower-case hex digits of SHA-256 over the state.
std::string record_index_fingerprint(const RecordIndexRootState& state);

// ---- reading ----------------------------------------------------------------------------

struct IndexedRecord {
    path local_path;
    std::string name;  // the last component (lossy UTF-8), or the whole path without one
    Uuid record_id;
    bool is_dir = false;
    friend bool operator==(const IndexedRecord&, const IndexedRecord&) = default;
};

struct RecordIndexBatch {
    std::vector<IndexedRecord> entries;  // by record id, ascending
    bool restarted = false;
    bool finished = false;
    bool needs_refresh = false;
};

// Reads the indexes of the roots one page per step. UI thread only.
class RecordIndexReader {
public:
    explicit RecordIndexReader(std::vector<path> roots, AttributePort& port = AttributePort::system());

    // Fingerprints the next (at most) 8 roots; a change restarts reading from the first root.
    bool watch();
    RecordIndexBatch next_batch();
    // Classified and every indexed root read.
    bool done() const { return classified_ && position_ >= indexed_.size(); }

    const std::vector<path>& indexed() const { return indexed_; }
    const std::map<path, std::string>& generations() const { return generations_; }

    static constexpr size_t kRootsPerWatch = 8;

private:
    struct V2Progress {
        std::string revision;
        std::uint64_t next_offset = 0;
        std::optional<Uuid> last;
    };
    struct V3Progress {
        std::string revision;
        std::string next_cursor;
        std::optional<Uuid> last;
        std::set<std::string> read;  // cursors of this revision already read: a chain may not loop
    };

    void classify();
    void reset_reading();
    // Records of one document, by record id; false when any path was unusable.
    bool convert(const path& root, const std::vector<RecordIndexEntry>& records, std::vector<IndexedRecord>& out) const;
    std::optional<std::string> read(const path& root, const char* name, size_t bound, int* err = nullptr) const;

    AttributePort* port_;
    std::vector<path> roots_;
    std::vector<path> pending_;
    std::vector<path> indexed_;
    bool classified_ = false;
    size_t position_ = 0;
    std::optional<V2Progress> v2_;
    std::optional<V3Progress> v3_;
    std::map<path, std::string> generations_;
    std::uint64_t watch_counter_ = 0;
    bool watched_ = false;
    bool restart_pending_ = false;
};

// ---- publishing -------------------------------------------------------------------------

using RecordIconFor = orvo_ui::icons::Icon (*)(const path&, bool is_dir);

std::string records_provider_name();
// "files.record:" and the UUID, hyphenated and lower case.
std::string record_resource_id(const Uuid& record);
// The action a record's search result runs, and the result's catalogue key.
std::string record_action_address(const Uuid& record);
std::string record_result_key(const Uuid& record);

// The records published into the search catalogue, and where each one was found. Changes come
// from the UI thread; lookups may come from any thread.
class CollaborativeResults {
public:
    // Without an icon function, folders and files get the plain built-in icons.
    explicit CollaborativeResults(orvo_ui::search::SearchCatalog& catalog = orvo_ui::search::SearchCatalog::global(),
                                  RecordIconFor icon_for = nullptr);

    // Adds the batch when the results are active for this epoch; dropped otherwise.
    void publish(const RecordIndexBatch& batch, std::uint64_t epoch);
    // Starts the epoch (removing everything published before) unless it is already the current one,
    // then publishes.
    void replace(const RecordIndexBatch& batch, std::uint64_t epoch);

    std::optional<path> find(const Uuid& record) const;
    // The published path of the record, still carrying that record id; else the invoker's error text.
    std::expected<path, std::string> locate(const Uuid& record, AttributePort& port = AttributePort::system()) const;

    bool active() const;
    std::uint64_t epoch() const;
    size_t size() const;

private:
    void publish_locked(const RecordIndexBatch& batch);

    mutable std::mutex mutex_;
    orvo_ui::search::provider provider_;
    RecordIconFor icon_for_;
    bool active_ = false;
    std::uint64_t epoch_ = 0;
    std::unordered_map<std::string, path> records_;  // resource id → local path
};

// The reader and the results as the window drives them: one step at construction and after each
// folder load and update until done, the watch on the silent refresh.
class CollaborativeSearch {
public:
    static constexpr std::uint64_t kFirstEpoch = 1;

    CollaborativeSearch(std::vector<path> roots,
                        orvo_ui::search::SearchCatalog& catalog = orvo_ui::search::SearchCatalog::global(),
                        RecordIconFor icon_for = nullptr, AttributePort& port = AttributePort::system());

    struct Step {
        RecordIndexBatch batch;
        std::optional<std::string> status;  // kRecordIndexRefreshText when the batch needs a refresh
    };
    // Reads one step and publishes what it found.
    Step step();
    bool watch() { return reader_.watch(); }
    bool done() const { return reader_.done(); }
    std::uint64_t epoch() const { return epoch_; }

    RecordIndexReader& reader() { return reader_; }
    CollaborativeResults& results() { return results_; }
    const CollaborativeResults& results() const { return results_; }

private:
    RecordIndexReader reader_;
    CollaborativeResults results_;
    std::uint64_t epoch_ = kFirstEpoch;
    bool started_ = false;
};

}  // namespace files::model
