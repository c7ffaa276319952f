// Offline policy through the window: menu items, the status, the refresh that shows the service's
// answer, and the destructive-eviction sheet with the pending list it carries.
#include "../model/attr_dir.hpp"
#include "../model/availability_fixtures.hpp"
#include "sync_service_port.hpp"
#include "window_fixture.hpp"

#include <cerrno>
#include <fstream>
#include <functional>
#include <set>

#include "files_app/availability.hpp"
#include "i18n/i18n.hpp"
#include "model/sys.hpp"

namespace files::testing {
namespace {

using app::FileCommand;
namespace cmd = app::cmd;

// A window on a workspace folder whose file system keeps user attributes, with the service
// played behind the port.
struct WorkspaceWindow {
    // Where attributes work (tmpfs first); null when nowhere.
    static std::optional<std::string> attr_base() {
        // make_attr_dir gives a folder on a file system that keeps user attributes, or nothing if
        // none is found. Its parent becomes the base for temporary folders.
        auto d = make_attr_dir();
        if (!d) return std::nullopt;
        return d->path().parent_path().string();
    }
    SyncServicePort port;  // outlives the window
    std::string base;
    // Members start in declaration order, so TMPDIR is set before the window is built and its
    // temporary folder lands on the attribute-capable file system.
    ScopedEnv tmp;
    Window win;
    // Declared after the window because it needs the window's folder, which it makes the workspace
    // root.
    ScopedEnv roots;

    WorkspaceWindow(std::string b, std::initializer_list<std::string_view> files)
        : base(std::move(b)), tmp("TMPDIR", base.c_str()), win(files),
          roots("ORVO_WORKSPACE_ROOTS", win.dir.path().c_str()) {
        // The port is attached so every attribute write from the window goes to the played
        // service.
        win.w->set_attribute_port(port);
    }
    std::filesystem::path at(std::string_view name) const { return win.dir / name; }
    // Marks an entry as projected: availability JSON plus a record id of sixteen copies of the
    // name's first letter. For example, "mine" gets sixteen 'm's, so test names with different
    // first letters get different ids.
    void project(std::string_view name, const Avail& a) {
        set_attr(at(name), model::kAttrAvailability, availability_json(a));
        set_attr(at(name), model::kAttrRecordId, std::string(16, name.front()));
    }
    void reload() {
        win.w->reload();
        win.layout();
    }
    // Sets the selection exactly to these names, focusing the first. An empty list leaves no
    // focus.
    void select(std::initializer_list<std::string_view> names) {
        std::vector<std::size_t> idx;
        for (auto n : names) idx.push_back(win.index_of(n));
        win.w->selection_mut().set(idx, idx.empty() ? std::nullopt : std::optional(idx.front()));
    }
    void run(FileCommand c) {
        win.w->push_command(std::move(c));
        win.w->drain_commands();
        win.layout();
    }
    std::string status() const { return win.w->status_message().value_or(""); }
    // Null when the entry carries no availability projection.
    const model::AvailabilityProjection* projection(std::string_view name) const {
        return win.w->listing().entries[win.index_of(name)].attrs().availability.get();
    }
    // The availability part of the entry menu, in order, with enabled states.
    std::vector<std::pair<std::string, bool>> availability_items(std::string_view target) const {
        // Only these ids are kept, in the menu's own order, so other menu items don't affect the
        // comparisons.
        static const std::set<std::string> ids{"files-keep-offline", "files-use-automatic-storage",
                                               "files-pinned-by-parent", "files-free-local-space",
                                               "files-retry-download", "files-availability-title-short"};
        std::vector<std::pair<std::string, bool>> out;
        for (const auto& i : app::menus::context_menu(win.w->menu_context(win.index_of(target))))
            if (ids.contains(i.id)) out.emplace_back(i.id, i.enabled);
        return out;
    }
};

// Skips the test when no file system with user attributes is found. The prefixed base name lets
// the macro be used more than once in a scope. GTEST_SKIP returns from the whole test, even inside
// a loop.
#define WORKSPACE_WINDOW(ws, ...)                                                    \
    auto ws##_base = WorkspaceWindow::attr_base();                                   \
    if (!ws##_base) GTEST_SKIP() << "no file system with user extended attributes here"; \
    WorkspaceWindow ws(*ws##_base, __VA_ARGS__)

std::string count_msg(const char* id, std::size_t n) {
    return i18n::tr_args(id, i18n::MessageArgs().set("count", n));
}

// Depth-first search that returns the first node with the id in pre-order, or null if none has it.
const a11y::AccessNode* find_node(const a11y::AccessNode& n, std::string_view id) {
    if (n.id == id) return &n;
    for (const auto& c : n.children)
        if (auto* f = find_node(c, id)) return f;
    return nullptr;
}

TEST(availability_window, MenuOffersWhatTheSelectionQualifiesFor) {
    // "auto" is projected with no policy, "mine" is pinned itself, "parents" is pinned through its
    // folder, "partial" is only partly local, and "plain" has no projection at all.
    WORKSPACE_WINDOW(ws, {"auto", "mine", "parents", "partial", "plain"});
    ws.project("auto", {});
    ws.project("mine", {.policy = "pinned"});
    ws.project("parents", {.policy = "pinned", .inherited = true});
    ws.project("partial", {.residency = "partial"});
    ws.reload();
    using Items = std::vector<std::pair<std::string, bool>>;
    struct Case {
        std::initializer_list<std::string_view> selection;
        Items want;
    };
    // Items are built for the first name in each selection. The mixed selection gets each action
    // that some member qualifies for, with the pinned-by-parent line shown but disabled.
    const Case cases[] = {
        {{"auto", "mine", "parents", "partial"},
         {{"files-keep-offline", true},
          {"files-use-automatic-storage", true},
          {"files-pinned-by-parent", false},
          {"files-free-local-space", true},
          {"files-retry-download", true}}},
        // Pinned by its folder: no Use Automatic Storage, the explanation instead.
        {{"parents"}, {{"files-pinned-by-parent", false}, {"files-availability-title-short", true}}},
        {{"mine"}, {{"files-use-automatic-storage", true}, {"files-availability-title-short", true}}},
        {{"plain"}, {}},
    };
    for (const auto& c : cases) {
        ws.select(c.selection);
        EXPECT_EQ(ws.availability_items(*c.selection.begin()), c.want) << *c.selection.begin();
    }
    // The disabled item does nothing when chosen through the menu widget.
    ws.select({"parents"});
    // The menu built for "parents" is searched directly to check that the item is disabled.
    auto menu = app::menus::context_menu(ws.win.w->menu_context(ws.win.index_of("parents")));
    auto it = std::ranges::find(menu, std::string("files-pinned-by-parent"), &app::menus::Item::id);
    ASSERT_NE(it, menu.end());
    EXPECT_FALSE(it->enabled);
}

TEST(availability_window, KeepOfflineShowsTheServicesAnswerAtOnce) {
    WORKSPACE_WINDOW(ws, {"a", "b"});
    ws.project("a", {});
    ws.project("b", {.policy = "pinned"});
    ws.reload();
    // The service takes the pin and republishes the file's projection before the write returns.
    ws.port.answer([](const std::filesystem::path& p, const std::string& name, std::string_view value) {
        if (name == model::kAttrPin && value == "pinned")
            set_attr(p, model::kAttrAvailability, availability_json({.policy = "pinned"}));
    });
    ws.select({"a", "b"});
    // Chosen from the entry menu, as a person does.
    auto at = ws.win.row_point(ws.win.index_of("a"));
    ws.win.send(PointerPress{at, PointerButton::Secondary, {}});
    ws.win.send(PointerRelease{at, PointerButton::Secondary, {}});
    const auto* menu = ws.win.w->open_menu();
    ASSERT_TRUE(menu);
    auto item = std::ranges::find(menu->items(), std::string("files-keep-offline"), &MenuItem::id);
    ASSERT_NE(item, menu->items().end());
    // The item is chosen by its tag, as the menu widget would pass it.
    ASSERT_TRUE(ws.win.w->choose_menu_item(item->tag));
    ws.win.layout();
    // Only "a" needed pinning ("b" already was), so the count is 1 and exactly one write went out.
    EXPECT_EQ(ws.status(), count_msg("files-keeping-offline", 1));
    EXPECT_EQ(ws.port.writes(), (std::vector<SyncServicePort::Write>{{ws.at("a").native(), model::kAttrPin, "pinned"}}));
    ASSERT_TRUE(ws.projection("a"));
    EXPECT_EQ(ws.projection("a")->policy, model::StoragePolicy::Pinned) << "refreshed after the request";
    // Both entries stay selected through the refresh that follows the write.
    EXPECT_EQ(ws.win.w->selection().selected().size(), 2u) << "the refresh keeps the selection";

    // Now both are pinned: nothing is written.
    ws.run(cmd::KeepOffline{});
    // With everything already pinned, no write is made and the count of writes stays at 1.
    EXPECT_EQ(ws.status(), i18n::tr("files-no-pin-needed"));
    EXPECT_EQ(ws.port.writes().size(), 1u);
}

// Every written file shows at once as it now is, selection and focus kept where their paths
// still are. One the service replaced or removed before its answer was read back is shown as
// the new file, whole, never the old file's name, size and time with another file's fields.
TEST(availability_window, KeepOfflineShowsEachWrittenFileAsItNowIs) {
    using Change = std::function<void(WorkspaceWindow&, const std::filesystem::path&)>;
    // The normal service answer, reused for every file except "b".
    const Change pin = [](WorkspaceWindow&, const std::filesystem::path& p) {
        set_attr(p, model::kAttrAvailability, availability_json({.policy = "pinned"}));
    };
    struct Case {
        const char* what;
        Change change_b;
    };
    const Case cases[] = {
        {"pinned by the service", pin},
        {"replaced by another record's file",
         [](WorkspaceWindow& ws, const std::filesystem::path& p) {
             // A new five-byte file with another record id is renamed over the path. This replaces
             // the file, so an entry mixing old and new fields would show.
             auto fresh = ws.at("fresh");
             std::ofstream(fresh) << "12345";
             set_attr(fresh, model::kAttrAvailability, availability_json({.policy = "pinned", .residency = "partial"}));
             set_attr(fresh, model::kAttrRecordId, std::string(16, 'z'));
             std::filesystem::rename(fresh, p);
         }},
        {"replaced by a file without attributes",
         [](WorkspaceWindow& ws, const std::filesystem::path& p) {
             // A three-byte file with no attributes replaces the path, so "b" should lose its
             // projection.
             auto fresh = ws.at("fresh");
             std::ofstream(fresh) << "123";
             std::filesystem::rename(fresh, p);
         }},
        {"removed", [](WorkspaceWindow&, const std::filesystem::path& p) { std::filesystem::remove(p); }},
    };
    // Each case gets its own window and folder. Skipping inside the loop ends the whole test.
    for (const auto& c : cases) {
        WORKSPACE_WINDOW(ws, {"a", "b", "c"});
        for (auto n : {"a", "b", "c"}) ws.project(n, {});
        ws.reload();
        // Captures the window and case by reference. Pin writes to "b" apply the case's change,
        // and all others just pin.
        ws.port.answer([&](const std::filesystem::path& p, const std::string& name, std::string_view) {
            if (name != model::kAttrPin) return;
            if (p == ws.at("b")) c.change_b(ws, p);
            else pin(ws, p);
        });
        std::vector<std::size_t> all = {ws.win.index_of("a"), ws.win.index_of("b"), ws.win.index_of("c")};
        // All three are selected with focus on "c", so focus must survive "b" changing or
        // vanishing.
        ws.win.w->selection_mut().set(all, ws.win.index_of("c"));
        ws.run(cmd::KeepOffline{});
        // Three pin writes were made, so the count is 3 even when "b" was then removed.
        EXPECT_EQ(ws.status(), count_msg("files-keeping-offline", 3)) << c.what;

        // A fresh read of the real folder, with hidden entries skipped, is the truth the listing
        // must match entry for entry.
        auto whole = model::read_folder(ws.win.dir.path(), true, nullptr, model::HiddenEntries::Skip,
                                        model::EntryOrder{});
        ASSERT_TRUE(whole) << c.what;
        EXPECT_TRUE(ws.win.w->listing().entries == *whole) << c.what << ": the listing is the folder as it now is";
        for (auto n : {"a", "c"}) {
            ASSERT_TRUE(ws.projection(n)) << c.what;
            EXPECT_EQ(ws.projection(n)->policy, model::StoragePolicy::Pinned) << c.what << ": " << n;
        }
        std::set<std::string> selected;
        for (auto i : ws.win.w->selection().selected()) selected.insert(ws.win.w->listing().entries[i].name);
        std::set<std::string> want = {"a", "c"};
        // "b" is expected in the selection only while it is still listed; index_of gives npos once
        // it is removed.
        if (ws.win.index_of("b") != Window::npos) want.insert("b");
        EXPECT_EQ(selected, want) << c.what;
        // The index of "c" is looked up after the refresh, so a shift from removing "b" is
        // allowed, but focus must stay on "c".
        EXPECT_EQ(ws.win.w->selection().focus(), std::optional(ws.win.index_of("c"))) << c.what;
    }
}

// Three evictions, two refused as unsafe; the sheet holds those two, and only those two get the
// destructive request, however the confirmation comes.
TEST(availability_window, RefusedEvictionsAreConfirmedOnTheSheet) {
    struct Way {
        const char* what;
        std::function<void(WorkspaceWindow&)> confirm;
    };
    // Three ways to confirm, each run in a fresh window, and each must send the same two
    // destructive requests.
    const Way ways[] = {
        {"Enter", [](WorkspaceWindow& ws) { ws.win.key(Key::Enter); }},
        {"the accessible button",
         [](WorkspaceWindow& ws) { EXPECT_TRUE(ws.win.w->access_action("files_sheet_confirm", "activate")); }},
        {"a click on the button",
         [](WorkspaceWindow& ws) {
             // The sheet's geometry is read as laid out now, and the click goes to the button's
             // center.
             auto geo = ws.win.w->sheet_geometry_now();
             ASSERT_TRUE(geo && geo->button);
             ws.win.click_at(geo->button->center());
         }},
    };
    for (const auto& way : ways) {
        WORKSPACE_WINDOW(ws, {"a", "b", "c"});
        for (auto n : {"a", "b", "c"}) ws.project(n, {});
        ws.reload();
        // "a" and "c" refuse a plain evict with EBUSY. "b" is not refused, so only two end up
        // pending on the sheet.
        ws.port.refuse(ws.at("a"), model::kAttrAvailabilityControl, EBUSY, "evict");
        ws.port.refuse(ws.at("c"), model::kAttrAvailabilityControl, EBUSY, "evict");
        ws.select({"a", "b", "c"});
        ws.run(cmd::FreeLocalSpace{});
        EXPECT_EQ(ws.status(), i18n::tr("files-eviction-needs-confirmation")) << way.what;
        const auto& sheet = ws.win.w->sheet();
        ASSERT_TRUE(sheet) << way.what;
        EXPECT_EQ(sheet->title, i18n::tr("files-destructive-eviction-title"));
        EXPECT_EQ(sheet->summary, count_msg("files-destructive-eviction-summary", 2));
        ASSERT_TRUE(sheet->kind);
        EXPECT_TRUE(sheet->kind->destructive);

        way.confirm(ws);
        ws.win.layout();
        // The sheet closes as the confirmation is taken, before the removals are sent.
        EXPECT_FALSE(ws.win.w->sheet()) << way.what << ": closed before the removal runs";
        std::vector<std::string> destructive;
        // Collects destructive requests in the order they were written. That order must be "a"
        // then "c", with "b" absent.
        for (const auto& w : ws.port.writes_of(model::kAttrAvailabilityControl))
            if (w.value == "evict-destructive") destructive.push_back(w.target);
        EXPECT_EQ(destructive, (std::vector<std::string>{ws.at("a").native(), ws.at("c").native()})) << way.what;
        EXPECT_EQ(ws.status(), count_msg("files-destructive-eviction-started", 2)) << way.what;
    }
}

TEST(availability_window, RefusalBesideAFailureReportsAndStillAsks) {
    WORKSPACE_WINDOW(ws, {"a", "b"});
    ws.project("a", {});
    ws.project("b", {});
    ws.reload();
    // "a" is refused as busy and so needs confirmation; "b" fails outright with EACCES.
    ws.port.refuse(ws.at("a"), model::kAttrAvailabilityControl, EBUSY, "evict");
    ws.port.refuse(ws.at("b"), model::kAttrAvailabilityControl, EACCES);
    ws.select({"a", "b"});
    ws.run(cmd::FreeLocalSpace{});
    // The failure is reported by path and system error text, and the sheet still opens for the one
    // busy file.
    EXPECT_EQ(ws.status(), i18n::tr_args("files-free-local-space-failed",
                                         i18n::MessageArgs().set("errors", ws.at("b").native() + ": " +
                                                                               model::sys::error_text(EACCES))));
    ASSERT_TRUE(ws.win.w->sheet());
    EXPECT_EQ(ws.win.w->sheet()->summary, count_msg("files-destructive-eviction-summary", 1));
}

// A held Enter key repeats: the repeat must not confirm the sheet the first press opened.
TEST(availability_window, RepeatedEnterNeverConfirms) {
    WORKSPACE_WINDOW(ws, {"a"});
    ws.project("a", {});
    ws.reload();
    ws.port.refuse(ws.at("a"), model::kAttrAvailabilityControl, EBUSY, "evict");
    ws.select({"a"});
    ws.run(cmd::FreeLocalSpace{});
    ASSERT_TRUE(ws.win.w->sheet());
    // The final true marks each press as a key repeat, and none of the three may confirm.
    for (int i = 0; i < 3; ++i) ws.win.send(KeyPress{Key::Enter, {}, {}, true});
    EXPECT_TRUE(ws.win.w->sheet());
    // The one write is the refused plain evict; no destructive request follows.
    EXPECT_EQ(ws.port.writes_of(model::kAttrAvailabilityControl).size(), 1u) << "only the refused evict";
    ws.win.key(Key::Escape);
    EXPECT_FALSE(ws.win.w->sheet());
    // Escape drops the pending list, so no destructive command is ever issued.
    EXPECT_FALSE(ws.win.saw<cmd::RemoveLocalCopyAnyway>()) << "closing discards the pending list";
}

TEST(availability_window, ScreenReadersHearTheWarningAndReachTheButton) {
    WORKSPACE_WINDOW(ws, {"a"});
    ws.project("a", {});
    ws.reload();
    ws.port.refuse(ws.at("a"), model::kAttrAvailabilityControl, EBUSY, "evict");
    ws.select({"a"});
    ws.run(cmd::FreeLocalSpace{});
    auto root = ws.win.w->access_node();
    ASSERT_TRUE(root);
    // The sheet is exposed as a dialog, and the loss warning must be in its name or description so
    // a screen reader speaks it.
    auto* dialog = find_node(*root, "files_sheet");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->role, a11y::Role::Dialog);
    std::string heard = dialog->name + " " + dialog->description;
    EXPECT_NE(heard.find(i18n::tr("files-destructive-eviction-loss")), std::string::npos) << heard;
    auto* button = find_node(*dialog, "files_sheet_confirm");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->role, a11y::Role::Button);
    EXPECT_EQ(button->name, i18n::tr("files-destructive-eviction-confirm"));
    // The confirm button offers exactly one action, "activate".
    EXPECT_EQ(button->actions, std::vector<std::string>{"activate"});
}

// The sheet promised to leave alone what changed: a file put in the pending path's place after
// the refusal is not the one the user agreed to lose.
TEST(availability_window, APendingFileReplacedBeforeConfirmingIsSkipped) {
    WORKSPACE_WINDOW(ws, {"a", "b"});
    ws.project("a", {});
    ws.project("b", {});
    ws.reload();
    // Both files refuse, so both are pending when the sheet opens.
    for (auto n : {"a", "b"}) ws.port.refuse(ws.at(n), model::kAttrAvailabilityControl, EBUSY, "evict");
    ws.select({"a", "b"});
    ws.run(cmd::FreeLocalSpace{});
    ASSERT_TRUE(ws.win.w->sheet());
    {
        // The one-byte replacement has the same record id project gave the original "a". A
        // matching id alone therefore doesn't make it the file the user agreed to lose.
        auto fresh = ws.at("fresh");
        std::ofstream(fresh).put('!');
        set_attr(fresh, model::kAttrAvailability, availability_json({}));
        set_attr(fresh, model::kAttrRecordId, std::string(16, 'a'));
        std::filesystem::rename(fresh, ws.at("a"));
    }
    // Enter confirms. "a" is skipped with the reason given, and only "b" gets the destructive
    // request.
    ws.win.key(Key::Enter);
    EXPECT_EQ(ws.status(), i18n::tr_args("files-free-local-space-failed",
                                         i18n::MessageArgs().set("errors", ws.at("a").native() +
                                                                               ": replaced by another file since "
                                                                               "the removal was refused")));
    std::vector<std::string> destructive;
    for (const auto& w : ws.port.writes_of(model::kAttrAvailabilityControl))
        if (w.value == "evict-destructive") destructive.push_back(w.target);
    EXPECT_EQ(destructive, std::vector<std::string>{ws.at("b").native()});
}

TEST(availability_window, AvailabilityPanelIsASnapshotOfTheFocusedEntry) {
    WORKSPACE_WINDOW(ws, {"a", "plain"});
    ws.project("a", {.policy = "pinned", .residency = "partial"});
    ws.reload();
    ws.select({"plain"});
    ws.run(cmd::ShowAvailability{});
    // "plain" has no projection, so no panel opens.
    EXPECT_FALSE(ws.win.w->sheet()) << "no projection, no panel";
    // From the menu, the panel is of the entry the menu was built for, wherever the focus is.
    ws.run(cmd::ShowAvailability{ws.at("a")});
    ASSERT_TRUE(ws.win.w->sheet());
    EXPECT_EQ(ws.win.w->sheet()->title, i18n::tr_args("files-availability-title", i18n::MessageArgs().set("name", "a")));
    ws.win.key(Key::Escape);

    ws.select({"a"});
    ws.run(cmd::ShowAvailability{});
    ASSERT_TRUE(ws.win.w->sheet());
    // Built from the entry before the service changes it. This is the snapshot the open panel must
    // keep.
    auto want = *app::availability_sheet(ws.win.w->listing().entries[ws.win.index_of("a")]);
    EXPECT_EQ(ws.win.w->sheet()->title, i18n::tr_args("files-availability-title", i18n::MessageArgs().set("name", "a")));
    EXPECT_EQ(ws.win.w->sheet()->details, want.details);
    EXPECT_FALSE(ws.win.w->sheet()->kind) << "informational";
    // The service changes the file behind the panel: the panel keeps what it showed.
    set_attr(ws.at("a"), model::kAttrAvailability, availability_json({}));
    // Makes the silent refresh due now, so it rereads the changed attribute.
    ws.win.w->listing_mut().next_refresh = Clock::now();
    ws.win.w->refresh_silently(Clock::now());
    EXPECT_EQ(ws.win.w->sheet()->details, want.details);
    ws.win.key(Key::Enter);
    // An informational panel ignores Enter and closes only on Escape.
    EXPECT_TRUE(ws.win.w->sheet()) << "Enter has nothing to confirm";
    ws.win.key(Key::Escape);
    EXPECT_FALSE(ws.win.w->sheet());
}

// Pictures for a person to look at: FILES_TEST_SHOTS=DIR.
TEST(AvailabilityDrawing, MenuPanelAndDestructiveSheet) {
    const char* dir = std::getenv("FILES_TEST_SHOTS");
    if (!dir) GTEST_SKIP() << "set FILES_TEST_SHOTS to a folder to get the pictures";
    struct Shot {
        const char* name;
        float width, height;
        const char* locale;
    };
    // Two window sizes in English and one in German, to show the menu, panel and sheet with longer
    // strings.
    const Shot shots[] = {{"availability-800x600", 800, 600, "en-US"},
                          {"availability-1280x800", 1280, 800, "en-US"},
                          {"availability-de-1280x800", 1280, 800, "de-DE"}};
    // The process locale is saved so the one the loop switches to is put back at the end.
    const auto before = i18n::current_locale();
    for (const auto& shot : shots) {
        auto locale = *i18n::parse_locale_id(shot.locale);
        i18n::set_process_locale(locale);
        WORKSPACE_WINDOW(ws, {"Budget.ods", "Holiday.mov", "Notes.txt", "Report.pdf"});
        // The window is resized to the shot's width and height before anything is drawn.
        ws.win.root = Rect{0, 0, shot.width, shot.height};
        // Each file gets a different projection, so the menu and panels show varied states:
        // replica counts, inherited pin, partial residency and a last error.
        ws.project("Budget.ods", {.replicas_known = true, .durable = 0});
        ws.project("Holiday.mov", {.policy = "pinned", .inherited = true, .residency = "partial"});
        ws.project("Notes.txt", {.residency = "not_resident", .last_error = true});
        ws.project("Report.pdf", {.policy = "pinned", .replicas_known = true, .durable = 2});
        ws.reload();
        // Renders the window, encodes it as PNG and publishes it under the shot's name plus a
        // suffix.
        auto save = [&](const std::string& suffix) {
            Image img = ws.win.render();
            ASSERT_TRUE(publish_atomically(std::filesystem::path(dir) / (std::string(shot.name) + suffix + ".png"),
                                           *encode_png(img)));
        };
        // Three files are selected and the menu is opened on the first, as a pointer does.
        ws.select({"Budget.ods", "Holiday.mov", "Notes.txt"});
        auto p = ws.win.row_point(ws.win.index_of("Budget.ods"));
        ws.win.send(PointerMove{p, {}});
        ws.win.send(PointerPress{p, PointerButton::Secondary, {}});
        ws.win.send(PointerRelease{p, PointerButton::Secondary, {}});
        save("-menu");
        ws.win.key(Key::Escape);
        // The panel of a pinned file with known replicas.
        ws.select({"Report.pdf"});
        ws.run(cmd::ShowAvailability{});
        save("-panel");
        ws.win.key(Key::Escape);
        // A refused evict opens the destructive sheet for the last picture.
        ws.port.refuse(ws.at("Budget.ods"), model::kAttrAvailabilityControl, EBUSY, "evict");
        ws.select({"Budget.ods"});
        ws.run(cmd::FreeLocalSpace{});
        save("-destructive");
    }
    i18n::set_process_locale(before);
}

}  // namespace
}  // namespace files::testing
