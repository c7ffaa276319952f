// The history mode's layout, drawing, input and accessibility.
#include "history_view_impl.hpp"

namespace orvo_ui::history_mode {

// Records the window even while closed, then, only when open, rebuilds every rectangle that
// draw_overlay, handle_event and access_node read. The panel is centred with at least 16 of margin
// on each side and is capped at 1040 by 720. For a 1280 by 800 window, w is min(1248, 1040) = 1040
// and h is min(768, 720) = 720, which gives a panel at left 120 and top 40.
void HistoryView::apply_layout(const Rect& window, LayoutContext& ctx) {
    auto& m = *impl_;
    bounds_ = window;
    m.window = window;
    // A closed view keeps the geometry from its last open layout; every other entry point returns
    // early while closed, so that geometry is never read.
    if (!m.open) return;
    const auto& tr = ctx.text;
    float w = std::min(window.width() - 32, 1040.0f), h = std::min(window.height() - 32, 720.0f);
    m.panel = Rect::from_xywh(window.left + (window.width() - w) / 2, window.top + (window.height() - h) / 2, w, h);
    float pad = 20;
    float bh = std::round(tr.line_height(kButton) + 16);
    // The header takes whichever is taller, a button or the title line plus 8, so the Close button
    // placed at its top always fits inside it.
    m.header = Rect{m.panel.left + pad, m.panel.top + 12, m.panel.right - pad, m.panel.top + 12 + std::max(bh, tr.line_height(kTitle) + 8)};
    m.footer = Rect{m.panel.left + pad, m.panel.bottom - 16 - bh, m.panel.right - pad, m.panel.bottom - 16};
    float body_top = m.header.bottom + 12, body_bottom = m.footer.top - 12;
    // The timeline gets 38% of the panel width, held between 220 and 380; at w = 1040 that is
    // 395.2, which is clamped to 380, and the details pane takes the rest after a 20 gap.
    float tl_w = std::clamp(w * 0.38f, 220.0f, 380.0f);
    m.timeline = Rect{m.panel.left + pad, body_top, m.panel.left + pad + tl_w, body_bottom};
    m.details = Rect{m.timeline.right + 20, body_top, m.panel.right - pad, body_bottom};
    // A row holds a title line, a small line and 18 of padding; draw_overlay centres both lines
    // inside this height.
    m.row_h = std::round(tr.line_height(kRowTitle) + tr.line_height(kSmall) + 18);

    // The list is rebuilt on every layout in a fixed order: Close, then the footer buttons, then
    // More. Hit testing and the accessibility tree both walk it in this order.
    m.buttons.clear();
    // A button is its label width plus 16 of padding on each side, rounded to a whole unit.
    auto bw = [&](Btn b) { return std::round(tr.measure(m.label(b), kButton).width + 32); };
    float cw = bw(Btn::Close);
    m.buttons.push_back({Btn::Close, Rect{m.header.right - cw, m.header.top, m.header.right, m.header.top + bh}});
    float x = m.footer.right;
    // Footer buttons are laid out from the right edge leftwards with a 10 gap, so Restore is
    // always rightmost. Undo, Redo and Retry appear only while their state allows them, so the
    // footer's width changes with the view's state.
    for (Btn b : {Btn::Restore, Btn::Redo, Btn::Undo, Btn::Retry}) {
        if (b == Btn::Undo && !m.undo_target) continue;
        if (b == Btn::Redo && !m.redo_target) continue;
        if (b == Btn::Retry && !(m.retryable && m.attempt)) continue;
        float bwid = bw(b);
        m.buttons.push_back({b, Rect{x - bwid, m.footer.top, x, m.footer.bottom}});
        x -= bwid + 10;
    }
    // Rows, and the "older versions" row when more can be loaded.
    m.rows.clear();
    m.more_row.reset();
    float avail = m.timeline.height();
    // At least one slot is kept even when the timeline is shorter than a row; with 500 of height
    // and 50 per row, fit is 10.
    std::size_t fit = std::size_t(std::max(1.0f, std::floor(avail / m.row_h)));
    bool more = m.next_after.has_value();
    // When another page can be loaded, one slot is kept for the "older versions" row, unless only
    // a single slot fits; with fit 10 that leaves 9 version rows.
    std::size_t fit_rows = more && fit > 1 ? fit - 1 : fit;
    // Scrolls forward just far enough to keep the chosen version on the last visible row: with
    // chosen 12, first_row 0 and 9 rows, first_row becomes 4 and rows 4 to 12 show.
    if (m.chosen && *m.chosen >= m.first_row + fit_rows) m.first_row = *m.chosen + 1 - fit_rows;
    // Keeps first_row pointing at a loaded version, or at 0 when the list is empty, so that
    // first_row + k indexes versions safely in the drawing and event code.
    if (m.first_row >= m.versions.size()) m.first_row = m.versions.empty() ? 0 : m.versions.size() - 1;
    float y = m.timeline.top;
    // y moves down with each row, so when the loop ends it sits just below the last row, where the
    // "older versions" row goes.
    for (std::size_t i = m.first_row; i < m.versions.size() && m.rows.size() < fit_rows; ++i, y += m.row_h)
        m.rows.push_back(Rect{m.timeline.left, y, m.timeline.right, y + m.row_h});
    // The "older versions" row appears only once the list is scrolled to its end. It is also
    // registered as a Btn::More button, so clicks, focus and accessibility treat it like the other
    // buttons.
    if (more && m.first_row + m.rows.size() >= m.versions.size()) {
        m.more_row = Rect{m.timeline.left, y, m.timeline.right, y + m.row_h};
        m.buttons.push_back({Btn::More, *m.more_row});
    }
}

// Paints only from the rectangles that apply_layout computed, so a layout must run after any
// change to versions, targets or size before the next draw. The painting order is scrim, panel,
// header, timeline, details and footer.
void HistoryView::draw_overlay(Painter& p, DrawContext& ctx) {
    auto& m = *impl_;
    if (!m.open) return;
    const Theme& th = ctx.theme;
    const TextRenderer& tr = p.text_renderer();
    // Dims the whole window underneath, which marks the view as modal.
    p.fill_rect(m.window, th.scrim.with_alpha(0.45f));
    chrome::shell::panel_shadow(p, th, m.panel, 14);
    chrome::shell::panel_ground(p, th, m.panel, 14);
    chrome::shell::panel_border(p, th, m.panel, 14);

    // The focused button is computed once, and both the footer buttons and the "older versions"
    // row compare against it.
    auto fb = m.focused_button();
    auto draw_button = [&](Btn b, const Rect& r) {
        bool primary = b == Btn::Restore;
        Button::paint(p, th, r, m.label(b), primary ? ButtonStyle::Primary : ButtonStyle::Secondary,
                      r.contains(m.pointer), false, m.enabled(b));
        // The focus ring sits 3 outside the button and uses a radius grown by the same 3, so it
        // follows the button's corners.
        if (fb == b) p.stroke_rounded_rect(r.inset(-3, -3), th.radius + 3, th.focus_ring, 2);
    };

    // Header.
    float title_right = m.header.right;
    // The title stops 12 short of the Close button; if no Close entry exists, it runs to the
    // header's right edge.
    for (auto& [b, r] : m.buttons)
        if (b == Btn::Close) title_right = r.left - 12;
    Rect title{m.header.left, m.header.top, title_right, m.header.bottom};
    std::string ttl = m.t("files-history-title", {{"name", m.name}});
    p.text(tr.fit_ellipsis(ttl, kTitle, title.width()), title, kTitle, th.text, HAlign::Left);
    p.line({m.panel.left, m.header.bottom + 6}, {m.panel.right, m.header.bottom + 6}, th.border);

    // Timeline.
    for (std::size_t k = 0; k < m.rows.size(); ++k) {
        // Row k shows versions[first_row + k], the same mapping that apply_layout used to build
        // the rows.
        std::size_t i = m.first_row + k;
        const Rect& r = m.rows[k];
        const auto& v = m.versions[i];
        // The chosen row uses the focused selection tier only while the timeline holds focus
        // (focus 0). Hover highlighting applies only to rows that are not selected.
        bool sel = m.chosen == i;
        if (sel)
            chrome::shell::selection_tier(p, th, r.inset(0, 2), 8,
                                          m.focus == 0 ? chrome::shell::Tier::SelectedFocused
                                                       : chrome::shell::Tier::Selected);
        else if (r.contains(m.pointer))
            chrome::shell::selection_tier(p, th, r.inset(0, 2), 8, chrome::shell::Tier::Hover);
        float lh = tr.line_height(kRowTitle), sh = tr.line_height(kSmall);
        // Both text lines plus the 2 gap between them are centred vertically inside the row.
        float y = r.center().y - (lh + sh + 2) / 2;
        Rect line1{r.left + 12, y, r.right - 12, y + lh};
        std::string act = m.action(v);
        // When the current version's id is not known, the first loaded version is treated as
        // current.
        bool current = m.current_id ? *m.current_id == v.id : i == 0;
        if (current) {
            std::string tag = m.t("files-history-current-version-label");
            float tw = tr.measure(tag, kSmall).width + 14;
            Rect pill{line1.right - tw, line1.top + 1, line1.right, line1.bottom - 1};
            p.fill_rounded_rect(pill, pill.height() / 2, th.accent_soft);
            p.text(tag, pill, kSmall, th.text, HAlign::Center);
            // The pill takes its width from the right end of the first line, and the action text
            // is then ellipsised into the space left over.
            line1.right = pill.left - 6;
        }
        p.text(tr.fit_ellipsis(act, kRowTitle, line1.width()), line1, kRowTitle, th.text, HAlign::Left);
        Rect line2{r.left + 12, line1.bottom + 2, r.right - 12, line1.bottom + 2 + sh};
        std::string det = m.time_text(v.timestamp_ms) + " · " + Impl::device(v);
        p.text(tr.fit_ellipsis(det, kSmall, line2.width()), line2, kSmall, th.text_muted, HAlign::Left);
    }
    if (m.more_row) {
        bool f = fb == Btn::More;
        Rect r = m.more_row->inset(0, 8);
        if (r.contains(m.pointer) || f) chrome::shell::selection_tier(p, th, r, 8, chrome::shell::Tier::Hover);
        p.text(tr.fit_ellipsis(m.label(Btn::More), kBody, r.width() - 24), r.inset(12, 0), kBody, th.accent,
               HAlign::Left);
        if (f) p.stroke_rounded_rect(r, 8, th.focus_ring, 2);
    }
    // A page error wins over the loading notice. The loading text shows only while no versions
    // have arrived, so loading a further page shows no message.
    std::string msg = m.page_error ? m.t(read_error_id(*m.page_error))
                      : (m.versions.empty() && m.page_loading) ? m.t("files-history-loading")
                                                               : std::string();
    if (!msg.empty()) {
        // The message starts under the last visible row, or at the timeline's top when no rows are
        // shown, and wraps to at most 3 lines.
        float y = m.rows.empty() ? m.timeline.top : m.rows.back().bottom;
        auto lines = tr.wrap(msg, kBody, m.timeline.width() - 24, 3);
        for (auto& l : lines) {
            Rect box{m.timeline.left + 12, y + 8, m.timeline.right - 12, y + 8 + tr.line_height(kBody)};
            p.text(l, box, kBody, m.page_error ? th.danger : th.text_muted, HAlign::Left);
            y = box.bottom;
        }
    }
    // The divider runs 10 right of the timeline, in the middle of the 20 gap before the details
    // pane.
    p.line({m.timeline.right + 10, m.timeline.top}, {m.timeline.right + 10, m.timeline.bottom}, th.border);

    // Details, preview, comparison.
    Rect d = m.details;
    float y = d.top;
    // Draws one ellipsised line at the running y and moves y down by the line height plus 4. A
    // line that would cross the details bottom is skipped and leaves y unchanged.
    auto line = [&](const std::string& s, const TextStyle& st, Color c) {
        float lh = tr.line_height(st);
        if (y + lh > d.bottom) return;
        p.text(tr.fit_ellipsis(s, st, d.width()), Rect{d.left, y, d.right, y + lh}, st, c, HAlign::Left);
        y += lh + 4;
    };
    if (const auto* v = m.chosen_version()) {
        line(m.t("files-history-selected-action", {{"action", m.action(*v)}}), kBody, th.text);
        line(m.t("files-history-selected-by", {{"device", Impl::device(*v)}}), kBody, th.text);
        line(m.t("files-history-selected-at", {{"time", m.time_text(v->timestamp_ms)}}), kBody, th.text);
        line(m.t("files-history-version-id", {{"id", v->id.to_string()}}), kSmall, th.text_muted);
        line(v->content_hash ? m.t("files-history-content-identity", {{"hash", hex(v->content_hash->data(), 8)}})
                             : m.t("files-history-no-content"),
             kSmall, th.text_muted);
        y += 8;
        float rest = d.bottom - y;
        bool cmp = !m.comparison.empty();
        // With a comparison, the preview gets the upper half of the remaining height less 6, and
        // the comparison gets the rest. With d.bottom 600 and y 200, rest is 400 and the preview
        // ends at 394. Without a comparison, the preview runs to the bottom.
        float pv_bottom = cmp ? y + rest * 0.5f - 6 : d.bottom;
        if (m.preview) {
            line(m.preview->title, kHeading, th.text_muted);
            // The preview title has already advanced y, so the box starts below it. max keeps the
            // box from having negative height when the title pushed y past pv_bottom.
            Rect box{d.left, y, d.right, std::max(y, pv_bottom)};
            p.fill_rounded_rect(box, 8, th.surface_alt);
            float ly = box.top + 8, lh = tr.line_height(kMono);
            // Each paragraph wraps to at most 4 lines, and both loops stop at the first line that
            // would cross 6 above the box bottom.
            for (auto para : split_lines(m.preview->text)) {
                for (auto& l : tr.wrap(para, kMono, box.width() - 20, 4)) {
                    if (ly + lh > box.bottom - 6) break;
                    p.text(l, Rect{box.left + 10, ly, box.right - 10, ly + lh}, kMono, th.text, HAlign::Left);
                    ly += lh;
                }
                if (ly + lh > box.bottom - 6) break;
            }
            y = box.bottom + 12;
        }
        if (cmp) {
            line(m.t("files-history-compare-title", {{"name", m.name}}), kHeading, th.text_muted);
            Rect box{d.left, y, d.right, d.bottom};
            p.fill_rounded_rect(box, 8, th.surface_alt);
            float ly = box.top + 6, lh = tr.line_height(kMono) + 2;
            // Added and removed lines get a tinted band and a "+ " or "- " prefix; unchanged lines
            // are indented by two spaces so their text stays aligned with the others.
            for (const auto& c : m.comparison) {
                if (ly + lh > box.bottom - 4) break;
                Rect lr{box.left + 4, ly, box.right - 4, ly + lh};
                Color col = th.text;
                std::string mark = "  ";
                if (c.mark == CompareLine::Mark::Added) {
                    p.fill_rect(lr, th.accent.with_alpha(0.14f));
                    col = th.accent, mark = "+ ";
                } else if (c.mark == CompareLine::Mark::Removed) {
                    p.fill_rect(lr, th.danger.with_alpha(0.12f));
                    col = th.danger, mark = "- ";
                }
                std::string s = mark + c.text;
                p.text(tr.fit_ellipsis(s, kMono, lr.width() - 12), lr.inset(6, 0), kMono, col, HAlign::Left);
                ly += lh;
            }
        }
    }

    // Footer.
    float left_end = m.footer.right;
    // The outcome text ends 12 before the leftmost footer button; Close and More sit elsewhere and
    // do not narrow it.
    for (auto& [b, r] : m.buttons)
        if (b != Btn::Close && b != Btn::More) left_end = std::min(left_end, r.left);
    if (!m.outcome.empty()) {
        Rect o{m.footer.left, m.footer.top, left_end - 12, m.footer.bottom};
        // The outcome is painted in the danger colour when a retry is offered, or when nothing is
        // running and the text matches none of the three translated success messages.
        bool bad = m.retryable || (!m.busy() && m.outcome != m.t("files-version-restored") &&
                                   m.outcome != m.t("files-history-undone") && m.outcome != m.t("files-history-redone"));
        p.text(tr.fit_ellipsis(m.outcome, kBody, o.width()), o, kBody, bad ? th.danger : th.text, HAlign::Left);
    }
    // More is left out because the "older versions" row above already draws it.
    for (auto& [b, r] : m.buttons)
        if (b != Btn::More) draw_button(b, r);
}

namespace {

// A button pressed by pointer, key or assistive technology; false when it is disabled.
bool press(HistoryView& v, HistoryView::Impl& m, Btn b) {
    // Pointer, keyboard and accessibility activation all pass through this one check, so a
    // disabled button does nothing whichever way it is pressed.
    if (!m.enabled(b)) return false;
    switch (b) {
        case Btn::Close: v.close(); break;
        case Btn::More: v.load_more(); break;
        case Btn::Retry: v.retry(); break;
        case Btn::Undo: v.undo(); break;
        case Btn::Redo: v.redo(); break;
        case Btn::Restore: v.restore_chosen(); break;
    }
    // Any accepted press asks for a redraw, since each action changes state that the view shows.
    m.redraw = true;
    return true;
}

}  // namespace

// While open, the view is modal: it consumes pointer, scroll and key input and never passes it on.
// Buttons and rows are hit-tested against the rectangles from the last apply_layout.
EventResult HistoryView::handle_event(const Event& e, EventContext& ctx) {
    auto& m = *impl_;
    if (!m.open) return EventResult::Ignored;
    // Stores the event time before any action runs, so the actions below can read it from the
    // shared state.
    m.now = ctx.now;
    auto run = [&](Btn b) { press(*this, m, b); };
    Point pos;
    // A move is always consumed, but it asks for a redraw only when the position changed, since
    // only hover highlights depend on it.
    if (std::holds_alternative<PointerMove>(e) && event_position(e, ctx.scale, pos)) {
        if (pos.x != m.pointer.x || pos.y != m.pointer.y) m.redraw = true;
        m.pointer = pos;
        return EventResult::Consumed;
    }
    if (auto* pr = std::get_if<PointerPress>(&e); pr && event_position(e, ctx.scale, pos)) {
        // Secondary and middle clicks are swallowed so that they cannot reach the window below.
        if (pr->button != PointerButton::Primary) return EventResult::Consumed;
        // Buttons are tested before rows. A press on a disabled button is still consumed, even
        // though press returns false.
        for (auto& [b, r] : m.buttons)
            if (r.contains(pos)) {
                run(b);
                return EventResult::Consumed;
            }
        // Clicking a row also moves keyboard focus to the timeline, so arrow keys then continue
        // from that row.
        for (std::size_t k = 0; k < m.rows.size(); ++k)
            if (m.rows[k].contains(pos)) {
                m.focus = 0;
                m.choose(m.first_row + k);
                return EventResult::Consumed;
            }
        // Clicks on empty parts of the panel or the scrim are consumed too.
        return EventResult::Consumed;
    }
    if (auto* s = std::get_if<Scroll>(&e)) {
        // Line steps are used when the device reports them; otherwise the pixel delta is divided
        // by 40. Only the sign counts, so dy = -120 gives -3 lines and scrolls up by exactly one
        // row.
        float lines = s->lines_y != 0 ? s->lines_y : s->dy / 40;
        long step = lines > 0 ? 1 : lines < 0 ? -1 : 0;
        // Scrolling down stops once the last loaded version is visible. The row rectangles are
        // left as they are until the next layout.
        if (step > 0 && m.first_row + m.rows.size() < m.versions.size()) ++m.first_row;
        if (step < 0 && m.first_row > 0) --m.first_row;
        m.redraw = true;
        return EventResult::Consumed;
    }
    if (auto* k = std::get_if<KeyPress>(&e)) {
        auto f = m.focusable();
        switch (k->key) {
            case Key::Escape: close(); break;
            case Key::Tab: {
                // Focus cycles over the focusable buttons plus slot 0, the timeline. With 3
                // buttons, n is 4, and Shift+Tab from 0 gives ((0 - 1) % 4 + 4) % 4 = 3, which
                // wraps to the last slot.
                int n = int(f.size()) + 1;
                m.focus = ((m.focus + (k->modifiers.shift ? -1 : 1)) % n + n) % n;
                m.redraw = true;
                break;
            }
            case Key::Up:
            case Key::Down:
            case Key::Home:
            case Key::End:
                // Arrow, Home and End keys move the selection only while the timeline has focus.
                // With nothing chosen yet, they start from the first version.
                if (m.focus == 0 && !m.versions.empty()) {
                    std::size_t c = m.chosen.value_or(0), last = m.versions.size() - 1;
                    if (k->key == Key::Up) c = c > 0 ? c - 1 : 0;
                    else if (k->key == Key::Down) {
                        // Down on the last loaded version starts loading the next page when More
                        // is enabled. The selection is clamped to last, so it stays put until the
                        // new versions arrive.
                        if (c == last && m.enabled(Btn::More)) m.load_page(false);
                        c = std::min(c + 1, last);
                    } else c = k->key == Key::Home ? 0 : last;
                    m.choose(c);
                }
                break;
            case Key::Enter:
            case Key::Space:
                // A held key must not restore, undo or redo again.
                if (!k->repeat)
                    if (auto b = m.focused_button()) run(*b);
                break;
            default: break;
        }
        return EventResult::Consumed;
    }
    // Modal: nothing reaches the window below.
    return std::holds_alternative<KeyRelease>(e) || std::holds_alternative<TextCommit>(e) ||
                   std::holds_alternative<PointerRelease>(e)
               ? EventResult::Consumed
               : EventResult::Ignored;
}

// Builds a dialog node that holds the timeline list and, when present, the preview label, the
// outcome label and one node per laid-out button. The list gets an item for every loaded version,
// not only the visible ones.
std::optional<a11y::AccessNode> HistoryView::access_node() const {
    const auto& m = *impl_;
    if (!m.open) return std::nullopt;
    a11y::AccessNode dlg;
    dlg.id = "history_mode";
    dlg.role = a11y::Role::Dialog;
    dlg.name = m.t("files-history-title", {{"name", m.name}});
    dlg.bounds = m.panel;
    a11y::AccessNode list;
    list.id = "history_mode.timeline";
    list.role = a11y::Role::List;
    list.name = m.t("files-history-timeline-a11y", {{"count", std::to_string(m.versions.size()), true}});
    // An empty description is used when there is no page error.
    list.description = m.page_error ? m.t(read_error_id(*m.page_error)) : std::string();
    list.bounds = m.timeline;
    list.states.focusable = true;
    list.states.focused = m.focus == 0;
    list.row_count = m.versions.size();
    if (m.chosen) list.selected_rows = {*m.chosen};
    for (std::size_t i = 0; i < m.versions.size(); ++i) {
        const auto& v = m.versions[i];
        a11y::AccessNode item;
        item.id = "history_mode.version." + std::to_string(i);
        item.role = a11y::Role::ListItem;
        item.name = m.t("files-history-timeline-a11y-item", {{"action", m.action(v)},
                                                             {"time", m.time_text(v.timestamp_ms)},
                                                             {"device", Impl::device(v)}});
        item.states.selectable = true;
        item.states.selected = m.chosen == i;
        item.row_index = i;
        item.actions = {"activate"};
        // Only items on screen get bounds. Testing i >= first_row first keeps the unsigned
        // subtraction from wrapping.
        if (i >= m.first_row && i - m.first_row < m.rows.size()) item.bounds = m.rows[i - m.first_row];
        list.children.push_back(std::move(item));
    }
    dlg.children.push_back(std::move(list));
    if (m.preview) {
        a11y::AccessNode pv;
        pv.id = "history_mode.preview";
        pv.role = a11y::Role::Label;
        pv.name = m.preview->title;
        pv.value = m.preview->text;
        pv.bounds = m.details;
        dlg.children.push_back(std::move(pv));
    }
    if (!m.outcome.empty()) {
        a11y::AccessNode o;
        o.id = "history_mode.outcome";
        o.role = a11y::Role::Label;
        o.name = m.outcome;
        o.bounds = m.footer;
        dlg.children.push_back(std::move(o));
    }
    auto fb = m.focused_button();
    for (auto& [b, r] : m.buttons) {
        // Indexed by the Btn value, so this order has to follow Btn's declaration order for ids to
        // match the names access_action looks up.
        static const char* names[] = {"close", "more", "retry", "undo", "redo", "restore"};
        a11y::AccessNode n;
        n.id = std::string("history_mode.") + names[int(b)];
        n.role = a11y::Role::Button;
        n.name = m.label(b);
        n.bounds = r;
        // Disabled buttons are reported as not focusable, which matches press refusing them.
        n.states.focusable = m.enabled(b);
        n.states.disabled = !m.enabled(b);
        n.states.focused = fb == b;
        n.actions = {"activate"};
        dlg.children.push_back(std::move(n));
    }
    return dlg;
}

// Handles only the "activate" action. Version items are chosen by their index; button ids are
// routed through press, so the enabled check applies here as well.
bool HistoryView::access_action(std::string_view node_id, std::string_view action) {
    auto& m = *impl_;
    if (!m.open || action != "activate") return false;
    constexpr std::string_view kVersion = "history_mode.version.";
    if (node_id.starts_with(kVersion)) {
        std::size_t i = 0;
        // Only ASCII digits are accepted. An id with nothing after the prefix parses as 0 and
        // selects the first version.
        for (char c : node_id.substr(kVersion.size())) {
            if (c < '0' || c > '9') return false;
            i = i * 10 + std::size_t(c - '0');
        }
        // Indexes beyond the loaded versions are refused, for example an item id kept from before
        // the list was reloaded.
        if (i >= m.versions.size()) return false;
        m.choose(i);
        return true;
    }
    // These ids mirror the ones access_node builds from Btn values, so the two tables have to stay
    // in step.
    static const std::pair<std::string_view, Btn> names[] = {
        {"history_mode.close", Btn::Close}, {"history_mode.more", Btn::More},   {"history_mode.retry", Btn::Retry},
        {"history_mode.undo", Btn::Undo},   {"history_mode.redo", Btn::Redo},   {"history_mode.restore", Btn::Restore}};
    for (auto& [n, b] : names) {
        if (n != node_id) continue;
        return press(*this, m, b);
    }
    return false;
}

}  // namespace orvo_ui::history_mode
