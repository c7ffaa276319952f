// The favourites' commands: each change is saved at once and republished; the favourite menu.
#include "files_app/files_app.hpp"
#include "i18n/i18n.hpp"
#include "model/attributes.hpp"
#include "model/utf8.hpp"
#include "places_sidebar/places_sidebar.hpp"

namespace files::app {

using namespace orvo_ui;

void FileExplorerWidget::save_favourites() {
    // A failure is logged where it happens; the list stays as the user made it.
    (void)favorites::save_favourites(dirs_.config, *favourites_);
}

void FileExplorerWidget::publish_places() {
    if (!places_provider_) places_provider_ = std::make_unique<search::provider>(i18n::tr("files-a11y-places"));
    std::vector<search::Entry> entries;
    for (const auto& f : *favourites_) {
        search::Entry e;
        e.id = "files.place:" + model::local_resource_id(f.path);
        e.title = f.label;
        e.description = text::lossy_utf8(f.path.native());
        e.icon = places::place_icon(f.kind);
        e.terms = {f.label, e.description};
        e.action = search::encode_action("files.open", {f.path.native()});
        entries.push_back(std::move(e));
    }
    // Entries no longer produced go with the rest of the old set.
    places_provider_->set_entries(std::move(entries));
}

void FileExplorerWidget::add_favourite(const path& p) {
    const path home = dirs_.home.value_or(path("/"));
    if (!favorites::add_favourite(*favourites_, p, home, dirs_.user_dirs)) return;
    save_favourites();
    publish_places();
    set_status(i18n::tr("files-added-favourite"));
}

void FileExplorerWidget::remove_favourite(const path& p) {
    if (!favorites::remove_favourite(*favourites_, p)) return;
    save_favourites();
    publish_places();
    set_status(i18n::tr("files-removed-favourite"));
}

void FileExplorerWidget::move_favourite(std::size_t from, std::size_t to) {
    favorites::move_favourite(*favourites_, from, to);
    save_favourites();
    publish_places();
}

void FileExplorerWidget::show_favourite_menu(const path& p) {
    // At the pointer when it is over the sidebar; from the keyboard, beside the favourite's row.
    Point at = pointer_;
    if (!sidebar_->bounds().contains(at))
        if (auto row = sidebar_->favourite_row(p)) {
            Rect r = sidebar_->highlight_rect(*row);
            at = {std::min(r.left + 48, r.center().x), r.center().y};
        }
    show_menu(context_menu_, menus::favourite_menu(p, *favourites_), at, i18n::tr("files-a11y-context-menu"));
}

}  // namespace files::app
