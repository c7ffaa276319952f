/*
 * Decodes and encodes the checked-history JSON documents, and builds or parses the attribute names
 * that ask for history pages, versions and content. Every decoder runs through guarded. parse
 * refuses duplicate members and nesting deeper than 32, then small readers such as member, uuid_at
 * and key_at pull typed values and throw Bad at the first mismatch, which guarded turns into an
 * error text. Encoders build ordered_json through helpers like review_json and version_json, throw
 * Bad when a value is inconsistent, and encoded dumps the result compactly. The name tables map
 * each enum to its text in both directions.
 */
#include "collab_types/history.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <limits>
#include <set>

namespace collab_types {

namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

// Thrown only inside this file; every entry point catches it.
struct Bad {
    // The message that guarded or encoded hands back as the error.
    std::string what;
};

[[noreturn]] void bad(std::string what) { throw Bad{std::move(what)}; }

// A member holding null counts as missing, in line with the encoders, which write null for an
// absent optional.
const json& member(const json& o, const char* key) {
    if (!o.is_object()) bad("not an object");
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) bad(std::string("missing ") + key);
    return *it;
}
// Gives nullptr for both an absent and a null member, so an optional that an encoder wrote as null
// comes back as nullopt.
const json* optional_member(const json& o, const char* key) {
    if (!o.is_object()) bad("not an object");
    auto it = o.find(key);
    return it == o.end() || it->is_null() ? nullptr : &*it;
}

template <typename U>
U uint_of(const json& v) {
    // nlohmann stores non-negative integers as unsigned, so a negative number, a float such as
    // 1.0, or a string fails here.
    if (!v.is_number_unsigned()) bad("not an unsigned number");
    auto n = v.get<std::uint64_t>();
    // E.g. uint_of<std::uint8_t> on 300 passes the unsigned test but fails here.
    if (n > std::numeric_limits<U>::max()) bad("number out of range");
    return U(n);
}
template <typename U>
U uint_at(const json& o, const char* key) {
    return uint_of<U>(member(o, key));
}
std::string string_of(const json& v) {
    if (!v.is_string()) bad("not a string");
    return v.get<std::string>();
}
std::string string_at(const json& o, const char* key) { return string_of(member(o, key)); }

Uuid uuid_of(const json& v) {
    // Uuid::parse decides which text forms are accepted here; plain_uuid further down is stricter.
    auto u = Uuid::parse(string_of(v));
    if (!u) bad("not a UUID");
    return *u;
}
Uuid uuid_at(const json& o, const char* key) { return uuid_of(member(o, key)); }
std::optional<Uuid> optional_uuid(const json& o, const char* key) {
    const json* v = optional_member(o, key);
    if (!v) return std::nullopt;
    return uuid_of(*v);
}
std::vector<Uuid> uuids_at(const json& o, const char* key) {
    const json& a = member(o, key);
    if (!a.is_array()) bad("not a list");
    std::vector<Uuid> out;
    // An empty list is valid and gives an empty vector, while one bad element fails the whole
    // document.
    for (const auto& v : a) out.push_back(uuid_of(v));
    return out;
}

Key32 key_of(const json& v) {
    // A key is a JSON array of exactly 32 numbers, each 0..255, the form key_json writes.
    if (!v.is_array() || v.size() != 32) bad("not 32 bytes");
    Key32 k{};
    for (size_t i = 0; i < 32; ++i) k[i] = uint_of<std::uint8_t>(v[i]);
    return k;
}
Key32 key_at(const json& o, const char* key) { return key_of(member(o, key)); }

// A missing, non-unsigned or over-16-bit value already fails inside uint_at; this adds the check
// that it equals 1.
std::uint16_t schema_one(const json& o) {
    auto s = uint_at<std::uint16_t>(o, "schema_version");
    if (s != 1) bad("unsupported schema_version");
    return s;
}

// Like json::parse, without exceptions, refusing a member named twice and deep nesting.
json parse(std::string_view text) {
    // This flag, not the callback's return value, decides the outcome; it is checked after
    // parsing.
    bool refused = false;
    // There is one set of seen names per open object, so the same name may appear in two different
    // objects but not twice in one.
    std::vector<std::set<std::string>> keys;  // per open object
    json::parser_callback_t cb = [&](int depth, json::parse_event_t ev, json& parsed) {
        // Anything nested past depth 32 sets the flag for the whole document.
        if (depth > 32) refused = true;
        switch (ev) {
            case json::parse_event_t::object_start: keys.emplace_back(); break;
            case json::parse_event_t::object_end:
                if (!keys.empty()) keys.pop_back();
                break;
            case json::parse_event_t::key:
                if (!keys.empty() && parsed.is_string()) {
                    // insert reports false when the name is already in this object's set, e.g. the
                    // second "a" in {"a":1,"a":2}.
                    if (!keys.back().insert(parsed.get<std::string>()).second) refused = true;
                }
                break;
            default: break;
        }
        return !refused;
    };
    // With exceptions off, a syntax error yields a discarded value instead of a throw.
    json j = json::parse(text.begin(), text.end(), cb, false);
    if (refused || j.is_discarded()) bad("not JSON");
    return j;
}

// ---- decoders -----------------------------------------------------------------------------

FileRestoreReviewV1 review_of(const json& o) {
    // schema_version is stored as read, within 16 bits; decode_restore_review is the caller that
    // checks it equals 1.
    FileRestoreReviewV1 r;
    r.schema_version = uint_at<std::uint16_t>(o, "schema_version");
    r.workspace_id = uuid_at(o, "workspace_id");
    r.mount_lifetime = uuid_at(o, "mount_lifetime");
    r.record_id = uuid_at(o, "record_id");
    r.frontier = key_at(o, "frontier");
    return r;
}

FileRestoreReceiptV1 receipt_of(const json& o) {
    FileRestoreReceiptV1 r;
    r.schema_version = uint_at<std::uint16_t>(o, "schema_version");
    r.intent_id = uuid_at(o, "intent_id");
    r.workspace_id = uuid_at(o, "workspace_id");
    r.mount_lifetime = uuid_at(o, "mount_lifetime");
    r.record_id = uuid_at(o, "record_id");
    r.selected_version = uuid_at(o, "selected_version");
    r.prior_revision = uuid_at(o, "prior_revision");
    // Opaque to us and of the service's choosing: a text, or any other value kept as its JSON text.
    // Refusing another shape would report a restore that happened as one that did not.
    const json& prior = member(o, "prior_reference");
    // E.g. the string "ref-7" is kept as ref-7, while {"n":7} is kept as the text {"n":7};
    // receipt_json writes either back as a JSON string.
    r.prior_reference = prior.is_string() ? prior.get<std::string>() : prior.dump();
    r.restored_revision = uuid_at(o, "restored_revision");
    // A missing or null member means this intent compensates none.
    r.compensates = optional_uuid(o, "compensates");
    return r;
}

// Both columns must stay unique, because outcome_of looks up by name and to_string looks up by
// kind.
constexpr std::array<std::pair<OutcomeKind, std::string_view>, 10> kOutcomeNames{{
    {OutcomeKind::Applied, "applied"},
    {OutcomeKind::Unchanged, "unchanged"},
    {OutcomeKind::RecoveryPending, "recovery_pending"},
    {OutcomeKind::ReviewRequired, "review_required"},
    {OutcomeKind::NotVisible, "not_visible"},
    {OutcomeKind::ReadOnly, "read_only"},
    {OutcomeKind::PendingWrites, "pending_writes"},
    {OutcomeKind::UnsupportedOwner, "unsupported_owner"},
    {OutcomeKind::Unavailable, "unavailable"},
    {OutcomeKind::InvalidRequest, "invalid_request"},
}};

CheckedHistoryOutcomeV1 outcome_of(const json& o) {
    auto tag = string_at(o, "outcome");
    CheckedHistoryOutcomeV1 out;
    bool known = false;
    // There is no break; the names are distinct, so at most one entry matches.
    for (auto& [k, name] : kOutcomeNames)
        if (name == tag) out.kind = k, known = true;
    if (!known) bad("unknown outcome");
    // Only these four kinds carry members. Other kinds carry none, and any extra members are
    // ignored.
    switch (out.kind) {
        case OutcomeKind::Applied: out.receipt = receipt_of(member(o, "receipt")); break;
        case OutcomeKind::Unchanged:
            out.intent_id = uuid_at(o, "intent_id");
            out.review = review_of(member(o, "review"));
            break;
        case OutcomeKind::RecoveryPending: out.intent_id = uuid_at(o, "intent_id"); break;
        case OutcomeKind::UnsupportedOwner: out.reason = string_at(o, "reason"); break;
        default: break;
    }
    return out;
}

// Restore has no entry because it is only written and read in object form, so a plain "Restore"
// string is refused.
constexpr std::array<std::pair<ProvenanceKind, std::string_view>, 6> kProvenanceNames{{
    {ProvenanceKind::Create, "Create"},
    {ProvenanceKind::Edit, "Edit"},
    {ProvenanceKind::Rename, "Rename"},
    {ProvenanceKind::Move, "Move"},
    {ProvenanceKind::Delete, "Delete"},
    {ProvenanceKind::ConflictResolution, "ConflictResolution"},
}};

FileProvenance provenance_of(const json& v) {
    if (v.is_string()) {
        auto s = v.get<std::string>();
        for (auto& [k, name] : kProvenanceNames)
            if (name == s) return {.kind = k};
        bad("unknown provenance");
    }
    // The only non-string form is an object whose single member is Restore, itself holding a
    // "from" UUID.
    if (v.is_object() && v.size() == 1) {
        const json& r = member(v, "Restore");
        return {.kind = ProvenanceKind::Restore, .restored_from = uuid_at(r, "from")};
    }
    bad("unknown provenance");
}

FileActorV1 actor_of(const json& o) { return {key_at(o, "person"), key_at(o, "device")}; }

FileVersionV1 version_of(const json& o) {
    FileVersionV1 v;
    v.id = uuid_at(o, "id");
    v.record_id = uuid_at(o, "record_id");
    v.parents = uuids_at(o, "parents");
    v.actor = actor_of(member(o, "actor"));
    v.timestamp_ms = uint_at<std::uint64_t>(o, "timestamp_ms");
    // content_hash may be null or absent, which gives nullopt.
    if (const json* h = optional_member(o, "content_hash")) v.content_hash = key_of(*h);
    v.metadata_hash = key_at(o, "metadata_hash");
    v.provenance = provenance_of(member(o, "provenance"));
    return v;
}

FileHistoryReadScopeV1 scope_of(const json& o) {
    return {uuid_at(o, "workspace_id"), uuid_at(o, "mount_lifetime"), uuid_at(o, "record_id"), key_at(o, "frontier")};
}

constexpr std::array<std::pair<HistoryReadError, std::string_view>, 7> kReadErrorNames{{
    {HistoryReadError::Stale, "Stale"},
    {HistoryReadError::NotVisible, "NotVisible"},
    {HistoryReadError::MissingVersion, "MissingVersion"},
    {HistoryReadError::InvalidRequest, "InvalidRequest"},
    {HistoryReadError::Unavailable, "Unavailable"},
    {HistoryReadError::TooLarge, "TooLarge"},
    {HistoryReadError::NoContent, "NoContent"},
}};

// kind picks the variant: "Page" reads a whole listing, "Version" a single version with its scope.
FileHistoryReadValueV1 read_value_of(const json& o) {
    auto kind = string_at(o, "kind");
    if (kind == "Page") {
        FileHistoryPageV1 p;
        p.scope = scope_of(member(o, "scope"));
        const json& vs = member(o, "versions");
        if (!vs.is_array()) bad("not a list");
        // Elements are decoded in order, so the service's newest-first order is kept.
        for (const auto& v : vs) p.versions.push_back(version_of(v));
        p.total_versions = uint_at<std::uint64_t>(o, "total_versions");
        p.heads = uuids_at(o, "heads");
        p.current_revision = optional_uuid(o, "current_revision");
        p.next_after = optional_uuid(o, "next_after");
        return p;
    }
    if (kind == "Version") return FileHistoryVersionReadV1{scope_of(member(o, "scope")), version_of(member(o, "version"))};
    bad("unknown kind");
}

// {"Ok": …} or {"Err": …}: exactly one member.
template <typename OkFn, typename ErrFn>
auto result_of(const json& o, OkFn ok, ErrFn err) {
    const json& r = member(o, "result");
    // Exactly one member is allowed: {"Ok":1,"Err":2} has size 2 and is refused, and a single
    // member with another name falls through to the bad below.
    if (!r.is_object() || r.size() != 1) bad("result is not Ok or Err");
    if (auto it = r.find("Ok"); it != r.end()) return ok(*it);
    if (auto it = r.find("Err"); it != r.end()) return err(*it);
    bad("result is not Ok or Err");
}

template <typename T, typename Fn>
std::expected<T, std::string> guarded(std::string_view text, Fn fn) {
    try {
        return fn(parse(text));
    } catch (const Bad& b) {
        return std::unexpected(b.what);
    } catch (const std::exception& e) {
        // Other library exceptions, such as a type error or an allocation failure, end here as an
        // error text.
        return std::unexpected(std::string("malformed document: ") + e.what());
    }
}

// ---- encoders -----------------------------------------------------------------------------

ojson key_json(const Key32& k) {
    ojson a = ojson::array();
    // Each byte becomes a JSON number, the form key_of reads back.
    for (auto b : k) a.push_back(b);
    return a;
}

ojson review_json(const FileRestoreReviewV1& r) {
    ojson o;
    o["schema_version"] = r.schema_version;
    o["workspace_id"] = r.workspace_id.to_string();
    o["mount_lifetime"] = r.mount_lifetime.to_string();
    o["record_id"] = r.record_id.to_string();
    o["frontier"] = key_json(r.frontier);
    return o;
}

ojson receipt_json(const FileRestoreReceiptV1& r) {
    ojson o;
    o["schema_version"] = r.schema_version;
    o["intent_id"] = r.intent_id.to_string();
    o["workspace_id"] = r.workspace_id.to_string();
    o["mount_lifetime"] = r.mount_lifetime.to_string();
    o["record_id"] = r.record_id.to_string();
    o["selected_version"] = r.selected_version.to_string();
    o["prior_revision"] = r.prior_revision.to_string();
    o["prior_reference"] = r.prior_reference;
    o["restored_revision"] = r.restored_revision.to_string();
    // An absent optional is written as null, which optional_member reads back as absent.
    o["compensates"] = r.compensates ? ojson(r.compensates->to_string()) : ojson(nullptr);
    return o;
}

ojson outcome_json(const CheckedHistoryOutcomeV1& v) {
    ojson o;
    // to_string falls back to "unavailable" for a kind outside the table.
    o["outcome"] = std::string(to_string(v.kind));
    switch (v.kind) {
        case OutcomeKind::Applied:
            // An outcome missing a member its kind needs is refused; these are the same members
            // outcome_of requires.
            if (!v.receipt) bad("applied without a receipt");
            o["receipt"] = receipt_json(*v.receipt);
            break;
        case OutcomeKind::Unchanged:
            if (!v.intent_id || !v.review) bad("unchanged without intent and review");
            o["intent_id"] = v.intent_id->to_string();
            o["review"] = review_json(*v.review);
            break;
        case OutcomeKind::RecoveryPending:
            if (!v.intent_id) bad("recovery_pending without an intent");
            o["intent_id"] = v.intent_id->to_string();
            break;
        // reason is written as it is, even when empty.
        case OutcomeKind::UnsupportedOwner: o["reason"] = v.reason; break;
        default: break;
    }
    return o;
}

ojson version_json(const FileVersionV1& v) {
    ojson o;
    o["id"] = v.id.to_string();
    o["record_id"] = v.record_id.to_string();
    ojson parents = ojson::array();
    for (auto& p : v.parents) parents.push_back(p.to_string());
    o["parents"] = parents;
    ojson actor;
    actor["person"] = key_json(v.actor.person);
    actor["device"] = key_json(v.actor.device);
    o["actor"] = actor;
    o["timestamp_ms"] = v.timestamp_ms;
    o["content_hash"] = v.content_hash ? key_json(*v.content_hash) : ojson(nullptr);
    o["metadata_hash"] = key_json(v.metadata_hash);
    // A Restore without its source is refused rather than written in a form provenance_of would
    // reject.
    if (v.provenance.kind == ProvenanceKind::Restore) {
        if (!v.provenance.restored_from) bad("restore without its source");
        ojson from;
        from["from"] = v.provenance.restored_from->to_string();
        ojson r;
        r["Restore"] = from;
        o["provenance"] = r;
    } else {
        // Non-restore kinds are written by name from the same table provenance_of reads.
        for (auto& [k, name] : kProvenanceNames)
            if (k == v.provenance.kind) o["provenance"] = std::string(name);
    }
    return o;
}

ojson scope_json(const FileHistoryReadScopeV1& s) {
    ojson o;
    o["workspace_id"] = s.workspace_id.to_string();
    o["mount_lifetime"] = s.mount_lifetime.to_string();
    o["record_id"] = s.record_id.to_string();
    o["frontier"] = key_json(s.frontier);
    return o;
}

template <typename Fn>
std::expected<std::string, std::string> encoded(Fn fn) {
    try {
        // Output is compact (indent -1). The strict handler makes invalid UTF-8 in any string
        // throw, and the catch below turns that into an error.
        return fn().dump(-1, ' ', false, ojson::error_handler_t::strict);
    } catch (const Bad& b) {
        return std::unexpected(b.what);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("cannot encode: ") + e.what());
    }
}

constexpr char kHex[] = "0123456789abcdef";

// Lower case, high nibble first: byte 0xAB gives "ab".
std::string hex(const std::uint8_t* p, size_t n) {
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) s += kHex[p[i] >> 4], s += kHex[p[i] & 15];
    return s;
}

std::optional<Key32> key_from_hex(std::string_view t) {
    if (t.size() != 64) return std::nullopt;
    Key32 k{};
    for (size_t i = 0; i < 32; ++i) {
        // Only 0-9 and a-f count; upper-case digits are refused, so a hash has the single spelling
        // that hex writes.
        auto v = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
        int hi = v(t[2 * i]), lo = v(t[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        k[i] = std::uint8_t(hi << 4 | lo);
    }
    return k;
}

// Only the plain lower-case form, so that one query has one name.
std::optional<Uuid> plain_uuid(std::string_view t) {
    // 32 characters is the undashed length; the round trip through to_plain_string refuses any
    // other spelling of the same id that Uuid::parse might accept.
    if (t.size() != 32) return std::nullopt;
    auto u = Uuid::parse(t);
    if (!u || u->to_plain_string() != t) return std::nullopt;
    return u;
}

}  // namespace

std::string_view to_string(OutcomeKind k) {
    for (auto& [kind, name] : kOutcomeNames)
        if (kind == k) return name;
    // Reached only for a value outside kOutcomeNames.
    return "unavailable";
}

std::string_view to_string(HistoryReadError e) {
    for (auto& [kind, name] : kReadErrorNames)
        if (kind == e) return name;
    return "Unavailable";
}

// ---- queries ------------------------------------------------------------------------------

FileHistoryReadQueryV1 FileHistoryReadQueryV1::page(std::optional<Uuid> after, std::uint32_t limit) {
    // limit is taken as given; only parse_xattr_name enforces 1..kMaxPageLimit.
    return {.kind = Kind::Page, .after = after, .limit = limit};
}
FileHistoryReadQueryV1 FileHistoryReadQueryV1::version(const Uuid& id) { return {.kind = Kind::Version, .version_id = id}; }

std::string FileHistoryReadQueryV1::xattr_name() const {
    std::string n(kHistoryReadPrefix);
    if (kind == Kind::Version) return n + "version." + version_id.to_plain_string();
    n += "page.";
    // With no after, the default query is "user.zul.history-read.page.first.32".
    n += after ? after->to_plain_string() : "first";
    n += '.';
    n += std::to_string(limit);
    return n;
}

std::optional<FileHistoryReadQueryV1> FileHistoryReadQueryV1::parse_xattr_name(std::string_view n) {
    if (!n.starts_with(kHistoryReadPrefix)) return std::nullopt;
    n.remove_prefix(kHistoryReadPrefix.size());
    if (n.starts_with("version.")) {
        // 8 is the length of "version."; anything after the id, such as a trailing dot, breaks
        // plain_uuid's length test.
        auto u = plain_uuid(n.substr(8));
        if (!u) return std::nullopt;
        return version(*u);
    }
    if (!n.starts_with("page.")) return std::nullopt;
    // 5 is the length of "page.".
    n.remove_prefix(5);
    // The split is at the first dot; a plain UUID has no dots, so any further dot lands in
    // limit_text and fails the end check below.
    auto dot = n.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto after_text = n.substr(0, dot), limit_text = n.substr(dot + 1);
    std::optional<Uuid> after;
    if (after_text != "first") {
        after = plain_uuid(after_text);
        if (!after) return std::nullopt;
    }
    std::uint32_t limit = 0;
    auto [end, ec] = std::from_chars(limit_text.data(), limit_text.data() + limit_text.size(), limit);
    // The whole text must be digits, with no leading zero, in 1..kMaxPageLimit: "32" passes, while
    // "032", "0", "257" and "32x" are refused, so each query has exactly one name.
    if (ec != std::errc() || end != limit_text.data() + limit_text.size() || limit_text.starts_with('0') ||
        limit == 0 || limit > kMaxPageLimit)
        return std::nullopt;
    return page(after, limit);
}

std::string FileHistoryContentQueryV1::xattr_name() const {
    // The name is the prefix plus 64 + 1 + 32 characters, the shape parse_xattr_name checks.
    return std::string(kHistoryContentPrefix) + hex(content_hash.data(), 32) + "." + version_id.to_plain_string();
}

std::optional<FileHistoryContentQueryV1> FileHistoryContentQueryV1::parse_xattr_name(std::string_view n) {
    if (!n.starts_with(kHistoryContentPrefix)) return std::nullopt;
    n.remove_prefix(kHistoryContentPrefix.size());
    // 97 characters: 64 hex digits, a dot at index 64, then 32 for the version.
    if (n.size() != 64 + 1 + 32 || n[64] != '.') return std::nullopt;
    auto hash = key_from_hex(n.substr(0, 64));
    auto version = plain_uuid(n.substr(65));
    if (!hash || !version) return std::nullopt;
    return FileHistoryContentQueryV1{*hash, *version};
}

// ---- JSON ---------------------------------------------------------------------------------

std::expected<FileRestoreReviewV1, std::string> decode_restore_review(std::string_view text) {
    return guarded<FileRestoreReviewV1>(text, [](const json& o) {
        auto r = review_of(o);
        // review_of leaves the value unchecked, so this top-level decoder checks it.
        if (r.schema_version != 1) bad("unsupported schema_version");
        return r;
    });
}

std::expected<CheckedHistoryReviewResponseV1, std::string> decode_review_response(std::string_view text) {
    return guarded<CheckedHistoryReviewResponseV1>(text, [](const json& o) {
        CheckedHistoryReviewResponseV1 r;
        r.schema_version = schema_one(o);
        // Both lambdas return the variant type, so the two branches of result_of yield the same
        // type.
        r.result = result_of(
            o, [](const json& v) -> decltype(r.result) { return review_of(v); },
            [](const json& v) -> decltype(r.result) { return outcome_of(v); });
        return r;
    });
}

std::expected<CheckedHistoryResponseV1, std::string> decode_checked_response(std::string_view text) {
    return guarded<CheckedHistoryResponseV1>(text, [](const json& o) {
        CheckedHistoryResponseV1 r;
        r.schema_version = schema_one(o);
        // The outcome is an object under "outcome", whose own "outcome" member names its kind.
        r.outcome = outcome_of(member(o, "outcome"));
        return r;
    });
}

std::expected<HistoryRestoreRequest, std::string> decode_restore_request(std::string_view text) {
    return guarded<HistoryRestoreRequest>(text, [](const json& o) {
        HistoryRestoreRequest r;
        r.schema_version = schema_one(o);
        r.intent_id = uuid_at(o, "intent_id");
        r.review = review_of(member(o, "review"));
        const json& op = member(o, "operation");
        // The tag decides which member holds the target: version_id, restore_intent or
        // undo_intent.
        auto tag = string_at(op, "operation");
        if (tag == "restore") r.operation = {RestoreOperationKind::Restore, uuid_at(op, "version_id")};
        else if (tag == "undo") r.operation = {RestoreOperationKind::Undo, uuid_at(op, "restore_intent")};
        else if (tag == "redo") r.operation = {RestoreOperationKind::Redo, uuid_at(op, "undo_intent")};
        else bad("unknown operation");
        return r;
    });
}

std::expected<FileHistoryReadResponseV1, std::string> decode_history_read_response(std::string_view text) {
    return guarded<FileHistoryReadResponseV1>(text, [](const json& o) {
        FileHistoryReadResponseV1 r;
        r.schema_version = schema_one(o);
        r.result = result_of(
            o, [](const json& v) -> decltype(r.result) { return read_value_of(v); },
            [](const json& v) -> decltype(r.result) {
                // The error is a bare string matched exactly against kReadErrorNames, e.g.
                // "TooLarge"; any other string fails.
                auto s = string_of(v);
                for (auto& [k, name] : kReadErrorNames)
                    if (name == s) return k;
                bad("unknown read error");
            });
        return r;
    });
}

std::expected<ContentRevisionV1, std::string> decode_content_revision(std::string_view text) {
    return guarded<ContentRevisionV1>(text, [](const json& o) {
        ContentRevisionV1 r;
        r.schema_version = schema_one(o);
        r.record_id = uuid_at(o, "record_id");
        r.version_id = uuid_at(o, "version_id");
        r.content_hash = key_at(o, "content_hash");
        // byte_len takes the full unsigned 64-bit range.
        r.byte_len = uint_at<std::uint64_t>(o, "byte_len");
        r.metadata_hash = key_at(o, "metadata_hash");
        return r;
    });
}

std::expected<std::string, std::string> encode(const FileRestoreReviewV1& v) {
    return encoded([&] { return review_json(v); });
}

std::expected<std::string, std::string> encode(const CheckedHistoryReviewResponseV1& v) {
    return encoded([&] {
        ojson o;
        o["schema_version"] = v.schema_version;
        ojson r;
        // Whichever alternative the variant holds goes under Ok or Err, the shape result_of
        // expects.
        if (auto* ok = std::get_if<FileRestoreReviewV1>(&v.result)) r["Ok"] = review_json(*ok);
        else r["Err"] = outcome_json(std::get<CheckedHistoryOutcomeV1>(v.result));
        o["result"] = r;
        return o;
    });
}

std::expected<std::string, std::string> encode(const CheckedHistoryResponseV1& v) {
    return encoded([&] {
        ojson o;
        o["schema_version"] = v.schema_version;
        o["outcome"] = outcome_json(v.outcome);
        return o;
    });
}

std::expected<std::string, std::string> encode(const HistoryRestoreRequest& v) {
    return encoded([&] {
        ojson o;
        o["schema_version"] = v.schema_version;
        o["intent_id"] = v.intent_id.to_string();
        o["review"] = review_json(v.review);
        ojson op;
        switch (v.operation.kind) {
            case RestoreOperationKind::Restore:
                op["operation"] = "restore";
                op["version_id"] = v.operation.target.to_string();
                break;
            case RestoreOperationKind::Undo:
                op["operation"] = "undo";
                op["restore_intent"] = v.operation.target.to_string();
                break;
            case RestoreOperationKind::Redo:
                op["operation"] = "redo";
                op["undo_intent"] = v.operation.target.to_string();
                break;
        }
        o["operation"] = op;
        return o;
    });
}

std::expected<std::string, std::string> encode(const FileHistoryReadResponseV1& v) {
    return encoded([&] {
        ojson o;
        o["schema_version"] = v.schema_version;
        ojson r;
        // An error is written as its name, which the decoder matches back against the same table.
        if (auto* err = std::get_if<HistoryReadError>(&v.result)) {
            r["Err"] = std::string(to_string(*err));
        } else {
            ojson val;
            const auto& value = std::get<FileHistoryReadValueV1>(v.result);
            if (auto* p = std::get_if<FileHistoryPageV1>(&value)) {
                val["kind"] = "Page";
                val["scope"] = scope_json(p->scope);
                ojson vs = ojson::array();
                for (auto& ver : p->versions) vs.push_back(version_json(ver));
                val["versions"] = vs;
                val["total_versions"] = p->total_versions;
                ojson heads = ojson::array();
                for (auto& h : p->heads) heads.push_back(h.to_string());
                val["heads"] = heads;
                // Absent ids are written as null, which optional_uuid reads back as nullopt.
                val["current_revision"] = p->current_revision ? ojson(p->current_revision->to_string()) : ojson(nullptr);
                val["next_after"] = p->next_after ? ojson(p->next_after->to_string()) : ojson(nullptr);
            } else {
                const auto& one = std::get<FileHistoryVersionReadV1>(value);
                val["kind"] = "Version";
                val["scope"] = scope_json(one.scope);
                val["version"] = version_json(one.version);
            }
            r["Ok"] = val;
        }
        o["result"] = r;
        return o;
    });
}

std::expected<std::string, std::string> encode(const ContentRevisionV1& v) {
    return encoded([&] {
        ojson o;
        o["schema_version"] = v.schema_version;
        o["record_id"] = v.record_id.to_string();
        o["version_id"] = v.version_id.to_string();
        o["content_hash"] = key_json(v.content_hash);
        o["byte_len"] = v.byte_len;
        o["metadata_hash"] = key_json(v.metadata_hash);
        return o;
    });
}

}  // namespace collab_types
