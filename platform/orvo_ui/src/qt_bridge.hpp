/*
 * Bridges the toolkit's neutral types to Qt: the private data behind Image and TextRenderer, small
 * conversions for colours, rectangles and strings, and QtPainter, which carries out Painter calls
 * on a QPainter. Offscreen rendering wraps its QPainter in a QtPainter for the length of one draw
 * callback.
 */
#pragma once
// Qt lives only in this folder; these are the bridges between our neutral types and Qt.
#include <orvo_ui/image.hpp>
#include <orvo_ui/painter.hpp>
#include <orvo_ui/text.hpp>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>

#include <string_view>

namespace orvo_ui {

struct Image::Data {
    QImage image;  // Format_ARGB32_Premultiplied
    // Computed once by wrap_image; true only when no pixel has alpha below 255.
    bool opaque = true;
};

struct TextRenderer::Impl {
    QString family;
    QFont font(const TextStyle& style, float scale) const;
};

inline QColor qcolor(Color c) { return QColor(c.r, c.g, c.b, c.a); }
inline QRectF qrect(const Rect& r) { return QRectF(r.left, r.top, r.width(), r.height()); }
// Strings cross as UTF-8 in both directions; the explicit length lets unterminated views and
// embedded nulls through.
inline QString qstr(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
inline std::string ustr(const QString& s) { return s.toStdString(); }

// Takes the QImage by value and normalises it into an Image; a null QImage yields an empty Image.
Image wrap_image(QImage img);
// Returns null for an empty Image; the pointer stays valid while that Image's data is alive.
const QImage* qimage(const Image& img);

class QtPainter final : public Painter {
public:
    // Holds references only, so the QPainter and the TextRenderer must outlive this object.
    QtPainter(QPainter& p, const TextRenderer& text) : p_(p), text_(text) {}

    void fill_rect(const Rect& r, Color c) override;
    void fill_rounded_rect(const Rect& r, float radius, Color c) override;
    void stroke_rect(const Rect& r, Color c, float width) override;
    void stroke_rounded_rect(const Rect& r, float radius, Color c, float width) override;
    void fill_ellipse(const Rect& r, Color c) override;
    void stroke_ellipse(const Rect& r, Color c, float width) override;
    void line(Point a, Point b, Color c, float width) override;
    void polyline(const Point* pts, int count, Color c, float width, bool closed) override;
    void fill_polygon(const Point* pts, int count, Color c) override;
    void arc(const Rect& r, float start_deg, float span_deg, Color c, float width) override;
    void text(std::string_view s, const Rect& box, const TextStyle& style, Color c, HAlign align) override;
    void image(const Image& img, const Rect& target) override;
    void image_cover(const Image& img, const Rect& target, float radius) override;
    void shadow(const Rect& r, float radius, float blur, Color c) override;
    // save and restore nest like QPainter's own, so a restore undoes clip, translate and opacity
    // changes made since the matching save.
    void save() override { p_.save(); }
    void restore() override { p_.restore(); }
    void clip(const Rect& r) override;
    void translate(float dx, float dy) override { p_.translate(dx, dy); }
    void set_opacity(float o) override { p_.setOpacity(o); }
    const TextRenderer& text_renderer() const override { return text_; }

    // Gives direct Qt access for drawing the Painter interface does not cover.
    QPainter& qpainter() { return p_; }

private:
    QPainter& p_;
    const TextRenderer& text_;
};

}  // namespace orvo_ui
