// The connection settings derived from a stored account, and the URLs operations may target.
#include "fixture.hpp"

#include <gtest/gtest.h>

namespace files::remote {
namespace {

using files::testing::account_id;
using files::testing::AccountsFolder;
using files::testing::kSecret;
using nlohmann::json;

RemoteAccountConfig config_at(std::string base) {
    auto origin = base.substr(0, base.find('/', 8));
    return {.base_url = base, .origin = origin, .user = "alice", .secret = kSecret, .account = account_id("acc")};
}

// A case either expects an error of that kind or, when kind is empty, success with exactly these
// base and origin strings.
struct ConfigCase {
    const char* name;
    json account;  // merged over a valid WebDAV account
    // nullopt writes a secrets file with no entry for the account; an empty string writes an entry
    // that is empty.
    std::optional<std::string> secret;
    std::optional<ErrorKind> kind;  // or success with:
    std::string base = {};
    std::string origin = {};
};

// Starts from a valid, enabled WebDAV account with id "acc"; top-level keys in over replace the
// defaults, while keys under settings are merged one at a time, so a case can change the URL and
// keep the username.
json account_with(const json& over) {
    json a = {{"id", "acc"},
              {"kind", "webdav"},
              {"display_name", "Work"},
              {"enabled", true},
              {"settings", {{"server_url", "https://dav.example.com/files"}, {"username", "alice"}}}};
    for (auto& [k, v] : over.items()) {
        if (k == "settings")
            for (auto& [sk, sv] : v.items()) a["settings"][sk] = sv;
        else
            a[k] = v;
    }
    return a;
}

// Overrides only the server URL setting.
json url(std::string u) { return {{"settings", {{"server_url", std::move(u)}}}}; }
// Switches the kind and fixes the server URL, keeping whatever settings the case passes, such as
// username and use_files.
json nextcloud(json settings) {
    settings["server_url"] = "https://cloud.example.com/nc";
    return {{"kind", "nextcloud"}, {"settings", settings}};
}

TEST(BuildConfig, FollowsTheStoredAccountStepByStep) {
    // When the linked store does not read these files, no case here could mean anything.
    if (!AccountsFolder::store_ready()) GTEST_SKIP() << "the account store is a placeholder in this build";
    using enum ErrorKind;
    // A 256-byte username is the longest accepted; one byte more needs attention.
    const std::string long_user(257, 'u'), max_user(256, 'u');
    // Successful cases show the normalising rules: one trailing slash on the base, the host
    // lower-cased while the path keeps its case, and the port kept in the origin. For Nextcloud
    // the base gains a fixed DAV path plus the username percent-encoded as a single segment, so a
    // space or slash in the name is escaped. The last cases fix the order of checks: a bad URL
    // outranks disabled, and disabled outranks a missing secret.
    const ConfigCase cases[] = {
        {"plain webdav", json::object(), kSecret, {}, "https://dav.example.com/files/", "https://dav.example.com"},
        {"trailing slash kept once", url("https://dav.example.com/files/"), kSecret, {}, "https://dav.example.com/files/",
         "https://dav.example.com"},
        {"no path", url("https://dav.example.com"), kSecret, {}, "https://dav.example.com/", "https://dav.example.com"},
        {"port", url("https://dav.example.com:8443/d"), kSecret, {}, "https://dav.example.com:8443/d/",
         "https://dav.example.com:8443"},
        {"upper-case host folds", url("https://DAV.Example.COM/Files"), kSecret, {}, "https://dav.example.com/Files/",
         "https://dav.example.com"},
        {"http", url("http://dav.example.com/files"), kSecret, NeedsAttention},
        {"user part", url("https://bob@dav.example.com/files"), kSecret, NeedsAttention},
        {"user and password", url("https://bob:pw@dav.example.com/files"), kSecret, NeedsAttention},
        {"query", url("https://dav.example.com/files?x=1"), kSecret, NeedsAttention},
        {"empty query", url("https://dav.example.com/files?"), kSecret, NeedsAttention},
        {"fragment", url("https://dav.example.com/files#top"), kSecret, NeedsAttention},
        {"backslash", url("https://dav.example.com\\files"), kSecret, NeedsAttention},
        {"space", url("https://dav.example.com/my files"), kSecret, NeedsAttention},
        {"no host", url("https:///files"), kSecret, NeedsAttention},
        {"not a URL", url("dav.example.com/files"), kSecret, NeedsAttention},
        {"url not text", {{"settings", {{"server_url", 443}}}}, kSecret, NeedsAttention},
        {"nextcloud alice", nextcloud({{"username", "alice"}}), kSecret, {},
         "https://cloud.example.com/nc/remote.php/dav/files/alice/", "https://cloud.example.com"},
        {"nextcloud user is one segment", nextcloud({{"username", "a b/c"}}), kSecret, {},
         "https://cloud.example.com/nc/remote.php/dav/files/a%20b%2Fc/", "https://cloud.example.com"},
        {"nextcloud e-mail user", nextcloud({{"username", "alice@example.com"}}), kSecret, {},
         "https://cloud.example.com/nc/remote.php/dav/files/alice%40example.com/", "https://cloud.example.com"},
        {"nextcloud 256-byte user", nextcloud({{"username", max_user}}), kSecret, {},
         "https://cloud.example.com/nc/remote.php/dav/files/" + max_user + "/", "https://cloud.example.com"},
        {"nextcloud 257-byte user", nextcloud({{"username", long_user}}), kSecret, NeedsAttention},
        {"nextcloud empty user", nextcloud({{"username", ""}}), kSecret, NeedsAttention},
        {"nextcloud user not text", nextcloud({{"username", 7}}), kSecret, NeedsAttention},
        {"nextcloud files off", nextcloud({{"username", "alice"}, {"use_files", false}}), kSecret, Unavailable},
        {"nextcloud files on", nextcloud({{"username", "alice"}, {"use_files", true}}), kSecret, {},
         "https://cloud.example.com/nc/remote.php/dav/files/alice/", "https://cloud.example.com"},
        {"use_files only counts as a boolean", nextcloud({{"username", "alice"}, {"use_files", "false"}}), kSecret, {},
         "https://cloud.example.com/nc/remote.php/dav/files/alice/", "https://cloud.example.com"},
        {"unknown kind", {{"kind", "ftp"}}, kSecret, Unavailable},
        {"disabled", {{"enabled", false}}, kSecret, Unavailable},
        {"a bad URL outranks disabled", {{"enabled", false}, {"settings", {{"server_url", "http://x"}}}}, kSecret,
         NeedsAttention},
        {"disabled outranks a missing secret", {{"enabled", false}}, std::nullopt, Unavailable},
        {"missing secret", json::object(), std::nullopt, SignIn},
        {"empty secret", json::object(), "", SignIn},
    };
    // Each case gets a fresh folder, so no case can see files written by another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccountsFolder folder;
        folder.write_accounts(json::array({account_with(c.account)}));
        // Without a secret the secrets file still exists, holding an empty object.
        folder.write_secrets(c.secret ? json{{"acc", *c.secret}} : json::object());
        auto got = build_config(account_id("acc"), folder.root());
        if (c.kind) {
            ASSERT_FALSE(got.has_value()) << got->base_url;
            EXPECT_EQ(got.error().kind, *c.kind) << got.error().detail;
            // The error detail must never contain the secret, whichever check refused the account.
            EXPECT_EQ(got.error().detail.find(kSecret), std::string::npos);
        } else {
            ASSERT_TRUE(got.has_value()) << got.error().detail;
            EXPECT_EQ(got->base_url, c.base);
            EXPECT_EQ(got->origin, c.origin);
            EXPECT_EQ(got->secret, kSecret);
            // The configuration carries the folder it was built from.
            EXPECT_EQ(got->accounts_root, folder.root());
        }
    }
}

TEST(BuildConfig, UnknownAccountOrUnreadableVault) {
    if (!AccountsFolder::store_ready()) GTEST_SKIP() << "the account store is a placeholder in this build";
    AccountsFolder folder;
    folder.write_accounts(json::array({account_with(json::object())}));
    folder.write_secrets({{"acc", kSecret}});
    // An id that is not in the store is Unavailable, not SignIn.
    EXPECT_EQ(build_config(account_id("other"), folder.root()).error().kind, ErrorKind::Unavailable);
    // A vault others may read is no vault at all.
    ::chmod((folder.root() / "secrets.json").c_str(), 0640);
    EXPECT_EQ(build_config(account_id("acc"), folder.root()).error().kind, ErrorKind::SignIn);
    // The user name is sent for a WebDAV account too, and the timeouts travel along.
    ::chmod((folder.root() / "secrets.json").c_str(), 0600);
    // The first duration is the total timeout, as the check below shows; the second is passed but
    // not checked here.
    auto c = build_config(account_id("acc"), folder.root(), {std::chrono::milliseconds(900), std::chrono::milliseconds(300)});
    ASSERT_TRUE(c.has_value());
    // The username comes from the settings even though the account kind is plain WebDAV.
    EXPECT_EQ(c->user, "alice");
    EXPECT_EQ(c->timeouts.total.count(), 900);
}

// relative_target appends the path to the base with each segment percent-encoded; an empty path
// yields the base itself.
TEST(RelativeTarget, AppendsEncodedSegmentsOrRefuses) {
    const auto c = config_at("https://dav.example.com/dav/");
    const std::string b = c.base_url;
    // Slash separates segments, while ?, # and & are escaped. A segment may have 255 characters
    // but not 256, and the limit counts characters: the three-byte sequence plus 254 letters is
    // 257 bytes and is still accepted. Absolute paths, empty segments, a trailing slash, dot
    // segments, control bytes, backslashes and invalid UTF-8 are all refused.
    struct Case {
        std::string path;
        std::optional<std::string> url;  // nothing: kind 3
    } cases[] = {
        {"", b},
        {"Photos", b + "Photos"},
        {"a b/c%d", b + "a%20b/c%25d"},
        {"?#&", b + "%3F%23%26"},
        {"\xC3\xA9t\xC3\xA9", b + "%C3%A9t%C3%A9"},
        {std::string(255, 'x'), b + std::string(255, 'x')},
        {"\xE2\x82\xAC" + std::string(254, 'x'), b + "%E2%82%AC" + std::string(254, 'x')},  // 255 characters
        {std::string(256, 'x'), {}},
        {"/abs", {}},
        {"a//b", {}},
        {"a/", {}},
        {".", {}},
        {"a/../b", {}},
        {"..", {}},
        {"tab\there", {}},
        {"nl\n", {}},
        {"c1\xC2\x85", {}},
        {"del\x7F", {}},
        {"back\\slash", {}},
        {"bad\xFF", {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        auto got = relative_target(c, k.path);
        if (k.url) {
            ASSERT_TRUE(got.has_value()) << got.error().detail;
            EXPECT_EQ(*got, *k.url);
        } else {
            ASSERT_FALSE(got.has_value()) << *got;
            // Every refusal here is NeedsAttention.
            EXPECT_EQ(got.error().kind, ErrorKind::NeedsAttention);
        }
    }
}

// item_target accepts only URLs strictly below the base, so the base itself is refused.
TEST(ItemTarget, OnlySafeUrlsUnderTheBase) {
    const auto c = config_at("https://dav.example.com/dav/");
    const std::string b = c.base_url;
    // The host compares without regard to case, and an explicit port 443 equals no port. A
    // different port, scheme, host or path prefix is refused, as are user info, a query and a
    // fragment, even an empty one. After decoding, dot segments, an escaped slash or backslash,
    // control bytes and malformed escapes are refused too. Relative and empty inputs are refused.
    struct Case {
        std::string url;
        bool ok;
    } cases[] = {
        {b + "x.txt", true},
        {b + "sub/", true},
        {b + "sub/deeper/file", true},
        {b + "with%20space.txt", true},
        {b + "%C3%A9", true},
        {"https://DAV.example.com/dav/x", true},
        {"https://dav.example.com:443/dav/x", true},
        {b, false},
        {"https://dav.example.com/dav", false},
        {"https://dav.example.com/dav2/x", false},
        {"https://dav.example.com/other/x", false},
        {"https://other.example.com/dav/x", false},
        {"https://dav.example.com:8443/dav/x", false},
        {"http://dav.example.com/dav/x", false},
        {"https://u@dav.example.com/dav/x", false},
        {"https://u:p@dav.example.com/dav/x", false},
        {b + "x?y=1", false},
        {b + "x?", false},
        {b + "x#frag", false},
        {b + "../etc/passwd", false},
        {b + "%2e%2e/etc", false},
        {b + "%2E%2E/%2E%2E/etc", false},
        {b + "a/%2e/b", false},
        {b + "a%2Fb", false},
        {b + "a%5Cb", false},
        {b + "a%00b", false},
        {b + "a%0Ab", false},
        {b + "a%7fb", false},
        {b + "a%C2%85b", false},
        {b + "a%zzb", false},
        {b + "a\\b", false},
        {"https:///dav/x", false},
        {"https://dav.example.com/dav/x" + std::string(1, '\0') + "/../../etc", false},
        {"/dav/x", false},
        {"x.txt", false},
        {"", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.url);
        auto got = item_target(c, k.url);
        // Only whether a target comes back is compared; the URL itself is not.
        EXPECT_EQ(got.has_value(), k.ok);
        if (!got) {
            // As with relative_target, every refusal is NeedsAttention.
            EXPECT_EQ(got.error().kind, ErrorKind::NeedsAttention);
        }
    }
}

TEST(ItemTarget, ComparesDecodedSegments) {
    // The base as the configuration encodes it; servers may write the same path otherwise.
    const auto c = config_at("https://h.example/remote.php/dav/files/alice%40example.com/");
    for (const char* u : {"https://h.example/remote.php/dav/files/alice@example.com/x.txt",
                          "https://h.example/remote.php/dav/files/alice%40example.com/x.txt",
                          "https://h.example/remote.php/dav/files/alice%40example%2ecom/x.txt"}) {
        SCOPED_TRACE(u);
        // the last one hides a "." behind an escape, which the safe rule refuses
        bool expect_ok = std::string_view(u).find("%2e") == std::string_view::npos;
        EXPECT_EQ(item_target(c, u).has_value(), expect_ok);
    }
    // A sibling user folder under the same DAV root falls outside the base.
    EXPECT_FALSE(item_target(c, "https://h.example/remote.php/dav/files/bob@example.com/x.txt").has_value());
}

// Every ErrorKind has its own text; the window test relies on the Changed text for a download
// whose target already exists.
TEST(ErrorText, EveryKindHasItsOwnText) {
    const std::pair<ErrorKind, const char*> texts[] = {
        {ErrorKind::Unavailable, "This remote file account is unavailable"},
        {ErrorKind::SignIn, "Sign in again in Settings before opening remote files"},
        {ErrorKind::Offline, "The remote file service is unavailable while offline"},
        {ErrorKind::NeedsAttention, "This remote account needs attention in Settings"},
        {ErrorKind::Redirected, "The server redirected to another origin; credentials were not sent"},
        {ErrorKind::InvalidResponse, "The remote server returned an invalid file response"},
        {ErrorKind::TooLarge, "The remote response is larger than Files can safely handle"},
        {ErrorKind::Changed, "The remote file changed before this operation completed"},
        {ErrorKind::Failed, "The remote file operation failed"},
    };
    // The comparison is exact, with no trailing punctuation.
    for (auto [k, t] : texts) EXPECT_EQ(error_text(k), t);
}

}  // namespace
}  // namespace files::remote
