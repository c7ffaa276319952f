/*
 * Checks ActionAddress, the text form of an operation plus a list of byte-string values. encode
 * must give printable ASCII with no spaces, and decode must give back exactly the operation and
 * values. Encoding a decoded result must reproduce the same text, so each action has one spelling
 * and decode refuses every other text. Fixed cases cover awkward payloads, distinct addresses and
 * malformed input, and a seeded random sweep checks that anything decode accepts re-encodes to
 * itself.
 */
#include "orvo_actions/address.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using orvo_actions::ActionAddress;
using namespace std::string_literals;

// True only when every byte lies in 0x21..0x7E; space, control bytes and every byte from 0x7F up
// fail.
bool printable_ascii_without_space(const std::string& s) {
    for (unsigned char c : s) {
        if (c <= 0x20 || c >= 0x7F) return false;
    }
    return true;
}

std::string all_bytes() {
    std::string s;
    // Gives all 256 byte values in order, NUL included.
    for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
    return s;
}

TEST(ActionAddress, RoundTripsAwkwardPayloadsByteForByte) {
    struct Case {
        const char* what;
        std::string operation;
        std::vector<std::string> values;
    };
    // The cases use the format's own separators, escape marks, empty values, embedded NULs,
    // payloads of a megabyte and a thousand values.
    const std::vector<Case> cases = {
        {"no values", "files.refresh", {}},
        {"one empty value", "files.refresh", {""}},
        {"two empty values", "files.refresh", {"", ""}},
        {"plain path", "files.open", {"/home/ana/plan.txt"}},
        {"not UTF-8", "files.rename", {"/tmp/caf\xE9.txt", "\xFF\xFE\x80"}},
        {"percent signs", "files.rename", {"%", "%25", "100%", "%41"}},
        {"slashes", "files.open", {"/", "//a", "/../a", "a/"}},
        {"NUL inside and alone", "files.open", {"a\0b"s, "\0"s, "\0\0"s}},
        {"separators of the format", "files.open", {"?", "&", "a?b&c", "=", "#", "+", " ", "a b"}},
        {"unicode", "files.rename", {"Übersicht – ファイル 📁"}},
        {"every byte", "files.open", {all_bytes()}},
        {"very long", "files.open", {std::string(1 << 20, 'x') + "\xC3", std::string(70000, '%')}},
        {"many values", "files.remote-dav",
         std::vector<std::string>(1000, "v&?")},
        {"awkward operation", "op?with&odd\xFF"s + "\0"s, {"x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case checks three properties: the text is plain ASCII, decoding restores the input,
        // and re-encoding restores the text.
        auto text = ActionAddress::encode(c.operation, c.values);
        EXPECT_TRUE(printable_ascii_without_space(text));
        auto back = ActionAddress::decode(text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->operation, c.operation);
        EXPECT_EQ(back->values, c.values);
        EXPECT_EQ(ActionAddress::encode(back->operation, back->values), text);
    }
}

TEST(ActionAddress, DistinctActionsHaveDistinctAddresses) {
    auto enc = [](std::string op, std::vector<std::string> v) { return ActionAddress::encode(op, v); };
    // No values gives the bare operation; values follow a ? joined by &, with other bytes escaped
    // as upper-case %XX.
    EXPECT_EQ(enc("files.new-folder", {}), "files.new-folder");
    EXPECT_EQ(enc("files.open", {"a b", "c&d"}), "files.open?a%20b&c%26d");
    EXPECT_EQ(enc("files.open", {"\xFF"}), "files.open?%FF");

    // Each pair here differs in a way a looser encoding could collapse: no values against one
    // empty value, one value holding & against two values, an escape against a literal, or letter
    // case.
    const std::vector<std::string> addresses = {
        enc("a", {}),          enc("a", {""}),     enc("a", {"", ""}), enc("a", {"b", "c"}),
        enc("a", {"b&c"}),     enc("a", {"b", ""}), enc("a", {"", "b"}), enc("a?b", {}),
        enc("a", {"b"}),       enc("a", {"%62"}),  enc("a", {"B"}),
    };
    // Every pair is compared once, so one collision names both indices.
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        for (std::size_t j = i + 1; j < addresses.size(); ++j) {
            EXPECT_NE(addresses[i], addresses[j]) << i << " and " << j;
        }
    }
}

TEST(ActionAddress, MalformedAddressesDecodeToAnError) {
    // Each text breaks the single spelling: it has an empty operation, a cut or non-hex escape,
    // lower-case hex, an escape that is not needed, a raw separator or space, a raw non-ASCII
    // byte, or a control byte.
    const std::vector<std::string> bad = {
        "",
        "?",
        "?x",
        "%",
        "files open",
        "files.open?a b",
        "files.open?a%",
        "files.open?a%4",
        "files.open?%4G",
        "files.open?%2f",       // lower-case hex: not the one spelling of "/"
        "files.open?%41",       // "A" needs no escape
        "files.open?%%41",
        "files.open?a?b",
        "files.open?a=b",
        "files.open#frag",
        "files.open?caf\xC3\xA9",
        "files.open?\xFF",
        "files.open?a\0b"s,
        "files.open\n",
        "files.open?x&y\r",
        "files.open?" + std::string(1 << 20, 'a') + "%",
        std::string(1 << 20, '%'),
    };
    for (const auto& text : bad) {
        auto r = ActionAddress::decode(text);
        // Only 40 characters are printed, since some texts are a megabyte long.
        EXPECT_FALSE(r) << '"' << text.substr(0, 40) << '"';
        if (!r) {
            EXPECT_FALSE(r.error().empty());
        }
    }
}

// A decoded address is the one spelling encode gives; anything else is refused, never crashes.
TEST(ActionAddress, EveryDecodableTextIsTheEncodingOfWhatItDecodesTo) {
    // The alphabet mixes legal characters with separators, escape pieces, space, a raw 0xFF byte
    // and NUL, so random texts fall on both sides of decode.
    const std::string alphabet = "aZ09-._~%?&AF2f/ =\xFF"s + "\0"s;
    // A fixed seed makes every run draw the same texts.
    std::mt19937 rng(18);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(0, 12);
    int decoded = 0;
    for (int i = 0; i < 50000; ++i) {
        std::string text;
        for (int n = length(rng); n > 0; --n) text.push_back(alphabet[pick(rng)]);
        auto r = ActionAddress::decode(text);
        if (!r) continue;
        ++decoded;
        ASSERT_EQ(ActionAddress::encode(r->operation, r->values), text);
    }
    EXPECT_GT(decoded, 1000);  // the sample reached the accepting paths, not only refusals

    // Cut short inside a longer buffer, an address never borrows the bytes beyond its end.
    const std::string whole = ActionAddress::encode("files.rename", std::vector<std::string>{"/a b/\xFF", "c%"});
    // Every prefix is a view into the same buffer; an accepted prefix must re-encode to exactly
    // its n bytes.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        std::string_view prefix(whole.data(), n);
        auto r = ActionAddress::decode(prefix);
        if (r) {
            EXPECT_EQ(ActionAddress::encode(r->operation, r->values), prefix);
        }
    }

    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 5000; ++i) {
        // length modulo 4 gives zero to three values, each made of 0 to 12 random bytes.
        std::vector<std::string> values(static_cast<std::size_t>(length(rng)) % 4);
        for (auto& v : values) {
            for (int n = length(rng); n > 0; --n) v.push_back(static_cast<char>(byte(rng)));
        }
        auto back = ActionAddress::decode(ActionAddress::encode("files.open", values));
        ASSERT_TRUE(back);
        ASSERT_EQ(back->values, values);
    }
}

}  // namespace
