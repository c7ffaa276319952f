/*
 * Backs the toolkit's multi-click timing and clipboard with Qt: the double-click interval comes
 * from the application's style hints, and clipboard text goes through the QGuiApplication
 * clipboard after ensure_gui.
 */
#include <orvo_ui/gesture.hpp>
#include <orvo_ui/offscreen.hpp>
#include <orvo_ui/text_input.hpp>
#include <orvo_ui/text_selection.hpp>

#include <QClipboard>
#include <QGuiApplication>
#include <QStyleHints>

namespace orvo_ui {

namespace gesture {
// Falls back to 400 ms when no QGuiApplication exists or the hint is not positive.
std::chrono::milliseconds multi_click_interval() {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        int ms = app->styleHints()->mouseDoubleClickInterval();
        if (ms > 0) return std::chrono::milliseconds(ms);
    }
    return std::chrono::milliseconds(400);
}
}  // namespace gesture

namespace clipboard {
void set_text(const std::string& text) {
    ensure_gui();
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

std::string text() {
    ensure_gui();
    return QGuiApplication::clipboard()->text().toStdString();
}
}  // namespace clipboard

namespace text_selection {
void clipboard_copy(std::string_view text) { clipboard::set_text(std::string(text)); }
}  // namespace text_selection

}  // namespace orvo_ui
