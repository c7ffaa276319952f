// Reading a PROPFIND answer: what a friendly server sends, and what a hostile one might.
#include "fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace files::remote {
namespace {

using files::testing::account_id;

// Same as in the configuration test, with a throwaway secret, since parsing sends nothing.
RemoteAccountConfig config_at(std::string base) {
    auto origin = base.substr(0, base.find('/', 8));
    return {.base_url = base, .origin = origin, .user = "alice", .secret = "s", .account = account_id("acc")};
}

// One DAV response with a 200 propstat. The props text is inserted as given, so cases can pass
// malformed or hostile markup; collection adds the resourcetype that marks a folder.
std::string response(std::string_view href, std::string_view props = "", bool collection = false) {
    std::string r = "<D:response><D:href>" + std::string(href) + "</D:href><D:propstat><D:prop>" + std::string(props);
    if (collection) r += "<D:resourcetype><D:collection/></D:resourcetype>";
    return r + "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

// Wraps the responses in a multistatus that binds prefix D to the DAV: namespace.
std::string multistatus(std::string_view responses) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">" + std::string(responses) +
           "</D:multistatus>";
}

// Every test below lists the base folder itself unless it passes another.
const RemoteAccountConfig kConfig = config_at("https://dav.example.com/dav/");
const std::string kBase = kConfig.base_url;

TEST(Multistatus, ListsTheChildrenWithTheirProperties) {
    // Five responses give four entries because the listed folder's own entry is dropped. Names and
    // sizes have whitespace trimmed. A size of "12x" becomes no size rather than an error. An href
    // with spaces around it is trimmed and resolved against the base, and an absolute href with
    // the same origin is accepted.
    auto body = multistatus(
        response("/dav/", "<D:displayname>dav</D:displayname>", true) +
        response("/dav/Report.pdf",
                 "<D:displayname> Quarterly report </D:displayname><D:getcontentlength> 1234 </D:getcontentlength>"
                 "<D:getcontenttype>application/pdf</D:getcontenttype><D:getetag>\"abc\"</D:getetag>") +
        response("https://dav.example.com/dav/Photos/", "", true) +
        response("  with%20space.txt\n", "<D:displayname/><D:getcontentlength>12x</D:getcontentlength>") +
        response("/dav/%c3%a9t%C3%A9.txt"));
    auto got = parse_multistatus(body, kBase, kConfig);
    ASSERT_TRUE(got.has_value()) << got.error().detail;
    ASSERT_EQ(got->size(), 4u);
    const RemoteEntry& report = (*got)[0];
    EXPECT_EQ(report.url, kBase + "Report.pdf");
    EXPECT_EQ(report.name, "Quarterly report");
    EXPECT_FALSE(report.is_folder);
    EXPECT_EQ(report.size, 1234u);
    EXPECT_EQ(report.content_type, "application/pdf");
    // The etag keeps its quotes.
    EXPECT_EQ(report.etag, "\"abc\"");
    EXPECT_EQ((*got)[1].name, "Photos");
    EXPECT_TRUE((*got)[1].is_folder);
    // Without a display name: the last segment, decoded; a relative href resolved.
    EXPECT_EQ((*got)[2].name, "with space.txt");
    EXPECT_EQ((*got)[2].url, kBase + "with%20space.txt");
    EXPECT_EQ((*got)[2].size, std::nullopt);
    EXPECT_EQ((*got)[2].content_type, std::nullopt);
    // Mixed-case escapes in the href still decode to a single name.
    EXPECT_EQ((*got)[3].name, "\xC3\xA9t\xC3\xA9.txt");
}

// Elements are recognised by namespace and local name, so the default namespace and the x prefix
// both count as DAV.
TEST(Multistatus, ElementsMatchByLocalNameWhateverThePrefix) {
    auto body =
        "<multistatus xmlns=\"DAV:\" xmlns:x=\"DAV:\"><response><x:href>/dav/a</x:href><propstat><prop>"
        "<x:displayname>A</x:displayname></prop></propstat></response></multistatus>";
    auto got = parse_multistatus(body, kBase, kConfig);
    ASSERT_TRUE(got.has_value()) << got.error().detail;
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].name, "A");
}

TEST(Multistatus, TheFolderItselfAndTheBaseCompareByDecodedSegments) {
    // The configuration encodes "@"; the server writes it raw, and lower-case escapes elsewhere.
    auto c = config_at("https://h.example/remote.php/dav/files/alice%40example.com/");
    // The server writes "@" raw where the base escapes it; both are decoded before comparing, so
    // the folder's own entry is still recognised and dropped, leaving two of three.
    auto body = multistatus(response("/remote.php/dav/files/alice@example.com/", "", true) +
                            response("/remote.php/dav/files/alice@example.com/notes.txt") +
                            response("/remote.php/dav/files/alice%40example.com/sub/", "", true));
    auto got = parse_multistatus(body, c.base_url, c);
    ASSERT_TRUE(got.has_value()) << got.error().detail;
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0].name, "notes.txt");
    EXPECT_EQ((*got)[1].name, "sub");

    // Browsing a subfolder: its own entry (written with other escapes) is left out.
    auto sub = multistatus(response("/remote.php/dav/files/alice@example.com/%e2%82%ac/", "", true) +
                           response("/remote.php/dav/files/alice@example.com/%E2%82%AC/x"));
    // The second argument is the folder being listed, which may lie below the base; its own entry,
    // written with lower-case escapes, is dropped too.
    got = parse_multistatus(sub, c.base_url + "%E2%82%AC/", c);
    ASSERT_TRUE(got.has_value()) << got.error().detail;
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].name, "x");
}

// A rejected href is skipped without failing the answer; the sibling "kept" shows that parsing
// goes on after it.
TEST(Multistatus, SkipsEveryHrefOutsideTheAccount) {
    const char* skipped[] = {
        "https://evil.example/dav/x",        "https://dav.example.com:444/dav/x", "http://dav.example.com/dav/x",
        "/dav/../etc/passwd",                "/dav/%2e%2e/etc/passwd",            "/dav/%2E%2E/%2e%2e/etc",
        "/other/x",                          "/dav2/x",                           "/dav/a%2Fb",
        "/dav/a%5Cb",                        "/dav/x?q=1",                        "/dav/x#f",
        "https://u:p@dav.example.com/dav/x", "/dav/a%00",                         "/dav/%C2%9F",
    };
    for (const char* href : skipped) {
        SCOPED_TRACE(href);
        auto got = parse_multistatus(multistatus(response(href) + response("/dav/kept")), kBase, kConfig);
        ASSERT_TRUE(got.has_value()) << got.error().detail;
        ASSERT_EQ(got->size(), 1u);
        EXPECT_EQ((*got)[0].name, "kept");
    }
}

// Of 600 responses only kMaxEntries survive, and the last is f511, so the first ones are kept in
// document order.
TEST(Multistatus, StopsAt512Entries) {
    std::string rs;
    for (int i = 0; i < 600; ++i) rs += response("/dav/f" + std::to_string(i));
    auto got = parse_multistatus(multistatus(rs), kBase, kConfig);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), kMaxEntries);
    EXPECT_EQ(got->back().name, "f511");
}

// Each body must fail as a whole with InvalidResponse, never as a partial list.
TEST(Multistatus, RefusesHostileOrBrokenAnswers) {
    const std::string long_name(256, 'n');
    const std::string long_url = "/dav/" + std::string(2048, 'u');
    // Each byte of a valid answer is followed by a zero byte, behind a two-byte prefix.
    const std::string utf16 = [] {
        std::string s = "\xFF\xFE";
        for (char ch : multistatus(response("/dav/a"))) s += ch, s += '\0';
        return s;
    }();
    // The cases cover a page that is not a multistatus, a namespace other than DAV:, entity
    // declarations of any kind, control characters and invalid UTF-8 in names, a trailing NUL, a
    // 256-character name, an undecodable path segment, a URL over 2048 characters, a missing,
    // blank or unresolvable href, and nesting past 64 levels.
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"login page", "<html><body><form>Sign in</form></body></html>"},
        {"multistatus of another namespace", "<multistatus xmlns=\"urn:not-dav\"><response><href>/dav/a</href></response></multistatus>"},
        {"multistatus without namespace", "<multistatus><response><href>/dav/a</href></response></multistatus>"},
        {"not XML", "this is not xml"},
        {"empty", ""},
        {"unclosed", "<D:multistatus xmlns:D=\"DAV:\"><D:response>"},
        {"billion laughs",
         "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;\">"
         "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;\">]><D:multistatus xmlns:D=\"DAV:\">" +
             response("/dav/a", "<D:displayname>&lol3;</D:displayname>") + "</D:multistatus>"},
        {"external entity", "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>"
                            "<D:multistatus xmlns:D=\"DAV:\">" +
                                response("/dav/a", "<D:displayname>&xxe;</D:displayname>") + "</D:multistatus>"},
        {"control character reference in a name", multistatus(response("/dav/a", "<D:displayname>a&#1;b</D:displayname>"))},
        {"C1 control in a name", multistatus(response("/dav/a", "<D:displayname>a\xC2\x85" "b</D:displayname>"))},
        {"invalid UTF-8", multistatus(response("/dav/a", "<D:displayname>a\xFF</D:displayname>"))},
        {"UTF-16", utf16},
        {"NUL byte", multistatus(response("/dav/a")) + std::string(1, '\0')},
        {"name of 256 characters", multistatus(response("/dav/a", "<D:displayname>" + long_name + "</D:displayname>"))},
        {"decoded segment not UTF-8", multistatus(response("/dav/%FF"))},
        {"URL over 2048 characters", multistatus(response(long_url))},
        {"missing href", multistatus("<D:response><D:propstat/></D:response>")},
        {"empty href", multistatus(response("  "))},
        {"href that does not resolve", multistatus(response("https://"))},
        {"nesting past 64", [] {
             // 70 levels inside the multistatus element go past the depth limit of 64.
             std::string s = "<D:multistatus xmlns:D=\"DAV:\">";
             for (int i = 0; i < 70; ++i) s += "<D:x>";
             for (int i = 0; i < 70; ++i) s += "</D:x>";
             return s + "</D:multistatus>";
         }()},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto got = parse_multistatus(k.body, kBase, kConfig);
        ASSERT_FALSE(got.has_value()) << got->size() << " entries";
        EXPECT_EQ(got.error().kind, ErrorKind::InvalidResponse) << got.error().detail;
    }
    // The limits themselves still list.
    auto at_limit = parse_multistatus(
        multistatus(response("/dav/a", "<D:displayname>" + std::string(255, 'n') + "</D:displayname>")), kBase, kConfig);
    EXPECT_TRUE(at_limit.has_value());
}

// A million nested elements must be refused within 10 seconds.
TEST(Multistatus, AMillionNestedElementsFailQuickly) {
    std::string body = "<D:multistatus xmlns:D=\"DAV:\">";
    // Each level takes 7 bytes, 3 to open and 4 to close, so the body is about 7,000,000 bytes;
    // reserving 8,000,000 spares reallocations while building it.
    body.reserve(8'000'000);
    for (int i = 0; i < 1'000'000; ++i) body += "<a>";
    for (int i = 0; i < 1'000'000; ++i) body += "</a>";
    body += "</D:multistatus>";
    auto start = std::chrono::steady_clock::now();
    auto got = parse_multistatus(body, kBase, kConfig);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, ErrorKind::InvalidResponse);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace files::remote
