/*
 * Checks the search catalogue from the outside: entries inserted under a provider name are found
 * when every typed word is a prefix of some word of the title, description or terms, after case,
 * accents and compatibility forms are folded, and hits come back ranked. The tests cover
 * replacement and removal by id, per-provider sets and clearing, the scoped provider handle, and a
 * long random run checked against a plain ASCII model. They also cover readers querying while one
 * writer changes the catalogue, and the round trip of action addresses through encode_action and
 * decode_action. The helpers below turn hits into id lists or sets, so expectations compare
 * directly.
 */
#include <orvo_ui/search.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <latch>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <tuple>

using namespace orvo_ui::search;

namespace {

// Description and terms default to empty, so a case spells out only the fields it means to search.
Entry entry(std::string id, std::string title, std::string description = {}, std::vector<std::string> terms = {}) {
    Entry e;
    e.id = std::move(id);
    e.title = std::move(title);
    e.description = std::move(description);
    e.terms = std::move(terms);
    return e;
}

// Keeps hit order, so it is used wherever ranking is checked; it reads h.entry, so every hit must
// carry a non-null entry.
std::vector<std::string> ids(const std::vector<Hit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.entry->id);
    return out;
}

// Drops order, for cases that only check which entries match and not how they rank.
std::set<std::string> id_set(const std::vector<Hit>& hits) {
    auto v = ids(hits);
    return {v.begin(), v.end()};
}

TEST(SearchCatalog, MatchesEveryTypedWordAsAPrefixAfterFoldingCaseAndAccents) {
    SearchCatalog c;
    c.insert("P", entry("uebersicht", "Übersicht 2024"));
    c.insert("P", entry("strasse", "Hauptstraße 5"));
    c.insert("P", entry("report", "Quarterly Report 2024 – Über\u00ADsicht.pdf"));
    c.insert("P", entry("img", "IMG_20230514_1432.jpg"));
    // Fullwidth letters and the "fi" ligature; the "full file" case expects them to fold to plain
    // "full" and "file".
    c.insert("P", entry("wide", "\uFF26\uFF55\uFF4C\uFF4C width ﬁle"));
    c.insert("P", entry("path", "plan.txt", "~/Projects/Orvo", {"/home/ana/Projects/Orvo/plan.txt"}));
    // The title has bytes that are not valid UTF-8; the "caf menu" case expects them to act only
    // as word separators, not to drop the entry or the words around them.
    c.insert("P", entry("broken", "caf\xC3 menu\xFF"));
    c.insert("P", entry("resume", "Résumé ÉCOLE"));

    struct Case {
        const char* typed;
        std::set<std::string> expected;
    };
    // The last three cases give no hits: a query with no words in it matches nothing rather than
    // everything.
    const Case cases[] = {
        {"uber", {"uebersicht", "report"}},
        {"ÜBER", {"uebersicht", "report"}},
        {"übersicht", {"uebersicht", "report"}},
        {"UBERSICHT 2024", {"uebersicht", "report"}},
        {"hauptstrasse", {"strasse"}},
        {"HAUPTSTRASSE", {"strasse"}},
        {"hauptstraße", {"strasse"}},
        {"résumé", {"resume"}},
        {"resume ecole", {"resume"}},
        {"img 2023", {"img"}},
        {"2023 img", {"img"}},                // any order
        {"img_2023", {"img"}},                // typed separators split too
        {"1432", {"img"}},
        {"2024 quarterly", {"report"}},
        {"report 2025", {}},                  // every word must match
        {"port", {}},                         // an infix is not a prefix
        {"sicht", {}},                        // the soft hyphen in "Über­sicht" splits nothing
        {"full file", {"wide"}},              // compatibility forms: full width, ligature
        {"proj orvo", {"path"}},              // description and terms are searched
        {"home ana plan", {"path"}},
        {"caf menu", {"broken"}},             // invalid UTF-8 only separates
        {"", {}},
        {"   ", {}},
        {" – ._ ", {}},
    };
    // A limit of 50 is above the number of entries, so the limit never cuts a result in these
    // cases.
    for (const auto& k : cases) EXPECT_EQ(id_set(c.query(k.typed, 50)), k.expected) << k.typed;
}

TEST(SearchCatalog, RanksTitleExactFirstWordShortThenAlphabetically) {
    SearchCatalog c;
    c.insert("P", entry("desc", "Notes", "report of the week"));
    c.insert("P", entry("later", "Annual Report"));
    c.insert("P", entry("long", "Report summary final"));
    c.insert("P", entry("short", "Report"));
    // For "rep" this comes first even though "rep" is its second title word: an exact word match
    // outranks a first-word prefix, which is why it beats "short".
    c.insert("P", entry("exact-later", "Quarterly rep"));
    c.insert("P", entry("b", "Reporting"));
    // Same title as "b", so the two tie on every other key and the id decides: "a" before "b".
    c.insert("P", entry("a", "Reporting"));
    c.insert("P", entry("alpha", "Reportage"));
    // Under provider Q and matched only through the term path, so it ranks after every title
    // match; it still comes before "desc" because the folded title "misc" sorts before "notes".
    c.insert("Q", entry("term", "Misc", "", {"/srv/rep/x"}));
    c.insert("P", entry("weekly", "Weekly notes"));

    struct Case {
        const char* typed;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        // exact beats prefix; first word beats later; shorter first; then title, then id; title beats description
        {"rep", {"exact-later", "short", "alpha", "a", "b", "long", "later", "term", "desc"}},
        {"report", {"short", "long", "later", "alpha", "a", "b", "desc"}},
        {"reporting", {"a", "b"}},
        // two typed words in the title beat one in the title and one in the description
        {"week notes", {"weekly", "desc"}},
        {"report annual", {"later"}},
        {"rep quarterly", {"exact-later"}},
    };
    // The ranked order is compared in full, not as a set.
    for (const auto& k : cases) EXPECT_EQ(ids(c.query(k.typed, 50)), k.order) << k.typed;

    // Besides the order, scores must be non-increasing and each hit must name the provider it came
    // from: the last two "rep" hits are "term" (Q) then "desc" (P).
    auto hits = c.query("rep", 50);
    for (std::size_t i = 1; i < hits.size(); ++i) EXPECT_GE(hits[i - 1].score, hits[i].score);
    EXPECT_EQ(hits.back().provider, "P");
    EXPECT_EQ(hits[hits.size() - 2].provider, "Q");
}

TEST(SearchCatalog, ReplacesRemovesAndLimits) {
    SearchCatalog c;
    c.insert("P", entry("x", "Alpha"));
    // This hit is taken before "x" is replaced, to check below that a hit still reads the entry it
    // matched.
    auto old = c.query("alpha", 5);
    c.insert("P", entry("x", "Beta"));
    EXPECT_EQ(c.size(), 1u);
    EXPECT_TRUE(c.query("alpha", 5).empty());
    EXPECT_EQ(ids(c.query("beta", 5)), std::vector<std::string>{"x"});
    ASSERT_EQ(old.size(), 1u);
    // After the replacement the old hit still reads "Alpha", so a hit does not follow later
    // changes to its id.
    EXPECT_EQ(old[0].entry->title, "Alpha");  // a hit keeps its entry

    // An id is unique across providers: inserting it under Q takes it away from P instead of
    // adding a second entry.
    c.insert("Q", entry("x", "Beta"));  // the same id moves to another provider
    EXPECT_EQ(c.size("P"), 0u);
    EXPECT_EQ(c.size("Q"), 1u);
    EXPECT_EQ(c.query("beta", 5).at(0).provider, "Q");

    // The two-argument remove only succeeds when the id belongs to that provider; the one-argument
    // form removes by id alone.
    EXPECT_FALSE(c.remove("P", "x"));  // not P's
    EXPECT_TRUE(c.remove("Q", "x"));
    EXPECT_FALSE(c.remove("x"));
    EXPECT_TRUE(c.query("beta", 5).empty());

    // Ids n0..n9 get titles "Note 9".."Note 0"; all tie on every key but the folded title, so
    // "note 0" (n9), "note 1" (n8), "note 2" (n7) lead.
    for (int i = 0; i < 10; ++i) c.insert("P", entry("n" + std::to_string(i), "Note " + std::to_string(9 - i)));
    auto three = c.query("note", 3);
    EXPECT_EQ(ids(three), (std::vector<std::string>{"n9", "n8", "n7"}));
    // A limit of 0 yields nothing and SIZE_MAX returns all ten, so the limit is not used in
    // arithmetic that could overflow.
    EXPECT_TRUE(c.query("note", 0).empty());
    EXPECT_EQ(c.query("note", SIZE_MAX).size(), 10u);
    EXPECT_TRUE(c.remove("n9"));
    EXPECT_EQ(ids(c.query("note", 1)), std::vector<std::string>{"n8"});
}

TEST(SearchCatalog, SetEntriesReplacesOnlyThatProvidersSet) {
    SearchCatalog c;
    c.set_entries("Places", {entry("home", "Home"), entry("docs", "Documents"), entry("music", "Music")});
    c.set_entries("Other", {entry("o", "Documents archive")});
    // This replaces the whole Places set: "home" and "music" go, "o" under Other stays, and of the
    // two "pics" entries only the later one, "Photos", is kept.
    c.set_entries("Places", {entry("docs", "Documents"), entry("pics", "Pictures"), entry("pics", "Photos")});
    EXPECT_EQ(c.size("Places"), 2u);
    EXPECT_EQ(c.size("Other"), 1u);
    EXPECT_EQ(c.size(), 3u);
    EXPECT_TRUE(c.query("home", 9).empty());
    EXPECT_TRUE(c.query("pictures", 9).empty());                             // the last of one id wins
    EXPECT_EQ(ids(c.query("photos", 9)), std::vector<std::string>{"pics"});
    // "docs" comes first because its title "Documents" has one word and "o" has two.
    EXPECT_EQ(ids(c.query("doc", 9)), (std::vector<std::string>{"docs", "o"}));

    c.clear("Places");
    EXPECT_EQ(c.size(), 1u);
    EXPECT_EQ(ids(c.query("doc", 9)), std::vector<std::string>{"o"});
    // Clearing a provider that holds nothing is a no-op.
    c.clear("Nobody");
    EXPECT_EQ(c.size(), 1u);
}

TEST(SearchProvider, WritesUnderItsNameAndClearsWhenItGoes) {
    SearchCatalog c;
    c.insert("Other", entry("keep", "Plan B"));
    {
        // The handle writes into c under the name "Places" and, when it is destroyed, clears what
        // that name holds.
        provider places(c, "Places");
        places.set_entries({entry("a", "Plan A"), entry("keep2", "Plan C")});
        places.insert(entry("d", "Plan D"));
        EXPECT_EQ(places.size(), 3u);
        EXPECT_FALSE(places.remove("keep"));  // another provider's entry
        EXPECT_TRUE(places.remove("d"));
        // A move hands the name and the registration to the new handle; the counts below show
        // "places" then writes nothing.
        provider moved = std::move(places);
        EXPECT_EQ(moved.name(), "Places");
        EXPECT_EQ(moved.size(), 2u);
        places.insert(entry("ignored", "Plan Z"));  // a moved-from handle does nothing
        EXPECT_EQ(c.size(), 3u);
    }
    // Once the scope ends, the moved-to handle has cleared Places, and only the Other provider's
    // "keep" still answers.
    EXPECT_EQ(ids(c.query("plan", 9)), std::vector<std::string>{"keep"});
}

// A straightforward model of the documented matching and ranking over ASCII text.
struct Model {
    // One catalogue entry as the model sees it; the map key is the id, so inserting an existing id
    // replaces the item, as the catalogue does.
    struct Item {
        std::string provider, title, description;
        std::vector<std::string> terms;
    };
    std::map<std::string, Item> items;

    // Lower-cases ASCII letter and digit runs and treats every other byte as a separator,
    // including each byte of a UTF-8 en dash.
    static std::vector<std::string> split(const std::string& s) {
        std::vector<std::string> out;
        std::string w;
        for (char ch : s) {
            if (std::isalnum(static_cast<unsigned char>(ch))) {
                w.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
            } else if (!w.empty()) {
                out.push_back(std::move(w));
                w.clear();
            }
        }
        if (!w.empty()) out.push_back(w);
        return out;
    }

    // Computes the same order the catalogue should give, using a sort key instead of scores.
    std::vector<std::string> query(const std::string& typed, std::size_t limit) const {
        auto t = split(typed);
        // Repeated typed words are merged, so "alpha alpha" ranks like "alpha".
        std::sort(t.begin(), t.end());
        t.erase(std::unique(t.begin(), t.end()), t.end());
        using Key = std::tuple<int, int, int, std::size_t, std::string, std::string>;
        std::vector<Key> keys;
        for (const auto& [id, it] : items) {
            auto title = split(it.title);
            auto all = title;
            for (const auto& w : split(it.description)) all.push_back(w);
            for (const auto& term : it.terms)
                for (const auto& w : split(term)) all.push_back(w);
            int in_title = 0, exact = 0, first = 0;
            // With no typed words nothing matches, mirroring the empty-query cases above.
            bool ok = !t.empty();
            for (const auto& q : t) {
                auto pre = [&](const std::string& w) { return w.starts_with(q); };
                ok = ok && std::any_of(all.begin(), all.end(), pre);
                in_title += std::any_of(title.begin(), title.end(), pre);
                exact += std::find(title.begin(), title.end(), q) != title.end();
                // Set when any typed word is a prefix of the title's first word.
                first |= !title.empty() && pre(title[0]);
            }
            std::string key;
            // Titles tie-break on their folded words joined by spaces, not on the raw title, so
            // case and separators do not affect the order.
            for (const auto& w : title) key += (key.empty() ? "" : " ") + w;
            if (ok) keys.emplace_back(-in_title, -exact, -first, title.size(), key, id);
        }
        std::sort(keys.begin(), keys.end());
        std::vector<std::string> out;
        for (std::size_t i = 0; i < keys.size() && i < limit; ++i) out.push_back(std::get<5>(keys[i]));
        return out;
    }
};

TEST(SearchCatalog, AgreesWithAPlainModelThroughInsertsReplacementsAndRemovals) {
    // Enough entries that the catalogue rebuilds its index several times and always has some
    // entries written since the last rebuild, some of them replacing or removing indexed ones.
    const std::vector<std::string> vocabulary = {"re",   "rep",   "report", "reports", "review", "al",   "alps",
                                                 "alpha", "2023", "20230514", "2024", "a",      "b",    "plan",
                                                 "planet", "x1",  "x10",    "notes",   "img",    "orvo", "zeta"};
    // A fixed seed makes every run build the same catalogue and the same failures.
    std::mt19937 rng(7);
    auto pick = [&] { return vocabulary[rng() % vocabulary.size()]; };
    // Up to max_words vocabulary words joined by mixed separators, with the first letter sometimes
    // upper-cased, so folding and splitting are exercised.
    auto text = [&](std::size_t max_words) {
        std::string s;
        std::size_t n = rng() % (max_words + 1);
        const char* seps[] = {" ", "_", "-", ".", " – "};
        for (std::size_t i = 0; i < n; ++i) s += (i ? seps[rng() % 5] : "") + pick();
        if (rng() % 4 == 0 && !s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
        return s;
    };
    SearchCatalog c;
    Model m;
    const std::vector<std::string> queries = {"re",      "rep",      "report", "REPORT 2024", "al alp", "2023",
                                              "x1",      "a b",      "plan",   "planet re",   "zeta",   "q",
                                              "2 r a p", "img orvo", "alpha alpha"};
    auto check = [&](const char* phase) {
        ASSERT_EQ(c.size(), m.items.size()) << phase;
        for (const auto& q : queries) {
            // A limit of 7 checks that truncation keeps the top of the ranked list; 100000 checks
            // the whole list.
            for (std::size_t limit : {std::size_t{7}, std::size_t{100000}}) {
                auto got = ids(c.query(q, limit));
                auto want = m.query(q, limit);
                ASSERT_EQ(got, want) << phase << ": " << q << " limit " << limit;
            }
        }
    };
    auto put = [&](const std::string& provider, const std::string& id) {
        Model::Item it{provider, text(4), text(2), {}};
        // About half the entries get a path-like term, so matches through terms are compared too.
        if (rng() % 2) it.terms.push_back("/srv/" + text(3));
        c.insert(provider, entry(id, it.title, it.description, it.terms));
        m.items[id] = it;
    };

    // 2500 entries, one in three under Q, the rest under P.
    for (int i = 0; i < 2500; ++i) put(i % 3 ? "P" : "Q", "e" + std::to_string(i));
    check("after inserts");
    // Re-inserting existing ids under P replaces them and can move Q entries to P.
    for (int i = 0; i < 400; ++i) put("P", "e" + std::to_string(rng() % 2500));
    for (int i = 0; i < 300; ++i) {
        std::string id = "e" + std::to_string(rng() % 2500);
        // remove must report true exactly when the model actually held that id.
        EXPECT_EQ(c.remove(id), m.items.erase(id) == 1);
    }
    check("after replacements and removals");

    std::vector<Entry> q_set;
    for (int i = 0; i < 900; ++i) {
        std::string id = "q" + std::to_string(i);
        Model::Item it{"Q", text(3), "", {}};
        q_set.push_back(entry(id, it.title));
        m.items[id] = it;
    }
    // Mirrors set_entries in the model: at this point every Q entry has an "e" id, so this drops
    // Q's old set before the new q ids take its place.
    std::erase_if(m.items, [](const auto& kv) { return kv.second.provider == "Q" && kv.first[0] == 'e'; });
    c.set_entries("Q", q_set);
    check("after a provider's set was replaced");
    for (int i = 0; i < 3000; ++i) put("P", "f" + std::to_string(i));
    check("after growing");
    c.clear("P");
    std::erase_if(m.items, [](const auto& kv) { return kv.second.provider == "P"; });
    check("after clearing a provider");
}

TEST(SearchCatalog, ReadersSeeConsistentResultsWhileOneWriterWorks) {
    SearchCatalog c;
    c.insert("Fixed", entry("anchor", "Anchor report"));
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    // Each reader counts down after its first query, so the writer starts only when all three
    // readers are already querying.
    std::latch started(3);  // the writer starts once every reader is querying
    auto reader = [&] {
        // Readers keep going until the writer is done and each has done at least 50 rounds, so
        // some queries run after the last write.
        for (int rounds = 0; !done.load() || rounds < 50; ++rounds) {
            if (rounds == 1) started.count_down();
            auto hits = c.query("report", 20);
            for (std::size_t i = 0; i < hits.size(); ++i) {
                // Every title written here contains "eport" ("Report N", "Report v", "Anchor
                // report"), so a hit without it, or a score rising down the list, counts as a
                // failure.
                bool matches = hits[i].entry && hits[i].entry->title.find("eport") != std::string::npos;
                if (!matches || (i && hits[i - 1].score < hits[i].score)) failures.fetch_add(1);
            }
            // The anchor entry is never touched by the writer, so it must be found exactly once in
            // every round.
            auto fixed = c.query("anchor rep", 5);
            if (fixed.size() != 1 || fixed[0].entry->id != "anchor") failures.fetch_add(1);
            if (hits.size() > 20) failures.fetch_add(1);
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) readers.emplace_back(reader);
    started.wait();
    for (int i = 0; i < 3000; ++i) {
        // Ids wrap at 1500, so the second half of the loop replaces entries written in the first
        // half.
        c.insert("W", entry("w" + std::to_string(i % 1500), "Report " + std::to_string(i)));
        if (i % 7 == 0) c.remove("w" + std::to_string((i * 13) % 1500));
        if (i % 500 == 0) c.set_entries("V", {entry("v" + std::to_string(i), "Report v")});
    }
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ids(c.query("anchor", 5)), std::vector<std::string>{"anchor"});
}

TEST(ActionAddress, RoundTripsAnyBytesAndRejectsWhatEncodingCannotProduce) {
    using namespace std::string_literals;
    // The actions include embedded NUL bytes, empty names and arguments, the encoding's own ':'
    // and ',' characters and bytes that are not UTF-8, all of which must come back unchanged.
    const std::vector<Action> actions = {
        {"files.open", {"/home/ana/plan.txt"}},
        {"files.remote-account", {"details", "acc:1,2"}},
        {"files.open", {"a\0b"s, "", ":", ",", "0:,", "12:", "Übersicht – ファイル", "\xFF\xFE"}},
        {"", {}},
        {"name,with:separators\0"s, {}},
    };
    for (const auto& a : actions) {
        auto text = encode_action(a.name, a.args);
        auto back = decode_action(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(*back, a);
    }
    // The encoding keeps argument boundaries: two arguments differ from one argument holding the
    // comma.
    EXPECT_NE(encode_action("a", {"b", "c"}), encode_action("a", {"b,c"}));
    // No arguments and a single empty argument must encode differently.
    EXPECT_NE(encode_action("a", {}), encode_action("a", {""}));

    // Each string here is one encode_action cannot produce, so decode_action must return an empty
    // result for it.
    for (const char* bad : {"", "3:abc", "3:ab,", "03:abc,", "x:abc,", "3:abc,junk", "-1:,", ":,",
                            "99999999999999999999:a,", "1:a,2:b,"}) {
        EXPECT_FALSE(decode_action(bad)) << bad;
    }
}

}  // namespace
