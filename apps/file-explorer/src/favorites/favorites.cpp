/*
 * Loads, edits and saves the favourite places as a text file with one path per line, falling back
 * to a default list of home and the toolkit's content places. Parsing trims Unicode white space
 * around each line and labels each path through classify_place. That gives home its translated
 * name and other places their last path component. The edit functions change a FavouriteList in
 * place, report whether they changed it, and compare paths with sysdirs::same_path.
 */
#include "favorites/favorites.hpp"

#include <safe_io/small_file.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "i18n/i18n.hpp"
#include "model/utf8.hpp"

namespace files::favorites {

using orvo_ui::sysdirs::UserDirKind;
using orvo_ui::sysdirs::UserDirs;

namespace {

std::string display(const path& p) { return text::lossy_utf8(p.native()); }

// The code point ending at `end` (valid UTF-8), and where it starts.
char32_t last_code_point(std::string_view s, std::size_t end, std::size_t& start) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte; end must be at least 1.
    start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto b = [&](std::size_t i) { return char32_t(static_cast<unsigned char>(s[i])); };
    std::size_t n = end - start;
    if (n == 1) return b(start);
    // The lead byte keeps 7 - n bits, e.g. 0x7F >> 2 = 0x1F for two bytes. Each continuation byte
    // then adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    char32_t cp = b(start) & (0x7F >> n);
    for (std::size_t i = start + 1; i < end; ++i) cp = (cp << 6) | (b(i) & 0x3F);
    return cp;
}

char32_t first_code_point(std::string_view s, std::size_t& length) {
    auto lead = static_cast<unsigned char>(s[0]);
    // The length comes from the lead byte and is capped to the string so a truncated sequence is
    // not read past its end; the code point ending there is then decoded.
    length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    length = std::min(length, s.size());
    std::size_t start = 0;
    return last_code_point(s, length, start);
}

// Unicode White_Space: a line may come from an editor that pads with any of them.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
    // Leading white space is removed one code point at a time, then trailing; a line of only white
    // space ends up empty.
    while (!s.empty()) {
        std::size_t n = 0;
        if (!is_white_space(first_code_point(s, n))) break;
        s.remove_prefix(n);
    }
    while (!s.empty()) {
        std::size_t start = 0;
        if (!is_white_space(last_code_point(s, s.size(), start))) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

// The last name in the path; none for "/" or "." alone.
std::optional<std::string> last_name(const path& p) {
    std::optional<std::string> name;
    for (const auto& c : p.relative_path()) {
        const auto& n = c.native();
        // Empty components, from a trailing separator, and "." are skipped, so "/a/b/" and
        // "/a/b/." both give b.
        if (n.empty() || n == ".") continue;
        name = n;
    }
    return name;
}

// Where the toolkit has no name for a content place.
std::string catalogue_label(UserDirKind kind, const path& dir) {
    switch (kind) {
        case UserDirKind::Documents: return i18n::tr("files-place-documents");
        case UserDirKind::Downloads: return i18n::tr("files-place-downloads");
        case UserDirKind::Pictures: return i18n::tr("files-place-pictures");
        case UserDirKind::Music: return i18n::tr("files-place-music");
        case UserDirKind::Videos: return i18n::tr("files-place-videos");
        default: return display(dir);
    }
}

}  // namespace

PlaceKind place_kind(std::optional<UserDirKind> kind) {
    if (!kind) return PlaceKind::Folder;
    switch (*kind) {
        case UserDirKind::Home: return PlaceKind::Home;
        case UserDirKind::Documents: return PlaceKind::Documents;
        case UserDirKind::Downloads: return PlaceKind::Downloads;
        case UserDirKind::Pictures: return PlaceKind::Pictures;
        case UserDirKind::Music: return PlaceKind::Music;
        case UserDirKind::Videos: return PlaceKind::Videos;
        default: return PlaceKind::Folder;
    }
}

Classified classify_place(const path& p, const path& home, const UserDirs& dirs) {
    auto kind = dirs.classify(p);
    // Home is recognised either by matching the given home or by the toolkit's classification.
    if (orvo_ui::sysdirs::same_path(p, home) || kind == UserDirKind::Home)
        return {i18n::tr("files-place-home"), PlaceKind::Home};
    auto name = last_name(p);
    // A path with no name, such as "/", is labelled with the whole path.
    return {name ? text::lossy_utf8(*name) : display(p), place_kind(kind)};
}

FavouriteList default_favourites(const path& home, const UserDirs& dirs) {
    FavouriteList out;
    out.push_back({i18n::tr("files-place-home"), home, PlaceKind::Home});
    for (const auto& place : dirs.content_places()) {
        // The toolkit's own label wins; the catalogue is used only when that label is empty.
        std::string label = place.label.empty() ? catalogue_label(place.kind, place.dir) : place.label;
        out.push_back({std::move(label), place.dir, place_kind(place.kind)});
    }
    return out;
}

FavouriteList parse_favourites(std::string_view text, const path& home, const UserDirs& dirs) {
    FavouriteList out;
    // Text that is not valid UTF-8 gives an empty list, which load_favourites answers with the
    // defaults.
    if (!text::is_valid_utf8(text)) return out;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack a newline, in which case npos takes the rest. CRLF endings lose
        // the carriage return before trimming.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim(line);
        if (line.empty()) continue;
        path p{std::string(line)};
        auto c = classify_place(p, home, dirs);
        out.push_back({std::move(c.label), std::move(p), c.kind});
    }
    return out;
}

FavouriteList load_favourites(const std::optional<path>& config_dir, const path& home, const UserDirs& dirs) {
    if (config_dir) {
        // Whatever sits there (a FIFO, a folder, a huge file) only costs the defaults.
        if (auto text = safe_io::read_small_file(*config_dir / kFileName, kMaxFileBytes)) {
            auto list = parse_favourites(*text, home, dirs);
            // An empty list, e.g. from a file of blank lines, also falls back to the defaults, so
            // saving an empty list brings the defaults back on the next load.
            if (!list.empty()) return list;
        }
    }
    return default_favourites(home, dirs);
}

std::string favourites_text(const FavouriteList& list) {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Newlines go only between entries, with no trailing one; parse_favourites reads both
        // forms.
        if (i > 0) out += '\n';
        out += display(list[i].path);
    }
    return out;
}

std::expected<void, std::error_code> save_favourites(const std::optional<path>& config_dir, const FavouriteList& list) {
    // Without a config folder nothing is saved, and that counts as success.
    if (!config_dir) return {};
    std::error_code ec;
    std::filesystem::create_directories(*config_dir, ec);  // a failure shows in the write
    // Only paths are written; labels and kinds are worked out again on load.
    auto written = safe_io::replace_file(*config_dir / kFileName, favourites_text(list), 0644);
    if (!written) {
        std::error_code e(written.error(), std::generic_category());
        spdlog::warn("favourites not saved in {}: {}", display(*config_dir), e.message());
        return std::unexpected(e);
    }
    return {};
}

bool is_favourite(const FavouriteList& list, const path& p) {
    return std::ranges::any_of(list, [&](const Favourite& f) { return orvo_ui::sysdirs::same_path(f.path, p); });
}

bool add_favourite(FavouriteList& list, const path& p, const path& home, const UserDirs& dirs) {
    // A path equal to an existing one under same_path is refused, leaving the list unchanged.
    if (is_favourite(list, p)) return false;
    auto c = classify_place(p, home, dirs);
    list.push_back({std::move(c.label), p, c.kind});
    return true;
}

bool remove_favourite(FavouriteList& list, const path& p) {
    // Removes every entry equal under same_path, not just the first.
    return std::erase_if(list, [&](const Favourite& f) { return orvo_ui::sysdirs::same_path(f.path, p); }) > 0;
}

bool move_favourite(FavouriteList& list, std::size_t from, std::size_t to) {
    // to is the index after removal: moving 0 to 2 in [a,b,c] gives [b,c,a]. Out-of-range indices,
    // or from equal to to, return false and leave the list unchanged.
    if (from >= list.size() || to >= list.size() || from == to) return false;
    Favourite moved = std::move(list[from]);
    list.erase(list.begin() + std::ptrdiff_t(from));
    list.insert(list.begin() + std::ptrdiff_t(to), std::move(moved));
    return true;
}

}  // namespace files::favorites
