#include <orvo_ui/context_menu.hpp>

namespace orvo_ui {

MenuItem MenuItem::action(std::string id, std::string label, std::uint32_t tag, bool enabled, bool marked) {
    MenuItem m;
    m.id = std::move(id);
    m.label = std::move(label);
    m.tag = tag;
    m.enabled = enabled;
    m.marked = marked;
    return m;
}

MenuItem MenuItem::separator() {
    MenuItem m;
    m.kind = Kind::Separator;
    return m;
}

MenuItem MenuItem::submenu(std::string id, std::string label, std::vector<MenuItem> items, bool enabled) {
    MenuItem m;
    m.kind = Kind::Submenu;
    m.id = std::move(id);
    m.label = std::move(label);
    m.items = std::move(items);
    m.enabled = enabled;
    return m;
}

// Placeholder until the menu is drawn: it keeps its items and opens and closes.
struct ContextMenu::Impl {
    std::string id;
    std::vector<MenuItem> items;
    bool open = false;
    Point at;
    std::function<void(std::uint32_t)> on_choose;
    std::function<void()> on_dismiss;
};

ContextMenu::ContextMenu(std::string id) : impl_(std::make_unique<Impl>()) { impl_->id = std::move(id); }
ContextMenu::~ContextMenu() = default;
void ContextMenu::clear() { impl_->items.clear(); }
void ContextMenu::push(MenuItem item) { impl_->items.push_back(std::move(item)); }
void ContextMenu::open_at(Point at) {
    impl_->at = at;
    impl_->open = true;
}
void ContextMenu::close() { impl_->open = false; }
bool ContextMenu::is_open() const { return impl_->open; }
const std::vector<MenuItem>& ContextMenu::items() const { return impl_->items; }
void ContextMenu::set_on_choose(std::function<void(std::uint32_t)> fn) { impl_->on_choose = std::move(fn); }
void ContextMenu::set_on_dismiss(std::function<void()> fn) { impl_->on_dismiss = std::move(fn); }
std::vector<Rect> ContextMenu::panel_rects() const { return {}; }
std::optional<Rect> ContextMenu::item_rect(std::size_t, std::size_t) const { return std::nullopt; }
std::vector<std::size_t> ContextMenu::highlight_path() const { return {}; }
std::string_view ContextMenu::widget_id() const { return impl_->id; }
void ContextMenu::sync(FrameContext&) {}
void ContextMenu::apply_layout(const Rect& window, LayoutContext&) { bounds_ = window; }
void ContextMenu::draw_overlay(Painter&, DrawContext&) {}
EventResult ContextMenu::handle_event(const Event&, EventContext&) {
    return impl_->open ? EventResult::Consumed : EventResult::Ignored;
}
std::optional<a11y::AccessNode> ContextMenu::access_node() const { return std::nullopt; }
bool ContextMenu::access_action(std::string_view, std::string_view) { return false; }
bool ContextMenu::take_redraw_request() { return false; }
std::optional<Instant> ContextMenu::next_wakeup() const { return std::nullopt; }

}  // namespace orvo_ui
