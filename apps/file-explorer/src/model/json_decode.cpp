/*
 * Strict JSON parsing and typed field access for the decoders. parse refuses inputs the reader
 * would silently reinterpret, pre-scans nesting depth, and then parses with a callback that
 * detects duplicate keys. Decoder's accessors never throw: on a missing member or a wrong type
 * they clear one shared flag and return a neutral value. A decoder can therefore read every field
 * unconditionally and check ok() once at the end.
 */
#include "model/json_decode.hpp"

#include <vector>

namespace files::model::json_decode {

namespace {

const json& null_value() {
    static const json v;
    return v;
}

const json& empty_array() {
    static const json v = json::array();
    return v;
}

// A character scan before the real parse, so deep nesting is refused without recursing into it.
// Brackets inside strings are not counted, and a backslash skips the next character. Example:
// [[1]] with max_depth 1 fails at the second bracket.
bool nesting_within(std::string_view t, int max_depth) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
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

}  // namespace

std::optional<json> parse(std::string_view text, int max_depth) {
    // The reader takes a NUL for the end of the input and skips a byte-order mark. Neither has a
    // place in a document, and whatever follows a NUL would go unread.
    if (text.find('\0') != text.npos || text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    if (!nesting_within(text, max_depth)) return std::nullopt;
    // The reader keeps the last of duplicated members; a document saying two things is refused.
    // Keys are counted per open object: fewer members than keys at its end means a duplicate.
    std::vector<size_t> keys;
    bool duplicate = false;
    // Example: {"a":1,"a":2} raises two key events, but the finished object holds one member, so a
    // duplicate is marked. Returning true keeps every value.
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
    try {
        json j = json::parse(text.begin(), text.end(), count, /*allow_exceptions=*/false);
        if (j.is_discarded() || duplicate) return std::nullopt;
        return j;
    } catch (...) {
        return std::nullopt;
    }
}

const json& Decoder::member(const json& obj, const char* key) {
    // The comma operator records the failure and still returns the shared null, so chained
    // accessors fail on type instead of crashing.
    if (!obj.is_object()) return fail(), null_value();
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return fail(), null_value();
    return *it;
}

const json* Decoder::optional_member(const json& obj, const char* key) {
    if (!obj.is_object()) return fail(), nullptr;
    auto it = obj.find(key);
    // Missing and null both mean absent and do not fail; only a non-object container fails.
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string Decoder::string(const json& v) {
    if (!v.is_string()) return fail(), std::string();
    return v.get_ref<const std::string&>();
}

std::optional<std::string> Decoder::optional_string(const json& obj, const char* key) {
    const json* v = optional_member(obj, key);
    if (!v) return std::nullopt;
    return string(*v);
}

bool Decoder::boolean(const json& obj, const char* key) {
    const json& v = member(obj, key);
    if (!v.is_boolean()) return fail(), false;
    return v.get<bool>();
}

Key32 Decoder::bytes32(const json& v) {
    Key32 out{};
    if (!v.is_array() || v.size() != out.size()) return fail(), out;
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint<std::uint8_t>(v[i]);
    return out;
}

std::optional<Key32> Decoder::optional_bytes32(const json& obj, const char* key) {
    const json* v = optional_member(obj, key);
    if (!v) return std::nullopt;
    return bytes32(*v);
}

Uuid Decoder::uuid(const json& v) {
    if (!v.is_string()) return fail(), Uuid{};
    auto u = Uuid::parse(v.get_ref<const std::string&>());
    if (!u) return fail(), Uuid{};
    return *u;
}

// An over-long or non-array member fails and yields the shared empty array, so a loop over it runs
// zero times.
const json& Decoder::array(const json& obj, const char* key, size_t max_items) {
    const json& v = member(obj, key);
    if (!v.is_array() || v.size() > max_items) return fail(), empty_array();
    return v;
}

// A non-string element fails the decoder and contributes an empty string.
std::vector<std::string> Decoder::strings(const json& obj, const char* key, size_t max_items) {
    std::vector<std::string> out;
    for (const auto& s : array(obj, key, max_items)) out.push_back(string(s));
    return out;
}

}  // namespace files::model::json_decode
