/*
 * Turns an entry's collaboration attributes into what its row shows and says. has_open_conflict
 * and collab_sentences feed the name's conflict mark and the screen-reader description. badge_of
 * folds the availability record, or the sync state when there is no record, into one Badge, and
 * draw_collab_badge paints it as a small disc over the entry's icon. Nothing is kept between
 * calls; each call reads the entry afresh.
 */
#include "views/collab_state.hpp"

#include <orvo_ui/painter.hpp>

#include <algorithm>
#include <cmath>

#include "i18n/i18n.hpp"
#include "model/availability.hpp"
#include "model/documents.hpp"

namespace files::views {

using namespace orvo_ui;

// False when the entry carries no history; otherwise true as soon as any one conflict is still
// open, whatever the status of the others.
bool has_open_conflict(const model::FolderEntry& e) {
    const auto& history = e.attrs().history;
    if (!history) return false;
    return std::any_of(history->conflicts.begin(), history->conflicts.end(),
                       [](const auto& c) { return c.status == collab_types::ConflictStatus::Open; });
}

// The availability sentences come first and the others are appended after them, so callers that
// join the list keep this order; the sharing sentence counts only active grants.
std::vector<std::string> collab_sentences(const model::FolderEntry& e) {
    std::vector<std::string> out = model::availability_accessible_text(e);
    const model::CollabFields& c = e.attrs();
    if (c.share)
        out.push_back(i18n::tr_args("files-a11y-shared-recipients",
                                    i18n::MessageArgs().set("count", model::active_grant_count(*c.share))));
    if (has_open_conflict(e)) out.push_back(i18n::tr("files-a11y-version-conflict"));
    return out;
}

namespace {

enum class Badge { None, Local, Pinned, OnlineOnly, Partial, Transfer, Failed };

// Checks run from most to least urgent: a transfer error beats a running transfer, which beats
// residency, and a Resident item is Pinned only under the pinned policy. The sync state is read
// only when there is no availability record.
Badge badge_of(const model::FolderEntry& e) {
    const model::CollabFields& c = e.attrs();
    if (const auto* a = c.availability.get()) {
        if (a->transfer.last_error) return Badge::Failed;
        if (a->transfer.phase != model::TransferPhase::Idle) return Badge::Transfer;
        switch (a->residency.state) {
            case model::ResidencyState::NotResident: return Badge::OnlineOnly;
            case model::ResidencyState::Partial: return Badge::Partial;
            case model::ResidencyState::Resident:
                return a->policy == model::StoragePolicy::Pinned ? Badge::Pinned : Badge::Local;
        }
    }
    switch (c.sync) {
        case model::SyncState::Local: return Badge::Local;
        case model::SyncState::Projected: return Badge::OnlineOnly;
        case model::SyncState::Downloading: return Badge::Transfer;
        case model::SyncState::Unrecognised: return Badge::None;
    }
    return Badge::None;
}

}  // namespace

void draw_collab_badge(Painter& p, const Theme& th, const Rect& icon, const model::FolderEntry& e) {
    Badge b = badge_of(e);
    if (b == Badge::None) return;
    // Small icons carry it at the bottom-right; tiles at the top-right, clear of the label.
    bool tile = icon.width() > 30;
    float d = tile ? std::clamp(std::round(icon.width() * 0.3f), 12.0f, 22.0f) : std::max(9.0f, std::round(icon.width() * 0.5f));
    Rect c = tile ? Rect::from_xywh(icon.right - d * 0.7f, icon.top - d * 0.3f, d, d)
                  : Rect::from_xywh(icon.right - d * 0.75f, icon.bottom - d * 0.75f, d, d);
    Color green = Color::rgb(0x2e9d5b), blue = th.accent, red = th.danger, grey = Color::rgb(0x7b8494);
    // Failed, Transfer and OnlineOnly each get their own ground; Local, Pinned and Partial share
    // the green one.
    Color ground = b == Badge::Failed ? red : b == Badge::Transfer ? blue : b == Badge::OnlineOnly ? grey : green;
    // A ring in the window colour keeps the badge legible over thumbnails.
    p.fill_ellipse(c.inset(-1.5f, -1.5f), th.window);
    p.fill_ellipse(c, ground);
    const Color ink = Color::rgb(0xffffff);
    // The stroke is one eighth of the diameter but never below 1.2. at() maps fractions of the
    // disc's box to points, so every glyph below scales with d.
    float w = std::max(1.2f, d / 8);
    auto at = [&](float x, float y) { return Point{c.left + x * d, c.top + y * d}; };
    switch (b) {
        case Badge::Local:
        case Badge::Pinned: {
            Point pts[] = {at(0.28f, 0.52f), at(0.44f, 0.68f), at(0.72f, 0.36f)};
            p.polyline(pts, 3, ink, w);
            // Pinned differs from Local only by this outline, drawn over the window-coloured ring.
            if (b == Badge::Pinned) p.stroke_ellipse(c.inset(-1.5f, -1.5f), green, 1);
            break;
        }
        case Badge::OnlineOnly: {
            // A small cloud.
            p.fill_ellipse(Rect{c.left + 0.2f * d, c.top + 0.42f * d, c.left + 0.5f * d, c.top + 0.68f * d}, ink);
            p.fill_ellipse(Rect{c.left + 0.36f * d, c.top + 0.3f * d, c.left + 0.68f * d, c.top + 0.62f * d}, ink);
            p.fill_rounded_rect(Rect{c.left + 0.26f * d, c.top + 0.5f * d, c.left + 0.8f * d, c.top + 0.7f * d},
                                0.1f * d, ink);
            break;
        }
        case Badge::Partial: p.fill_polygon(std::array{at(0.5f, 0.2f), at(0.5f, 0.8f), at(0.2f, 0.5f)}.data(), 3, ink); break;
        case Badge::Transfer: {
            p.line(at(0.5f, 0.24f), at(0.5f, 0.72f), ink, w);
            Point head[] = {at(0.3f, 0.52f), at(0.5f, 0.74f), at(0.7f, 0.52f)};
            p.polyline(head, 3, ink, w);
            break;
        }
        // An exclamation mark: a stroke, then a dot below it whose size follows the stroke width.
        case Badge::Failed:
            p.line(at(0.5f, 0.24f), at(0.5f, 0.58f), ink, w);
            p.fill_ellipse(Rect::from_xywh(c.left + 0.5f * d - w * 0.7f, c.top + 0.7f * d, w * 1.4f, w * 1.4f), ink);
            break;
        case Badge::None: break;
    }
}

}  // namespace files::views
