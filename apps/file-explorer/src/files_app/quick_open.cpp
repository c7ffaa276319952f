/*
 * Finds quick-open results, moves the choice and scroll over them, and runs type-ahead in the
 * list. FoldedNames caches the folded entry names and counts each refold. QuickOpen::update
 * compares that count and the field text with what the current results came from, and only calls
 * quick_open_results again when either has changed. row_rects lays out rows starting at
 * first_shown, and choose and step use it to scroll the choice into view. TypeAhead::key keeps the
 * typed text between keys and matches name prefixes, wrapping around the list.
 */
#include "files_app/quick_open.hpp"

#include <algorithm>

#include "i18n/i18n.hpp"
#include "model/utf8.hpp"

namespace files::app {

using namespace orvo_ui;

// Any one difference marks the cache stale: a reload into the same vector changes the generation,
// a reallocated vector changes the data pointer, and added or removed entries change the size.
bool FoldedNames::stale(const model::Listing& l) const {
    return l.load_generation != generation_ || l.entries.data() != data_ || l.entries.size() != size_;
}

const std::vector<std::string>& FoldedNames::of(const model::Listing& l) {
    if (stale(l)) {
        folded_.clear();
        folded_.reserve(l.entries.size());
        for (const auto& e : l.entries) folded_.push_back(search::fold_text(e.name));
        // QuickOpen::update compares this count with its own. Both start at 0, and the first
        // refold makes the count 1, so the first update always searches.
        ++refolds_;
        generation_ = l.load_generation;
        data_ = l.entries.data();
        size_ = l.entries.size();
    }
    return folded_;
}

std::vector<QuickOpenResult> quick_open_results(const search::SearchCatalog& catalog,
                                                std::span<const model::FolderEntry> entries,
                                                std::span<const std::string> folded_names, std::string_view typed,
                                                std::size_t published_limit, std::size_t entry_limit) {
    std::vector<QuickOpenResult> out;
    std::string needle = search::fold_text(typed);
    // Text that folds to nothing finds no published hits either.
    if (needle.empty()) return out;

    // Hits come best first; each provider's group stands where its best hit would.
    auto hits = catalog.query(typed, published_limit);
    // Providers are kept in the order they first appear, so hits A1, B1, A2 come out as A1, A2,
    // B1.
    std::vector<std::string> providers;
    for (const auto& h : hits)
        if (std::ranges::find(providers, h.provider) == providers.end()) providers.push_back(h.provider);
    for (const auto& provider : providers) {
        for (const auto& h : hits) {
            if (h.provider != provider) continue;
            QuickOpenResult r;
            r.kind = QuickOpenResult::Kind::Published;
            r.heading = provider;
            r.title = h.entry->title;
            r.detail = h.entry->description;
            r.icon = h.entry->icon;
            r.action = h.entry->action;
            out.push_back(std::move(r));
        }
    }

    std::string heading = i18n::tr("files-quick-open-in-folder");
    // Only indexes present in both spans are scanned.
    std::size_t n = std::min(entries.size(), folded_names.size());
    std::size_t found = 0;
    // Entries stay in listing order and stop after entry_limit matches. The needle may sit
    // anywhere in the name, unlike type-ahead's prefix match.
    for (std::size_t i = 0; i < n && found < entry_limit; ++i) {
        if (folded_names[i].find(needle) == std::string::npos) continue;
        const auto& e = entries[i];
        QuickOpenResult r;
        r.kind = QuickOpenResult::Kind::Entry;
        r.heading = heading;
        r.title = text::with_visible_controls(e.name);
        r.icon = icons::icon_for_mime(e.type, e.is_dir);
        // The index lets run_quick_open_result focus and open the entry later.
        r.entry = i;
        out.push_back(std::move(r));
        ++found;
    }
    return out;
}

QuickOpen::QuickOpen()
    : field(std::make_unique<TextInput>("quick_open_field", InputKind::Search,
                                        i18n::tr("files-quick-open-placeholder"))) {
    field->set_focused(true);
}

bool QuickOpen::update(const search::SearchCatalog& catalog, const model::Listing& listing, FoldedNames& names) {
    // The names are asked for on every update, so a reloaded listing is refolded even when the
    // text is unchanged.
    const auto& folded_names = names.of(listing);
    // Nothing changed, so the choice and scroll are left alone and false is returned.
    if (names.generation() == folded_generation && field->text() == searched) return false;
    folded_generation = names.generation();
    searched = field->text();
    results = quick_open_results(catalog, listing.entries, folded_names, searched);
    first_shown = 0;
    chosen = results.empty() ? std::nullopt : std::optional<std::size_t>(0);
    return true;
}

std::size_t QuickOpen::visible_rows() const {
    std::size_t n = 0;
    for (const auto& r : row_rects())
        if (r) ++n;
    return n;
}

// Rows before first_shown stay empty. For example, with a list from 100 to 300, heading 24 and row
// 44, one group fills 124–168, 168–212, 212–256 and 256–300, and a fifth row would end past 300.
std::vector<std::optional<Rect>> QuickOpen::row_rects() const {
    std::vector<std::optional<Rect>> out(results.size());
    float y = list_rect.top;
    for (std::size_t i = first_shown; i < results.size(); ++i) {
        // The first row in view always gets a heading strip, even when it continues a group.
        bool heading = i == first_shown || results[i].heading != results[i - 1].heading;
        float top = y + (heading ? heading_height : 0);
        // Layout stops at the first row that does not fit in full, leaving every later row empty.
        if (top + row_height > list_rect.bottom) break;
        out[i] = Rect{list_rect.left, top, list_rect.right, top + row_height};
        y = top + row_height;
    }
    return out;
}

void QuickOpen::choose(std::optional<std::size_t> i) {
    // An index past the results clears the choice.
    if (i && *i >= results.size()) i.reset();
    chosen = i;
    if (!i) return;
    // Choosing above the view scrolls up so the chosen row comes first.
    if (*i < first_shown) first_shown = *i;
    // Scroll down until the chosen row is laid out in full.
    while (first_shown < *i && !row_rects()[*i]) ++first_shown;
}

void QuickOpen::step(int delta) {
    if (results.empty()) return;
    // With no choice, Down starts from -1 and lands on 0, and Up starts from size and lands on the
    // last result. The clamp stops a page step at either end.
    long at = chosen ? long(*chosen) : (delta > 0 ? -1 : long(results.size()));
    at = std::clamp(at + delta, 0L, long(results.size()) - 1);
    choose(std::size_t(at));
}

std::optional<std::size_t> TypeAhead::key(std::string_view text, Instant now, std::span<const std::string> names,
                                          std::optional<std::size_t> focus) {
    // After a pause longer than kReset, the previous text is dropped.
    if (!active(now)) {
        typed.clear();
        repeated.clear();
    }
    if (text.empty()) return std::nullopt;
    // One key, or the same key again and again, steps to the next name it starts; another key
    // after such a run goes on from the run's one key, so "b", "b", "r" looks for "br".
    bool stepping = typed.empty() || repeated == text;
    // For example, "a", "a", "a" keeps stepping through the names starting with "a".
    if (typed.empty()) repeated = text;
    else if (!stepping) {
        if (!repeated.empty()) typed = repeated;
        repeated.clear();
    }
    typed += text;
    last = now;
    // While stepping, only the repeated key is matched, not "aaa".
    std::string needle = search::fold_text(stepping ? text : std::string_view(typed));
    if (needle.empty() || names.empty()) return std::nullopt;
    // A longer text first tries the name it is on, so "re" then "rep" stays on "report".
    std::size_t n = names.size();
    std::size_t start = focus && *focus < n ? *focus + (stepping ? 1 : 0) : 0;
    for (std::size_t k = 0; k < n; ++k) {
        // For example, with 5 names, focus 3 and stepping, the search checks 4, 0, 1, 2, 3.
        std::size_t i = (start + k) % n;
        if (names[i].starts_with(needle)) return i;
    }
    return std::nullopt;
}

}  // namespace files::app
