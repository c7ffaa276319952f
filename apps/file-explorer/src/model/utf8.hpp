#pragma once
#include <string>
#include <string_view>

namespace files::text {

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// A name as it is drawn: characters that would hide or reorder what is shown (control characters,
// bidirectional embeddings, overrides and isolates, line separators) become visible symbols, a tab
// "\u2192" and the rest a dotted box. Takes valid UTF-8 (a lossy name).
std::string with_visible_controls(std::string_view name);

}  // namespace files::text
