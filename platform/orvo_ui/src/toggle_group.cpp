#include <orvo_ui/toggle_group.hpp>

#include <utility>

namespace orvo_ui {

// Placeholder until the switch is drawn.
ToggleGroup::ToggleGroup(std::string id, std::vector<Option> options, std::size_t selected)
    : id_(std::move(id)), options_(std::move(options)), selected_(selected) {}
void ToggleGroup::set_selected(std::size_t i) { selected_ = i; }
Size ToggleGroup::measure(Size, LayoutContext&) { return {72, 32}; }
void ToggleGroup::apply_layout(const Rect& bounds, LayoutContext&) { bounds_ = bounds; }
void ToggleGroup::draw(Painter&, DrawContext&) {}
EventResult ToggleGroup::handle_event(const Event&, EventContext&) { return EventResult::Ignored; }
std::optional<a11y::AccessNode> ToggleGroup::access_node() const { return std::nullopt; }
bool ToggleGroup::access_action(std::string_view, std::string_view) { return false; }
bool ToggleGroup::take_redraw_request() { return std::exchange(redraw_, false); }
Rect ToggleGroup::option_rect(std::size_t i) const { return i < rects_.size() ? rects_[i] : Rect{}; }

}  // namespace orvo_ui
