/*
 * Turns decoded files, raw RGBA buffers and rendered frames into shared Image values holding a
 * premultiplied ARGB32 QImage plus a precomputed opacity flag. Each producer here goes through
 * wrap_image, so the format conversion and the alpha scan happen once per image, and the accessors
 * then read that shared data, giving zero sizes, opaque and transparent pixels for an empty Image.
 */
#include "qt_bridge.hpp"

#include <QBuffer>
#include <QImageReader>

namespace orvo_ui {

namespace {

// Pixels are scanned only when the format carries alpha; a single pixel with alpha below 255 makes
// the image non-opaque.
bool all_opaque(const QImage& img) {
    if (!img.hasAlphaChannel()) return true;
    for (int y = 0; y < img.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(row[x]) != 255) return false;
    }
    return true;
}

}  // namespace

Image wrap_image(QImage img) {
    if (img.isNull()) return Image();
    auto d = std::make_shared<Image::Data>();
    d->image = img.format() == QImage::Format_ARGB32_Premultiplied
                   ? std::move(img)
                   : img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    d->opaque = all_opaque(d->image);
    return Image(std::move(d));
}

const QImage* qimage(const Image& img) { return img.data() ? &img.data()->image : nullptr; }

std::optional<Image> Image::decode(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    // fromRawData wraps the caller's bytes without copying, so they must stay valid until read()
    // returns, which happens before this function ends.
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    QBuffer buf(&data);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf);
    // Applies the orientation stored in the file so rotated photos come out upright.
    reader.setAutoTransform(true);
    QImage img = reader.read();
    if (img.isNull()) return std::nullopt;
    return wrap_image(std::move(img));
}

Image Image::from_rgba(int width, int height, std::span<const std::uint8_t> rgba) {
    // Rejects buffers shorter than width*height*4: a 2x3 image needs at least 24 bytes.
    if (width <= 0 || height <= 0 || rgba.size() < size_t(width) * size_t(height) * 4) return Image();
    QImage img(rgba.data(), width, height, width * 4, QImage::Format_RGBA8888);
    // img only borrows the caller's buffer; copy() gives it its own pixels before it is kept.
    return wrap_image(img.copy());
}

int Image::width() const { return d_ ? d_->image.width() : 0; }
bool Image::opaque() const { return !d_ || d_->opaque; }
int Image::height() const { return d_ ? d_->image.height() : 0; }

Color Image::pixel(int x, int y) const {
    // Coordinates outside the image, or an empty image, give transparent black.
    if (!d_ || x < 0 || y < 0 || x >= width() || y >= height()) return {0, 0, 0, 0};
    QColor c = d_->image.pixelColor(x, y);
    return {std::uint8_t(c.red()), std::uint8_t(c.green()), std::uint8_t(c.blue()), std::uint8_t(c.alpha())};
}

}  // namespace orvo_ui
