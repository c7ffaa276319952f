#pragma once
// The places beside the content: home, the user's folders, the root and Trash.
#include <orvo_ui/icons.hpp>
#include <orvo_ui/widget.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "files_app/commands.hpp"
#include "files_app/startup.hpp"

namespace files::places {

struct Place {
    std::string label;
    std::filesystem::path path;
    orvo_ui::icons::Icon icon;
};

std::vector<Place> system_places(const app::StartupDirs& dirs);

class PlacesSidebar final : public orvo_ui::Widget {
public:
    PlacesSidebar(std::vector<Place> places, app::CommandQueueHandle queue);

    void set_current(std::filesystem::path current) { current_ = std::move(current); }
    // Whether the sidebar takes the keys, and whether its focus ring is drawn.
    void set_keyboard_focus(bool has, bool visible);
    // The row the keys act on: the one last focused, else the current folder's, else the first.
    std::optional<size_t> focus_row() const;
    // Opens a place, as Enter on its row does; false when there is no such row.
    bool activate(size_t row);

    std::string_view widget_id() const override { return "places_sidebar"; }
    void apply_layout(const orvo_ui::Rect& bounds, orvo_ui::LayoutContext& ctx) override;
    void draw(orvo_ui::Painter& p, orvo_ui::DrawContext& ctx) override;
    orvo_ui::EventResult handle_event(const orvo_ui::Event& e, orvo_ui::EventContext& ctx) override;
    std::optional<orvo_ui::a11y::AccessNode> access_node() const override;
    bool take_redraw_request() override;

private:
    orvo_ui::Rect row_rect(size_t i) const;
    float text_scale_ = 1;
    bool handle_key(const orvo_ui::KeyPress& k);
    std::vector<Place> places_;
    app::CommandQueueHandle queue_;
    std::filesystem::path current_;
    std::optional<size_t> hovered_;
    std::optional<size_t> focus_;
    bool keyboard_focus_ = false;
    bool focus_visible_ = false;
    bool redraw_ = false;
};

}  // namespace files::places
