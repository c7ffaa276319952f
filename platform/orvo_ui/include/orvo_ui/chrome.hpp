#pragma once
// Shared surface painters, so every panel and highlight looks the same.
#include <orvo_ui/geometry.hpp>
#include <orvo_ui/theme.hpp>

#include <string_view>

namespace orvo_ui {
class Image;
class Painter;
}

namespace orvo_ui::chrome::shell {

enum class Tier { Hover, Selected, SelectedFocused };

// The highlight under a selected or hovered row or tile.
void selection_tier(Painter& p, const Theme& theme, const Rect& r, float radius, Tier tier);

void panel_shadow(Painter& p, const Theme& theme, const Rect& r, float radius);
void panel_ground(Painter& p, const Theme& theme, const Rect& r, float radius);
void panel_border(Painter& p, const Theme& theme, const Rect& r, float radius);

}  // namespace orvo_ui::chrome::shell

namespace orvo_ui::chrome {

// A thumbnail fitted into a box (aspect kept, centred) on a subtle frame: a checkerboard under
// transparent pixels and a thin outline, so white or clear pictures still read as pictures.
// Answers the rectangle the picture took.
Rect framed_thumbnail(Painter& p, const Theme& theme, const Image& image, const Rect& box, float radius);

// A tooltip: the text on a small panel below and right of the anchor, wrapped to at most a few
// lines and kept inside the window.
void tooltip(Painter& p, const Theme& theme, std::string_view text, Point anchor, const Rect& window);

}  // namespace orvo_ui::chrome
