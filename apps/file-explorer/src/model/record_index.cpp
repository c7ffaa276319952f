/*
 * Reads record indexes that root directories carry as attributes through an AttributePort, and
 * publishes their records as search results. Three layouts are decoded: a single schema 1
 * document, a schema 2 manifest with pages named by offset, and a schema 3 manifest with pages
 * chained by cursor. RecordIndexReader first classifies its roots, and each next_batch call then
 * delivers the records of at most one page or document. watch fingerprints root state and restarts
 * the whole reading when a fingerprint changes. CollaborativeSearch::step feeds every batch to
 * CollaborativeResults and opens a new epoch on a restart, so results from an earlier reading are
 * cleared rather than mixed in.
 */
#include "model/record_index.hpp"

#include "i18n/i18n.hpp"
#include "model/attributes.hpp"
#include "model/json_decode.hpp"
#include "model/utf8.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace files::model {

using json_decode::Decoder;
using json_decode::json;

namespace {

// Larger than any attribute value the kernel stores.
constexpr size_t kAnyValue = 65536;

// Reads schema_version and fails unless it equals expected. Each decoder returns nullopt at once
// on a mismatch, so fields of another schema are never read.
bool schema_is(Decoder& d, const json& doc, std::uint16_t& out, std::uint16_t expected) {
    out = d.uint<std::uint16_t>(doc, "schema_version");
    return d.require(d.ok() && out == expected);
}

// A revision is exactly 64 hexadecimal digits of either case. It is compared as a string against
// page revisions and becomes part of page attribute names.
bool is_revision(std::string_view s) {
    return s.size() == 64 && std::ranges::all_of(s, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// The records array: at most max_items, strictly increasing by record id as 16 bytes.
std::vector<RecordIndexEntry> records_of(Decoder& d, const json& doc, size_t max_items) {
    std::vector<RecordIndexEntry> out;
    for (const auto& r : d.array(doc, "records", max_items)) {
        RecordIndexEntry e;
        e.record_id = d.uuid(r, "record_id");
        e.path = d.string(r, "path");
        e.is_dir = d.boolean(r, "is_dir");
        // A record missing a field ends the loop. The decoder's failed state then voids the whole
        // result in finish.
        if (!d.ok()) break;
        // Ids must strictly increase, so a duplicate id also fails. next_batch relies on this
        // order when it checks only a page's first id against the last one delivered.
        d.require(out.empty() || out.back().record_id < e.record_id);
        out.push_back(std::move(e));
    }
    return out;
}

// Turns the decoder's state into the result, so a failed field or check anywhere yields nullopt.
template <typename T>
std::optional<T> finish(Decoder& d, T&& value) {
    if (!d.ok()) return std::nullopt;
    return std::move(value);
}

// Writes eight bytes, big-endian: 258 becomes 00 00 00 00 00 00 01 02.
void put_u64(std::string& out, std::uint64_t v) {
    for (int i = 7; i >= 0; --i) out += char(static_cast<unsigned char>(v >> (8 * i)));
}
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out += char(static_cast<unsigned char>(v >> (8 * i)));
}
// The length prefix keeps adjacent fields from running together: "ab" then "c" hashes differently
// from "a" then "bc".
void put_bytes(std::string& out, std::string_view b) {
    put_u64(out, b.size());
    out += b;
}

std::string sha256_hex(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    // A failed digest gives 64 zeros rather than an error, so the fingerprint is still a
    // 64-character string.
    if (!EVP_Digest(data.data(), data.size(), md, &md_len, EVP_sha256(), nullptr)) return std::string(64, '0');
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < md_len; ++i) {
        out += kHex[md[i] >> 4];
        out += kHex[md[i] & 15];
    }
    return out;
}

// Ignores trailing slashes and takes the last component, so "/srv/docs/" gives "docs". For "/" the
// component is empty, so the whole path is shown instead, as it is for "." and "..".
std::string record_name(const path& local) {
    const std::string& raw = local.native();
    size_t end = raw.size();
    while (end > 1 && raw[end - 1] == '/') --end;
    size_t slash = raw.rfind('/', end - 1);
    std::string_view last = slash == std::string::npos ? std::string_view(raw).substr(0, end)
                                                       : std::string_view(raw).substr(slash + 1, end - slash - 1);
    if (last.empty() || last == "." || last == "..") return text::lossy_utf8(raw);
    return text::lossy_utf8(last);
}

}  // namespace

// ---- documents --------------------------------------------------------------------------

std::optional<path> record_local_path(const path& root, std::string_view p) {
    // Index paths are absolute within the root. "/" maps to root itself, and "/x/y" under root
    // "/mnt/a" maps to "/mnt/a/x/y". "x", "/x//y", "/x/" and "/x/../y" all give nullopt, so no
    // component climbs above root.
    if (!p.starts_with('/')) return std::nullopt;
    std::string_view rest = p.substr(1);
    path out = root;
    if (rest.empty()) return out;
    // Components between single slashes; an empty one (a second root, "a//b", a trailing "/")
    // is as unusable as "." and "..".
    size_t start = 0;
    while (true) {
        size_t slash = rest.find('/', start);
        std::string_view c = rest.substr(start, slash == rest.npos ? rest.npos : slash - start);
        if (c.empty() || c == "." || c == ".." || c.find('\0') != c.npos) return std::nullopt;
        out /= path(std::string(c));
        if (slash == rest.npos) break;
        start = slash + 1;
    }
    return out;
}

std::optional<RecordIndexProjection> decode_record_index(std::string_view text) {
    auto doc = json_decode::parse(text);
    if (!doc) return std::nullopt;
    Decoder d;
    RecordIndexProjection p;
    if (!schema_is(d, *doc, p.schema_version, 1)) return std::nullopt;
    p.truncated = d.boolean(*doc, "truncated");
    p.records = records_of(d, *doc, kRecordIndexMaxRecords);
    // One unusable path spoils the whole document.
    for (const auto& r : p.records) d.require(record_local_path("/", r.path).has_value());
    return finish(d, std::move(p));
}

// page_entries must equal kRecordIndexPageEntries. The records count later bounds the offsets that
// next_batch accepts for pages.
std::optional<RecordIndexManifestV2> decode_record_index_manifest_v2(std::string_view text) {
    auto doc = json_decode::parse(text);
    if (!doc) return std::nullopt;
    Decoder d;
    RecordIndexManifestV2 m;
    if (!schema_is(d, *doc, m.schema_version, 2)) return std::nullopt;
    m.revision = d.string(*doc, "revision");
    d.require(is_revision(m.revision));
    m.records = d.uint<std::uint64_t>(*doc, "records");
    m.page_entries = d.uint<std::uint64_t>(*doc, "page_entries");
    d.require(m.page_entries == kRecordIndexPageEntries);
    return finish(d, std::move(m));
}

// Unlike schema 2, there is no record count. The first page is named by initial_cursor, which must
// parse as a Uuid, and each page names the next.
std::optional<RecordIndexManifestV3> decode_record_index_manifest_v3(std::string_view text) {
    auto doc = json_decode::parse(text);
    if (!doc) return std::nullopt;
    Decoder d;
    RecordIndexManifestV3 m;
    if (!schema_is(d, *doc, m.schema_version, 3)) return std::nullopt;
    m.revision = d.string(*doc, "revision");
    d.require(is_revision(m.revision));
    m.initial_cursor = d.string(*doc, "initial_cursor");
    d.require(Uuid::parse(m.initial_cursor).has_value());
    m.page_entries = d.uint<std::uint64_t>(*doc, "page_entries");
    d.require(m.page_entries == kRecordIndexPageEntries);
    return finish(d, std::move(m));
}

// The page is checked against the manifest it was read under: the same revision, the offset that
// was asked for, and at most page_entries records. next_offset may be absent only where the chain
// ends.
std::optional<RecordIndexPageV2> decode_record_index_page_v2(std::string_view text, const RecordIndexManifestV2& m,
                                                             std::uint64_t offset) {
    auto doc = json_decode::parse(text);
    if (!doc) return std::nullopt;
    Decoder d;
    RecordIndexPageV2 p;
    if (!schema_is(d, *doc, p.schema_version, 2)) return std::nullopt;
    p.revision = d.string(*doc, "revision");
    d.require(p.revision == m.revision);
    p.offset = d.uint<std::uint64_t>(*doc, "offset");
    d.require(p.offset == offset);
    p.next_offset = d.optional_uint<std::uint64_t>(*doc, "next_offset");
    p.records = records_of(d, *doc, m.page_entries);
    return finish(d, std::move(p));
}

// next_cursor, when present, must parse as a Uuid; its absence marks the last page.
std::optional<RecordIndexPageV3> decode_record_index_page_v3(std::string_view text, const RecordIndexManifestV3& m) {
    auto doc = json_decode::parse(text);
    if (!doc) return std::nullopt;
    Decoder d;
    RecordIndexPageV3 p;
    if (!schema_is(d, *doc, p.schema_version, 3)) return std::nullopt;
    p.revision = d.string(*doc, "revision");
    d.require(p.revision == m.revision);
    p.next_cursor = d.optional_string(*doc, "next_cursor");
    if (p.next_cursor) d.require(Uuid::parse(*p.next_cursor).has_value());
    p.records = records_of(d, *doc, m.page_entries);
    return finish(d, std::move(p));
}

// A page name joins the index attribute name, the revision and the offset with dots, so a new
// revision never reads pages of an old one.
std::string record_index_page_v2_name(std::string_view revision, std::uint64_t offset) {
    return std::string(kAttrRecordIndexV2) + "." + std::string(revision) + "." + std::to_string(offset);
}

std::string record_index_page_v3_name(std::string_view revision, std::string_view cursor) {
    return std::string(kAttrRecordIndexV3) + "." + std::string(revision) + "." + std::string(cursor);
}

// ---- watching ---------------------------------------------------------------------------

RecordIndexRootState read_record_index_root_state(const path& root, AttributePort& port) {
    RecordIndexRootState s;
    s.root = root;
    auto get = [&](const char* name) -> std::optional<std::string> {
        auto v = port.get(root, name, kAnyValue);
        if (!v) return std::nullopt;
        return std::move(*v);
    };
    s.v3 = get(kAttrRecordIndexV3);
    // A schema 3 manifest stands for the whole root. When it is present, neither the directory's
    // metadata nor the older attributes are read, and the fingerprint rests on the manifest's
    // bytes alone.
    if (s.v3) return s;
    struct stat st{};
    // The root's size and modification time give a change signal for the older layouts. A failed
    // stat leaves metadata false, and a negative mtime is left unset rather than wrapped.
    if (::stat(root.c_str(), &st) == 0) {
        s.metadata = true;
        s.size = std::uint64_t(st.st_size);
        if (st.st_mtim.tv_sec >= 0) s.mtime = {std::uint64_t(st.st_mtim.tv_sec), std::uint32_t(st.st_mtim.tv_nsec)};
    }
    s.v2 = get(kAttrRecordIndexV2);
    s.v1 = get(kAttrRecordIndex);
    return s;
}

// watch compares successive values of this digest for each root. An absent attribute adds only its
// name, while a present one adds its name and its length-prefixed value, so absent and empty
// values differ.
std::string record_index_fingerprint(const RecordIndexRootState& s) {
    static constexpr std::string_view kDomain = "orvo.files.record-index-root-generation.v2\\0";
    static_assert(kDomain.size() == 44);
    std::string data(kDomain);
    put_bytes(data, s.root.native());
    if (s.v3) {
        data += "opaque-v3\\0";
        put_bytes(data, *s.v3);
        return sha256_hex(data);
    }
    if (!s.metadata) {
        data += "missing\\0";
    } else {
        data += "metadata\\0";
        put_u64(data, s.size);
        if (s.mtime) {
            put_u64(data, s.mtime->first);
            put_u32(data, s.mtime->second);
        }
    }
    for (auto [name, value] : {std::pair{std::string_view(kAttrRecordIndexV2), &s.v2},
                               std::pair{std::string_view(kAttrRecordIndex), &s.v1}}) {
        put_bytes(data, name);
        if (*value) put_bytes(data, **value);
    }
    return sha256_hex(data);
}

// ---- reading ----------------------------------------------------------------------------

RecordIndexReader::RecordIndexReader(std::vector<path> roots, AttributePort& port)
    : port_(&port), roots_(std::move(roots)), pending_(roots_) {}

// When err is given, the port's error code is stored there. Callers use it to tell an oversized
// attribute (E2BIG) from an absent one.
std::optional<std::string> RecordIndexReader::read(const path& root, const char* name, size_t bound, int* err) const {
    auto v = port_->get(root, name, bound);
    if (!v) {
        if (err) *err = v.error();
        return std::nullopt;
    }
    return std::move(*v);
}

// Tries the layouts in the order v3, v2, v1. A v3 manifest that fails to decode falls through to
// v2. A v2 attribute that is present, whether valid or not, or present but oversized, keeps the
// root from using v1.
void RecordIndexReader::classify() {
    for (const auto& root : pending_) {
        if (auto v3 = read(root, kAttrRecordIndexV3, kRecordIndexPageBound); v3 && decode_record_index_manifest_v3(*v3)) {
            indexed_.push_back(root);
            continue;
        }
        int err = 0;
        auto v2 = read(root, kAttrRecordIndexV2, kRecordIndexPageBound, &err);
        if (v2) {
            if (decode_record_index_manifest_v2(*v2)) indexed_.push_back(root);
            continue;
        }
        if (err == E2BIG) continue;  // present, but over its bound
        if (auto v1 = read(root, kAttrRecordIndex, kRecordIndexBound); v1 && decode_record_index(*v1))
            indexed_.push_back(root);
    }
    // Classification runs again only when watch has found a change; until then, next_batch only
    // moves its position over indexed_.
    pending_.clear();
    classified_ = true;
}

// Returns to the first indexed root with no page progress. watch calls this, and next_batch does
// too when a manifest's revision changes mid-read.
void RecordIndexReader::reset_reading() {
    position_ = 0;
    v2_.reset();
    v3_.reset();
}

// Maps each record to a local path under root and to its display name, drops unusable paths, and
// returns false if any was dropped. The stable sort covers all of out, including entries that were
// already in it.
bool RecordIndexReader::convert(const path& root, const std::vector<RecordIndexEntry>& records,
                                std::vector<IndexedRecord>& out) const {
    bool all = true;
    for (const auto& r : records) {
        auto local = record_local_path(root, r.path);
        if (!local) {
            all = false;
            continue;
        }
        std::string name = record_name(*local);
        out.push_back(IndexedRecord{std::move(*local), std::move(name), r.record_id, r.is_dir});
    }
    std::ranges::stable_sort(out, {}, &IndexedRecord::record_id);
    return all;
}

// Checks at most kRootsPerWatch roots per call, round-robin over the sorted union of configured
// and indexed roots. With three roots and a limit of two, calls visit roots 0 and 1, then 2 and 0.
// A root seen for the first time only records its fingerprint; a later difference restarts
// everything.
bool RecordIndexReader::watch() {
    std::vector<path> roots = roots_;
    roots.insert(roots.end(), indexed_.begin(), indexed_.end());
    std::ranges::sort(roots);
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    if (roots.empty()) return false;

    bool changed = false;
    const size_t visits = std::min(kRootsPerWatch, roots.size());
    for (size_t i = 0; i < visits; ++i) {
        const path& root = roots[watch_counter_ % roots.size()];
        ++watch_counter_;
        std::string fingerprint = record_index_fingerprint(read_record_index_root_state(root, *port_));
        auto [it, inserted] = generations_.try_emplace(root, fingerprint);
        if (!inserted && it->second != fingerprint) {
            changed = true;
            it->second = std::move(fingerprint);
        }
    }
    watched_ = true;
    if (!changed) return false;
    // On any change, reading starts over by classifying every configured root. generations_ is
    // kept, so the new fingerprints serve as the next baseline.
    pending_ = roots_;
    indexed_.clear();
    classified_ = false;
    reset_reading();
    watch_counter_ = 0;
    // The next next_batch delivers this as batch.restarted, which CollaborativeSearch turns into a
    // new epoch.
    restart_pending_ = true;
    return true;
}

// Delivers the entries of at most one page or document. It advances position_ over indexed_ and
// keeps per-root progress in v2_ or v3_. After the first call, changes are noticed only through
// calls to watch.
RecordIndexBatch RecordIndexReader::next_batch() {
    if (!watched_) watch();
    RecordIndexBatch batch;
    batch.restarted = std::exchange(restart_pending_, false);
    if (!classified_) classify();

    // finished becomes true once every indexed root has been passed, refused roots included.
    auto finish_batch = [&]() -> RecordIndexBatch {
        batch.finished = position_ >= indexed_.size();
        return std::move(batch);
    };
    // Gives up on the current root: its progress is dropped, entries gathered for this batch are
    // discarded, and needs_refresh is set. The next call moves on to the following root.
    auto refuse = [&]() -> RecordIndexBatch {
        ++position_;
        v2_.reset();
        v3_.reset();
        batch.entries.clear();
        batch.needs_refresh = true;
        return finish_batch();
    };
    // A page must go on past the last record delivered from this root.
    auto follows = [](const std::optional<Uuid>& last, const std::vector<RecordIndexEntry>& records) {
        // Ids are compared in order. After a page ending at id 7, a page starting at 7 or 3 is
        // refused, so no record is delivered twice from one root.
        return !last || records.empty() || *last < records.front().record_id;
    };

    while (true) {
        if (position_ >= indexed_.size()) return finish_batch();
        const path& root = indexed_[position_];

        std::optional<RecordIndexManifestV3> m3;
        if (auto bytes = read(root, kAttrRecordIndexV3, kRecordIndexPageBound))
            m3 = decode_record_index_manifest_v3(*bytes);
        if (m3) {
            // A new revision mid-read invalidates every page read so far. Reading restarts from
            // the first indexed root, and the batch is flagged as restarted.
            if (v3_ && v3_->revision != m3->revision) {
                reset_reading();
                batch.restarted = true;
                continue;
            }
            const std::string cursor = v3_ ? v3_->next_cursor : m3->initial_cursor;
            // A chain that comes back to a page it has read would be read forever.
            if (v3_ && v3_->read.contains(cursor)) return refuse();
            auto bytes = read(root, record_index_page_v3_name(m3->revision, cursor).c_str(), kRecordIndexPageBound);
            auto page = bytes ? decode_record_index_page_v3(*bytes, *m3) : std::nullopt;
            if (!page || !follows(v3_ ? v3_->last : std::nullopt, page->records)) return refuse();

            // needs_refresh reports records whose paths could not be mapped. Those records are
            // skipped and the rest are delivered.
            batch.needs_refresh = !convert(root, page->records, batch.entries);
            if (!page->next_cursor) {
                ++position_;
                v3_.reset();
            } else {
                // Progress is created only on the first page of a multi-page chain; a single-page
                // root never creates it.
                if (!v3_) v3_ = V3Progress{m3->revision, {}, std::nullopt, {}};
                v3_->read.insert(cursor);
                v3_->next_cursor = *page->next_cursor;
                // An empty page leaves the last id where it was.
                if (!page->records.empty()) v3_->last = page->records.back().record_id;
            }
            return finish_batch();
        }

        int err = 0;
        auto v2_bytes = read(root, kAttrRecordIndexV2, kRecordIndexPageBound, &err);
        std::optional<RecordIndexManifestV2> m2;
        if (v2_bytes) m2 = decode_record_index_manifest_v2(*v2_bytes);
        if (m2) {
            if (v2_ && v2_->revision != m2->revision) {
                reset_reading();
                batch.restarted = true;
                continue;
            }
            // A manifest announcing no records moves on without reading any page.
            if (m2->records == 0) {
                ++position_;
                v2_.reset();
                continue;
            }
            const std::uint64_t offset = v2_ ? v2_->next_offset : 0;
            auto bytes = read(root, record_index_page_v2_name(m2->revision, offset).c_str(), kRecordIndexPageBound);
            auto page = bytes ? decode_record_index_page_v2(*bytes, *m2, offset) : std::nullopt;
            if (!page || !follows(v2_ ? v2_->last : std::nullopt, page->records)) return refuse();
            const auto next = page->next_offset;
            // A page must start inside the announced records. A next offset must move forward,
            // stay within the count and fall on a page boundary. If pages held 100 entries and the
            // count were 250, offsets would run 0, 100, 200, and the page at 200 must name no next
            // offset; a next offset of 250 is refused.
            const bool placed = offset < m2->records &&
                                (!next || (offset < *next && *next <= m2->records && *next % m2->page_entries == 0));
            if (!placed) return refuse();

            batch.needs_refresh = !convert(root, page->records, batch.entries);
            if (!next) {
                ++position_;
                v2_.reset();
            } else {
                // The last id carries over an empty page, as it does for schema 3.
                std::optional<Uuid> last = v2_ ? v2_->last : std::nullopt;
                if (!page->records.empty()) last = page->records.back().record_id;
                v2_ = V2Progress{m2->revision, *next, last};
            }
            return finish_batch();
        }

        // An invalid schema 2 manifest (oversized included) stands in the way of the single document.
        if (v2_bytes || err == E2BIG) return refuse();
        std::optional<RecordIndexProjection> v1;
        if (auto bytes = read(root, kAttrRecordIndex, kRecordIndexBound)) v1 = decode_record_index(*bytes);
        // A missing or undecodable v1 document refuses the root even though classify found it
        // readable, since the attribute may have changed since then.
        if (!v1) return refuse();
        ++position_;
        // decode_record_index already rejected unusable paths, so convert drops nothing here and
        // its result is not needed; only truncation asks for a refresh.
        convert(root, v1->records, batch.entries);
        batch.needs_refresh = v1->truncated;
        return finish_batch();
    }
}

// ---- publishing -------------------------------------------------------------------------

std::string records_provider_name() { return i18n::tr(kRecordsHeading); }

// Key of records_, built the same way in publish_locked and in find.
std::string record_resource_id(const Uuid& record) {
    return std::string(kRecordResourcePrefix) + record.to_string();
}

std::string record_action_address(const Uuid& record) {
    return orvo_ui::search::encode_action(kRevealRecordAction, {record.to_string()});
}

std::string record_result_key(const Uuid& record) {
    return std::string("\x01" "action" "\x1f") + record_action_address(record);
}

CollaborativeResults::CollaborativeResults(orvo_ui::search::SearchCatalog& catalog, RecordIconFor icon_for)
    : provider_(catalog, records_provider_name()), icon_for_(icon_for) {}

// Batches for an old epoch, or sent before the first replace, are dropped, so a late batch from
// before a restart cannot reach the new results.
void CollaborativeResults::publish(const RecordIndexBatch& batch, std::uint64_t epoch) {
    std::lock_guard lock(mutex_);
    if (!active_ || epoch_ != epoch) return;
    publish_locked(batch);
}

// Opening a new epoch first clears every published result. With the same epoch already active,
// this only adds the batch.
void CollaborativeResults::replace(const RecordIndexBatch& batch, std::uint64_t epoch) {
    std::lock_guard lock(mutex_);
    if (!active_ || epoch_ != epoch) {
        // Every key published before, by this epoch or an earlier one.
        provider_.clear();
        records_.clear();
        active_ = true;
        epoch_ = epoch;
    }
    publish_locked(batch);
}

// The caller holds mutex_. Each entry goes both to the search provider and to records_, where a
// repeated record id keeps the latest local path.
void CollaborativeResults::publish_locked(const RecordIndexBatch& batch) {
    for (const auto& e : batch.entries) {
        const std::string uuid = e.record_id.to_string();
        const std::string shown_path = text::lossy_utf8(e.local_path.native());
        orvo_ui::search::Entry entry;
        entry.id = record_result_key(e.record_id);
        entry.action = record_action_address(e.record_id);
        entry.title = e.name;
        entry.description =
            i18n::tr_args("files-search-record-provenance", i18n::MessageArgs().set("path", shown_path).set("record", uuid));
        // Without an icon callback, fixed folder and generic file icons are used.
        if (icon_for_) {
            entry.icon = icon_for_(e.local_path, e.is_dir);
        } else {
            entry.icon.builtin = e.is_dir ? orvo_ui::icons::Builtin::Folder : orvo_ui::icons::Builtin::File;
            entry.icon.theme_name = e.is_dir ? "folder" : "text-x-generic";
        }
        provider_.insert(std::move(entry));
        records_.insert_or_assign(record_resource_id(e.record_id), e.local_path);
    }
}

std::optional<path> CollaborativeResults::find(const Uuid& record) const {
    std::lock_guard lock(mutex_);
    auto it = records_.find(record_resource_id(record));
    if (it == records_.end()) return std::nullopt;
    return it->second;
}

// find releases its lock before the attribute is read, so the port call runs unlocked. At most 16
// bytes of record id are read from whatever now sits at that path, and they must match this
// record; otherwise the record counts as gone.
std::expected<path, std::string> CollaborativeResults::locate(const Uuid& record, AttributePort& port) const {
    auto local = find(record);
    if (!local) return std::unexpected(std::string(kRecordNotIndexed));
    // The results outlive their files: whatever is there now must still be this record.
    auto bytes = port.get(*local, kAttrRecordId, 16);
    auto id = bytes ? parse_record_id(*bytes) : std::nullopt;
    if (!id || *id != record.bytes) return std::unexpected(std::string(kRecordGone));
    return *local;
}

bool CollaborativeResults::active() const {
    std::lock_guard lock(mutex_);
    return active_;
}

std::uint64_t CollaborativeResults::epoch() const {
    std::lock_guard lock(mutex_);
    return epoch_;
}

size_t CollaborativeResults::size() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

// ---- the window's driver ----------------------------------------------------------------

CollaborativeSearch::CollaborativeSearch(std::vector<path> roots, orvo_ui::search::SearchCatalog& catalog,
                                         RecordIconFor icon_for, AttributePort& port)
    : reader_(std::move(roots), port), results_(catalog, icon_for) {}

// The first batch and each restarted batch replace the results, under the current epoch or a new
// one; any other batch is added to the current epoch. status carries the refresh text whenever the
// batch asked for a refresh.
CollaborativeSearch::Step CollaborativeSearch::step() {
    Step out{reader_.next_batch(), std::nullopt};
    const RecordIndexBatch& batch = out.batch;
    if (!started_) {
        // The results start inactive: the first batch opens the first epoch rather than being dropped.
        started_ = true;
        results_.replace(batch, epoch_);
    } else if (batch.restarted) {
        ++epoch_;
        results_.replace(batch, epoch_);
    } else {
        results_.publish(batch, epoch_);
    }
    if (batch.needs_refresh) out.status = std::string(kRecordIndexRefreshText);
    return out;
}

}  // namespace files::model
