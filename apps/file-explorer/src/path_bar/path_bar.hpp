#pragma once
// The current folder as breadcrumbs, or the location field while a path is typed. Pushes
// Navigate, EditPath and OpenLocation; changes nothing itself.
#include <orvo_ui/autocomplete.hpp>
#include <orvo_ui/text.hpp>
#include <orvo_ui/widget.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "files_app/commands.hpp"
#include "path_bar/breadcrumbs.hpp"
#include "path_bar/completion.hpp"

namespace files::path_bar {

class PathBar final : public orvo_ui::Widget {
public:
    explicit PathBar(app::CommandQueueHandle queue);
    ~PathBar() override;

    // Rebuilds the crumbs unless a path is being typed.
    void set_state(path current, std::optional<path> home, std::vector<path> roots);
    // Shows the field holding the current folder's display form, with the keys.
    void begin_edit();
    // Back to the breadcrumbs.
    void end_edit();
    bool editing() const;

    // Whether the crumbs take the keys, and whether their focus ring shows.
    void set_keyboard_focus(bool has, bool visible);
    const CrumbTrail& trail() const { return trail_; }
    // The crumbs as laid out: an index into the trail, or the ellipsis.
    const std::vector<CrumbSlot>& shown() const { return shown_; }
    std::optional<std::size_t> hovered() const { return hovered_; }
    // The crumb the keys act on: the one last moved to, else the current folder's.
    std::size_t focused_crumb() const;
    // A shown crumb's clickable rectangle; empty for hidden ones.
    orvo_ui::Rect crumb_rect(std::size_t i) const;
    // Enter on a crumb: Navigate to it, or start typing on the last one. False for no such crumb.
    bool activate(std::size_t i);

    // For drags: the folder of the crumb under a point, and a crumb drawn as the drop target.
    std::optional<path> drop_target_at(orvo_ui::Point p) const;
    void set_drop_highlight(std::optional<path> target);
    const std::optional<path>& drop_highlight() const { return drop_highlight_; }

    orvo_ui::Autocomplete& field() { return *field_; }

    std::string_view widget_id() const override { return "files.path_bar"; }
    orvo_ui::Size measure(orvo_ui::Size available, orvo_ui::LayoutContext& ctx) override;
    void apply_layout(const orvo_ui::Rect& bounds, orvo_ui::LayoutContext& ctx) override;
    void draw(orvo_ui::Painter& p, orvo_ui::DrawContext& ctx) override;
    void draw_overlay(orvo_ui::Painter& p, orvo_ui::DrawContext& ctx) override;
    orvo_ui::EventResult handle_event(const orvo_ui::Event& e, orvo_ui::EventContext& ctx) override;
    void for_each_child(const std::function<void(orvo_ui::Widget&)>& fn) override;
    std::optional<orvo_ui::a11y::AccessNode> access_node() const override;
    bool access_action(std::string_view node_id, std::string_view action) override;
    bool take_redraw_request() override;

    static constexpr orvo_ui::TextStyle kCrumbText{13, orvo_ui::FontWeight::Regular};
    static constexpr orvo_ui::TextStyle kCurrentText{13, orvo_ui::FontWeight::SemiBold};

private:
    bool handle_key(const orvo_ui::KeyPress& k);
    std::optional<std::size_t> crumb_at(orvo_ui::Point p) const;

    app::CommandQueueHandle queue_;
    path current_;
    std::optional<path> home_;
    std::vector<path> roots_;
    CrumbTrail trail_;
    std::unique_ptr<LocationCompleter> completer_;
    std::unique_ptr<orvo_ui::Autocomplete> field_;
    // Layout: per crumb its label rectangle (empty when hidden), the ellipsis and separators.
    std::vector<orvo_ui::Rect> label_rects_;
    std::vector<orvo_ui::Rect> separators_;
    std::optional<orvo_ui::Rect> ellipsis_;
    std::vector<CrumbSlot> shown_;
    orvo_ui::Rect icon_rect_;
    std::optional<std::size_t> hovered_;
    std::optional<std::size_t> focus_;
    std::optional<path> drop_highlight_;
    bool keyboard_focus_ = false;
    bool focus_visible_ = false;
    bool end_pending_ = false;
    bool redraw_ = false;
};

}  // namespace files::path_bar
