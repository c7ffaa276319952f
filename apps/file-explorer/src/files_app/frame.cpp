/*
 * Runs the file explorer widget's frame cycle: per-frame update, layout, painting, accessibility
 * tree and accessibility actions. sync collects finished background work and timers into the
 * shared redraw_ flag, which take_redraw_request reads and clears together with each child's own
 * request. build_layout gives the sidebar and toolbar their state and rebuilds the content column;
 * apply_layout then places it, so file_view_ and file_scroll_ are valid only after a build and
 * only while a listing is shown. draw_overlay paints the status bubble, name tooltip, detail
 * sheet, popups and drag image over the shell. The sheet's detail lines are wrapped into rows that
 * are cached by sheet serial and width.
 */
#include <orvo_ui/chrome.hpp>
#include <orvo_ui/history_view.hpp>
#include <orvo_ui/icons.hpp>
#include <orvo_ui/painter.hpp>

#include <thumbnail/service.hpp>

#include <algorithm>

#include "command/paste_job.hpp"
#include "files_app/files_app.hpp"
#include "i18n/i18n.hpp"
#include "model/archive_location.hpp"
#include "model/utf8.hpp"
#include "places_sidebar/places_sidebar.hpp"
#include "toolbar/toolbar.hpp"
#include "views/file_view.hpp"

namespace files::app {

using namespace orvo_ui;

namespace {

std::string display(const path& p) { return text::lossy_utf8(p.native()); }

// Returns true for any byte that is not a UTF-8 continuation byte (10xxxxxx), so counting these
// bytes counts code points. For "é" (0xC3 0xA9), 0xC3 is a lead byte and 0xA9 is not, so
// char_count gives 1.
bool is_lead(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }
std::size_t char_count(std::string_view s) { return std::size_t(std::count_if(s.begin(), s.end(), is_lead)); }

// The first n characters.
std::string head_chars(const std::string& s, std::size_t n) {
    // seen counts the lead bytes already passed, and is bumped only for lead bytes because &&
    // short-circuits. The cut falls just before the (n+1)th lead byte, so no multi-byte character
    // is split. For "aéb" with n = 2 it returns "aé". A string of n or fewer characters comes back
    // whole.
    std::size_t seen = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (is_lead(s[i]) && seen++ == n) return s.substr(0, i);
    return s;
}

}  // namespace

// "…" and the last n − 1 characters when the text is longer than n characters.
std::string shorten_path_text(const std::string& text, std::size_t n) {
    // With n == 0 the text is returned whole, which also keeps n − 1 below from wrapping around.
    if (char_count(text) <= n || n == 0) return text;
    // Walks back from the end and counts only lead bytes, so pos stops on a character boundary.
    // For "abcdef" with n = 4, pos stops at 3 and the result is "…def", four characters including
    // the ellipsis.
    std::size_t keep = n - 1, pos = text.size();
    while (keep > 0 && pos > 0)
        if (is_lead(text[--pos])) --keep;
    return "…" + text.substr(pos);
}

// The part of a load error after its first ": ", cut to 25 characters and "…" from 27 on.
std::string short_error_text(const std::string& error) {
    // Only the first ": " is used, so later ones stay in the text: "open: /a: denied" gives "/a:
    // denied". Without ": " the whole error is used.
    auto colon = error.find(": ");
    std::string rest = colon == std::string::npos ? error : error.substr(colon + 2);
    if (char_count(rest) >= 27) return head_chars(rest, 25) + "…";
    return rest;
}

namespace {

// Puts the toolbar, which lives across frames, into the content rebuilt every frame.
class Borrowed final : public Widget {
public:
    // Keeps a reference only, so the toolbar must outlive every content column built around it.
    // Forwarding widget_id lets the rebuilt tree see the same toolbar identity each frame. Redraw
    // requests are not forwarded here; take_redraw_request asks toolbar_ directly.
    explicit Borrowed(Widget& w) : w_(w) {}
    std::string_view widget_id() const override { return w_.widget_id(); }
    Size measure(Size available, LayoutContext& ctx) override { return w_.measure(available, ctx); }
    void apply_layout(const Rect& b, LayoutContext& ctx) override {
        bounds_ = b;
        w_.apply_layout(b, ctx);
    }
    void draw(Painter& p, DrawContext& ctx) override { w_.draw(p, ctx); }
    EventResult handle_event(const Event& e, EventContext& ctx) override { return w_.handle_event(e, ctx); }
    void for_each_child(const std::function<void(Widget&)>& fn) override { w_.for_each_child(fn); }

private:
    Widget& w_;
};

// Loading and load-error presentations, centred in the content.
class StatePanel final : public Widget {
public:
    // The retry button is not owned. While loading_ is set, the button is not measured, placed,
    // drawn or offered as a child, and retry_ring draws a focus ring around it.
    StatePanel(bool loading, std::string title, std::string detail, Button* retry, bool retry_ring = false)
        : loading_(loading), title_(std::move(title)), detail_(std::move(detail)), retry_(retry), ring_(retry_ring) {}
    void sync(FrameContext& ctx) override { spinner_.sync(ctx); }
    void apply_layout(const Rect& b, LayoutContext& ctx) override {
        bounds_ = b;
        // Stacks the icon (28 while loading, 48 for an error) with a 16 gap, then the title, a 6
        // gap, the detail, and, with a button, a 20 gap and the button. The block is centred
        // vertically and sticks to the top when taller than the bounds. For a loading panel with
        // th = 22 and dh = 17, total = 89, so in 300-high bounds it starts 105.5 below the top.
        float th = ctx.text.line_height(kTitle), dh = ctx.text.line_height(kDetail);
        float top_h = loading_ ? 28 + 16 : 48 + 16;
        Size btn = retry_ && !loading_ ? retry_->measure(b.size(), ctx) : Size{};
        float total = top_h + th + 6 + dh + (btn.height > 0 ? 20 + btn.height : 0);
        float y = b.top + std::max(0.0f, (b.height() - total) / 2);
        // The icon is moved left by half its size so it is centred on the panel.
        icon_ = Rect::from_xywh(b.center().x - (loading_ ? 14 : 24), y, loading_ ? 28 : 48, loading_ ? 28 : 48);
        spinner_.apply_layout(icon_, ctx);
        y += top_h;
        title_rect_ = Rect{b.left + 24, y, b.right - 24, y + th};
        y += th + 6;
        detail_rect_ = Rect{b.left + 24, y, b.right - 24, y + dh};
        y += dh + 20;
        if (btn.height > 0) retry_->apply_layout(Rect::from_xywh(b.center().x - btn.width / 2, y, btn.width, btn.height), ctx);
    }
    void draw(Painter& p, DrawContext& ctx) override {
        if (loading_) spinner_.draw(p, ctx);
        else icons::draw_icon(p, icons::builtin(icons::Builtin::Warning), icon_, ctx.theme.text_muted);
        p.text(title_, title_rect_, kTitle, ctx.theme.text, HAlign::Center);
        p.text(detail_, detail_rect_, kDetail, ctx.theme.text_muted, HAlign::Center);
        if (retry_ && !loading_) {
            retry_->draw(p, ctx);
            if (ring_) {
                const Rect& b = retry_->bounds();
                // Apart from the button by a gap, so it shows against an accent-filled one too.
                float radius = std::min(ctx.theme.radius, b.height() / 2) + 4;
                p.stroke_rounded_rect(b.inset(-4, -4), radius, ctx.theme.focus_ring, 2);
            }
        }
    }
    // Because && short-circuits, the spinner is asked for redraws only while loading.
    bool take_redraw_request() override { return loading_ && spinner_.take_redraw_request(); }
    void for_each_child(const std::function<void(Widget&)>& fn) override {
        if (retry_ && !loading_) fn(*retry_);
    }
    // An error panel asks for no wakeups; only a spinning panel keeps frames coming.
    std::optional<Instant> next_wakeup() const override {
        return loading_ ? spinner_.next_wakeup() : std::nullopt;
    }

private:
    static constexpr TextStyle kTitle{17, FontWeight::SemiBold};
    static constexpr TextStyle kDetail{13, FontWeight::Regular};
    bool loading_;
    std::string title_, detail_;
    Button* retry_;
    bool ring_;
    Spinner spinner_{28};
    Rect icon_, title_rect_, detail_rect_;
};

}  // namespace

// ---- per-frame update -------------------------------------------------------------------

void FileExplorerWidget::sync(FrameContext& ctx) {
    // now_ and theme_ are kept for const methods that get no context, such as next_wakeup (now_)
    // and bubble_rect (theme_.margin).
    now_ = ctx.now;
    theme_ = ctx.theme;
    ++frame_;
    // The ready callback is installed once and captures the waker of that frame; thumbs_wake_set_
    // keeps it from being replaced every frame.
    if (thumbs_ && !thumbs_wake_set_) {
        // Finished thumbnails wake the window, which draws them on its next frame.
        thumbs_->set_on_ready([waker = ctx.waker] { waker.wake(); });
        thumbs_wake_set_ = true;
    }
    waker_ = ctx.waker;
    // 1. What the paste's thread has finished.
    if (finish_transfer()) redraw_ = true;
    if (finish_history_work()) redraw_ = true;
    if (finish_share_work()) redraw_ = true;
    if (finish_remote_work()) redraw_ = true;
    present_nearby_sheets();
    if (auto* hv = history_view()) hv->sync(ctx);
    text_scale_ = ctx.text.text_scale();
    if (refresh_silently(ctx.now)) redraw_ = true;
    if (records_reading()) step_records();
    // The field is set only when its text differs from rename_->text, so it is not rewritten every
    // frame.
    if (rename_ && rename_field_->text() != rename_->text) rename_field_->set_text(rename_->text);
    retry_button_->sync(ctx);
    shell_->sync(ctx);
    context_menu_.widget->sync(ctx);
    toolbar_menu_.widget->sync(ctx);

    std::string text = status_line_text();
    if (text != bubble_text_) {
        bubble_text_ = std::move(text);
        bubble_.poke(ctx.now);
        redraw_ = true;
    }
    // tip_.since is reset by track_name_tip whenever the hovered entry changes, so the tooltip
    // appears only after the pointer has rested on one entry for kTooltipDelay.
    if (tip_.pending() && ctx.now - tip_.since >= kTooltipDelay) {
        tip_.shown = true;
        redraw_ = true;
    }
    Rect pill = bubble_rect(ctx.text);
    // The hover zone reaches 40 to the left of the pill and 24 above it. bubble_rect here uses
    // cancel_shown_ from the previous apply_layout.
    Rect hover_zone{pill.left - 40, pill.top - 24, pill.right, pill.bottom};
    bool was = bubble_.hovered();
    // A running paste keeps its progress line and Cancel in view.
    bubble_.set_hover(screenshot_hold_ || transfer_line() || hover_zone.contains(pointer_));
    if (was != bubble_.hovered()) redraw_ = true;
    // A pending change in the bubble, such as a fade, keeps frames coming.
    if (bubble_.next_change(ctx.now)) redraw_ = true;
}

// ---- layout -----------------------------------------------------------------------------

std::unique_ptr<Widget> FileExplorerWidget::build_content() {
    // Called from build_layout on every layout. The two view pointers are cleared first, so they
    // stay null while loading or after a load error; apply_layout, track_name_tip and access_node
    // check them before use.
    auto col = std::make_unique<Column>();
    col->add(std::make_unique<Borrowed>(*toolbar_));
    file_view_ = nullptr;
    file_scroll_ = nullptr;
    std::string where = display(listing_.current);
    if (listing_.loading) {
        col->add(std::make_unique<StatePanel>(
                     true, i18n::tr("files-loading-title"),
                     i18n::tr_args("files-loading-detail", i18n::MessageArgs().set("path", shorten_path_text(where, 36))),
                     nullptr),
                 1);
    } else if (listing_.load_error) {
        auto detail = i18n::tr_args("files-load-error-detail",
                                    i18n::MessageArgs()
                                        .set("error", short_error_text(*listing_.load_error))
                                        .set("path", shorten_path_text(where, 22)));
        // The ring is drawn only when focus is being shown and the retry button holds the keys.
        bool ring = focus_visible_ && area_has_keys(FocusArea::RetryButton);
        col->add(std::make_unique<StatePanel>(false, i18n::tr("files-load-error-title"), detail, retry_button_.get(),
                                              ring),
                 1);
    } else {
        views::FileViewInput in;
        in.entries = &listing_.entries;
        in.selection = selection_;
        in.mode = view_mode_;
        in.sort_key = listing_.sort_key;
        in.descending = listing_.descending;
        in.item_scale = item_scale();
        if (rename_) {
            in.rename_index = rename_->index;
            in.rename_field = rename_field_.get();
        }
        in.pointer = pointer_;
        in.in_trash = in_trash();
        in.keyboard_focus = area_has_keys(FocusArea::List);
        in.focus_visible = focus_visible_;
        in.in_workspace = in_workspace_;
        in.thumbnails = thumbs_.get();
        in.images = images_.get();
        in.frame = frame_;
        in.queue = queue_;
        auto view = std::make_unique<views::FileView>(std::move(in));
        file_view_ = view.get();
        auto scroll = std::make_unique<Scrollable>(std::move(view), scroll_, "files.file_view.offset");
        file_scroll_ = scroll.get();
        col->add(std::move(scroll), 1);
    }
    return col;
}

void FileExplorerWidget::build_layout(LayoutContext& ctx) {
    text_scale_ = ctx.text.text_scale();
    line_height_ = ctx.text.line_height({14, FontWeight::Regular});
    wrap_sheet_rows(ctx.text);
    // The breakpoint is 640 at text scale 1 or less and grows by 900 per unit of scale above 1:
    // scale 1.5 gives 1090. The value never drops below 1.
    shell_->set_breakpoint(std::max(1.0f, 640.0f + 900.0f * std::max(0.0f, text_scale_ - 1.0f)));
    sidebar_->set_current(listing_.current);
    sidebar_->set_keyboard_focus(area_has_keys(FocusArea::Sidebar), focus_visible_);
    sidebar_->set_pin_hint(pins_at(drag_.pointer));
    toolbar::ToolbarState ts;
    ts.current = listing_.current;
    ts.home = dirs_.home;
    ts.can_back = history_.can_go_back();
    ts.can_forward = history_.can_go_forward();
    ts.can_up = model::parent_folder(listing_.current).has_value();
    ts.view_mode = view_mode_;
    ts.inside_archive = listing_.archive.has_value();
    ts.sidebar_button = shell_->overlaying();
    toolbar_->set_state(std::move(ts));
    toolbar_->set_keyboard_focus(area_has_keys(FocusArea::Toolbar), area_has_keys(FocusArea::Breadcrumbs),
                                 focus_visible_);
    // A crumb under a drag shows itself as the place the drop goes.
    const auto& target = drag_.active ? drag_.target : drag_.external ? drag_.external_target : std::nullopt;
    // The path bar's bounds come from the previous apply_layout, because build_layout runs before
    // layout.
    bool over_crumbs = target && toolbar_->path_bar().bounds().contains(pointer_);
    toolbar_->path_bar().set_drop_highlight(over_crumbs ? std::optional<path>(target->folder) : std::nullopt);
    // The content is rebuilt last, after the sidebar and toolbar have their state for this frame.
    shell_->set_content(build_content());
}

void FileExplorerWidget::apply_layout(const Rect& bounds, LayoutContext& ctx) {
    bounds_ = bounds;
    shell_->apply_layout(bounds, ctx);
    // The first layout places the items, so the target's rect can be found. Its top and bottom are
    // turned into offsets from the scroll content's top, and the shell is laid out again to apply
    // the new offset. Resetting the request makes this happen only once.
    if (pending_scroll_to_ && file_view_ && file_scroll_) {
        Rect r = file_view_->reveal_rect(*pending_scroll_to_);
        float top = r.top - file_scroll_->content_rect().top, bottom = r.bottom - file_scroll_->content_rect().top;
        file_scroll_->scroll_into_view(top, bottom);
        pending_scroll_to_.reset();
        shell_->apply_layout(bounds, ctx);
    }
    // cancel_width_ is set before bubble_rect runs, so the pill narrows to leave room for Cancel,
    // which sits 8 to its left and is centred on it vertically.
    cancel_shown_ = transfer_line().has_value();
    if (cancel_shown_) {
        Size b = cancel_button_->measure(bounds.size(), ctx);
        cancel_width_ = b.width;
        Rect pill = bubble_rect(ctx.text);
        cancel_button_->apply_layout(
            Rect::from_xywh(pill.left - 8 - b.width, pill.center().y - b.height / 2, b.width, b.height), ctx);
    }
    // status_rect_ is kept for the status node's bounds in access_node.
    status_rect_ = bubble_rect(ctx.text);
    context_menu_.widget->apply_layout(bounds, ctx);
    toolbar_menu_.widget->apply_layout(bounds, ctx);
    if (auto* hv = history_view()) hv->apply_layout(bounds, ctx);
    layout_quick_open(ctx);
    // Runs last, so hovered() reflects the file view as just laid out.
    track_name_tip();
}

void FileExplorerWidget::track_name_tip() {
    // No tooltip is shown while a sheet is open. A change of entry restarts the delay at now_; a
    // redraw is asked for only when a shown tip has to disappear.
    auto hovered = file_view_ && !sheet_ ? file_view_->hovered() : std::nullopt;
    if (hovered == tip_.index) return;
    if (tip_.shown) redraw_ = true;
    tip_ = NameTip{hovered, now_};
}

void FileExplorerWidget::draw_name_tip(Painter& p, DrawContext& ctx) {
    auto i = name_tip();
    // The index can point past the entries after the listing changed. The entry being renamed gets
    // no tooltip, and only names drawn cut short get one.
    if (!i || !file_view_ || *i >= listing_.entries.size() || (rename_ && rename_->index == *i)) return;
    if (!file_view_->name_is_cut(*i, p.text_renderer())) return;
    chrome::tooltip(p, ctx.theme, text::with_visible_controls(listing_.entries[*i].name), pointer_, bounds_);
}

Rect FileExplorerWidget::content_rect() const { return shell_ ? shell_->content_rect() : bounds_; }

// ---- drawing ----------------------------------------------------------------------------

void FileExplorerWidget::draw(Painter& p, DrawContext& ctx) {
    p.fill_rect(bounds_, ctx.theme.window);
    shell_->draw(p, ctx);
}

Rect FileExplorerWidget::bubble_rect(const TextRenderer& tr) const {
    Size s = status_bubble::pill_size(tr, bubble_text_);
    Rect c = content_rect();
    float m = theme_.margin;
    float beside = cancel_shown_ ? cancel_width_ + 8 : 0;  // Cancel stands left of the pill
    // The pill is capped to the content width minus both margins, 24, and Cancel's space, and
    // never goes below 0. With content 400, margin 12 and Cancel 80, the cap is 400 − 24 − 24 − 88
    // = 264. The pill is anchored at the bottom right, inside the margins.
    s.width = std::min(s.width, std::max(0.0f, c.width() - 2 * m - 24 - beside));
    return Rect{c.right - m - s.width, c.bottom - m - s.height, c.right - m, c.bottom - m};
}

void FileExplorerWidget::draw_status_bubble(Painter& p, DrawContext& ctx) {
    // Hidden while the sidebar is open over the content.
    if (shell_->overlaying() && shell_->sidebar_open()) return;
    float a = bubble_.alpha(ctx.now);
    // With reduced motion, any partial fade becomes fully shown or hidden.
    if (ctx.theme.reduced_motion) a = a > 0 ? 1.0f : 0.0f;
    if (a <= 0) return;
    Rect pill = bubble_rect(p.text_renderer());
    Rect backdrop{pill.left - 12, pill.top - 14, pill.right + 12, pill.bottom + 14};
    {
        // The save scope restores the opacity before the pill draws, which applies its own alpha.
        // The backdrop uses 85% of the bubble's alpha.
        PainterSave save(p);
        p.set_opacity(a * 0.85f);
        p.fill_rounded_rect(backdrop, backdrop.height() / 2, ctx.theme.window);
    }
    std::string label = p.text_renderer().fit_ellipsis(bubble_text_, {13, FontWeight::Medium}, pill.width() - 28);
    status_bubble::draw_pill(p, ctx.theme, pill, label, a);
    if (cancel_shown_) cancel_button_->draw(p, ctx);
}

std::optional<SheetGeometry> FileExplorerWidget::sheet_geometry_now() const {
    if (!sheet_) return std::nullopt;
    auto geo = app::sheet_geometry(content_rect(), sheet_row_count(), sheet_->kind.has_value(), line_height_);
    // Continuation flags are set only when the rows were wrapped for this sheet. Continued rows
    // get no bullet in draw_sheet.
    if (sheet_rows_serial_ == sheet_serial_) {
        // first is clamped so the last page is full: with 10 rows and 4 lines, first is at most 6.
        std::size_t first = std::min(sheet_first_line_, sheet_rows_.size() - std::min(sheet_rows_.size(), geo.lines.size()));
        for (std::size_t i = 0; i < geo.lines.size() && first + i < sheet_rows_.size(); ++i)
            geo.lines[i].continued = !sheet_rows_[first + i].first;
    }
    return geo;
}

// The width is the text width of a one-row layout, or the panel width minus 62 when that layout
// has no lines. The cache is reused while the sheet serial and width match, so a resize wraps
// again.
void FileExplorerWidget::wrap_sheet_rows(const TextRenderer& tr) const {
    if (!sheet_) return;
    auto one = app::sheet_geometry(content_rect(), 1, sheet_->kind.has_value(), line_height_);
    float width = one.lines.empty() ? one.panel.width() - 62 : one.lines.front().text.width();
    if (sheet_rows_serial_ == sheet_serial_ && sheet_rows_width_ == width) return;
    sheet_rows_.clear();
    for (std::size_t i = 0; i < sheet_->details.size(); ++i) {
        auto rows = tr.wrap(sheet_->details[i], {14, FontWeight::Regular}, std::max(width, 40.0f), 6);
        // An empty detail still gets one row, and so its bullet.
        if (rows.empty()) rows.emplace_back();
        // A row keeps the space it was broken at, which would not fit when drawn.
        for (auto& r : rows)
            while (!r.empty() && r.back() == ' ') r.pop_back();
        // Each row keeps the index of its detail, and first is true only for that detail's opening
        // row.
        for (std::size_t r = 0; r < rows.size(); ++r) sheet_rows_.push_back({i, std::move(rows[r]), r == 0});
    }
    sheet_rows_serial_ = sheet_serial_;
    sheet_rows_width_ = width;
}

std::size_t FileExplorerWidget::sheet_row_count() const {
    if (!sheet_) return 0;
    // Until the first layout with this sheet, one row per detail.
    return sheet_rows_serial_ == sheet_serial_ ? sheet_rows_.size() : sheet_->details.size();
}

void FileExplorerWidget::scroll_sheet(std::ptrdiff_t lines) {
    auto geo = sheet_geometry_now();
    if (!geo) return;
    std::size_t n = sheet_row_count(), shown = geo->lines.size();
    // Example: 10 rows with 4 shown gives last_first = 6; from first 5, +3 gives 8, which is
    // clamped to 6. The stored first is clamped before adding in case the row count shrank.
    std::size_t last_first = n - std::min(n, shown);
    std::ptrdiff_t next = std::ptrdiff_t(std::min(sheet_first_line_, last_first)) + lines;
    std::size_t clamped = std::size_t(std::clamp<std::ptrdiff_t>(next, 0, std::ptrdiff_t(last_first)));
    if (clamped != sheet_first_line_) redraw_ = true;
    sheet_first_line_ = clamped;
}

void FileExplorerWidget::draw_sheet(Painter& p, DrawContext& ctx) {
    // Wraps first so the geometry below counts the rows for the current width.
    wrap_sheet_rows(p.text_renderer());
    auto geo = sheet_geometry_now();
    if (!geo) return;
    const Theme& th = ctx.theme;
    Rect content = content_rect();
    p.fill_rect(content, th.scrim.with_alpha(0.72f));
    const Rect& panel = geo->panel;
    chrome::shell::panel_shadow(p, th, panel, 14);
    chrome::shell::panel_ground(p, th, panel, 14);
    chrome::shell::panel_border(p, th, panel, 14);
    const TextRenderer& tr = p.text_renderer();
    TextStyle title{17, FontWeight::SemiBold}, body{14, FontWeight::Regular};
    p.text(tr.fit_ellipsis(sheet_->title, title, geo->title.width()), geo->title, title, th.text, HAlign::Left);
    p.text(tr.fit_ellipsis(sheet_->summary, body, geo->summary.width()), geo->summary, body, th.text_muted,
           HAlign::Left);
    const std::size_t n = sheet_rows_.size(), shown = geo->lines.size();
    // Uses the same clamp as sheet_geometry_now, so bullets and row text line up.
    const std::size_t first = std::min(sheet_first_line_, n - std::min(n, shown));
    for (std::size_t i = 0; i < shown && first + i < n; ++i) {
        const auto& line = geo->lines[i];
        const auto& row = sheet_rows_[first + i];
        if (!line.continued) p.fill_rounded_rect(line.bullet, 1.5f, th.accent);
        p.text(tr.fit_ellipsis(row.text, body, line.text.width()), line.text, body, th.text, HAlign::Left);
    }
    if (shown > 0 && n > shown) {
        // Where the lines shown stand among all of them: a thin track beside the lines.
        float top = geo->lines.front().bullet.top - 4, bottom = geo->lines.back().bullet.bottom + 4;
        Rect track{panel.right - 14, top, panel.right - 10, bottom};
        p.fill_rounded_rect(track, 2, th.text_muted.with_alpha(0.15f));
        float h = track.height();
        // The thumb spans first/n to (first + shown)/n of the track: 10 rows, 4 shown, first 6
        // gives 60% to 100%.
        Rect thumb{track.left, top + h * float(first) / float(n), track.right,
                   top + h * float(first + shown) / float(n)};
        p.fill_rounded_rect(thumb, 2, th.text_muted.with_alpha(0.6f));
    }
    if (sheet_->loss && geo->button) {
        // The loss note sits in a band from 30 to 8 above the button.
        Rect loss{panel.left + 24, geo->button->top - 30, panel.right - 24, geo->button->top - 8};
        // Red only where the confirmation can lose data; a safe step's note reads as a note.
        bool destructive = sheet_->kind && sheet_->kind->destructive;
        p.text(tr.fit_ellipsis(*sheet_->loss, body, loss.width()), loss, body, destructive ? th.danger : th.text_muted,
               HAlign::Left);
    }
    // The button is painted only when the sheet has a kind, and looks hovered while the pointer is
    // over it.
    if (geo->button && sheet_->kind)
        Button::paint(p, th, *geo->button, sheet_->kind->button_label,
                      sheet_->kind->destructive ? ButtonStyle::Destructive : ButtonStyle::Primary,
                      geo->button->contains(pointer_), false);
    bool close_hover = geo->close_hit.contains(pointer_);
    if (close_hover) p.fill_ellipse(geo->close.inset(-2, -2), th.hover);
    icons::draw_icon(p, icons::builtin(icons::Builtin::Close), geo->close.inset(6, 6), th.text_muted,
                     icons::Source::BuiltinOnly);
}

void FileExplorerWidget::draw_overlay(Painter& p, DrawContext& ctx) {
    // Paint order: each later call draws over the earlier ones, so the drag image is on top of
    // everything.
    shell_->draw_overlay(p, ctx);
    toolbar_->draw_overlay(p, ctx);
    draw_status_bubble(p, ctx);
    draw_name_tip(p, ctx);
    draw_sheet(p, ctx);
    draw_quick_open(p, ctx);
    if (auto* menu = open_popup()) menu->widget->draw_overlay(p, ctx);
    if (auto* hv = history_view()) hv->draw_overlay(p, ctx);
    draw_drag(p, ctx);
}

// ---- tree plumbing ----------------------------------------------------------------------

void FileExplorerWidget::for_each_child(const std::function<void(Widget&)>& fn) {
    fn(*shell_);
    fn(*context_menu_.widget);
    fn(*toolbar_menu_.widget);
}

bool FileExplorerWidget::take_redraw_request() {
    // Each child call is on the left of ||, so every child's request is taken and cleared on each
    // call instead of being skipped once r is true.
    bool r = std::exchange(redraw_, false);
    r = retry_button_->take_redraw_request() || r;
    r = sidebar_button_->take_redraw_request() || r;
    r = cancel_button_->take_redraw_request() || r;
    r = toolbar_->take_redraw_request() || r;
    r = rename_field_->take_redraw_request() || r;
    if (quick_open_) r = quick_open_->field->take_redraw_request() || r;
    r = context_menu_.widget->take_redraw_request() || r;
    r = toolbar_menu_.widget->take_redraw_request() || r;
    if (auto* hv = history_view()) r = hv->take_redraw_request() || r;
    return shell_->take_redraw_request() || r;
}

std::optional<Instant> FileExplorerWidget::next_wakeup() const {
    // Returns the earliest of all candidates, or nullopt when none of them has a time.
    std::optional<Instant> best = listing_.next_refresh;
    auto consider = [&](std::optional<Instant> w) {
        if (w && (!best || *w < *best)) best = w;
    };
    consider(shell_->next_wakeup());
    if (auto* menu = open_popup()) consider(menu->widget->next_wakeup());
    consider(bubble_.next_change(now_));
    if (auto* hv = history_view()) consider(hv->next_wakeup());
    if (tip_.pending()) consider(tip_.since + kTooltipDelay);
    consider(nearby_.next_poll);
    // The record index is read a page per update: the next one at once until it is all read.
    if (records_reading()) consider(now_);
    // A paste's progress line appears after a short while even when its thread has nothing new.
    if (auto started = transfer_started(); started && !cancel_shown_) consider(*started + kTransferLineDelay);
    return best;
}

// ---- accessibility ----------------------------------------------------------------------

std::optional<a11y::AccessNode> FileExplorerWidget::access_node() const {
    // The history view returns early with a single child. Otherwise the order is sheet, popup,
    // quick open, loading or error, Cancel, status, sidebar button, sidebar, toolbar, list.
    a11y::AccessNode root;
    root.id = "files_root";
    root.role = a11y::Role::Application;
    root.name = i18n::tr("files-a11y-activity");
    root.value = i18n::tr_args("files-a11y-current-folder", i18n::MessageArgs().set("path", display(listing_.current)));
    root.states.busy = listing_.loading;
    root.bounds = bounds_;
    // Modal: nothing under the history mode is reachable while it is open.
    if (auto* hv = history_view())
        if (auto n = hv->access_node()) {
            root.children.push_back(std::move(*n));
            return root;
        }
    if (sheet_) {
        a11y::AccessNode panel;
        panel.id = "files_sheet";
        panel.role = a11y::Role::Dialog;
        std::string details;
        // Details are joined with ". " and nothing is added before the first.
        for (const auto& d : sheet_->details) details += (details.empty() ? "" : ". ") + d;
        panel.name = sheet_->confirmation
                         ? i18n::tr_args("files-a11y-dialog-close", i18n::MessageArgs().set("summary", sheet_->summary))
                         : i18n::tr_args("files-a11y-panel-details", i18n::MessageArgs()
                                                                         .set("title", sheet_->title)
                                                                         .set("summary", sheet_->summary)
                                                                         .set("details", details));
        auto geo = sheet_geometry_now();
        if (geo) panel.bounds = geo->panel;
        panel.states.focused = true;
        if (sheet_->confirmation) {
            // The warning is what a confirmation is about: heard with the dialog, not only seen.
            panel.description = details;
            // The loss note is added only when it is not already one of the details, so it is not
            // read twice.
            if (sheet_->loss && std::find(sheet_->details.begin(), sheet_->details.end(), *sheet_->loss) ==
                                    sheet_->details.end())
                panel.description += (panel.description.empty() ? "" : ". ") + *sheet_->loss;
        }
        if (sheet_->kind && sheet_->confirm) {
            a11y::AccessNode button;
            button.id = "files_sheet_confirm";
            button.role = a11y::Role::Button;
            button.name = sheet_->kind->button_label;
            button.actions = {"activate"};
            if (geo && geo->button) button.bounds = *geo->button;
            panel.children.push_back(std::move(button));
        }
        root.children.push_back(std::move(panel));
    }
    if (auto* menu = open_popup())
        if (auto n = menu->widget->access_node()) {
            n->name = menu->name;
            root.children.push_back(std::move(*n));
        }
    if (auto n = quick_open_access_node()) root.children.push_back(std::move(*n));
    if (listing_.loading) {
        a11y::AccessNode n;
        n.id = "files_loading";
        n.role = a11y::Role::ProgressIndicator;
        n.name = i18n::tr_args("files-loading-folder", i18n::MessageArgs().set("path", display(listing_.current)));
        n.states.busy = true;
        root.children.push_back(std::move(n));
    } else if (listing_.load_error) {
        a11y::AccessNode n;
        n.id = "files_load_error";
        n.role = a11y::Role::Label;
        n.name = i18n::tr_args("files-a11y-load-error", i18n::MessageArgs().set("error", *listing_.load_error));
        if (auto b = retry_button_->access_node()) {
            // This id is the one access_action matches to reload the folder.
            b->id = "files-retry-folder";
            b->name = i18n::tr("files-try-again");
            b->states.focused = area_has_keys(FocusArea::RetryButton);
            n.children.push_back(std::move(*b));
        }
        root.children.push_back(std::move(n));
    }
    if (cancel_shown_)
        if (auto b = cancel_button_->access_node()) root.children.push_back(std::move(*b));
    a11y::AccessNode status;
    status.id = "files_status";
    status.role = a11y::Role::StatusBar;
    status.name = i18n::tr("files-a11y-status");
    status.value = status_line_text();
    status.bounds = status_rect_;
    root.children.push_back(std::move(status));
    if (shell_->overlaying())
        if (auto b = sidebar_button_->access_node()) root.children.push_back(std::move(*b));
    if (auto* sb = shell_->sidebar())
        if (auto n = sb->access_node()) root.children.push_back(std::move(*n));
    if (auto n = toolbar_->access_node()) root.children.push_back(std::move(*n));
    if (file_view_) {
        if (auto n = file_view_->access_node()) {
            // An empty listing reports the empty-folder text, or the empty-trash text in the
            // trash, as its value.
            if (listing_.entries.empty())
                n->value = i18n::tr(in_trash() ? "files-empty-trash" : "files-empty-folder");
            root.children.push_back(std::move(*n));
        }
    }
    return root;
}

}  // namespace files::app

namespace files::app {

namespace {

// The number after a node id's prefix, when the id has that prefix and a number follows.
std::optional<std::size_t> id_number(std::string_view id, std::string_view prefix) {
    // Rejects a missing prefix, an empty number, and more than 9 digits, which keeps n below 10⁹
    // and inside even a 32-bit size_t. "file_row:12" gives 12; "file_row:1a" gives nothing.
    if (!id.starts_with(prefix) || id.size() == prefix.size() || id.size() - prefix.size() > 9) return std::nullopt;
    std::size_t n = 0;
    for (char c : id.substr(prefix.size())) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + std::size_t(c - '0');
    }
    return n;
}

}  // namespace

bool FileExplorerWidget::access_action(std::string_view node_id, std::string_view action) {
    // The modal history mode answers alone while it is open.
    if (auto* hv = history_view()) {
        // Redraws even when the history view did not handle the action, and never falls through to
        // the checks below.
        bool done = hv->access_action(node_id, action);
        redraw_ = true;
        return done;
    }
    if (auto* menu = open_popup(); menu && menu->widget->access_action(node_id, action)) {
        drain_commands();
        redraw_ = true;
        return true;
    }
    if (quick_open_access_action(node_id, action)) {
        drain_commands();
        redraw_ = true;
        return true;
    }
    auto run = [&](FileCommand c) {
        push_command(std::move(c));
        drain_commands();
        return true;
    };
    // Rows past the listing's end fall through to the checks below.
    if (auto row = id_number(node_id, "file_row:"); row && *row < listing_.entries.size()) {
        // Selecting through the table adds or removes one row, as a Primary click does.
        bool selected = selection_.is_selected(*row);
        // Selecting a row that is already selected, or deselecting one that is not, succeeds
        // without sending a command; otherwise the click toggles that one row.
        if (action == a11y::kSelectAction) return selected || run(cmd::Click{*row, true, false});
        if (action == a11y::kDeselectAction) return !selected || run(cmd::Click{*row, true, false});
        if (action == "activate") return run(cmd::OpenEntry{*row});
        return false;
    }
    if (auto place = id_number(node_id, "place:"); place && action == "show_menu") {
        if (!sidebar_->show_menu(*place)) return false;
        drain_commands();
        return true;
    }
    // Every check below handles activation only.
    if (action != "activate") return false;
    // The command is copied out before close_sheet, so running it does not depend on the sheet.
    if (node_id == "files_sheet_confirm" && sheet_ && sheet_->confirm) {
        auto c = *sheet_->confirm;
        close_sheet();
        return run(std::move(c));
    }
    if (node_id == "files-retry-folder" && listing_.load_error) {
        reload();
        return true;
    }
    if (node_id == "files.transfer_cancel" && transfer_running()) return run(cmd::CancelTransfer{});
    if (node_id == "files.sidebar_toggle" && shell_->overlaying())
        return run(cmd::ShowSidebar{!shell_->sidebar_open()});
    if (toolbar_->access_action(node_id, action)) {
        drain_commands();
        return true;
    }
    // Only columns 1 to 3 are accepted.
    if (auto column = id_number(node_id, "file_column:"); column && *column >= 1 && *column <= 3)
        return run(cmd::SortColumn{int(*column)});
    // Checked after the toolbar; the place menu action was handled above.
    if (auto place = id_number(node_id, "place:"); place && sidebar_->activate(*place)) {
        drain_commands();
        return true;
    }
    return false;
}

}  // namespace files::app
