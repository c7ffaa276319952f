// History, conflicts, merges and checked restores of the demo service.
#include "service.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace orvo_demo {

using json = nlohmann::ordered_json;

namespace {

// Size ceiling for one history_read reply; the page loop stops adding versions before the dump
// would pass it.
constexpr size_t kMaxDocument = 61440;
// history_content refuses stored content above this size with E2BIG.
constexpr size_t kMaxContent = 49152;

// Keys go into JSON as arrays of 32 numbers, the form restore compares a review's frontier
// against.
json bytes(const Key32& k) {
    json a = json::array();
    for (auto b : k) a.push_back(b);
    return a;
}

// Two lowercase digits per byte, high nibble first.
std::string hex(const Key32& k) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : k) out += digits[b >> 4], out += digits[b & 15];
    return out;
}

// Accepts exactly 64 hex digits in either case; anything else, including a 0x prefix, yields
// nothing.
std::optional<Key32> parse_hex32(std::string_view t) {
    if (t.size() != 64) return std::nullopt;
    Key32 k{};
    for (size_t i = 0; i < 32; ++i) {
        int v = 0;
        for (int j = 0; j < 2; ++j) {
            char c = char(std::tolower(static_cast<unsigned char>(t[2 * i + size_t(j)])));
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0) return std::nullopt;
            v = v * 16 + d;
        }
        k[i] = std::uint8_t(v);
    }
    return k;
}

// Each line keeps its '\n', so joining the lines gives the text back; a last line without one is
// kept as is, so "a\nb" becomes "a\n" and "b".
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        end = end == std::string_view::npos ? text.size() : end + 1;
        out.emplace_back(text.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

// The lines of base one side replaced: [begin, end) in base, and the replacement.
struct Change {
    size_t begin = 0, end = 0;
    std::vector<std::string> with;
};

// Trims the longest common prefix and then the longest common suffix of what remains: base {x, y,
// z} against {x, Y, z} gives pre 1 and suf 1, so the change is [1, 2) with {Y}.
Change change_of(const std::vector<std::string>& base, const std::vector<std::string>& side) {
    size_t pre = 0;
    while (pre < base.size() && pre < side.size() && base[pre] == side[pre]) ++pre;
    size_t suf = 0;
    // Bounding by size minus pre keeps the suffix from overlapping the prefix, as with base {a, a}
    // against {a}.
    while (suf < base.size() - pre && suf < side.size() - pre &&
           base[base.size() - 1 - suf] == side[side.size() - 1 - suf])
        ++suf;
    return {pre, base.size() - suf, {side.begin() + long(pre), side.end() - long(suf)}};
}

}  // namespace

// Merges line by line when each side changed one contiguous block of base; each side's count is
// the larger of lines removed and lines inserted.
Merge merge3(std::string_view base_text, std::string_view ours_text, std::string_view theirs_text) {
    auto base = lines(base_text);
    Change a = change_of(base, lines(ours_text)), b = change_of(base, lines(theirs_text));
    Merge m;
    m.ours = std::max(a.end - a.begin, a.with.size());
    m.theirs = std::max(b.end - b.begin, b.with.size());
    bool a_empty = a.begin == a.end && a.with.empty(), b_empty = b.begin == b.end && b.with.empty();
    // An unchanged side means the other side's text is the result, verbatim.
    if (a_empty) return {true, std::string(theirs_text), m.ours, m.theirs};
    if (b_empty) return {true, std::string(ours_text), m.ours, m.theirs};
    // Ordering by start lets one comparison decide overlap.
    if (a.begin > b.begin) std::swap(a, b);
    if (a.end >= b.begin) return m;
    m.safe = true;
    std::vector<std::string> out = base;
    // The later block goes first, so erasing and inserting it leaves the earlier block's indices
    // valid.
    for (const Change* c : {&b, &a}) {
        out.erase(out.begin() + long(c->begin), out.begin() + long(c->end));
        out.insert(out.begin() + long(c->begin), c->with.begin(), c->with.end());
    }
    for (auto& l : out) m.merged += l;
    return m;
}

namespace {

// Linear search; the returned pointer into s.versions is valid only until versions grows.
const Version* find_version(const FileState& s, const Uuid& id) {
    for (const auto& v : s.versions)
        if (v.id == id) return &v;
    return nullptr;
}

// provenance is parsed with exceptions off, so a string that is not JSON becomes a discarded value
// instead of throwing.
json version_json(const FileState& s, const Version& v) {
    json j;
    j["id"] = v.id.to_string();
    j["record_id"] = s.record_id.to_string();
    json parents = json::array();
    for (const auto& p : v.parents) parents.push_back(p.to_string());
    j["parents"] = parents;
    j["actor"] = {{"person", bytes(v.person)}, {"device", bytes(v.device)}};
    j["timestamp_ms"] = v.timestamp_ms;
    j["content_hash"] = v.content_hash ? bytes(*v.content_hash) : json(nullptr);
    j["metadata_hash"] = bytes(v.metadata_hash);
    j["provenance"] = json::parse(v.provenance, nullptr, false);
    return j;
}

std::string strategy_name(collab_types::ConflictStrategy s) { return std::string(collab_types::to_string(s)); }

}  // namespace

// The new version's parents are the current heads, and the heads then collapse to it alone;
// content is kept only up to 1 MiB, while its hash is always recorded. The returned reference
// points into s.versions and is invalidated by the next push_back.
Version& Service::append_version(const std::string& rel, FileState& s, std::string content, std::string provenance) {
    Version v;
    v.id = random_uuid();
    v.parents = s.heads;
    v.person = this_person;
    v.device = this_device;
    v.timestamp_ms = now_ms();
    v.content_hash = sha256(content);
    // The metadata hash covers the relative path only.
    v.metadata_hash = sha256(rel);
    v.provenance = std::move(provenance);
    if (content.size() <= (1u << 20)) v.content = std::move(content);
    s.heads = {v.id};
    s.versions.push_back(std::move(v));
    return s.versions.back();
}

// Summarises the newest 12 versions, up to 8 heads and the newest 8 conflicts, with flags telling
// whether older entries were left out; total_versions keeps the full count.
std::string Service::history(const FileState& s) const {
    json doc;
    doc["schema_version"] = 1;
    doc["record_id"] = s.record_id.to_string();
    doc["total_versions"] = s.versions.size();
    // With 20 versions first is 8, so indices 8 to 19 are shown and versions_truncated is true.
    size_t first = s.versions.size() > 12 ? s.versions.size() - 12 : 0;
    doc["versions_truncated"] = first > 0;
    json heads = json::array();
    for (size_t i = 0; i < s.heads.size() && i < 8; ++i) heads.push_back(s.heads[i].to_string());
    doc["heads"] = heads;
    json versions = json::array();
    for (size_t i = first; i < s.versions.size(); ++i) {
        json v = version_json(s, s.versions[i]);
        // Parents outside the shown window stay: the window only checks they are not the version itself.
        versions.push_back(v);
    }
    doc["versions"] = versions;
    size_t first_conflict = s.conflicts.size() > 8 ? s.conflicts.size() - 8 : 0;
    doc["conflicts_truncated"] = first_conflict > 0;
    json conflicts = json::array();
    for (size_t i = first_conflict; i < s.conflicts.size(); ++i) {
        const Conflict& c = s.conflicts[i];
        json j;
        j["id"] = c.id.to_string();
        j["record_id"] = s.record_id.to_string();
        json vs = json::array();
        for (const auto& v : c.versions) vs.push_back(v.to_string());
        j["versions"] = vs;
        j["status"] = c.open ? "Open" : "Resolved";
        // A resolution object appears only for a closed conflict with a recorded strategy;
        // otherwise it is null.
        if (!c.open && c.strategy)
            j["resolution"] = {{"strategy", strategy_name(*c.strategy)},
                               {"result", c.result.to_string()},
                               {"actor", {{"person", bytes(c.person)}, {"device", bytes(c.device)}}},
                               {"timestamp_ms", c.resolved_at_ms}};
        else
            j["resolution"] = nullptr;
        conflicts.push_back(j);
    }
    doc["conflicts"] = conflicts;
    return doc.dump();
}

// Hashes the head ids in their stored order, so any change to the set or order of heads gives a
// new frontier, which restore uses to turn away an outdated review.
Key32 Service::frontier(const FileState& s) const {
    std::string seed;
    for (const auto& h : s.heads) seed.append(reinterpret_cast<const char*>(h.bytes.data()), 16);
    return sha256(seed);
}

// Captures workspace, mount lifetime, record and frontier; restore accepts the review only while
// all four still match.
std::string Service::review(const FileState& s) const {
    json r;
    r["schema_version"] = 1;
    r["workspace_id"] = workspace_id.to_string();
    r["mount_lifetime"] = mount_lifetime.to_string();
    r["record_id"] = s.record_id.to_string();
    r["frontier"] = bytes(frontier(s));
    json doc;
    doc["schema_version"] = 1;
    doc["result"] = {{"Ok", r}};
    return doc.dump();
}

// Tells, without writing anything, whether an open conflict could be merged: ours is the conflict
// version whose content hash matches the file as it stands, theirs the first other version found,
// and base a parent both share.
std::expected<std::string, int> Service::merge_preflight(const std::string& rel, FileState& s, std::string_view id) {
    auto conflict_id = Uuid::parse(id);
    // EINVAL for an id that is not a UUID; ENODATA below for an unknown or already resolved
    // conflict.
    if (!conflict_id) return std::unexpected(EINVAL);
    auto c = std::find_if(s.conflicts.begin(), s.conflicts.end(), [&](const Conflict& x) { return x.id == *conflict_id; });
    if (c == s.conflicts.end() || !c->open) return std::unexpected(ENODATA);
    auto current = read_content(rel);
    const Version* ours = nullptr;
    const Version* theirs = nullptr;
    for (const auto& vid : c->versions) {
        const Version* v = find_version(s, vid);
        if (!v) continue;
        // Once ours is set, later matches fall through to theirs.
        if (!ours && current && v->content_hash == sha256(*current)) ours = v;
        else if (!theirs) theirs = v;
    }
    json doc;
    doc["schema_version"] = 1;
    doc["conflict_id"] = conflict_id->to_string();
    const Version* base = nullptr;
    // If the two share several parents, the last one found is the base.
    if (ours && theirs)
        for (const auto& p : ours->parents)
            if (std::find(theirs->parents.begin(), theirs->parents.end(), p) != theirs->parents.end())
                base = find_version(s, p);
    // Without content for all three revisions the answer has safe false and an empty summary.
    if (!ours || !theirs || !base || !ours->content || !theirs->content || !base->content) {
        doc["safe"] = false;
        doc["explanation"] = "The service could not find a common base revision with recorded content.";
        doc["diff_summary"] = "";
        return doc.dump();
    }
    Merge m = merge3(*base->content, *ours->content, *theirs->content);
    doc["safe"] = m.safe;
    doc["explanation"] = m.safe ? "Both revisions changed different lines of the same base revision."
                                : "Both revisions changed the same lines; choose one of them.";
    doc["diff_summary"] = std::to_string(m.ours) + " line(s) changed here, " + std::to_string(m.theirs) +
                          " line(s) changed on device " + hex(theirs->device).substr(0, 12) + ".";
    return doc.dump();
}

// Applies a restore or a conflict resolution from a JSON request of at most 1024 bytes; it needs
// schema_version 1 and an operation object naming an existing version_id, else EINVAL or ENOENT.
std::expected<void, int> Service::history_control(const std::string& rel, FileState& s, std::string_view value) {
    if (value.size() > 1024) return std::unexpected(E2BIG);
    json doc = json::parse(value, nullptr, false);
    if (!doc.is_object() || doc.value("schema_version", json()) != 1 || !doc.contains("operation") ||
        !doc["operation"].is_object())
        return std::unexpected(EINVAL);
    const json& op = doc["operation"];
    // Missing or non-string fields read as empty, which then fail to parse as a UUID or strategy
    // and return EINVAL.
    auto text = [&](const char* k) { return op.contains(k) && op[k].is_string() ? op[k].get<std::string>() : std::string(); };
    auto version_id = Uuid::parse(text("version_id"));
    if (!version_id) return std::unexpected(EINVAL);
    const Version* chosen = find_version(s, *version_id);
    if (!chosen) return std::unexpected(ENOENT);

    // A plain restore writes the chosen content and records a version whose provenance names the
    // source.
    if (text("operation") == "restore") {
        if (!chosen->content) return std::unexpected(ENODATA);
        std::string content = *chosen->content;
        if (!write_content(rel, content)) return std::unexpected(EIO);
        append_version(rel, s, content, R"({"Restore":{"from":")" + version_id->to_string() + R"("}})");
        return {};
    }
    if (text("operation") != "resolve_conflict") return std::unexpected(EINVAL);
    auto conflict_id = Uuid::parse(text("conflict_id"));
    auto strategy = collab_types::parse_conflict_strategy(text("strategy"));
    if (!conflict_id || !strategy) return std::unexpected(EINVAL);
    auto c = std::find_if(s.conflicts.begin(), s.conflicts.end(), [&](const Conflict& x) { return x.id == *conflict_id; });
    if (c == s.conflicts.end()) return std::unexpected(ENOENT);
    if (!c->open) return std::unexpected(EALREADY);
    // The chosen version must be one of the conflict's own versions.
    if (std::find(c->versions.begin(), c->versions.end(), *version_id) == c->versions.end())
        return std::unexpected(EINVAL);

    std::string content;
    using collab_types::ConflictStrategy;
    // Both strategies take the chosen version's content; which side that is depends on the
    // version_id the caller sent.
    if (*strategy == ConflictStrategy::KeepCurrent || *strategy == ConflictStrategy::UseOther) {
        if (!chosen->content) return std::unexpected(ENODATA);
        content = *chosen->content;
    } else {
        // The remaining strategies start from the file as it is now.
        auto current = read_content(rel);
        if (!current) return std::unexpected(EIO);
        content = *current;
        if (*strategy == ConflictStrategy::KeepBoth) {
            if (!chosen->content) return std::unexpected(ENODATA);
            // The other revision lands beside the file under a name no one uses yet.
            std::string dir = rel.substr(0, rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/') + 1);
            // For "docs/a.txt" dir is "docs/", stem "a" and ext ".txt", so the loop tries "docs/a
            // (conflict copy).txt", then "docs/a (conflict copy 2).txt" and so on up to 99; a name
            // with a leading dot such as ".env" keeps the whole name as its stem.
            std::string name = rel.substr(dir.size());
            auto dot = name.rfind('.');
            std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
            std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
            std::string copy;
            for (int n = 1; n < 100 && copy.empty(); ++n) {
                std::string candidate = dir + stem + " (conflict copy" + (n > 1 ? " " + std::to_string(n) : "") + ")" + ext;
                // O_EXCL creates the file only when no entry of that name exists, so an existing
                // file is never reused; the loop stops at the first name created.
                int fd = openat(backing_fd_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
                if (fd >= 0) {
                    close(fd);
                    copy = candidate;
                }
            }
            // The empty file just created is then filled by write_content; if no name up to 99 was
            // free the resolution fails with EIO.
            if (copy.empty() || !write_content(copy, *chosen->content)) return std::unexpected(EIO);
        } else {
            // Any other strategy merges: ours is a conflict version whose hash matches the current
            // file (the last one, if several), and base a parent it shares with the chosen
            // version.
            const Version* ours = nullptr;
            for (const auto& vid : c->versions)
                if (const Version* v = find_version(s, vid); v && v->content_hash == sha256(content)) ours = v;
            const Version* base = nullptr;
            if (ours)
                for (const auto& p : ours->parents)
                    if (std::find(chosen->parents.begin(), chosen->parents.end(), p) != chosen->parents.end())
                        base = find_version(s, p);
            if (!ours || !base || !base->content || !ours->content || !chosen->content)
                return std::unexpected(ECANCELED);
            Merge m = merge3(*base->content, *ours->content, *chosen->content);
            // ECANCELED covers both a missing base or content and overlapping changes, and the
            // file is left as it was.
            if (!m.safe) return std::unexpected(ECANCELED);
            content = m.merged;
        }
    }
    if (!write_content(rel, content)) return std::unexpected(EIO);
    Conflict& conflict = *c;
    // Setting heads to all the conflict's versions first makes the resolution record every one of
    // them as its parents before heads collapse to it.
    s.heads = conflict.versions;
    Version& v = append_version(rel, s, content, R"("ConflictResolution")");
    conflict.open = false;
    conflict.strategy = *strategy;
    conflict.result = v.id;
    conflict.person = this_person;
    conflict.device = this_device;
    // The resolution time is the new version's timestamp, so both carry the same moment.
    conflict.resolved_at_ms = v.timestamp_ms;
    return {};
}

// Applies a reviewed restore, undo or redo. The request carries a non-nil intent_id and the
// document from review(); a repeated intent returns EALREADY, another workspace or record ENOENT,
// and another mount lifetime or frontier EBUSY.
std::expected<void, int> Service::restore(const std::string& rel, FileState& s, std::string_view value) {
    if (value.size() > 1024) return std::unexpected(E2BIG);
    json doc = json::parse(value, nullptr, false);
    // Missing, non-string, unparsable and nil UUIDs are all rejected alike.
    auto uuid_of = [](const json& o, const char* k) -> std::optional<Uuid> {
        if (!o.is_object() || !o.contains(k) || !o[k].is_string()) return std::nullopt;
        auto u = Uuid::parse(o[k].get<std::string>());
        if (!u || u->is_nil()) return std::nullopt;
        return u;
    };
    if (!doc.is_object() || doc.value("schema_version", json()) != 1) return std::unexpected(EINVAL);
    auto intent = uuid_of(doc, "intent_id");
    const json review_doc = doc.value("review", json());
    const json op = doc.value("operation", json());
    if (!intent || !review_doc.is_object() || review_doc.value("schema_version", json()) != 1 || !op.is_object())
        return std::unexpected(EINVAL);
    // Results are keyed by intent, so a replayed request changes nothing; this is checked before
    // the review.
    if (s.results.contains(*intent)) return std::unexpected(EALREADY);
    auto ws = uuid_of(review_doc, "workspace_id");
    auto ml = uuid_of(review_doc, "mount_lifetime");
    auto rec = uuid_of(review_doc, "record_id");
    if (!ws || !ml || !rec) return std::unexpected(EINVAL);
    if (*ws != workspace_id || *rec != s.record_id) return std::unexpected(ENOENT);
    // A review from an earlier mount or an older frontier must be taken again.
    if (*ml != mount_lifetime || review_doc.value("frontier", json()) != bytes(frontier(s)))
        return std::unexpected(EBUSY);

    std::string kind = op.contains("operation") && op["operation"].is_string() ? op["operation"].get<std::string>() : "";
    std::optional<Uuid> target, compensates;
    if (kind == "restore") {
        target = uuid_of(op, "version_id");
    } else if (kind == "undo" || kind == "redo") {
        // Undo names the restore_intent it reverses and redo the undo_intent; the target is the
        // prior_revision from that intent's stored receipt. If restore A moved the head from P to
        // X's content, undo B with restore_intent A restores P and records the head at that time,
        // A's own new revision if nothing changed, which redo with undo_intent B then restores.
        compensates = uuid_of(op, kind == "undo" ? "restore_intent" : "undo_intent");
        if (!compensates) return std::unexpected(EINVAL);
        auto it = s.results.find(*compensates);
        if (it == s.results.end()) return std::unexpected(EINVAL);
        json earlier = json::parse(it->second, nullptr, false);
        const json receipt = earlier.is_object() ? earlier["outcome"].value("receipt", json()) : json();
        target = uuid_of(receipt, "prior_revision");
    }
    if (!target) return std::unexpected(EINVAL);
    const Version* chosen = find_version(s, *target);
    if (!chosen) return std::unexpected(EINVAL);
    // A version without kept content, as append_version leaves those above 1 MiB, cannot be
    // restored: EOPNOTSUPP.
    if (!chosen->content) return std::unexpected(EOPNOTSUPP);

    // With no heads the prior revision is the nil UUID and its reference null.
    Uuid prior = s.heads.empty() ? Uuid{} : s.heads.front();
    const Version* prior_version = find_version(s, prior);
    json prior_reference = prior_version && prior_version->content_hash ? bytes(*prior_version->content_hash) : json(nullptr);
    std::string content = *chosen->content;
    if (!write_content(rel, content)) return std::unexpected(EIO);
    // The file is written first; the version and receipt are recorded only after the write
    // succeeded.
    Version& v = append_version(rel, s, content, R"({"Restore":{"from":")" + target->to_string() + R"("}})");

    json receipt;
    receipt["schema_version"] = 1;
    receipt["intent_id"] = intent->to_string();
    receipt["workspace_id"] = workspace_id.to_string();
    receipt["mount_lifetime"] = mount_lifetime.to_string();
    receipt["record_id"] = s.record_id.to_string();
    receipt["selected_version"] = target->to_string();
    receipt["prior_revision"] = prior.to_string();
    receipt["prior_reference"] = prior_reference;
    receipt["restored_revision"] = v.id.to_string();
    // null for a plain restore, which compensates for nothing.
    receipt["compensates"] = compensates ? json(compensates->to_string()) : json(nullptr);
    json result;
    result["schema_version"] = 1;
    result["outcome"] = {{"outcome", "applied"}, {"receipt", receipt}};
    // Stored as text under the intent; undo and redo read prior_revision back from here.
    s.results[*intent] = result.dump();
    return {};
}

namespace {

// version asks for one version by id; otherwise a page of up to limit versions is read, starting
// before after when it is set, and hash selects content by its SHA-256.
struct ReadQuery {
    bool version = false;
    std::optional<Uuid> id, after;
    size_t limit = 20;
    std::optional<Key32> hash;
};

// Lenient: a JSON object, or words and values joined by '.', each "key", "key=value", "key-value",
// "key:value" or a bare value; see the README.
ReadQuery parse_query(std::string_view rest) {
    ReadQuery q;
    // Lowercases the key and applies one pair; unknown keys and values that do not parse are
    // ignored.
    auto take = [&](std::string key, std::string_view val) {
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        auto u = Uuid::parse(val);
        // version, kind and page never set the other fields; only version with a UUID value also
        // sets id.
        if (key == "version" || key == "kind" || key == "page") {
            if (key == "version" || (key == "kind" && (val == "version" || val == "Version"))) q.version = true;
            if (u && key == "version") q.id = u;
            return;
        }
        if ((key == "after" || key == "next_after") && u) q.after = u;
        else if ((key == "id" || key == "version_id") && u) q.id = u;
        else if (key == "limit" || key == "page_size") {
            size_t n = 0;
            // Digits are read and anything else skipped, with the value clamped at 1000, so "2x5"
            // is 25; zero keeps the default 20.
            for (char c : val)
                if (c >= '0' && c <= '9') n = std::min<size_t>(n * 10 + size_t(c - '0'), 1000);
            if (n) q.limit = n;
        } else if ((key == "content_hash" || key == "hash") && parse_hex32(val)) q.hash = parse_hex32(val);
    };
    // Strings pass as they are, numbers as their dump and other values as the key itself, so
    // {"version": true} reads as version=version.
    if (rest.starts_with('{')) {
        json doc = json::parse(rest, nullptr, false);
        if (doc.is_object())
            for (auto& [k, v] : doc.items())
                take(k, v.is_string() ? v.get<std::string>() : v.is_number() ? v.dump() : std::string(k));
        return q;
    }
    size_t pos = 0;
    std::string pending;  // a bare key waiting for its value
    // The <= reads the token after the last dot as well; pos then moves past the end and ends the
    // loop.
    while (pos <= rest.size()) {
        size_t end = rest.find('.', pos);
        if (end == std::string_view::npos) end = rest.size();
        std::string_view tok = rest.substr(pos, end - pos);
        pos = end + 1;
        if (tok.empty()) continue;
        // A bare UUID fills the pending key, else the version id in version mode, else after,
        // where the first one found is kept.
        if (auto u = Uuid::parse(tok)) {
            if (!pending.empty()) take(pending, tok), pending.clear();
            else if (q.version) q.id = u;
            else q.after = q.after ? q.after : u;
            continue;
        }
        if (auto h = parse_hex32(tok)) {
            q.hash = h;
            continue;
        }
        // A number is the pending key's value or, with none pending, the limit.
        if (std::all_of(tok.begin(), tok.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            take(pending.empty() ? "limit" : pending, tok);
            pending.clear();
            continue;
        }
        // "after:<uuid>" splits at the first of '=', ':' or '-' into key and value, and
        // "v1.version.<uuid>" skips v1, marks version mode and takes the UUID as the id.
        auto sep = tok.find_first_of("=:-");
        std::string key(tok.substr(0, sep));
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (sep != std::string_view::npos && key != "v1") {
            take(key, tok.substr(sep + 1));
        } else if (key == "version") {
            q.version = true;
            pending = "version";
        } else {
            // Any other bare word becomes the pending key for the next token; v1 clears it.
            pending = key == "v1" ? std::string() : key;
        }
    }
    return q;
}

}  // namespace

// Answers with one version in version mode or otherwise a page of versions, newest first, as
// {"result": {"Ok": ...}} or {"result": {"Err": ...}}; Ok answers carry the scope with the current
// frontier.
std::expected<std::string, int> Service::history_read(const FileState& s, std::string_view query) {
    ReadQuery q = parse_query(query);
    json scope;
    scope["workspace_id"] = workspace_id.to_string();
    scope["mount_lifetime"] = mount_lifetime.to_string();
    scope["record_id"] = s.record_id.to_string();
    scope["frontier"] = bytes(frontier(s));
    // The record id names the scope, not a version.
    if (q.after == s.record_id) q.after.reset();
    if (q.id == s.record_id) q.id.reset();
    json doc;
    doc["schema_version"] = 1;
    if (q.version) {
        const Version* v = q.id ? find_version(s, *q.id) : nullptr;
        // MissingVersion when an id was given but not found, InvalidRequest when none was.
        if (!v) doc["result"] = {{"Err", q.id ? "MissingVersion" : "InvalidRequest"}};
        else doc["result"] = {{"Ok", {{"kind", "Version"}, {"scope", scope}, {"version", version_json(s, *v)}}}};
        return doc.dump();
    }
    // Newest first; a page continues after the version named by the previous page's next_after.
    size_t start = s.versions.size();
    // after must name an existing version, and the page continues with the versions stored before
    // it; an unknown id answers Stale.
    if (q.after) {
        auto it = std::find_if(s.versions.begin(), s.versions.end(), [&](const Version& v) { return v.id == *q.after; });
        if (it == s.versions.end()) {
            doc["result"] = {{"Err", "Stale"}};
            return doc.dump();
        }
        start = size_t(it - s.versions.begin());
    }
    json versions = json::array();
    size_t i = start;
    std::string last;
    json page;
    // Estimates the document's size with an n-byte version added, leaving 1024 bytes for the other
    // page fields.
    auto size_with = [&](size_t n) { return versions.dump().size() + n + 1024; };
    // At most 50 versions per page, whatever the limit. With 30 versions and limit 20 the first
    // page takes indices 29 down to 10 and next_after is the id at 10; the next call starts at 10
    // and takes 9 down to 0, leaving next_after null.
    while (i > 0 && versions.size() < std::min<size_t>(q.limit, 50)) {
        json v = version_json(s, s.versions[i - 1]);
        if (size_with(v.dump().size()) > kMaxDocument) break;
        versions.push_back(v);
        last = s.versions[i - 1].id.to_string();
        --i;
    }
    json heads = json::array();
    for (const auto& h : s.heads) heads.push_back(h.to_string());
    page["kind"] = "Page";
    page["scope"] = scope;
    page["versions"] = versions;
    page["total_versions"] = s.versions.size();
    page["heads"] = heads;
    page["current_revision"] = s.heads.empty() ? json(nullptr) : json(s.heads.front().to_string());
    // next_after is set only when older versions remain and this page held at least one, so a
    // first version too large to fit leaves it null.
    page["next_after"] = i > 0 && !last.empty() ? json(last) : json(nullptr);
    doc["result"] = {{"Ok", page}};
    return doc.dump();
}

// Returns the stored content of the first version, oldest first, that matches the id and the
// content hash where each is given; with neither given, or no match, ENODATA.
std::expected<std::string, int> Service::history_content(const FileState& s, std::string_view query) {
    ReadQuery q = parse_query(query);
    std::optional<Uuid> id = q.id ? q.id : q.after;  // a bare UUID is the version
    for (const auto& v : s.versions) {
        if (id && v.id != *id) continue;
        if (q.hash && v.content_hash != *q.hash) continue;
        if (!id && !q.hash) break;
        // A matching version without kept content is ENODATA, and one above kMaxContent is E2BIG.
        if (!v.content) return std::unexpected(ENODATA);
        if (v.content->size() > kMaxContent) return std::unexpected(E2BIG);
        return *v.content;
    }
    return std::unexpected(ENODATA);
}

}  // namespace orvo_demo
