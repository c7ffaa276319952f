// The window's remote accounts against a real Apache: the account found in the search, its details
// sheet's button browsing the server, a download into the folder shown, and a refused sign-in that
// the next folder load shows on the account.
#include <fstream>
#include <sstream>
#include <thread>

#include "../files_app/window_fixture.hpp"
#include "apache_fixture.hpp"
#include "files_app/remote.hpp"
#include "remote_accounts.hpp"

namespace files::testing {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so the downloaded copy and the server's copy compare byte
// for byte; a file that cannot be opened yields an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets its own Apache, a window over a folder holding only local.txt, and a stored
// account named "dav" carrying the server's password; a machine without Apache skips every test
// instead of failing it.
class ApacheWindow : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = ApacheFixture::start();
        if (!s) GTEST_SKIP() << "no Apache to test against: " << s.error();
        server = std::move(*s);
        // SSL_CERT_FILE points at the fixture's CA, so the client accepts the test server's
        // certificate for as long as this member lives.
        cert.emplace("SSL_CERT_FILE", server->ca_file().c_str());
        win = std::make_unique<Window>(std::initializer_list<std::string_view>{"local.txt"});
        account.server_url = server->plain_base();
        account.secret = server->password();
        // The account is written before the reload, so the window's first load already lists it
        // among the remote accounts.
        write_remote_account(accounts::config_root(), account);
        win->w->reload();
        win->layout();
    }
    // The real client on its worker: waits for its outcome as the next updates would take it.
    void finish() {
        // Polls every 2 ms for up to 30 seconds; each turn calls layout, which is where the window
        // picks up the worker's result, so without it the operation would never be seen to end.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (win->w->remote_operation_running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            win->layout();
        }
        ASSERT_FALSE(win->w->remote_operation_running()) << "the remote operation did not finish";
    }
    // An absent status message reads as the empty string.
    std::string status() const { return win->w->status_message().value_or(""); }
    // Runs the search result's "details" action for the account "dav", which opens its details
    // sheet.
    void open_details() {
        win->w->execute_command(
            app::cmd::OpenSearchResult{orvo_ui::search::encode_action("files.remote-account", {"details", "dav"})});
        win->layout();
    }

    // Members are destroyed in reverse order, so the window goes before the certificate variable
    // and the server it talks to.
    std::unique_ptr<ApacheFixture> server;
    std::optional<ScopedEnv> cert;
    std::unique_ptr<Window> win;
    TestAccount account;
};

TEST_F(ApacheWindow, BrowseFromTheDetailsSheetThenDownloadIntoTheFolderShown) {
    open_details();
    ASSERT_TRUE(win->w->sheet());
    // Row 1 of the sheet is the account's status; no operation has run yet.
    EXPECT_EQ(win->w->sheet()->details[1], "Status: Not checked yet");
    win->key(orvo_ui::Key::Enter);  // Browse remote files
    // The status reads "running" straight away because the browse continues on the worker.
    EXPECT_EQ(status(), app::kRemoteRunning);
    finish();
    // A listing for "dav" exists only after a browse has succeeded.
    const auto* listing = win->w->remote().listing("dav");
    ASSERT_TRUE(listing) << status();
    ASSERT_TRUE(win->w->sheet());
    EXPECT_EQ(win->w->sheet()->title, "Test server files");
    const auto& rows = win->w->sheet()->details;
    // Rows read "File · name" or "Folder · name", with names shown decoded even when they hold a
    // space, a non-ASCII letter or a percent sign.
    for (const char* row : {"File \u00b7 with space.txt", "File \u00b7 \u00dcbersicht.txt", "File \u00b7 100% done.txt",
                            "Folder \u00b7 sub"})
        EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end()) << row;
    EXPECT_EQ(status(), "Loaded " + std::to_string(listing->entries.size()) + " remote item(s)");

    // The download lands beside local.txt under its decoded name, and the folder shows it.
    auto it = std::ranges::find(listing->entries, std::string("100% done.txt"), &remote::RemoteEntry::name);
    ASSERT_NE(it, listing->entries.end());
    std::string url = it->url;
    win->w->close_sheet();
    // The outer optional is set only once the callback runs; an empty inner optional means
    // success, a value carries the failure.
    std::optional<std::optional<app::RemoteDavFailure>> done;
    std::vector<std::string> args{"download", "dav", url};
    // The call must report that it started; the outcome arrives later through the callback, after
    // finish.
    ASSERT_TRUE(win->w->remote_dav(true, args, [&](const auto& f) { done = f; }));
    finish();
    ASSERT_TRUE(done);
    EXPECT_FALSE(*done) << (*done)->text;
    const auto local = win->dir.path() / "100% done.txt";
    EXPECT_EQ(status(), "Downloaded to " + local.string());
    EXPECT_EQ(slurp(local), slurp(server->plain_tree() / "100% done.txt"));
    // Finding the new name in the window shows that the folder was reloaded after the download.
    EXPECT_NE(win->index_of("100% done.txt"), Window::npos) << "the folder was not reloaded";

    // Again: the local file is never replaced.
    ASSERT_TRUE(win->w->remote_dav(true, args, [&](const auto& f) { done = f; }));
    finish();
    ASSERT_TRUE(*done);
    EXPECT_EQ((*done)->code, app::kRemoteDavFailed);
    EXPECT_EQ(status(), remote::error_text(remote::ErrorKind::Changed));
}

TEST_F(ApacheWindow, AWrongPasswordAsksForSignInAndTheNextLoadShowsIt) {
    // Prefixing the password makes it differ from the server's; the rewritten account takes effect
    // without a reload.
    account.secret = "not-" + server->password();
    write_remote_account(accounts::config_root(), account);
    std::vector<std::string> args{"browse", "dav"};
    // No callback is passed; the outcome is read from the status message alone.
    ASSERT_TRUE(win->w->remote_dav(true, args, {}));
    finish();
    EXPECT_EQ(status(), "Sign in again in Settings before opening remote files");
    // A refused sign-in leaves no listing behind.
    EXPECT_EQ(win->w->remote().listing("dav"), nullptr);

    // The sign-in failure shows in the details sheet only after the next folder load.
    win->w->reload();
    win->layout();
    open_details();
    ASSERT_TRUE(win->w->sheet());
    EXPECT_EQ(win->w->sheet()->details[1], "Status: Sign-in required");
}

}  // namespace
}  // namespace files::testing
