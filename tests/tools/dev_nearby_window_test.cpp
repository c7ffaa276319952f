// Two windows, one per device, against the dev Nearby Send runtime running as its own program:
// each window's requests travel through its own collaboration-runtime connection, as the window
// host carries them.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <runtime_collab/runtime.hpp>

#include "../files_app/window_fixture.hpp"
#include "i18n/i18n.hpp"

// The test's own environment is handed to `posix_spawn`, so the child inherits the
// `XDG_RUNTIME_DIR` that `Scene` sets before it starts the service.
extern char** environ;

namespace files::testing {
namespace {

namespace fs = std::filesystem;
namespace w = wire::nearby;
using namespace std::chrono_literals;
using nearby::State;

// The same seed gives the same bytes, so a run can be repeated. Each byte keeps the low bits of
// one 32-bit `mt19937` draw, through the `char` conversion.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(rng());
    return s;
}

// Reads the whole file in binary mode. A file that cannot be opened yields an empty string,
// because nothing is inserted.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Only the folder's direct entries are listed. Sorting makes the comparison independent of the
// order in which the directory is iterated.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// `orvo-dev-services nearby …` as a child, stopped by its PID; the socket each device printed.
class DevRuntime {
public:
    // Spawns the service with its stdout on a pipe. It reads lines until the one containing
    // "Ctrl+C", keeping each device's socket path. If `pipe2` or the spawn fails, no sockets are
    // recorded, so `socket()` returns empty paths.
    explicit DevRuntime(std::vector<std::string> args) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        // The program path becomes `argv[0]`, followed by the `nearby` subcommand, then the
        // caller's options.
        args.insert(args.begin(), {ORVO_DEV_SERVICES, "nearby"});
        std::vector<char*> argv;
        // These pointers point into the strings in `args`, which stay alive until `posix_spawn`
        // has copied them.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // `dup2` puts the write end on stdout without `O_CLOEXEC`, so the child keeps it across
        // exec. Both original pipe ends still close on exec.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // A failed spawn leaves `pid_` at -1. The reading loop is then skipped and the destructor
        // sends no signal.
        if (::posix_spawn(&pid_, ORVO_DEV_SERVICES, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // "hh:mm:ss Name: ORVO_COLLAB_SOCKET=path …" per device, then the line that says it serves.
        for (std::string line; pid_ > 0 && read_line(out[0], line) && line.find("Ctrl+C") == std::string::npos;) {
            // Example: "12:00:01 Laptop: ORVO_COLLAB_SOCKET=/run/orvo/nearby/Laptop.sock …" gives
            // the name "12:00:01 Laptop", which is then trimmed to "Laptop". The 21 skipped
            // characters are exactly ": ORVO_COLLAB_SOCKET=".
            auto at = line.find(": ORVO_COLLAB_SOCKET=");
            if (at == std::string::npos) continue;
            auto name = line.substr(0, at);
            // With no space, `rfind` returns npos, and npos + 1 wraps to 0, so nothing is erased.
            name.erase(0, name.rfind(' ') + 1);
            auto path = line.substr(at + 21);
            // Only the text up to the first space is kept as the path. Anything after it on the
            // line is dropped.
            sockets_[name] = path.substr(0, path.find(' '));
        }
        // It logs every request; a closed pipe would stop it.
        drain_ = std::jthread([fd = out[0]] {
            // Discards the rest of the child's output so that its writes never block on a full
            // pipe.
            char buffer[4096];
            // Ends on end of file, which comes once the child has exited and its stdout has
            // closed, or on a read error.
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
            ::close(fd);
        });
    }
    // SIGTERM is followed by `waitpid`, so the child is reaped here. `drain_` is joined only
    // afterwards, when members are destroyed, and by then the pipe has reached end of file.
    // `Scene` declares `service` last, so this runs before the windows and the temporary folder
    // are torn down.
    ~DevRuntime() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    // An unknown device gives an empty path, which fails the `Scene`'s equality checks.
    fs::path socket(const std::string& device) const {
        auto it = sockets_.find(device);
        return it == sockets_.end() ? fs::path{} : fs::path(it->second);
    }

private:
    // Reads one byte at a time, so nothing past the line is buffered here and lost to the drain
    // thread. A last line without a newline still counts. It returns false only at end of file
    // with nothing read.
    static bool read_line(int fd, std::string& line) {
        line.clear();
        char c;
        while (::read(fd, &c, 1) == 1) {
            if (c == '\n') return true;
            line += c;
        }
        return !line.empty();
    }
    pid_t pid_ = -1;
    // Maps each device name to the socket path it printed.
    std::map<std::string, std::string> sockets_;
    std::jthread drain_;  // ends when the child's output closes
};

// A window on one device: what the host does on each update, with a poll clock that runs two
// seconds per update so that the test need not wait for it.
struct Device {
    Window win;
    // Built with a callback that does nothing and the device's socket path.
    runtime_collab::Runtime runtime;
    // Starts at the real time and moves forward only in `update`, by two seconds each call.
    Instant clock = Clock::now();
    std::vector<std::string> statuses;  // each status shown, without repeats

    // The window's nearby clock reads `this->clock` through the captured pointer, so a `Device`
    // must stay where it was constructed. `Scene` keeps both devices as members.
    Device(const fs::path& socket) : runtime([] {}, socket) {
        win.w->set_nearby_clock([this] { return clock; });
    }
    void update() {
        // The clock is advanced before requests are taken, so each round looks to the window like
        // two seconds have passed.
        clock += 2s;
        // Requests the window queued go out over this device's runtime connection. The replies
        // that have arrived are then fed back one by one.
        for (auto& f : win.w->take_platform_requests()) runtime.send(std::move(f));
        for (auto& r : runtime.take_replies()) {
            win.w->take_platform_reply(std::move(r));
            // Recording after each reply catches a status that a later reply in the same round
            // would replace.
            note();
        }
        win.layout();
    }
    void note() {
        // A window with no status message is recorded as an empty string.
        auto s = win.w->status_message().value_or("");
        // Only consecutive repeats are dropped. A status that comes back after a different one is
        // recorded again.
        if (statuses.empty() || statuses.back() != s) statuses.push_back(s);
    }
    // Returns the most recent transfer, or null when the model has none.
    const nearby::TransferStatus* transfer() const {
        const auto& ts = win.w->nearby_model().transfers;
        return ts.empty() ? nullptr : &ts.back();
    }
    // False when there is no transfer yet.
    bool in(State s) const { return transfer() && transfer()->state == s; }
    const nearby::Device* device(std::string_view name) const {
        for (const auto& d : win.w->nearby_model().devices)
            if (d.name == name) return &d;
        return nullptr;
    }
    // Finds the item by id in the open menu and chooses it by its tag. It fails the test and
    // returns false when there is no menu or no such item.
    bool choose(std::string_view item_id) {
        if (auto* m = win.w->open_menu())
            for (const auto& i : m->items())
                if (i.id == item_id) {
                    bool ok = win.w->choose_menu_item(i.tag);
                    win.layout();
                    note();
                    return ok;
                }
        ADD_FAILURE() << "no menu item " << item_id;
        return false;
    }
    // The transfer's announcements as this window showed them.
    std::vector<std::string> announcements() const {
        // Keeps only the queued, sending, completed and failed texts, in the order they were
        // shown.
        std::vector<std::string> out;
        for (const auto& s : statuses)
            if (s.starts_with("Queued ") || s.starts_with("Sending ") || s.starts_with("Nearby Send completed") ||
                s.starts_with("Nearby Send failed:"))
                out.push_back(s);
        return out;
    }
};

// Both windows updated, about as often as a window repaints, until `done` or 60 s.
template <class F>
bool run_until(Device& a, Device& b, F done) {
    // The 60 s limit is measured in real time, while each device's poll clock jumps two seconds
    // every round.
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
        // The laptop is always updated before the desktop, and `done` is checked only after both
        // have been updated.
        a.update();
        b.update();
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

struct Scene {
    // Declared before the devices and the service, so the folder and `XDG_RUNTIME_DIR` exist
    // before either is built. They are also destroyed after both.
    TempDir run{"nearby-run"};
    ScopedEnv xdg{"XDG_RUNTIME_DIR", run.path().c_str()};
    Device laptop, desktop;
    std::unique_ptr<DevRuntime> service;

    explicit Scene(std::vector<std::string> options)
        : laptop(run.path() / "orvo/nearby/Laptop.sock"), desktop(run.path() / "orvo/nearby/Desktop.sock") {
        // The status and title texts compared below are read under the default-constructed locale
        // set here.
        i18n::set_process_locale(i18n::LocaleId{});
        // Restricts the runtime folder to its owner (0700).
        fs::permissions(run.path(), fs::perms::owner_all);
        // Both devices are served, and files sent to Desktop are saved into the desktop window's
        // own folder, which is the folder the tests inspect.
        options.insert(options.end(), {"--device", "Laptop", "--device", "Desktop", "--destination",
                                       "Desktop=" + desktop.win.dir.path().string()});
        service = std::make_unique<DevRuntime>(std::move(options));
        // The sockets the service printed must be the ones the devices were built with.
        EXPECT_EQ(service->socket("Laptop"), run.path() / "orvo/nearby/Laptop.sock");
        EXPECT_EQ(service->socket("Desktop"), run.path() / "orvo/nearby/Desktop.sock");
    }

    // From the laptop's window: the file selected, Send to Nearby Device…, then "Send to Desktop"
    // in the chooser; and on the desktop, Accept on the offer sheet and the first destination.
    void send_and_accept(std::string_view name) {
        auto& lw = laptop.win;
        lw.w->navigate_to(lw.dir.path());
        lw.layout();
        // An `ASSERT` here returns only from `send_and_accept`. That is why each test checks
        // `HasFatalFailure` after calling it.
        ASSERT_NE(lw.index_of(name), Window::npos);
        lw.w->selection_mut().select_only(lw.index_of(name));
        // Starting the send sets the first status, and `note` records it before any update can
        // replace it.
        ASSERT_TRUE(lw.w->nearby_begin_send());
        laptop.note();
        ASSERT_TRUE(run_until(laptop, desktop, [&] { return laptop.win.w->open_menu() != nullptr; }))
            << "the device chooser never opened; " << ::testing::PrintToString(laptop.statuses);
        ASSERT_TRUE(laptop.choose("files-nearby-send-to-device"));

        ASSERT_TRUE(run_until(laptop, desktop, [&] { return desktop.win.w->sheet().has_value(); }))
            << "no offer reached the desktop";
        EXPECT_EQ(desktop.win.w->sheet()->title, "Nearby Send from Laptop");
        // On the desktop's offer sheet, Enter accepts the offer. The first item of the menu that
        // opens is its heading.
        desktop.win.key(orvo_ui::Key::Enter);  // Accept: the destination menu
        auto* menu = desktop.win.w->open_menu();
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->items().front().id, "files-nearby-choose-destination");
        ASSERT_TRUE(desktop.choose("files-nearby-save-to-destination"));
        EXPECT_EQ(desktop.win.w->status_message(), "Nearby Send accepted.");
    }
};

#ifdef ORVO_DEV_SERVICES
// 50,000,000 bytes at a rate of 25,000,000 gives about two seconds of sending. The existing
// "report.pdf" on the desktop forces the received copy to take a numbered name.
TEST(DevNearbyWindows, A50MBFileArrivesIdenticalUnderANumberedNameAnnouncedInOrderOnBothSides) {
    Scene s({"--rate", "25000000"});  // about 2 s of sending
    const std::string content = random_bytes(50'000'000, 7);
    s.laptop.win.dir.write("report.pdf", content);
    s.desktop.win.dir.write("report.pdf", "already here");

    s.send_and_accept("report.pdf");
    // Stops the test when `send_and_accept` hit a fatal assertion, since that only returned from
    // the helper.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(run_until(s.laptop, s.desktop, [&] { return s.laptop.in(State::Completed) && s.desktop.in(State::Completed); }))
        << "the transfer never completed on both sides";

    const auto saved = s.desktop.win.dir.path();
    // "report 2.pdf" sorts first because a space (0x20) comes before '.' (0x2E).
    EXPECT_EQ(names_in(saved), (std::vector<std::string>{"report 2.pdf", "report.pdf"}));
    // Compared with `==` inside `EXPECT_TRUE` so that a mismatch does not print both 50 MB
    // strings.
    EXPECT_TRUE(slurp(saved / "report 2.pdf") == content) << "not byte-identical";
    EXPECT_EQ(slurp(saved / "report.pdf"), "already here");

    // The sender's own steps, then each side's announcements: queued (when a poll caught it),
    // sending, completed, never out of order.
    ASSERT_GE(s.laptop.statuses.size(), 4u);
    EXPECT_EQ(std::vector(s.laptop.statuses.begin(), s.laptop.statuses.begin() + 4),
              (std::vector<std::string>{"Looking for your certified devices…", "Choose a certified device.",
                                        "Preparing a secure Nearby Send…", "Nearby Send queued securely"}));
    // Queued ranks 0, Sending 1, and any other announcement 2. Sorted ranks therefore mean that no
    // Queued follows a Sending, and nothing follows the completion text.
    auto rank = [](const std::string& a) {
        return a.starts_with("Queued ") ? 0 : a.starts_with("Sending ") ? 1 : 2;
    };
    for (auto* side : {&s.laptop, &s.desktop}) {
        auto said = side->announcements();
        const std::string peer = side == &s.laptop ? "Desktop" : "Laptop";
        ASSERT_FALSE(said.empty());
        EXPECT_TRUE(std::ranges::is_sorted(said, {}, rank)) << ::testing::PrintToString(said);
        EXPECT_EQ(said.back(), "Nearby Send completed: report.pdf");
        // Exactly one distinct "Sending report.pdf · …" text may appear on each side.
        EXPECT_EQ(std::ranges::count_if(said, [](const auto& a) { return a.starts_with("Sending report.pdf · "); }), 1)
            << ::testing::PrintToString(said);
        // Queued is optional because a poll may not catch the transfer while it is still queued.
        if (said.front().starts_with("Queued ")) {
            EXPECT_EQ(said.front(), "Queued report.pdf for " + peer);
        }
    }
}

TEST(DevNearbyWindows, ATransferThatFailsHalfwayIsRetriedFromTheFailureSheetToCompletion) {
    // 4,000,000 bytes at 20,000,000 per second. The checks below expect both sides to fail with
    // 2,000,000 bytes done.
    Scene s({"--rate", "20000000", "--fail-at", "50"});
    const std::string content = random_bytes(4'000'000, 8);
    s.laptop.win.dir.write("clip.mp4", content);

    s.send_and_accept("clip.mp4");
    if (HasFatalFailure()) return;
    // Waits until both sides report Failed.
    ASSERT_TRUE(run_until(s.laptop, s.desktop, [&] { return s.laptop.in(State::Failed) && s.desktop.in(State::Failed); }));
    for (auto* side : {&s.laptop, &s.desktop}) {
        ASSERT_TRUE(side->win.w->sheet());
        EXPECT_EQ(side->win.w->sheet()->title, "Nearby Send failed");
        EXPECT_EQ(side->transfer()->bytes_done, 2'000'000u);
    }
    EXPECT_EQ(s.desktop.statuses.back(), "Nearby Send failed: clip.mp4 · retry available");

    s.desktop.win.key(orvo_ui::Key::Enter);  // Retry
    // The Enter key press comes outside `update`, so its status is recorded here.
    s.desktop.note();
    EXPECT_EQ(s.desktop.statuses.back(), "Retrying Nearby Send…");
    ASSERT_TRUE(run_until(s.laptop, s.desktop, [&] { return s.laptop.in(State::Completed) && s.desktop.in(State::Completed); }));
    // No numbered name is expected, because the folder held no "clip.mp4" beforehand and nothing
    // else is left there after the retry.
    EXPECT_EQ(names_in(s.desktop.win.dir.path()), std::vector<std::string>{"clip.mp4"});
    EXPECT_TRUE(slurp(s.desktop.win.dir.path() / "clip.mp4") == content) << "not byte-identical";
    // The sender's failure sheet asked about a transfer that has moved on: it closed.
    EXPECT_FALSE(s.laptop.win.w->sheet());
    // The sender still announces the retried transfer's completion.
    EXPECT_EQ(s.laptop.announcements().back(), "Nearby Send completed: clip.mp4");
}
#endif

}  // namespace
}  // namespace files::testing
