/*
 * Renders one still picture of the file window for a named scenario and writes it as a PNG.
 * render_shot sizes the frame and builds the trip archive for the archive scenarios. It creates
 * the widget in screenshot mode, then navigates and applies the scenario's setup before any
 * layout. It draws one throwaway frame so hit tests have geometry and thumbnails are requested,
 * then replays the scenario's input. It waits for thumbnails, draws the real frame, encodes and
 * publishes it, and optionally writes an observer snapshot, returning any failure on the way as a
 * LaunchError.
 */
#include <orvo_ui/offscreen.hpp>
#include <orvo_ui/painter.hpp>
#include <orvo_ui/text.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

#include "files_app/app_id.hpp"
#include "files_app/remote.hpp"
#include "files_app/startup.hpp"
#include "fileops/zip_members.hpp"
#include "i18n/i18n.hpp"
#include "main/app_main.hpp"
#include "places_sidebar/places_sidebar.hpp"
#include "views/file_view.hpp"

#include <thumbnail/service.hpp>

namespace files::startup {

namespace {

// Reads a whole decimal unsigned 32-bit number: ASCII white space is trimmed on both ends and one
// leading '+' is allowed. For example " +42" with a trailing newline gives 42, while "++1", "-1",
// "12px", an empty or all-space string and "4294967296" give nothing.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    // Checked after the one '+' is stripped, so a second sign, or any '-', is refused outright.
    if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The parse must consume every remaining character, so trailing text such as "12px" fails
    // instead of yielding 12; a value too large for 32 bits fails through ec.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// The setup a scenario makes before layout, for the scenarios the window supports so far.
void apply_setup(app::FileExplorerWidget& w, const std::string& scenario, orvo_ui::Instant now) {
    auto& l = w.listing_mut();
    // Turns on the screenshot hold and then shows the status bubble as of `now`, the time the
    // caller took before layout.
    auto hold_bubble = [&] {
        w.set_screenshot_hold(true);
        w.poke_status_bubble(now);
    };
    // Names not matched in this chain need no setup before layout; an unknown name falls through
    // and changes nothing.
    if (scenario == "grid") {
        w.set_view_mode(app::ViewMode::Grid);
    } else if (scenario == "loading") {
        // The listing is changed in place and the status cleared, so only the loading state is
        // drawn.
        l.entries.clear();
        l.load_error.reset();
        w.clear_status();
        l.loading = true;
    } else if (scenario == "error") {
        l.entries.clear();
        l.loading = false;
        w.clear_status();
        // The error is formatted through the localised directory-read message with a fixed reason,
        // so the shot does not depend on a real unreadable folder.
        l.load_error =
            i18n::tr_args("files-directory-read-failed", i18n::MessageArgs().set("error", "Permission denied"));
    } else if (scenario == "select") {
        // Both clicked indices must exist, hence the guard of more than eight entries; a plain
        // click at 7 is followed by a click at 8 with the first flag of apply_click set.
        if (l.entries.size() > 8) {
            w.selection_mut().apply_click(7, false, false);
            w.selection_mut().apply_click(8, true, false);
        }
        hold_bubble();
    } else if (scenario == "places") {
        w.shell().set_sidebar_open(true);
        w.shell().snap();
    } else if (scenario == "status") {
        hold_bubble();
    } else if (scenario == "undo-trash") {
        // This scenario also opens the view menu later, after the probe frame.
        w.set_trash_undo({"/shot-only-trash-entry"});
    } else if (scenario == "remote-account") {
        // A made-up account that needs signing in again, on a host that belongs to no one.
        if (auto id = accounts::AccountId::parse("shot-remote-account")) {
            places::RemoteAccountItem item{*id, "Personal cloud", "cloud.example.net", places::RemoteKind::Nextcloud,
                                           places::RemoteStatus(std::uint8_t(accounts::SyncState::NeedsAuthentication) + 1)};
            auto text = places::remote_sheet_text(item, places::RemoteSheetOp::Details);
            // The details text for the made-up item gets the sign-in hint appended before it is
            // turned into a sheet and opened.
            text.lines.emplace_back(places::kSignInHint);
            w.open_sheet(app::to_sheet(text));
        }
    } else if (scenario == "rename") {
        // Index 3 must exist; the entry is made the only selection before rename begins, so the
        // rename applies to it.
        if (l.entries.size() > 3) {
            w.selection_mut().select_only(3);
            w.execute_command(app::cmd::BeginRename{});
        }
    }
}

// The background or entry menu under the pointer as a secondary press opens it, its template list
// opened beside it, and one step down that list.
void open_context_menu_shot(app::FileExplorerWidget& w, const orvo_ui::Theme& theme, orvo_ui::TextRenderer& text,
                            const orvo_ui::Rect& viewport, orvo_ui::EventContext& ectx) {
    // The folder's background menu, which holds the template list: below the last entry when
    // there is room there.
    orvo_ui::Point at{0.45f * viewport.width(), 0.34f * viewport.height()};
    // The point only moves down when the view exists and has entries. For example, with a
    // 720-pixel viewport the default y is 244.8, and a last entry ending at 300 gives 324, which
    // is under 432 (60%) and so is used.
    if (const auto* view = w.file_view(); view && !w.listing().entries.empty()) {
        float below = view->entry_rect(w.listing().entries.size() - 1).bottom + 24;
        if (below < 0.6f * viewport.height()) at.y = below;
    }
    // Layout is recomputed after each input that opens a popup, so the next lookup or access node
    // sees the new menu.
    auto relayout = [&] {
        orvo_ui::LayoutContext l{theme, text, 1};
        orvo_ui::compute_widget_layout(w, viewport, l);
    };
    // The last pointer is set to the press point first; a secondary press and release there opens
    // the menu.
    w.set_last_pointer(at);
    w.handle_event(orvo_ui::PointerPress{at, orvo_ui::PointerButton::Secondary, {}}, ectx);
    w.handle_event(orvo_ui::PointerRelease{at, orvo_ui::PointerButton::Secondary, {}}, ectx);
    relayout();
    // Without an open menu, the template step and the Down key are both skipped.
    if (!w.open_menu()) return;
    // The popup places its submenus itself, beside the item that opens them.
    if (auto tree = w.access_node())
        for (const auto& node : tree->children)
            if (node.role == orvo_ui::a11y::Role::Menu)
                for (const auto& item : node.children)
                    if (item.id.starts_with("menu:files-menu-new-file@")) {
                        // Each item whose id carries the new-file prefix is activated through its
                        // accessibility action, and layout runs again after each.
                        w.access_action(item.id, "activate");
                        relayout();
                    }
    // A single Down key after the menus are open gives the one step down the list.
    w.handle_event(orvo_ui::KeyPress{orvo_ui::Key::Down, {}, {}}, ectx);
}

// 1 September 2026: demonstration files show one time on every run.
constexpr std::int64_t kDemoTime = 1'788'300'000;

// The trip archive the archive scenarios browse, rebuilt from scratch in the temporary folder.
std::expected<std::filesystem::path, std::string> build_archive_demo() {
    // The fixed name in the temporary folder means each run replaces the archive the previous run
    // left.
    const auto at = app::temp_folder() / "orvo-files-archive-demo.zip";
    std::error_code ec;
    // Errors from these two calls are not checked; only the archive write decides success.
    std::filesystem::remove_all(at, ec);
    std::filesystem::create_directories(at.parent_path(), ec);
    // Five members with short text bodies, all stamped with kDemoTime, so the archive's listing
    // looks the same on every run.
    auto made = fileops::write_zip_members(at, {{"Photos/Coast/IMG_2048.jpg", "photo"},
                                                {"Photos/Coast/IMG_2051.jpg", "photo"},
                                                {"Documents/Itinerary.pdf", "document"},
                                                {"Documents/Packing list.txt", "list"},
                                                {"Read me.txt", "A trip archive"}},
                                         kDemoTime);
    if (!made) return std::unexpected(made.error());
    return at;
}

}  // namespace

// Splits at the first 'x' or 'X', so "1280x800" and "1280X800" both give 1280 by 800. "x800",
// "1280x" and "12x34x5" give nothing, because each side must be a whole number.
std::optional<orvo_ui::Size> parse_frame_size(std::string_view text) {
    size_t x = text.find_first_of("xX");
    if (x == std::string_view::npos) return std::nullopt;
    auto w = parse_u32(text.substr(0, x));
    auto h = parse_u32(text.substr(x + 1));
    if (!w || !h) return std::nullopt;
    return orvo_ui::Size{float(*w), float(*h)};
}

std::expected<void, LaunchError> render_shot(const LaunchArgs& args) {
    if (!args.shot_output()) return std::unexpected(LaunchError{"no screenshot output path was given"});
    const auto out = *args.shot_output();

    // Size precedence is a --size value that parses, else the launcher's size, else 1200 by 720;
    // an unparsable --size falls through to the others rather than failing.
    orvo_ui::Size size{1200, 720};
    if (auto v = args.value("--size"); v && parse_frame_size(*v)) size = *parse_frame_size(*v);
    else if (args.launcher_size()) size = *args.launcher_size();
    // A zero side would make no picture at all; keep it at least one pixel.
    int width = std::max(1, int(size.width)), height = std::max(1, int(size.height));

    // An archive scenario overrides any --path with the freshly built archive, so the window
    // browses inside the ZIP.
    std::optional<std::filesystem::path> folder;
    if (auto p = args.value("--path")) folder = std::filesystem::path(*p);
    std::string scenario = args.scenario().value_or("");
    if (scenario == "archive" || scenario == "archive-menu") {
        auto demo = build_archive_demo();
        if (!demo) return std::unexpected(LaunchError{demo.error()});
        folder = *demo;
    }

    // The widget is created, navigated and set up, all before the first layout.
    auto root = app::FileExplorerWidget::create(app::StartupMode::Screenshot);
    if (folder) root->navigate_to(*folder);
    apply_setup(*root, scenario, orvo_ui::Clock::now());

    orvo_ui::Theme theme = orvo_ui::launch::shot_theme();
    orvo_ui::TextRenderer text;
    text.set_text_scale(theme.text_scale);
    orvo_ui::Rect viewport{0, 0, float(width), float(height)};
    // One frame context, carrying one time, serves both the probe frame and the final frame.
    orvo_ui::FrameContext frame{orvo_ui::Clock::now(), theme, text, {}, nullptr};

    // The full-size surface is made now but drawn only once, after the scenario input and the
    // thumbnails.
    orvo_ui::OffscreenRenderer renderer(width, height);
    // The first draw settles the geometry that hit tests use and asks for the visible thumbnails;
    // its pixels are not kept, so it goes to a one-pixel surface.
    orvo_ui::OffscreenRenderer probe(1, 1);
    auto first = probe.render_resilient(text, [&](orvo_ui::Painter& p) {
        orvo_ui::run_frame(*root, p, viewport, frame, 1.0f);
    });
    if (!first) return std::unexpected(LaunchError{first.error()});
    orvo_ui::EventContext ectx{theme, text, orvo_ui::Clock::now(), 1.0f, viewport};
    // Scenario input runs between the two frames, because it needs the geometry the probe frame
    // laid out.
    if (scenario == "select") {
        // Hovers at 35% of the width and 560 pixels down; the y is fixed and does not scale with
        // --size.
        root->handle_event(orvo_ui::PointerMove{{0.35f * float(width), 560}, {}}, ectx);
    } else if (scenario == "menu" || scenario == "undo-trash" || scenario == "archive-menu") {
        root->push_command(app::cmd::ViewMenu{});
        root->drain_commands();
    } else if (scenario == "context-menu") {
        open_context_menu_shot(*root, theme, text, viewport, ectx);
    } else if (scenario == "quick-open") {
        root->push_command(app::cmd::QuickOpen{});
        root->drain_commands();
        // Three character key presses type "pro" into the quick-open field.
        for (const char* c : {"p", "r", "o"}) root->handle_event(orvo_ui::KeyPress{orvo_ui::Key::Character, c, {}}, ectx);
    } else if (scenario == "reorder") {
        // Previews moving the favourite at 4 to 1, and only when a fifth favourite exists.
        if (root->favourites().size() > 4) root->sidebar().preview_reorder(4, 1);
    } else if (scenario == "pindrag") {
        // Shows a drag of the current folder's Development entry, with the flag set, held at
        // 150,300.
        root->show_drag({root->listing().current / "Development"}, true, {150, 300});
    } else if (scenario == "dropmove") {
        // The first non-folder entry is dragged over the first sidebar row, 48 pixels in from its
        // left edge at its vertical centre. Nothing is shown when the row has no path or the
        // folder has no file.
        const auto& entries = root->listing().entries;
        auto file = std::ranges::find_if(entries, [](const auto& e) { return !e.is_dir; });
        if (root->sidebar().row_path(0) && file != entries.end()) {
            orvo_ui::Rect row = root->sidebar().geometry().row(0);
            root->show_drag({file->path}, false, {row.left + 48, row.center().y});
        }
    }
    // The first frame asked for the visible thumbnails; a picture is only repeatable once they are in.
    if (auto* thumbs = root->thumbnails()) thumbs->block_until_idle(std::chrono::seconds(20));
    auto image = renderer.render_resilient(text, [&](orvo_ui::Painter& p) {
        orvo_ui::run_frame(*root, p, viewport, frame, 1.0f);
    });
    // render_resilient returns the pixels or an error text, which becomes the LaunchError.
    if (!image) return std::unexpected(LaunchError{image.error()});
    auto png = orvo_ui::encode_png(*image);
    if (!png) return std::unexpected(LaunchError{png.error()});
    if (auto ok = orvo_ui::publish_atomically(out, *png); !ok) return std::unexpected(LaunchError{ok.error()});
    // The observer snapshot is only attempted after the picture is published, so a failing
    // snapshot fails the launch but leaves the PNG written.
    if (args.observe_output())
        if (auto ok = orvo_ui::launch::write_observer_snapshot(*root, *args.observe_output()); !ok)
            return std::unexpected(LaunchError{ok.error()});
    std::printf("%s: wrote shot to %s\n", std::string(app::kAppName).c_str(), out.c_str());
    // The confirmation line is flushed at once, so a process reading stdout gets it before exit.
    std::fflush(stdout);
    return {};
}

}  // namespace files::startup
