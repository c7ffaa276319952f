/*
 * Resolves the per-user and system base directories from environment variables, with fallbacks
 * under the home folder, and parses the user-dirs.dirs text into a list that maps each kind of
 * user folder to its path. home_dir feeds both base_dir and UserDirs; from_system reads the file
 * under config_dir and passes its text to from_text, which works on any string. A UserDirs then
 * looks folders up by kind and maps a path back to its kind through same_path. It can also list
 * the content folders that exist, in a fixed order.
 */
#include <orvo_ui/sysdirs.hpp>

#include <safe_io/small_file.hpp>

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <sstream>
#include <system_error>

namespace orvo_ui::sysdirs {

namespace {

// An unset variable and an empty one are treated the same, so an empty value never counts as a
// path.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// The variable is used only when it holds an absolute path; otherwise the folder is home plus
// fallback (for example XDG_CONFIG_HOME unset and HOME=/home/u gives /home/u/.config). The result
// is empty only when no home is known either.
std::optional<path> base_dir(const char* var, const char* fallback) {
    if (auto v = env(var); v && path(*v).is_absolute()) return path(*v);
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / fallback;
}

struct KindName {
    UserDirKind kind;
    std::string_view key;
};
// The keys matched exactly against the left side of each line; the Home kind is not here because
// it comes from home_.
constexpr std::array<KindName, 8> kKeys{{
    {UserDirKind::Desktop, "XDG_DESKTOP_DIR"},
    {UserDirKind::Documents, "XDG_DOCUMENTS_DIR"},
    {UserDirKind::Downloads, "XDG_DOWNLOAD_DIR"},
    {UserDirKind::Music, "XDG_MUSIC_DIR"},
    {UserDirKind::Pictures, "XDG_PICTURES_DIR"},
    {UserDirKind::PublicShare, "XDG_PUBLICSHARE_DIR"},
    {UserDirKind::Templates, "XDG_TEMPLATES_DIR"},
    {UserDirKind::Videos, "XDG_VIDEOS_DIR"},
}};

// One value of user-dirs.dirs: "$HOME/Documents" or "/abs/path", shell-quoted.
std::optional<path> parse_value(std::string_view v, const std::optional<path>& home) {
    // Only double-quoted values are accepted; an unquoted value or a lone quote is rejected.
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::nullopt;
    v = v.substr(1, v.size() - 2);
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        // A backslash keeps the next character literally; a backslash at the very end is kept as
        // it is.
        if (v[i] == '\\' && i + 1 < v.size()) out += v[++i];
        else out += v[i];
    }
    // "$HOME" must be followed by '/' or nothing, so "$HOMEX" is rejected. Leading slashes after
    // it are dropped: "$HOME//Music" gives home/Music, and "$HOME" alone gives home.
    if (out.starts_with("$HOME")) {
        if (!home) return std::nullopt;
        std::string rest = out.substr(5);
        if (!rest.empty() && rest.front() != '/') return std::nullopt;
        while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
        return rest.empty() ? *home : *home / rest;
    }
    // Any other value must be absolute; relative paths and other variables give no path.
    if (!out.empty() && out.front() == '/') return path(out);
    return std::nullopt;
}

}  // namespace

// Compares lexically, component by component. Empty and "." components are skipped, so "/a/./b/"
// equals "/a/b". ".." and links are not resolved, and an absolute path never equals a relative
// one.
bool same_path(const path& a, const path& b) {
    auto norm = [](const path& p) {
        std::vector<std::string> parts;
        for (const auto& c : p) {
            std::string s = c.string();
            if (s.empty() || s == ".") continue;
            parts.push_back(std::move(s));
        }
        return parts;
    };
    if (a.is_absolute() != b.is_absolute()) return false;
    return norm(a) == norm(b);
}

// HOME wins when absolute; otherwise the password entry's directory is used, but only if it starts
// with '/'.
std::optional<path> home_dir() {
    if (auto h = env("HOME"); h && path(*h).is_absolute()) return path(*h);
    if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return path(pw->pw_dir);
    return std::nullopt;
}

std::optional<path> user_home_override() {
    if (auto v = env("ORVO_HOME"); v && path(*v).is_absolute()) return path(*v);
    return std::nullopt;
}

std::optional<path> config_dir() { return base_dir("XDG_CONFIG_HOME", ".config"); }
std::optional<path> data_dir() { return base_dir("XDG_DATA_HOME", ".local/share"); }
std::optional<path> cache_dir() { return base_dir("XDG_CACHE_HOME", ".cache"); }

// The default list applies when the variable is unset or empty. Entries keep their order and
// duplicates are kept, but empty or relative entries are dropped.
std::vector<path> data_dirs() {
    std::string v = env("XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share");
    std::vector<path> out;
    std::stringstream ss(v);
    std::string item;
    while (std::getline(ss, item, ':'))
        if (!item.empty() && item.front() == '/') out.emplace_back(item);
    return out;
}

// No fallback: without an absolute XDG_RUNTIME_DIR the result is empty.
std::optional<path> runtime_dir() {
    if (auto v = env("XDG_RUNTIME_DIR"); v && path(*v).is_absolute()) return path(*v);
    return std::nullopt;
}

// Reads line by line. Surrounding spaces and tabs and a trailing CR are stripped, so CRLF files
// parse. Blank lines, '#' lines and lines without '=' are skipped. When a key appears twice with
// valid values, the later value replaces the earlier one.
UserDirs UserDirs::from_text(std::optional<path> home, std::string_view text) {
    UserDirs u;
    u.home_ = std::move(home);
    bool saw_desktop = false;
    size_t pos = 0;
    // The bound includes text.size() so that a last line without a newline is still read; the
    // break below ends the loop once pos passes the end.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq);
        for (const auto& k : kKeys) {
            if (k.key != key) continue;
            auto p = parse_value(line.substr(eq + 1), u.home_);
            // Set whenever the key appears, even with a value that is rejected, so the default
            // Desktop is added only when the key is absent.
            if (k.kind == UserDirKind::Desktop) saw_desktop = true;
            // A user directory set to the home folder itself is switched off.
            if (p && !(u.home_ && same_path(*p, *u.home_))) {
                std::erase_if(u.dirs_, [&](const auto& d) { return d.first == k.kind; });
                u.dirs_.emplace_back(k.kind, *p);
            }
        }
        if (pos > text.size()) break;
    }
    // The default path is not checked for existence here; content_places does that.
    if (!saw_desktop && u.home_) u.dirs_.emplace_back(UserDirKind::Desktop, *u.home_ / "Desktop");
    return u;
}

// When there is no config folder or the file cannot be read, the text stays empty and from_text
// yields only the default Desktop.
UserDirs UserDirs::from_system() {
    auto home = home_dir();
    std::string text;
    // Eight short lines and comments; a bigger file is not one xdg-user-dirs wrote.
    if (auto cfg = config_dir())
        if (auto read = safe_io::read_small_file(*cfg / "user-dirs.dirs", 64 * 1024)) text = std::move(*read);
    return from_text(home, text);
}

std::optional<path> UserDirs::dir(UserDirKind kind) const {
    // Home is answered from home_, not from dirs_.
    if (kind == UserDirKind::Home) return home_;
    for (const auto& [k, p] : dirs_)
        if (k == kind) return p;
    return std::nullopt;
}

// User folders are checked before home itself, so a folder path takes its own kind.
std::optional<UserDirKind> UserDirs::classify(const path& p) const {
    for (const auto& [k, d] : dirs_)
        if (same_path(d, p)) return k;
    if (home_ && same_path(*home_, p)) return UserDirKind::Home;
    return std::nullopt;
}

std::vector<UserDirPlace> UserDirs::content_places() const {
    // Templates and PublicShare are never listed. A folder that is unset, missing or not a
    // directory is skipped; an error from the check is treated as "not a directory" rather than
    // thrown.
    static constexpr std::array order{UserDirKind::Documents, UserDirKind::Downloads, UserDirKind::Pictures,
                                      UserDirKind::Music,     UserDirKind::Videos,    UserDirKind::Desktop};
    std::vector<UserDirPlace> out;
    for (auto kind : order) {
        auto d = dir(kind);
        std::error_code ec;
        if (!d || !std::filesystem::is_directory(*d, ec)) continue;
        // The folder's own name ("Docs/" names Docs); none for a folder without one, such as "/".
        std::string label;
        // The label is the last component that is neither empty nor ".", so a trailing slash does
        // not blank it.
        for (const auto& c : d->relative_path())
            if (!c.empty() && c != ".") label = c.string();
        out.push_back({kind, std::move(label), *d});
    }
    return out;
}

}  // namespace orvo_ui::sysdirs
