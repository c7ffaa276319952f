#include "model/utf8.hpp"

#include <cstdint>

namespace files::text {

namespace {

// Length of the valid sequence starting at i, or 0 (maximal-subpart rule: 1 byte is replaced).
size_t valid_len(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return std::uint8_t(s[k]); };
    std::uint8_t c = b(i);
    if (c < 0x80) return 1;
    size_t n;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else
        return 0;
    if (i + n > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        if (std::uint8_t(s[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t n = valid_len(s, i);
        if (!n) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t n = valid_len(s, i);
        if (n) {
            out.append(s.substr(i, n));
            i += n;
            continue;
        }
        out += "\xEF\xBF\xBD";
        // Skip the maximal prefix of a would-be sequence as one replacement.
        size_t j = i + 1;
        std::uint8_t c = std::uint8_t(s[i]);
        size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
        while (j < s.size() && j < i + want && (std::uint8_t(s[j]) & 0xC0) == 0x80) ++j;
        i = (want > 1 && j > i + 1) ? j : i + 1;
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
