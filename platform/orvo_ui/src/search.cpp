// The catalogue keeps two parts. The main index, rebuilt now and then, holds a sorted vocabulary
// with postings and, per entry, its word ranks; entries are numbered in title order, so ranking
// ties need no string comparison. Entries written since the last rebuild form a small delta that
// queries scan. Removed entries of the main index are only flagged until the next rebuild, which
// runs once the delta and the flagged entries pass a sixteenth of the main index: single writes
// stay cheap and the rebuilds cost a constant per write on average.
#include <orvo_ui/search.hpp>

#include <algorithm>
#include <charconv>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "search_text.hpp"

namespace orvo_ui::search {
namespace {

// Marks a word that has no rank yet, and a handle slot not yet pointing at a record.
constexpr std::uint32_t kNone = 0xFFFFFFFF;
// Where a word stands in an entry: anywhere in the title, or as the title's first word.
constexpr std::uint32_t kInTitle = 1, kFirst = 2;
// Per typed word in a query: kInTitle, kFirst, and the title holding the word itself.
constexpr std::uint32_t kExact = 4;
// This is the floor of the rebuild threshold; main_count / 16 only exceeds it from 16400 main
// entries on, so smaller catalogues rebuild after 1025 pending changes.
constexpr std::size_t kMinPending = 1024;

// One distinct word of a delta entry, with the kInTitle and kFirst flags of all its occurrences
// merged.
struct Token {
    std::uint32_t word;
    std::uint32_t flags;
    std::uint32_t rank = kNone;  // the word's rank when written: ranks only change in a rebuild
};

struct Word {
    std::string_view text;  // the key in the word table
    // Counts live entries that hold the word, not occurrences; at zero the word stays interned
    // until a rebuild frees its id.
    std::uint32_t refs = 0;
    std::uint32_t rank = kNone;  // position in the main vocabulary
};

struct Record {
    std::shared_ptr<const Entry> entry;  // null once removed
    std::string title_key;               // normalised title words joined by spaces
    // Both are zero for main entries after a rebuild, which reads them through words_off instead.
    std::uint32_t tokens = 0, tokens_end = 0;  // a delta entry's words in the token arena
    std::uint32_t provider = 0;
    std::uint32_t handle = 0;
    // Saturated at 0xFFFF; score_of turns it into the shorter-title preference.
    std::uint16_t title_words = 0;
};

// An entry normalised outside the lock.
struct Prepared {
    Entry entry;
    std::vector<std::string> title;
    std::vector<std::string> other;
};

// Title words go to title and the description and terms words to other, so only title words get
// kInTitle in put; callers run this before taking the lock.
Prepared prepare(Entry entry) {
    Prepared p;
    detail::append_words(entry.title, p.title);
    detail::append_words(entry.description, p.other);
    for (const auto& term : entry.terms) detail::append_words(term, p.other);
    p.entry = std::move(entry);
    return p;
}

// put uses this to skip rewriting an identical entry, which keeps a main entry in place instead of
// moving it into the delta.
bool same_entry(const Entry& a, const Entry& b) {
    return a.id == b.id && a.title == b.title && a.description == b.description && a.terms == b.terms &&
           a.action == b.action && a.icon.builtin == b.icon.builtin && a.icon.theme_name == b.icon.theme_name &&
           a.icon.generic_name == b.icon.generic_name;
}

// Transparent so the word table can be searched by string_view without building a std::string;
// std::equal_to<> supplies the matching comparison.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Candidate {
    std::uint64_t score;
    std::uint32_t record;
};

// Bits 48 to 63 count typed words found in the title, bits 32 to 47 those equal to a title word,
// bit 31 says one is the title's first word, and the low 16 bits hold 0xFFFF minus the title
// length, so shorter titles win ties. Example: one title match, no exact, first, two title words
// gives 1<<48 | 1<<31 | 0xFFFD. Saturating keeps a count from spilling into the next field.
std::uint64_t score_of(std::uint32_t title_matches, std::uint32_t exact, bool first, std::uint16_t title_words) {
    auto sat = [](std::uint32_t v) { return static_cast<std::uint64_t>(std::min<std::uint32_t>(v, 0xFFFF)); };
    return sat(title_matches) << 48 | sat(exact) << 32 | (first ? 1ull << 31 : 0) | (0xFFFFu - title_words);
}

// One typed word's place in the main vocabulary: [lo, hi) start with it, exact equals it.
struct Range {
    std::string_view text;
    std::uint32_t lo = 0, hi = 0, exact = kNone;
};

// Per-thread marks for a query, so concurrent readers share nothing writable.
struct Scratch {
    std::vector<std::uint32_t> mark;  // stamp << 3 | kInTitle, kFirst, kExact bits
    std::vector<std::uint32_t> touched;
    std::vector<Candidate> heap;
    std::uint32_t stamp = 0;

    // Raising stamp invalidates every old mark without clearing them. The stamp stays below 1 <<
    // 29 so stamp << 3 fits 32 bits, and on wrap the marks are zeroed so none left from an earlier
    // stamp can equal a new one. The first query uses stamp 1, so fresh zero marks never match.
    void begin(std::size_t records) {
        if (mark.size() < records) mark.resize(records, 0);
        if (++stamp >= (1u << 29)) {
            std::fill(mark.begin(), mark.end(), 0);
            stamp = 1;
        }
        touched.clear();
        heap.clear();
    }
};
// Each thread reuses its buffers, so a query allocates only when the catalogue has grown.
thread_local Scratch scratch;

}  // namespace

// Every public method of the catalogue reaches this state under its lock: writers call put or kill
// and then maybe_rebuild, readers call query.
struct SearchCatalog::Index {
    // Words, interned with stable ids; ids are only recycled by a rebuild.
    std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> word_ids;
    // Indexed by word id; a freed slot holds an empty Word until intern reuses it.
    std::vector<Word> words;
    std::vector<std::uint32_t> free_words;
    std::vector<std::uint32_t> fresh_words;  // interned since the last rebuild

    // Entries: [0, main_count) form the main index in (title_key, id) order, the rest the delta.
    std::vector<Record> records;
    // By id, a handle that outlives rebuilds, so they renumber a flat array and not the table.
    std::unordered_map<std::string_view, std::uint32_t> by_id;  // keys point into the entries
    std::vector<std::uint32_t> handles;                         // handle → entry
    std::vector<std::uint32_t> free_handles;
    std::vector<Token> tokens;  // the delta entries' words, one run per entry, in entry order
    // Records below this index form the main index; the rest are the delta.
    std::size_t main_count = 0;
    // Flagged main entries, counted toward the rebuild threshold along with the delta.
    std::size_t dead_in_main = 0;
    std::size_t live = 0;

    std::vector<std::string> provider_names;
    // Live entries per provider, by provider_names index; providers are never dropped, so an index
    // stays valid.
    std::vector<std::size_t> provider_sizes;

    // The main index.
    std::vector<std::uint32_t> vocab;        // word ids in text order; a word's rank is its place
    // A word's postings lie in [post_off[rank], post_off[rank + 1]); the extra last element closes
    // the final slice.
    std::vector<std::uint32_t> post_off;     // per rank, into postings
    std::vector<std::uint32_t> postings;     // entry << 2 | kInTitle, kFirst; by entry per word
    std::vector<std::uint32_t> words_off;    // per entry, into entry_words
    std::vector<std::uint32_t> entry_words;  // rank << 2 | kInTitle, kFirst; by rank per entry
    std::vector<std::uint16_t> title_words;  // per entry
    std::vector<std::uint8_t> dead;          // per entry
    std::vector<std::uint32_t> spare;        // a rebuild's buffer kept for the next one

    // A linear scan; an unknown name is not added here, unlike provider_index.
    std::optional<std::uint32_t> find_provider(std::string_view name) const {
        for (std::size_t i = 0; i < provider_names.size(); ++i)
            if (provider_names[i] == name) return static_cast<std::uint32_t>(i);
        return std::nullopt;
    }

    // Creates the provider on first use with a size of zero.
    std::uint32_t provider_index(std::string_view name) {
        if (auto p = find_provider(name)) return *p;
        provider_names.emplace_back(name);
        provider_sizes.push_back(0);
        return static_cast<std::uint32_t>(provider_names.size() - 1);
    }

    // A known word keeps its id; a new one reuses a freed id or appends a slot. The Word's text
    // views the map's own key, whose address unordered_map keeps stable. The new id goes into
    // fresh_words without a rank, so until the next rebuild queries match it by text.
    std::uint32_t intern(const std::string& text) {
        if (auto it = word_ids.find(std::string_view(text)); it != word_ids.end()) return it->second;
        std::uint32_t id;
        if (!free_words.empty()) {
            id = free_words.back();
            free_words.pop_back();
        } else {
            id = static_cast<std::uint32_t>(words.size());
            words.emplace_back();
        }
        auto [it, inserted] = word_ids.emplace(text, id);
        words[id] = Word{it->first, 0, kNone};
        fresh_words.push_back(id);
        return id;
    }

    // The key is erased before the Word is cleared, because the lookup goes through the view into
    // that very key.
    void release_word(std::uint32_t id) {
        if (auto it = word_ids.find(words[id].text); it != word_ids.end()) word_ids.erase(it);
        words[id] = Word{};
        free_words.push_back(id);
    }

    template <class F>
    void for_each_token(std::uint32_t r, F&& f) const {
        if (r < main_count) {
            for (std::uint32_t k = words_off[r]; k < words_off[r + 1]; ++k)
                f(vocab[entry_words[k] >> 2], entry_words[k] & 3);
        } else {
            for (std::uint32_t k = records[r].tokens; k < records[r].tokens_end; ++k) f(tokens[k].word, tokens[k].flags);
        }
    }

    // Goes through the handle, so the index it returns is current even after a rebuild renumbered
    // the records.
    std::optional<std::uint32_t> find(std::string_view id) const {
        auto it = by_id.find(id);
        if (it == by_id.end()) return std::nullopt;
        return handles[it->second];
    }

    // Unlinks the entry from the id table and the counts and drops its word references; the record
    // itself stays until the next rebuild. A main entry is also flagged, since the postings still
    // list it. Killing the same record twice returns early the second time.
    void kill(std::uint32_t r) {
        Record& rec = records[r];
        if (!rec.entry) return;
        by_id.erase(rec.entry->id);
        free_handles.push_back(rec.handle);
        for_each_token(r, [&](std::uint32_t w, std::uint32_t) { --words[w].refs; });
        --provider_sizes[rec.provider];
        --live;
        rec.entry.reset();
        if (r < main_count) {
            dead[r] = 1;
            ++dead_in_main;
        }
    }

    // An existing entry with the same id is replaced, unless provider and content are unchanged,
    // in which case nothing moves. The new entry always lands in the delta; its words are
    // interned, sorted by id and merged to one token per word with the union of its flags.
    // Example: title "Open Open" yields one token with kInTitle | kFirst.
    void put(std::uint32_t provider, Prepared p) {
        if (auto r = find(p.entry.id)) {
            const Record& old = records[*r];
            if (old.provider == provider && same_entry(*old.entry, p.entry)) return;
            kill(*r);
        }
        Record rec;
        rec.provider = provider;
        rec.title_words = static_cast<std::uint16_t>(std::min<std::size_t>(p.title.size(), 0xFFFF));
        auto from = static_cast<std::uint32_t>(tokens.size());
        for (std::size_t i = 0; i < p.title.size(); ++i) {
            if (i) rec.title_key.push_back(' ');
            rec.title_key += p.title[i];
            tokens.push_back({intern(p.title[i]), kInTitle | (i == 0 ? kFirst : 0)});
        }
        for (const auto& w : p.other) tokens.push_back({intern(w), 0});
        auto run = tokens.begin() + from;
        // Sorting by id only groups duplicates together; rank order is made in the rebuild.
        std::sort(run, tokens.end(), [](Token a, Token b) { return a.word < b.word; });
        auto last = run;  // one token per word, its flags merged
        for (auto t = run; t != tokens.end(); ++t) {
            if (last != run && (last - 1)->word == t->word) {
                (last - 1)->flags |= t->flags;
            } else {
                *last++ = *t;
            }
        }
        tokens.erase(last, tokens.end());
        // After the merge each word appears once per entry, so refs counts entries.
        for (std::size_t k = from; k < tokens.size(); ++k) {
            ++words[tokens[k].word].refs;
            tokens[k].rank = words[tokens[k].word].rank;
        }
        rec.tokens = from;
        rec.tokens_end = static_cast<std::uint32_t>(tokens.size());
        rec.entry = std::make_shared<const Entry>(std::move(p.entry));
        auto r = static_cast<std::uint32_t>(records.size());
        records.push_back(std::move(rec));
        // Pushing a new handle onto the free list lets the lines below take a handle the same way
        // in both cases.
        if (free_handles.empty()) {
            free_handles.push_back(static_cast<std::uint32_t>(handles.size()));
            handles.push_back(kNone);
        }
        records.back().handle = free_handles.back();
        free_handles.pop_back();
        handles[records.back().handle] = r;
        by_id.emplace(records.back().entry->id, records.back().handle);
        ++provider_sizes[provider];
        ++live;
    }

    // Title key first, id on ties, so live entries with distinct ids are totally ordered; both
    // records must be live because their entries are read.
    bool title_less(std::uint32_t a, std::uint32_t b) const {
        const Record& x = records[a];
        const Record& y = records[b];
        if (int c = x.title_key.compare(y.title_key); c != 0) return c < 0;
        return x.entry->id < y.entry->id;
    }

    // pending counts every delta record, killed ones included, plus the flagged main entries.
    // Example: with 32768 main entries the threshold is 2048, so the 2049th pending change
    // rebuilds.
    void maybe_rebuild() {
        std::size_t pending = records.size() - main_count + dead_in_main;
        if (pending > std::max(kMinPending, main_count / 16)) rebuild();
    }

    // Vocabulary, then entries, then postings, in that order, since each step uses the ranks or
    // numbering of the one before. Killed records are dropped, the rest renumbered with their
    // handles following, and the token arena emptied.
    void rebuild() {
        // The vocabulary: surviving words of the old one merged with the fresh ones, in text order.
        std::vector<std::uint32_t> old_vocab = std::move(vocab);
        auto by_text = [&](std::uint32_t a, std::uint32_t b) { return words[a].text < words[b].text; };
        std::vector<std::uint32_t> kept, unused, fresh;
        kept.reserve(old_vocab.size());
        // Old words no live entry uses are freed here, their ids returned for intern to reuse.
        for (std::uint32_t w : old_vocab) (words[w].refs ? kept : unused).push_back(w);
        for (std::uint32_t w : unused) release_word(w);
        // Fresh words already dropped by every entry that used them are freed without ever getting
        // a rank.
        for (std::uint32_t w : fresh_words) {
            if (words[w].refs) {
                fresh.push_back(w);
            } else {
                release_word(w);
            }
        }
        fresh_words.clear();
        std::sort(fresh.begin(), fresh.end(), by_text);
        vocab.clear();
        vocab.reserve(kept.size() + fresh.size());
        // Merging keeps the old words in their relative order, which lets old rank lists be
        // remapped below without sorting.
        std::merge(kept.begin(), kept.end(), fresh.begin(), fresh.end(), std::back_inserter(vocab), by_text);
        for (std::size_t i = 0; i < vocab.size(); ++i) words[vocab[i]].rank = static_cast<std::uint32_t>(i);

        // The entries in title order: the old main part is sorted already.
        std::vector<std::uint32_t> old_main, delta;
        // Old main records come out in ascending index, which is already title order, so only the
        // delta needs sorting.
        for (std::uint32_t r = 0; r < records.size(); ++r)
            if (records[r].entry) (r < main_count ? old_main : delta).push_back(r);
        std::sort(delta.begin(), delta.end(), [&](std::uint32_t a, std::uint32_t b) { return title_less(a, b); });
        std::vector<std::uint32_t> order;
        order.reserve(old_main.size() + delta.size());
        std::merge(old_main.begin(), old_main.end(), delta.begin(), delta.end(), std::back_inserter(order),
                   [&](std::uint32_t a, std::uint32_t b) { return title_less(a, b); });

        std::vector<Record> next;
        next.reserve(order.size());
        // Reuses the buffer kept by the previous rebuild instead of allocating one.
        std::vector<std::uint32_t> next_off{0}, next_words = std::move(spare);
        next_off.reserve(order.size() + 1);
        next_words.clear();
        next_words.reserve(entry_words.size() + tokens.size());
        title_words.assign(order.size(), 0);
        for (std::uint32_t r : order) {
            Record& rec = records[r];
            std::size_t from = next_words.size();
            if (r < main_count) {
                // Old ranks map to new ones in the same order: the list stays sorted.
                for (std::uint32_t k = words_off[r]; k < words_off[r + 1]; ++k)
                    next_words.push_back(words[old_vocab[entry_words[k] >> 2]].rank << 2 | (entry_words[k] & 3));
            } else {
                // A delta token run is ordered by word id, so its new ranks are sorted below for
                // score_main's binary search.
                for (std::uint32_t k = rec.tokens; k < rec.tokens_end; ++k)
                    next_words.push_back(words[tokens[k].word].rank << 2 | tokens[k].flags);
                std::sort(next_words.begin() + static_cast<std::ptrdiff_t>(from), next_words.end());
                rec.tokens = rec.tokens_end = 0;
            }
            next_off.push_back(static_cast<std::uint32_t>(next_words.size()));
            title_words[next.size()] = rec.title_words;
            // The handle follows the record to its new index, which keeps by_id valid without
            // touching the table.
            handles[rec.handle] = static_cast<std::uint32_t>(next.size());
            next.push_back(std::move(rec));
        }
        records = std::move(next);
        tokens.clear();
        words_off = std::move(next_off);
        // The old rank lists become spare: below they serve as the counting cursor, and the next
        // rebuild reuses their capacity.
        spare = std::move(entry_words);
        entry_words = std::move(next_words);
        main_count = records.size();
        dead.assign(main_count, 0);
        dead_in_main = 0;

        // Postings, by counting.
        post_off.assign(vocab.size() + 1, 0);
        // Counting into the slot after each rank lets the prefix sum below turn counts into start
        // offsets. Example: ranks used 2, 1 and 3 times give post_off 0, 2, 3, 6.
        for (std::uint32_t w : entry_words) ++post_off[(w >> 2) + 1];
        for (std::size_t i = 1; i < post_off.size(); ++i) post_off[i] += post_off[i - 1];
        std::vector<std::uint32_t>& cursor = spare;
        cursor.assign(post_off.begin(), post_off.end() - 1);
        postings.resize(entry_words.size());
        // Entries are walked in ascending order, so each word's postings come out sorted by entry.
        for (std::uint32_t r = 0; r < main_count; ++r)
            for (std::uint32_t k = words_off[r]; k < words_off[r + 1]; ++k)
                postings[cursor[entry_words[k] >> 2]++] = r << 2 | (entry_words[k] & 3);
    }

    // The first search finds lo, the first word not below t. Words starting with t sort together
    // from lo, so starts_with is true and then false past them, and the second search finds hi.
    // Example: vocabulary app, apple, apply, bar: "app" gives [0, 3) with exact 0, "ap" the same
    // range with no exact, "c" the empty [4, 4).
    Range range_of(std::string_view t) const {
        Range g{t};
        auto text = [&](std::size_t rank) { return words[vocab[rank]].text; };
        std::size_t lo = 0, hi = vocab.size();
        while (lo < hi) {
            std::size_t mid = lo + (hi - lo) / 2;
            if (text(mid) < t) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        std::size_t end = vocab.size();
        hi = lo;
        while (hi < end) {  // the words starting with t follow lo without a gap
            std::size_t mid = hi + (end - hi) / 2;
            if (text(mid).starts_with(t)) {
                hi = mid + 1;
            } else {
                end = mid;
            }
        }
        g.lo = static_cast<std::uint32_t>(lo);
        g.hi = static_cast<std::uint32_t>(hi);
        if (lo < hi && text(lo) == t) g.exact = g.lo;
        return g;
    }

    // Higher score first; on equal scores two main entries compare by index, which is title order,
    // so only delta entries need the string comparison.
    bool better(const Candidate& a, const Candidate& b) const {
        if (a.score != b.score) return a.score > b.score;
        if (a.record < main_count && b.record < main_count) return a.record < b.record;
        return title_less(a.record, b.record);
    }

    // Ordered by better, the heap keeps its worst candidate at the front, so once it holds limit
    // candidates a new one only enters by replacing that worst one.
    void offer(std::vector<Candidate>& heap, std::size_t limit, Candidate c) const {
        auto cmp = [this](const Candidate& a, const Candidate& b) { return better(a, b); };
        if (heap.size() < limit) {
            heap.push_back(c);
            std::push_heap(heap.begin(), heap.end(), cmp);
        } else if (better(c, heap.front())) {
            std::pop_heap(heap.begin(), heap.end(), cmp);
            heap.back() = c;
            std::push_heap(heap.begin(), heap.end(), cmp);
        }
    }

    // Scores a main entry by its rank list; nullopt when a typed word matches none of its words.
    std::optional<std::uint64_t> score_main(std::uint32_t r, const std::vector<Range>& typed) const {
        std::uint32_t title = 0, exact = 0;
        bool first = false;
        const std::uint32_t* begin = entry_words.data() + words_off[r];
        const std::uint32_t* end = entry_words.data() + words_off[r + 1];
        for (const Range& g : typed) {
            // The rank list is sorted by rank << 2 | flags, so lower_bound on g.lo << 2 finds the
            // entry's first word at or after the range; if that lies at or past hi, no word of the
            // entry starts with the typed word.
            const std::uint32_t* p = std::lower_bound(begin, end, g.lo << 2);
            if (p == end || (*p >> 2) >= g.hi) return std::nullopt;
            std::uint32_t bits = 0;
            // Several words of the entry may share the prefix, so their flags are ORed.
            for (; p != end && (*p >> 2) < g.hi; ++p) {
                bits |= *p & 3;
                if ((*p >> 2) == g.exact && (*p & kInTitle)) bits |= kExact;
            }
            // Adds one per typed word found in the title, since kInTitle is 1, not one per
            // matching title word.
            title += bits & kInTitle;
            exact += (bits & kExact) ? 1 : 0;
            first = first || (bits & kFirst);
        }
        return score_of(title, exact, first, title_words[r]);
    }

    // Scores like score_main by scanning the entry's token run for each typed word. A token with a
    // rank compares it against the range; a token of a word interned since the rebuild has no rank
    // and no place in vocab, so it compares by text.
    std::optional<std::uint64_t> score_delta(std::uint32_t r, const std::vector<Range>& typed) const {
        std::uint32_t title = 0, exact = 0;
        bool first = false;
        for (const Range& g : typed) {
            bool found = false;
            std::uint32_t bits = 0;
            for (std::uint32_t k = records[r].tokens; k < records[r].tokens_end; ++k) {
                const Token& t = tokens[k];
                bool match, equal;
                if (t.rank != kNone) {
                    match = t.rank >= g.lo && t.rank < g.hi;
                    equal = t.rank == g.exact;
                } else {
                    std::string_view w = words[t.word].text;
                    match = w.starts_with(g.text);
                    equal = match && w.size() == g.text.size();
                }
                if (!match) continue;
                found = true;
                bits |= t.flags;
                if (equal && (t.flags & kInTitle)) bits |= kExact;
            }
            if (!found) return std::nullopt;
            title += bits & kInTitle;
            exact += (bits & kExact) ? 1 : 0;
            first = first || (bits & kFirst);
        }
        return score_of(title, exact, first, records[r].title_words);
    }

    // Scores only main entries. An empty range means no main entry holds that typed word, so it
    // returns at once and leaves the delta to query.
    void search_main(const std::vector<Range>& typed, std::size_t limit, Scratch& s) const {
        for (const Range& g : typed)
            if (g.lo == g.hi) return;
        // Shifting leaves the low three bits free for kInTitle, kFirst and kExact.
        const std::uint32_t stamp = s.stamp << 3;
        if (typed.size() == 1) {
            // One word: the postings carry all the ranking needs.
            const Range& g = typed.front();
            // An entry with several words in the range shows up once per word, so its mark
            // collects their bits and touched lists it once.
            for (std::uint32_t rank = g.lo; rank < g.hi; ++rank) {
                std::uint32_t exact = rank == g.exact ? kExact : 0;
                for (std::uint32_t k = post_off[rank]; k < post_off[rank + 1]; ++k) {
                    std::uint32_t p = postings[k];
                    std::uint32_t r = p >> 2;
                    // kExact only counts where the equal word sits in the title, as in score_main
                    // and score_delta.
                    std::uint32_t bits = (p & 3) | ((p & kInTitle) ? exact : 0);
                    std::uint32_t& m = s.mark[r];
                    if ((m & ~7u) != stamp) {
                        m = stamp | bits;
                        s.touched.push_back(r);
                    } else {
                        m |= bits;
                    }
                }
            }
            for (std::uint32_t r : s.touched) {
                // Dead entries still appear in the postings and get marked; they are dropped only
                // here.
                if (dead[r]) continue;
                std::uint32_t bits = s.mark[r] & 7;
                offer(s.heap, limit,
                      {score_of(bits & kInTitle, (bits & kExact) ? 1 : 0, bits & kFirst, title_words[r]), r});
            }
            return;
        }
        // Several words: walk the rarest one's postings and check the others on each entry.
        const Range* driver = &typed.front();
        for (const Range& g : typed)
            if (post_off[g.hi] - post_off[g.lo] < post_off[driver->hi] - post_off[driver->lo]) driver = &g;
        for (std::uint32_t k = post_off[driver->lo]; k < post_off[driver->hi]; ++k) {
            std::uint32_t r = postings[k] >> 2;
            // The mark is the bare stamp here; it stops an entry that appears under several ranks
            // of the driver from being scored twice.
            if (dead[r] || s.mark[r] == stamp) continue;
            s.mark[r] = stamp;
            if (auto score = score_main(r, typed)) offer(s.heap, limit, {*score, r});
        }
    }

    // Each typed word is placed in the main vocabulary once; the main index is searched through
    // its postings, then every live delta record is scanned. sort_heap with better puts the best
    // hit first.
    std::vector<Hit> query(const std::vector<std::string>& typed_words, std::size_t limit) const {
        std::vector<Range> typed;
        typed.reserve(typed_words.size());
        for (const auto& t : typed_words) typed.push_back(range_of(t));
        Scratch& s = scratch;
        s.begin(records.size());
        search_main(typed, limit, s);
        for (auto r = static_cast<std::uint32_t>(main_count); r < records.size(); ++r) {
            if (!records[r].entry) continue;
            if (auto score = score_delta(r, typed)) offer(s.heap, limit, {*score, r});
        }
        std::sort_heap(s.heap.begin(), s.heap.end(), [this](const Candidate& a, const Candidate& b) { return better(a, b); });
        std::vector<Hit> hits;
        hits.reserve(s.heap.size());
        for (const Candidate& c : s.heap)
            hits.push_back({provider_names[records[c.record].provider], records[c.record].entry, c.score});
        return hits;
    }
};

// turn_ is held while waiting for the exclusive lock and until the write ends. Readers pass
// through turn_ before taking the shared lock, so once a writer waits, new readers queue behind it
// instead of starving it.
class SearchCatalog::WriteLock {
public:
    explicit WriteLock(const SearchCatalog& c) : turn_(c.turn_), lock_(c.mutex_) {}

private:
    std::scoped_lock<std::mutex> turn_;
    std::unique_lock<std::shared_mutex> lock_;
};

class SearchCatalog::ReadLock {
public:
    explicit ReadLock(const SearchCatalog& c) {
        // turn is released as soon as the shared lock is held, so readers only hold each other up
        // briefly.
        std::scoped_lock turn(c.turn_);
        lock_ = std::shared_lock(c.mutex_);
    }

private:
    std::shared_lock<std::shared_mutex> lock_;
};

SearchCatalog::SearchCatalog() : index_(std::make_unique<Index>()) {}
SearchCatalog::~SearchCatalog() = default;

SearchCatalog& SearchCatalog::global() {
    // Never destroyed: handles held by other statics may still clear their entries at exit.
    static SearchCatalog* catalog = new SearchCatalog;
    return *catalog;
}

// Normalising before the lock keeps readers from waiting on it.
void SearchCatalog::insert(std::string_view provider, Entry entry) {
    Prepared p = prepare(std::move(entry));
    WriteLock lock(*this);
    index_->put(index_->provider_index(provider), std::move(p));
    index_->maybe_rebuild();
}

bool SearchCatalog::remove(std::string_view id) {
    WriteLock lock(*this);
    auto r = index_->find(id);
    if (!r) return false;
    index_->kill(*r);
    index_->maybe_rebuild();
    return true;
}

// Succeeds only if the id belongs to that provider; an unknown provider returns false without
// being created.
bool SearchCatalog::remove(std::string_view provider, std::string_view id) {
    WriteLock lock(*this);
    auto p = index_->find_provider(provider);
    auto r = index_->find(id);
    if (!p || !r || index_->records[*r].provider != *p) return false;
    index_->kill(*r);
    index_->maybe_rebuild();
    return true;
}

void SearchCatalog::set_entries(std::string_view provider, std::vector<Entry> entries) {
    // The last of several entries with one id wins, as if inserted one after another.
    std::vector<bool> wins(entries.size());
    {
        std::unordered_map<std::string_view, std::size_t> last;
        for (std::size_t i = 0; i < entries.size(); ++i) last[entries[i].id] = i;
        // Only the last index of each id is set.
        for (auto [id, i] : last) wins[i] = true;
    }
    std::vector<Prepared> prepared;
    prepared.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (wins[i]) prepared.push_back(prepare(std::move(entries[i])));
    std::unordered_set<std::string_view> keep;
    // These views point into the prepared entries, which are not moved until the kill loop below
    // is done.
    for (const auto& p : prepared) keep.insert(p.entry.id);

    WriteLock lock(*this);
    Index& x = *index_;
    std::uint32_t p = x.provider_index(provider);
    // Only entries missing from the new list are killed; those still listed are left for put,
    // which skips unchanged ones and so keeps them in the main index.
    for (auto r = static_cast<std::uint32_t>(0); r < x.records.size(); ++r)
        if (x.records[r].entry && x.records[r].provider == p && !keep.contains(x.records[r].entry->id)) x.kill(r);
    for (auto& e : prepared) x.put(p, std::move(e));
    x.maybe_rebuild();
}

// An unknown or empty provider returns before the full scan of records.
void SearchCatalog::clear(std::string_view provider) {
    WriteLock lock(*this);
    Index& x = *index_;
    auto p = x.find_provider(provider);
    if (!p || x.provider_sizes[*p] == 0) return;
    for (auto r = static_cast<std::uint32_t>(0); r < x.records.size(); ++r)
        if (x.records[r].entry && x.records[r].provider == *p) x.kill(r);
    x.maybe_rebuild();
}

std::size_t SearchCatalog::size() const {
    ReadLock lock(*this);
    return index_->live;
}

std::size_t SearchCatalog::size(std::string_view provider) const {
    ReadLock lock(*this);
    auto p = index_->find_provider(provider);
    return p ? index_->provider_sizes[*p] : 0;
}

// Duplicate typed words are removed, so "open open" scores like "open"; splitting happens outside
// the lock.
std::vector<Hit> SearchCatalog::query(std::string_view typed, std::size_t limit) const {
    if (limit == 0) return {};
    std::vector<std::string> words = detail::words_of(typed);
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    if (words.empty()) return {};
    ReadLock lock(*this);
    return index_->query(words, limit);
}

provider::provider(SearchCatalog& catalog, std::string name) : catalog_(&catalog), name_(std::move(name)) {}

// The moved-from provider has no catalogue, so its destructor and methods do nothing.
provider::provider(provider&& other) noexcept
    : catalog_(std::exchange(other.catalog_, nullptr)), name_(std::move(other.name_)) {}

// This provider's own entries are cleared before it takes over the other's catalogue and name.
provider& provider::operator=(provider&& other) noexcept {
    if (this != &other) {
        if (catalog_) catalog_->clear(name_);
        catalog_ = std::exchange(other.catalog_, nullptr);
        name_ = std::move(other.name_);
    }
    return *this;
}

// Destroying the provider removes all its entries from the catalogue.
provider::~provider() {
    if (catalog_) catalog_->clear(name_);
}

void provider::insert(Entry entry) {
    if (catalog_) catalog_->insert(name_, std::move(entry));
}

bool provider::remove(std::string_view id) { return catalog_ && catalog_->remove(name_, id); }

void provider::set_entries(std::vector<Entry> entries) {
    if (catalog_) catalog_->set_entries(name_, std::move(entries));
}

void provider::clear() {
    if (catalog_) catalog_->clear(name_);
}

std::size_t provider::size() const { return catalog_ ? catalog_->size(name_) : 0; }

// Each part as a netstring, "<length>:<bytes>,": the name first, then the arguments.
std::string encode_action(std::string_view name, const std::vector<std::string>& args) {
    // Example: name "open" with args {"a b"} gives "4:open,3:a b,"; lengths count bytes.
    std::string out;
    auto add = [&](std::string_view part) {
        out += std::to_string(part.size());
        out.push_back(':');
        out.append(part);
        out.push_back(',');
    };
    add(name);
    for (const auto& a : args) add(a);
    return out;
}

// Reads the parts encode_action writes; any malformed part rejects the whole text.
std::optional<Action> decode_action(std::string_view text) {
    std::vector<std::string> parts;
    while (!text.empty()) {
        std::size_t colon = text.find(':');
        // A missing length, or one longer than 19 digits, is rejected.
        if (colon == std::string_view::npos || colon == 0 || colon > 19) return std::nullopt;
        if (text[0] == '0' && colon > 1) return std::nullopt;  // one spelling per length
        std::size_t length = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + colon, length);
        if (ec != std::errc{} || end != text.data() + colon) return std::nullopt;
        text.remove_prefix(colon + 1);
        // The bytes and their closing comma must both fit in what remains.
        if (length >= text.size() || text[length] != ',') return std::nullopt;
        parts.emplace_back(text.substr(0, length));
        text.remove_prefix(length + 1);
    }
    // Empty text yields no parts and is rejected; "0:," is accepted as an empty name.
    if (parts.empty()) return std::nullopt;
    Action a;
    a.name = std::move(parts.front());
    a.args.assign(std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
    return a;
}

// Uses the same splitting and single spaces as a record's title_key. Example: "Open  File!" gives
// "open file".
std::string fold_text(std::string_view text) {
    std::string out;
    for (const auto& w : detail::words_of(text)) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

}  // namespace orvo_ui::search
