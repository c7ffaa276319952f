#pragma once

namespace files::toolbar {

// Below this width (logical pixels) Forward, the List/Grid switch and Sort by move from the
// toolbar into the View options menu.
inline constexpr float kCompactWidth = 760;
inline bool is_compact(float toolbar_width) { return toolbar_width < kCompactWidth; }

}  // namespace files::toolbar
