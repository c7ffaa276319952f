/*
 * Tests the folder-navigation model: the back, forward and up history; parent folders; typed
 * locations; open decisions; and starting external programs. Window copies the root widget's
 * pattern: each history call gets the current folder and returns the next one, and Window stores
 * it. Launcher and terminal tests put only a temporary bin folder on PATH. Fake shell scripts
 * there log their working folder and arguments, and wait_for polls until the log appears.
 */
#include "model/navigation.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace files::model {
namespace {

using files::testing::ScopedEnv;
using files::testing::TempDir;

// Mirrors the root widget: the current folder plus the history.
struct Window {
    // Starts at "/a", so a Window that goes to "/b" and then back lands on "/a".
    path current = "/a";
    NavigationHistory h;
    // navigate takes the folder being left and returns the folder to show; the history itself
    // never holds current.
    void go(const path& p) { current = h.navigate(current, p); }
    // An empty optional means there is no history to move through, and value_or keeps the folder
    // unchanged.
    void back() { current = h.back(current).value_or(current); }
    void forward() { current = h.forward(current).value_or(current); }
    // up gives nothing at "/", so current stays "/" there.
    void up() { current = h.up(current).value_or(current); }
};

TEST(model_navigation, HistoryMoves) {
    Window w;
    w.current = "/a/b";
    // Up is recorded like a navigation: "/a/b" goes on the back stack, which is why back returns
    // to the child.
    w.up();
    EXPECT_EQ(w.current, "/a");
    w.back();
    EXPECT_EQ(w.current, "/a/b") << "Back after Up returns to the child";
    w.forward();
    EXPECT_EQ(w.current, "/a");

    Window n;
    // Leaving "/a" for "/b" pushes "/a"; back then moves "/b" onto the forward stack.
    n.go("/b");
    n.back();
    EXPECT_EQ(n.current, "/a");
    EXPECT_EQ(n.h.forward_stack(), std::vector<path>{"/b"});
    n.go("/c");
    EXPECT_TRUE(n.h.forward_stack().empty()) << "a new navigation clears forward";
    EXPECT_EQ(n.h.back_stack(), std::vector<path>{"/a"});

    Window same;
    // "/a/" and "/./a" count as the current "/a", so neither call pushes a back entry.
    same.go("/a/");
    same.go("/./a");
    EXPECT_TRUE(same.h.back_stack().empty()) << "the same folder only reloads";

    Window root;
    root.current = "/";
    root.up();
    EXPECT_EQ(root.current, "/");
    EXPECT_TRUE(root.h.back_stack().empty()) << "Up at / records nothing";
    root.back();
    root.forward();
    EXPECT_EQ(root.current, "/");
}

TEST(model_navigation, ParentFolder) {
    // The trailing slash is dropped before the last component is removed; "/" and "//" have no
    // parent at all.
    EXPECT_EQ(parent_folder("/a/b/"), std::optional<path>("/a"));
    EXPECT_EQ(parent_folder("/a"), std::optional<path>("/"));
    EXPECT_FALSE(parent_folder("/"));
    EXPECT_FALSE(parent_folder("//"));
}

TEST(model_navigation, TypedLocations) {
    // "~" and "~/..." expand only when a home is known, and "~user" is never expanded. Everything
    // else not absolute is joined onto "/cur" as typed, with spaces and ".." kept.
    std::optional<path> home = path("/home/u");
    struct Case {
        const char* typed;
        std::optional<path> home;
        const char* expected;
    } cases[] = {
        {"~", home, "/home/u"},
        {"~/x", home, "/home/u/x"},
        {"~/x/../y", home, "/home/u/x/../y"},
        {"~user", home, "/cur/~user"},
        {"~", std::nullopt, "/cur/~"},
        {"~/x", std::nullopt, "/cur/~/x"},
        {"rel/dir", home, "/cur/rel/dir"},
        {"/abs/p", home, "/abs/p"},
        {" spaced ", home, "/cur/ spaced "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_typed_location(c.typed, c.home, "/cur"), path(c.expected)) << c.typed;
}

TEST(model_navigation, OpenDecisions) {
    TempDir d;
    d.create_files({"dir/", "doc.txt"});
    std::filesystem::create_symlink(d / "dir", d / "dirlink");
    // Returns a pointer to the OpenNavigate alternative, or null when the action is something
    // else.
    auto nav = [](const OpenAction& a) { return std::get_if<OpenNavigate>(&a); };
    EXPECT_TRUE(nav(decide_open(d / "dir")));
    EXPECT_TRUE(nav(decide_open(d / "dirlink"))) << "links to folders are entered";
    EXPECT_TRUE(std::holds_alternative<OpenDocument>(decide_open(d / "doc.txt")));
    // From a listing, a path that does not exist is handed off as a document. When typed, the same
    // path is navigated to, with the path kept as the target.
    EXPECT_TRUE(std::holds_alternative<OpenDocument>(decide_open(d / "missing")));
    // Typed: a regular file opens, anything else is navigated to.
    EXPECT_TRUE(std::holds_alternative<OpenDocument>(decide_open_typed(d / "doc.txt")));
    ASSERT_TRUE(nav(decide_open_typed(d / "missing")));
    EXPECT_EQ(nav(decide_open_typed(d / "missing"))->target, d / "missing");
}

// A fake program on PATH that records its arguments and working folder.
void fake_program(const TempDir& bin, const std::string& name, const path& log) {
    auto p = bin / name;
    // The script writes pwd and then one argument per line to a .tmp file and renames it to the
    // log. The log therefore appears complete in one step, and wait_for never reads half of it.
    std::ofstream(p) << "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > '" << log.native()
                     << ".tmp' && /bin/mv '" << log.native() << ".tmp' '" << log.native() << "'\n";
    ::chmod(p.c_str(), 0755);
}

std::string wait_for(const path& p) {
    // Polls for up to 1000 × 10 ms = 10 s. If the file never appears, the stream fails and the
    // result is an empty string.
    for (int i = 0; i < 1000 && !std::filesystem::exists(p); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(model_navigation, LauncherTriesOpenersInTurn) {
    TempDir bin, work;
    // PATH holds only the empty bin folder, so no opener can be found.
    ScopedEnv only_ours("PATH", bin.path().c_str());
    EXPECT_FALSE(launch_document(work / "f.txt")) << "no opener at all is a failure";

    fake_program(bin, "gio", work / "gio.log");
    ASSERT_TRUE(launch_document(work / "f.txt"));
    // gio is run with "open" and then the absolute path as separate arguments.
    EXPECT_NE(wait_for(work / "gio.log").find("open\n" + (work / "f.txt").native()), std::string::npos);

    fake_program(bin, "xdg-open", work / "xdg.log");
    ASSERT_TRUE(launch_document("-x.txt"));
    // Once xdg-open is on PATH, it is the one run. The name starting with a dash reaches it as
    // "./-x.txt", so it cannot be read as an option.
    EXPECT_NE(wait_for(work / "xdg.log").find("./-x.txt"), std::string::npos) << "xdg-open first, no option";
}

TEST(model_navigation, TerminalStartsInTheFolder) {
    TempDir bin, work;
    ScopedEnv only_ours("PATH", bin.path().c_str());
    auto missing = open_terminal(work.path());
    ASSERT_FALSE(missing);
    // With no terminal program, the expected carries this exact message.
    EXPECT_EQ(missing.error(), "could not open terminal: No such file or directory");

    fake_program(bin, "terminal", work / "term.log");
    ASSERT_TRUE(open_terminal(work.path()));
    // The log holds only the working folder: the terminal starts in work and gets no arguments.
    EXPECT_EQ(wait_for(work / "term.log"), work.path().native() + "\n");
}

}  // namespace
}  // namespace files::model
