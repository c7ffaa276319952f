#include "qt_bridge.hpp"

#include <orvo_ui/offscreen.hpp>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <cmath>
#include <vector>

namespace orvo_ui {

namespace {

QString pick_family() {
    ensure_gui();
    const QStringList families = QFontDatabase::families();
    for (const char* want : {"Inter", "Inter Variable", "Cantarell", "Noto Sans", "DejaVu Sans"})
        if (families.contains(QString::fromLatin1(want))) return QString::fromLatin1(want);
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QFont::Weight qweight(FontWeight w) {
    switch (w) {
        case FontWeight::Regular: return QFont::Normal;
        case FontWeight::Medium: return QFont::Medium;
        case FontWeight::SemiBold: return QFont::DemiBold;
        case FontWeight::Bold: return QFont::Bold;
    }
    return QFont::Normal;
}

}  // namespace

QFont TextRenderer::Impl::font(const TextStyle& style, float scale) const {
    QFont f(style.monospace ? QFontDatabase::systemFont(QFontDatabase::FixedFont).family() : family);
    f.setPixelSize(std::max(1, int(std::lround(style.size * scale))));
    f.setWeight(qweight(style.weight));
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

TextRenderer::TextRenderer() : impl_(std::make_unique<Impl>()) {
    static const QString family = pick_family();
    impl_->family = family;
}

TextRenderer::~TextRenderer() = default;

void TextRenderer::set_text_scale(float scale) { scale_ = std::clamp(scale, 0.25f, 8.0f); }

Size TextRenderer::measure(std::string_view text, const TextStyle& style) const {
    QFontMetricsF fm(impl_->font(style, scale_));
    return {float(fm.horizontalAdvance(qstr(text))), float(fm.height())};
}

float TextRenderer::line_height(const TextStyle& style) const {
    return float(QFontMetricsF(impl_->font(style, scale_)).height());
}

std::string TextRenderer::fit_ellipsis(std::string_view text, const TextStyle& style, float max_width) const {
    QFontMetricsF fm(impl_->font(style, scale_));
    return ustr(fm.elidedText(qstr(text), Qt::ElideRight, std::max(0.0f, max_width)));
}

std::string TextRenderer::fit_ellipsis_start(std::string_view text, const TextStyle& style, float max_width) const {
    QFontMetricsF fm(impl_->font(style, scale_));
    return ustr(fm.elidedText(qstr(text), Qt::ElideLeft, std::max(0.0f, max_width)));
}

namespace {

// Grapheme boundaries of a text, both ends included, so a cut never splits a character.
std::vector<qsizetype> grapheme_bounds(const QString& s) {
    std::vector<qsizetype> out{0};
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, s);
    while (f.toNextBoundary() > 0) out.push_back(f.position());
    if (out.back() != s.size()) out.push_back(s.size());
    return out;
}

// Where the extension starts (its dot), when the name has a short one that is not all of it.
// A compound one (".tar.gz") counts whole.
qsizetype extension_start(const QString& s) {
    qsizetype dot = s.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || s.size() - dot > 12) return s.size();
    if (dot > 4 && s.mid(dot - 4, 4).compare(QLatin1String(".tar"), Qt::CaseInsensitive) == 0) dot -= 4;
    return dot;
}

}  // namespace

std::string TextRenderer::fit_ellipsis_middle(std::string_view text, const TextStyle& style, float max_width) const {
    QFontMetricsF fm(impl_->font(style, scale_));
    QString s = qstr(text);
    auto width = [&](const QString& t) { return float(fm.horizontalAdvance(t)); };
    if (width(s) <= max_width) return std::string(text);
    const QString ell = QStringLiteral("\u2026");
    float avail = max_width - width(ell);
    if (avail <= 0) return {};
    auto b = grapheme_bounds(s);
    std::size_t n = b.size() - 1;  // graphemes
    // The tail: the extension and the last three characters before it at least (where names of a
    // series differ: "IMG_0041.jpg", "BACKUP0003.tar.gz"), and up to about half the room.
    qsizetype ext = extension_start(s);
    std::size_t ext_at = 0;  // grapheme index of the extension's start
    while (ext_at < n && b[ext_at] < ext) ++ext_at;
    std::size_t must = ext_at > 3 ? ext_at - 3 : 0;
    float want_tail = avail * 0.45f;
    std::size_t tail = n;  // index into b where the tail starts
    while (tail > 0 && (tail > must || width(s.mid(b[tail - 1])) <= want_tail)) --tail;
    if (tail == n || width(s.mid(b[tail])) > avail) {
        // Not even the extension fits beside an ellipsis: keep the start instead.
        return ustr(fm.elidedText(s, Qt::ElideRight, std::max(0.0f, max_width)));
    }
    QString tail_text = s.mid(b[tail]);
    float room = avail - width(tail_text);
    // The longest head that fits the room left (binary search over grapheme counts).
    std::size_t lo = 0, hi = tail;
    while (lo < hi) {
        std::size_t mid = (lo + hi + 1) / 2;
        if (width(s.left(b[mid])) <= room) lo = mid;
        else hi = mid - 1;
    }
    // Kerning across the joins may add a little: give back graphemes until the whole fits.
    for (; lo > 0; --lo) {
        QString out = s.left(b[lo]) + ell + tail_text;
        if (width(out) <= max_width) return ustr(out);
    }
    return ustr(ell + tail_text);
}

std::vector<std::string> TextRenderer::wrap(std::string_view text, const TextStyle& style, float max_width,
                                            std::size_t max_lines) const {
    std::vector<std::string> out;
    if (max_lines == 0 || max_width <= 0) return out;
    QString s = qstr(text);
    QTextLayout layout(s, impl_->font(style, scale_));
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(max_width);
        if (out.size() + 1 == max_lines) {
            QString rest = s.mid(line.textStart());
            out.push_back(fit_ellipsis(ustr(rest), style, max_width));
            break;
        }
        out.push_back(ustr(s.mid(line.textStart(), line.textLength())));
    }
    layout.endLayout();
    return out;
}

void TextRenderer::draw(Painter& p, std::string_view text, const Rect& box, const TextStyle& style, Color color,
                        HAlign align) const {
    p.text(text, box, style, color, align);
}

}  // namespace orvo_ui
