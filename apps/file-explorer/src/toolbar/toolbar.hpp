#pragma once
// The row above the file view: history buttons, the path bar, the view switch, Sort by, Extract
// and View options. Pushes commands only.
#include <orvo_ui/toggle_group.hpp>
#include <orvo_ui/widget.hpp>
#include <orvo_ui/widgets.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "files_app/commands.hpp"
#include "path_bar/path_bar.hpp"
#include "toolbar/compact.hpp"

namespace files::toolbar {

struct ToolbarState {
    std::filesystem::path current;
    std::optional<std::filesystem::path> home;
    bool can_back = false;
    bool can_forward = false;
    bool can_up = false;
    app::ViewMode view_mode = app::ViewMode::List;
    bool inside_archive = false;
    // The sidebar overlays the content; its button stands first in the row.
    bool sidebar_button = false;
};

// The controls in row order. The two halves of the view switch are separate keyboard stops.
enum class Control { Sidebar, Back, Forward, Up, ViewList, ViewGrid, Sort, Extract, ViewOptions };

// Which controls a toolbar of this state and compactness shows, in order (the path bar aside).
std::vector<Control> shown_controls(const ToolbarState& s, bool compact);
bool enabled(const ToolbarState& s, Control c);

class Toolbar final : public orvo_ui::Widget {
public:
    // The sidebar button belongs to the root (it is also reached through accessibility there).
    // The sidebar button shows while the shell overlays the sidebar (read at each layout).
    Toolbar(app::CommandQueueHandle queue, std::vector<std::filesystem::path> workspace_roots,
            orvo_ui::Button* sidebar_button, const orvo_ui::NavShell* shell = nullptr);
    ~Toolbar() override;

    void set_state(ToolbarState s);
    const ToolbarState& state() const { return state_; }
    // Narrower than the compact width, as of the last layout.
    bool compact() const { return compact_; }
    std::vector<Control> shown() const { return shown_controls(state_, compact_); }

    // The keyboard: the controls take Left, Right, Home, End, Enter and Space while `controls`;
    // the crumbs take theirs while `crumbs`.
    void set_keyboard_focus(bool controls, bool crumbs, bool visible);
    // The control the keys act on: the one last moved to while still shown and enabled, else the
    // first that is.
    std::optional<Control> focused_control() const;
    // Does what a click on the control does; false when it is not shown or not enabled.
    bool activate(Control c);
    orvo_ui::Rect control_rect(Control c) const;

    path_bar::PathBar& path_bar() { return *path_bar_; }
    const path_bar::PathBar& path_bar() const { return *path_bar_; }

    std::string_view widget_id() const override { return "files.toolbar"; }
    orvo_ui::Size measure(orvo_ui::Size available, orvo_ui::LayoutContext& ctx) override;
    void apply_layout(const orvo_ui::Rect& bounds, orvo_ui::LayoutContext& ctx) override;
    void draw(orvo_ui::Painter& p, orvo_ui::DrawContext& ctx) override;
    void draw_overlay(orvo_ui::Painter& p, orvo_ui::DrawContext& ctx) override;
    orvo_ui::EventResult handle_event(const orvo_ui::Event& e, orvo_ui::EventContext& ctx) override;
    void for_each_child(const std::function<void(orvo_ui::Widget&)>& fn) override;
    std::optional<orvo_ui::a11y::AccessNode> access_node() const override;
    bool access_action(std::string_view node_id, std::string_view action) override;
    bool take_redraw_request() override;

private:
    orvo_ui::Button* button(Control c) const;
    bool handle_key(const orvo_ui::KeyPress& k);
    void draw_labelled(orvo_ui::Painter& p, const orvo_ui::Theme& th, Control c, orvo_ui::icons::Builtin icon,
                       const std::string& label) const;

    app::CommandQueueHandle queue_;
    std::vector<std::filesystem::path> roots_;
    orvo_ui::Button* sidebar_button_;
    const orvo_ui::NavShell* shell_;
    ToolbarState state_;
    bool compact_ = false;
    std::unique_ptr<orvo_ui::Button> back_, forward_, up_, sort_, extract_, options_;
    std::unique_ptr<orvo_ui::ToggleGroup> view_mode_;
    std::unique_ptr<path_bar::PathBar> path_bar_;
    std::vector<std::pair<Control, orvo_ui::Rect>> rects_;
    std::optional<Control> hovered_;
    std::optional<Control> focus_;
    bool controls_focus_ = false;
    bool focus_visible_ = false;
    float scale_ = 1;
    bool redraw_ = false;
};

}  // namespace files::toolbar
