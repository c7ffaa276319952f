#pragma once
// A popup menu drawn over the window: actions with optional check marks, disabled items,
// separators and submenus. The owner builds it as plain data, then opens it; the menu turns the
// data into drawing, pointer and keyboard input and accessibility nodes.
#include <orvo_ui/widget.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo_ui {

struct MenuItem {
    enum class Kind { Action, Separator, Submenu };
    Kind kind = Kind::Action;
    std::string id;     // stable name for accessibility and tests, e.g. "files-menu-copy"
    std::string label;
    std::uint32_t tag = 0;  // handed back to the owner when the item is chosen
    bool enabled = true;
    bool marked = false;    // drawn with a check mark
    std::vector<MenuItem> items;  // a submenu's items

    static MenuItem action(std::string id, std::string label, std::uint32_t tag, bool enabled = true,
                           bool marked = false);
    static MenuItem separator();
    static MenuItem submenu(std::string id, std::string label, std::vector<MenuItem> items, bool enabled = true);
};

// The owner keeps one ContextMenu for the life of the window, makes it a child (sync, layout
// with the whole window as bounds, draw_overlay, events first while open) and refills it each
// time it opens. While open it takes every pointer and key event.
class ContextMenu final : public Widget {
public:
    explicit ContextMenu(std::string id = "context_menu");
    ~ContextMenu() override;

    void clear();
    void push(MenuItem item);
    // Opens with the top-left corner at the point (logical pixels), moved so that the menu stays
    // inside the window given to apply_layout; a menu taller than the window scrolls.
    void open_at(Point at);
    void close();
    bool is_open() const;
    const std::vector<MenuItem>& items() const;
    // Called with the tag of the chosen item (pointer, Enter, accessibility); the menu is closed
    // before the call.
    void set_on_choose(std::function<void(std::uint32_t)> fn);
    // Called when the menu closes without a choice (Escape, a press outside).
    void set_on_dismiss(std::function<void()> fn);

    // The open panels, outermost first, and the item under keyboard or pointer highlight in
    // each (for drawing checks and tests).
    std::vector<Rect> panel_rects() const;
    std::optional<Rect> item_rect(std::size_t level, std::size_t index) const;
    std::vector<std::size_t> highlight_path() const;

    std::string_view widget_id() const override;
    void sync(FrameContext& ctx) override;
    void apply_layout(const Rect& window, LayoutContext& ctx) override;
    void draw(Painter&, DrawContext&) override {}
    void draw_overlay(Painter& p, DrawContext& ctx) override;
    EventResult handle_event(const Event& e, EventContext& ctx) override;
    std::optional<a11y::AccessNode> access_node() const override;
    bool access_action(std::string_view node_id, std::string_view action) override;
    bool take_redraw_request() override;
    std::optional<Instant> next_wakeup() const override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvo_ui
