#pragma once
// The root widget driven the way the window drives it: events through handle_event and a layout
// after each, on a folder of its own under a private home.
#include <orvo_ui/launch.hpp>
#include <orvo_ui/offscreen.hpp>
#include <orvo_ui/painter.hpp>
#include <orvo_ui/text.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "command/paste_job.hpp"
#include "files_app/files_app.hpp"
#include "fileops/trash.hpp"
#include "temp_dir.hpp"
#include "views/file_view.hpp"

namespace files::testing {

using namespace orvo_ui;

struct IsolatedHome {
    TempDir home{"files-home"};
    ScopedEnv h{"HOME", home.path().c_str()};
    ScopedEnv o{"ORVO_HOME", nullptr};
    ScopedEnv c{"XDG_CONFIG_HOME", (home.path() / ".config").c_str()};
    ScopedEnv d{"XDG_DATA_HOME", (home.path() / ".local/share").c_str()};
    ScopedEnv r{"ORVO_WORKSPACE_ROOTS", ""};
    ScopedEnv t{"ORVO_TRUSTED_IDENTITIES", (home.path() / "trusted-identities.json").c_str()};
    // Emptying the Trash here must never reach the trashes of the machine's other volumes.
    struct OnlyHomeTrash {
        OnlyHomeTrash() { fileops::limit_volume_trashes(std::vector<std::filesystem::path>{}); }
        ~OnlyHomeTrash() { fileops::limit_volume_trashes(std::nullopt); }
    } only_home_trash;
};

// Drives the root widget the way the window does: events through handle_event, a layout after each.
struct Window {
    IsolatedHome env;
    TempDir dir;
    std::unique_ptr<app::FileExplorerWidget> w = app::FileExplorerWidget::create();
    Theme theme = launch::shot_theme();
    TextRenderer text;
    Instant now = Clock::now();
    Rect root{0, 0, 1000, 700};
    std::vector<app::FileCommand> seen;

    explicit Window(std::initializer_list<std::string_view> files = {}) {
        dir.create_files(files);
        w->navigate_to(dir.path());
        w->set_command_observer([this](const app::FileCommand& c) { seen.push_back(c); });
        layout();
    }
    // The next start of the program in the same home: a new root widget on the same folder,
    // reading what the last one saved.
    void restart() {
        w = app::FileExplorerWidget::create();
        w->navigate_to(dir.path());
        w->set_command_observer([this](const app::FileCommand& c) { seen.push_back(c); });
        seen.clear();
        layout();
    }
    void layout() {
        FrameContext f{now, theme, text, {}, nullptr};
        w->sync(f);
        LayoutContext l{theme, text, 1};
        compute_widget_layout(*w, root, l);
    }
    // A whole frame, drawn offscreen: what is on screen is known only after drawing.
    Image render() {
        OffscreenRenderer r(int(root.width()), int(root.height()));
        FrameContext f{now, theme, text, {}, nullptr};
        auto img = r.render_resilient(text, [&](Painter& p) { run_frame(*w, p, root, f, 1); });
        EXPECT_TRUE(img) << img.error();
        return img ? *img : Image{};
    }
    EventResult send(const Event& e) {
        EventContext c{theme, text, now, 1, root};
        auto r = w->handle_event(e, c);
        layout();
        return r;
    }
    EventResult key(Key k, Modifiers m = {}) { return send(KeyPress{k, {}, m}); }
    EventResult chr(const char* s, Modifiers m = {}) { return send(KeyPress{Key::Character, s, m}); }
    EventResult click_at(Point p, Modifiers m = {}) {
        send(PointerMove{p, m});
        auto r = send(PointerPress{p, PointerButton::Primary, m});
        send(PointerRelease{p, PointerButton::Primary, m});
        return r;
    }
    Point row_point(std::size_t i) const {
        Rect r = w->file_view()->entry_rect(i);
        return {r.left + 60, r.center().y};
    }
    template <class T>
    bool saw() const {
        for (const auto& c : seen)
            if (std::holds_alternative<T>(c)) return true;
        return false;
    }
    std::vector<std::size_t> selected() const { return w->selection().selected(); }

    static constexpr std::size_t npos = std::size_t(-1);
    // The listed entry of that name; npos when there is none.
    std::size_t index_of(std::string_view name) const {
        const auto& e = w->listing().entries;
        for (std::size_t i = 0; i < e.size(); ++i)
            if (e[i].name == name) return i;
        return npos;
    }
    // Below the last row: the folder shown, not an entry.
    Point background_point() const {
        Rect last = w->file_view()->entry_rect(w->listing().entries.size() - 1);
        return {last.left + 60, last.bottom + 40};
    }
    // Lets a running transfer's thread finish, then takes its outcome as the next update would.
    void settle() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (w->background_work_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        layout();
        ASSERT_FALSE(w->transfer() || w->archive_job() || w->listing().loading) << "the work did not finish";
    }
};

// The listed entry of that name; a failure of the test when there is none.
inline std::size_t entry_index(const app::FileExplorerWidget& w, std::string_view name) {
    const auto& es = w.listing().entries;
    for (std::size_t i = 0; i < es.size(); ++i)
        if (es[i].name == name) return i;
    ADD_FAILURE() << "no entry " << name;
    return 0;
}

// For a person to look at: with FILES_TEST_SHOTS naming a folder, the whole frame at that size
// is written there as NAME.png. The widget is laid out at that size afterwards.
inline void picture(app::FileExplorerWidget& w, const std::string& name, Size size) {
    const char* dir = std::getenv("FILES_TEST_SHOTS");
    if (!dir) return;
    Theme theme = launch::shot_theme();
    TextRenderer text;
    Rect root{0, 0, size.width, size.height};
    FrameContext f{Clock::now(), theme, text, {}, nullptr};
    OffscreenRenderer r(int(size.width), int(size.height));
    auto img = r.render_resilient(text, [&](Painter& p) { run_frame(w, p, root, f, 1); });
    ASSERT_TRUE(img) << img.error();
    auto png = encode_png(*img);
    ASSERT_TRUE(png);
    ASSERT_TRUE(publish_atomically(std::filesystem::path(dir) / (name + ".png"), *png));
}

namespace keys {
constexpr Modifiers kCtrl{false, true, false, false};
constexpr Modifiers kShift{true, false, false, false};
constexpr Modifiers kCtrlShift{true, true, false, false};
constexpr Modifiers kSuper{false, false, false, true};
}  // namespace keys

}  // namespace files::testing
