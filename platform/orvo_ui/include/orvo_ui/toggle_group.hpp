#pragma once
// A row of joined buttons of which exactly one is selected (a segmented switch).
#include <orvo_ui/icons.hpp>
#include <orvo_ui/widget.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvo_ui {

class ToggleGroup final : public Widget {
public:
    struct Option {
        std::string label;  // shown, and the accessible name
        std::optional<icons::Icon> icon;
    };
    ToggleGroup(std::string id, std::vector<Option> options, std::size_t selected);

    void set_selected(std::size_t i);
    std::size_t selected() const { return selected_; }
    // Draws the icons only (the labels still name the options for assistive technologies).
    void set_icon_only(bool only) { icon_only_ = only; }
    // Called with the index of an option chosen by the pointer, the keyboard or accessibility.
    void set_on_choose(std::function<void(std::size_t)> fn) { on_choose_ = std::move(fn); }
    // Keys (Left, Right, Enter, Space) are taken only while focused.
    void set_focused(bool f) { focused_ = f; }

    std::string_view widget_id() const override { return id_; }
    Size measure(Size available, LayoutContext& ctx) override;
    void apply_layout(const Rect& bounds, LayoutContext& ctx) override;
    void draw(Painter& p, DrawContext& ctx) override;
    EventResult handle_event(const Event& e, EventContext& ctx) override;
    std::optional<a11y::AccessNode> access_node() const override;
    bool access_action(std::string_view node_id, std::string_view action) override;
    bool take_redraw_request() override;

    // The rectangle of option i as of the last layout.
    Rect option_rect(std::size_t i) const;

private:
    std::string id_;
    std::vector<Option> options_;
    std::size_t selected_ = 0;
    bool icon_only_ = false;
    bool focused_ = false;
    std::optional<std::size_t> hovered_;
    std::optional<std::size_t> pressed_;
    std::vector<Rect> rects_;
    bool redraw_ = false;
    std::function<void(std::size_t)> on_choose_;
};

}  // namespace orvo_ui
