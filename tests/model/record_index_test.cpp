// The record index on real attributes: the three layouts, the reader's steps, the watch, and
// what reaches the search catalogue.
#include "model/record_index.hpp"

#include "record_index_writer.hpp"
#include "model/attributes.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <set>

namespace files::model {
namespace {

namespace fs = std::filesystem;

using files::testing::set_attr;
using files::testing::files_from;
using files::testing::id_n;
using files::testing::IndexWriter;
using files::testing::Rec;
using files::testing::records_json;
using files::testing::uuid_n;
using nlohmann::json;

// Turns success into an empty string, so an unexpected success shows up as a readable mismatch
// against the error text.
std::string error_of(const std::expected<fs::path, std::string>& r) { return r ? std::string() : r.error(); }

// A 64-character revision made of one repeated letter: R uses 'a', and changed revisions use 'b'
// or 'c'.
std::string revision(char c) { return std::string(64, c); }

// Cursor numbers for v3 pages; the writer turns them into page identifiers, the same way
// uuid_n(C0) names a page below.
constexpr unsigned C0 = 9000, C1 = 9001, C2 = 9002;
const std::string R = revision('a');
// Copied into a std::string so it compares directly with a step's status text.
const std::string kRefresh(kRecordIndexRefreshText);

// What a single step() call must deliver.
struct ExpectedStep {
    // Compared in order, so the order of records inside a page and across roots matters.
    std::vector<std::string> entries;  // local paths below the test folder, by record id
    bool finished;
    // Also decides the expected status: kRefresh when true, nothing when false.
    bool needs_refresh;
};

// roots is how many folders r0, r1, … are made. setup writes their attributes through one
// IndexWriter each. steps lists one expectation per step() call.
struct StepCase {
    const char* name;
    int roots;
    std::function<void(const std::vector<IndexWriter>&)> setup;
    std::vector<ExpectedStep> steps;
};

// Prefixes each record path with the root name, e.g. "r0" + "/f1.txt" gives "r0/f1.txt".
std::vector<std::string> paths_of(const std::string& root, const std::vector<Rec>& recs) {
    std::vector<std::string> out;
    for (const auto& r : recs) out.push_back(root + r.path);
    return out;
}

// A function-local static, so the test body and the name generator index the same table.
const std::vector<StepCase>& step_cases() {
    static const std::vector<StepCase> cases = {
        {"v3 chain of two pages, then rest", 1,
         [](auto& w) {
             // The manifest points at page C0, C0 chains to C1, and C1 ends the chain. A third
             // step after the end delivers nothing and stays finished.
             w[0].manifest_v3(R, C0);
             w[0].page_v3(R, C0, C1, {{1, "/a.txt"}, {2, "/Projects", true}});
             w[0].page_v3(R, C1, std::nullopt, {{3, "/Projects/plan.txt"}});
         },
         {{{"r0/a.txt", "r0/Projects"}, false, false}, {{"r0/Projects/plan.txt"}, true, false}, {{}, true, false}}},
        {"v2 of no records reads no page", 1, [](auto& w) { w[0].manifest_v2(R, 0); }, {{{}, true, false}}},
        {"v2 pages of 32 at offsets 0 and 32", 1,
         [](auto& w) {
             // 33 records make a full page of 32 at offset 0 and a page of 1 at offset 32.
             w[0].manifest_v2(R, 33);
             w[0].page_v2(R, 0, 32, files_from(1, 32));
             w[0].page_v2(R, 32, std::nullopt, files_from(33, 1));
         },
         {{paths_of("r0", files_from(1, 32)), false, false}, {{"r0/f33.txt"}, true, false}}},
        {"v2 next_offset 40 is no multiple of 32", 1,
         [](auto& w) {
             // An offset of 40 breaks the 32-record grid, so even the three records of this page
             // are withheld and a refresh is asked for.
             w[0].manifest_v2(R, 64);
             w[0].page_v2(R, 0, 40, files_from(1, 3));
         },
         {{{}, true, true}}},
        {"v2 next_offset beyond the records", 1,
         [](auto& w) {
             // Offset 32 points past the 20 records the manifest declares.
             w[0].manifest_v2(R, 20);
             w[0].page_v2(R, 0, 32, files_from(1, 3));
         },
         {{{}, true, true}}},
        {"v2 next_offset not past the offset", 1,
         [](auto& w) {
             // A next offset equal to the current one would read the same page forever.
             w[0].manifest_v2(R, 64);
             w[0].page_v2(R, 0, 0, files_from(1, 3));
         },
         {{{}, true, true}}},
        {"v2 page saying another offset", 1,
         [](auto& w) {
             w[0].manifest_v2(R, 64);
             w[0].page_v2(R, 0, 32, files_from(1, 3));
             // The last argument makes the page claim offset 31 while stored under offset 32. The
             // first page is still delivered; the second ends the root with a refresh.
             w[0].page_v2(R, 32, std::nullopt, files_from(4, 1), 31);
         },
         {{{"r0/f1.txt", "r0/f2.txt", "r0/f3.txt"}, false, false}, {{}, true, true}}},
        {"v2 page of another revision", 1,
         [](auto& w) {
             w[0].manifest_v2(R, 1);
             // Stored under the name for revision R at offset 0, but its own revision field says
             // 'b'.
             w[0].raw(record_index_page_v2_name(R, 0),
                      json{{"schema_version", 2}, {"revision", revision('b')}, {"offset", 0}, {"records", json::array()}}
                          .dump());
         },
         {{{}, true, true}}},
        {"v2 page of 33 records", 1,
         [](auto& w) {
             w[0].manifest_v2(R, 33);
             // One page holding 33 records exceeds the 32 a v2 page may hold.
             w[0].page_v2(R, 0, std::nullopt, files_from(1, 33));
         },
         {{{}, true, true}}},
        {"v2 manifest with pages of 40 is no index", 1,
         [](auto& w) {
             // A manifest declaring 40 entries per page is not read as an index at all: nothing is
             // delivered, yet no refresh is asked for.
             w[0].manifest_v2(R, 1, 40);
             w[0].page_v2(R, 0, std::nullopt, files_from(1, 1));
         },
         {{{}, true, false}}},
        {"first id equal to the last of the page before", 1,
         [](auto& w) {
             w[0].manifest_v3(R, C0);
             w[0].page_v3(R, C0, C1, {{1, "/a"}, {2, "/b"}});
             // Ids must rise strictly across pages, so a repeated 2 rejects the second page while
             // the first stays delivered.
             w[0].page_v3(R, C1, std::nullopt, {{2, "/c"}, {3, "/d"}});
         },
         {{{"r0/a", "r0/b"}, false, false}, {{}, true, true}}},
        {"records out of order within a page", 1,
         [](auto& w) {
             w[0].manifest_v3(R, C0);
             // Ids must also rise inside a page; 2 before 1 rejects the whole page.
             w[0].page_v3(R, C0, std::nullopt, {{2, "/b"}, {1, "/a"}});
         },
         {{{}, true, true}}},
        {"unusable paths left out, the root and a nested one kept", 1,
         [](auto& w) {
             w[0].manifest_v3(R, C0);
             // Relative, "..", doubled-slash and "." paths are dropped while the rest of the page
             // is kept. "/" maps to the root folder itself. Any drop still asks for a refresh.
             w[0].page_v3(R, C0, std::nullopt,
                          {{1, "docs/a.txt"}, {2, "/../a"}, {3, "//a"}, {4, "/", true}, {5, "/a/b"}, {6, "/a/./b"}});
         },
         {{{"r0", "r0/a/b"}, true, true}}},
        {"v3 beside v2 is read through v3", 1,
         [](auto& w) {
             // When both manifests are present, only the v3 one is read, so "/two" never appears.
             w[0].manifest_v3(R, C0);
             w[0].page_v3(R, C0, std::nullopt, {{1, "/three"}});
             w[0].manifest_v2(R, 1);
             w[0].page_v2(R, 0, std::nullopt, {{2, "/two"}});
         },
         {{{"r0/three"}, true, false}}},
        {"invalid v2 beside a valid v1 is no index", 1,
         [](auto& w) {
             // A v2 manifest that is present but invalid (revision too short) hides the v1 index
             // instead of falling back to it.
             w[0].raw(kAttrRecordIndexV2, R"({"schema_version":2,"revision":"short","records":1,"page_entries":32})");
             w[0].v1({{1, "/a"}});
         },
         {{{}, true, false}}},
        {"oversized v2 beside a valid v1 is no index", 1,
         [](auto& w) {
             // One byte over kRecordIndexPageBound is enough to make the v2 attribute unusable,
             // again without falling back to v1.
             w[0].raw(kAttrRecordIndexV2, std::string(kRecordIndexPageBound + 1, ' '));
             w[0].v1({{1, "/a"}});
         },
         {{{}, true, false}}},
        {"truncated v1 delivers and asks for a refresh", 1, [](auto& w) { w[0].v1({{1, "/a"}, {2, "/b", true}}, true); },
         {{{"r0/a", "r0/b"}, true, true}}},
        {"v1 with one unusable path is no index", 1, [](auto& w) { w[0].v1({{1, "/a"}, {2, "b"}}); },
         {{{}, true, false}}},
        {"cursor loop A, empty B, A", 1,
         [](auto& w) {
             w[0].manifest_v3(R, C0);
             w[0].page_v3(R, C0, C1, {{1, "/a"}});
             // C1 leads back to C0; the revisit is caught on the third step, which ends the root
             // with a refresh.
             w[0].page_v3(R, C1, C0, {});
         },
         {{{"r0/a"}, false, false}, {{}, false, false}, {{}, true, true}}},
        {"cursor loop of empty pages", 1,
         [](auto& w) {
             w[0].manifest_v3(R, C0);
             w[0].page_v3(R, C0, C1, {});
             w[0].page_v3(R, C1, C0, {});
         },
         {{{}, false, false}, {{}, false, false}, {{}, true, true}}},
        {"an empty page keeps the last id", 1,
         [](auto& w) {
             w[0].manifest_v3(R, C0);
             // The empty page C1 does not reset the last id seen (5), so id 4 on page C2 is out of
             // order.
             w[0].page_v3(R, C0, C1, {{5, "/e"}});
             w[0].page_v3(R, C1, C2, {});
             w[0].page_v3(R, C2, std::nullopt, {{4, "/d"}});
         },
         {{{"r0/e"}, false, false}, {{}, false, false}, {{}, true, true}}},
        {"v3 page missing, cursor not a UUID, wrong revision", 3,
         [](auto& w) {
             // Three roots that each fail differently: r0 has no page, r1's cursor is not a UUID,
             // and r2's page has another revision. Each asks for a refresh, and reading moves on
             // to the next root.
             w[0].manifest_v3(R, C0);
             w[1].manifest_v3(R, C0);
             w[1].raw(record_index_page_v3_name(R, uuid_n(C0)),
                      json{{"schema_version", 3}, {"revision", R}, {"next_cursor", "page-2"}, {"records", json::array()}}
                          .dump());
             w[2].manifest_v3(R, C0);
             w[2].page_v3(R, C0, std::nullopt, {{1, "/a"}}, revision('b'));
         },
         {{{}, false, true}, {{}, false, true}, {{}, true, true}}},
        {"roots read in order, a bad one between good ones", 3,
         [](auto& w) {
             // The unreadable r1 is skipped inside step two without a refresh, so step two
             // delivers r2 and finishes.
             w[0].v1({{7, "/seven"}});
             w[1].raw(kAttrRecordIndexV2, "{not json");
             w[2].manifest_v2(R, 1);
             w[2].page_v2(R, 0, std::nullopt, {{1, "/one"}});
         },
         {{{"r0/seven"}, false, false}, {{"r2/one"}, true, false}, {{}, true, false}}},
    };
    return cases;
}

// The parameter is an index into step_cases().
class RecordIndexSteps : public ::testing::TestWithParam<size_t> {};

TEST_P(RecordIndexSteps, EachStepDeliversWhatTheIndexHolds) {
    REQUIRE_ATTR_DIR(dir);
    const StepCase& c = step_cases()[GetParam()];
    SCOPED_TRACE(c.name);
    std::vector<IndexWriter> writers;
    std::vector<fs::path> roots;
    for (int i = 0; i < c.roots; ++i) {
        // Folder names r0, r1, … match the prefixes used in the expected entries.
        roots.push_back(dir->path() / ("r" + std::to_string(i)));
        fs::create_directory(roots.back());
        writers.push_back({roots.back()});
    }
    c.setup(writers);

    orvo_ui::search::SearchCatalog catalog;
    // The search reads the roots step by step and publishes each batch into catalog.
    CollaborativeSearch search(roots, catalog);
    std::set<std::string> delivered;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        const ExpectedStep& want = c.steps[i];
        auto step = search.step();
        std::vector<std::string> got;
        for (const auto& e : step.batch.entries) {
            // Entries are compared as paths relative to the test folder; ids are collected as
            // resource ids to count what was delivered.
            got.push_back(fs::relative(e.local_path, dir->path()).native());
            delivered.insert(record_resource_id(e.record_id));
        }
        EXPECT_EQ(got, want.entries);
        EXPECT_EQ(step.batch.finished, want.finished);
        EXPECT_EQ(step.batch.needs_refresh, want.needs_refresh);
        EXPECT_EQ(step.status.value_or(""), want.needs_refresh ? kRefresh : "");
        // No case changes a revision while reading, so no step may report a restart.
        EXPECT_FALSE(step.batch.restarted);
        EXPECT_EQ(search.done(), want.finished);
    }
    // Everything delivered is searchable from the first step on, and nothing else.
    EXPECT_EQ(search.results().size(), delivered.size());
    EXPECT_EQ(catalog.size(records_provider_name()), delivered.size());
}

INSTANTIATE_TEST_SUITE_P(Table, RecordIndexSteps, ::testing::Range<size_t>(0, step_cases().size()),
                         [](const auto& param_info) {
                             // Test names may contain only letters, digits and underscores, so
                             // every other character becomes '_'.
                             std::string n = step_cases()[param_info.param].name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(RecordIndex, NamesAreTheLastComponentOrTheWholeRoot) {
    REQUIRE_ATTR_DIR(dir);
    fs::path root = dir->path() / "Team Space";
    fs::create_directory(root);
    // The record at "/" is named after the root folder ("Team Space"). Non-ASCII UTF-8 names pass
    // through byte for byte.
    IndexWriter{root}.v1({{1, "/", true}, {2, "/Projects/pl\xC3\xA4n.txt"}});
    RecordIndexReader reader({root});
    // The reader works on its own, without a catalogue, and hands out batches directly.
    auto batch = reader.next_batch();
    ASSERT_EQ(batch.entries.size(), 2u);
    EXPECT_EQ(batch.entries[0].name, "Team Space");
    EXPECT_TRUE(batch.entries[0].is_dir);
    EXPECT_EQ(batch.entries[1].name, "pl\xC3\xA4n.txt");
    EXPECT_EQ(batch.entries[1].local_path, root / "Projects" / "pl\xC3\xA4n.txt");
}

// Three roots, one per layout, holding 10,000 records between them.
TEST(RecordIndex, TenThousandRecordsReadToTheEndAreExactlyTheCatalogue) {
    REQUIRE_ATTR_DIR(dir);
    std::vector<fs::path> roots = {dir->path() / "v3", dir->path() / "v2", dir->path() / "v1"};
    for (const auto& r : roots) fs::create_directory(r);
    std::map<unsigned, fs::path> expected;
    auto remember = [&](const fs::path& root, const std::vector<Rec>& recs) {
        for (const auto& r : recs) expected[r.id] = root / r.path.substr(1);
    };

    IndexWriter v3{roots[0]};
    // 5000 + 4744 + 256 = 10000 records with consecutive ids: v3 gets 0–4999, v2 gets 5000–9743
    // and v1 gets 9744–9999.
    const unsigned n3 = 5000, n2 = 4744, n1 = 256;
    v3.manifest_v3(R, 20000);
    // v3 cursors are numbered 20000 + page. 5000 records in pages of 32 give 157 pages, the last
    // holding 8.
    for (unsigned page = 0, first = 0; first < n3; ++page, first += 32) {
        auto recs = files_from(first, std::min(32u, n3 - first));
        std::optional<unsigned> next;
        // A next cursor exists only while records remain after this page.
        if (first + 32 < n3) next = 20000 + page + 1;
        v3.page_v3(R, 20000 + page, next, recs);
        remember(roots[0], recs);
    }
    IndexWriter v2{roots[1]};
    v2.manifest_v2(R, n2);
    for (unsigned off = 0; off < n2; off += 32) {
        auto recs = files_from(n3 + off, std::min(32u, n2 - off));
        std::optional<std::uint64_t> next;
        // 4744 records give 149 pages; the last, at offset 4736, holds 8 and has no next offset.
        if (off + 32 < n2) next = off + 32;
        v2.page_v2(R, off, next, recs);
        remember(roots[1], recs);
    }
    auto recs1 = files_from(n3 + n2, n1);
    IndexWriter{roots[2]}.v1(recs1);
    remember(roots[2], recs1);
    ASSERT_EQ(expected.size(), 10000u);

    orvo_ui::search::SearchCatalog catalog;
    CollaborativeSearch search(roots, catalog);
    size_t steps = 0;
    while (!search.done()) {
        auto step = search.step();
        ASSERT_FALSE(step.batch.needs_refresh) << "step " << steps;
        // The single v1 document of 256 records is the largest batch any step may return.
        ASSERT_LE(step.batch.entries.size(), n1);
        ++steps;
    }
    // A page per step: 157 + 149 pages and the single document.
    EXPECT_EQ(steps, 157u + 149u + 1u);
    EXPECT_EQ(search.results().size(), 10000u);
    EXPECT_EQ(catalog.size(records_provider_name()), 10000u);
    for (const auto& [id, p] : expected) ASSERT_EQ(search.results().find(id_n(id)), p) << id;

    // A result found by its name carries the provenance and runs the reveal of its record.
    auto hits = catalog.query("f4321.txt", 5);
    ASSERT_FALSE(hits.empty());
    const auto& e = *hits.front().entry;
    EXPECT_EQ(hits.front().provider, records_provider_name());
    EXPECT_EQ(e.title, "f4321.txt");
    // The entry id is the encoded action behind a fixed prefix, so the id alone leads back to the
    // action.
    EXPECT_EQ(e.id, std::string("\x01" "action" "\x1f") + e.action);
    // The action decodes to the reveal action with the record's UUID as its only argument.
    EXPECT_EQ(orvo_ui::search::decode_action(e.action),
              (orvo_ui::search::Action{std::string(kRevealRecordAction), {uuid_n(4321)}}));
    EXPECT_NE(e.description.find(uuid_n(4321)), std::string::npos);
    EXPECT_NE(e.description.find((roots[0] / "f4321.txt").native()), std::string::npos);
}

TEST(RecordIndex, AChangedManifestRestartsAndReplacesEveryEarlierResult) {
    REQUIRE_ATTR_DIR(dir);
    fs::path r0 = dir->path() / "r0", r1 = dir->path() / "r1";
    fs::create_directory(r0);
    fs::create_directory(r1);
    IndexWriter w0{r0}, w1{r1};
    w0.v1({{1, "/one"}});
    w1.manifest_v3(R, C0);
    w1.page_v3(R, C0, C1, {{2, "/two"}});
    w1.page_v3(R, C1, std::nullopt, {{3, "/three"}});

    orvo_ui::search::SearchCatalog catalog;
    CollaborativeSearch search({r0, r1}, catalog);
    while (!search.done()) search.step();
    ASSERT_EQ(catalog.size(records_provider_name()), 3u);
    // The first watch only records fingerprints and reports no change.
    EXPECT_FALSE(search.watch());  // nothing changed: the first fingerprints are no change

    const std::string R2 = revision('b');
    // A new revision with a single page replaces r1's whole v3 index.
    w1.manifest_v3(R2, C0);
    w1.page_v3(R2, C0, std::nullopt, {{4, "/four"}});
    EXPECT_TRUE(search.watch());
    // A detected change reopens the search, so it is no longer done.
    EXPECT_FALSE(search.done());

    auto step = search.step();
    // The first step after the change starts a new epoch, one past the first. Publishing in that
    // epoch drops every earlier result.
    EXPECT_TRUE(step.batch.restarted);
    EXPECT_EQ(search.epoch(), CollaborativeSearch::kFirstEpoch + 1);
    // Read again from the first root; everything from before is gone.
    ASSERT_EQ(step.batch.entries.size(), 1u);
    EXPECT_EQ(step.batch.entries[0].local_path, r0 / "one");
    EXPECT_EQ(catalog.size(records_provider_name()), 1u);
    EXPECT_FALSE(search.results().find(id_n(2)));
    EXPECT_FALSE(search.results().find(id_n(3)));
    EXPECT_TRUE(catalog.query("three", 5).empty());

    step = search.step();
    EXPECT_FALSE(step.batch.restarted);
    EXPECT_TRUE(step.batch.finished);
    // Two results now: "one" from r0 and "four" from the new revision.
    EXPECT_EQ(catalog.size(records_provider_name()), 2u);
    EXPECT_EQ(search.results().find(id_n(4)), r1 / "four");
}

TEST(RecordIndex, ARevisionChangedWhileReadingRestartsFromTheFirstRoot) {
    REQUIRE_ATTR_DIR(dir);
    fs::path r0 = dir->path() / "r0", r1 = dir->path() / "r1";
    fs::create_directory(r0);
    fs::create_directory(r1);
    IndexWriter{r0}.v1({{1, "/one"}});
    IndexWriter w1{r1};
    // 64 records are declared so that a second page at offset 32 is expected.
    w1.manifest_v2(R, 64);
    w1.page_v2(R, 0, 32, {{2, "/two"}});
    w1.page_v2(R, 32, std::nullopt, {{3, "/three"}});

    orvo_ui::search::SearchCatalog catalog;
    CollaborativeSearch search({r0, r1}, catalog);
    search.step();
    // Step one reads r0's v1 document and step two reads r1's page at offset 0, giving two
    // results.
    search.step();  // r1's first page
    ASSERT_EQ(catalog.size(records_provider_name()), 2u);

    const std::string R2 = revision('c');
    w1.manifest_v2(R2, 1);
    w1.page_v2(R2, 0, std::nullopt, {{5, "/five"}});
    // Reading the next page finds the manifest's revision changed, and reading restarts from r0 on
    // its own.
    auto step = search.step();  // no watch ran: the reader sees the new revision itself
    EXPECT_TRUE(step.batch.restarted);
    ASSERT_EQ(step.batch.entries.size(), 1u);
    EXPECT_EQ(step.batch.entries[0].local_path, r0 / "one");
    EXPECT_EQ(catalog.size(records_provider_name()), 1u);
    step = search.step();
    EXPECT_TRUE(step.batch.finished);
    EXPECT_EQ(search.results().find(id_n(5)), r1 / "five");
    EXPECT_FALSE(search.results().find(id_n(2)));
}

TEST(RecordIndex, TwentyRootsAreAllWatchedWithinThreeRefreshes) {
    REQUIRE_ATTR_DIR(dir);
    std::vector<fs::path> roots;
    // Twenty roots, each holding a one-record v1 index.
    for (int i = 0; i < 20; ++i) {
        roots.push_back(dir->path() / ("root" + std::to_string(100 + i)));
        fs::create_directory(roots.back());
        IndexWriter{roots.back()}.v1({{unsigned(i), "/x"}});
    }
    RecordIndexReader reader(roots);
    // Each watch takes fingerprints of at most 8 more roots, so coverage grows 8, 16, 20 over
    // three calls.
    EXPECT_FALSE(reader.watch());
    EXPECT_EQ(reader.generations().size(), 8u);
    EXPECT_FALSE(reader.watch());
    EXPECT_EQ(reader.generations().size(), 16u);
    EXPECT_FALSE(reader.watch());
    EXPECT_EQ(reader.generations().size(), 20u);

    // A change on any root, even the last in order, is seen within three more refreshes.
    IndexWriter{roots.back()}.v1({{99, "/y"}});
    int seen_at = 0;
    for (int i = 1; i <= 3 && !seen_at; ++i)
        if (reader.watch()) seen_at = i;
    EXPECT_NE(seen_at, 0);
}

TEST(RecordIndex, FingerprintBytesAreExactlyAsAgreed) {
    // Constants hashed once with Python's hashlib over the agreed byte layout.
    struct Case {
        // Fields in order: root, v3, metadata, size, mtime, v2, v1.
        RecordIndexRootState state;
        const char* sha256;
    };
    const Case cases[] = {
        {{"/ws/alpha", R"({"schema_version":3})", true, 7, std::pair<std::uint64_t, std::uint32_t>{1, 2}, "ignored",
          "ignored"},
         "240e8ecee90fbba57fb7a2f8bec71653385355e358bdbc20fe555ba0be301daf"},
        {{"/ws/beta", std::nullopt, true, 4096, std::pair<std::uint64_t, std::uint32_t>{1700000000, 123456789},
          "v2-bytes", std::nullopt},
         "c8471b6825f07b4d2a961c8f9e230772ebe1ff2e9c5af6eb2abf531060f184c7"},
        {{"/ws/gone", std::nullopt, false, 0, std::nullopt, std::nullopt, "x"},
         "fbabc7e7943478ca7f01279226b35fa8beb353d4afe81a79fbc49845e6a137e1"},
        {{"/ws/old", std::nullopt, true, 0, std::nullopt, std::nullopt, std::nullopt},
         "2cc294cb2f93875cd2e223128af68ac925b8c84c0aa950ae0766234884b29405"},
    };
    // Each state must hash to its fixed digest, as a lowercase hex string.
    for (const auto& c : cases) EXPECT_EQ(record_index_fingerprint(c.state), c.sha256) << c.state.root;
}

TEST(RecordIndex, RootStateComesFromTheRootItself) {
    REQUIRE_ATTR_DIR(dir);
    fs::path root = dir->path() / "ws";
    fs::create_directory(root);
    IndexWriter w{root};
    w.raw(kAttrRecordIndex, "one");
    w.raw(kAttrRecordIndexV2, "two");
    // The access time is 5 s; the modification time is 1700000000 s plus 250 ns, and the state
    // keeps it as a (seconds, nanoseconds) pair.
    timespec times[2] = {{5, 0}, {1700000000, 250}};
    ASSERT_EQ(::utimensat(AT_FDCWD, root.c_str(), times, 0), 0);
    struct stat st{};
    ASSERT_EQ(::stat(root.c_str(), &st), 0);

    auto s = read_record_index_root_state(root);
    EXPECT_EQ(s.root, root);
    EXPECT_FALSE(s.v3);
    EXPECT_TRUE(s.metadata);
    // The size is taken from stat of the root folder.
    EXPECT_EQ(s.size, std::uint64_t(st.st_size));
    EXPECT_EQ(s.mtime, (std::pair<std::uint64_t, std::uint32_t>{1700000000, 250}));
    EXPECT_EQ(s.v2, "two");
    EXPECT_EQ(s.v1, "one");

    // The schema 3 manifest alone stands for the root once it is there.
    w.raw(kAttrRecordIndexV3, "three");
    s = read_record_index_root_state(root);
    EXPECT_EQ(s.v3, "three");
    RecordIndexRootState only_v3{root, "three"};
    // Once v3 is present, the fingerprint equals that of a state holding only the root and v3.
    // Size, mtime, v2 and v1 no longer count.
    EXPECT_EQ(record_index_fingerprint(s), record_index_fingerprint(only_v3));

    // A root that does not exist yields no metadata and no layout text.
    auto missing = read_record_index_root_state(dir->path() / "nowhere");
    EXPECT_FALSE(missing.metadata);
    EXPECT_FALSE(missing.v1 || missing.v2 || missing.v3);
}

TEST(CollaborativeResults, EpochsDecideWhatIsKept) {
    orvo_ui::search::SearchCatalog catalog;
    CollaborativeResults results(catalog);
    // Makes a one-entry batch at "/ws/<id>", named by the id and marked as a file.
    auto batch = [](unsigned id) {
        RecordIndexBatch b;
        b.entries.push_back({fs::path("/ws") / std::to_string(id), std::to_string(id), id_n(id), false});
        return b;
    };
    // Before any replace there is no active epoch, so publish keeps nothing.
    results.publish(batch(1), 1);  // inactive: dropped
    EXPECT_EQ(results.size(), 0u);
    EXPECT_EQ(catalog.size(), 0u);

    // replace opens epoch 1 with record 2. A publish in epoch 1 adds 3, and one in epoch 2 is
    // dropped.
    results.replace(batch(2), 1);
    results.publish(batch(3), 1);
    results.publish(batch(4), 2);  // another epoch: dropped
    // A replace in the epoch already active adds to it instead of clearing it: 2, 3 and 5 give
    // three entries.
    results.replace(batch(5), 1);  // the current epoch: kept, added to
    EXPECT_TRUE(results.active());
    EXPECT_EQ(results.epoch(), 1u);
    EXPECT_EQ(catalog.size(records_provider_name()), 3u);
    EXPECT_EQ(results.find(id_n(3)), fs::path("/ws/3"));
    EXPECT_FALSE(results.find(id_n(4)));

    // A replace in a new epoch clears everything from epoch 1 and leaves only record 6.
    results.replace(batch(6), 2);
    EXPECT_EQ(results.epoch(), 2u);
    EXPECT_EQ(catalog.size(records_provider_name()), 1u);
    EXPECT_EQ(results.size(), 1u);
    EXPECT_TRUE(results.find(id_n(6)));
    EXPECT_TRUE(catalog.query("2", 5).empty());
}

TEST(CollaborativeResults, LocateChecksTheRecordIdOnDisk) {
    REQUIRE_ATTR_DIR(dir);
    dir->create_files({"ws/plan.txt", "ws/other.txt"});
    const fs::path plan = dir->path() / "ws/plan.txt";
    // The 16 raw bytes of the record id, in the form the record id attribute takes on disk.
    auto raw = [](unsigned n) { return std::string(reinterpret_cast<const char*>(id_n(n).bytes.data()), 16); };
    set_attr(plan, kAttrRecordId, raw(1));

    orvo_ui::search::SearchCatalog catalog;
    CollaborativeResults results(catalog);
    RecordIndexBatch b;
    b.entries = {{plan, "plan.txt", id_n(1), false}, {dir->path() / "ws/other.txt", "other.txt", id_n(2), false}};
    results.replace(b, 1);

    EXPECT_EQ(results.locate(id_n(1)), plan);
    // Id 3 was never published, so it is reported as not indexed.
    EXPECT_EQ(error_of(results.locate(id_n(3))), kRecordNotIndexed);
    EXPECT_EQ(error_of(results.locate(id_n(2))), kRecordGone);  // no record id at all
    set_attr(plan, kAttrRecordId, raw(7));                          // replaced by another record
    // locate compares the id on disk with the one asked for, so a different id makes the record
    // gone.
    EXPECT_EQ(error_of(results.locate(id_n(1))), kRecordGone);
}

}  // namespace
}  // namespace files::model
