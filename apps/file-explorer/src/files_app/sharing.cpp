// Sharing as the window runs it: the operation's preconditions on the UI thread, the exchange on
// the client's worker, the outcome (status, clipboard, the file's grants read again) on the next
// update, and the sharing panel.
#include <orvo_ui/text_selection.hpp>

#include "files_app/files_app.hpp"
#include "i18n/i18n.hpp"
#include "model/attributes.hpp"
#include "model/workspace.hpp"

namespace files::app {

using sharing::OperationKind;

namespace {

// The listing entry at the path, or null.
const model::FolderEntry* entry_at(const model::Listing& l, const std::filesystem::path& p) {
    // Compares each entry's path string with the native form of `p`, so only an exactly equal
    // spelling matches; the first match wins.
    for (const auto& e : l.entries)
        if (e.path == p.native()) return &e;
    return nullptr;
}

// A bearer link reads as anyone-with-the-link, an unknown person as the abbreviated key, a person
// without devices by name, otherwise name plus devices, e.g. "Laptop, Phone".
std::string grant_subject(const model::ShareGrantProjection& g, const model::TrustedIdentityDirectory& dir) {
    if (g.subject.bearer_link) return i18n::tr("files-anyone-link");
    const auto* person = model::find_person(dir, g.subject.person);
    if (!person) return model::abbreviated_key(g.subject.person);
    if (person->devices.empty()) return person->display_name;
    std::string devices;
    // The separator goes only before the second and later labels.
    for (const auto& d : person->devices) devices += (devices.empty() ? "" : ", ") + d.label;
    return i18n::tr_args("files-certified-devices",
                         i18n::MessageArgs().set("person", person->display_name).set("devices", devices));
}

// An out-of-range status falls back to the active message id.
const char* status_id(model::GrantStatus s) {
    switch (s) {
        case model::GrantStatus::Active: return "files-grant-active";
        case model::GrantStatus::Expired: return "files-grant-expired";
        case model::GrantStatus::Revoked: return "files-grant-revoked";
        case model::GrantStatus::Exhausted: return "files-grant-exhausted";
    }
    return "files-grant-active";
}

}  // namespace

// Summary counts only active grants; each grant gets one line, followed, for a person the
// directory knows, by that person's device lines.
Sheet sharing_sheet(const model::FolderEntry& e, const model::ShareProjection& share,
                    const model::TrustedIdentityDirectory& dir) {
    Sheet s;
    s.title = i18n::tr_args("files-sharing-title", i18n::MessageArgs().set("name", e.name));
    s.summary = i18n::tr_args("files-sharing-summary", i18n::MessageArgs().set("count", model::active_grant_count(share)));
    if (share.grants.empty()) s.details.push_back(i18n::tr("files-not-shared"));
    for (const auto& g : share.grants) {
        // The millisecond time is capped at INT64_MAX before the signed conversion, so a huge
        // value cannot turn negative.
        std::string expiry =
            g.expires_at_ms ? i18n::tr_args("files-expires", i18n::MessageArgs().set(
                                                                 "time", i18n::format_timestamp_ms(std::int64_t(
                                                                             std::min<std::uint64_t>(*g.expires_at_ms, INT64_MAX)))))
                            : i18n::tr("files-no-expiry");
        s.details.push_back(i18n::tr_args(
            "files-share-grant-line",
            i18n::MessageArgs()
                .set("subject", grant_subject(g, dir))
                .set("permission",
                     i18n::tr(g.permission == model::SharePermission::Edit ? "files-can-edit" : "files-can-view"))
                .set("status", i18n::tr(status_id(g.status)))
                .set("expiry", expiry)));
        if (!g.subject.bearer_link)
            if (const auto* person = model::find_person(dir, g.subject.person))
                for (auto& line : model::device_detail_lines(*person)) s.details.push_back(std::move(line));
    }
    return s;
}

// Replaces any client held before; start_share creates a default client when none was given.
void FileExplorerWidget::set_share_client(std::unique_ptr<sharing::ShareClient> client) { share_ = std::move(client); }

bool FileExplorerWidget::share_pending() const { return share_ && share_->pending(); }

void FileExplorerWidget::start_share(OperationKind kind, const std::optional<cmd::ShareFile>& file,
                                     sharing::ShareOptions options, model::Uuid grant) {
    // 1. One operation at a time.
    if (share_pending()) {
        // Each failed precondition below sets a status and returns without starting anything.
        set_status(i18n::tr(kind == OperationKind::OneTimeLink ? "files-share-link-pending" : "files-share-change-pending"));
        return;
    }
    // 2. The file the item was built for, still that record; else the focused entry.
    const model::FolderEntry* e = nullptr;
    if (file) {
        e = entry_at(listing_, file->path);
        // A different record id means the path now holds another file, treated as no file.
        if (e && e->attrs().record_id != file->record) e = nullptr;
    } else if (auto f = selection_.focus(); f && *f < listing_.entries.size()) {
        e = &listing_.entries[*f];
    }
    // Only an entry carrying a record id can be shared or revoked.
    if (!e || !e->attrs().record_id) {
        set_status(i18n::tr(kind == OperationKind::Revoke ? "files-select-shared-file" : "files-select-collaborative-file"));
        return;
    }
    // 3. The workspace's share service.
    auto socket = model::share_control_path(e->path, model::workspace_roots());
    if (!socket) {
        set_status(i18n::tr("files-sharing-unavailable"));
        return;
    }
    std::string progress;
    switch (kind) {
        case OperationKind::OneTimeLink:
            // The caller's options are replaced whole: a view-only link for a day, usable once.
            // The Compose kinds keep the caller's options.
            options = {true, {}, {}, wire::Permission::View, sharing::Expiry::Day, {sharing::Uses::Kind::One, 1}};
            progress = i18n::tr("files-creating-one-use-link");
            break;
        case OperationKind::WithPerson: {
            // 4. Someone the directory knows, with a device to deliver to.
            const auto* person = model::find_person(identities_, options.recipient);
            if (!person || person->devices.empty()) {
                set_status(i18n::tr("files-share-recipient-unreachable"));
                return;
            }
            // Only the recipient is kept, with the person's certified device keys, view permission
            // and no expiry.
            options = {false, options.recipient, model::certified_device_keys(*person), wire::Permission::View,
                       sharing::Expiry::Never, {}};
            progress = i18n::tr_args("files-share-with-progress", i18n::MessageArgs().set("person", person->display_name));
            break;
        }
        case OperationKind::ComposeLink:
        case OperationKind::ComposePerson: progress = i18n::tr("files-share-creating"); break;
        case OperationKind::Revoke: progress = i18n::tr("files-revoking-access"); break;
    }
    // 5. Pending, on the client's worker.
    if (!share_) share_ = std::make_unique<sharing::ShareClient>();
    sharing::ShareJob job{kind, e->path, *socket, *e->attrs().record_id, std::move(options), grant.bytes};
    set_status(std::move(progress));
    // The callback only wakes the UI; the answer is applied by finish_share_work on the next
    // update.
    share_->start(std::move(job), [w = waker_] { w.wake(); });
}

// False while there is no client or no finished job.
bool FileExplorerWidget::finish_share_work() {
    if (!share_) return false;
    auto done = share_->take();
    if (!done) return false;
    // Turns the answer into a status, an optional clipboard text and an ok flag, naming keys
    // through the identity directory.
    auto outcome = sharing::finish(done->job, done->answer,
                                   [&](const wire::Key& k) { return model::person_display_name(identities_, k); });
    if (outcome.clipboard) orvo_ui::text_selection::clipboard_copy(*outcome.clipboard);
    set_status(outcome.status);
    // The grants as the service now publishes them, whatever it answered.
    for (auto& e : listing_.entries) {
        if (e.path != done->job.file.native()) continue;
        auto fields = std::make_shared<model::CollabFields>(e.attrs());
        if (auto share = model::read_share(e.path)) fields->share = std::make_shared<const model::ShareProjection>(std::move(*share));
        else fields->share.reset();
        e.collab = std::move(fields);
        break;
    }
    // The completion gets nothing on success and the status text on failure.
    if (share_completion_) share_completion_(outcome.ok ? std::nullopt : std::optional<std::string>(outcome.status));
    return true;
}

// Does nothing when the entry is missing or has no share projection.
void FileExplorerWidget::show_sharing(const std::optional<path>& target) {
    const model::FolderEntry* e = nullptr;
    if (target) e = entry_at(listing_, *target);
    else if (auto f = selection_.focus(); f && *f < listing_.entries.size()) e = &listing_.entries[*f];
    if (!e || !e->attrs().share) return;
    open_sheet(sharing_sheet(*e, *e->attrs().share, identities_));
}

}  // namespace files::app
