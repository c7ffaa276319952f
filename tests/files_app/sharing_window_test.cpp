// Sharing through the window, on a workspace whose file system keeps user attributes: the menu's
// items and their order, the operations with a share service played in the test (it writes the
// file's grants before it answers, as the real one does), and the sharing panel.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orvo_ui/text_input.hpp>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "../model/attr_dir.hpp"
#include "identity_fixture.hpp"
#include "i18n/i18n.hpp"
#include "views/collab_state.hpp"
#include "window_fixture.hpp"

namespace files::testing {
namespace {

namespace cmd = app::cmd;
using json = nlohmann::json;

bool contains(const std::vector<std::string>& v, std::string_view s) { return std::ranges::find(v, s) != v.end(); }

// Fixed clock in milliseconds, returned by the ShareClient's clock lambda and stamped as
// observed_at_ms in every projection. Expected expiry times can therefore be written exactly: the
// one-time link must expire at kNow + 86'400'000, which is 24 hours in milliseconds.
constexpr std::uint64_t kNow = 1'790'000'000'000;
// Both ids are well-formed UUID texts. The menu offers Revoke only for grants whose id has that
// form; the test at 202 also adds one with id "not-a-uuid" to check this.
constexpr const char* kGrantA = "6f1c2a4e-1111-4a5b-9c3d-0123456789ab";
constexpr const char* kGrantLink = "6f1c2a4e-2222-4a5b-9c3d-0123456789ab";

// Builds a Uuid whose bytes all equal n. It matches the 16-byte record-id attribute
// std::string(16, char(n)) that start writes, so record_of(1) is report.txt's record and
// record_of(3) is Photos.
wire::Uuid record_of(std::uint8_t n) {
    wire::Uuid u;
    u.fill(n);
    return u;
}

// Writes the key as a JSON array of numbers, the form that person subjects take inside the
// projection.
json bytes_json(const oui::Key32& k) {
    json a = json::array();
    for (auto b : k) a.push_back(b);
    return a;
}

// One grant of the projection for a person: View, no expiry, no redemptions. Passing "revoked" as
// status makes it inactive, so active counts, recipients and Revoke items leave it out.
json person_grant(const char* id, const oui::Key32& who, const char* status = "active") {
    return {{"grant_id", id},
            {"subject", {{"kind", "person"}, {"person", bytes_json(who)}}},
            {"permission", "View"},
            {"expires_at_ms", nullptr},
            {"revoked", false},
            {"expired", false},
            {"used", false},
            {"exhausted", false},
            {"status", status},
            {"redemptions", 0},
            {"max_redemptions", nullptr}};
}
json link_grant(const char* id, const char* status = "active") {
    // Starts from a person grant with an empty key, then swaps the subject for a bearer link with
    // Edit, expiring 24 hours after kNow.
    json g = person_grant(id, {}, status);
    g["subject"] = {{"kind", "bearer_link"}};
    g["permission"] = "Edit";
    g["expires_at_ms"] = kNow + 86'400'000;
    return g;
}
// The document kept in the user.orvo.share attribute; the window parses it again on each reload.
std::string projection(json grants) {
    return json{{"schema_version", 1}, {"record_id", "r"}, {"observed_at_ms", kNow}, {"grants", std::move(grants)}}
        .dump();
}

// The people of the directory: numbered from 1, each with one device unless told otherwise.
std::vector<oui::GovernedHumanIdentityV2> people(unsigned n) {
    std::vector<oui::GovernedHumanIdentityV2> out;
    for (unsigned i = 1; i <= n; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Person %02u", i);
        // Person i's device key comes from seed 100 + i, so Person 01's only device is
        // public_of(seed_of(101)), as the ShareWithPerson request is checked at 275.
        out.push_back(human(i, name, {signed_device(i, 100 + i, "Laptop")}));
    }
    return out;
}

// start builds the workspace and window. serve plays the share service on the client's thread,
// hold and release gate it, and settle takes the outcome on the test thread.
class SharingWindow : public ::testing::Test {
protected:
    // The people must be written before the window starts: it reads them then.
    void start(std::vector<oui::GovernedHumanIdentityV2> humans) {
        // Default locale so that labels compare in English; the Pictures test switches it and
        // restores it at the end.
        i18n::set_process_locale(i18n::LocaleId{});
        dir = make_attr_dir();
        // GTEST_SKIP returns from start, so the test body must not go on using dir when it is
        // null.
        if (!dir) GTEST_SKIP() << "no file system here takes user extended attributes";
        oui::TrustedIdentityProjectionV2 p;
        p.humans = std::move(humans);
        // Written to the isolated home before the widget exists, because the window reads the
        // identities only when it is created.
        env.home.write("trusted-identities.json", oui::encode_json(p));
        // The optional keeps the ScopedEnv alive for the whole test while the window resolves its
        // workspace roots.
        roots.emplace("ORVO_WORKSPACE_ROOTS", dir->path().c_str());
        // The root's share-control attribute names the socket. serve records whatever socket it
        // receives, and 253 checks that it is this one.
        set_attr(dir->path(), "user.orvo.share-control", "/run/user/0/orvo/test-share.sock");
        // report.txt gets record 1 and notes.txt record 2; Photos, created next, gets record 3.
        for (auto [name, n] : {std::pair{"report.txt", 1}, {"notes.txt", 2}}) {
            std::ofstream(dir->path() / name) << "text";
            set_attr(dir->path() / name, "user.orvo.record-id", std::string(16, char(n)));
        }
        std::filesystem::create_directory(dir->path() / "Photos");
        set_attr(dir->path() / "Photos", "user.orvo.record-id", std::string(16, char(3)));
        w = app::FileExplorerWidget::create();
        // The transport lambda routes every operation to serve; the clock lambda pins "now" to
        // kNow, so expiries in requests are exact.
        w->set_share_client(std::make_unique<sharing::ShareClient>(
            [this](const std::filesystem::path& socket, const wire::ShareOperation& op, std::stop_token stop) {
                return serve(socket, op, stop);
            },
            [] { return kNow; }));
        w->navigate_to(dir->path());
    }
    void TearDown() override {
        // Release before reset, so that no serve call stays parked on cv while the widget is torn
        // down.
        release();
        w.reset();
    }

    // The service: records the request, writes what `write` says on the file, then answers.
    std::expected<wire::ShareResult, std::string> serve(const std::filesystem::path& socket,
                                                        const wire::ShareOperation& op, std::stop_token stop) {
        // m guards held, sent, sockets, write and answer, because serve runs on the client's
        // thread while the test reads and sets them.
        std::unique_lock l(m);
        // The request is recorded before waiting, so requests() sees it even while hold() keeps
        // the answer back.
        sockets.push_back(socket);
        sent.push_back(op);
        // condition_variable_any with a stop_token: the wait ends either when release clears held
        // or when a stop is requested.
        cv.wait(l, stop, [&] { return !held; });
        // On a stop, nothing is written to the file and the call fails with "cancelled".
        if (stop.stop_requested()) return std::unexpected(std::string("cancelled"));
        // Writing the grants before answering means the window's re-read after the answer sees the
        // service's new state; the revoke and one-time link tests depend on this order.
        if (write) write(op);
        return answer;
    }
    void hold() {
        std::lock_guard l(m);
        held = true;
    }
    void release() {
        {
            std::lock_guard l(m);
            held = false;
        }
        cv.notify_all();
    }
    // Returns a copy taken under the lock; the worker may still be appending.
    std::vector<wire::ShareOperation> requests() {
        std::lock_guard l(m);
        return sent;
    }
    // Until the operation's outcome has been taken, as the next update would.
    void settle() {
        // Polls for up to 5000 rounds of 1 ms, about five seconds, taking the finished outcome the
        // way the next frame would.
        for (int i = 0; i < 5000 && w->share_pending(); ++i) {
            w->finish_share_work();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(w->share_pending()) << "the share operation did not finish";
    }

    std::size_t index_of(std::string_view name) const { return entry_index(*w, name); }
    const model::FolderEntry& entry(std::string_view name) const { return w->listing().entries[index_of(name)]; }
    // Selects only that entry and builds the context menu for it. The Menu's commands keep the
    // file they were built for even after the listing changes (see 280).
    app::menus::Menu menu_for(std::string_view name) {
        w->selection_mut().select_only(index_of(name));
        return app::menus::context_menu(w->menu_context(index_of(name)));
    }
    // Labels of the menu's actions, in order.
    static std::vector<std::string> labels(const app::menus::Menu& m) {
        // Items without a command are skipped, so offsets into the result count actions only.
        std::vector<std::string> out;
        for (const auto& i : m)
            if (i.command) out.push_back(i.label);
        return out;
    }
    static std::optional<app::FileCommand> command(const app::menus::Menu& m, std::string_view label) {
        for (const auto& i : m)
            if (i.label == label && i.command) return i.command;
        // A missing label records a failure instead of aborting, so the test reports which item
        // was absent.
        ADD_FAILURE() << "no item " << label;
        return std::nullopt;
    }
    void run(app::FileCommand c) {
        // Draining right after pushing makes the command's status and any request visible on the
        // next line.
        w->push_command(std::move(c));
        w->drain_commands();
    }
    // Empty when the window shows no status.
    std::string status() const { return w->status_message().value_or(""); }

    IsolatedHome env;
    std::unique_ptr<TempDir> dir;
    std::optional<ScopedEnv> roots;
    std::unique_ptr<app::FileExplorerWidget> w;
    std::mutex m;
    // condition_variable_any because serve waits with a stop_token.
    std::condition_variable_any cv;
    bool held = false;
    std::vector<wire::ShareOperation> sent;
    std::vector<std::filesystem::path> sockets;
    std::function<void(const wire::ShareOperation&)> write;
    // Default reply: a created link whose URL must end up on the clipboard (249).
    std::expected<wire::ShareResult, std::string> answer = wire::ShareResult{wire::LinkCreated{"https://share.invalid/s/1"}};
};

// One person who already holds an active grant on report.txt.
TEST_F(SharingWindow, OnePersonsItemsThenTheLinkComposerInTheirPlace) {
    start(people(1));
    set_attr(dir->path() / "report.txt", "user.orvo.share", projection({person_grant(kGrantA, public_of(seed_of(1)))}));
    w->reload();
    auto l = labels(menu_for("report.txt"));
    // Yields l.size() when the label is absent, which the ASSERT_LT at 192 turns into a failure.
    auto at = [&](std::string_view s) { return std::ranges::find(l, s) - l.begin(); };
    auto first = at("Share with Person 01");
    ASSERT_LT(first, std::ptrdiff_t(l.size()));
    EXPECT_EQ(l[first + 1], "Share with Person 01: View, 24 hours");
    // Offsets follow the menu's order: the plain share item, eight person presets (+1 to +8), the
    // one-time link (+9), twelve link presets (+10 to +21), the panel item (+22), then the
    // revokes.
    EXPECT_EQ(l[first + 8], "Share with Person 01: Edit, no expiry");
    EXPECT_EQ(l[first + 9], "Copy One-Time Share Link");
    EXPECT_EQ(l[first + 10], "Share Link: View, 24 hours, one use");
    EXPECT_EQ(l[first + 21], "Share Link: Edit, 30 days, up to 10 uses");
    EXPECT_EQ(l[first + 22], "Sharing & Access…");
    EXPECT_EQ(l[first + 23], "Revoke Person 01") << "after the availability item, which this entry has none of";
}

// 21 identities: Aaron, who has no devices, placed first, then Persons 01 to 20. Photos holds four
// grants: a UUID person grant for Person 03, a non-UUID one for Person 04, a link, and a revoked
// one for Person 05.
TEST_F(SharingWindow, MenuOffersSixteenPeopleFoldersNoShareItemsAndRevokesOnlyUuidGrants) {
    auto humans = people(20);
    humans.insert(humans.begin(), human(50, "Aaron without devices"));
    start(std::move(humans));
    set_attr(dir->path() / "Photos", "user.orvo.share",
             projection({person_grant(kGrantA, public_of(seed_of(3))), person_grant("not-a-uuid", public_of(seed_of(4))),
                         link_grant(kGrantLink), person_grant("6f1c2a4e-3333-4a5b-9c3d-0123456789ab",
                                                              public_of(seed_of(5)), "revoked")}));
    w->reload();

    auto file = labels(menu_for("report.txt"));
    // Counts plain person items only (preset labels contain ':'); exactly 16 are expected.
    EXPECT_EQ(std::ranges::count_if(file, [](auto& s) { return s.starts_with("Share with Person") && !s.contains(':'); }),
              16);
    EXPECT_TRUE(contains(file, "Share with Person 16"));
    EXPECT_FALSE(contains(file, "Share with Person 17"));
    // Not offered, as the test expects of a person with no devices.
    EXPECT_FALSE(contains(file, "Share with Aaron without devices"));

    auto folder = labels(menu_for("Photos"));
    // Folders get no Share items, but the panel item stays available.
    EXPECT_FALSE(std::ranges::any_of(folder, [](auto& s) { return s.starts_with("Share"); }));
    EXPECT_TRUE(contains(folder, "Sharing & Access…"));
    std::vector<std::string> revokes;
    for (auto& s : folder)
        if (s.starts_with("Revoke")) revokes.push_back(s);
    // Only active grants with a UUID id can be revoked: Person 04's non-UUID grant and Person 05's
    // revoked grant get no item.
    EXPECT_EQ(revokes, (std::vector<std::string>{"Revoke Person 03", "Revoke shared link"}));

    // The panel lists every grant, the non-UUID one too, with the person's devices.
    run(cmd::ShowSharing{dir->path() / "Photos"});
    ASSERT_TRUE(w->sheet());
    EXPECT_EQ(w->sheet()->title, "Sharing — Photos");
    // Three active grants: the revoked one is not counted, but it is still listed among the
    // details.
    EXPECT_EQ(w->sheet()->summary, "3 active grants");
    ASSERT_GE(w->sheet()->details.size(), 5u);
    EXPECT_EQ(w->sheet()->details[0], "Person 03 (Laptop) · can view · active · no expiry");
    // The line after Person 03's grant names that person's device.
    EXPECT_TRUE(w->sheet()->details[1].starts_with("Laptop")) << w->sheet()->details[1];
    EXPECT_EQ(w->sheet()->details[2], "Person 04 (Laptop) · can view · active · no expiry");
    EXPECT_FALSE(w->sheet()->confirm);
}

TEST_F(SharingWindow, OneTimeLinkIsCopiedAndTheFilesGrantsAreReadAgain) {
    start(people(1));
    // Plays the service writing a link grant on the file before it answers.
    write = [&](const wire::ShareOperation&) {
        set_attr(dir->path() / "report.txt", "user.orvo.share", projection({link_grant(kGrantLink)}));
    };
    auto m = menu_for("report.txt");
    run(*command(m, "Copy One-Time Share Link"));
    // Status while the operation is still pending, before settle.
    EXPECT_EQ(status(), "Creating a one-use link…");
    settle();
    EXPECT_EQ(status(), "Share link copied to clipboard");
    EXPECT_EQ(orvo_ui::clipboard::text(), "https://share.invalid/s/1");
    ASSERT_EQ(requests().size(), 1u);
    // One use, View, expiring 24 hours after the fixed clock, for record 1.
    EXPECT_EQ(requests()[0], (wire::ShareOperation{wire::CreateLink{record_of(1), wire::Permission::View,
                                                                     kNow + 86'400'000, 1u}}));
    EXPECT_EQ(sockets.at(0), "/run/user/0/orvo/test-share.sock");
    ASSERT_TRUE(entry("report.txt").attrs().share);
    // The grants were read from the file again after the answer, so the link the service wrote now
    // counts.
    EXPECT_EQ(model::active_grant_count(*entry("report.txt").attrs().share), 1u);
}

TEST_F(SharingWindow, ARunningOperationRefusesTheNextAndSendsNothing) {
    start(people(1));
    // Keeps the first operation in flight, so the next commands find it still running.
    hold();
    auto m = menu_for("report.txt");
    run(*command(m, "Share with Person 01"));
    EXPECT_EQ(status(), "Sharing with Person 01…");
    run(*command(m, "Copy One-Time Share Link"));
    // The one-time link item has its own refusal message; other sharing items get the general one
    // at 267.
    EXPECT_EQ(status(), "A share link is already being created");
    run(*command(m, "Share Link: View, 7 days, one use"));
    EXPECT_EQ(status(), "A sharing change is already in progress");
    // Set before release, because serve reads answer only after the wait ends.
    answer = wire::ShareResult{wire::Shared{{}, public_of(seed_of(1)), 0, {}, {}, wire::Delivery::Pending}};
    release();
    settle();
    EXPECT_EQ(status(), "Shared with Person 01; delivery is pending");
    // Only the first operation reached the service; the refused ones sent nothing.
    ASSERT_EQ(requests().size(), 1u);
    const auto sent_now = requests();
    const auto& with = std::get<wire::ShareWithPerson>(sent_now[0]);
    EXPECT_EQ(with.devices, (std::vector<wire::Key>{public_of(seed_of(101))}));
    EXPECT_EQ(with.permission, wire::Permission::View);
    // The plain "Share with" item sends View with no expiry.
    EXPECT_FALSE(with.expires_at);
}

// The menu is built for report.txt before the listing changes.
TEST_F(SharingWindow, AMenusItemSharesTheFileItWasBuiltFor) {
    start(people(1));
    auto m = menu_for("report.txt");
    // A refresh that reorders the listing while the menu is open, and the focus elsewhere.
    std::filesystem::rename(dir->path() / "notes.txt", dir->path() / "a-notes.txt");
    w->reload();
    w->selection_mut().select_only(index_of("a-notes.txt"));
    run(*command(m, "Copy One-Time Share Link"));
    settle();
    ASSERT_EQ(requests().size(), 1u);
    // The request still carries report.txt's record 1, not the selected file's.
    EXPECT_EQ(std::get<wire::CreateLink>(requests()[0]).record, record_of(1));

    // The file gone, or another record in its place: nothing is sent.
    set_attr(dir->path() / "report.txt", "user.orvo.record-id", std::string(16, char(9)));
    w->reload();
    run(*command(m, "Copy One-Time Share Link"));
    EXPECT_EQ(status(), "Select one collaborative file first");
    std::filesystem::remove(dir->path() / "report.txt");
    w->reload();
    run(*command(m, "Share with Person 01"));
    EXPECT_EQ(status(), "Select one collaborative file first");
    // Neither refused command sent a request.
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(SharingWindow, AfterARevokeTheGrantsFollowWhatTheServiceWrote) {
    start(people(1));
    const auto ann = public_of(seed_of(1));
    set_attr(dir->path() / "report.txt", "user.orvo.share", projection({person_grant(kGrantA, ann)}));
    w->reload();
    // Returns the first collab sentence starting with "Shared with", or an empty string if there
    // is none.
    auto sentence = [&] {
        auto s = views::collab_sentences(entry("report.txt"));
        return std::ranges::find_if(s, [](auto& x) { return x.starts_with("Shared with"); }) != s.end()
                   ? *std::ranges::find_if(s, [](auto& x) { return x.starts_with("Shared with"); })
                   : std::string();
    };
    EXPECT_EQ(sentence(), "Shared with 1 recipient");
    write = [&](const wire::ShareOperation&) {
        // The service marks the grant revoked on the file before it answers.
        set_attr(dir->path() / "report.txt", "user.orvo.share", projection({person_grant(kGrantA, ann, "revoked")}));
    };
    // Already inactive at the service: the grants are read again all the same.
    answer = wire::ShareResult{wire::Revoked{*[] {
        auto u = model::Uuid::parse(kGrantA);
        return std::optional<wire::Uuid>(u->bytes);
    }(), false}};
    run(*command(menu_for("report.txt"), "Revoke Person 01"));
    EXPECT_EQ(status(), "Revoking access…");
    settle();
    EXPECT_EQ(status(), "That share was already inactive");
    // Recipients follow the file's grants, re-read after the answer, not the answer's flag.
    EXPECT_EQ(sentence(), "Shared with 0 recipients");
    EXPECT_FALSE(contains(labels(menu_for("report.txt")), "Revoke Person 01"));
}

TEST_F(SharingWindow, ClosingTheWindowOnASilentServiceReturnsAtOnce) {
    start(people(1));
    // serve stays parked, so the window is destroyed with an operation outstanding.
    hold();
    run(*command(menu_for("report.txt"), "Copy One-Time Share Link"));
    auto t0 = std::chrono::steady_clock::now();
    w.reset();
    // Destruction must not wait for the held service; serve's wait also ends on a stop request.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

// For a person to look at: FILES_TEST_SHOTS=DIR.
TEST_F(SharingWindow, Pictures) {
    if (!std::getenv("FILES_TEST_SHOTS")) GTEST_SKIP() << "FILES_TEST_SHOTS names the folder for the pictures";
    struct Look {
        const char* lang;
        unsigned people;
    } looks[] = {{"en", 16}, {"de", 16}, {"en", 1}};
    for (auto [lang, count] : looks) {
        auto humans = people(count);
        // With more than two people, Person 03 gets a second device, a Phone.
        if (count > 2) humans[2].devices.push_back(signed_device(3, 203, "Phone", {true, false, true, false}));
        start(humans);
        if (std::string_view(lang) == "de") {
            i18n::set_process_locale(i18n::LocaleId{"de", "", "DE"});
            // Recreated after the locale change, so that its texts are in German from the start;
            // start had created it in the default locale.
            w = app::FileExplorerWidget::create();  // named in its language from the start
            w->navigate_to(dir->path());
        }
        oui::Key32 stranger;
        // A person grant for a key built directly rather than from a seed.
        stranger.fill(0x5a);
        set_attr(dir->path() / "report.txt", "user.orvo.share",
                 projection({person_grant(kGrantA, public_of(seed_of(3))), person_grant(kGrantLink, stranger),
                             link_grant("6f1c2a4e-3333-4a5b-9c3d-0123456789ab")}));
        w->reload();
        orvo_ui::Theme theme = orvo_ui::launch::shot_theme();
        orvo_ui::TextRenderer text;
        orvo_ui::Rect root{0, 0, 800, 600};
        // One frame: sync state, then lay out at 800 by 600.
        auto frame = [&] {
            orvo_ui::FrameContext f{orvo_ui::Clock::now(), theme, text, {}, nullptr};
            w->sync(f);
            orvo_ui::LayoutContext l{theme, text, 1};
            orvo_ui::compute_widget_layout(*w, root, l);
        };
        auto open_menu = [&](std::string_view name) {
            w->selection_mut().select_only(index_of(name));
            frame();
            orvo_ui::Rect r = w->file_view()->entry_rect(index_of(name));
            // A secondary press and release 60 px into the entry's row opens its context menu.
            orvo_ui::Point at{r.left + 60, r.center().y};
            orvo_ui::EventContext c{theme, text, orvo_ui::Clock::now(), 1, root};
            w->set_last_pointer(at);
            w->handle_event(orvo_ui::PointerPress{at, orvo_ui::PointerButton::Secondary, {}}, c);
            w->handle_event(orvo_ui::PointerRelease{at, orvo_ui::PointerButton::Secondary, {}}, c);
            frame();
            // Down through the people, as a keyboard user scrolls the long menu.
            for (unsigned i = 0; count > 1 && i < 40; ++i)
                w->handle_event(orvo_ui::KeyPress{orvo_ui::Key::Down, {}, {}}, c);
            frame();
        };
        std::string suffix = std::string(lang) + "-800x600";
        open_menu("report.txt");
        picture(*w, "sharing-menu-" + std::to_string(count) + "-people-" + suffix, {800, 600});
        {
            orvo_ui::EventContext c{theme, text, orvo_ui::Clock::now(), 1, root};
            // Escape closes the menu before the sharing panel is opened.
            w->handle_event(orvo_ui::KeyPress{orvo_ui::Key::Escape, {}, {}}, c);
        }
        run(cmd::ShowSharing{dir->path() / "report.txt"});
        picture(*w, "sharing-panel-" + suffix, {800, 600});
        w->close_sheet();
        // Dropped so that the next look's start builds a fresh window.
        w.reset();
    }
    // Back to the default locale, since the German look changed it for the whole process.
    i18n::set_process_locale(i18n::LocaleId{});
}

}  // namespace
}  // namespace files::testing
