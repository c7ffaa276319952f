/*
 * Checks that the window loads the trusted identity directory from the isolated home when it
 * starts, and reloads it on a silent refresh only once next_refresh is due. publish replaces the
 * file the way the identity service does, and names flattens the loaded persons so they can be
 * compared. A reload that changes the people asks for a redraw; the same people again do not. An
 * unreadable file leaves an empty directory and asks for a redraw.
 */
#include <gtest/gtest.h>

#include "identity_fixture.hpp"
#include "window_fixture.hpp"

namespace {

using namespace files::testing;
namespace oui = orvo_user_identity;

// Display names in directory order, joined by commas: Ann then Ben gives "Ann,Ben", and an empty
// directory gives an empty string.
std::string names(const files::model::TrustedIdentityDirectory& d) {
    std::string out;
    for (const auto& p : d.persons) out += (out.empty() ? "" : ",") + p.display_name;
    return out;
}

// Written beside and renamed into place, as the identity service replaces its file.
void publish(const IsolatedHome& env, std::vector<oui::GovernedHumanIdentityV2> humans) {
    oui::TrustedIdentityProjectionV2 p;
    p.humans = std::move(humans);
    env.home.write("ids.tmp", oui::encode_json(p));
    std::filesystem::rename(env.home / "ids.tmp", env.home / "trusted-identities.json");
}

TEST(IdentitiesWindow, LoadedAtStartAndAgainWhenTheRefreshIsDue) {
    IsolatedHome env;
    publish(env, {human(1, "Ann", {signed_device(1, 11, "Phone")})});
    TempDir dir;
    auto w = files::app::FileExplorerWidget::create();
    w->navigate_to(dir.path());
    EXPECT_EQ(names(w->identities()), "Ann");
    (void)w->take_redraw_request();

    // Not due yet: nothing is read.
    publish(env, {human(1, "Ann", {signed_device(1, 11, "Phone")}), human(2, "Ben")});
    // An hour ahead, so this refresh is not due and the newly published Ben is not read.
    w->listing_mut().next_refresh = orvo_ui::Clock::now() + std::chrono::hours(1);
    w->refresh_silently(orvo_ui::Clock::now());
    EXPECT_EQ(names(w->identities()), "Ann");

    w->listing_mut().next_refresh = orvo_ui::Clock::now();
    w->refresh_silently(orvo_ui::Clock::now());
    EXPECT_EQ(names(w->identities()), "Ann,Ben");
    EXPECT_TRUE(w->take_redraw_request());

    // The same people again: nothing to redraw.
    publish(env, {human(1, "Ann", {signed_device(1, 11, "Phone")}), human(2, "Ben")});
    w->listing_mut().next_refresh = orvo_ui::Clock::now();
    w->refresh_silently(orvo_ui::Clock::now());
    EXPECT_EQ(names(w->identities()), "Ann,Ben");
    EXPECT_FALSE(w->take_redraw_request());

    // A file that fails leaves nobody.
    env.home.write("trusted-identities.json", "{");
    w->listing_mut().next_refresh = orvo_ui::Clock::now();
    w->refresh_silently(orvo_ui::Clock::now());
    EXPECT_TRUE(w->identities().persons.empty());
    EXPECT_TRUE(w->take_redraw_request());
}

}  // namespace
