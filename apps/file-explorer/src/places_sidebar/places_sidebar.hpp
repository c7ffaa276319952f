#pragma once
// The places beside the content: the user's favourites, then Root and Trash.
#include <orvo_ui/icons.hpp>
#include <orvo_ui/widget.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "favorites/favorites.hpp"
#include "files_app/commands.hpp"

namespace files::places {

struct SystemPlace {
    std::string label;
    orvo_ui::icons::Icon icon;
    std::filesystem::path path;
};

// Root, then Trash when its folder is known.
std::vector<SystemPlace> system_places(const std::optional<std::filesystem::path>& trash_folder);

orvo_ui::icons::Icon place_icon(favorites::PlaceKind kind);

// Where headings and rows stand, in logical pixels. Margins stay 12; heights grow with s.
struct PlacesGeometry {
    static constexpr float kMargin = 12;
    static constexpr float kHeading = 26;
    static constexpr float kRow = 34;

    orvo_ui::Rect bounds;
    float s = 1;
    std::size_t favourites = 0;
    std::size_t system = 0;

    std::size_t rows() const { return favourites + system; }
    float row_height() const { return kRow * s; }
    // None without favourites.
    std::optional<orvo_ui::Rect> favourites_heading() const;
    orvo_ui::Rect system_heading() const;
    // Row i among all rows, favourites first.
    orvo_ui::Rect row(std::size_t i) const;
    std::optional<std::size_t> hit(orvo_ui::Point p) const;
};

enum class ReorderPhase { Idle, Pressed, Dragging };

// A favourite dragged up or down the list; vertical only.
struct ReorderDrag {
    static constexpr float kThreshold = 5;
    ReorderPhase phase = ReorderPhase::Idle;
    std::size_t start = 0;
    std::size_t target = 0;
    float grab_offset = 0;  // pointer y minus the pressed row's top, at the press
    orvo_ui::Point press;
    orvo_ui::Point pointer;
};

// The index a drag from `start` lands on: the displacement in whole rows, halves away from zero,
// kept within the `count` favourites.
std::size_t reorder_target(std::size_t start, float displacement, float row_height, std::size_t count);
// The slot favourite i (not the dragged one) shows in while `start` is dragged to `target`.
std::size_t reorder_slot(std::size_t i, std::size_t start, std::size_t target);

class PlacesSidebar final : public orvo_ui::Widget {
public:
    // The favourites are the root widget's; the sidebar only reads them.
    PlacesSidebar(std::shared_ptr<const favorites::FavouriteList> favourites, std::vector<SystemPlace> system,
                  app::CommandQueueHandle queue);

    void set_current(std::filesystem::path current);
    // Whether the sidebar takes the keys, and whether its focus ring is drawn.
    void set_keyboard_focus(bool has, bool visible);
    // A folder dragged from the list would be pinned if released now.
    void set_pin_hint(bool shown);
    bool pin_hint() const { return pin_hint_; }

    // The row the keys act on: the one last focused, else the current folder's, else the first.
    std::optional<std::size_t> focus_row() const;
    // Opens a place, as Enter on its row does; false when there is no such row.
    bool activate(std::size_t row);
    // The favourite menu of a favourite row; false for any other row.
    bool show_menu(std::size_t row);
    std::optional<std::size_t> row_at(orvo_ui::Point p) const { return geometry().hit(p); }
    std::optional<std::filesystem::path> row_path(std::size_t row) const;
    // The favourite row of that path, when it is one.
    std::optional<std::size_t> favourite_row(const std::filesystem::path& p) const;
    // Where a row's highlight is drawn (inset from the row).
    orvo_ui::Rect highlight_rect(std::size_t row) const;
    PlacesGeometry geometry() const;
    const ReorderDrag& reorder() const { return drag_; }
    bool reordering() const { return drag_.phase != ReorderPhase::Idle; }
    // Screenshots: favourite `from` held over the slot of `to`.
    void preview_reorder(std::size_t from, std::size_t to);

    std::string_view widget_id() const override { return "places_sidebar"; }
    void apply_layout(const orvo_ui::Rect& bounds, orvo_ui::LayoutContext& ctx) override;
    void draw(orvo_ui::Painter& p, orvo_ui::DrawContext& ctx) override;
    orvo_ui::EventResult handle_event(const orvo_ui::Event& e, orvo_ui::EventContext& ctx) override;
    std::optional<orvo_ui::a11y::AccessNode> access_node() const override;
    bool take_redraw_request() override;

private:
    struct Row {
        std::string_view label;
        orvo_ui::icons::Icon icon;
        const std::filesystem::path* path;
    };
    std::size_t favourite_count() const { return favourites_->size(); }
    std::size_t row_count() const { return favourite_count() + system_.size(); }
    Row row_info(std::size_t i) const;
    void set_focus(std::size_t row);
    bool handle_key(const orvo_ui::KeyPress& k);
    bool handle_pointer(const orvo_ui::Event& e, orvo_ui::Point pos);
    void update_reorder(orvo_ui::Point pos);
    bool end_reorder();
    void draw_row(orvo_ui::Painter& p, const orvo_ui::Theme& th, std::size_t i, const orvo_ui::Rect& r, bool card);
    void draw_pin_hint(orvo_ui::Painter& p, const orvo_ui::Theme& th, const PlacesGeometry& g);

    std::shared_ptr<const favorites::FavouriteList> favourites_;
    std::vector<SystemPlace> system_;
    app::CommandQueueHandle queue_;
    float s_ = 1;
    std::filesystem::path current_;
    orvo_ui::Point pointer_;
    std::optional<std::size_t> hovered_;
    bool pin_hint_ = false;
    bool focus_visible_ = false;
    bool redraw_ = false;
    // Kept across frames: the sidebar lives as long as the window.
    std::optional<std::size_t> focus_;
    bool keyboard_focus_ = false;
    std::optional<std::size_t> pending_press_;
    ReorderDrag drag_;
};

}  // namespace files::places
