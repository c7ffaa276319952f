#pragma once
// The modal history mode drawn over a window: the target file's version timeline, the chosen
// version's details, read-only preview and comparison with the current version, and Restore This
// Version with Undo and Redo. Every transport call runs on a thread of its own; the owner keeps
// one HistoryView for the life of the window, makes it a child (sync, layout with the window's
// bounds, draw_overlay, events first while open) and opens it from FileHistorySource::set_on_open.
#include <orvo_ui/history_mode.hpp>
#include <orvo_ui/widget.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo_ui::history_mode {

using collab_types::FileVersionV1;

struct TextArg {
    std::string name;
    std::string value;
    bool number = false;  // value holds a whole number (plural selection)
};
// The application's texts by message id ("files-history-restore-selected"); an empty answer, or
// the id itself, falls back to the mode's own English text.
using TextLookup = std::function<std::string(std::string_view id, const std::vector<TextArg>& args)>;
// A version's time for the timeline; the mode's default is UTC "YYYY-MM-DD HH:MM".
using TimeFormat = std::function<std::string(std::uint64_t timestamp_ms)>;

// One line of the comparison of the chosen version with the current one.
struct CompareLine {
    enum class Mark { Same, Added, Removed };
    Mark mark = Mark::Same;
    std::string text;
    friend bool operator==(const CompareLine&, const CompareLine&) = default;
};
// Line-based: what the chosen text lacks of the current one is Added, what it has in addition is
// Removed (restoring it would bring those back). Long inputs are compared on their first lines.
std::vector<CompareLine> compare_lines(std::string_view chosen, std::string_view current);

// A fresh random (version 4) UUID.
Uuid random_intent_id();

class HistoryView final : public Widget {
public:
    HistoryView(HistoryTargetRegistration registration, TextLookup lookup, TimeFormat time_format = {});
    ~HistoryView() override;

    // Shows the target from its newest page; with a version, selects it once listed. Nothing is
    // restored until Restore This Version is pressed.
    void open(const FileHistorySource::Target& target, std::optional<Uuid> version = std::nullopt);
    // Drops every result still to come; running calls finish on their own threads.
    void close();
    bool is_open() const;
    // Called after the mode closed (Escape, Close).
    void set_on_close(std::function<void()> fn);
    // Time between polls of a restore the service is still finishing, and how many polls.
    void set_poll(std::chrono::milliseconds interval, int attempts);

    // What the mode shows, for tests and observers.
    const std::vector<FileVersionV1>& versions() const;
    std::optional<std::size_t> chosen() const;
    std::string timeline_message() const;  // a read error in words, or empty
    std::optional<Preview> preview() const;
    const std::vector<CompareLine>& comparison() const;
    std::string outcome_text() const;
    bool can_restore() const;
    bool can_undo() const;
    bool can_redo() const;
    bool can_retry() const;
    bool can_load_more() const;
    // Transport calls started by this mode and not yet finished (also those of a closed session).
    int calls_running() const;

    // Actions, as the buttons and keys run them.
    void choose(std::size_t index);
    void load_more();
    void restore_chosen();
    void undo();
    void redo();
    void retry();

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

}  // namespace orvo_ui::history_mode
