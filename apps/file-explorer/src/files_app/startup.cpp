/*
 * Works out, before the window exists, the configuration, home and thumbnail folders, the folder
 * to open first, and the saved item-size level. The folder choice is kept apart from reading the
 * process, so choose_initial_folder takes plain inputs and initial_folder only gathers them.
 */
#include "files_app/startup.hpp"

#include "model/workspace.hpp"

#include <safe_io/small_file.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>

namespace files::app {

StartupDirs compute_startup_dirs(StartupMode mode) {
    StartupDirs d;
    if (mode == StartupMode::Window)
        if (auto c = orvo_ui::sysdirs::config_dir()) d.config = *c / "orvo-files";
    if (mode == StartupMode::Window) d.home = orvo_ui::sysdirs::user_home_override();
    if (!d.home) d.home = orvo_ui::sysdirs::home_dir();
    d.user_dirs = orvo_ui::sysdirs::UserDirs::from_system();
    // Without a configuration folder the cache is the shared one below the temporary folder.
    d.thumbnail_cache = d.config ? *d.config / "thumbnails" : temp_folder() / kTempThumbnailFolder;
    return d;
}

path temp_folder() {
    std::error_code ec;
    auto tmp = std::filesystem::temp_directory_path(ec);  // TMPDIR naming no folder is an error
    // Any error from the library falls back to "/tmp".
    return ec ? path("/tmp") : tmp;
}

path choose_initial_folder(const InitialFolderInputs& in) {
    if (!in.workspace_roots.empty()) return in.workspace_roots.front();
    // A set but empty roots variable skips "/workspace" and goes on to home.
    if (!in.roots_variable_set && in.workspace_folder_exists) return "/workspace";
    if (in.home) return *in.home;
    if (in.cwd) return *in.cwd;
    return "/";
}

path initial_folder(const std::optional<path>& home) {
    InitialFolderInputs in;
    in.workspace_roots = model::workspace_roots();
    in.roots_variable_set = std::getenv("ORVO_WORKSPACE_ROOTS") != nullptr;
    struct stat st;
    in.workspace_folder_exists = ::stat("/workspace", &st) == 0 && S_ISDIR(st.st_mode);
    in.home = home;
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (!ec) in.cwd = cwd;
    return choose_initial_folder(in);
}

int parse_zoom(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    // One leading plus is stripped because from_chars rejects it; "+-3" and "++3" give 0.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) return 0;
    }
    if (text.empty()) return 0;
    std::int32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Trailing text ("3x") or a value beyond 32 bits gives 0; "99" clamps to 6, "-9" to -2.
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return std::clamp<std::int32_t>(v, kZoomMin, kZoomMax);
}

int read_zoom(const std::optional<path>& config_dir) {
    if (!config_dir) return 0;
    // A level with white space around it; anything longer is not ours.
    auto text = safe_io::read_small_file(*config_dir / "zoom", 4096);
    return text ? parse_zoom(*text) : 0;
}

}  // namespace files::app
