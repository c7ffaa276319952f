/*
 * Owns the process-wide Qt application and the headless rendering path. ensure_gui creates one
 * QGuiApplication on first use, filtering Qt's messages and falling back to the offscreen platform
 * when no display is usable; the other entry points call it first. OffscreenRenderer paints a
 * frame through a QtPainter into an opaque image, encode_png turns an Image into PNG bytes, and
 * publish_atomically writes bytes only after the target passes the regular-file check.
 */
#include "qt_bridge.hpp"

#include <orvo_ui/launch.hpp>
#include <orvo_ui/diag.hpp>
#include <orvo_ui/offscreen.hpp>
#include <orvo_ui/sysdirs.hpp>

#include <safe_io/small_file.hpp>

#include <QBuffer>
#include <QGuiApplication>
#include <QIcon>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace orvo_ui {

namespace {

void quiet_qt(QtMsgType type, const QMessageLogContext&, const QString& msg) {
    // Read once, on the first message; only a value starting with '1' forwards every Qt message.
    static const bool verbose = [] {
        const char* v = std::getenv("ORVO_UI_DEBUG");
        return v && *v == '1';
    }();
    // Qt ends the process after this one; without it the window would vanish without a word.
    bool last_words = msg.startsWith(QLatin1String("The X11 connection broke"));
    // Everything else Qt reports is dropped.
    if (type == QtFatalMsg || last_words || verbose) diag::write_line(std::string("qt: ") + msg.toStdString());
}

void setup_icon_theme() {
    QStringList paths = QIcon::themeSearchPaths();
    // System data folders are appended after Qt's own search paths, skipping ones already listed.
    for (const auto& d : sysdirs::data_dirs()) {
        QString p = QString::fromStdString((d / "icons").string());
        if (!paths.contains(p)) paths << p;
    }
    // The user data folder goes to the front so its icons are found first.
    if (auto d = sysdirs::data_dir()) paths.prepend(QString::fromStdString((*d / "icons").string()));
    QIcon::setThemeSearchPaths(paths);
    // An unset theme or bare hicolor is replaced with Adwaita, and hicolor stays as the fallback
    // for names Adwaita lacks.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
}

}  // namespace

void ensure_gui() {
    // Later calls return at once, so every entry point can call this freely.
    if (QGuiApplication::instance()) return;
    // Installed before the application is created so its startup messages are filtered too.
    qInstallMessageHandler(quiet_qt);
    // Falls back only when no platform was chosen and no display is found; an explicit choice is
    // left alone.
    if (!std::getenv("QT_QPA_PLATFORM") && launch::display_problem()) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Static because Qt keeps references to argc and argv for the application's whole lifetime.
    static int argc = 1;
    static char name[] = "orvo-ui";
    static char* argv[] = {name, nullptr};
    // Lives until exit: fonts, image plugins and the window all hang off it.
    new QGuiApplication(argc, argv);
    setup_icon_theme();
}

void set_application_name(const std::string& name) {
    ensure_gui();
    QGuiApplication::setApplicationName(QString::fromStdString(name));
    // The desktop file name is set to the same id as the application name.
    QGuiApplication::setDesktopFileName(QString::fromStdString(name));
}

OffscreenRenderer::OffscreenRenderer(int width, int height, float scale)
    : width_(std::max(1, width)), height_(std::max(1, height)), scale_(scale > 0 ? scale : 1.0f) {}

std::expected<Image, std::string> OffscreenRenderer::render_resilient(const TextRenderer& text,
                                                                      const std::function<void(Painter&)>& draw) const {
    ensure_gui();
    // Frames are opaque; an RGB image skips alpha blending and encodes smaller.
    QImage img(int(float(width_) * scale_), int(float(height_) * scale_), QImage::Format_RGB32);
    if (img.isNull()) return std::unexpected(std::string("cannot allocate the frame image"));
    img.setDevicePixelRatio(scale_);
    img.fill(Qt::white);
    try {
        // The QPainter lives inside the try block, so it finishes painting before the image is
        // wrapped and any exception from draw() is caught here.
        QPainter qp(&img);
        QtPainter p(qp, text);
        draw(p);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("drawing failed: ") + e.what());
    } catch (...) {
        return std::unexpected(std::string("drawing failed"));
    }
    // wrap_image converts the RGB frame to premultiplied ARGB, where every pixel has full alpha,
    // so it is marked opaque.
    return wrap_image(std::move(img));
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const Image& image) {
    const QImage* q = qimage(image);
    if (!q) return std::unexpected(std::string("no image to encode"));
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    // Frames are opaque: RGB rows and light compression keep screenshots quick to write.
    QImage rgb = q->hasAlphaChannel() && !q->isNull() ? q->convertToFormat(QImage::Format_RGB32) : *q;
    if (!rgb.save(&buf, "PNG", 80)) return std::unexpected(std::string("PNG encoding failed"));
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

namespace {

std::string output_error(const std::filesystem::path& target, int error) {
    // Maps the errno values safe_io reports for unsuitable targets to plain wording; any other
    // error falls back to strerror.
    const char* what = error == EISDIR  ? "it is a folder"
                       : error == ELOOP ? "it is a symbolic link"
                       : error == EINVAL ? "it is not a regular file (a FIFO, a device or a socket)"
                                         : nullptr;
    if (!what) return target.string() + ": " + std::strerror(error);
    // As root, a rename over /dev/null would replace the device for every program.
    return "cannot write " + target.string() + ": " + what + "; only a regular file is ever replaced";
}

}  // namespace

std::expected<void, std::string> check_output_path(const std::filesystem::path& target) {
    if (auto ok = safe_io::check_replaceable(target); !ok) return std::unexpected(output_error(target, ok.error()));
    return {};
}

std::expected<void, std::string> publish_atomically(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> bytes) {
    // Checked before any folder is created, so a refused target leaves no new directories behind.
    if (auto ok = check_output_path(target); !ok) return ok;
    std::error_code ec;
    // A failure here is ignored; replace_file then fails and its error is reported.
    if (auto parent = target.parent_path(); !parent.empty()) std::filesystem::create_directories(parent, ec);
    // Mode 0644 leaves screenshots readable by other users.
    if (auto ok = safe_io::replace_file(target, bytes, 0644); !ok)
        return std::unexpected(output_error(target, ok.error()));
    return {};
}

}  // namespace orvo_ui
