#pragma once
// The compact binary encoding the local portal services speak: no field names, no padding.
//   unsigned integers  LEB128, at most 3, 5 and 10 bytes for 16, 32 and 64 bits
//   enum               variant index as an integer, then the variant's fields
//   bool               one byte, 00 or 01
//   text               byte length, then UTF-8 bytes
//   UUID               the length 16 (one byte 10), then the 16 bytes in RFC 4122 order
//   key                32 bytes, no length
//   list               element count, then the elements
//   optional           00, or 01 then the value
//   structure          fields in declaration order
// Frames are a 4-byte big-endian length and that many bytes.
//
// The reader never allocates more than the bytes still unread could describe, so a hostile length
// or count costs nothing before it is refused.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wire {

using Uuid = std::array<std::uint8_t, 16>;
using Key = std::array<std::uint8_t, 32>;

// What went wrong, in words for the status line or a log ("1 trailing bytes after value").
struct Error {
    std::string text;
    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

class Writer {
public:
    void u16(std::uint16_t v) { varint(v); }
    void u32(std::uint32_t v) { varint(v); }
    void u64(std::uint64_t v) { varint(v); }
    void variant(std::uint64_t index) { varint(index); }
    void count(std::size_t n) { varint(n); }
    void boolean(bool v) { out_.push_back(v ? '\1' : '\0'); }
    void text(std::string_view s) {
        count(s.size());
        out_.append(s);
    }
    void uuid(const Uuid& u) {
        varint(16);
        raw(u);
    }
    void key(const Key& k) { raw(k); }
    // The option byte; the value follows when present.
    void present(bool p) { boolean(p); }
    void opt_u32(const std::optional<std::uint32_t>& v) {
        present(v.has_value());
        if (v) u32(*v);
    }
    void opt_u64(const std::optional<std::uint64_t>& v) {
        present(v.has_value());
        if (v) u64(*v);
    }

    const std::string& bytes() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void varint(std::uint64_t v);
    template <std::size_t N>
    void raw(const std::array<std::uint8_t, N>& a) {
        out_.append(reinterpret_cast<const char*>(a.data()), N);
    }
    std::string out_;
};

class Reader {
public:
    explicit Reader(std::string_view bytes) : p_(bytes) {}

    Result<std::uint16_t> u16();
    Result<std::uint32_t> u32();
    Result<std::uint64_t> u64();
    // A variant index below `variants`; any other is an error.
    Result<std::uint64_t> variant(std::uint64_t variants);
    // An element count whose elements, each at least `min_element_bytes` long, fit in what is left.
    Result<std::size_t> count(std::size_t min_element_bytes);
    Result<bool> boolean();
    Result<bool> present();  // the option byte
    Result<std::string> text();  // valid UTF-8 only
    Result<Uuid> uuid();
    Result<Key> key();
    Result<std::optional<std::uint32_t>> opt_u32();
    Result<std::optional<std::uint64_t>> opt_u64();
    // The value must have been the whole input.
    Result<void> finish() const;

    std::size_t left() const { return p_.size() - at_; }

private:
    Result<std::uint64_t> varint(int max_bytes, std::uint64_t max_value);
    Result<std::string_view> take(std::size_t n);
    std::string_view p_;
    std::size_t at_ = 0;
};

inline constexpr std::size_t kFrameLengthBytes = 4;
std::array<std::uint8_t, 4> frame_length(std::uint32_t n);
std::uint32_t frame_length(const std::array<std::uint8_t, 4>& b);

bool is_valid_utf8(std::string_view s);

}  // namespace wire
