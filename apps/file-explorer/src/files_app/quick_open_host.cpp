// The root widget's side of quick-open and of type-ahead in the list.
#include <orvo_ui/chrome.hpp>
#include <orvo_ui/painter.hpp>

#include <algorithm>

#include "files_app/files_app.hpp"
#include "files_app/quick_open.hpp"
#include "files_app/records.hpp"
#include "i18n/i18n.hpp"

namespace files::app {

using namespace orvo_ui;

// The same QuickOpen is reused across opens and reset here. Because searched and the field are
// both empty, update will not search again until the text changes, and the "nothing found" line
// stays hidden.
void FileExplorerWidget::open_quick_open() {
    close_menus();
    if (!quick_open_) quick_open_ = std::make_unique<QuickOpen>();
    quick_open_->field->set_text({});
    quick_open_->searched.clear();
    quick_open_->results.clear();
    quick_open_->chosen.reset();
    quick_open_->first_shown = 0;
    quick_open_shown_ = true;
    // A half-typed type-ahead text does not carry over after quick-open closes.
    type_ahead_ = {};
}

// Closing only hides the panel; the next open_quick_open resets its state.
void FileExplorerWidget::close_quick_open() { quick_open_shown_ = false; }

// A hidden quick-open is reported as null even though the object is kept.
const QuickOpen* FileExplorerWidget::quick_open() const { return quick_open_shown_ ? quick_open_.get() : nullptr; }

bool FileExplorerWidget::run_quick_open_result(std::size_t i) {
    if (!quick_open_shown_ || i >= quick_open_->results.size()) return false;
    // The result is taken before closing, so the commands below use its values.
    QuickOpenResult r = quick_open_->results[i];
    close_quick_open();
    if (r.kind == QuickOpenResult::Kind::Entry) {
        // The listing may have changed since the results were found. A stale index returns false,
        // though the panel is already closed.
        if (r.entry >= listing_.entries.size()) return false;
        // Focus moves first, then the open is queued, so the entry being opened is also the
        // focused one.
        push_command(cmd::MoveFocus{r.entry, false});
        push_command(cmd::OpenEntry{r.entry});
    } else {
        push_command(cmd::OpenSearchResult{r.action});
    }
    return true;
}

bool FileExplorerWidget::open_search_result(const std::string& address) {
    auto action = search::decode_action(address);
    if (!action) return false;
    // A place, or any other published path: folders are navigated to, files opened.
    if (action->name == "files.open" && action->args.size() == 1) {
        open_path(path(action->args[0]));
        return true;
    }
    // A collaborative record: its folder shown with it selected, or why it cannot be.
    if (action->name == model::kRevealRecordAction && action->args.size() == 1) {
        if (auto r = reveal_record(action->args[0]); !r) set_status(r.error());
        return true;
    }
    // A remote account: its details sheet, or why there is none.
    if (action->name == "files.remote-account") {
        if (auto r = open_remote_account(action->args); !r) set_status(r.error());
        return true;
    }
    return false;
}

void FileExplorerWidget::layout_quick_open(LayoutContext& ctx) {
    if (!quick_open_shown_) return;
    QuickOpen& q = *quick_open_;
    // Searching happens at layout time, so text typed into the field since the last layout is
    // picked up here.
    q.update(search::SearchCatalog::global(), listing_, folded_names_);
    Rect c = content_rect();
    float s = std::max(1.0f, text_scale_);
    // The scale is at least 1 and caps the width at 900. For example, content 800 wide at scale 1
    // gives min(768, 600) = 600, centred 100 in from the left.
    float width = std::min(c.width() - 32, 600.0f * std::min(s, 1.5f));
    float left = c.left + (c.width() - width) / 2;
    float top = c.top + 12;
    q.row_height = std::round(46 * s);
    q.heading_height = std::round(26 * s);
    Size field = q.field->measure({width - 24, 200}, ctx);
    q.field_rect = Rect::from_xywh(left + 12, top + 12, width - 24, std::max(field.height, 36 * s));
    q.field->apply_layout(q.field_rect, ctx);
    float list_top = q.field_rect.bottom + 8;
    // Room for eight results, and never past the content's bottom.
    float list_bottom = std::min(c.bottom - 24, list_top + 8 * q.row_height + 2 * q.heading_height);
    q.list_rect = Rect{left + 6, list_top, left + width - 6, std::max(list_top, list_bottom)};
    float used = q.list_rect.top;
    for (const auto& r : q.row_rects())
        if (r) used = r->bottom;
    // An empty search that had text reserves one row for the "nothing found" line drawn by
    // draw_quick_open.
    if (q.results.empty() && !q.searched.empty()) used = list_top + q.row_height;
    // The panel always spans at least the field plus its 12 margin.
    q.panel = Rect{left, top, left + width, std::max(q.field_rect.bottom + 12, used + 8)};
}

void FileExplorerWidget::draw_quick_open(Painter& p, DrawContext& ctx) {
    if (!quick_open_shown_) return;
    const QuickOpen& q = *quick_open_;
    const Theme& th = ctx.theme;
    p.fill_rect(content_rect(), th.scrim.with_alpha(0.35f));
    chrome::shell::panel_shadow(p, th, q.panel, 12);
    chrome::shell::panel_ground(p, th, q.panel, 12);
    chrome::shell::panel_border(p, th, q.panel, 12);
    q.field->draw(p, ctx);
    const TextRenderer& tr = p.text_renderer();
    TextStyle heading{12, FontWeight::SemiBold}, title{14, FontWeight::Medium}, detail{12, FontWeight::Regular};
    // Only a non-empty search with no results shows this line; an empty field shows an empty list.
    if (q.results.empty() && !q.searched.empty()) {
        Rect line{q.list_rect.left + 12, q.list_rect.top, q.list_rect.right - 12, q.list_rect.top + q.row_height};
        std::string text = i18n::tr_args("files-quick-open-nothing", i18n::MessageArgs().set("text", q.searched));
        p.text(tr.fit_ellipsis(text, title, line.width()), line, title, th.text_muted, HAlign::Left);
        return;
    }
    auto rows = q.row_rects();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i]) continue;
        const Rect& r = *rows[i];
        const QuickOpenResult& res = q.results[i];
        // This heading rule matches the one row_rects uses, so the text lands in the strip left
        // above the row.
        if (i == q.first_shown || res.heading != q.results[i - 1].heading) {
            Rect h{r.left + 12, r.top - q.heading_height, r.right - 12, r.top};
            p.text(tr.fit_ellipsis(res.heading, heading, h.width()), h, heading, th.text_muted,
                   HAlign::Left);
        }
        bool chosen = q.chosen == i, hovered = r.contains(pointer_);
        // When a row is both chosen and hovered, the chosen tier wins.
        if (chosen || hovered)
            chrome::shell::selection_tier(p, th, r.inset(0, 2), 8,
                                          chosen ? chrome::shell::Tier::SelectedFocused : chrome::shell::Tier::Hover);
        float icon = std::round(22 * std::min(std::max(1.0f, text_scale_), 1.5f));
        icons::draw_icon(p, res.icon, Rect::from_xywh(r.left + 12, r.center().y - icon / 2, icon, icon), th.text);
        float x = r.left + 12 + icon + 12;
        Rect text_box{x, r.top, r.right - 12, r.bottom};
        if (res.detail.empty()) {
            p.text(tr.fit_ellipsis(res.title, title, text_box.width()), text_box, title, th.text, HAlign::Left);
        } else {
            float lh = tr.line_height(title), dh = tr.line_height(detail);
            float y = r.center().y - (lh + dh) / 2;
            p.text(tr.fit_ellipsis(res.title, title, text_box.width()), Rect{x, y, text_box.right, y + lh}, title,
                   th.text, HAlign::Left);
            // The detail is cut in the middle, keeping both its start and its end.
            p.text(tr.fit_ellipsis_middle(res.detail, detail, text_box.width()),
                   Rect{x, y + lh, text_box.right, y + lh + dh}, detail, th.text_muted, HAlign::Left);
        }
    }
}

bool FileExplorerWidget::handle_quick_open_event(const Event& e, EventContext& ctx) {
    QuickOpen& q = *quick_open_;
    if (auto* k = std::get_if<KeyPress>(&e)) {
        switch (k->key) {
            case Key::Escape: close_quick_open(); return true;
            case Key::Enter:
                // Enter is swallowed even with nothing chosen.
                if (q.chosen) run_quick_open_result(*q.chosen);
                return true;
            case Key::Down: q.step(1); return true;
            case Key::Up: q.step(-1); return true;
            // A page moves by the rows currently in view, and at least one.
            case Key::PageDown: q.step(int(std::max<std::size_t>(1, q.visible_rows()))); return true;
            case Key::PageUp: q.step(-int(std::max<std::size_t>(1, q.visible_rows()))); return true;
            case Key::Tab: return true;  // the field keeps the keys while it is open
            default: break;
        }
        // Every other key goes to the field; the text change is searched at the next layout.
        q.field->handle_event(e, ctx);
        return true;
    }
    Point pos;
    bool has_pos = event_position(e, ctx.scale, pos);
    if (auto* press = std::get_if<PointerPress>(&e); press && has_pos) {
        if (!q.panel.contains(pos)) {
            close_quick_open();
            return false;  // the press goes on to what it landed on
        }
        auto rows = q.row_rects();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i] && rows[i]->contains(pos) && press->button == PointerButton::Primary) {
                run_quick_open_result(i);
                return true;
            }
        q.field->handle_event(e, ctx);
        return true;
    }
    if (auto* sc = std::get_if<Scroll>(&e); sc && has_pos && q.panel.contains(pos)) {
        // Line steps are preferred over pixels. For example, dy 100 with 46-pixel rows scrolls
        // round(2.17) = 2 rows.
        int rows = sc->lines_y != 0 ? int(std::round(sc->lines_y)) : int(std::round(sc->dy / q.row_height));
        // Scrolling down stops at the last result, and scrolling up stops at 0 without wrapping
        // the unsigned index.
        if (rows > 0) q.first_shown = std::min(q.first_shown + std::size_t(rows), q.results.empty() ? 0 : q.results.size() - 1);
        else if (rows < 0) q.first_shown -= std::min(q.first_shown, std::size_t(-rows));
        return true;
    }
    q.field->handle_event(e, ctx);
    // A pointer move outside the panel is reported unhandled so it can reach what lies beneath.
    return !std::holds_alternative<PointerMove>(e) || q.panel.contains(pos);
}

std::optional<a11y::AccessNode> FileExplorerWidget::quick_open_access_node() const {
    if (!quick_open_shown_) return std::nullopt;
    const QuickOpen& q = *quick_open_;
    a11y::AccessNode n;
    n.id = "quick_open";
    n.role = a11y::Role::Dialog;
    n.name = i18n::tr("files-a11y-quick-open");
    n.bounds = q.panel;
    if (auto field = q.field->access_node()) {
        field->name = i18n::tr("files-a11y-quick-open");
        field->states.focused = true;
        n.children.push_back(std::move(*field));
    }
    a11y::AccessNode list;
    list.id = "quick_open_results";
    list.role = a11y::Role::List;
    list.name = i18n::tr("files-a11y-quick-open");
    list.bounds = q.list_rect;
    // Every result gets an item, but only rows in view get bounds. The index in each id is what
    // quick_open_access_action parses back.
    auto rows = q.row_rects();
    for (std::size_t i = 0; i < q.results.size(); ++i) {
        const auto& r = q.results[i];
        a11y::AccessNode item;
        item.id = "quick_open_result:" + std::to_string(i);
        item.role = a11y::Role::ListItem;
        item.name = r.title;
        item.description = r.detail.empty() ? r.heading : r.heading + ", " + r.detail;
        if (rows[i]) item.bounds = *rows[i];
        item.states.selectable = true;
        item.states.selected = q.chosen == i;
        item.actions = {"activate"};
        list.children.push_back(std::move(item));
    }
    n.children.push_back(std::move(list));
    return n;
}

bool FileExplorerWidget::quick_open_access_action(std::string_view node_id, std::string_view action) {
    constexpr std::string_view prefix = "quick_open_result:";
    if (!quick_open_shown_ || !node_id.starts_with(prefix) || action != "activate") return false;
    std::size_t i = 0;
    for (char c : node_id.substr(prefix.size())) {
        // Any non-digit rejects the id; run_quick_open_result checks the range.
        if (c < '0' || c > '9') return false;
        i = i * 10 + std::size_t(c - '0');
    }
    return run_quick_open_result(i);
}

bool FileExplorerWidget::type_ahead(const KeyPress& k) {
    if (k.modifiers.primary() || k.modifiers.alt || focus_area() != FocusArea::List) return false;
    std::string_view text;
    if (k.key == Key::Character) text = k.text;
    else if (k.key == Key::Space && type_ahead_.active(now_)) text = " ";  // names hold spaces too
    // Control characters and DEL are rejected.
    if (text.empty() || static_cast<unsigned char>(text.front()) < 0x20 || text.front() == 0x7f) return false;
    // "?" opens the shortcuts unless a name is being typed.
    if (text == "?" && !type_ahead_.active(now_)) return false;
    // These are the cached folded names, so repeated keys do not refold the listing.
    auto to = type_ahead_.key(text, now_, folded_names_.of(listing_), selection_.focus());
    if (to) push_command(cmd::MoveFocus{*to, false});
    // The key is consumed even when no name matches.
    return true;
}

}  // namespace files::app
