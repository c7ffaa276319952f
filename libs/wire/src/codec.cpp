/*
 * Implements the Writer and Reader of the binary encoding, plus the frame length and UTF-8
 * helpers. Integers use 7 bits per byte, low group first, with the high bit meaning another byte
 * follows. Reader walks a string_view with an offset. Each read checks the bytes left before it
 * consumes any, so a short or lying input gives an Error rather than a read past the end. text
 * relies on is_valid_utf8.
 */
#include "wire/codec.hpp"

#include <algorithm>
#include <limits>

namespace wire {

namespace {
Error ended_early() { return {"the value ends early"}; }
}  // namespace

// The do-while always writes at least one byte, so 0 becomes 00. For 300: the low group 0x2C with
// the continue bit set gives AC, then 300>>7 = 2 gives 02.
void Writer::varint(std::uint64_t v) {
    do {
        std::uint8_t b = v & 0x7f;
        v >>= 7;
        if (v) b |= 0x80;
        out_.push_back(char(b));
    } while (v);
}

// max_bytes bounds the length and max_value bounds the result. For u16 (3, 65535), FF FF 03 gives
// 127 + 127·128 + 3·16384 = 65535. A last byte of 04 gives 81919, which is refused as overflow.
Result<std::uint64_t> Reader::varint(int max_bytes, std::uint64_t max_value) {
    std::uint64_t v = 0;
    for (int i = 0; i < max_bytes; ++i) {
        if (at_ >= p_.size()) return std::unexpected(ended_early());
        auto b = std::uint8_t(p_[at_++]);
        std::uint64_t group = b & 0x7f;
        int shift = 7 * i;
        // The last group of a 64-bit value has room for one bit.
        if (shift == 63 && group > 1) return std::unexpected(Error{"integer overflows its type"});
        v |= group << shift;
        if (!(b & 0x80)) {
            if (v > max_value) return std::unexpected(Error{"integer overflows its type"});
            return v;
        }
    }
    // Longer forms within max_bytes are still accepted: 80 00 reads as 0.
    return std::unexpected(Error{"integer is longer than its type allows"});
}

Result<std::uint16_t> Reader::u16() {
    auto v = varint(3, std::numeric_limits<std::uint16_t>::max());
    if (!v) return std::unexpected(v.error());
    return std::uint16_t(*v);
}
Result<std::uint32_t> Reader::u32() {
    auto v = varint(5, std::numeric_limits<std::uint32_t>::max());
    if (!v) return std::unexpected(v.error());
    return std::uint32_t(*v);
}
Result<std::uint64_t> Reader::u64() { return varint(10, std::numeric_limits<std::uint64_t>::max()); }

// The index is read as a u32, so an index past 2^32−1 fails as overflow before the range check.
Result<std::uint64_t> Reader::variant(std::uint64_t variants) {
    auto v = u32();
    if (!v) return std::unexpected(v.error());
    if (*v >= variants) return std::unexpected(Error{"unknown variant index " + std::to_string(*v)});
    return *v;
}

// With 10 bytes left and min_element_bytes 32, 10/32 is 0, so any nonzero count is refused. A
// minimum of 0 is treated as 1.
Result<std::size_t> Reader::count(std::size_t min_element_bytes) {
    auto n = u64();
    if (!n) return std::unexpected(n.error());
    // Every element takes at least one byte, so a count is never believed past the bytes left.
    if (*n > left() / std::max<std::size_t>(min_element_bytes, 1))
        return std::unexpected(Error{"list of " + std::to_string(*n) + " elements is longer than the value"});
    // This can only fail where size_t is narrower than 64 bits.
    if (*n > std::numeric_limits<std::size_t>::max()) return std::unexpected(Error{"integer overflows its type"});
    return std::size_t(*n);
}

Result<bool> Reader::boolean() {
    if (at_ >= p_.size()) return std::unexpected(ended_early());
    auto b = std::uint8_t(p_[at_++]);
    if (b > 1) return std::unexpected(Error{"invalid bool byte " + std::to_string(b)});
    return b == 1;
}

Result<bool> Reader::present() {
    if (at_ >= p_.size()) return std::unexpected(ended_early());
    auto b = std::uint8_t(p_[at_++]);
    if (b > 1) return std::unexpected(Error{"invalid option byte " + std::to_string(b)});
    return b == 1;
}

// The result is a view into the input, not a copy, so the input must outlive it. Comparing against
// left() avoids overflowing at_ + n.
Result<std::string_view> Reader::take(std::size_t n) {
    if (n > left()) return std::unexpected(ended_early());
    auto s = p_.substr(at_, n);
    at_ += n;
    return s;
}

// The length is checked here as well as in take, so the error names the text's length.
Result<std::string> Reader::text() {
    auto n = u64();
    if (!n) return std::unexpected(n.error());
    if (*n > left()) return std::unexpected(Error{"text of " + std::to_string(*n) + " bytes is longer than the value"});
    auto s = take(std::size_t(*n));
    if (!s) return std::unexpected(s.error());
    if (!is_valid_utf8(*s)) return std::unexpected(Error{"text is not valid UTF-8"});
    return std::string(*s);
}

Result<Uuid> Reader::uuid() {
    auto n = u64();
    if (!n) return std::unexpected(n.error());
    // Only exactly 16 is accepted, which matches the single length byte 10 that Writer::uuid
    // writes.
    if (*n != 16) return std::unexpected(Error{"UUID of " + std::to_string(*n) + " bytes"});
    auto s = take(16);
    if (!s) return std::unexpected(s.error());
    Uuid u;
    for (std::size_t i = 0; i < 16; ++i) u[i] = std::uint8_t((*s)[i]);
    return u;
}

// Keys have no length prefix, so exactly 32 raw bytes are taken.
Result<Key> Reader::key() {
    auto s = take(32);
    if (!s) return std::unexpected(s.error());
    Key k;
    for (std::size_t i = 0; i < 32; ++i) k[i] = std::uint8_t((*s)[i]);
    return k;
}

Result<std::optional<std::uint32_t>> Reader::opt_u32() {
    auto p = present();
    if (!p) return std::unexpected(p.error());
    if (!*p) return std::optional<std::uint32_t>();
    auto v = u32();
    if (!v) return std::unexpected(v.error());
    return std::optional<std::uint32_t>(*v);
}

Result<std::optional<std::uint64_t>> Reader::opt_u64() {
    auto p = present();
    if (!p) return std::unexpected(p.error());
    if (!*p) return std::optional<std::uint64_t>();
    auto v = u64();
    if (!v) return std::unexpected(v.error());
    return std::optional<std::uint64_t>(*v);
}

// This does not consume anything; it only reports how many bytes are still unread.
Result<void> Reader::finish() const {
    if (left() > 0) return std::unexpected(Error{std::to_string(left()) + " trailing bytes after value"});
    return {};
}

// Big-endian: 131072 becomes 00 02 00 00.
std::array<std::uint8_t, 4> frame_length(std::uint32_t n) {
    return {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
}

std::uint32_t frame_length(const std::array<std::uint8_t, 4>& b) {
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

// Lead bytes C0, C1 and F5 to FF are refused outright. C0 and C1 can only start overlong two-byte
// forms, and F5 and above would exceed U+10FFFF.
bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0, n = s.size();
    while (i < n) {
        auto c = std::uint8_t(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        std::uint32_t cp;
        if (c >= 0xc2 && c <= 0xdf) len = 2, cp = c & 0x1f;
        else if (c >= 0xe0 && c <= 0xef) len = 3, cp = c & 0x0f;
        else if (c >= 0xf0 && c <= 0xf4) len = 4, cp = c & 0x07;
        else return false;
        // Checked before any continuation byte is read, so a sequence cut off at the end returns
        // false without reading past the end.
        if (i + std::size_t(len) > n) return false;
        for (int k = 1; k < len; ++k) {
            auto d = std::uint8_t(s[i + std::size_t(k)]);
            if ((d & 0xc0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
            (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        // For example, ED A0 80 decodes to 0xD800, a surrogate, and is refused above before this
        // step.
        i += std::size_t(len);
    }
    return true;
}

}  // namespace wire
