#include "model/utf8.hpp"

#include <cstdint>

namespace files::text {

namespace {

struct Sequence {
    size_t length;  // bytes taken: the whole sequence, or the maximal subpart to replace
    bool valid;
};

// The sequence at i. An invalid one is the longest prefix that could still have begun a valid
// sequence, at least one byte: each such maximal subpart becomes one U+FFFD, as standard decoders
// do (a surrogate ED A0 80 is three, E0 80 is two, a truncated F0 9F 98 is one).
Sequence sequence_at(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return std::uint8_t(s[k]); };
    std::uint8_t c = b(i);
    if (c < 0x80) return {1, true};
    size_t n;
    std::uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;  // overlong
        if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;  // overlong
        if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
        return {1, false};
    }
    if (i + 1 >= s.size() || b(i + 1) < lo || b(i + 1) > hi) return {1, false};
    for (size_t k = 2; k < n; ++k)
        if (i + k >= s.size() || b(i + k) < 0x80 || b(i + k) > 0xBF) return {k, false};
    return {n, true};
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        if (std::uint8_t(s[i]) < 0x80) {
            ++i;
            continue;
        }
        Sequence q = sequence_at(s, i);
        if (!q.valid) return false;
        i += q.length;
    }
    return true;
}

std::string lossy_utf8(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    for (size_t i = 0; i < s.size();) {
        Sequence q = sequence_at(s, i);
        if (q.valid)
            out.append(s.substr(i, q.length));
        else
            out += "\xEF\xBF\xBD";
        i += q.length;
    }
    return out;
}

namespace {

// The code point at i and its length; 0 when the bytes there are cut short.
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
    auto b = [&](size_t k) { return char32_t(std::uint8_t(s[k])); };
    char32_t c = b(i);
    len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + len > s.size()) return len = 0, 0;
    switch (len) {
        case 1: return c;
        case 2: return ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
        case 3: return ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
        default: return ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
    }
}

bool hides_or_reorders(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string with_visible_controls(std::string_view name) {
    std::string out;
    size_t done = 0;  // bytes of name already copied to out
    for (size_t i = 0; i < name.size();) {
        size_t len = 0;
        char32_t c = decode_at(name, i, len);
        if (len == 0) break;  // cut short: the caller passed bytes, not text
        if (hides_or_reorders(c)) {
            out.append(name.substr(done, i - done));
            out += c == U'\t' ? "\u2192" : "\u2B1A";
            done = i + len;
        }
        i += len;
    }
    if (done == 0) return std::string(name);
    out.append(name.substr(done));
    return out;
}

}  // namespace files::text
