// Quick-open over the content, and type-ahead in the list.
#include <orvo_ui/search.hpp>

#include "files_app/quick_open.hpp"
#include "i18n/i18n.hpp"
#include "window_fixture.hpp"

namespace files::testing {
namespace {

using app::QuickOpenResult;
using app::TypeAhead;

std::vector<std::string> folded(std::initializer_list<std::string_view> names) {
    std::vector<std::string> out;
    for (auto n : names) out.push_back(orvo_ui::search::fold_text(n));
    return out;
}

// Each step: the key typed, how long after the one before, and the entry focused after it.
TEST(TypeAhead, StepsThroughNamesAndWrapsAround) {
    auto names = folded({"alpha.txt", "Beta.txt", "bravo.txt", "Übersicht.pdf", "zeta"});
    struct Step {
        const char* key;
        int after_ms;
        std::optional<std::size_t> focus;
    };
    const Step steps[] = {
        {"b", 0, 1},      // the first name starting with b
        {"b", 200, 2},    // the same key again: the next one
        {"b", 200, 1},    // and round again
        {"r", 200, 2},    // "br": the first from here that starts so ("Beta" does not)
        {"z", 1500, 4},   // after a pause a new text
        {"a", 200, std::nullopt},  // "za" matches nothing; the focus stays
        {"a", 1500, 0},   // past the end of the list, round to the start
        {"U", 1500, 3},   // case and accents fold: "U" finds "Übersicht"
        {"b", 100, 3},    // "ub" stays where it is: a longer text tries the focused name first
    };
    TypeAhead t;
    Instant now = Clock::now();
    std::optional<std::size_t> focus = 4;
    for (const auto& s : steps) {
        now += std::chrono::milliseconds(s.after_ms);
        auto to = t.key(s.key, now, names, focus);
        EXPECT_EQ(to, s.focus) << "after " << s.key << " the text is " << t.typed;
        if (to) focus = to;
    }
}

TEST(QuickOpenResults, PublishedByProviderThenEntriesHoldingTheText) {
    orvo_ui::search::SearchCatalog catalog;
    auto entry = [](std::string id, std::string title, std::string description) {
        orvo_ui::search::Entry e;
        e.id = std::move(id);
        e.title = std::move(title);
        e.description = description;
        e.terms = {description};
        e.action = orvo_ui::search::encode_action("files.open", {description});
        return e;
    };
    catalog.insert("Places", entry("p1", "Reports", "/data/Reports"));
    catalog.insert("Places", entry("p2", "Music", "/home/u/Music"));
    catalog.insert("Collaborative files", entry("r1", "Report draft.odt", "/w/Report draft.odt"));
    std::vector<model::FolderEntry> entries(4);
    const char* names[] = {"alpha.txt", "Q3 Report.pdf", "prepare.txt", "Rëport notes"};
    for (std::size_t i = 0; i < 4; ++i) entries[i].name = names[i];
    std::vector<std::string> fold;
    for (const auto& e : entries) fold.push_back(orvo_ui::search::fold_text(e.name));

    auto r = app::quick_open_results(catalog, entries, fold, "rep");
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& x : r) got.emplace_back(x.heading, x.title);
    std::string folder = i18n::tr("files-quick-open-in-folder");
    std::vector<std::pair<std::string, std::string>> want = {
        {"Places", "Reports"}, {"Collaborative files", "Report draft.odt"},
        {folder, "Q3 Report.pdf"}, {folder, "prepare.txt"}, {folder, "Rëport notes"}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(r[2].kind, QuickOpenResult::Kind::Entry);
    EXPECT_EQ(r[2].entry, 1u);
    EXPECT_TRUE(app::quick_open_results(catalog, entries, fold, "  ").empty());
}

struct QuickOpenWindow : ::testing::Test {
    Window win{"alpha.txt", "beta.txt", "Bravo.txt", "charlie.txt", "Reports/q1.txt", "Reports/q2.txt"};
};

TEST_F(QuickOpenWindow, TypeAheadMovesTheFocusAndQuestionMarkStillShowsShortcuts) {
    win.w->set_focus_area(app::FocusArea::List);
    win.chr("c");
    EXPECT_EQ(win.w->selection().focus(), win.index_of("charlie.txt"));
    win.now += std::chrono::seconds(2);
    win.chr("b");  // from charlie round to the top
    EXPECT_EQ(win.w->selection().focus(), win.index_of("beta.txt"));
    win.now += std::chrono::milliseconds(300);
    win.chr("b");
    EXPECT_EQ(win.w->selection().focus(), win.index_of("Bravo.txt"));
    EXPECT_FALSE(win.w->sheet());
    win.now += std::chrono::seconds(2);
    win.chr("?");
    ASSERT_TRUE(win.w->sheet());
    EXPECT_EQ(win.w->sheet()->title, i18n::tr("files-shortcuts-title"));
}

TEST_F(QuickOpenWindow, FindsEntriesOfTheFolderAndOpensTheChosenOne) {
    EXPECT_EQ(win.chr("k", keys::kCtrl), EventResult::Consumed);
    ASSERT_TRUE(win.w->quick_open());
    for (const char* c : {"q", "1"}) win.chr(c);  // nothing here holds "q1"
    EXPECT_TRUE(win.w->quick_open()->results.empty());
    win.key(Key::Backspace);
    win.key(Key::Backspace);
    for (const char* c : {"r", "e", "p"}) win.chr(c);
    const auto& results = win.w->quick_open()->results;
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back().title, "Reports");
    win.key(Key::End);  // the field's own key: the choice stays
    while (win.w->quick_open()->chosen != results.size() - 1) win.key(Key::Down);
    win.key(Key::Enter);
    EXPECT_FALSE(win.w->quick_open());
    EXPECT_EQ(win.w->listing().current, win.dir.path() / "Reports");

    // Primary+F opens it too; Escape and a press beside the panel close it.
    win.chr("f", keys::kCtrl);
    ASSERT_TRUE(win.w->quick_open());
    win.key(Key::Escape);
    EXPECT_FALSE(win.w->quick_open());
    win.chr("k", keys::kCtrl);
    win.chr("q");
    Rect panel = win.w->quick_open()->panel;
    win.click_at({panel.left + 10, panel.bottom + 40});
    EXPECT_FALSE(win.w->quick_open());
}

// A favourite is published as a place when it is added and found by any part of its path.
TEST_F(QuickOpenWindow, FindsAFavouriteByPartOfItsPathAndGoesThere) {
    auto atlas = win.env.home.path() / "data" / "Projects 2026" / "Atlas";
    std::filesystem::create_directories(atlas);
    win.w->push_command(app::cmd::AddFavourite{atlas});
    win.w->drain_commands();
    win.chr("k", keys::kCtrl);
    for (const char* c : {"p", "r", "o", "j", "e", "c", "t", "s", " ", "2", "0", "2", "6", "/", "a", "t"}) win.chr(c);
    const auto* q = win.w->quick_open();
    ASSERT_TRUE(q);
    ASSERT_FALSE(q->results.empty());
    EXPECT_EQ(q->results[0].title, "Atlas");
    EXPECT_EQ(q->results[0].heading, i18n::tr("files-a11y-places"));
    win.key(Key::Enter);
    EXPECT_EQ(win.w->listing().current, atlas);

    // Removed, it is found no more.
    win.w->push_command(app::cmd::RemoveFavourite{atlas});
    win.w->drain_commands();
    win.chr("k", keys::kCtrl);
    for (const char* c : {"a", "t", "l"}) win.chr(c);
    for (const auto& r : win.w->quick_open()->results) EXPECT_NE(r.title, "Atlas");
}

TEST_F(QuickOpenWindow, AnAccessibleDialogWithTheResultsAndTheChoice) {
    win.chr("k", keys::kCtrl);
    for (const char* c : {"r", "e"}) win.chr(c);
    auto root = win.w->access_node();
    ASSERT_TRUE(root);
    const orvo_ui::a11y::AccessNode* dialog = nullptr;
    for (const auto& c : root->children)
        if (c.id == "quick_open") dialog = &c;
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->name, i18n::tr("files-a11y-quick-open"));
    ASSERT_EQ(dialog->children.size(), 2u);
    const auto& list = dialog->children[1];
    ASSERT_FALSE(list.children.empty());
    EXPECT_TRUE(list.children[0].states.selected);
    // Activating a result through the accessibility action runs it as Enter does.
    const auto& last = list.children.back();
    ASSERT_EQ(last.name, "Reports");
    EXPECT_TRUE(win.w->access_action(last.id, "activate"));
    win.layout();
    EXPECT_FALSE(win.w->quick_open());
    EXPECT_EQ(win.w->listing().current, win.dir.path() / "Reports");
}

}  // namespace
}  // namespace files::testing
