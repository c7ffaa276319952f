// Another application for the drag-and-drop window test: a small window that either takes file
// drops and prints their URIs, or starts a file drag of one file when pressed. It says what
// happens on standard output, one line each, so the test can wait on it.
#include <QDrag>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class Peer final : public QRasterWindow {
public:
    explicit Peer(QString file) : file_(std::move(file)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, 0, width(), height()), file_.isEmpty() ? QColor(220, 240, 220) : QColor(240, 225, 210));
        if (!shown_) {
            shown_ = true;
            say("ready");
        }
    }
    void mousePressEvent(QMouseEvent*) override {
        if (file_.isEmpty()) return;
        auto* mime = new QMimeData;
        mime->setData("text/uri-list", QUrl::fromLocalFile(file_).toEncoded() + "\r\n");
        // Qt frees the drag once the receiver has taken the data, which may be after exec returns.
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        // The receiver's answer to where the pointer is: whether it would take the drop there.
        QObject::connect(drag, &QDrag::actionChanged, drag, [](Qt::DropAction a) {
            say(a == Qt::IgnoreAction ? "refused here" : "accepted here");
        });
        say("drag started");
        Qt::DropAction a = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
        say(a == Qt::IgnoreAction ? "drag refused" : "drag dropped");
    }
    bool event(QEvent* e) override {
        switch (e->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* d = static_cast<QDragMoveEvent*>(e);
                if (!file_.isEmpty() || !d->mimeData()->hasFormat("text/uri-list")) return false;
                if (e->type() == QEvent::DragEnter) say("enter");
                d->setDropAction(Qt::CopyAction);
                d->accept();
                return true;
            }
            case QEvent::Drop: {
                auto* d = static_cast<QDropEvent*>(e);
                QByteArray list = d->mimeData()->data("text/uri-list");
                for (const QByteArray& line : list.split('\n')) {
                    QByteArray uri = line.trimmed();
                    if (!uri.isEmpty() && !uri.startsWith('#')) say("drop " + uri.toStdString());
                }
                d->setDropAction(Qt::CopyAction);
                d->accept();
                say("dropped");
                return true;
            }
            default: return QRasterWindow::event(e);
        }
    }

private:
    QString file_;
    bool shown_ = false;
};

}  // namespace

// drop_peer accept X Y | drop_peer drag FILE X Y
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    std::string mode = argc > 1 ? argv[1] : "";
    int at = mode == "drag" ? 3 : 2;
    if ((mode != "accept" && mode != "drag") || argc < at + 2) {
        std::fprintf(stderr, "usage: drop_peer accept X Y | drop_peer drag FILE X Y\n");
        return 2;
    }
    Peer w(mode == "drag" ? QString::fromLocal8Bit(argv[2]) : QString());
    w.setTitle("drop-peer");
    w.setGeometry(std::atoi(argv[at]), std::atoi(argv[at + 1]), 300, 300);
    w.show();
    return app.exec();
}
