/*
 * Builds every menu of the window as plain Item trees from a MenuContext snapshot, with no toolkit
 * types involved. context_menu picks one of four layouts: inside an archive, in the Trash, on an
 * entry or on the background. It calls the add_ helpers at fixed spots so each feature's items
 * land in place, and view_menu, sort_menu and favourite_menu build their menus the same way.
 * Labels mostly come from the catalogue through labelled, and tidy strips stray separators from
 * the finished top level. The sharing helpers turn SharingFacts into share, link and revoke
 * actions.
 */
#include "files_app/menus.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "fileops/archive.hpp"
#include "fileops/transfer.hpp"
#include "i18n/i18n.hpp"
#include "model/availability.hpp"
#include "model/history.hpp"
#include "model/utf8.hpp"

namespace files::app::menus {

// Actions start enabled and of kind Action. Callers switch enabled off afterwards where an item is
// shown but inert.
Item Item::action(std::string_view id, std::string label, FileCommand command, bool marked) {
    Item i;
    i.id = std::string(id);
    i.label = std::move(label);
    i.command = std::move(command);
    i.marked = marked;
    return i;
}

Item Item::separator() {
    Item i;
    i.kind = Kind::Separator;
    return i;
}

// A submenu carries no command; its items are held by value.
Item Item::submenu(std::string_view id, std::string label, std::vector<Item> items) {
    Item i;
    i.kind = Kind::Submenu;
    i.id = std::string(id);
    i.label = std::move(label);
    i.items = std::move(items);
    return i;
}

bool is_archive_name(std::string_view name) {
    // Only the name is passed, as a path, to archive_kind.
    return fileops::archive_kind(std::filesystem::path(name)) != fileops::ArchiveKind::None;
}

namespace {

// The id is both the item's id and the catalogue key looked up for its label.
Item labelled(std::string_view id, FileCommand command, bool marked = false) {
    return Item::action(id, i18n::tr(id), std::move(command), marked);
}

// Separators only between items: none first, last or twice in a row.
Menu tidy(Menu m) {
    Menu out;
    for (auto& i : m) {
        // A separator is dropped when nothing precedes it or another separator does. With the
        // trailing pass, [sep, A, sep, sep, B, sep] becomes [A, sep, B]. Only the top level is
        // tidied; submenu items are left as given.
        if (i.kind == Item::Kind::Separator && (out.empty() || out.back().kind == Item::Kind::Separator)) continue;
        out.push_back(std::move(i));
    }
    while (!out.empty() && out.back().kind == Item::Kind::Separator) out.pop_back();
    return out;
}

std::optional<Item> new_file_submenu(const MenuContext& c) {
    // No templates gives no submenu at all, and add then leaves the menu unchanged.
    if (c.templates.empty()) return std::nullopt;
    Menu items;
    for (const auto& t : c.templates) {
        auto label = i18n::tr_args("files-new-from-template",
                                   i18n::MessageArgs().set("name", text::lossy_utf8(fileops::template_label(t))));
        // All template items share one id; to_toolkit appends each one's position to tell them
        // apart.
        items.push_back(Item::action("files-new-from-template", std::move(label), cmd::NewFile{t}));
    }
    return Item::submenu("files-menu-new-file", i18n::tr("files-menu-new-file"), std::move(items));
}

void add(Menu& m, std::optional<Item> i) {
    if (i) m.push_back(std::move(*i));
}

// Where later features put their items; each is called where its items stand.
// Send to Nearby Device…, for exactly one selected entry, with the nearby-send client.
void add_send_nearby_items(const MenuContext& c, Menu& m) {
    // The command carries the entry's own path.
    if (c.selection.size() == 1) m.push_back(labelled("files-menu-send-nearby", cmd::NearbySend{c.selection.front().path}));
}
// Keep offline, automatic storage, free space and retry, each when a selected entry qualifies.
void add_availability_items(const MenuContext& c, Menu& m) {
    // Each item appears when at least one selected entry qualifies, so a mixed selection can show
    // several of them. The commands carry no paths.
    auto any = [&](auto pred) {
        return std::ranges::any_of(c.selection, [&](const SelectedEntry& e) { return pred(e); });
    };
    if (any([](const SelectedEntry& e) { return model::can_keep_offline(e.availability.get()); }))
        m.push_back(labelled("files-keep-offline", cmd::KeepOffline{}));
    if (any([](const SelectedEntry& e) { return model::can_use_automatic_storage(e.availability.get()); }))
        m.push_back(labelled("files-use-automatic-storage", cmd::UseAutomaticStorage{}));
    if (any([](const SelectedEntry& e) { return model::is_pinned_by_parent(e.availability.get()); })) {
        // Explains why Use Automatic Storage is missing; it does nothing.
        auto explain = labelled("files-pinned-by-parent", cmd::ShowAvailability{});
        // Disabled, so it is shown but cannot be chosen.
        explain.enabled = false;
        m.push_back(std::move(explain));
    }
    if (any([](const SelectedEntry& e) { return model::can_free_local_space(e.availability.get(), e.is_dir); }))
        m.push_back(labelled("files-free-local-space", cmd::FreeLocalSpace{}));
    if (any([](const SelectedEntry& e) { return model::can_retry_download(e.availability.get()); }))
        m.push_back(labelled("files-retry-download", cmd::RetryDownload{}));
}
// Availability… of the one selected entry that has an availability projection.
void add_availability_panel_item(const MenuContext& c, Menu& m) {
    // Also needs a non-null availability projection.
    if (c.selection.size() == 1 && c.selection.front().availability)
        m.push_back(labelled("files-availability-title-short", cmd::ShowAvailability{c.selection.front().path}));
}
// Properties of the one selected entry, with the properties sheet.
void add_properties_items(const MenuContext&, Menu&) {}
// Sharing items of the one selected entry, with the sharing grants.
void add_sharing_items(const MenuContext& c, Menu& m) {
    if (c.sharing_entry) add_share_menu_items(*c.sharing_entry, m);
}
// Version History…, Restore Previous Version and the conflict items of the one selected entry.
void add_history_items(const MenuContext& c, Menu& m) {
    // Needs one selected entry with history facts and a non-null projection; otherwise nothing is
    // added.
    if (c.selection.size() != 1 || !c.history_entry || !c.history_entry->history) return;
    const auto& f = *c.history_entry;
    auto record = model::Uuid::parse(f.history->record_id);
    // A record id that does not parse as a UUID adds no history items at all, not even Version
    // History.
    if (!record) return;
    m.push_back(labelled("files-version-history", cmd::OpenVersionHistory{}));
    // Restore is offered only when the projection yields a candidate version.
    if (auto v = model::restore_candidate(*f.history))
        m.push_back(labelled("files-restore-previous", cmd::RestorePreviousVersion{*v}));
    cmd::HistoryFile file{f.path, *record};
    for (auto& item : model::conflict_items(f.name, *f.history, f.content_hash)) {
        // Each conflict item resolves with its strategy unless it asks for a merge review, which
        // instead opens the review with the item's device. Its label comes ready from the model,
        // not from the catalogue.
        FileCommand command = cmd::ResolveConflict{file, item.strategy, item.conflict_id, item.version_id};
        if (item.action == model::ConflictItem::Action::MergeReview)
            command = cmd::OpenMergeReview{file, item.conflict_id, item.version_id, item.device};
        m.push_back(Item::action(item.label_id, item.label, std::move(command)));
    }
}
// Add to or Remove from Favourites (a separator first), for the one selected folder or, on the
// background, for the folder shown.
void add_favourite_items(const MenuContext& c, Menu& m) {
    std::filesystem::path folder;
    if (c.target) {
        // On an entry, only a single folder with a non-empty path qualifies; a file or a multiple
        // selection adds nothing.
        if (c.selection.size() != 1 || !c.selection.front().is_dir || c.selection.front().path.empty()) return;
        folder = c.selection.front().path;
    } else {
        // On the background the shown folder must be a folder on disk, so archives and failed
        // listings get no favourite item.
        if (!c.current_is_folder) return;
        folder = c.current;
    }
    // tidy drops this separator when the item before it is already one.
    m.push_back(Item::separator());
    if (favorites::is_favourite(c.favourites, folder))
        m.push_back(labelled("files-menu-remove-favourite", cmd::RemoveFavourite{folder}));
    else
        m.push_back(labelled("files-menu-add-favourite", cmd::AddFavourite{folder}));
}

}  // namespace

Menu context_menu(const MenuContext& c) {
    Menu m;
    const bool on_entry = c.target.has_value();
    // Called only when there is a target, so dereferencing c.target is valid.
    auto open = [&] {
        m.push_back(labelled("files-menu-open", cmd::OpenEntry{*c.target}));
        m.push_back(Item::separator());
    };
    // Inside an archive only Open (on an entry) and Extract are offered, and nothing below
    // applies.
    if (c.inside_archive) {
        if (on_entry) open();
        m.push_back(labelled("files-archive-extract", cmd::ExtractArchive{}));
        return tidy(std::move(m));
    }
    // In the Trash the background menu holds only Empty Trash, and tidy removes the separator
    // before it when nothing precedes it.
    if (c.in_trash) {
        if (on_entry) {
            open();
            m.push_back(labelled("files-menu-restore", cmd::Restore{}));
            // In the Trash deleting is for good: the confirmation sheet asks first.
            m.push_back(labelled("files-menu-delete-permanently", cmd::DeleteSelection{}));
        }
        m.push_back(Item::separator());
        m.push_back(labelled("files-menu-empty-trash", cmd::EmptyTrashRequest{}));
        return tidy(std::move(m));
    }
    if (on_entry) {
        m.push_back(labelled("files-menu-open", cmd::OpenEntry{*c.target}));
        m.push_back(labelled("files-menu-rename", cmd::BeginRename{}));
        m.push_back(Item::separator());
        m.push_back(labelled("files-menu-cut", cmd::Cut{}));
        m.push_back(labelled("files-menu-copy", cmd::Copy{}));
        add_send_nearby_items(c, m);
        // Extract Here appears when any selected file, not folder, has an archive name. Compress
        // is offered in every entry menu.
        auto archive = [](const SelectedEntry& e) { return !e.is_dir && is_archive_name(e.name); };
        if (std::ranges::any_of(c.selection, archive))
            m.push_back(labelled("files-archive-extract-here", cmd::ExtractHere{}));
        m.push_back(labelled("files-archive-compress", cmd::CompressZip{}));
        add_availability_items(c, m);
        // The per-entry feature items come in this order and only for a single selection. The
        // revoke items come after the availability panel item, apart from the share items.
        if (c.selection.size() == 1) {
            add_properties_items(c, m);
            add_sharing_items(c, m);
            add_availability_panel_item(c, m);
            if (c.sharing_entry) add_revoke_items(*c.sharing_entry, m);
            add_history_items(c, m);
        }
        m.push_back(Item::separator());
        m.push_back(labelled("files-menu-move-trash", cmd::DeleteSelection{}));
    } else {
        // Paste is shown only when the clipboard holds paths.
        if (!c.clipboard_empty) m.push_back(labelled("files-menu-paste", cmd::Paste{}));
        m.push_back(Item::separator());
        m.push_back(labelled("files-menu-new-folder", cmd::NewFolder{}));
        add(m, new_file_submenu(c));
    }
    add_favourite_items(c, m);
    m.push_back(Item::separator());
    // The label names what the toggle will do: Hide while hidden files are shown, Show otherwise.
    m.push_back(labelled(c.show_hidden ? "files-menu-hide-hidden" : "files-menu-show-hidden", cmd::ToggleHidden{}));
    m.push_back(Item::separator());
    using model::SortKey;
    constexpr std::array<std::pair<std::string_view, SortKey>, 4> sorts{{{"files-menu-sort-name", SortKey::Name},
                                                                         {"files-menu-sort-size", SortKey::Size},
                                                                         {"files-menu-sort-type", SortKey::Type},
                                                                         {"files-menu-sort-date", SortKey::Modified}}};
    // The current sort key is marked, so with sort_key Size only the size item carries the mark.
    // No sort direction is offered here.
    for (auto [id, key] : sorts) m.push_back(labelled(id, cmd::SetSortKey{key}, c.sort_key == key));
    m.push_back(Item::separator());
    m.push_back(labelled("files-menu-open-terminal", cmd::OpenTerminal{}));
    return tidy(std::move(m));
}

Menu favourite_menu(const std::filesystem::path& p, const favorites::FavouriteList& favourites) {
    Menu m;
    m.push_back(labelled("files-menu-open", cmd::Navigate{p}));
    // Remove is withheld only when p matches, by same_path, a favourite of kind Home.
    bool home = std::ranges::any_of(favourites, [&](const favorites::Favourite& f) {
        return f.kind == favorites::PlaceKind::Home && orvo_ui::sysdirs::same_path(f.path, p);
    });
    if (!home) {
        m.push_back(Item::separator());
        m.push_back(labelled("files-menu-remove-favourite", cmd::RemoveFavourite{p}));
    }
    return m;
}

Menu sort_menu(const MenuContext& c) {
    using model::SortKey;
    // These ids differ from the context menu's sort ids.
    constexpr std::array<std::pair<std::string_view, SortKey>, 4> sorts{{{"files-sort-name", SortKey::Name},
                                                                         {"files-sort-size", SortKey::Size},
                                                                         {"files-sort-type", SortKey::Type},
                                                                         {"files-sort-date", SortKey::Modified}}};
    Menu m;
    for (auto [id, key] : sorts) m.push_back(labelled(id, cmd::SetSortKey{key}, c.sort_key == key));
    m.push_back(Item::separator());
    // Exactly one of the two direction items is marked, since they test descending and its
    // negation.
    m.push_back(labelled("files-sort-ascending", cmd::SetDescending{false}, !c.descending));
    m.push_back(labelled("files-sort-descending", cmd::SetDescending{true}, c.descending));
    return m;
}

Menu view_menu(const MenuContext& c) {
    Menu m;
    // In compact mode the items the narrow toolbar lacks come first. Forward appears only when
    // history allows it, then the view modes and a Sort by submenu built by sort_menu.
    if (c.compact) {
        if (c.can_go_forward) {
            m.push_back(labelled("files-forward", cmd::Forward{}));
            m.push_back(Item::separator());
        }
        m.push_back(labelled("files-view-list", cmd::SetViewMode{ViewMode::List}, c.view_mode == ViewMode::List));
        m.push_back(labelled("files-view-grid", cmd::SetViewMode{ViewMode::Grid}, c.view_mode == ViewMode::Grid));
        m.push_back(Item::separator());
        m.push_back(Item::submenu("files-sort-by", i18n::tr("files-sort-by"), sort_menu(c)));
        m.push_back(Item::separator());
    }
    // Inside an archive, Extract follows any compact items and the menu ends there.
    if (c.inside_archive) {
        m.push_back(labelled("files-archive-extract", cmd::ExtractArchive{}));
        return tidy(std::move(m));
    }
    m.push_back(labelled("files-menu-new-folder", cmd::NewFolder{}));
    add(m, new_file_submenu(c));
    // Undo appears only while a Move to Trash may still be undone.
    if (c.undo_available) {
        m.push_back(Item::separator());
        m.push_back(labelled("files-undo-move-trash", cmd::Undo{}));
    }
    m.push_back(Item::separator());
    // Here Show Hidden keeps one label and is marked while hidden files are shown, unlike the
    // context menu's switching label.
    m.push_back(labelled("files-menu-show-hidden", cmd::ToggleHidden{}, c.show_hidden));
    if (c.in_trash) {
        m.push_back(Item::separator());
        m.push_back(labelled("files-menu-empty-trash", cmd::EmptyTrashRequest{}));
    }
    m.push_back(Item::separator());
    m.push_back(labelled("files-menu-open-terminal", cmd::OpenTerminal{}));
    m.push_back(Item::separator());
    m.push_back(labelled("files-shortcuts-title", cmd::ShowShortcuts{}));
    return tidy(std::move(m));
}

namespace {

using sharing::Expiry;
using sharing::Uses;

// Each named share and each link is offered for pairs of permission and expiry from these tables.
constexpr std::array<std::pair<wire::Permission, const char*>, 2> kPermissions{
    {{wire::Permission::View, "files-share-choice-view"}, {wire::Permission::Edit, "files-share-choice-edit"}}};
constexpr std::array<std::pair<Expiry, const char*>, 4> kExpiries{{{Expiry::Day, "files-share-choice-day"},
                                                                   {Expiry::Week, "files-share-choice-week"},
                                                                   {Expiry::Month, "files-share-choice-month"},
                                                                   {Expiry::Never, "files-share-choice-never"}}};
// The use limit of the bounded link choice.
constexpr std::uint32_t kBoundedLinkUses = 10;

std::string uses_label(const Uses& u) {
    // Any kind other than One is labelled by its count.
    if (u.kind == Uses::Kind::One) return i18n::tr("files-share-choice-one-use");
    return i18n::tr_args("files-share-choice-bounded-uses", i18n::MessageArgs().set("count", u.count));
}

}  // namespace

void add_share_menu_items(const MenuContext::SharingFacts& f, Menu& m) {
    // Share items need a file, not a folder, with a record id, in a workspace with a share control
    // path. Folders and unrecorded files can only get Sharing & Access below.
    if (!f.is_dir && f.record && f.share_control) {
        cmd::ShareFile file{f.path, *f.record};
        std::size_t offered = 0;
        if (f.identities)
            for (const auto& person : f.identities->persons) {
                if (person.devices.empty()) continue;
                // Counts only people with devices. The post-increment lets counts 0 through 15
                // pass and breaks on the seventeenth, so at most kMaxSharePeople people are
                // listed.
                if (offered++ == kMaxSharePeople) break;
                const auto& name = person.display_name;
                m.push_back(Item::action("files-share-with",
                                         i18n::tr_args("files-share-with", i18n::MessageArgs().set("person", name)),
                                         cmd::ShareWithPerson{file, person.root_public_key}));
                // Each person adds one Share with item and eight composer items: two permissions
                // times four expiries.
                auto devices = model::certified_device_keys(person);
                for (auto [permission, permission_id] : kPermissions)
                    for (auto [expiry, expiry_id] : kExpiries) {
                        // A named share is not a link. It is addressed to the person's root key
                        // and certified devices, with the use limit left default.
                        sharing::ShareOptions o{false, person.root_public_key, devices, permission, expiry, {}};
                        auto label = i18n::tr_args("files-share-composer-named", i18n::MessageArgs()
                                                                                     .set("person", name)
                                                                                     .set("permission", i18n::tr(permission_id))
                                                                                     .set("expiry", i18n::tr(expiry_id)));
                        m.push_back(Item::action("files-share-composer-named", std::move(label),
                                                 cmd::ComposeShare{file, std::move(o)}));
                    }
            }
        m.push_back(labelled("files-copy-one-time-link", cmd::CopyOneTimeLink{file}));
        // With Never skipped, links give two permissions times three expiries times two use
        // limits: twelve items.
        for (auto [permission, permission_id] : kPermissions)
            for (auto [expiry, expiry_id] : kExpiries) {
                if (expiry == Expiry::Never) continue;  // a link always ends
                for (Uses uses : {Uses{Uses::Kind::One, 1}, Uses{Uses::Kind::Bounded, kBoundedLinkUses}}) {
                    auto label = i18n::tr_args("files-share-composer-link", i18n::MessageArgs()
                                                                                .set("permission", i18n::tr(permission_id))
                                                                                .set("expiry", i18n::tr(expiry_id))
                                                                                .set("uses", uses_label(uses)));
                    // A link share carries no person or devices, only the use limit.
                    sharing::ShareOptions o{true, {}, {}, permission, expiry, uses};
                    m.push_back(Item::action("files-share-composer-link", std::move(label),
                                             cmd::ComposeShare{file, std::move(o)}));
                }
            }
    }
    // Sharing & Access appears whenever there is a sharing state, for folders too.
    if (f.share) m.push_back(labelled("files-sharing-access", cmd::ShowSharing{f.path}));
}

void add_revoke_items(const MenuContext::SharingFacts& f, Menu& m) {
    // Nothing is offered without a sharing state or where the workspace has no share control.
    if (!f.share || !f.share_control) return;
    std::optional<cmd::ShareFile> file;
    // Without a record id, the grant is revoked with an empty record in its ShareFile.
    if (f.record) file = cmd::ShareFile{f.path, *f.record};
    for (const auto& g : f.share->grants) {
        // Inactive grants and grant ids that are not UUIDs are skipped.
        if (g.status != model::GrantStatus::Active) continue;
        auto grant = model::Uuid::parse(g.grant_id);
        if (!grant) continue;
        // A bearer link gets a generic name. A person is named by display name when the directory
        // is at hand, else by an abbreviated key.
        std::string subject = g.subject.bearer_link ? i18n::tr("files-shared-link")
                              : f.identities        ? model::person_display_name(*f.identities, g.subject.person)
                                                    : model::abbreviated_key(g.subject.person);
        m.push_back(Item::action("files-revoke-subject",
                                 i18n::tr_args("files-revoke-subject", i18n::MessageArgs().set("subject", subject)),
                                 cmd::RevokeGrant{file ? file : cmd::ShareFile{f.path, {}}, *grant}));
    }
}

}  // namespace files::app::menus
