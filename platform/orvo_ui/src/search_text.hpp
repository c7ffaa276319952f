#pragma once
// Normalised words of searchable text: shared by what the catalogue stores and what a user types.
#include <string>
#include <string_view>
#include <vector>

namespace orvo_ui::search::detail {

// Appends the words of text to out, in order: compatibility-decomposed, case-folded, without
// accents and invisible format characters, split at everything but letters, digits and spacing
// marks. Invalid UTF-8 counts as a separator.
void append_words(std::string_view text, std::vector<std::string>& out);

inline std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> out;
    append_words(text, out);
    return out;
}

}  // namespace orvo_ui::search::detail
