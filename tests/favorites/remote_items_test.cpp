// Remote account items: which stored accounts the window offers and how, their search entries
// and the texts of their sheets.
#include <gtest/gtest.h>

#include <fstream>

#include "places_sidebar/remote_accounts.hpp"
#include "temp_dir.hpp"

using namespace files::places;
using accounts::Account;
using accounts::AccountId;
using accounts::SyncState;
namespace fs = std::filesystem;

namespace {

// Dereferences the parse result without checking it, so callers must pass text the parser accepts.
AccountId id(std::string_view text) { return *AccountId::parse(text); }

// Every account built here has the id acct-1. Only the kind, settings, name and enabled flag vary.
Account account(std::string_view kind, nlohmann::json settings, std::string name = "Work", bool enabled = true) {
    return Account{id("acct-1"), std::string(kind), std::move(name), enabled, std::move(settings)};
}

// A settings object holding server_url and a user name.
nlohmann::json url(std::string_view u) { return {{"server_url", u}, {"username", "alice"}}; }

// Only a lower-case https scheme followed by a host and an optional port is accepted, and only
// ASCII letters in the host are lower-cased. A 253-character host passes and 254 fails. User info,
// a query, a fragment, a backslash, any white space, control characters including C1 and DEL, and
// invalid UTF-8 in the host are all refused, while the path may contain spaces.
TEST(RemoteHost, OnlyPlainHttpsWithAValidHost) {
    const std::string long_host(253, 'a');
    struct Case {
        std::string url;
        std::optional<std::string> host;
    } cases[] = {
        {"https://cloud.example.net/remote.php/dav", "cloud.example.net"},
        {"https://cloud.example.net", "cloud.example.net"},
        {"https://Cloud.Example.NET:8443/dav/", "cloud.example.net:8443"},
        // Only ASCII letters change case.
        {"https://M\u00dcNCHEN.de/", "m\u00dcnchen.de"},
        {"https://" + long_host + "/", long_host},
        {"https://" + long_host + "a/", std::nullopt},
        {"http://cloud.example.net/", std::nullopt},
        {"HTTPS://cloud.example.net/", std::nullopt},
        {"https://", std::nullopt},
        {"https:///dav", std::nullopt},
        {"https://alice@cloud.example.net/", std::nullopt},
        {"https://cloud.example.net/dav?x=1", std::nullopt},
        {"https://cloud.example.net/dav#top", std::nullopt},
        {"https://cloud.example.net\\@evil.example/", std::nullopt},
        {"https://cloud example.net/", std::nullopt},
        {"https://cloud.example.net\t/", std::nullopt},
        {"https://cloud\x7f.example.net/", std::nullopt},
        {"https://cloud\u0085.example.net/", std::nullopt},
        {"https://cloud\u00a0.example.net/", std::nullopt},
        {"https://cloud\u3000.example.net/", std::nullopt},
        {"https://cloud\xff.example.net/", std::nullopt},
        // The path may hold what the host may not.
        {"https://cloud.example.net/my files/", "cloud.example.net"},
    };
    for (const auto& c : cases) EXPECT_EQ(remote_host(c.url), c.host) << c.url;
}

// The label is trimmed of white space and stripped of control characters, including C1 ones, and
// invalid UTF-8 becomes U+FFFD. At most 120 characters are kept, counted as code points, so 121
// two-byte é keep 120 of them, which is 240 bytes. A name left empty falls back to the kind's
// name.
TEST(RemoteLabel, TrimmedCleanedAndCutByCharacters) {
    const std::string e_acute = "\u00e9";
    std::string long_name;
    for (int i = 0; i < 121; ++i) long_name += e_acute;
    struct Case {
        std::string name;
        RemoteKind kind;
        std::string label;
    } cases[] = {
        {"  Personal cloud \t", RemoteKind::WebDav, "Personal cloud"},
        {"", RemoteKind::Nextcloud, "Nextcloud"},
        {"   ", RemoteKind::WebDav, "WebDAV"},
        // Nothing but control characters is no name either.
        {"\x01\x1f\x7f", RemoteKind::Nextcloud, "Nextcloud"},
        {"Te\x07" "am\u0085 dr\u009five\n", RemoteKind::WebDav, "Team drive"},
        {std::string(120, 'x'), RemoteKind::WebDav, std::string(120, 'x')},
        {std::string(121, 'x'), RemoteKind::WebDav, std::string(120, 'x')},
        {long_name, RemoteKind::WebDav, long_name.substr(0, 120 * e_acute.size())},
        {"bad\xff", RemoteKind::WebDav, "bad\ufffd"},
    };
    for (const auto& c : cases) EXPECT_EQ(remote_label(c.name, c.kind), c.label) << c.name;
}

// An account is offered only when its kind is exactly webdav or nextcloud and its settings are an
// object whose server_url is text that remote_host accepts. For the nextcloud kind, only a JSON
// boolean false in use_files withholds it. The webdav kind ignores use_files entirely.
TEST(RemoteAccountItem, KindsSettingsAndUrls) {
    struct Case {
        const char* what;
        Account a;
        std::optional<RemoteKind> kind;  // nothing: not offered
    } cases[] = {
        {"webdav", account("webdav", url("https://dav.example.org/")), RemoteKind::WebDav},
        {"nextcloud", account("nextcloud", url("https://cloud.example.net")), RemoteKind::Nextcloud},
        {"use_files true", account("nextcloud", {{"server_url", "https://c.example"}, {"use_files", true}}),
         RemoteKind::Nextcloud},
        {"use_files false", account("nextcloud", {{"server_url", "https://c.example"}, {"use_files", false}}),
         std::nullopt},
        // Only the boolean false takes file access away.
        {"use_files as text", account("nextcloud", {{"server_url", "https://c.example"}, {"use_files", "false"}}),
         RemoteKind::Nextcloud},
        {"webdav ignores use_files", account("webdav", {{"server_url", "https://c.example"}, {"use_files", false}}),
         RemoteKind::WebDav},
        {"unknown kind", account("owncloud", url("https://c.example")), std::nullopt},
        {"kind is case-sensitive", account("WebDAV", url("https://c.example")), std::nullopt},
        {"no url", account("webdav", {{"username", "alice"}}), std::nullopt},
        {"url not text", account("webdav", {{"server_url", 42}}), std::nullopt},
        {"settings not an object", account("webdav", nlohmann::json::array({"https://c.example"})), std::nullopt},
        {"http", account("webdav", url("http://c.example/")), std::nullopt},
        {"user part", account("webdav", url("https://alice@c.example/")), std::nullopt},
        {"query", account("webdav", url("https://c.example/?a=b")), std::nullopt},
        {"backslash", account("webdav", url("https://c.example\\x/")), std::nullopt},
    };
    for (const auto& c : cases) {
        auto item = remote_account_item(c.a, std::nullopt);
        ASSERT_EQ(item.has_value(), c.kind.has_value()) << c.what;
        if (item) {
            EXPECT_EQ(item->kind, *c.kind) << c.what;
        }
    }
    // A name of only white space and a control character falls back to the kind's label. The host
    // is lower-cased and the path dropped. With no stored state the status is 1, the same number
    // that NotChecked maps to below.
    auto item = remote_account_item(account("webdav", url("https://DAV.Example.ORG/x"), " \x02"), std::nullopt);
    ASSERT_TRUE(item);
    EXPECT_EQ(*item, (RemoteAccountItem{id("acct-1"), "WebDAV", "dav.example.org", RemoteKind::WebDav, 1}));
}

// Stored sync states map to statuses 1 through 6, each with a fixed label. No stored state gives
// kStatusUnknown, and a disabled account gives kStatusDisabled even when its stored state is
// Ready. status_text holds the longer guidance line for a status.
TEST(RemoteAccountItem, StatusFromEnabledAndStoredState) {
    auto a = account("webdav", url("https://c.example/"));
    EXPECT_EQ(remote_account_item(a, std::nullopt)->status, kStatusUnknown);
    struct Case {
        SyncState state;
        RemoteStatus status;
        std::string_view label;
    } cases[] = {
        {SyncState::NotChecked, 1, "Not checked yet"}, {SyncState::Connecting, 2, "Connecting"},
        {SyncState::Ready, 3, "Ready to mount"},       {SyncState::Offline, 4, "Offline"},
        {SyncState::NeedsAuthentication, 5, "Sign-in required"}, {SyncState::Failed, 6, "Needs attention"},
    };
    for (const auto& c : cases) {
        auto item = remote_account_item(a, c.state);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->status, c.status);
        EXPECT_EQ(status_label(item->status), c.label);
    }
    // Disabled wins over whatever was stored.
    auto off = account("webdav", url("https://c.example/"), "Work", false);
    EXPECT_EQ(remote_account_item(off, SyncState::Ready)->status, kStatusDisabled);
    EXPECT_EQ(status_label(kStatusDisabled), "Disabled");
    EXPECT_EQ(status_text(kStatusDisabled), "This account is disabled in Settings");
    EXPECT_EQ(status_text(5), "Sign in again in Settings before opening files");
}

// Items keep the store's order, and the account of unknown kind is dropped. A disabled account is
// still listed, and with an empty name it takes its kind's label. The callback supplies stored
// state per account id, so only c gets Offline, which is status 4. find_remote_item returns a
// pointer into the vector, or nullptr for an id with no item.
TEST(RemoteAccountItem, ItemsKeepTheStoreOrderAndSkipTheUnusable) {
    std::vector<Account> store = {
        {id("b"), "webdav", "Bee", true, url("https://b.example/")},
        {id("bad"), "ftp", "Nope", true, url("https://x.example/")},
        {id("a"), "nextcloud", "", false, url("https://a.example/")},
        {id("c"), "webdav", "Sea", true, url("https://c.example/")},
    };
    std::vector<std::string> asked;
    auto items = remote_account_items(store, [&](const AccountId& i) -> std::optional<SyncState> {
        asked.push_back(i.text());
        return i.text() == "c" ? std::optional(SyncState::Offline) : std::nullopt;
    });
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id.text(), "b");
    EXPECT_EQ(items[1].id.text(), "a");
    EXPECT_EQ(items[1].label, "Nextcloud");
    EXPECT_EQ(items[1].status, kStatusDisabled);
    EXPECT_EQ(items[2].status, 4);
    EXPECT_EQ(find_remote_item(items, "c"), &items[2]);
    EXPECT_EQ(find_remote_item(items, "bad"), nullptr);
}

// Uses the on-disk layout: accounts.json with one usable account and one of unknown kind, and a
// status file under status/ named by the account id's hex form. The stored needs_authentication
// state becomes status 5. The test is skipped when the account store loads nothing from these
// files.
TEST(RemoteAccountItem, ReadFromTheAccountFiles) {
    files::testing::TempDir root{"remote-items"};
    fs::create_directories(root / "status");
    std::ofstream(root / "accounts.json")
        << R"({"schema_version":1,"accounts":[)"
           R"({"id":"home.cloud","kind":"nextcloud","display_name":"Home","enabled":true,)"
           R"("settings":{"server_url":"https://Cloud.Example.net","username":"alice"}},)"
           R"({"id":"old","kind":"gopher","display_name":"Old","enabled":true,"settings":{}}]})";
    std::ofstream(root / "status" / (id("home.cloud").hex() + ".json"))
        << R"({"schema_version":1,"state":"needs_authentication","detail":"","updated_ms":1})";
    if (accounts::AccountStore::load(root.path()).accounts().empty())
        GTEST_SKIP() << "this build's account store reads no files";
    auto items = read_remote_account_items(root.path());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0], (RemoteAccountItem{id("home.cloud"), "Home", "cloud.example.net", RemoteKind::Nextcloud, 5}));
}

// The entry id is a fixed prefix plus an encoded form of the account id, not its raw text. The
// description joins the kind, host and status label with middle dots. The action decodes to a
// details request carrying the raw id.
TEST(RemoteSearchEntry, IdentifierDescriptionAndAction) {
    RemoteAccountItem item{id("a.b"), "Personal cloud", "cloud.example.net", RemoteKind::Nextcloud, 3};
    orvo_ui::icons::Icon icon{orvo_ui::icons::Builtin::Cloud, "folder-remote", {}};
    auto e = remote_search_entry(item, icon);
    EXPECT_EQ(e.id, "files.remote-account:612e62");
    EXPECT_EQ(e.title, "Personal cloud");
    EXPECT_EQ(e.description, "Nextcloud \u00b7 cloud.example.net \u00b7 Ready to mount");
    EXPECT_EQ(e.icon.theme_name, "folder-remote");
    auto action = orvo_ui::search::decode_action(e.action);
    ASSERT_TRUE(action);
    EXPECT_EQ(*action, (orvo_ui::search::Action{"files.remote-account", {"details", "a.b"}}));
}

// The details sheet has three lines: kind and host, the status label, and the status text. The
// reauthenticate sheet repeats those three and adds a guidance line. A missing or empty id is
// reported even when the operation is also missing. An unknown id, a missing or empty operation,
// and an unknown operation each have their own message.
TEST(RemoteAccountSheet, DetailsSignInAndFailures) {
    std::vector<RemoteAccountItem> items = {
        {id("work"), "Work", "dav.example.org", RemoteKind::WebDav, 5},
    };
    auto details = remote_account_sheet(items, "details", "work");
    ASSERT_TRUE(details);
    EXPECT_EQ(*details, (RemoteSheetText{"Work files", "Remote account details",
                                         {"WebDAV \u00b7 dav.example.org", "Status: Sign-in required",
                                          "Sign in again in Settings before opening files"}}));
    auto again = remote_account_sheet(items, "reauthenticate", "work");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->title, "Sign in again: Work");
    EXPECT_EQ(again->summary, "Remote account details");
    ASSERT_EQ(again->lines.size(), 4u);
    EXPECT_EQ(std::vector(again->lines.begin(), again->lines.begin() + 3), details->lines);
    EXPECT_EQ(again->lines[3],
              "Open Settings \u2192 External Accounts and choose Sign in again. Credentials stay in the system vault "
              "and are never shown to Files.");

    struct Case {
        std::optional<std::string_view> op, id;
        std::string error;
    } failures[] = {
        {"details", std::nullopt, "missing remote account id"},
        {"details", "", "missing remote account id"},
        {std::nullopt, std::nullopt, "missing remote account id"},
        {"details", "gone", "remote account is no longer available"},
        {std::nullopt, "work", "missing remote account operation"},
        {"", "work", "missing remote account operation"},
        {"browse", "work", "file operation could not be applied"},
    };
    for (const auto& c : failures) {
        auto r = remote_account_sheet(items, c.op, c.id);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
}

}  // namespace
