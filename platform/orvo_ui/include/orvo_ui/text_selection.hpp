#pragma once
// Text the user takes away from the window.
#include <string_view>

namespace orvo_ui::text_selection {

// Puts the text on the desktop's clipboard, replacing what was there.
void clipboard_copy(std::string_view text);

}  // namespace orvo_ui::text_selection
