/*
 * Reads and writes the trusted identity directory as JSON with nlohmann. Decoding first screens
 * the text for NUL bytes and depth, parses it with a callback that detects duplicate member names,
 * and then lets an integer schema_version choose v1_of or v2_of. These walk the tree with typed
 * accessors that throw Bad at the first wrong member, and the entry point turns that or any
 * std::exception into an error value. Decoding does not call validate. Encoding builds
 * ordered_json objects so members come out in declaration order.
 */
#include <nlohmann/json.hpp>

#include <limits>

#include "orvo_user_identity/trusted_identity.hpp"

namespace orvo_user_identity {

namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

// Thrown only inside this file; the entry point catches it.
struct Bad {
    // Not derived from std::exception, so its own handler catches it, and its text becomes the
    // returned error.
    std::string what;
};
[[noreturn]] void bad(std::string what) { throw Bad{std::move(what)}; }

// The documents are five levels deep. The reader does not recurse, but a value nested
// 100,000 deep is no directory whatever it holds, and is refused before it is built.
constexpr int kMaxDepth = 16;

// Counts bracket depth only outside strings; a backslash skips the next byte so an escaped quote
// does not end a string. With kMaxDepth 16, seventeen nested '[' are refused. The text is not
// checked as JSON here, and the parser still rejects malformed input.
bool nesting_within(std::string_view t, int max_depth) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

json parse(std::string_view text) {
    // The reader takes a NUL for the end of the input; what follows it would go unread.
    if (text.find('\0') != text.npos) bad("not JSON");
    if (!nesting_within(text, kMaxDepth)) bad("nested too deeply");
    // A member named twice leaves the last; a document that says two things is refused. An
    // object with fewer members than keys read had one named twice.
    std::vector<size_t> keys;
    bool duplicate = false;
    // keys holds one counter per open object, and arrays add none. At object_end, parsed is the
    // finished object: {"a":1,"a":2} reads 2 keys but holds 1 member, so it is flagged. Returning
    // true keeps every value.
    auto count = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: keys.push_back(0); break;
            case json::parse_event_t::key:
                if (!keys.empty()) ++keys.back();
                break;
            case json::parse_event_t::object_end:
                if (keys.empty() || parsed.size() != keys.back()) duplicate = true;
                if (!keys.empty()) keys.pop_back();
                break;
            default: break;
        }
        return true;
    };
    // With exceptions off, a syntax error gives a discarded value instead of a throw.
    json j = json::parse(text.begin(), text.end(), count, /*allow_exceptions=*/false);
    if (j.is_discarded()) bad("not JSON");
    if (duplicate) bad("a member is named twice");
    return j;
}

// A member that is JSON null is reported as missing; a non-object, such as a human entry that is a
// number, throws instead.
const json& member(const json& o, const char* key) {
    if (!o.is_object()) bad("not an object");
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) bad(std::string("missing ") + key);
    return *it;
}
// The pointer refers into o and is valid only while o lives.
const json* optional_member(const json& o, const char* key) {
    if (!o.is_object()) bad("not an object");
    auto it = o.find(key);
    return it == o.end() || it->is_null() ? nullptr : &*it;
}

template <typename U>
U uint_of(const json& v, const char* what) {
    // nlohmann stores non-negative integers as unsigned, so negatives and floats such as 1.0 fail
    // here. Too-large values fail the range check, such as 256 for a byte or 70000 for a uint16_t
    // schema version.
    if (!v.is_number_unsigned()) bad(std::string(what) + " is not an unsigned number");
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<U>::max()) bad(std::string(what) + " is out of range");
    return U(n);
}
template <typename U>
U uint_at(const json& o, const char* key) {
    return uint_of<U>(member(o, key), key);
}
std::string string_at(const json& o, const char* key) {
    const json& v = member(o, key);
    if (!v.is_string()) bad(std::string(key) + " is not a string");
    return v.get<std::string>();
}
bool bool_at(const json& o, const char* key) {
    const json& v = member(o, key);
    if (!v.is_boolean()) bad(std::string(key) + " is not a bool");
    return v.get<bool>();
}
const json& array_at(const json& o, const char* key) {
    const json& v = member(o, key);
    if (!v.is_array()) bad(std::string(key) + " is not a list");
    return v;
}
template <size_t N>
std::array<std::uint8_t, N> bytes_at(const json& o, const char* key) {
    const json& v = member(o, key);
    if (!v.is_array() || v.size() != N) bad(std::string(key) + " is not " + std::to_string(N) + " bytes");
    std::array<std::uint8_t, N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = uint_of<std::uint8_t>(v[i], key);
    return out;
}

// Members are read in this order, and the first missing or mistyped one is the error. A missing
// capabilities object or any one of its four bools fails.
DeviceCert cert_of(const json& o) {
    DeviceCert c;
    c.user_public_key = bytes_at<32>(o, "user_public_key");
    c.device_public_key = bytes_at<32>(o, "device_public_key");
    c.device_label = string_at(o, "device_label");
    const json& caps = member(o, "capabilities");
    c.capabilities.can_own_workspaces = bool_at(caps, "can_own_workspaces");
    c.capabilities.can_admit_devices = bool_at(caps, "can_admit_devices");
    c.capabilities.can_act_as_host = bool_at(caps, "can_act_as_host");
    c.capabilities.can_read_all_workspaces = bool_at(caps, "can_read_all_workspaces");
    c.issued_at_ns = uint_at<std::uint64_t>(o, "issued_at_ns");
    if (const json* e = optional_member(o, "expires_at_ns")) c.expires_at_ns = uint_of<std::uint64_t>(*e, "expires_at_ns");
    c.signature = bytes_at<64>(o, "signature");
    return c;
}

TrustedIdentityProjectionV1 v1_of(const json& o) {
    TrustedIdentityProjectionV1 p;
    // decode has already seen 1 here; names are kept untrimmed and keys unchecked.
    p.schema_version = uint_at<std::uint16_t>(o, "schema_version");
    const json& humans = array_at(o, "humans");
    p.humans.reserve(humans.size());
    for (const json& h : humans)
        p.humans.push_back({bytes_at<32>(h, "root_public_key"), string_at(h, "display_name")});
    return p;
}

TrustedIdentityProjectionV2 v2_of(const json& o) {
    TrustedIdentityProjectionV2 p;
    p.schema_version = uint_at<std::uint16_t>(o, "schema_version");
    const json& humans = array_at(o, "humans");
    p.humans.reserve(humans.size());
    for (const json& h : humans) {
        GovernedHumanIdentityV2 human{bytes_at<32>(h, "root_public_key"), string_at(h, "display_name"), {}};
        // Schema 2 needs devices on every human, even an empty list.
        const json& devices = array_at(h, "devices");
        human.devices.reserve(devices.size());
        for (const json& d : devices) human.devices.push_back({cert_of(member(d, "certificate"))});
        p.humans.push_back(std::move(human));
    }
    return p;
}

template <size_t N>
ojson bytes_json(const std::array<std::uint8_t, N>& a) {
    ojson out = ojson::array();
    for (auto b : a) out.push_back(b);
    return out;
}

}  // namespace

std::expected<TrustedIdentityProjection, std::string> decode_trusted_identity_projection(std::string_view text) {
    try {
        const json j = parse(text);
        // Only an integer chooses the layout: 1.0, "2", -1 and a missing member do not.
        const json* schema = j.is_object() ? optional_member(j, "schema_version") : nullptr;
        if (!schema || !schema->is_number_integer())
            return std::unexpected("no schema version");
        // -1 is an integer but not unsigned, so it passes the check above and ends as "unsupported
        // schema version"; 1.0 ends as "no schema version".
        if (schema->is_number_unsigned() && schema->get<std::uint64_t>() == 1) return v1_of(j);
        if (schema->is_number_unsigned() && schema->get<std::uint64_t>() == 2) return v2_of(j);
        return std::unexpected("unsupported schema version");
    } catch (const Bad& b) {
        return std::unexpected(b.what);
    } catch (const std::exception& e) {
        // Catches anything else the library throws, such as a type error or bad_alloc.
        return std::unexpected(e.what());
    }
}

// Compact output; the replace handler writes U+FFFD for invalid UTF-8 in a name instead of
// throwing, so such a name does not survive a round trip byte for byte.
std::string encode_json(const TrustedIdentityProjectionV1& p) {
    ojson humans = ojson::array();
    for (const auto& h : p.humans) {
        ojson o = ojson::object();
        o["root_public_key"] = bytes_json(h.root_public_key);
        o["display_name"] = h.display_name;
        humans.push_back(std::move(o));
    }
    ojson doc = ojson::object();
    doc["schema_version"] = p.schema_version;
    doc["humans"] = std::move(humans);
    return doc.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

std::string encode_json(const TrustedIdentityProjectionV2& p) {
    ojson humans = ojson::array();
    for (const auto& h : p.humans) {
        ojson devices = ojson::array();
        for (const auto& d : h.devices) {
            const DeviceCert& c = d.certificate;
            ojson caps = ojson::object();
            caps["can_own_workspaces"] = c.capabilities.can_own_workspaces;
            caps["can_admit_devices"] = c.capabilities.can_admit_devices;
            caps["can_act_as_host"] = c.capabilities.can_act_as_host;
            caps["can_read_all_workspaces"] = c.capabilities.can_read_all_workspaces;
            ojson cert = ojson::object();
            cert["user_public_key"] = bytes_json(c.user_public_key);
            cert["device_public_key"] = bytes_json(c.device_public_key);
            cert["device_label"] = c.device_label;
            cert["capabilities"] = std::move(caps);
            cert["issued_at_ns"] = c.issued_at_ns;
            // An absent expiry is left out, which decoding reads back as absent, keeping the round
            // trip.
            if (c.expires_at_ns) cert["expires_at_ns"] = *c.expires_at_ns;
            cert["signature"] = bytes_json(c.signature);
            ojson dev = ojson::object();
            dev["certificate"] = std::move(cert);
            devices.push_back(std::move(dev));
        }
        ojson o = ojson::object();
        o["root_public_key"] = bytes_json(h.root_public_key);
        o["display_name"] = h.display_name;
        o["devices"] = std::move(devices);
        humans.push_back(std::move(o));
    }
    ojson doc = ojson::object();
    doc["schema_version"] = p.schema_version;
    doc["humans"] = std::move(humans);
    return doc.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

}  // namespace orvo_user_identity
