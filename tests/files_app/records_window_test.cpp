// Collaborative records in the window: the record index read into the search catalogue a page
// per update, watched on the silent refresh, found by quick-open and revealed.
#include <orvo_ui/search.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <optional>

#include "i18n/i18n.hpp"
#include "model/attributes.hpp"
#include "model/record_index.hpp"
#include "record_index_writer.hpp"
#include "window_fixture.hpp"

namespace files::testing {
namespace {

namespace fs = std::filesystem;

constexpr unsigned C0 = 9000, C1 = 9001, C2 = 9002;
const std::string R(64, 'a');
const std::string kRefresh(model::kRecordIndexRefreshText);

// A window whose one workspace root is on a file system with attributes; the index is written
// before the window opens, as the sync service would have left it.
struct RecordsWindow : ::testing::Test {
    Window win;
    std::unique_ptr<TempDir> attrs = make_attr_dir();
    fs::path root;
    std::optional<ScopedEnv> roots_env;
    IndexWriter index;

    void SetUp() override {
        if (!attrs) GTEST_SKIP() << "no file system with user extended attributes here";
        root = attrs->path() / "ws";
        fs::create_directories(root / "docs");
        index.root = root;
    }
    // A file carrying record n, as the sync service marks it.
    void record_file(const std::string& rel, unsigned n) {
        fs::path p = root / rel;
        std::ofstream(p) << "x";
        auto id = id_n(n);
        set_attr(p, model::kAttrRecordId, std::string(reinterpret_cast<const char*>(id.bytes.data()), 16));
    }
    // A new window over the root; the old one goes first, so its results go before the new ones come.
    void open_window() {
        win.w.reset();
        roots_env.emplace("ORVO_WORKSPACE_ROOTS", root.c_str());
        win.w = app::FileExplorerWidget::create();
    }
    // The titles the catalogue finds among the collaborative records.
    static std::vector<std::string> found(std::string_view typed) {
        std::vector<std::string> out;
        for (const auto& h : orvo_ui::search::SearchCatalog::global().query(typed, 100))
            if (h.provider == model::records_provider_name()) out.push_back(h.entry->title);
        std::sort(out.begin(), out.end());
        return out;
    }
    // The usual index: page one holds plan.txt and "Atlas notes.txt", page two readme.txt.
    void write_two_pages() {
        record_file("docs/plan.txt", 1);
        record_file("docs/Atlas notes.txt", 2);
        record_file("readme.txt", 3);
        index.manifest_v3(R, C0);
        index.page_v3(R, C0, C1, {{1, "/docs/plan.txt"}, {2, "/docs/Atlas notes.txt"}});
        index.page_v3(R, C1, std::nullopt, {{3, "/readme.txt"}});
    }
};

TEST_F(RecordsWindow, SearchableFromConstructionThenReadAPagePerUpdateAndRest) {
    write_two_pages();
    open_window();
    // No watch has seen a change, no update has run: the first page is searchable already.
    EXPECT_EQ(found("txt"), (std::vector<std::string>{"Atlas notes.txt", "plan.txt"}));
    EXPECT_TRUE(win.w->records_reading());

    win.w->navigate_to(win.dir.path());  // a folder load reads the next page
    EXPECT_EQ(found("txt"), (std::vector<std::string>{"Atlas notes.txt", "plan.txt", "readme.txt"}));
    EXPECT_EQ(win.w->collaborative_results().size(), 3u);
    // The last page said it was the last, but only a step finds the reader done; until then
    // the window asks for the next update at once.
    win.layout();
    EXPECT_FALSE(win.w->records_reading());
    (void)win.w->take_platform_requests();  // the nearby poll, due at once in a new window
    auto wake = win.w->next_wakeup();
    EXPECT_TRUE(!wake || *wake > win.now) << "the window keeps waking with nothing left to read "
                                          << (wake ? (*wake - win.now).count() : 0);
    EXPECT_FALSE(win.w->status_message());
}

TEST_F(RecordsWindow, UpdatesReadWhatIsLeftAndTheWatchReplacesEverything) {
    record_file("docs/plan.txt", 1);
    index.manifest_v3(R, C0);
    std::vector<Rec> many;
    for (unsigned i = 0; i < 3; ++i) {
        auto page = files_from(10 + 32 * i, 32);
        index.page_v3(R, C0 + i, i < 2 ? std::optional<unsigned>(C0 + i + 1) : std::nullopt, page);
    }
    open_window();
    win.w->navigate_to(win.dir.path());
    EXPECT_TRUE(win.w->records_reading());
    (void)win.w->take_platform_requests();  // the nearby poll, due at once in a new window
    ASSERT_LE(*win.w->next_wakeup(), win.now + std::chrono::milliseconds(1)) << "reading waits for an unrelated wake";
    win.layout();
    EXPECT_EQ(win.w->collaborative_results().size(), 96u);
    win.layout();
    EXPECT_FALSE(win.w->records_reading());

    // The service publishes a new revision; the next silent refresh sees it and the results are
    // those of the new index alone.
    const std::string R2(64, 'b');
    index.manifest_v3(R2, C2);
    index.page_v3(R2, C2, std::nullopt, {{1, "/docs/plan.txt"}});
    win.layout();
    EXPECT_EQ(win.w->collaborative_results().size(), 96u) << "read again before the refresh was due";
    win.now += std::chrono::seconds(2);
    win.layout();
    EXPECT_EQ(found("f10"), std::vector<std::string>{});
    EXPECT_EQ(found("plan"), std::vector<std::string>{"plan.txt"});
    EXPECT_EQ(win.w->collaborative_results().size(), 1u);
}

// Where the bad page is met: at construction, at the folder load after it, or at the update
// after that. The fixed text is shown right then.
TEST_F(RecordsWindow, ABadPageShowsTheFixedTextWhereverItIsMet) {
    for (unsigned bad_at : {1u, 2u, 3u}) {
        SCOPED_TRACE(bad_at);
        index.manifest_v3(R, C0);
        for (unsigned i = 1; i < bad_at; ++i) index.page_v3(R, C0 + i - 1, C0 + i, files_from(10 * i, 2));
        // Records that go down instead of up.
        index.page_v3(R, C0 + bad_at - 1, std::nullopt, {{900, "/b.txt"}, {800, "/a.txt"}});
        open_window();
        EXPECT_EQ(win.w->status_message() == kRefresh, bad_at == 1);
        win.w->navigate_to(win.dir.path());
        EXPECT_EQ(win.w->status_message() == kRefresh, bad_at == 2);
        win.layout();
        EXPECT_EQ(win.w->status_message() == kRefresh, bad_at >= 2) << "a later step does not clear it";
        if (bad_at == 3) {
            EXPECT_EQ(win.w->status_line_text(), kRefresh);
        }
        EXPECT_FALSE(win.w->records_reading());
        EXPECT_EQ(win.w->collaborative_results().size(), 2 * (bad_at - 1));
    }
}

TEST_F(RecordsWindow, PictureOfTheStatusAfterABadPage) {
    write_two_pages();
    // The second page cut short.
    index.raw(model::record_index_page_v3_name(R, uuid_n(C1)), "{\"schema_version\":3");
    open_window();
    win.w->navigate_to(root / "docs");
    EXPECT_EQ(win.w->status_line_text(), kRefresh);
    win.w->set_screenshot_hold(true);
    picture(*win.w, "records-status-after-bad-page", {900, 600});
}

TEST_F(RecordsWindow, RevealRefusesWhatItCannotShowAndShowsTheRest) {
    write_two_pages();
    open_window();
    win.w->navigate_to(win.dir.path());
    win.layout();
    ASSERT_FALSE(win.w->records_reading());
    struct Case {
        const char* name;
        std::string payload;
        std::function<void()> setup;
        std::string error;
    };
    const Case cases[] = {
        {"not a UUID", "docs/plan.txt", {}, "invalid collaborative record id"},
        {"empty", "", {}, "invalid collaborative record id"},
        {"never indexed", uuid_n(77), {}, "collaborative record is not indexed yet"},
        {"another record in its place", uuid_n(2), [&] { record_file("docs/Atlas notes.txt", 4); },
         "collaborative record is no longer available"},
        {"gone", uuid_n(3), [&] { fs::remove(root / "readme.txt"); }, "collaborative record is no longer available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.setup) c.setup();
        auto r = win.w->reveal_record(c.payload);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(win.w->listing().current, win.dir.path()) << "a refused reveal moved the window";
    }

    // Any spelling of the UUID; the folder shown, the entry alone selected and focused.
    std::string upper = uuid_n(1);
    for (auto& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    ASSERT_TRUE(win.w->reveal_record(upper));
    EXPECT_EQ(win.w->listing().current, root / "docs");
    EXPECT_EQ(win.selected(), std::vector<std::size_t>{win.index_of("plan.txt")});
    EXPECT_EQ(win.w->selection().focus(), win.index_of("plan.txt"));
    EXPECT_EQ(win.w->focus_area(), app::FocusArea::List);
    std::size_t back = win.w->history().back_stack().size();
    // Already shown: no second visit in the history.
    ASSERT_TRUE(win.w->reveal_record(uuid_n(1)));
    EXPECT_EQ(win.w->history().back_stack().size(), back);
}

TEST_F(RecordsWindow, QuickOpenListsRecordsBesidePlacesAndRevealsTheChosenOne) {
    write_two_pages();
    open_window();
    win.w->navigate_to(win.dir.path());
    auto atlas = win.env.home.path() / "Atlas";
    fs::create_directories(atlas);
    win.w->push_command(app::cmd::AddFavourite{atlas});
    win.w->drain_commands();
    win.layout();

    win.chr("k", keys::kCtrl);
    for (const char* c : {"a", "t", "l", "a", "s"}) win.chr(c);
    const auto* q = win.w->quick_open();
    ASSERT_TRUE(q);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& r : q->results) got.emplace_back(r.heading, r.title);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {i18n::tr("files-a11y-places"), "Atlas"},
                       {i18n::tr("files-search-collaborative-records"), "Atlas notes.txt"}}));
    ASSERT_EQ(q->results.size(), 2u);
    const auto& rec = q->results[1];
    EXPECT_NE(rec.detail.find((root / "docs/Atlas notes.txt").string()), std::string::npos) << rec.detail;
    EXPECT_NE(rec.detail.find(uuid_n(2)), std::string::npos) << rec.detail;
    picture(*win.w, "records-quick-open", {900, 600});

    while (win.w->quick_open()->chosen != 1u) win.key(Key::Down);
    win.key(Key::Enter);
    EXPECT_FALSE(win.w->quick_open());
    EXPECT_EQ(win.w->listing().current, root / "docs");
    EXPECT_EQ(win.selected(), std::vector<std::size_t>{win.index_of("Atlas notes.txt")});

    // A result whose file now carries another record: the window stays, the status says why.
    record_file("docs/plan.txt", 5);
    win.w->navigate_to(win.dir.path());
    win.chr("k", keys::kCtrl);
    for (const char* c : {"p", "l", "a", "n"}) win.chr(c);
    ASSERT_EQ(win.w->quick_open()->results.size(), 1u);
    win.key(Key::Enter);
    EXPECT_EQ(win.w->listing().current, win.dir.path());
    EXPECT_EQ(win.w->status_message(), "collaborative record is no longer available");
}

}  // namespace
}  // namespace files::testing
