#include <orvo_ui/autocomplete.hpp>

namespace orvo_ui {

// Placeholder until the suggestion list is drawn: a plain field.
struct Autocomplete::Impl {
    std::string id;
    TextInput input;
    SuggestionProvider provider;
    std::vector<Suggestion> suggestions;
    bool editing = false;
    std::function<void(const std::string&)> on_confirm;
    std::function<void()> on_cancel;
};

Autocomplete::Autocomplete(std::string id, InputKind kind, std::string placeholder, SuggestionProvider provider)
    : impl_(std::make_unique<Impl>(Impl{id, TextInput(id, kind, std::move(placeholder)), std::move(provider), {},
                                        false, {}, {}})) {}
Autocomplete::~Autocomplete() = default;
void Autocomplete::set_text(std::string text) { impl_->input.set_text(std::move(text)); }
const std::string& Autocomplete::text() const { return impl_->input.text(); }
void Autocomplete::begin_edit() {
    impl_->editing = true;
    impl_->input.set_focused(true);
}
void Autocomplete::close() {
    impl_->editing = false;
    impl_->input.set_focused(false);
    impl_->suggestions.clear();
}
bool Autocomplete::editing() const { return impl_->editing; }
const std::vector<Suggestion>& Autocomplete::suggestions() const { return impl_->suggestions; }
std::optional<std::size_t> Autocomplete::highlighted() const { return std::nullopt; }
void Autocomplete::set_on_confirm(std::function<void(const std::string&)> fn) { impl_->on_confirm = std::move(fn); }
void Autocomplete::set_on_cancel(std::function<void()> fn) { impl_->on_cancel = std::move(fn); }
std::string_view Autocomplete::widget_id() const { return impl_->id; }
Size Autocomplete::measure(Size available, LayoutContext& ctx) { return impl_->input.measure(available, ctx); }
void Autocomplete::apply_layout(const Rect& bounds, LayoutContext& ctx) {
    bounds_ = bounds;
    impl_->input.apply_layout(bounds, ctx);
}
void Autocomplete::draw(Painter& p, DrawContext& ctx) { impl_->input.draw(p, ctx); }
void Autocomplete::draw_overlay(Painter&, DrawContext&) {}
EventResult Autocomplete::handle_event(const Event& e, EventContext& ctx) {
    if (!impl_->editing) return EventResult::Ignored;
    if (auto* k = std::get_if<KeyPress>(&e)) {
        if (k->key == Key::Enter) {
            if (impl_->on_confirm) impl_->on_confirm(impl_->input.text());
            return EventResult::Consumed;
        }
        if (k->key == Key::Escape) {
            if (impl_->on_cancel) impl_->on_cancel();
            return EventResult::Consumed;
        }
    }
    return impl_->input.handle_event(e, ctx);
}
std::optional<a11y::AccessNode> Autocomplete::access_node() const { return impl_->input.access_node(); }
bool Autocomplete::take_redraw_request() { return impl_->input.take_redraw_request(); }
std::optional<Rect> Autocomplete::list_rect() const { return std::nullopt; }
std::optional<Rect> Autocomplete::suggestion_rect(std::size_t) const { return std::nullopt; }

}  // namespace orvo_ui
