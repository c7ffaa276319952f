/*
 * Draws shared chrome pieces with a Painter and a Theme: a tiered selection highlight, a panel's
 * shadow, ground and border, a thumbnail fitted into a box, and a wrapped tooltip kept inside the
 * window. The functions share no state. Each one draws straight away with the colours of the theme
 * it is given. The menu panels in context_menu.cpp call shadow, then ground, then their own
 * contents, then border, so the border lies on top of the items.
 */
#include <orvo_ui/chrome.hpp>
#include <orvo_ui/image.hpp>
#include <orvo_ui/painter.hpp>

#include <algorithm>
#include <cmath>

namespace orvo_ui::chrome::shell {

// SelectedFocused paints the same soft fill as Selected and then strokes the focus ring over it.
void selection_tier(Painter& p, const Theme& th, const Rect& r, float radius, Tier tier) {
    switch (tier) {
        case Tier::Hover: p.fill_rounded_rect(r, radius, th.hover); break;
        case Tier::Selected: p.fill_rounded_rect(r, radius, th.accent_soft); break;
        case Tier::SelectedFocused:
            p.fill_rounded_rect(r, radius, th.accent_soft);
            p.stroke_rounded_rect(r, radius, th.focus_ring, 1.5f);
            break;
    }
}

void panel_shadow(Painter& p, const Theme& th, const Rect& r, float radius) { p.shadow(r, radius, 24, th.shadow); }
void panel_ground(Painter& p, const Theme& th, const Rect& r, float radius) { p.fill_rounded_rect(r, radius, th.window); }
void panel_border(Painter& p, const Theme& th, const Rect& r, float radius) {
    p.stroke_rounded_rect(r, radius, th.border, 1);
}

}  // namespace orvo_ui::chrome::shell

namespace orvo_ui::chrome {

Rect framed_thumbnail(Painter& p, const Theme& th, const Image& img, const Rect& box, float radius) {
    if (img.empty() || box.width() <= 0 || box.height() <= 0) return {};
    // Fits the whole image inside the box and keeps its aspect. For example, a 400×200 image in a
    // 100×100 box gives scale = min(0.25, 0.5) = 0.25, so the result is 100×50 and is centred 25
    // px below the box top.
    float scale = std::min(box.width() / float(img.width()), box.height() / float(img.height()));
    float w = std::max(1.0f, std::round(float(img.width()) * scale));
    float h = std::max(1.0f, std::round(float(img.height()) * scale));
    Rect r = Rect::from_xywh(std::round(box.center().x - w / 2), std::round(box.center().y - h / 2), w, h);
    // Caps the corner radius at a quarter of the shorter side, so a 100×50 thumbnail gets at most
    // 12.5.
    radius = std::min(radius, std::min(w, h) / 4);
    if (!img.opaque()) {
        // Images that aren't opaque get a checkerboard behind them, with shades picked for a dark
        // or a light theme.
        Color light = th.dark ? Color::rgb(0x3b3f47) : Color::rgb(0xffffff);
        Color dark = th.dark ? Color::rgb(0x2d3037) : Color::rgb(0xe3e6eb);
        p.fill_rounded_rect(r, radius, light);
        PainterSave save(p);
        p.clip(r);
        // Cell size is an eighth of the shorter side, rounded and kept within 3..8. A 100×50
        // thumbnail gets 6 px cells, 17 columns and 9 rows. The clip trims the partial cells at
        // the right and bottom.
        float cell = std::clamp(std::round(std::min(w, h) / 8), 3.0f, 8.0f);
        int cols = int(std::ceil(w / cell)), rows = int(std::ceil(h / cell));
        // Odd rows start one column in, so the dark cells alternate.
        for (int y = 0; y < rows; ++y)
            for (int x = (y & 1); x < cols; x += 2)
                p.fill_rect(Rect::from_xywh(r.left + float(x) * cell, r.top + float(y) * cell, cell, cell), dark);
    }
    p.image_cover(img, r, radius);
    // Drawn over the picture's edge so it shows on white and on black alike.
    Color edge = th.dark ? Color::rgba(0xffffff, 46) : Color::rgba(0x000000, 36);
    // The half-pixel inset puts the 1 px stroke just inside r. The radius shrinks by the same
    // amount so the curve follows the picture's corners.
    p.stroke_rounded_rect(r.inset(0.5f, 0.5f), std::max(0.0f, radius - 0.5f), edge, 1);
    return r;
}

void tooltip(Painter& p, const Theme& th, std::string_view text, Point anchor, const Rect& window) {
    const TextRenderer& tr = p.text_renderer();
    const TextStyle st{13, FontWeight::Regular};
    constexpr float kPadX = 10, kPadY = 6;
    // Leaves an 8 px margin at each side of the window plus the horizontal padding, and is never
    // wider than 480. A window too narrow for that gets no tooltip.
    float max_w = std::min(480.0f, window.width() - 16 - 2 * kPadX);
    if (max_w <= 0) return;
    auto lines = tr.wrap(text, st, max_w, 4);
    if (lines.empty()) return;
    float line_h = tr.line_height(st), w = 0;
    for (const auto& l : lines) w = std::max(w, tr.measure(l, st).width);
    // Starts just below and to the right of the anchor point, sized to the widest wrapped line
    // plus padding.
    Rect r = Rect::from_xywh(anchor.x + 12, anchor.y + 20, std::ceil(w) + 2 * kPadX,
                             line_h * float(lines.size()) + 2 * kPadY);
    // Flip above the pointer and pull left rather than leave the window.
    if (r.bottom > window.bottom - 4) r = r.translated(0, anchor.y - 8 - r.bottom);
    if (r.right > window.right - 8) r = r.translated(window.right - 8 - r.right, 0);
    // Runs after the flip and the pull-left, so a window too small for the tooltip keeps its
    // top-left margins and the right or bottom overflows.
    r = r.translated(std::max(0.0f, window.left + 8 - r.left), std::max(0.0f, window.top + 4 - r.top));
    p.shadow(r, 6, 8, th.shadow);
    p.fill_rounded_rect(r, 6, th.surface);
    p.stroke_rounded_rect(r, 6, th.border, 1);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Each line gets its own box, one line height tall, inside the padding.
        Rect line{r.left + kPadX, r.top + kPadY + line_h * float(i), r.right - kPadX, r.top + kPadY + line_h * float(i + 1)};
        p.text(lines[i], line, st, th.text, HAlign::Left);
    }
}

}  // namespace orvo_ui::chrome
