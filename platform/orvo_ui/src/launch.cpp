/*
 * Parses the command line against a program's LaunchDescriptor and starts it either as a headless
 * screenshot or as a window. parse_args fills LaunchArgs, and run reads them to pick the mode.
 * Screenshot mode checks the output paths, forces the offscreen platform and hands off to
 * render_shot. Window mode first asks display_problem whether a display is reachable, then builds
 * the root widget and runs it with a persisted document that is saved afterwards. shot_theme and
 * write_observer_snapshot serve the screenshot renderers.
 */
#include <orvo_ui/launch.hpp>
#include <orvo_ui/offscreen.hpp>
#include <orvo_ui/persist.hpp>
#include <orvo_ui/widget.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "window_host.hpp"

namespace orvo_ui::launch {

// Linear search; parse_args keeps at most one entry per name, so the first match is the only one.
std::optional<std::string> LaunchArgs::value(std::string_view name) const {
    for (const auto& [k, v] : values_)
        if (k == name) return v;
    return std::nullopt;
}

bool LaunchArgs::flag(std::string_view name) const {
    return std::find(flags_.begin(), flags_.end(), name) != flags_.end();
}

namespace {

bool contains(const std::vector<std::string>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// Builds the help text from the descriptor: the window form with its flags, the screenshot form
// with its value options, then the scenario names.
std::string usage(const LaunchDescriptor& d, std::string_view program) {
    std::string s = "Usage: " + std::string(program) + " [FOLDER]";
    for (const auto& f : d.flag_options) s += " [" + f + "]";
    s += " [--observer-socket PATH]";
    s += "\n       " + std::string(program) + " --shot OUT.png [--observe OUT.json]";
    for (const auto& v : d.value_options) s += " [" + v + " VALUE]";
    s += " [SCENARIO]\n\nScenarios:";
    for (const auto& n : d.scenario_names) s += " " + n;
    s += "\n";
    return s;
}

// Only tests that stat succeeds, so a socket, a regular file or a folder all count as present.
bool exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

std::expected<LaunchArgs, LaunchError> parse_args(const LaunchDescriptor& d, const std::vector<std::string>& argv) {
    LaunchArgs a;
    a.raw_ = argv;
    bool options_done = false;
    // Starts at 1 to skip the program name.
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        // A lone '-' or any word not starting with a dash is positional, as is everything after
        // '--'.
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            a.positional_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            a.help_ = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> inline_value;
        // Only long options split on '=': '--size=800x600' becomes name '--size' with value
        // '800x600', while '-s=3' stays one name and is reported as unknown.
        if (auto eq = arg.find('='); eq != std::string::npos && arg.starts_with("--")) {
            name = arg.substr(0, eq);
            inline_value = arg.substr(eq + 1);
        }
        // These three are accepted as value options whatever the descriptor lists.
        bool toolkit_value = name == "--shot" || name == "--observe" || name == "--observer-socket";
        if (toolkit_value || contains(d.value_options, name)) {
            std::string v;
            // A value given with '=' wins; otherwise the next argument is consumed even if it
            // starts with a dash.
            if (inline_value) v = *inline_value;
            else if (i + 1 < argv.size()) v = argv[++i];
            else return std::unexpected(LaunchError{"option " + name + " needs a value"});
            if (name == "--shot") {
                if (v.empty()) return std::unexpected(LaunchError{"option --shot needs an output path"});
                a.shot_output_ = std::filesystem::path(v);
            } else if (name == "--observe") {
                if (v.empty()) return std::unexpected(LaunchError{"option --observe needs an output path"});
                a.observe_output_ = std::filesystem::path(v);
            } else if (name == "--observer-socket") {
                if (v.empty()) return std::unexpected(LaunchError{"option --observer-socket needs a socket path"});
                a.observer_socket_ = std::filesystem::path(v);
            } else {
                // A repeated value option keeps only its last value: '--size 1x1 --size 2x2'
                // leaves a single entry, '2x2'.
                std::erase_if(a.values_, [&](const auto& kv) { return kv.first == name; });
                a.values_.emplace_back(name, std::move(v));
            }
            continue;
        }
        if (contains(d.flag_options, name)) {
            // Flags reject '=value' and are recorded once however often they repeat.
            if (inline_value) return std::unexpected(LaunchError{"option " + name + " takes no value"});
            if (!a.flag(name)) a.flags_.push_back(name);
            continue;
        }
        // Reports the argument as typed, including any '=value' part.
        return std::unexpected(LaunchError{"unknown option: " + arg});
    }
    // These cross-checks run after the whole command line is read, so option order does not
    // matter.
    if (a.observe_output_ && !a.shot_output_)
        return std::unexpected(LaunchError{"option --observe only works together with --shot"});
    if (a.observer_socket_ && a.shot_output_)
        return std::unexpected(LaunchError{"option --observer-socket works only for the window, not with --shot"});
    // Only in screenshot mode does the first positional naming a known scenario become the
    // scenario; all positionals remain available to the program.
    if (a.shot_output_)
        for (const auto& p : a.positional_)
            if (contains(d.scenario_names, p)) {
                a.scenario_ = p;
                break;
            }
    return a;
}

// Returns nullopt when a window can probably open, otherwise a reason. An explicit QT_QPA_PLATFORM
// ends the check; a Wayland socket is looked for next, relative names resolved under
// XDG_RUNTIME_DIR; then a local X display needs its socket file.
std::optional<std::string> display_problem() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return std::nullopt;  // the user chose one
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland) {
        std::string sock = wayland;
        if (sock.front() != '/') {
            const char* rt = std::getenv("XDG_RUNTIME_DIR");
            sock = std::string(rt ? rt : "") + "/" + sock;
        }
        if (exists(sock)) return std::nullopt;
    }
    const char* x = std::getenv("DISPLAY");
    if (x && *x) {
        std::string disp = x;
        if (disp.front() != ':') return std::nullopt;  // remote or TCP display: let the connection decide
        // Takes the display number between ':' and any '.': ':1.0' gives '1' and checks
        // /tmp/.X11-unix/X1, while ':0' gives '0'.
        std::string num = disp.substr(1, disp.find('.') == std::string::npos ? std::string::npos : disp.find('.') - 1);
        if (exists("/tmp/.X11-unix/X" + num)) return std::nullopt;
        return "the X display " + disp + " is not running";
    }
    return std::string("no display is available (DISPLAY and WAYLAND_DISPLAY are not set)");
}

Theme shot_theme() {
    // Light at text scale 1 unless the toolkit's own variables ask otherwise (GTK_THEME is not
    // read): pictures must not change with the desktop they are made on.
    Theme desktop = theme::current();
    const char* scheme = std::getenv("ORVO_UI_COLOR_SCHEME");
    // Only the exact value 'dark' picks the dark theme; the text scale is still taken from the
    // desktop theme.
    Theme t = scheme && std::string_view(scheme) == "dark" ? Theme::dark_theme() : Theme::light();
    t.text_scale = desktop.text_scale;
    t.reduced_motion = true;
    return t;
}

std::expected<void, std::string> write_observer_snapshot(const Widget& root, const std::filesystem::path& out) {
    auto snap = root.observer_snapshot();
    if (!snap) return std::unexpected(std::string("the root widget has no observer snapshot"));
    // The snapshot is written as one newline-terminated line and replaced in a single step, so a
    // reader never sees half of it.
    std::string line = *snap + "\n";
    return publish_atomically(out, std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
}

std::expected<void, LaunchError> run(const LaunchDescriptor& d, int argc, char** argv) {
    // argv is copied into strings so parse_args and the program-name lookup work on std::string.
    std::vector<std::string> args(argv, argv + argc);
    auto parsed = parse_args(d, args);
    if (!parsed) return std::unexpected(parsed.error());
    const LaunchArgs& a = *parsed;
    // Messages use the base name of argv[0], or the app id when argv is empty.
    std::string program = args.empty() ? d.app_id : std::filesystem::path(args[0]).filename().string();
    // Help wins over every other option and never starts the GUI.
    if (a.help_) {
        std::fputs(usage(d, program).c_str(), stdout);
        return {};
    }
    if (a.shot_output_) {
        // Refused before anything is drawn, so a refused run writes nothing at all.
        for (const auto& out : {a.shot_output_, a.observe_output_})
            if (out)
                if (auto ok = check_output_path(*out); !ok) return std::unexpected(LaunchError{ok.error()});
        // Screenshots never need a display, whatever the environment says.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Must follow the setenv above, because the platform is fixed when the QGuiApplication is
        // created.
        ensure_gui();
        if (!d.render_shot) return std::unexpected(LaunchError{"this program has no screenshot renderer"});
        return d.render_shot(a);
    }
    if (auto problem = display_problem())
        return std::unexpected(LaunchError{
            "cannot open a window: " + *problem + ". To render the window into a picture without a display, use "
            "the screenshot mode: " + program + " --shot OUT.png [--size WxH] [--path FOLDER] [SCENARIO]"});
    // Window mode, reached only once a display looks reachable.
    ensure_gui();
    set_application_name(d.app_id);
    // A document supplied by the descriptor takes precedence over the default per-app state file.
    std::unique_ptr<persist::Document> doc =
        d.open_persisted_document ? d.open_persisted_document() : persist::open(d.app_id);
    if (!d.build) return std::unexpected(LaunchError{"this program has no window builder"});
    auto root = d.build(a);
    if (!root) return std::unexpected(root.error());
    // run_window gets a raw pointer; doc stays owned here and outlives the window.
    auto rc = run_window(d, a, std::move(*root), doc.get());
    // Saves even when the window failed; a save error is dropped and the window's result is what
    // gets reported.
    if (doc) (void)doc->save();
    if (!rc) return std::unexpected(LaunchError{rc.error()});
    // A nonzero status from the event loop is reported as an error instead of success.
    if (*rc != 0) return std::unexpected(LaunchError{"the window system closed the window with status " + std::to_string(*rc)});
    return {};
}

}  // namespace orvo_ui::launch
