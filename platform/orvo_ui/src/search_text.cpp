/*
 * Splits text into lower-case search words, dropping punctuation and accents. Pure ASCII text
 * takes a fast path where A to Z are lowered, digits and letters kept, and any other byte ends a
 * word. Other text is case-folded with NFKC, decomposed with NFD, and stripped of combining marks,
 * then letters, numbers and spacing marks are re-encoded as UTF-8. The ICU normalizers load once;
 * if they are unavailable or fail, the ASCII path runs and non-ASCII bytes act as separators.
 */
#include "search_text.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>

namespace orvo_ui::search::detail {
namespace {

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Most names and paths are ASCII, where folding is plain lower-casing.
void append_ascii_words(std::string_view text, std::vector<std::string>& out) {
    // Example: "Save-As2" gives "save" and "as2".
    std::string word;
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') {
            word.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            word.push_back(c);
        } else if (!word.empty()) {
            out.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
}

// Writes one code point as 1 to 4 UTF-8 bytes by its range. Example: 0x434 gives 0xD0 0xB4.
void append_utf8(std::string& s, UChar32 c) {
    if (c < 0x80) {
        s.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        s.push_back(static_cast<char>(0xC0 | (c >> 6)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        s.push_back(static_cast<char>(0xE0 | (c >> 12)));
        s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        s.push_back(static_cast<char>(0xF0 | (c >> 18)));
        s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

struct Normalizers {
    const icu::Normalizer2* casefold = nullptr;  // NFKC_Casefold: also drops default ignorables
    const icu::Normalizer2* nfd = nullptr;
    bool ok = false;
};

// Loaded once on first use; a failure leaves ok false for every later call.
const Normalizers& normalizers() {
    static const Normalizers n = [] {
        Normalizers r;
        UErrorCode err = U_ZERO_ERROR;
        // One error code spans both calls, so a failure in either makes ok false.
        r.casefold = icu::Normalizer2::getNFKCCasefoldInstance(err);
        r.nfd = icu::Normalizer2::getNFDInstance(err);
        r.ok = U_SUCCESS(err) && r.casefold && r.nfd;
        return r;
    }();
    return n;
}

}  // namespace

void append_words(std::string_view text, std::vector<std::string>& out) {
    const Normalizers& n = normalizers();
    // Without ICU's data non-ASCII characters only separate words.
    if (is_ascii(text) || !n.ok) return append_ascii_words(text, out);
    UErrorCode err = U_ZERO_ERROR;
    // Clipped because ICU string lengths are int32_t.
    auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), length));
    // Folding comes first; NFD then splits accented letters into a base letter and a combining
    // mark, which the loop drops.
    icu::UnicodeString folded = n.nfd->normalize(n.casefold->normalize(source, err), err);
    if (U_FAILURE(err)) return append_ascii_words(text, out);

    std::string word;
    for (int32_t i = 0; i < folded.length();) {
        UChar32 c = folded.char32At(i);
        i += U16_LENGTH(c);
        auto mask = U_GET_GC_MASK(c);
        if (mask & (U_GC_MN_MASK | U_GC_ME_MASK)) continue;  // accents go, the letter stays
        if (mask & (U_GC_L_MASK | U_GC_N_MASK | U_GC_MC_MASK)) {
            append_utf8(word, c);
        } else if (!word.empty()) {
            out.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
}

}  // namespace orvo_ui::search::detail
