#pragma once
// The process-wide search catalogue: applications publish entries under named providers, and the
// desktop's search asks for the best matches of what the user typed, keystroke by keystroke.
//
// Matching. Titles, descriptions and terms are normalised once, when an entry is inserted:
// compatibility decomposition, full case folding ("Straße" → "strasse"), accents dropped
// ("Über" → "uber"), invisible formatting characters such as soft hyphens removed; the result is
// split into words at every character that is not a letter, digit or spacing mark. A typed text
// is normalised the same way. An entry matches when every typed word is a prefix of some word of
// its title, description or terms; a word typed twice counts once. A blank typed text matches
// nothing.
//
// Ranking, best first; each rule only breaks ties of the ones above it:
//   1. more typed words matching a title word (title matches beat description and term matches);
//   2. more typed words equal to a whole title word (exact beats prefix);
//   3. some typed word matching the title's first word;
//   4. fewer title words (shorter titles);
//   5. normalised title, byte order;
//   6. id, byte order.
// The order is total, so the same catalogue always answers the same way.
//
// Thread safety: every member of SearchCatalog may be called from any thread; writes take the
// write lock, queries the read lock, and a query sees every write that returned before it. A
// waiting writer goes before readers that arrive after it.
#include <orvo_ui/icons.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo_ui::search {

struct Entry {
    std::string id;  // unique across the whole catalogue
    std::string title;
    std::string description;
    icons::Icon icon;
    std::vector<std::string> terms;  // further searchable texts, such as a path
    std::string action;              // what choosing the result runs (see encode_action)
};

struct Hit {
    std::string provider;
    std::shared_ptr<const Entry> entry;  // immutable: stays valid whatever the catalogue does next
    // Rules 1 to 4 above as one number, higher is better; equal scores are ordered by rules 5, 6.
    std::uint64_t score = 0;
};

class SearchCatalog {
public:
    SearchCatalog();
    ~SearchCatalog();
    SearchCatalog(const SearchCatalog&) = delete;
    SearchCatalog& operator=(const SearchCatalog&) = delete;

    // The catalogue the desktop's search reads.
    static SearchCatalog& global();

    // Inserts the entry, or replaces the one with the same id (whichever provider held it).
    void insert(std::string_view provider, Entry entry);
    // Removes the entry with this id; with a provider, only when that provider holds it.
    bool remove(std::string_view id);
    bool remove(std::string_view provider, std::string_view id);
    // Makes the provider's entries exactly these: inserts or replaces each, removes the
    // provider's other entries. Among entries sharing an id the last one wins.
    void set_entries(std::string_view provider, std::vector<Entry> entries);
    void clear(std::string_view provider);

    std::size_t size() const;
    std::size_t size(std::string_view provider) const;

    // At most limit hits, best first.
    std::vector<Hit> query(std::string_view typed, std::size_t limit) const;

private:
    struct Index;
    class WriteLock;
    class ReadLock;
    // A waiting writer holds turn_, so new readers queue behind it instead of starving it.
    mutable std::mutex turn_;
    mutable std::shared_mutex mutex_;
    std::unique_ptr<Index> index_;
};

// One provider's hold on a catalogue (the window keeps one per provider). The provider's entries
// are cleared when the handle goes; the catalogue must outlive it.
class provider {
public:
    provider(SearchCatalog& catalog, std::string name);
    explicit provider(std::string name) : provider(SearchCatalog::global(), std::move(name)) {}
    provider(provider&& other) noexcept;
    provider& operator=(provider&& other) noexcept;
    provider(const provider&) = delete;
    provider& operator=(const provider&) = delete;
    ~provider();

    const std::string& name() const { return name_; }
    void insert(Entry entry);
    bool remove(std::string_view id);  // only this provider's entry
    void set_entries(std::vector<Entry> entries);
    void clear();
    std::size_t size() const;

private:
    SearchCatalog* catalog_;
    std::string name_;
};

// An action address: an action name and its arguments in one text that survives any bytes in
// either (NUL, separators, invalid UTF-8). decode_action(encode_action(n, a)) gives back n and a;
// a text that encode_action cannot have produced decodes to nothing.
struct Action {
    std::string name;
    std::vector<std::string> args;
    friend bool operator==(const Action&, const Action&) = default;
};
std::string encode_action(std::string_view name, const std::vector<std::string>& args = {});
std::optional<Action> decode_action(std::string_view text);

// The text as the catalogue matches it: its normalised words joined by single spaces
// ("IMG_2023 Über.jpg" → "img 2023 uber jpg"), for callers that match names the same way.
std::string fold_text(std::string_view text);

}  // namespace orvo_ui::search
