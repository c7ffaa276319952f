#pragma once
// The user's favourite folders: the list the sidebar shows, its file, and its changes.
#include <orvo_ui/sysdirs.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace files::favorites {

using std::filesystem::path;

// Selects the icon; Home exactly for the home folder's entry.
enum class PlaceKind : std::uint8_t { Home = 0, Documents, Downloads, Pictures, Music, Videos, Folder };

struct Favourite {
    std::string label;
    std::filesystem::path path;
    PlaceKind kind = PlaceKind::Folder;
    friend bool operator==(const Favourite&, const Favourite&) = default;
};

// Display order is file order. Duplicates only come from the file.
using FavouriteList = std::vector<Favourite>;

// "favorites" in the configuration folder.
inline constexpr std::string_view kFileName = "favorites";
// A list far longer than anyone keeps; a bigger file is not ours and gives the defaults.
inline constexpr std::size_t kMaxFileBytes = 1024 * 1024;

PlaceKind place_kind(std::optional<orvo_ui::sysdirs::UserDirKind> kind);

struct Classified {
    std::string label;
    PlaceKind kind = PlaceKind::Folder;
};

// The home folder is "Home"; any other path is named by its last component (the whole path
// when it has none, as "/") with the kind of the user directory it is.
Classified classify_place(const path& p, const path& home, const orvo_ui::sysdirs::UserDirs& dirs);

// Home, then the toolkit's content places in its order and with its labels.
FavouriteList default_favourites(const path& home, const orvo_ui::sysdirs::UserDirs& dirs);

// The entries of a file's text: lines at "\n", one "\r" dropped from a line's end, white space
// trimmed, empty lines skipped, each line a path taken literally. Empty when nothing is usable.
FavouriteList parse_favourites(std::string_view text, const path& home, const orvo_ui::sysdirs::UserDirs& dirs);

// The file's entries; the defaults without a configuration folder or a usable file.
FavouriteList load_favourites(const std::optional<path>& config_dir, const path& home,
                              const orvo_ui::sysdirs::UserDirs& dirs);

// The file's bytes: display forms joined by "\n", no line break after the last.
std::string favourites_text(const FavouriteList& list);

// Writes the whole file, or leaves the one there whole: a temporary file beside it is synced and
// renamed over it. Creates the configuration folder first. Nothing is written without one.
std::expected<void, std::error_code> save_favourites(const std::optional<path>& config_dir, const FavouriteList& list);

// Component by component.
bool is_favourite(const FavouriteList& list, const path& p);

// Each answers whether the list changed.
// Appends the path unless it is a favourite already.
bool add_favourite(FavouriteList& list, const path& p, const path& home, const orvo_ui::sysdirs::UserDirs& dirs);
// Removes every entry of that path.
bool remove_favourite(FavouriteList& list, const path& p);
// Moves the entry at `from` so that it ends at `to`; nothing unless both are valid and differ.
bool move_favourite(FavouriteList& list, std::size_t from, std::size_t to);

}  // namespace files::favorites
