#pragma once
// Dragging entries: the press that may become a drag, the drag while it runs inside the window,
// and a drag from another application passing over it.
#include <orvo_ui/geometry.hpp>

#include <filesystem>
#include <optional>
#include <vector>

namespace files::app {

// A folder that takes a drop, and what shows that it does (nothing for the folder being shown).
struct DropTarget {
    std::filesystem::path folder;
    std::optional<orvo_ui::Rect> highlight;
    float radius = 8;
    friend bool operator==(const DropTarget&, const DropTarget&) = default;
};

struct PendingPress {
    std::filesystem::path path;
    bool is_dir = false;
    orvo_ui::Point at;
};

struct DragState {
    // Travel past which an armed press becomes a drag, in logical pixels.
    static constexpr float kStartDistance = 6;

    std::optional<PendingPress> pending;
    bool active = false;  // our drag, inside the window
    std::vector<std::filesystem::path> paths;
    bool from_folder = false;  // the press that began it was on a folder
    orvo_ui::Point pointer;
    std::optional<DropTarget> target;
    bool left_window = false;  // the last drag was handed to the desktop
    // Another application's drag (or ours, carried back in) over the window.
    bool external = false;
    std::optional<DropTarget> external_target;

    bool travelled_past(orvo_ui::Point p) const {
        if (!pending) return false;
        float dx = p.x - pending->at.x, dy = p.y - pending->at.y;
        return dx * dx + dy * dy > kStartDistance * kStartDistance;
    }
    void end() {
        pending.reset();
        active = false;
        paths.clear();
        from_folder = false;
        target.reset();
    }
};

}  // namespace files::app
