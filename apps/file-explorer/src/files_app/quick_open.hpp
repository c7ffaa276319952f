#pragma once
// Quick-open: a field over the content that finds places and other published results in the
// search catalogue, and below them the current folder's entries whose names hold the typed text.
#include <orvo_ui/icons.hpp>
#include <orvo_ui/search.hpp>
#include <orvo_ui/text_input.hpp>
#include <orvo_ui/widget.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/listing.hpp"

namespace files::app {

struct QuickOpenResult {
    enum class Kind { Published, Entry };
    Kind kind = Kind::Entry;
    std::string heading;  // the provider's name, or "files-quick-open-in-folder"
    std::string title;
    std::string detail;
    orvo_ui::icons::Icon icon;
    std::string action;     // Published: the catalogue's action address
    std::size_t entry = 0;  // Entry: the index in the listing
};

// Names folded for matching, made once per listing rather than per keystroke.
class FoldedNames {
public:
    // Counts the refolds, so users of the names see when they changed.
    std::uint64_t generation() const { return refolds_; }
    // Refolds only when the listing has been loaded or changed since the last call.
    const std::vector<std::string>& of(const model::Listing& listing);
    bool stale(const model::Listing& listing) const;

private:
    std::uint64_t generation_ = UINT64_MAX;
    const void* data_ = nullptr;
    std::size_t size_ = 0;
    std::vector<std::string> folded_;
    std::uint64_t refolds_ = 0;
};

// Type-ahead in the list: printable keys move the focus to the next entry whose folded name
// starts with the folded text typed so far; a pause of kReset starts the text anew.
struct TypeAhead {
    static constexpr auto kReset = std::chrono::seconds(1);
    std::string typed;
    std::string repeated;  // the one key typed so far, while every key was that one
    orvo_ui::Instant last{};
    bool active(orvo_ui::Instant now) const { return !typed.empty() && now - last <= kReset; }
    // Adds the text of a key; answers the entry to focus, if any matches.
    std::optional<std::size_t> key(std::string_view text, orvo_ui::Instant now, std::span<const std::string> names,
                                   std::optional<std::size_t> focus);
};

// Catalogue hits grouped by provider (the group of the best hit first), then the entries whose
// folded name contains the folded text, in the listing's order. Blank text finds nothing.
std::vector<QuickOpenResult> quick_open_results(const orvo_ui::search::SearchCatalog& catalog,
                                                std::span<const model::FolderEntry> entries,
                                                std::span<const std::string> folded_names, std::string_view typed,
                                                std::size_t published_limit = 8, std::size_t entry_limit = 200);

// The open field and what it found; the root widget draws it and routes events to it.
struct QuickOpen {
    QuickOpen();
    std::unique_ptr<orvo_ui::TextInput> field;
    std::string searched;  // the text the results are for
    std::vector<QuickOpenResult> results;
    std::optional<std::size_t> chosen;
    std::size_t first_shown = 0;  // the first result row in view
    std::uint64_t folded_generation = 0;  // of the names the results were found in

    // Geometry of the last layout.
    orvo_ui::Rect panel, field_rect, list_rect;
    float row_height = 44, heading_height = 24;

    // Searches again when the field's text changed; the choice goes back to the first result.
    bool update(const orvo_ui::search::SearchCatalog& catalog, const model::Listing& listing, FoldedNames& names);
    void choose(std::optional<std::size_t> i);
    // Moves the choice by delta results, stopping at either end.
    void step(int delta);
    // The rows as laid out: each result's rectangle, none for those scrolled out of view.
    std::vector<std::optional<orvo_ui::Rect>> row_rects() const;
    std::size_t visible_rows() const;
};

}  // namespace files::app
