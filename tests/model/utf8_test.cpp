#include "model/utf8.hpp"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <random>

namespace files::text {
namespace {

// U+FFFD written as '?' in the expectations (no input below holds a '?').
std::string with_replacements(std::string_view pattern) {
    std::string out;
    for (char c : pattern) {
        if (c == '?') out += "\xEF\xBF\xBD";
        else out += c;
    }
    return out;
}

TEST(text_utf8, EachMaximalSubpartBecomesOneReplacement) {
    // Expectations as Python's bytes.decode("utf-8", "replace") gives them.
    struct Case {
        const char* bytes;
        const char* expected;
    } cases[] = {
        {"\x80", "?"},
        {"\xBF\x80", "??"},
        {"\xC0\x80", "??"},                 // overlong two-byte lead
        {"\xC1\xBF", "??"},
        {"\xC2", "?"},                      // truncated at the end
        {"\xC2x", "?x"},
        {"\xC2\xC2\xA9", "?\xC2\xA9"},
        {"\xE0\x80x", "??x"},               // E0 takes no 80: two, then x
        {"\xE0\x9F\xBF", "???"},            // overlong three-byte form
        {"\xE0\xA0", "?"},
        {"\xE0\xA0x", "?x"},
        {"\xED\xA0\x80", "???"},            // a surrogate: three, not one
        {"\xED\xBF\xBF", "???"},
        {"\xED\xA0\x80\xED\xB0\x80", "??????"},  // a surrogate pair in CESU-8
        {"\xEF\xBF", "?"},
        {"\xF0\x80\x80\x80", "????"},       // overlong four-byte form
        {"\xF0\x8F\xBF\xBF", "????"},
        {"\xF0\x9F\x98", "?"},
        {"\xF0\x9F\x98x", "?x"},
        {"\xF0\x9F\xF0\x9F\x98\x80", "?\xF0\x9F\x98\x80"},
        {"\xF4\x90\x80\x80", "????"},       // past U+10FFFF
        {"\xF5\x80\x80\x80", "????"},
        {"\xF8\x88\x80\x80\x80", "?????"},
        {"\xFE\xFF", "??"},
        {"\xFF", "?"},
        {"a\x80\x80" "b", "a??b"},
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a???b?c??d"},
    };
    for (const auto& c : cases) {
        std::string_view in(c.bytes);
        std::string want = with_replacements(c.expected);
        EXPECT_FALSE(is_valid_utf8(in)) << c.expected;
        EXPECT_EQ(lossy_utf8(in), want) << "for the bytes giving " << c.expected;
        EXPECT_TRUE(is_valid_utf8(lossy_utf8(in)));
    }
    for (std::string_view valid : {"", "plain", "\xC2\xA9", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80",
                                   "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBD"}) {
        EXPECT_TRUE(is_valid_utf8(valid)) << valid;
        EXPECT_EQ(lossy_utf8(valid), valid);
    }
    EXPECT_EQ(lossy_utf8(std::string_view("a\0b", 3)), std::string_view("a\0b", 3));
}

// ICU's converter with a substitution character follows the same practice: random byte
// strings, weighted to the bytes that matter at sequence boundaries, must decode alike.
TEST(text_utf8, AgreesWithIcuOnRandomBytes) {
    const std::uint8_t pool[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
    std::mt19937 rng(91);
    for (int round = 0; round < 20000; ++round) {
        std::string in(rng() % 12, '\0');
        for (auto& c : in) c = char(pool[rng() % std::size(pool)]);

        std::u16string wide(in.size() + 1, u'\0');
        int32_t wide_len = 0;
        UErrorCode err = U_ZERO_ERROR;
        u_strFromUTF8WithSub(wide.data(), int32_t(wide.size()), &wide_len, in.data(), int32_t(in.size()), 0xFFFD,
                             nullptr, &err);
        ASSERT_TRUE(U_SUCCESS(err));
        std::string expected(wide_len * 3 + 1, '\0');
        int32_t out_len = 0;
        u_strToUTF8(expected.data(), int32_t(expected.size()), &out_len, wide.data(), wide_len, &err);
        ASSERT_TRUE(U_SUCCESS(err));
        expected.resize(size_t(out_len));

        std::string hex;
        for (unsigned char c : in) hex += "0123456789ABCDEF"[c >> 4], hex += "0123456789ABCDEF"[c & 15], hex += ' ';
        ASSERT_EQ(lossy_utf8(in), expected) << hex;
        ASSERT_EQ(is_valid_utf8(in), expected == in) << hex;
    }
}

}  // namespace
}  // namespace files::text
