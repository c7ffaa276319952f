#pragma once
// The context menus of the file view and the toolbar's Sort and View options menus, as plain
// data built from a snapshot of the window's state. The root widget only shows them.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "favorites/favorites.hpp"
#include "files_app/commands.hpp"
#include "model/identities.hpp"
#include "model/listing.hpp"

namespace files::app::menus {

struct Item {
    enum class Kind { Action, Separator, Submenu };
    Kind kind = Kind::Action;
    std::string id;  // the catalogue id of the label
    std::string label;
    std::optional<FileCommand> command;  // what choosing it runs (actions only)
    bool enabled = true;
    bool marked = false;
    std::vector<Item> items;  // a submenu's items

    static Item action(std::string_view id, std::string label, FileCommand command, bool marked = false);
    static Item separator();
    static Item submenu(std::string_view id, std::string label, std::vector<Item> items);
};

using Menu = std::vector<Item>;

// An entry of the selection, as the menu needs it.
struct SelectedEntry {
    std::size_t index = 0;
    std::string name;
    bool is_dir = false;
    std::filesystem::path path;
    std::shared_ptr<const model::AvailabilityProjection> availability;  // inside a workspace
};

// What the menus are built from, taken when a menu opens.
struct MenuContext {
    std::filesystem::path current;  // the folder shown
    bool inside_archive = false;    // the folder lies inside an archive
    bool in_trash = false;
    // Extracting and compressing are offered only where they can run.
    // The entry under the pointer or the keyboard focus; none for the folder's background.
    std::optional<std::size_t> target;
    std::vector<SelectedEntry> selection;
    bool clipboard_empty = true;
    std::vector<std::filesystem::path> templates;
    bool show_hidden = false;
    model::SortKey sort_key = model::SortKey::Name;
    bool descending = false;
    // The toolbar: narrow enough that Forward, List/Grid and Sort by live in the View options menu.
    bool compact = false;
    bool can_go_forward = false;
    ViewMode view_mode = ViewMode::List;
    bool undo_available = false;  // a Move to Trash may be undone
    // The folder shown is a folder on disk (it may have gone or be unreadable).
    bool current_is_folder = false;
    favorites::FavouriteList favourites;
    // The one selected entry's history, when it has one: version history and conflict items.
    struct HistoryFacts {
        std::filesystem::path path;
        std::string name;
        std::shared_ptr<const model::HistoryProjection> history;
        std::optional<model::ContentHash> content_hash;
    };
    std::optional<HistoryFacts> history_entry;
    // The one selected entry's sharing facts, and the people a share can go to.
    struct SharingFacts {
        std::filesystem::path path;
        bool is_dir = false;
        std::optional<model::RecordId> record;
        std::shared_ptr<const model::ShareProjection> share;
        bool share_control = false;  // its workspace publishes a share service
        std::shared_ptr<const model::TrustedIdentityDirectory> identities;
    };
    std::optional<SharingFacts> sharing_entry;
};

// At most this many people are offered in one menu.
inline constexpr std::size_t kMaxSharePeople = 16;
// The sharing items of the one selected entry: people, the one-time link, the link composer,
// then "Sharing & Access…" when it has a sharing state.
void add_share_menu_items(const MenuContext::SharingFacts& f, Menu& m);
// "Revoke …" for each active grant whose id is a UUID, where the workspace takes requests.
void add_revoke_items(const MenuContext::SharingFacts& f, Menu& m);

// The entry menu (with a target) or the background menu.
Menu context_menu(const MenuContext& c);
Menu sort_menu(const MenuContext& c);
Menu view_menu(const MenuContext& c);
// A favourite's menu: Open, and Remove from Favourites unless it is the Home entry.
Menu favourite_menu(const std::filesystem::path& p, const favorites::FavouriteList& favourites);

// ZIP, TAR and gzip-compressed TAR files by their name, letter case ignored.
bool is_archive_name(std::string_view name);

}  // namespace files::app::menus
