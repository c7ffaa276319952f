// The portal encoding both ways, and what a decoder must refuse before it trusts a length.
#include "wire/codec.hpp"

#include <gtest/gtest.h>

#include "wire_fixtures.hpp"

#include <functional>

namespace {

using files::testing::hex;
using files::testing::key;
using files::testing::unhex;
using files::testing::uuid;


// Builds a byte string from integers, so cases can hold 00 and bytes above 7f without string
// escapes.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(char(c));
    return s;
}

TEST(Wire, EncodesEachKindAsTheTableSays) {
    // Integers are base-128 varints, low seven bits first with the top bit marking that more
    // follow: 300 is 0x2c plus 2 times 128, giving ac 02, and 129 gives 81 01. Text and UUIDs
    // carry a byte-length prefix, so "hé" is 03 and three UTF-8 bytes; an option is 00, or 01 and
    // its value.
    struct Case {
        const char* what;
        std::function<void(wire::Writer&)> write;
        const char* hex;
    } cases[] = {
        {"zero", [](wire::Writer& w) { w.u16(0); }, "00"},
        {"300", [](wire::Writer& w) { w.u32(300); }, "ac 02"},
        {"u16 max", [](wire::Writer& w) { w.u16(65535); }, "ff ff 03"},
        {"u64 max", [](wire::Writer& w) { w.u64(~0ull); }, "ff ff ff ff ff ff ff ff ff 01"},
        {"bools", [](wire::Writer& w) { w.boolean(false); w.boolean(true); }, "00 01"},
        {"text", [](wire::Writer& w) { w.text("hé"); }, "03 68 c3 a9"},
        {"uuid", [](wire::Writer& w) { wire::Uuid u{}; u[15] = 7; w.uuid(u); },
         "10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 07"},
        {"options", [](wire::Writer& w) { w.opt_u64(std::nullopt); w.opt_u32(5); }, "00 01 05"},
        {"variant and count", [](wire::Writer& w) { w.variant(2); w.count(129); }, "02 81 01"},
    };
    // A fresh writer per case, so bytes() holds only what that case wrote.
    for (const auto& c : cases) {
        wire::Writer w;
        c.write(w);
        EXPECT_EQ(hex(w.bytes()), c.hex) << c.what;
    }
}

TEST(Wire, ReadsBackWhatItWrites) {
    wire::Writer w;
    wire::Key k;
    // The key holds 0 to 31, so a shifted or reversed read would not compare equal.
    for (std::size_t i = 0; i < 32; ++i) k[i] = std::uint8_t(i);
    w.u16(300);
    // 2^63 needs the last bit a ten-byte u64 varint holds.
    w.u64(1ull << 63);
    w.text("Grüße");
    w.key(k);
    w.opt_u64(42);
    w.boolean(true);
    wire::Reader r(w.bytes());
    EXPECT_EQ(r.u16(), 300);
    EXPECT_EQ(r.u64(), 1ull << 63);
    EXPECT_EQ(r.text(), "Grüße");
    EXPECT_EQ(r.key(), k);
    auto o = r.opt_u64();
    ASSERT_TRUE(o);
    EXPECT_EQ(*o, std::optional<std::uint64_t>(42));
    EXPECT_EQ(r.boolean(), true);
    // finish succeeds only when every written byte was read back.
    EXPECT_TRUE(r.finish());
}

TEST(Wire, RefusesWhatDoesNotFitItsType) {
    using R = wire::Reader;
    // Each limit is checked against its type: ff ff 03 decodes to 127 + 127*128 + 3*16384 = 65535,
    // while 04 in the last byte gives 81919. Encodings longer than a type allows fail even when
    // their value is zero, and a u64's tenth byte may carry a single bit, since nine bytes already
    // give 63. Lengths such as 2^62 (0x40 in the ninth byte) are refused against the few bytes
    // that follow.
    struct Case {
        const char* what;
        std::string in;
        std::function<bool(R&)> read;  // true when the read succeeded
    } cases[] = {
        {"u16 of 3 bytes at the edge passes", bytes({0xff, 0xff, 0x03}), [](R& r) { return r.u16().has_value(); }},
        {"u16 past its maximum", bytes({0xff, 0xff, 0x04}), [](R& r) { return r.u16().has_value(); }},
        {"u16 of 4 bytes", bytes({0x80, 0x80, 0x80, 0x00}), [](R& r) { return r.u16().has_value(); }},
        {"u32 of 6 bytes", bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x00}), [](R& r) { return r.u32().has_value(); }},
        {"u64 of 11 bytes", bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}),
         [](R& r) { return r.u64().has_value(); }},
        {"u64 whose tenth byte overflows", bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}),
         [](R& r) { return r.u64().has_value(); }},
        {"bool byte 02", bytes({0x02}), [](R& r) { return r.boolean().has_value(); }},
        {"option byte 02", bytes({0x02, 0x05}), [](R& r) { return r.opt_u32().has_value(); }},
        {"bad UTF-8", bytes({0x02, 0xc3, 0x28}), [](R& r) { return r.text().has_value(); }},
        {"overlong UTF-8", bytes({0x02, 0xc0, 0xaf}), [](R& r) { return r.text().has_value(); }},
        {"UTF-16 surrogate", bytes({0x03, 0xed, 0xa0, 0x80}), [](R& r) { return r.text().has_value(); }},
        {"text length 2^62 before three bytes",
         bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x40, 'a', 'b', 'c'}),
         [](R& r) { return r.text().has_value(); }},
        {"list count 2^40 before three bytes", bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x20, 1, 2, 3}),
         [](R& r) { return r.count(1).has_value(); }},
        {"UUID length 15", bytes({0x0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         [](R& r) { return r.uuid().has_value(); }},
        {"key of 31 bytes", std::string(31, 'k'), [](R& r) { return r.key().has_value(); }},
        {"variant past the last", bytes({0x06}), [](R& r) { return r.variant(6).has_value(); }},
        {"empty input", "", [](R& r) { return r.u16().has_value(); }},
    };
    // A fresh reader per case, so no case starts partway through another's input.
    for (const auto& c : cases) {
        R r(c.in);
        // Only a case whose description ends in "passes" expects success; every other case expects
        // the read to fail.
        bool want = std::string_view(c.what).ends_with("passes");
        EXPECT_EQ(c.read(r), want) << c.what;
    }
}

TEST(Wire, LeftoverBytesAreNamedByTheirCount) {
    auto in = bytes({0x05, 0x00});  // the reader only views its input
    wire::Reader r(in);
    // Only 05 is consumed, leaving the 00 for finish to report.
    ASSERT_EQ(r.u32(), 5u);
    auto done = r.finish();
    ASSERT_FALSE(done);
    // starts_with, so the message may carry more text after the count.
    EXPECT_TRUE(done.error().text.starts_with("1 trailing bytes after value")) << done.error().text;
}

TEST(Wire, FrameLengthIsBigEndian) {
    // 131072 is 0x00020000, so the four bytes, most significant first, are 00 02 00 00; the
    // overload taking the array reads them back.
    auto b = wire::frame_length(131072);
    EXPECT_EQ(hex(std::string_view(reinterpret_cast<const char*>(b.data()), 4)), "00 02 00 00");
    EXPECT_EQ(wire::frame_length(b), 131072u);
}

}  // namespace
