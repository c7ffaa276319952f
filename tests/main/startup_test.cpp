/*
 * Tests the start-up path of the file explorer: choosing the first folder, parsing zoom and frame
 * sizes, reading a share link from standard input within a deadline, building the root window from
 * launch arguments, rendering a screenshot with its observer snapshot, and carrying on when a
 * configuration file is not a regular file. Helpers make pipes with fixed contents, parse argument
 * lists through the same descriptor the program uses, and give each test its own HOME through
 * scoped environment variables. Rescue and release_fifo_readers put a limit on tests that could
 * block on a FIFO or an open pipe, so a regression fails instead of hanging. The thumbnail test
 * checks which temporary folder the cache is allowed to use.
 */
#include <orvo_ui/image.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include <thumbnail/service.hpp>

#include "files_app/files_app.hpp"
#include "files_app/startup.hpp"
#include "i18n/i18n.hpp"
#include "main/app_main.hpp"
#include "main/share_link.hpp"
#include "model/mime.hpp"
#include "temp_dir.hpp"

using namespace files;
using files::testing::ScopedEnv;
using files::testing::TempDir;

namespace {

// A pipe whose read end holds exactly these bytes.
int pipe_with(const std::string& bytes) {
    // The caller owns the returned read end; the write end is closed so the reader sees
    // end-of-file after the bytes.
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    // Bigger than the pipe buffer: write from a thread-free loop by growing the pipe first.
    ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    // write may be partial, so each round goes on from off.
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fds[1], bytes.data() + off, bytes.size() - off);
        if (n <= 0) std::abort();
        off += size_t(n);
    }
    ::close(fds[1]);
    return fds[0];
}

// Reads one link from a pipe holding these bytes and closes the pipe, giving either the link or
// its message key.
std::expected<std::string, std::string_view> link_from(const std::string& bytes) {
    int fd = pipe_with(bytes);
    auto r = startup::read_share_link(fd);
    ::close(fd);
    return r;
}

// A program name is put in front so the list parses like a real command line; parse failure
// aborts.
orvo_ui::launch::LaunchArgs args_of(std::vector<std::string> raw) {
    raw.insert(raw.begin(), "orvo-files");
    auto a = orvo_ui::launch::parse_args(startup::descriptor(), raw);
    if (!a) std::abort();
    return *a;
}

// A home of its own, no workspaces, no desktop settings leaking in.
struct IsolatedHome {
    // Declaration order makes the folder before HOME points at it; ORVO_HOME is unset, and the
    // workspace roots are set but empty, which, as the initial-folder cases show, keeps /workspace
    // out and lets home win.
    TempDir home{"files-home"};
    ScopedEnv h{"HOME", home.path().c_str()};
    ScopedEnv o{"ORVO_HOME", nullptr};
    ScopedEnv c{"XDG_CONFIG_HOME", (home.path() / ".config").c_str()};
    ScopedEnv r{"ORVO_WORKSPACE_ROOTS", ""};
};

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Runs `fn` once after `after`, unless stopped first: frees a reader that would otherwise be
// stuck for good, so a regression fails the test instead of hanging it.
class Rescue {
public:
    // The thread sleeps on the condition variable until after or a stop request; jthread's
    // destructor requests stop and joins, so leaving the scope before the time is up cancels fn,
    // and otherwise fn runs on the background thread.
    Rescue(std::chrono::milliseconds after, std::function<void()> fn)
        : thread_([this, after, fn = std::move(fn)](std::stop_token st) {
              std::unique_lock lock(mutex_);
              // The predicate is always false, so a spurious wakeup never ends the wait early;
              // only the timeout or the stop request does.
              cv_.wait_for(lock, st, after, [] { return false; });
              if (!st.stop_requested()) fn();
          }) {}

private:
    // thread_ is declared last, so the mutex and condition variable exist before the thread starts
    // and outlive its join.
    std::mutex mutex_;
    std::condition_variable_any cv_;
    std::jthread thread_;
};

// Opens each FIFO for writing as soon as a reader waits on it, and closes it again: the reader
// sees the end of the file.
void release_fifo_readers(const std::vector<std::filesystem::path>& fifos) {
    // A non-blocking open for writing fails while the FIFO has no reader, so success means a
    // reader is waiting, and the close at once gives it end-of-file; rounds repeat every 50 ms, up
    // to 200 times.
    for (int round = 0; round < 200; ++round) {
        bool all = true;
        for (const auto& f : fifos) {
            int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            else all = false;
        }
        if (all) return;
        std::this_thread::sleep_for(50ms);
    }
}

enum class Obstacle { Folder, Fifo, DevZero };

const char* obstacle_name(Obstacle o) {
    switch (o) {
        case Obstacle::Folder: return "a folder";
        case Obstacle::Fifo: return "a FIFO";
        case Obstacle::DevZero: return "a link to /dev/zero";
    }
    return "";
}

// Puts something that is not a regular file where a small file is expected.
void place(Obstacle o, const std::filesystem::path& p) {
    // The parent is created first so the obstacle sits at the exact path start-up will read.
    std::filesystem::create_directories(p.parent_path());
    switch (o) {
        // The folder gets a child, so still_there can tell it apart from a folder that was removed
        // and made again empty.
        case Obstacle::Folder: std::filesystem::create_directories(p / "inside"); break;
        case Obstacle::Fifo: ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); break;
        case Obstacle::DevZero: std::filesystem::create_symlink("/dev/zero", p); break;
    }
}

bool still_there(Obstacle o, const std::filesystem::path& p) {
    struct stat st;
    // lstat looks at the entry itself, so the /dev/zero link is checked as a link and not as the
    // device.
    if (::lstat(p.c_str(), &st) != 0) return false;
    switch (o) {
        case Obstacle::Folder: return S_ISDIR(st.st_mode) && std::filesystem::exists(p / "inside");
        case Obstacle::Fifo: return S_ISFIFO(st.st_mode);
        case Obstacle::DevZero: return S_ISLNK(st.st_mode) && std::filesystem::read_symlink(p) == "/dev/zero";
    }
    return false;
}

// Runs a program and returns its exit status (-1 when it could not be run).
int run_program(std::vector<std::string> argv) {
    // The pointers point into argv, which this call owns by value, so they stay valid until the
    // child is spawned; the program is looked up in PATH and inherits this environment.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    // waitpid is retried when a signal interrupts it; a child ended by a signal counts as -1, like
    // one that could not be started.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The expected results give the order: the first workspace root, then /workspace unless the roots
// variable is set, then home, then the current directory, then "/".
TEST(InitialFolder, FirstRuleThatApplies) {
    using app::InitialFolderInputs;
    struct Case {
        InitialFolderInputs in;
        std::filesystem::path want;
    };
    const Case cases[] = {
        {{{"/w1", "/w2"}, true, true, "/home/u", "/cwd"}, "/w1"},
        {{{}, false, true, "/home/u", "/cwd"}, "/workspace"},
        {{{}, true, true, "/home/u", "/cwd"}, "/home/u"},  // set but empty: /workspace is not considered
        {{{}, false, false, "/home/u", "/cwd"}, "/home/u"},
        {{{}, false, false, std::nullopt, "/cwd"}, "/cwd"},
        {{{}, false, false, std::nullopt, std::nullopt}, "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(app::choose_initial_folder(c.in), c.want);
}

// The root that does not exist is skipped, so the existing temporary folder wins over the home
// passed in.
TEST(InitialFolder, WorkspaceRootFromTheEnvironment) {
    TempDir ws;
    ScopedEnv roots("ORVO_WORKSPACE_ROOTS", ("/no/such/root:" + ws.path().string()).c_str());
    EXPECT_EQ(app::initial_folder(std::filesystem::path("/home/x")), ws.path());
}

// Traced: 9 clamps to 6 and -7 to -2, so zoom stays within -2..6; whitespace around the number is
// allowed, but inner spaces, doubled signs and values beyond 32 bits give 0.
TEST(Zoom, ParsesClampsAndFallsBack) {
    const std::pair<const char*, int> cases[] = {
        {" \t9\n", 6}, {"-7", -2}, {"abc", 0}, {"", 0}, {"+3", 3}, {"-2", -2}, {"4 5", 0},
        {"+-1", 0},    {"99999999999", 0} /* beyond 32 bits */, {"2\n", 2},
    };
    for (auto [text, want] : cases) EXPECT_EQ(app::parse_zoom(text), want) << '"' << text << '"';
    TempDir cfg;
    // read_zoom reads the "zoom" file in the given configuration folder; no file and no folder
    // both give 0.
    EXPECT_EQ(app::read_zoom(cfg.path()), 0);  // no file
    cfg.write("zoom", "  9  ");
    EXPECT_EQ(app::read_zoom(cfg.path()), 6);
    EXPECT_EQ(app::read_zoom(std::nullopt), 0);
}

// Trailing CR and LF are trimmed, but leading spaces and inner line feeds are kept; the size limit
// applies to the raw bytes, so max plus one LF is too large even though trimming would fit it.
TEST(ShareLink, ReadsAndChecksStandardInput) {
    struct Case {
        std::string input;
        std::expected<std::string, std::string_view> want;
    };
    const std::string max(startup::kShareLinkMax, 'a');
    const Case cases[] = {
        {"", std::unexpected("files-received-link-empty")},
        {"\r\n\n\r", std::unexpected("files-received-link-empty")},
        {"orvo://link\r\n", "orvo://link"},
        {"  orvo://link", "  orvo://link"},
        {"a\nb\n", "a\nb"},
        {"bad \xff\xfe", std::unexpected("files-received-link-invalid-text")},
        {max, max},
        {max + "a", std::unexpected("files-received-link-too-large")},
        {max + "\n", std::unexpected("files-received-link-too-large")},  // the bound applies before trimming
        {std::string(100000, 'b'), std::unexpected("files-received-link-too-large")},
    };
    for (const auto& c : cases) EXPECT_EQ(link_from(c.input), c.want) << c.input.substr(0, 40);
    // A descriptor that cannot be read gives read-failed, not empty.
    EXPECT_EQ(startup::read_share_link(-1), std::unexpected(std::string_view("files-received-link-read-failed")));
}

// Only the exact flag counts; a trailing space or a shortened prefix does not.
TEST(ShareLink, FlagMustMatchExactly) {
    EXPECT_TRUE(startup::has_share_stdin_flag({"x", "--open-share-stdin"}));
    EXPECT_FALSE(startup::has_share_stdin_flag({"x", "--open-share-stdin "}));
    EXPECT_FALSE(startup::has_share_stdin_flag({"x", "--open-share-stdi"}));
}

// The runtime folder has no portal in it, so the link is read but no service can be asked.
TEST(BuildApp, ShareFlagIgnoresTheFolderArgument) {
    IsolatedHome env;
    // A portal with no service in it, whatever runs on this machine.
    TempDir runtime{"files-rt"};
    ScopedEnv rt{"XDG_RUNTIME_DIR", runtime.path().c_str()};
    env.home.create_files({"elsewhere/"});
    int fd = pipe_with("orvo://share/abc\n");
    auto root = startup::build_root(args_of({"--open-share-stdin", (env.home / "elsewhere").string()}), fd);
    ::close(fd);
    ASSERT_TRUE(root);
    EXPECT_EQ((*root)->listing().current, env.home.path());
    EXPECT_EQ((*root)->status_message(), i18n::tr("files-received-not-available"));
    EXPECT_TRUE((*root)->history().back_stack().empty());

    // An empty link still builds a window; only its message changes.
    int empty = pipe_with("\n");
    auto root2 = startup::build_root(args_of({"--open-share-stdin"}), empty);
    ::close(empty);
    ASSERT_TRUE(root2);
    EXPECT_EQ((*root2)->status_message(), i18n::tr("files-received-link-empty"));
}

// The relative argument is resolved against the working directory at build time; the directory is
// restored before the assertions, so a failure cannot leave it changed.
TEST(BuildApp, RelativeFolderArgumentAndBack) {
    IsolatedHome env;
    env.home.create_files({"work/project/readme.md"});
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(env.home / "work");
    auto root = startup::build_root(args_of({"project"}), -1);
    std::filesystem::current_path(old);
    ASSERT_TRUE(root);
    auto& w = **root;
    EXPECT_EQ(w.listing().current, env.home / "work" / "project");
    ASSERT_EQ(w.listing().entries.size(), 1u);
    EXPECT_EQ(w.listing().entries[0].name, "readme.md");
    // Back leads to home, so the builder put home in the history before the folder argument.
    w.go_back();
    EXPECT_EQ(w.listing().current, env.home.path());
    EXPECT_EQ(w.history().forward_stack().size(), 1u);
}

// An empty folder argument, unlike an ignored one in share mode, makes the whole launch fail.
TEST(BuildApp, EmptyFolderArgumentFailsTheLaunch) {
    IsolatedHome env;
    auto root = startup::build_root(args_of({""}), -1);
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().message, "cannot make an empty path absolute");
}

// "5\n" reads as 5; set_zoom(6) writes "6" without a newline, and set_zoom(9) clamps to 6, which
// is no change, so nothing more is written.
TEST(BuildApp, ZoomIsReadAndWrittenInTheConfigurationFolder) {
    IsolatedHome env;
    env.home.write(".config/orvo-files/zoom", "5\n");
    auto w = app::FileExplorerWidget::create();
    EXPECT_EQ(w->zoom(), 5);
    w->set_zoom(6);
    w->set_zoom(9);  // clamped to 6: unchanged, nothing written
    std::ifstream in(env.home / ".config/orvo-files/zoom");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "6");
    // Screenshot mode has no configuration folder, so zoom keeps its default.
    auto shot = app::FileExplorerWidget::create(app::StartupMode::Screenshot);
    EXPECT_EQ(shot->zoom(), 0);  // screenshots have no configuration folder
    EXPECT_FALSE(shot->dirs().config);
}

// The first non-empty of app id and user name is used, the user name with a "files-" prefix;
// otherwise "files-" plus the first 12 characters of the third value, here "0123456789ab"; nullptr
// counts as empty.
TEST(AuthorName, FirstSourceThatIsSet) {
    EXPECT_EQ(startup::choose_author_name("app.id", "u1", "0123456789abcdef"), "app.id");
    EXPECT_EQ(startup::choose_author_name("", "u1", "0123456789abcdef"), "files-u1");
    EXPECT_EQ(startup::choose_author_name(nullptr, "", "0123456789abcdef"), "files-0123456789ab");
}

// Either x or X separates the sides; spaces and a leading + are allowed; a missing side, a
// negative side, a third part or 4294967296 (one past 32 bits) give nothing.
TEST(Shot, FrameSize) {
    using orvo_ui::Size;
    const std::pair<const char*, std::optional<Size>> cases[] = {
        {"800x600", Size{800, 600}}, {"800X600", Size{800, 600}}, {" 800 x 600 ", Size{800, 600}},
        {"+800x+600", Size{800, 600}}, {"800x", std::nullopt}, {"800", std::nullopt},
        {"-800x600", std::nullopt}, {"800x600x2", std::nullopt}, {"4294967296x1", std::nullopt},
    };
    for (auto [text, want] : cases) EXPECT_EQ(startup::parse_frame_size(text), want) << text;
}

// Four entries are made but entry_count expects 3, so the hidden file is not listed.
TEST(Shot, RendersTheFolderAndItsObserverSnapshot) {
    IsolatedHome env;
    TempDir dir;
    dir.create_files({"Folder/", "alpha.txt", "beta.png", ".hidden"});
    auto png = env.home / "out" / "shot.png";
    auto json = env.home / "shot.json";
    auto args = args_of({"--shot", png.string(), "--observe", json.string(), "--size", "640x400", "--path",
                         dir.path().string()});
    auto r = startup::render_shot(args);
    ASSERT_TRUE(r) << r.error().message;

    std::ifstream in(png, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto img = orvo_ui::Image::decode(bytes);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width(), 640);
    EXPECT_EQ(img->height(), 400);
    std::set<std::uint32_t> colours;
    // Every second pixel in both directions is sampled; more than 20 distinct colours means
    // something was drawn.
    for (int y = 0; y < 400; y += 2)
        for (int x = 0; x < 640; x += 2) {
            auto c = img->pixel(x, y);
            // The red, green and blue bytes packed into one 24-bit value for the set.
            colours.insert(std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b);
        }
    EXPECT_GT(colours.size(), 20u) << "the frame should not be blank";

    std::ifstream jin(json);
    auto snap = nlohmann::json::parse(jin);
    EXPECT_EQ(snap["app"], "org.orvo.FileExplorer");
    EXPECT_EQ(snap["directory"], dir.path().string());
    EXPECT_EQ(snap["entry_count"], 3);
    EXPECT_EQ(snap["ready"], true);
    EXPECT_EQ(snap["root_rect"], nlohmann::json::array({0, 0, 640, 400}));
    EXPECT_EQ(snap.begin().key(), "app");
}

// TMPDIR is redirected so the demonstration zip is made inside this test's folder.
TEST(Shot, ArchiveScenariosBrowseTheDemonstrationZip) {
    IsolatedHome env;
    TempDir tmp;
    ScopedEnv t{"TMPDIR", tmp.path().c_str()};
    const auto demo = tmp.path() / "orvo-files-archive-demo.zip";
    // Whatever held the name before is replaced by the archive.
    std::filesystem::create_directories(demo / "stale");
    // Both scenarios must open the zip as a folder with three entries, and the stale folder at its
    // name must end up replaced by a regular file.
    for (const char* scenario : {"archive", "archive-menu"}) {
        auto json = env.home / (std::string(scenario) + ".json");
        auto args = args_of({"--shot", (env.home / "shot.png").string(), "--observe", json.string(), "--size",
                             "640x400", scenario});
        auto r = startup::render_shot(args);
        ASSERT_TRUE(r) << r.error().message;
        std::ifstream jin(json);
        auto snap = nlohmann::json::parse(jin);
        EXPECT_EQ(snap["directory"], demo.string()) << scenario;
        EXPECT_EQ(snap["entry_count"], 3) << scenario;
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(demo));
}

TEST(Shot, NoOutputPathIsAnError) {
    // Empty arguments carry no --shot output path.
    auto r = startup::render_shot(orvo_ui::launch::LaunchArgs{});
    ASSERT_FALSE(r);
}

// Whatever sits where a configuration, state or data file belongs, start-up goes on at once with
// that file's default, and leaves the thing in place.
TEST(StartupFiles, WhatIsNotARegularFileGivesTheDefaultAtOnce) {
    using orvo_ui::sysdirs::UserDirKind;
    // Each target is a file path below home and the start-up step that reads it, together with
    // what that step must give by default.
    struct Target {
        const char* what;
        const char* rel;  // below the home folder
        std::function<void(IsolatedHome&)> start_and_check;
    };
    const Target targets[] = {
        {"zoom", ".config/orvo-files/zoom",
         [](IsolatedHome&) { EXPECT_EQ(app::FileExplorerWidget::create()->zoom(), 0); }},
        {"user-dirs.dirs", ".config/user-dirs.dirs",
         [](IsolatedHome& env) {
             auto w = app::FileExplorerWidget::create();
             EXPECT_EQ(w->dirs().user_dirs.dir(UserDirKind::Desktop), env.home / "Desktop");
             EXPECT_FALSE(w->dirs().user_dirs.dir(UserDirKind::Documents));
         }},
        {"persisted document", ".config/orvo-ui/org.orvo.FileExplorer.state",
         [](IsolatedHome&) {
             // Neither get nor save may replace the obstacle; still_there checks this after each
             // combination.
             auto doc = startup::open_persisted_document();
             EXPECT_FALSE(doc->get("scroll"));
             doc->set("scroll", "5");
             (void)doc->save();  // the launcher does this at exit
         }},
        {"MIME globs", ".local/share/mime/globs2",
         [](IsolatedHome&) { EXPECT_TRUE(model::MimeGlobs::from_system().empty()); }},
    };
    // Three obstacle kinds times four targets: twelve combinations, each with a fresh home.
    for (Obstacle kind : {Obstacle::Folder, Obstacle::Fifo, Obstacle::DevZero}) {
        for (const auto& t : targets) {
            SCOPED_TRACE(std::string(t.what) + " is " + obstacle_name(kind));
            IsolatedHome env;
            env.home.create_files({"Documents/", "empty-data-dir/"});
            // Data lookups are pinned to the home and an empty folder, so only the obstacle could
            // supply MIME globs, and from_system must come back empty.
            ScopedEnv data("XDG_DATA_HOME", (env.home / ".local/share").c_str());
            ScopedEnv data_dirs("XDG_DATA_DIRS", (env.home / "empty-data-dir").c_str());
            const auto at = env.home / t.rel;
            place(kind, at);
            auto started = SteadyClock::now();
            {
                // After 3 s the Rescue frees a read stuck on the FIFO; the test then still fails
                // on the 1 s check instead of hanging.
                Rescue rescue(3s, [&] { release_fifo_readers({at}); });
                try {
                    // A throw is recorded as a failure, so the remaining combinations still run.
                    t.start_and_check(env);
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "start-up threw: " << e.what();
                }
            }
            EXPECT_LT(SteadyClock::now() - started, 1s);
            EXPECT_TRUE(still_there(kind, at)) << "replaced or removed";
        }
    }
}

// A writer that keeps standard input open, silent or trickling, costs start-up the deadline
// and no more; the window then opens with the unreadable-link message.
TEST(ShareLink, AWriterThatNeverClosesMeetsTheDeadline) {
    // Each writer leaves the pipe open: the silent one after 13 bytes, the trickling one adding a
    // byte every 50 ms, up to 200 times.
    struct Writer {
        const char* what;
        bool trickle;
    };
    const Writer writers[] = {{"silent", false}, {"trickling", true}};
    for (const auto& wr : writers) {
        SCOPED_TRACE(wr.what);
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        ASSERT_EQ(::write(fds[1], "orvo://share/", 13), 13);
        // An atomic exchange lets the Rescue thread and this thread both call close_writer while
        // the descriptor is closed at most once.
        std::atomic<int> write_end{fds[1]};
        auto close_writer = [&] {
            if (int fd = write_end.exchange(-1); fd >= 0) ::close(fd);
        };
        auto started = SteadyClock::now();
        std::expected<std::string, std::string_view> link;
        {
            // Declared before the Rescue, so the Rescue is stopped first on leaving the block,
            // then the trickler is stopped and joined.
            std::jthread trickler;
            if (wr.trickle)
                trickler = std::jthread([&](std::stop_token st) {
                    // One more byte every 50 ms, for as long as the reader is still reading.
                    for (int i = 0; i < 200 && !st.stop_requested(); ++i) {
                        if (::write(fds[1], "x", 1) != 1) return;
                        std::this_thread::sleep_for(50ms);
                    }
                });
            Rescue rescue(4s, close_writer);
            // The 300 ms deadline must end the read with read-failed, well before the Rescue's 4
            // s.
            link = startup::read_share_link(fds[0], 300ms);
        }
        EXPECT_EQ(link, std::unexpected(std::string_view("files-received-link-read-failed")));
        EXPECT_LT(SteadyClock::now() - started, 3s);
        // Closes the write end unless the Rescue already did.
        close_writer();
        ::close(fds[0]);
    }

    // The same never-closing pipe through build_root: the window still opens at home, with
    // read-failed as its message.
    IsolatedHome env;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::expected<std::unique_ptr<app::FileExplorerWidget>, orvo_ui::launch::LaunchError> root =
        std::unexpected(orvo_ui::launch::LaunchError{"not built"});
    {
        // std::exchange marks the end as closed, so the close after the block runs only if the
        // Rescue did not.
        Rescue rescue(4s, [&] { ::close(std::exchange(fds[1], -1)); });
        root = startup::build_root(args_of({"--open-share-stdin"}), fds[0], 300ms);
    }
    if (fds[1] >= 0) ::close(fds[1]);
    ::close(fds[0]);
    ASSERT_TRUE(root);
    EXPECT_EQ((*root)->status_message(), i18n::tr("files-received-link-read-failed"));
    EXPECT_EQ((*root)->listing().current, env.home.path());
}

// Without a configuration folder the thumbnail cache lives in the shared temporary folder. The
// folder of the well-known name is used only when nobody else can have made or changed it;
// otherwise a private folder serves this run and goes when the window does.
TEST(ThumbnailCache, SharedTemporaryFolderOnlyWhenItIsOurs) {
    // Each case puts something, or nothing, at the well-known cache name and says whether the
    // cache may use it.
    struct Case {
        const char* what;
        std::function<bool(const std::filesystem::path&)> make;  // false: cannot be made here
        bool used;
    };
    auto as_nobody = [](const char* mode) {
        return [mode](const std::filesystem::path& p) {
            // Only root can act as another user; otherwise the case is skipped.
            if (::geteuid() != 0) return false;
            return run_program({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", "mkdir", "-m",
                                mode, p.string()}) == 0;
        };
    };
    auto ours = [](std::filesystem::perms mode) {
        return [mode](const std::filesystem::path& p) {
            std::filesystem::create_directory(p);
            std::filesystem::permissions(p, mode);
            return true;
        };
    };
    using std::filesystem::perms;
    const Case cases[] = {
        {"made by another user, private to them", as_nobody("0700"), false},
        {"made by another user, open to read", as_nobody("0755"), false},
        {"ours, writable by everyone", ours(perms::all), false},
        {"ours, writable by the group", ours(perms::owner_all | perms::group_all), false},
        {"a link to a folder of ours",
         [](const std::filesystem::path& p) {
             std::filesystem::create_directory(p.parent_path() / "elsewhere");
             std::filesystem::permissions(p.parent_path() / "elsewhere", perms::owner_all);
             std::filesystem::create_directory_symlink(p.parent_path() / "elsewhere", p);
             return true;
         },
         false},
        {"a regular file", [](const std::filesystem::path& p) { return bool(std::ofstream(p) << "x"); }, false},
        {"not there yet", [](const std::filesystem::path&) { return true; }, true},
        {"ours and private", ours(perms::owner_all), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IsolatedHome env;
        TempDir tmp{"files-shared-tmp"};
        // Open to everyone with the sticky bit, like a shared temporary folder.
        std::filesystem::permissions(tmp.path(), perms::all | perms::sticky_bit);
        ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
        const auto shared = tmp / "orvo-file-explorer-thumbnails";
        if (!c.make(shared)) {
            std::cout << "[ SKIPPED  ] " << c.what << ": needs root and setpriv to act as another user\n";
            continue;
        }
        // The object's state beforehand, to show later that a refused folder was left untouched.
        struct stat before {};
        ::lstat(shared.c_str(), &before);

        // Screenshot mode has no configuration folder, so the cache goes under TMPDIR.
        auto w = app::FileExplorerWidget::create(app::StartupMode::Screenshot);
        if (!w->thumbnails()) {
            ADD_FAILURE() << "no thumbnail cache at all";
            continue;
        }
        const auto used = w->thumbnails()->cache_dir();
        struct stat st {};
        ASSERT_EQ(::lstat(used.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // Whichever folder is used is owned by this user and has mode 0700.
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(used.parent_path(), tmp.path());
        EXPECT_EQ(used == shared, c.used) << used;
        // Destroying the window must remove a private folder and keep the shared one.
        w.reset();
        if (c.used) {
            EXPECT_TRUE(std::filesystem::is_directory(shared)) << "the shared cache is kept for the next run";
        } else {
            EXPECT_FALSE(std::filesystem::exists(used)) << "the private folder outlived the window";
            struct stat after {};
            ASSERT_EQ(::lstat(shared.c_str(), &after), 0);
            // Same inode, mode and owner: the refused object was neither replaced nor changed.
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_uid, before.st_uid);
        }
    }
}

// One history target, whose preview for any revision gives a fixed title with the id and a message
// that no read-only preview exists.
TEST(HistoryModeRegistration, OneTargetWhosePreviewIsTheReadOnlyPreview) {
    auto d = files::startup::descriptor();
    ASSERT_EQ(d.history_mode.targets.size(), 1u);
    const auto& t = d.history_mode.targets.front();
    EXPECT_EQ(t.id, "selected-file");
    EXPECT_EQ(t.label, "Selected file");
    ASSERT_TRUE(t.preview);
    auto id = *collab_types::Uuid::parse("c0ffee00-0000-4000-8000-0000000000a1");
    // The length 4 keeps the NUL as the fourth byte of the revision data.
    auto p = t.preview(id, std::string("abc\0", 4));
    EXPECT_EQ(p.title, "File revision c0ffee00-0000-4000-8000-0000000000a1");
    EXPECT_EQ(p.text, "This historical media format has no read-only Files preview");
}
