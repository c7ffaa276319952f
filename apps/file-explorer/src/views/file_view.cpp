/*
 * Draws a folder's entries either as a list with a pinned header or as a grid of tiles, and turns
 * pointer and arrow-key input into queued commands. FileViewInput supplies the entries, selection,
 * mode and services. measure and apply_layout compute both geometries from the width and record
 * the clip; drawing, hit testing, the focus ring and the accessibility tree all read that layout,
 * so layout must run first. Thumbnails come from a service through ThumbImageCache, stamped with
 * the frame; entries without one fall back to a placeholder card or an icon.
 */
#include "views/file_view.hpp"

#include <orvo_ui/chrome.hpp>
#include <orvo_ui/icons.hpp>
#include <orvo_ui/painter.hpp>

#include <thumbnail/category.hpp>

#include <algorithm>
#include <cmath>

#include "i18n/i18n.hpp"
#include "model/attributes.hpp"
#include "model/availability.hpp"
#include "model/utf8.hpp"
#include "views/collab_state.hpp"

namespace files::views {

using namespace orvo_ui;
using chrome::shell::Tier;

namespace {

std::string size_text(const model::FolderEntry& e) { return i18n::entry_size_text(e); }

std::string modified_text(const model::FolderEntry& e) {
    return i18n::format_modified(e.modified ? i18n::local_datetime(e.modified->seconds) : std::nullopt);
}

// Appended after a name and measured with it, so fitting the name never cuts the mark.
constexpr std::string_view kConflictMark = "  ⚠";

}  // namespace

// Takes the text after the last dot, up to four characters, with ASCII letters upper-cased. A name
// with no dot, or with its only dot first, gets no label. Continuation bytes do not count, so a
// multi-byte character stays whole. Examples: "photo.jpeg" gives "JPEG", "a.tar.gz" gives "GZ",
// "a.markdown" gives "MARK".
std::string extension_label(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string label;
    std::size_t chars = 0;
    for (std::size_t i = dot + 1; i < name.size(); ++i) {
        char ch = name[i];
        bool lead = (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
        if (lead && ++chars > 4) break;
        label += (ch >= 'a' && ch <= 'z') ? char(ch - 'a' + 'A') : ch;
    }
    return text::with_visible_controls(label);
}

std::string fitted_name(const TextRenderer& tr, std::string_view name, const TextStyle& style, float width) {
    return tr.fit_ellipsis_middle(text::with_visible_controls(name), style, width);
}

// A hit stamps the slot with the current frame, so entries drawn recently survive the next trim.
const Image* ThumbImageCache::find(const thumbnail::cache::ThumbKey& key, std::uint64_t frame) {
    auto it = map_.find(key);
    if (it == map_.end()) return nullptr;
    it->second.frame = frame;
    return &it->second.image;
}

// insert_or_assign replaces any image already stored under the key.
const Image& ThumbImageCache::insert(const thumbnail::cache::ThumbKey& key, Image image, std::uint64_t frame) {
    // Past the bound, forget what no recent frame drew; a screenful is far below it.
    constexpr std::size_t kMax = 512;
    // Trims to about half by median frame. With frames 1..512, the middle element is 257, so
    // entries stamped 1..257 go; entries stamped in the current frame are always kept.
    if (map_.size() >= kMax) {
        std::vector<std::uint64_t> frames;
        for (const auto& [k, v] : map_) frames.push_back(v.frame);
        std::nth_element(frames.begin(), frames.begin() + frames.size() / 2, frames.end());
        std::uint64_t cut = frames[frames.size() / 2];
        std::erase_if(map_, [&](const auto& kv) { return kv.second.frame <= cut && kv.second.frame != frame; });
    }
    return map_.insert_or_assign(key, Slot{std::move(image), frame}).first->second.image;
}

FileView::FileView(FileViewInput in) : in_(std::move(in)) {}

const Image* FileView::thumbnail_for(const model::FolderEntry& e) {
    auto* svc = in_.thumbnails;
    // Folders and views without a service or an image cache never get a thumbnail.
    if (!svc || !in_.images || e.is_dir) return nullptr;
    std::uint64_t mtime_ms = 0;
    // Times before the epoch give 0. For 12 s and 345,678,901 ns, this gives 12,000 + 345 = 12,345
    // ms.
    if (e.modified && e.modified->seconds >= 0)
        mtime_ms = std::uint64_t(e.modified->seconds) * 1000 + e.modified->nanoseconds / 1'000'000;
    const auto& hash = e.attrs().content_hash;
    // With a content hash, files of the same content share one thumbnail. Otherwise path, mtime
    // and size make the key, so an edited file gets a fresh key.
    auto key = hash ? thumbnail::cache::ThumbKey::of_digest(*hash, svc->size())
                              : thumbnail::cache::ThumbKey::of_path_meta(e.path, mtime_ms, e.size, svc->size());
    if (const Image* img = in_.images->find(key, in_.frame)) return img;
    auto poll = svc->poll(key);
    switch (poll.state) {
        case thumbnail::service::ThumbState::Ready: {
            // An empty or missing image is not cached, so the service is polled again on the next
            // call.
            if (!poll.image) return nullptr;
            Image img = Image::from_rgba(int(poll.image->width), int(poll.image->height), poll.image->pixels);
            if (img.empty()) return nullptr;
            return &in_.images->insert(key, std::move(img), in_.frame);
        }
        case thumbnail::service::ThumbState::Absent: {
            // Every path below returns null for now: the icon or placeholder stands in until a
            // later poll finds the image Ready.
            auto category = thumbnail::category::category_for_path(e.path);
            if (!in_.in_workspace) {
                // Only kinds a decoder can draw are worth a request; the rest keep their icon.
                using thumbnail::category::Category;
                if (category == std::uint8_t(Category::Image) || category == std::uint8_t(Category::Pdf) ||
                    category == std::uint8_t(Category::Ebook))
                    svc->request_file(key, category, e.path);
                return nullptr;
            }
            // The stored preview is read only when the service asks for it.
            thumbnail::service::PreviewFn preview = [path = e.path]() -> std::optional<std::vector<std::uint8_t>> {
                auto bytes = model::read_thumbnail(path);
                if (!bytes || bytes->empty()) return std::nullopt;
                return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
            };
            // Content that is not on this device is never fetched for a thumbnail.
            if (model::content_is_local(e)) svc->request_with_preview(key, category, e.path, std::move(preview));
            else svc->request_preview_only(key, category, std::move(preview));
            return nullptr;
        }
        // Every other state also returns null and sends no new request.
        default: return nullptr;
    }
}

void FileView::draw_placeholder(Painter& p, const Theme& th, const model::FolderEntry& e, const Rect& card) {
    static constexpr float kColours[13][3] = {
        {0.231f, 0.655f, 0.463f}, {0.545f, 0.361f, 0.965f}, {0.878f, 0.333f, 0.604f}, {0.898f, 0.282f, 0.302f},
        {0.816f, 0.541f, 0.180f}, {0.243f, 0.482f, 0.918f}, {0.184f, 0.639f, 0.420f}, {0.910f, 0.439f, 0.227f},
        {0.690f, 0.482f, 0.243f}, {0.165f, 0.627f, 0.706f}, {0.478f, 0.510f, 0.565f}, {0.486f, 0.424f, 0.941f},
        {0.541f, 0.576f, 0.627f},
    };
    // Categories above 12 all use the last colour. Each component is rounded to a byte: 0.231 ×
    // 255 + 0.5 = 59.4, which gives 59.
    auto cat = std::min<std::size_t>(thumbnail::category::category_for_path(e.path), 12);
    Color c{std::uint8_t(kColours[cat][0] * 255 + 0.5f), std::uint8_t(kColours[cat][1] * 255 + 0.5f),
            std::uint8_t(kColours[cat][2] * 255 + 0.5f), 255};
    float r = 8 * grid_.s;
    p.fill_rounded_rect(card, r, c.with_alpha(0.16f));
    p.stroke_rounded_rect(card, r, c.with_alpha(0.5f), 1);
    // The icon is half the card's height, centred across the card and 14% down from its top.
    float side = card.height() / 2;
    Rect icon = Rect::from_xywh(card.center().x - side / 2, card.top + 0.14f * card.height(), side, side);
    icons::draw_icon(p, icons::icon_for_mime(e.type, false), icon, th.text_muted);
    std::string label = extension_label(e.name);
    if (label.empty()) return;
    // For a 50-tall card the label size is 10, and it sits in the band from bottom − 19 to bottom
    // − 5.
    float size = std::clamp(0.2f * card.height(), 8.0f, 13.0f);
    Rect line{card.left + 2, card.bottom - size * 1.9f, card.right - 2, card.bottom - size * 0.5f};
    p.text(label, line, {size, FontWeight::SemiBold}, c, HAlign::Center);
}

// Both geometries are rebuilt whatever the mode, so switching modes never reads a layout of a
// stale width.
void FileView::compute(float width) {
    list_ = list_geometry(bounds_.left, bounds_.top, width, in_.item_scale, t_);
    grid_ = grid_geometry(bounds_.left, bounds_.top, width, in_.item_scale, t_);
}

Size FileView::measure(Size available, LayoutContext& ctx) {
    t_ = ctx.text.text_scale();
    compute(available.width);
    // An empty folder takes the whole available height, so draw_empty can centre its message in
    // it.
    if (count() == 0) return {available.width, available.height};
    float h = in_.mode == app::ViewMode::List ? list_.content_height(count()) : grid_.content_height(count());
    return {available.width, h};
}

void FileView::apply_layout(const Rect& bounds, LayoutContext& ctx) {
    bounds_ = bounds;
    clip_ = ctx.clip;
    t_ = ctx.text.text_scale();
    compute(bounds.width());
    // The clip top is infinite when there is no scrolling viewport; otherwise the header sticks to
    // the top of the visible part.
    if (std::isfinite(clip_.top)) list_.pin_header(clip_.top);
    // tile_parts needs this label height. It uses the same 13·s size as the grid's name_style.
    label_line_ = ctx.text.line_height({13 * grid_.s, FontWeight::Regular});
    // Layout can move entries under a pointer that stands still, so the hover is found again here.
    hovered_ = hit_test(in_.pointer);
    if (in_.rename_field && in_.rename_index && *in_.rename_index < count()) {
        Rect r;
        if (in_.mode == app::ViewMode::List) {
            Rect row = list_.row(*in_.rename_index);
            float s = list_.s;
            // This is the name's left edge as name_rect computes it: the 4 margin, the 18·s icon
            // and a 12 gap. Backing off by kInset lines the field's text up with the drawn name.
            float name_x = list_.name_left + 4 + 18 * s + 12;
            r = Rect{name_x - TextInput::kInset, row.top + 2, list_.name_right - 4, row.bottom - 2};
        } else {
            Rect tile = grid_.tile(*in_.rename_index);
            // In the grid the field sits over the tile's label with a small margin, a little lower
            // at the bottom than at the top.
            auto parts = tile_parts(grid_, tile, label_line_, (*in_.entries)[*in_.rename_index].is_dir);
            r = Rect{tile.left + 6, parts.label.top - 4, tile.right - 6, parts.label.bottom + 6};
        }
        in_.rename_field->apply_layout(r, ctx);
    }
}

std::optional<std::size_t> FileView::hit_test(Point p) const {
    // Rows scrolled out of the viewport are out of reach, whatever lies over them.
    if (!clip_.contains(p)) return std::nullopt;
    return in_.mode == app::ViewMode::List ? views::hit_test(list_, p, count()) : views::hit_test(grid_, p, count());
}

Rect FileView::entry_rect(std::size_t i) const {
    return in_.mode == app::ViewMode::List ? list_.row(i) : grid_.tile(i);
}

Rect FileView::reveal_rect(std::size_t i) const {
    Rect r = entry_rect(i);
    // In the list the row is extended upward by the header's height, so a row brought into view is
    // not hidden under the pinned header. Tiles gain their inset above and below.
    if (in_.mode == app::ViewMode::List) r.top -= list_.header_height;
    else r = r.inset(0, -grid_.inset);
    return r;
}

std::size_t FileView::page_entries() const {
    // Uses the viewport height when there is one. Example: 600 tall, a 30 header and 28 rows give
    // (600 − 30) / 28 = 20 rows. Tiles 140 tall with a 12 gap give (600 + 12) / 152 = 4 rows,
    // times the columns. Adding the gap allows for the last row needing none, and a page is never
    // under one row.
    float h = std::isfinite(clip_.top) ? clip_.height() : bounds_.height();
    if (in_.mode == app::ViewMode::List)
        return std::max<std::size_t>(1, std::size_t((h - list_.header_height) / list_.row_height));
    return grid_.columns * std::max<std::size_t>(1, std::size_t((h + grid_.gap) / (grid_.tile_height + grid_.gap)));
}

float FileView::scroll_line() const {
    // Three lines a notch: three rows of the list, one row of tiles.
    return in_.mode == app::ViewMode::List ? list_.row_height : (grid_.tile_height + grid_.gap) / 3;
}

TextStyle FileView::name_style() const {
    return in_.mode == app::ViewMode::List ? TextStyle{14 * list_.s, FontWeight::Regular}
                                           : TextStyle{13 * grid_.s, FontWeight::Regular};
}

Rect FileView::name_rect(std::size_t i) const {
    if (in_.mode == app::ViewMode::List) {
        Rect row = list_.row(i);
        // The left edge leaves room for the icon as in apply_layout; the right edge stops 12 short
        // of the column.
        return Rect{list_.name_left + 4 + 18 * list_.s + 12, row.top, list_.name_right - 12, row.bottom};
    }
    return tile_parts(grid_, grid_.tile(i), label_line_, (*in_.entries)[i].is_dir).label;
}

// Controls visible, cut in the middle, the conflict mark kept whole after the name.
void FileView::draw_name(Painter& p, const model::FolderEntry& e, const Rect& box, Color c, HAlign align) const {
    const TextRenderer& tr = p.text_renderer();
    TextStyle st = name_style();
    bool conflict = has_open_conflict(e);
    // The mark's width is set aside first, and the name is middle-ellipsised into what remains,
    // never less than zero.
    float mark = conflict ? tr.measure(kConflictMark, st).width : 0;
    std::string shown = fitted_name(tr, e.name, st, std::max(0.0f, box.width() - mark));
    if (conflict) shown += kConflictMark;
    p.text(shown, box, st, c, align);
}

// Measures the whole name with its mark, uncut, against the box draw_name would use; out-of-range
// indices count as not cut.
bool FileView::name_is_cut(std::size_t i, const TextRenderer& tr) const {
    if (i >= count()) return false;
    const auto& e = (*in_.entries)[i];
    std::string shown = text::with_visible_controls(e.name);
    if (has_open_conflict(e)) shown += kConflictMark;
    return tr.measure(shown, name_style()).width > name_rect(i).width();
}

void FileView::draw(Painter& p, DrawContext& ctx) {
    // Kept so access_node can report the rows on screen.
    last_visible_ = ctx.visible;
    if (count() == 0) {
        draw_empty(p, ctx);
        draw_focus_ring(p, ctx);
        return;
    }
    if (in_.mode == app::ViewMode::List) draw_list(p, ctx);
    else draw_grid(p, ctx);
    // The ring is drawn last so it stands over the entries and the header.
    draw_focus_ring(p, ctx);
}

void FileView::draw_empty(Painter& p, DrawContext& ctx) {
    const TextRenderer& tr = p.text_renderer();
    TextStyle st{15, FontWeight::Medium};
    float icon = 64;
    float line = tr.line_height(st);
    // Icon, a 14 gap and one line form a block centred in the shorter of the view and the visible
    // area. With 400 visible, a 64 icon and a 20 line, the block starts (400 − 98) / 2 = 151 below
    // the top.
    float y = bounds_.top + std::max(0.0f, (std::min(bounds_.height(), ctx.visible.height()) - icon - 14 - line) / 2);
    float cx = bounds_.center().x;
    icons::Icon ic = icons::builtin(in_.in_trash ? icons::Builtin::Trash : icons::Builtin::FolderOpen);
    icons::draw_icon(p, ic, Rect::from_xywh(cx - icon / 2, y, icon, icon), ctx.theme.text_muted.with_alpha(0.6f),
                     icons::Source::BuiltinOnly);
    Rect text{bounds_.left + 16, y + icon + 14, bounds_.right - 16, y + icon + 14 + line};
    p.text(i18n::tr(in_.in_trash ? "files-empty-trash" : "files-empty-folder"), text, st, ctx.theme.text_muted,
           HAlign::Center);
}

void FileView::draw_list_header(Painter& p, const Theme& th) {
    const auto& g = list_;
    const float s = g.s;
    TextStyle head_style{12 * s, FontWeight::SemiBold};
    const TextRenderer& tr = p.text_renderer();
    Rect head = g.header();
    // Rows scroll beneath the pinned header: it stands on the window's ground.
    p.fill_rect(head, th.window);
    // Columns 1, 2 and 3 stand for the name, size and modified keys. Only the current sort column
    // gets an arrow, placed 4 past the measured label.
    auto label = [&](const char* id, float left, float right, int column) {
        std::string text = i18n::tr(id);
        Rect box{left, head.top, right, head.bottom};
        p.text(text, box, head_style, th.text_muted, HAlign::Left);
        bool current = (column == 1 && in_.sort_key == model::SortKey::Name) ||
                       (column == 2 && in_.sort_key == model::SortKey::Size) ||
                       (column == 3 && in_.sort_key == model::SortKey::Modified);
        if (current) {
            float w = tr.measure(text, head_style).width;
            p.text(in_.descending ? "▾" : "▴", Rect{left + w + 4, head.top, right, head.bottom}, head_style,
                   th.text_muted, HAlign::Left);
        }
    };
    label("files-column-name", g.name_left + 4, g.name_right, 1);
    if (g.show_size) label("files-column-size", g.size_left, g.size_right, 2);
    if (g.show_modified) label("files-column-modified", g.modified_left, g.modified_right, 3);
    // The divider is inset 10·s at each end and set half a pixel up, so the 1-wide line lies on
    // the header's bottom edge.
    p.line({head.left + 10 * s, head.bottom - 0.5f}, {head.right - 10 * s, head.bottom - 0.5f}, th.border, 1);
}

void FileView::draw_list(Painter& p, DrawContext& ctx) {
    const Theme& th = ctx.theme;
    const auto& g = list_;
    const float s = g.s;
    TextStyle meta_style{13 * s, FontWeight::Regular};

    // Only rows meeting the visible rect are drawn; the same range limits the rename field below.
    auto [first, last] = visible_range(g, ctx.visible, count());
    for (std::size_t i = first; i < last; ++i) {
        const auto& e = (*in_.entries)[i];
        Rect row = g.row(i);
        bool selected = in_.selection.is_selected(i);
        if (selected || hovered_ == i) {
            // Hover applies only to unselected rows. The strongest tier needs both the selection's
            // focus on this row and keyboard focus in the view.
            Tier tier = !selected ? Tier::Hover
                                  : (in_.selection.focus() == i && in_.keyboard_focus ? Tier::SelectedFocused : Tier::Selected);
            chrome::shell::selection_tier(p, th, row.inset(8, 2), 8, tier);
        }
        float icon = 18 * s;
        Rect ir = Rect::from_xywh(g.name_left + 4, row.center().y - icon / 2, icon, icon);
        if (const Image* thumb = thumbnail_for(e)) chrome::framed_thumbnail(p, th, *thumb, ir, 3 * s);
        else
            icons::draw_icon(p, e.is_dir ? icons::icon_for_path(e.path, true) : icons::icon_for_mime(e.type, false), ir,
                             th.text_muted);
        // Badges appear only inside a workspace, where the collaboration attributes are read.
        if (in_.in_workspace) draw_collab_badge(p, th, ir, e);
        // The row being renamed leaves its name to the rename field, drawn after all rows so it
        // lies over them.
        if (in_.rename_index != i) draw_name(p, e, name_rect(i), th.text, HAlign::Left);
        if (g.show_size)
            p.text(size_text(e), Rect{g.size_left, row.top, g.size_right, row.bottom}, meta_style, th.text_muted,
                   HAlign::Left);
        if (g.show_modified)
            p.text(modified_text(e), Rect{g.modified_left, row.top, g.modified_right, row.bottom}, meta_style,
                   th.text_muted, HAlign::Left);
    }
    if (in_.rename_field && in_.rename_index && *in_.rename_index >= first && *in_.rename_index < last)
        in_.rename_field->draw(p, ctx);
    // The header is drawn after the rows so it covers any row scrolled beneath it.
    if (g.header().intersects(ctx.visible)) draw_list_header(p, th);
}

void FileView::draw_grid(Painter& p, DrawContext& ctx) {
    const Theme& th = ctx.theme;
    const auto& g = grid_;
    auto [first, last] = visible_range(g, ctx.visible, count());
    for (std::size_t i = first; i < last; ++i) {
        const auto& e = (*in_.entries)[i];
        Rect tile = g.tile(i);
        bool selected = in_.selection.is_selected(i);
        if (selected || hovered_ == i) {
            Tier tier = !selected ? Tier::Hover
                                  : (in_.selection.focus() == i && in_.keyboard_focus ? Tier::SelectedFocused : Tier::Selected);
            chrome::shell::selection_tier(p, th, tile, 8 * g.s, tier);
        }
        auto parts = tile_parts(g, tile, label_line_, e.is_dir);
        // Folders always show their icon. Files try a thumbnail, then a placeholder card while a
        // thumbnail service exists, and only without a service fall back to the type icon.
        if (e.is_dir) icons::draw_icon(p, icons::icon_for_path(e.path, true), parts.icon, th.text_muted);
        else if (const Image* thumb = thumbnail_for(e)) chrome::framed_thumbnail(p, th, *thumb, parts.icon, 6 * g.s);
        else if (in_.thumbnails) draw_placeholder(p, th, e, parts.icon);
        else icons::draw_icon(p, icons::icon_for_mime(e.type, false), parts.icon, th.text_muted);
        if (in_.in_workspace) draw_collab_badge(p, th, parts.icon, e);
        if (in_.rename_index != i) draw_name(p, e, parts.label, th.text, HAlign::Center);
    }
    if (in_.rename_field && in_.rename_index && *in_.rename_index >= first && *in_.rename_index < last)
        in_.rename_field->draw(p, ctx);
}

EventResult FileView::handle_event(const Event& e, EventContext& ctx) {
    if (auto* k = std::get_if<KeyPress>(&e)) {
        // Arrow keys are handled only in the grid, with keyboard focus and at least one entry; in
        // the list they are left for others.
        if (in_.mode != app::ViewMode::Grid || !in_.keyboard_focus || count() == 0) return EventResult::Ignored;
        std::optional<GridMove> m;
        switch (k->key) {
            case Key::Right: m = GridMove::Right; break;
            case Key::Left: m = GridMove::Left; break;
            case Key::Down: m = GridMove::Down; break;
            case Key::Up: m = GridMove::Up; break;
            default: break;
        }
        if (!m) return EventResult::Ignored;
        std::size_t to = grid_move(in_.selection.focus(), *m, count(), grid_.columns);
        // The selection is moved here at once and the command tells the app, so the redraw shows
        // the new focus without waiting for the queue.
        in_.selection.move_to(to, k->modifiers.shift);
        in_.queue->push(app::cmd::MoveFocus{to, k->modifiers.shift});
        redraw_ = true;
        return EventResult::Consumed;
    }
    if (std::holds_alternative<PointerLeave>(e)) {
        if (hovered_) redraw_ = true;
        hovered_.reset();
        // Hover changes return Ignored so other widgets still see the pointer.
        return EventResult::Ignored;
    }
    Point pos;
    if (!event_position(e, ctx.scale, pos)) return EventResult::Ignored;
    if (std::holds_alternative<PointerMove>(e)) {
        auto h = hit_test(pos);
        if (h != hovered_) {
            hovered_ = h;
            redraw_ = true;
        }
        return EventResult::Ignored;
    }
    auto* press = std::get_if<PointerPress>(&e);
    // A press outside the view or outside its visible part does nothing here.
    if (!press || !bounds_.contains(pos) || !clip_.contains(pos)) return EventResult::Ignored;
    if (press->button == PointerButton::Secondary) {
        if (auto i = hit_test(pos)) {
            // Right-clicking inside an existing selection keeps it whole; outside it, the entry
            // becomes the only selection.
            if (!in_.selection.is_selected(*i)) in_.selection.select_only(*i);
            in_.queue->push(app::cmd::SelectForMenu{*i});
            redraw_ = true;
        }
        return EventResult::Ignored;  // the context menu is the root's to open
    }
    if (press->button != PointerButton::Primary) return EventResult::Ignored;
    if (in_.mode == app::ViewMode::List) {
        // In the list, a click on a header cell re-sorts and never selects.
        if (auto col = header_column(list_, pos)) {
            in_.queue->push(app::cmd::SortColumn{*col});
            return EventResult::Consumed;
        }
    }
    auto i = hit_test(pos);
    if (!i) return EventResult::Ignored;
    bool primary = press->modifiers.primary(), shift = press->modifiers.shift;
    in_.selection.apply_click(*i, primary, shift);
    in_.queue->push(app::cmd::Click{*i, primary, shift});
    // Only a plain click arms a drag; clicks with modifiers just change the selection.
    if (!primary && !shift) {
        const auto& entry = (*in_.entries)[*i];
        in_.queue->push(app::cmd::DragArm{entry.path, entry.is_dir, pos});
    }
    redraw_ = true;
    return EventResult::Consumed;
}

std::optional<app::DropTarget> FileView::drop_target_at(Point p, const std::filesystem::path& shown,
                                                        const std::vector<std::filesystem::path>& dragged) const {
    // Outside the view there is no target. A folder under the pointer that is not among the
    // dragged paths becomes the target, highlighted by its clipped row or tile. Anything else
    // drops into the shown folder with no highlight.
    if (!bounds_.contains(p) || !clip_.contains(p)) return std::nullopt;
    if (auto i = hit_test(p); i && (*in_.entries)[*i].is_dir) {
        const auto& entry = (*in_.entries)[*i];
        bool carried = std::ranges::any_of(dragged, [&](const auto& d) { return d.native() == entry.path; });
        if (!carried) {
            bool list = in_.mode == app::ViewMode::List;
            Rect r = list ? list_.row(*i).inset(8, 2) : grid_.tile(*i);
            return app::DropTarget{entry.path, r.intersected(clip_), list ? 8 : 8 * grid_.s};
        }
    }
    return app::DropTarget{shown, std::nullopt};
}

std::optional<std::size_t> FileView::cursor() const {
    if (count() == 0) return std::nullopt;
    // A stale focus past the end is clamped: focus 9 with 5 entries gives 4. With no focus the
    // first entry is used.
    return std::min(in_.selection.focus().value_or(0), count() - 1);
}

void FileView::draw_focus_ring(Painter& p, DrawContext& ctx) {
    if (!in_.keyboard_focus || !in_.focus_visible) return;
    Color ring = ctx.theme.focus_ring;
    if (auto c = cursor()) {
        bool list = in_.mode == app::ViewMode::List;
        Rect r = list ? list_.row(*c).inset(8, 2) : grid_.tile(*c);
        // The ring is drawn only when the cursor's row or tile is on screen; the return keeps the
        // empty-folder ring from being drawn as well.
        if (r.intersects(ctx.visible)) p.stroke_rounded_rect(r, list ? 8 : 8 * grid_.s, ring, 2);
        return;
    }
    // An empty folder: the ring goes round what is on screen of the view.
    Rect shown = bounds_.intersected(ctx.visible).inset(6, 6);
    if (shown.is_finite_nonempty()) p.stroke_rounded_rect(shown, 10, ring, 2);
}

std::optional<a11y::AccessNode> FileView::access_node() const {
    // A table of all entries with the rows on screen as children, so a reader says "row 3 of
    // 10,000"; the list's header cells come first.
    a11y::AccessNode n;
    n.id = "file_view";
    n.role = a11y::Role::Table;
    n.name = i18n::tr("files-a11y-list");
    n.bounds = bounds_;
    n.row_count = count();
    n.selected_rows = in_.selection.selected();
    // The selected rows are reported in ascending order, whatever order the selection holds them
    // in.
    std::ranges::sort(n.selected_rows);
    n.states.multiselectable = true;
    if (in_.mode == app::ViewMode::List) {
        Rect head = list_.header();
        auto header = [&](int column, const char* label, model::SortKey key, float left, float right) {
            a11y::AccessNode h;
            h.id = "file_column:" + std::to_string(column);
            h.role = a11y::Role::ColumnHeader;
            h.name = i18n::tr(label);
            h.bounds = Rect{left, head.top, right, head.bottom};
            if (in_.sort_key == key) {
                h.sort = in_.descending ? a11y::SortOrder::Descending : a11y::SortOrder::Ascending;
                h.description = i18n::tr(in_.descending ? "files-a11y-sorted-descending" : "files-a11y-sorted-ascending");
            }
            h.actions = {"activate"};
            n.children.push_back(std::move(h));
        };
        header(1, "files-column-name", model::SortKey::Name, list_.name_left, list_.name_right);
        if (list_.show_size) header(2, "files-column-size", model::SortKey::Size, list_.size_left, list_.size_right);
        if (list_.show_modified)
            header(3, "files-column-modified", model::SortKey::Modified, list_.modified_left, list_.modified_right);
    }
    // Screen readers get the rows on screen; the rest arrive as the view scrolls.
    Rect shown = last_visible_.is_finite_nonempty() ? last_visible_ : bounds_;
    auto [first, last] = in_.mode == app::ViewMode::List ? visible_range(list_, shown, count())
                                                         : visible_range(grid_, shown, count());
    auto cur = cursor();
    bool row_focused = false;
    std::optional<a11y::AccessNode> field;
    // The rename field is placed under its row when that row is on screen.
    if (in_.rename_field && in_.rename_index && *in_.rename_index < count()) field = in_.rename_field->access_node();
    for (std::size_t i = first; i < last; ++i) {
        const auto& e = (*in_.entries)[i];
        a11y::AccessNode row;
        row.id = "file_row:" + std::to_string(i);
        row.role = a11y::Role::Cell;
        row.row_index = i;
        row.name = e.name;
        row.bounds = entry_rect(i);
        row.states.selectable = true;
        row.states.selected = in_.selection.is_selected(i);
        row.states.focused = in_.keyboard_focus && cur == i;
        row_focused = row_focused || row.states.focused;
        // The description is built as the kind (and size for files), then the modified time when
        // known, then the collaboration sentences, each separated by a comma.
        row.description = e.is_dir ? i18n::tr("files-a11y-folder")
                                   : i18n::tr_args("files-a11y-file", i18n::MessageArgs().set("size", size_text(e)));
        if (e.modified)
            row.description += ", " + i18n::tr_args("files-a11y-modified", i18n::MessageArgs().set("time", modified_text(e)));
        for (const auto& sentence : collab_sentences(e)) row.description += ", " + sentence;
        row.actions = {"activate"};
        if (field && in_.rename_index == i) {
            row.children.push_back(std::move(*field));
            field.reset();
        }
        n.children.push_back(std::move(row));
    }
    // The field of a rename whose row scrolled away still belongs to the table.
    if (field) n.children.push_back(std::move(*field));
    // The table itself reports focus when the view has keyboard focus but no row on screen took
    // it, as in an empty folder or with the cursor scrolled away.
    n.states.focused = in_.keyboard_focus && !row_focused;
    return n;
}

}  // namespace files::views
