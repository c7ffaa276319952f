// The search catalogue per keystroke, against the floor of a plain scan: 100,000 file-manager
// entries (titles, folders as descriptions, paths as terms); for each keystroke of a few typed
// queries, query(typed, 50) with its ranking against std::string::find over the same titles,
// lower-cased beforehand, keeping the first 50 matches. Prints medians and the ratio ours/scan.
//
// search_bench [entries] [repetitions]
#include <orvo_ui/search.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using orvo_ui::search::Entry;
using orvo_ui::search::SearchCatalog;
using Clock = std::chrono::steady_clock;

// A fixed generator, so every run measures the same catalogue.
struct Rng {
    // A nonzero seed, since xorshift never leaves an all-zero state; being fixed, every run of one
    // build generates the same catalogue.
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    // One xorshift step (shifts 13, 7, 17) on the 64-bit state, returning bits 16 to 47 of the new
    // state.
    std::uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<std::uint32_t>(s >> 16);
    }
    // Maps a draw onto 0 to n-1 by remainder, so n must not be zero.
    std::size_t below(std::size_t n) { return next() % n; }
    template <class T, std::size_t N>
    const T& pick(const T (&a)[N]) {
        return a[below(N)];
    }
};

// Two digits with a leading zero, taken modulo 100: 7 gives "07" and 123 gives "23".
std::string two(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02u", v % 100);
    return b;
}

const char* const kPeriods[] = {"Quarterly", "Annual", "Monthly", "Weekly", "Interim", "Final"};
const char* const kReportTails[] = {"Übersicht", "Zusammenfassung", "Summary", "Draft", "Final", "v2", "Review",
                                    "Präsentation", "Notes", "Appendix"};
const char* const kCompanies[] = {"Müller GmbH", "Café Olé", "Zürich AG", "Acme Corp", "Société Générale",
                                  "Nordwind", "Orvo Labs", "Łódź Sp. z o.o.", "Bäckerei Schön", "Repro Print"};
const char* const kDocs[] = {"Meeting notes", "Présentation", "Budget", "Résumé", "Plan", "Letter to",
                             "Minutes", "Proposal", "Contract", "Reise nach", "Recipe", "Receipt"};
const char* const kNames[] = {"Ana", "Jörg", "Renée", "Oskar", "Zoë", "Marta", "Rémi", "Kenji", "Ines", "Repo",
                              "Ülkü", "Björn", "Paul", "Lea", "Ravi", "Emma"};
const char* const kModules[] = {"render", "report", "parser", "search", "index", "widget", "repo", "layout",
                                "thumbnail", "transfer", "network", "replay", "trash", "archive"};
const char* const kParts[] = {"view", "model", "test", "util", "core", "io", "cache", "queue", "state", "text"};
const char* const kExts[] = {"cpp", "hpp", "py", "rs", "ts", "go"};
const char* const kProjects[] = {"orvo", "files", "atlas", "reporter", "kiwi", "umbra", "relay"};
const char* const kArtists[] = {"Röyksopp", "Air", "Bonobo", "Moderat", "Daft Punk", "Radiohead", "Sigur Rós",
                                "Portishead", "Massive Attack", "Réunion"};
const char* const kSongWords[] = {"Night", "Remind", "Eple", "Glow", "Reverie", "Kiara", "Rest", "Über", "Teardrop",
                                  "Hoppípolla", "Return", "Silence", "Blue", "Repeat", "Roads"};
const char* const kMisc[] = {"README.md", "notes.txt", "Übersicht Ärzte Köln.xlsx", "todo.org", "Makefile",
                             "Straße und Hausnummer.ods", "config.yaml", "Report template.ott"};

struct Item {
    std::string title, folder;
};

// Year, month and day are drawn for every item before the kind is chosen, so each item uses the
// same number of draws before its kind draw.
Item make_item(Rng& r, std::size_t i) {
    std::string year = std::to_string(2015 + r.below(11));
    std::string month = two(1 + r.below(12)), day = two(1 + r.below(28));
    // Out of twenty: five photos, two screenshots, three reports, two invoices, three source
    // files, two documents, two tracks and one miscellaneous file (only 19 reaches the default).
    switch (r.below(20)) {
    case 0: case 1: case 2: case 3: case 4:
        return {"IMG_" + year + month + day + "_" + two(r.below(24)) + two(r.below(60)) + ".jpg",
                "Pictures/" + year + "/" + month};
    case 5: case 6:
        return {"Screenshot from " + year + "-" + month + "-" + day + " " + two(r.below(24)) + "-" +
                    two(r.below(60)) + "-" + two(r.below(60)) + ".png",
                "Pictures/Screenshots"};
    case 7: case 8: case 9:
        return {std::string(r.pick(kPeriods)) + " Report " + year + " – " + r.pick(kReportTails) +
                    (r.below(2) ? ".pdf" : ".docx"),
                "Documents/Reports/" + year};
    case 10: case 11:
        // The number comes from the index, not the generator: item 12345 gives 1000 + 3345 =
        // "Invoice 4345".
        return {"Invoice " + std::to_string(1000 + i % 9000) + " – " + r.pick(kCompanies) + ".pdf",
                "Documents/Invoices/" + year};
    case 12: case 13: case 14:
        return {std::string(r.pick(kModules)) + "_" + r.pick(kParts) + "." + r.pick(kExts),
                std::string("Projects/") + r.pick(kProjects) + "/src/" + r.pick(kModules)};
    case 15: case 16:
        return {std::string(r.pick(kDocs)) + " " + r.pick(kNames) + " " + year + "-" + month + "-" + day +
                    (r.below(2) ? ".odt" : ".md"),
                "Documents/" + std::string(r.pick(kNames))};
    case 17: case 18: {
        std::string artist = r.pick(kArtists);
        return {two(1 + r.below(14)) + " - " + artist + " - " + r.pick(kSongWords) + " " + r.pick(kSongWords) +
                    ".flac",
                "Music/" + artist + "/Album " + std::to_string(1 + r.below(9))};
    }
    default:
        // The miscellaneous table has only eight titles, so these entries repeat the same titles
        // under different folders.
        return {r.pick(kMisc), std::string("Downloads/") + r.pick(kProjects)};
    }
}

// Lowers only the bytes A to Z; UTF-8 letters such as Ü keep their bytes, so the scan matches them
// only in the case they were typed.
std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The floor: a plain scan that neither normalises nor ranks.
std::vector<std::size_t> linear_scan(const std::vector<std::string>& lowered, const std::string& typed) {
    std::vector<std::size_t> matches;
    for (std::size_t i = 0; i < lowered.size(); ++i)
        if (lowered[i].find(typed) != std::string::npos) matches.push_back(i);
    if (matches.size() > 50) matches.resize(50);
    return matches;
}

template <class T>
void keep(const T& value) {
    // The empty asm takes the value's address and clobbers memory, so the compiler must assume the
    // result is read and cannot drop the query or scan as dead code.
    asm volatile("" : : "r"(&value) : "memory");
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // Takes the upper middle for an even count; with the default 101 repetitions it is element 50.
    return v[v.size() / 2];
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Every prefix of the typed text that ends on a whole UTF-8 character.
std::vector<std::string> keystrokes(const std::string& typed) {
    std::vector<std::string> out;
    // A byte whose top two bits are 10 continues a character, so no prefix ends there: "über"
    // yields "ü", "üb", "übe" and "über", never the lone first byte of ü.
    for (std::size_t i = 1; i <= typed.size(); ++i)
        if (i == typed.size() || (static_cast<unsigned char>(typed[i]) & 0xC0) != 0x80) out.push_back(typed.substr(0, i));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // A count that does not parse becomes 0, which the check below rejects with the usage line.
    std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    int reps = argc > 2 ? std::atoi(argv[2]) : 101;
    if (count == 0 || reps <= 0) {
        std::fprintf(stderr, "usage: search_bench [entries] [repetitions]\n");
        return 2;
    }

    Rng rng;
    std::vector<Entry> entries;
    std::vector<std::string> lowered;
    entries.reserve(count);
    lowered.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Item it = make_item(rng, i);
        Entry e;
        // The index makes each id unique, and lowered stays parallel to entries, so scan results
        // are entry indices.
        e.id = "files.record:" + std::to_string(i);
        e.title = it.title;
        e.description = "~/" + it.folder;
        // The full path is the only term, and the action opens that same path.
        e.terms = {"/home/ana/" + it.folder + "/" + it.title};
        e.action = orvo_ui::search::encode_action("files.open", {e.terms[0]});
        lowered.push_back(ascii_lower(it.title));
        entries.push_back(std::move(e));
    }

    SearchCatalog catalog;
    double slowest = 0;
    auto t0 = Clock::now();
    // slowest keeps the longest single insert, which the message reports as the one that included
    // a rebuild.
    for (auto& e : entries) {  // one by one, as pages arrive
        auto a = Clock::now();
        catalog.insert("Collaborative files", e);
        slowest = std::max(slowest, micros(Clock::now() - a));
    }
    auto t1 = Clock::now();
    std::printf("%zu entries inserted one by one in %.0f ms (%.2f us per entry; slowest, with a rebuild: %.1f ms)\n",
                catalog.size(), micros(t1 - t0) / 1000, micros(t1 - t0) / static_cast<double>(count), slowest / 1000);
    {
        std::vector<double> one;
        // Picks existing entries with the same generator after the catalogue is built, so the
        // 100,000 entries themselves stay the same from run to run.
        for (int i = 0; i < 200; ++i) {
            Entry e = entries[rng.below(count)];
            e.title += " (edited)";
            auto a = Clock::now();
            catalog.insert("Collaborative files", std::move(e));
            one.push_back(micros(Clock::now() - a));
        }
        std::printf("replacing one entry: median %.2f us\n", median(one));
    }

    const char* const typed[] = {"report 2024", "über", "img 2023", "invoice müller", "meeting notes", "repo"};
    std::printf("\n%-18s %10s %10s %7s %8s %8s\n", "keystroke", "ours us", "scan us", "ratio", "hits", "scan");
    double worst = 0;
    std::string worst_keystroke;
    for (const char* text : typed) {
        for (const std::string& k : keystrokes(text)) {
            std::string k_lower = ascii_lower(k);
            std::vector<double> ours, scan;
            std::size_t hits = 0, scanned = 0;
            // Three untimed rounds of each first, so the timed rounds start with warm caches.
            for (int w = 0; w < 3; ++w) {
                keep(catalog.query(k, 50));
                keep(linear_scan(lowered, k_lower));
            }
            // Both sides run back to back in each repetition, so noise on a shared machine falls
            // on both rather than on one series.
            for (int rep = 0; rep < reps; ++rep) {
                auto a = Clock::now();
                auto h = catalog.query(k, 50);
                auto b = Clock::now();
                auto m = linear_scan(lowered, k_lower);
                auto c = Clock::now();
                keep(h);
                keep(m);
                // hits and scanned keep the sizes from the last repetition, the same for each
                // since the inputs do not change.
                hits = h.size();
                scanned = m.size();
                ours.push_back(micros(b - a));
                scan.push_back(micros(c - b));
            }
            // The ratio is of medians, not a median of per-round ratios; worst keeps the largest
            // over every keystroke of every query.
            double o = median(ours), s = median(scan), ratio = o / s;
            if (ratio > worst) {
                worst = ratio;
                worst_keystroke = k;
            }
            std::printf("%-18s %10.1f %10.1f %7.2f %8zu %8zu\n", ("\"" + k + "\"").c_str(), o, s, ratio, hits, scanned);
        }
    }
    std::printf("\nbest three per query:\n");
    for (const char* text : typed) {
        std::printf("  %-16s", text);
        // Ranks whole queries only, to show what the ranking puts first for each.
        for (const auto& h : catalog.query(text, 3)) std::printf(" | %s", h.entry->title.c_str());
        std::printf("\n");
    }
    std::printf("\nworst keystroke \"%s\": ratio %.2f (target: ratio 2 or less, ranking included) %s\n",
                worst_keystroke.c_str(), worst, worst <= 2.0 ? "MET" : "NOT MET");
    // Returns 1 when any keystroke's ratio exceeds 2, so a script can fail on the exit code alone.
    return worst <= 2.0 ? 0 : 1;
}
