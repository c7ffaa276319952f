#pragma once
// A text field with a list of suggestions under it: Up and Down choose, Tab completes with the
// chosen (or first) suggestion, Enter confirms, Escape cancels.
#include <orvo_ui/icons.hpp>
#include <orvo_ui/text_input.hpp>
#include <orvo_ui/widget.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo_ui {

struct Suggestion {
    std::string text;  // what the field holds when it is taken
    std::optional<icons::Icon> icon;
};

// Asked for suggestions whenever the typed text changes; runs on the UI thread.
using SuggestionProvider = std::function<std::vector<Suggestion>(std::string_view typed)>;

class Autocomplete final : public Widget {
public:
    Autocomplete(std::string id, InputKind kind, std::string placeholder, SuggestionProvider provider);
    ~Autocomplete() override;

    // Replaces the text without asking for suggestions.
    void set_text(std::string text);
    const std::string& text() const;
    // Shows the field focused with its whole text selected.
    void begin_edit();
    // Hides the suggestions and gives up the keyboard focus.
    void close();
    bool editing() const;
    const std::vector<Suggestion>& suggestions() const;
    std::optional<std::size_t> highlighted() const;

    // Enter: with the text (a highlighted suggestion's text when one is highlighted).
    void set_on_confirm(std::function<void(const std::string&)> fn);
    // Escape.
    void set_on_cancel(std::function<void()> fn);

    std::string_view widget_id() const override;
    Size measure(Size available, LayoutContext& ctx) override;
    void apply_layout(const Rect& bounds, LayoutContext& ctx) override;
    void draw(Painter& p, DrawContext& ctx) override;
    // The suggestion list, below the field.
    void draw_overlay(Painter& p, DrawContext& ctx) override;
    EventResult handle_event(const Event& e, EventContext& ctx) override;
    std::optional<a11y::AccessNode> access_node() const override;
    bool take_redraw_request() override;
    // The list's rectangle and that of suggestion i, as of the last layout.
    std::optional<Rect> list_rect() const;
    std::optional<Rect> suggestion_rect(std::size_t i) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvo_ui
