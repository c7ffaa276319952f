#include "window_host.hpp"

#include "a11y_bridge.hpp"
#include "qt_bridge.hpp"

#include <orvo_ui/diag.hpp>
#include <orvo_ui/dnd.hpp>
#include <orvo_ui/persist.hpp>
#include <orvo_ui/text.hpp>
#include <orvo_ui/widget.hpp>
#include <runtime_collab/runtime.hpp>

#include <QDrag>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QRasterWindow>
#include <QResizeEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QWheelEvent>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <expected>
#include <filesystem>
#include <functional>
#include <list>

namespace orvo_ui {

namespace {

Modifiers mods(Qt::KeyboardModifiers m) {
    return {m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::ControlModifier), m.testFlag(Qt::AltModifier),
            m.testFlag(Qt::MetaModifier)};
}

PointerButton button(Qt::MouseButton b) {
    switch (b) {
        case Qt::LeftButton: return PointerButton::Primary;
        case Qt::RightButton: return PointerButton::Secondary;
        case Qt::MiddleButton: return PointerButton::Middle;
        default: return PointerButton::Other;
    }
}

Key key_of(int k) {
    switch (k) {
        case Qt::Key_Return:
        case Qt::Key_Enter: return Key::Enter;
        case Qt::Key_Escape: return Key::Escape;
        case Qt::Key_Backspace: return Key::Backspace;
        case Qt::Key_Delete: return Key::Delete;
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return Key::Tab;
        case Qt::Key_Space: return Key::Space;
        case Qt::Key_Up: return Key::Up;
        case Qt::Key_Down: return Key::Down;
        case Qt::Key_Left: return Key::Left;
        case Qt::Key_Right: return Key::Right;
        case Qt::Key_Home: return Key::Home;
        case Qt::Key_End: return Key::End;
        case Qt::Key_PageUp: return Key::PageUp;
        case Qt::Key_PageDown: return Key::PageDown;
        case Qt::Key_Insert: return Key::Insert;
        case Qt::Key_Menu: return Key::Menu;
        default: break;
    }
    if (k >= Qt::Key_F1 && k <= Qt::Key_F12) return Key(int(Key::F1) + (k - Qt::Key_F1));
    return Key::Unknown;
}

constexpr const char* kUriList = "text/uri-list";

std::vector<std::string> uris_of(const QMimeData* m) {
    if (!m || !m->hasFormat(kUriList)) return {};
    QByteArray data = m->data(kUriList);
    return dnd::parse_uri_list(std::string_view(data.constData(), std::size_t(data.size())));
}

// The typed character. With Control held Qt reports control codes, so printable keys are
// rebuilt from the key code (letters by Shift).
std::string text_of(const QKeyEvent& e) {
    QString t = e.text();
    bool printable = !t.isEmpty() && t.at(0).isPrint();
    if (printable) return t.toStdString();
    int k = e.key();
    if (k >= Qt::Key_A && k <= Qt::Key_Z) {
        char c = char('a' + (k - Qt::Key_A));
        if (e.modifiers().testFlag(Qt::ShiftModifier)) c = char(c - 'a' + 'A');
        return std::string(1, c);
    }
    if (k > Qt::Key_Space && k <= Qt::Key_AsciiTilde) return std::string(1, char(k));
    return {};
}

// Answers every connection on a Unix socket with one snapshot line, then closes it. Everything
// runs on the UI thread without blocking: a client that does not read is dropped after a while.
class ObserverSocket {
public:
    using SnapshotFn = std::function<std::string()>;

    static std::expected<std::unique_ptr<ObserverSocket>, std::string> open(const std::filesystem::path& path,
                                                                             SnapshotFn snapshot) {
        const std::string& p = path.native();
        auto fail = [&](const std::string& why) {
            return std::unexpected("cannot listen on the observer socket " + p + ": " + why);
        };
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (p.empty() || p.size() >= sizeof(addr.sun_path)) return fail("the path is empty or too long");
        std::memcpy(addr.sun_path, p.data(), p.size());

        struct stat st;
        if (::lstat(p.c_str(), &st) == 0) {
            if (!S_ISSOCK(st.st_mode)) return fail("a file that is not a socket is in the way");
            int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (probe < 0) return fail(std::strerror(errno));
            int rc = ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            int err = errno;
            ::close(probe);
            if (rc == 0) return fail("another program is listening on it");
            if (err != ECONNREFUSED) return fail(std::strerror(err));
            if (::unlink(p.c_str()) != 0 && errno != ENOENT) return fail(std::strerror(errno));  // stale
        } else if (errno != ENOENT) {
            return fail(std::strerror(errno));
        }

        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return fail(std::strerror(errno));
        auto out = std::unique_ptr<ObserverSocket>(new ObserverSocket(fd, path, std::move(snapshot)));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail(std::strerror(errno));
        // Nobody can connect before listen, so tightening the mode here leaves no window.
        if (::chmod(p.c_str(), 0600) != 0 || ::lstat(p.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
            int err = errno;
            (void)::unlink(p.c_str());
            return fail(std::strerror(err));
        }
        out->dev_ = st.st_dev;
        out->ino_ = st.st_ino;
        out->bound_ = true;
        if (::listen(fd, 16) != 0) return fail(std::strerror(errno));
        out->listen_notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(out->listen_notifier_.get(), &QSocketNotifier::activated, out->listen_notifier_.get(),
                         [s = out.get()] { s->accept_ready(); });
        out->retry_.setSingleShot(true);
        QObject::connect(&out->retry_, &QTimer::timeout, &out->retry_,
                         [s = out.get()] { s->listen_notifier_->setEnabled(true); });
        out->sweep_.setInterval(500);
        QObject::connect(&out->sweep_, &QTimer::timeout, &out->sweep_, [s = out.get()] { s->sweep(); });
        return out;
    }

    ~ObserverSocket() {
        listen_notifier_.reset();
        for (auto& c : clients_) {
            c.notifier.reset();
            ::close(c.fd);
        }
        ::close(fd_);
        // Only our own socket: someone may have replaced it meanwhile.
        struct stat st;
        if (bound_ && ::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
            (void)::unlink(path_.c_str());
    }

private:
    static constexpr size_t kMaxWaiting = 8;
    static constexpr auto kClientTimeout = std::chrono::seconds(5);

    struct Client {
        int fd;
        std::string data;
        size_t sent = 0;
        Instant deadline;
        std::unique_ptr<QSocketNotifier> notifier;
    };

    ObserverSocket(int fd, std::filesystem::path path, SnapshotFn snapshot)
        : fd_(fd), path_(std::move(path)), snapshot_(std::move(snapshot)) {}

    void accept_ready() {
        std::optional<std::string> line;
        for (int n = 0; n < 32; ++n) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    // Out of descriptors, say: pause rather than spin on a connection we cannot take.
                    listen_notifier_->setEnabled(false);
                    retry_.start(1000);
                }
                return;
            }
            if (!line) line = snapshot_() + "\n";
            Client client{c, *line, 0, Clock::now() + kClientTimeout, nullptr};
            if (write_some(client)) {
                close_client(client.fd);
            } else if (client.fd >= 0 && clients_.size() < kMaxWaiting) {
                clients_.push_back(std::move(client));
                Client& w = clients_.back();
                w.notifier = std::make_unique<QSocketNotifier>(w.fd, QSocketNotifier::Write);
                QObject::connect(w.notifier.get(), &QSocketNotifier::activated, w.notifier.get(),
                                 [this, fd = w.fd] { writable(fd); });
                if (!sweep_.isActive()) sweep_.start();
            } else if (client.fd >= 0) {
                close_client(client.fd);
            }
        }
    }

    // True when everything was written; on an error the client is closed and fd set to -1.
    bool write_some(Client& c) {
        while (c.sent < c.data.size()) {
            ssize_t w = ::send(c.fd, c.data.data() + c.sent, c.data.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w > 0) {
                c.sent += size_t(w);
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
            ::close(c.fd);
            c.fd = -1;
            return false;
        }
        return true;
    }

    void writable(int fd) {
        auto it = std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.fd == fd; });
        if (it == clients_.end()) return;
        bool done = write_some(*it);
        if (done) close_client(it->fd);
        if (done || it->fd < 0) drop(it);
    }

    void sweep() {
        auto now = Clock::now();
        for (auto it = clients_.begin(); it != clients_.end();) {
            auto next = std::next(it);
            if (now >= it->deadline) {
                ::close(it->fd);
                drop(it);
            }
            it = next;
        }
        if (clients_.empty()) sweep_.stop();
    }

    // The notifier may be the one whose signal is running: let Qt delete it later.
    void drop(std::list<Client>::iterator it) {
        if (it->notifier) {
            it->notifier->setEnabled(false);
            it->notifier.release()->deleteLater();
        }
        clients_.erase(it);
    }

    // Reads what the client sent first: closing with unread data would reset the connection
    // and could discard the snapshot before the client reads it.
    static void close_client(int fd) {
        char buf[512];
        for (int i = 0; i < 16 && ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0; ++i) {
        }
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }

    int fd_;
    std::filesystem::path path_;
    SnapshotFn snapshot_;
    bool bound_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    std::unique_ptr<QSocketNotifier> listen_notifier_;
    QTimer retry_;
    QTimer sweep_;
    std::list<Client> clients_;
};

// The write end of the pipe the handler below wakes the UI thread through.
std::atomic<int> g_quit_pipe{-1};

void on_quit_signal(int) {
    const int saved = errno;
    if (const int fd = g_quit_pipe.load(); fd >= 0) {
        const char c = 1;
        (void)!::write(fd, &c, 1);
    }
    errno = saved;
}

// SIGTERM and SIGINT end the window's loop from the UI thread, as closing the window does, so
// that the launcher's normal exit path runs: the observer socket removed, the UI document saved.
// A signal the process was started with ignored stays ignored.
class QuitOnSignals {
public:
    explicit QuitOnSignals(std::function<void()> quit) : quit_(std::move(quit)) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
        read_ = fds[0];
        write_ = fds[1];
        notifier_ = std::make_unique<QSocketNotifier>(read_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
            char buf[64];
            while (::read(read_, buf, sizeof buf) > 0) {
            }
            quit_();
        });
        g_quit_pipe.store(write_);
        struct sigaction sa {};
        sa.sa_handler = on_quit_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (auto& s : saved_) {
            struct sigaction old {};
            if (::sigaction(s.signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
            s.installed = ::sigaction(s.signal, &sa, &s.old) == 0;
        }
    }
    ~QuitOnSignals() {
        for (auto& s : saved_)
            if (s.installed) ::sigaction(s.signal, &s.old, nullptr);
        g_quit_pipe.store(-1);
        notifier_.reset();
        if (read_ >= 0) ::close(read_);
        if (write_ >= 0) ::close(write_);
    }
    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

private:
    struct Saved {
        int signal;
        struct sigaction old {};
        bool installed = false;
    };
    std::function<void()> quit_;
    int read_ = -1;
    int write_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    Saved saved_[2] = {{SIGTERM}, {SIGINT}};
};

class HostWindow;
// The window drags leave from; there is one per process.
HostWindow* g_drag_window = nullptr;

class HostWindow final : public QRasterWindow {
public:
    HostWindow(std::unique_ptr<Widget> root, persist::Document* doc) : root_(std::move(root)), doc_(doc) {
        theme_ = theme::current();
        text_.set_text_scale(theme_.text_scale);
        waker_ = Waker([this] { QMetaObject::invokeMethod(this, [this] { tick(); }, Qt::QueuedConnection); });
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        setFlag(Qt::WindowType::Window);
        g_drag_window = this;
        a11y_ = std::make_unique<AccessBridge>(*this, *root_, [this](std::string_view id, std::string_view action) {
            bool done = root_->access_action(id, action);
            if (root_->take_redraw_request() || done) update();
            schedule();
            return done;
        });
    }
    ~HostWindow() override {
        if (g_drag_window == this) g_drag_window = nullptr;
        waker_.disconnect();
    }

    // The paths leave as an ordinary file drag. QDrag::exec runs an event loop of its own, so it
    // starts only after the event that asked for it has been handled: the widget tree never runs
    // inside its own handle_event.
    bool start_file_drag(const std::vector<std::filesystem::path>& paths) {
        if (paths.empty() || QGuiApplication::platformName() == QLatin1String("offscreen")) return false;
        QByteArray list;
        for (const auto& p : paths) {
            list += QByteArray::fromStdString(dnd::file_uri(p));
            list += "\r\n";
        }
        QMetaObject::invokeMethod(
            this,
            [this, list] {
                // The button went up before the drag could start: nothing is carried.
                if (QGuiApplication::mouseButtons() == Qt::NoButton) return;
                auto* mime = new QMimeData;
                mime->setData(kUriList, list);
                auto* drag = new QDrag(this);
                drag->setMimeData(mime);
                QObject::connect(drag, &QDrag::actionChanged, drag, [](Qt::DropAction a) {
                    diag::write_line(a == Qt::IgnoreAction ? "the receiver under the pointer refuses the drop"
                                                           : "the receiver under the pointer takes the drop");
                });
                // Not deleted here: the receiver may still ask for the data after the drop, and
                // Qt frees the drag once that exchange is over.
                Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
                diag::write_line(done == Qt::IgnoreAction ? "the client drag ended without a drop"
                                                          : "the client drag was dropped");
                update();
                schedule();
            },
            Qt::QueuedConnection);
        return true;
    }

    std::expected<void, std::string> listen_observer(const std::filesystem::path& path) {
        auto s = ObserverSocket::open(path, [this] {
            auto snap = root_->observer_snapshot();
            return snap ? *snap : std::string(R"({"error":"the window has no observer snapshot"})");
        });
        if (!s) return std::unexpected(s.error());
        observer_ = std::move(*s);
        return {};
    }

    QAccessibleInterface* accessibleRoot() const override { return a11y_ ? a11y_->window_interface() : nullptr; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter qp(this);
        QtPainter p(qp, text_);
        FrameContext frame = frame_context();
        Rect viewport{0, 0, float(width()), float(height())};
        p.fill_rect(viewport, theme_.window);
        run_frame(*root_, p, viewport, frame, float(devicePixelRatio()));
        (void)root_->take_redraw_request();
        exchange_platform_requests();
        if (root_->take_redraw_request()) update();
        a11y_->frame_done();
        if (auto t = root_->window_title(); t && *t != title_) {
            title_ = *t;
            setTitle(QString::fromStdString(title_));
        }
        schedule();
    }

    // A window made smaller exposes nothing new, so nothing would repaint it: lay it out again.
    void resizeEvent(QResizeEvent* e) override {
        QRasterWindow::resizeEvent(e);
        update();
    }

    void mouseMoveEvent(QMouseEvent* e) override {
        deliver(PointerMove{device(e->position()), mods(e->modifiers())});
    }
    void mousePressEvent(QMouseEvent* e) override {
        deliver(PointerPress{device(e->position()), button(e->button()), mods(e->modifiers())});
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        deliver(PointerRelease{device(e->position()), button(e->button()), mods(e->modifiers())});
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        // Multi-clicks are the widgets' to detect from presses and their times.
        deliver(PointerPress{device(e->position()), button(e->button()), mods(e->modifiers())});
    }
    void wheelEvent(QWheelEvent* e) override {
        float dpr = float(devicePixelRatio());
        QPoint px = e->pixelDelta();
        Scroll s{device(e->position()), 0, 0, mods(e->modifiers())};
        if (!px.isNull()) {
            s.dx = -float(px.x()) * dpr;
            s.dy = -float(px.y()) * dpr;
        } else {
            // A notch (120) is three lines; a container without rows takes a line as 16 pixels.
            s.lines_x = -float(e->angleDelta().x()) / 120.0f * 3.0f;
            s.lines_y = -float(e->angleDelta().y()) / 120.0f * 3.0f;
            s.dx = s.lines_x * 16.0f * dpr;
            s.dy = s.lines_y * 16.0f * dpr;
        }
        deliver(s);
    }
    void keyPressEvent(QKeyEvent* e) override {
        Key k = key_of(e->key());
        std::string t = text_of(*e);
        if (k == Key::Unknown && !t.empty()) k = Key::Character;
        deliver(KeyPress{k, k == Key::Character || k == Key::Space ? t : std::string(), mods(e->modifiers()),
                         e->isAutoRepeat()});
    }
    void keyReleaseEvent(QKeyEvent* e) override {
        Key k = key_of(e->key());
        std::string t = text_of(*e);
        if (k == Key::Unknown && !t.empty()) k = Key::Character;
        deliver(KeyRelease{k, k == Key::Character ? t : std::string(), mods(e->modifiers())});
    }
    void focusInEvent(QFocusEvent*) override { deliver(FocusChange{true}); }
    void focusOutEvent(QFocusEvent*) override { deliver(FocusChange{false}); }
    bool event(QEvent* e) override {
        switch (e->type()) {
            case QEvent::Leave: deliver(PointerLeave{}); break;
            case QEvent::DragEnter: {
                auto* d = static_cast<QDragEnterEvent*>(e);
                drag_uris_ = uris_of(d->mimeData());
                drag_over(d);
                return true;
            }
            case QEvent::DragMove: drag_over(static_cast<QDragMoveEvent*>(e)); return true;
            case QEvent::DragLeave:
                drag_uris_.clear();
                deliver(DragLeft{});
                return true;
            case QEvent::Drop: {
                auto* d = static_cast<QDropEvent*>(e);
                Modifiers m = mods(d->modifiers());
                DropUris drop{device(d->position()), m, uris_of(d->mimeData()), d->source() == this};
                // A source that let go of its data at the drop still offered it while it hovered.
                if (drop.uris.empty()) drop.uris = drag_uris_;
                drag_uris_.clear();
                if (deliver(drop) == EventResult::Consumed) {
                    d->setDropAction(drop_action(*d, m, drop.from_self));
                    d->accept();
                } else {
                    d->ignore();
                }
                return true;
            }
            default: break;
        }
        return QRasterWindow::event(e);
    }

private:
    Point device(QPointF p) const {
        float dpr = float(devicePixelRatio());
        return {float(p.x()) * dpr, float(p.y()) * dpr};
    }

    FrameContext frame_context() { return FrameContext{Clock::now(), theme_, text_, waker_, doc_}; }

    EventResult deliver(const Event& ev) {
        EventContext ctx{theme_, text_, Clock::now(), float(devicePixelRatio()),
                         Rect{0, 0, float(width()), float(height())}};
        EventResult r = root_->handle_event(ev, ctx);
        exchange_platform_requests();
        if (r == EventResult::Consumed || root_->take_redraw_request()) update();
        schedule();
        return r;
    }

    // Shift moves and Control copies, as desktops do; otherwise our own drag moves and another
    // application's copies. An action the source does not offer falls back to what it proposes.
    static Qt::DropAction drop_action(const QDropEvent& d, Modifiers m, bool from_self) {
        Qt::DropAction want = m.shift ? Qt::MoveAction
                              : m.primary() ? Qt::CopyAction
                              : from_self   ? Qt::MoveAction
                                            : Qt::CopyAction;
        return d.possibleActions().testFlag(want) ? want : d.proposedAction();
    }

    void drag_over(QDragMoveEvent* d) {
        Modifiers m = mods(d->modifiers());
        bool self = d->source() == this;
        if (deliver(DragOver{device(d->position()), m, drag_uris_, self}) == EventResult::Consumed) {
            d->setDropAction(drop_action(*d, m, self));
            d->accept();
        } else {
            d->ignore();
        }
    }

    // Runs the per-frame update without drawing; draws only when the tree asks for it.
    void tick() {
        FrameContext frame = frame_context();
        root_->sync(frame);
        exchange_platform_requests();
        if (root_->take_redraw_request()) update();
        schedule();
    }

    // Replies first, so the requests the widget queues in answer leave in the same round. The
    // runtime starts with the first request: a window that never asks opens no connection.
    void exchange_platform_requests() {
        if (collab_)
            for (auto& reply : collab_->take_replies()) root_->take_platform_reply(std::move(reply));
        auto requests = root_->take_platform_requests();
        if (requests.empty()) return;
        if (!collab_) collab_ = std::make_unique<runtime_collab::Runtime>([w = waker_] { w.wake(); });
        for (auto& r : requests) collab_->send(std::move(r));
    }

    void schedule() {
        auto when = root_->next_wakeup();
        if (!when) {
            timer_.stop();
            return;
        }
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*when - Clock::now()).count();
        timer_.start(int(std::clamp<long long>(ms, 0, 60'000)));
    }

    std::unique_ptr<Widget> root_;
    persist::Document* doc_;
    Theme theme_;
    TextRenderer text_;
    Waker waker_;
    QTimer timer_;
    std::string title_;
    std::vector<std::string> drag_uris_;  // of the drag over the window, from its enter
    // Declared after root_, so both go before the widget they read.
    std::unique_ptr<AccessBridge> a11y_;
    std::unique_ptr<ObserverSocket> observer_;
    std::unique_ptr<runtime_collab::Runtime> collab_;  // its wake goes through waker_, safe after close
};

}  // namespace

namespace dnd {
bool start_file_drag(const std::vector<std::filesystem::path>& paths) {
    return g_drag_window && g_drag_window->start_file_drag(paths);
}
}  // namespace dnd

std::expected<int, std::string> run_window(const launch::LaunchDescriptor& d, const launch::LaunchArgs& args,
                                           std::unique_ptr<Widget> root, persist::Document* doc) {
    HostWindow w(std::move(root), doc);
    if (const auto& sock = args.observer_socket())
        if (auto ok = w.listen_observer(*sock); !ok) return std::unexpected(ok.error());
    w.resize(int(d.default_size.width), int(d.default_size.height));
    w.setTitle(QString::fromStdString(d.app_id));
    QuitOnSignals quit_on_signals([&w] {
        w.close();
        QGuiApplication::quit();
    });
    w.show();
    if (const char* t = std::getenv("ORVO_UI_EXIT_AFTER_MS"); t && *t) {
        // For automated runs: close the window cleanly after a while.
        QTimer::singleShot(std::atoi(t), &w, [&w] { w.close(); });
    }
    return QGuiApplication::exec();
}

}  // namespace orvo_ui
