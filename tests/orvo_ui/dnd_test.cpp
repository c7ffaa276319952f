// File URIs for drags: exact bytes both ways, and only local files accepted.
#include <orvo_ui/dnd.hpp>

#include <gtest/gtest.h>

using namespace orvo_ui;

// Each path maps to one exact URI: safe characters stay and the rest become upper-case %XX, byte
// for byte, and path_from_uri gives the same name back.
TEST(FileUri, EncodesEveryAwkwardByteAndDecodesBackToTheSameName) {
    struct Case {
        std::string path;
        std::string uri;
    };
    const Case cases[] = {
        {"/tmp/plain-name_1.txt", "file:///tmp/plain-name_1.txt"},
        {"/tmp/a b", "file:///tmp/a%20b"},
        {"/tmp/100%", "file:///tmp/100%25"},
        {"/tmp/#1?x", "file:///tmp/%231%3Fx"},
        {"/tmp/Grüße", "file:///tmp/Gr%C3%BC%C3%9Fe"},
        {"/tmp/bad\xff", "file:///tmp/bad%FF"},  // not UTF-8: the bytes travel as they are
        {"/tmp/semi;colon,plus+", "file:///tmp/semi%3Bcolon%2Cplus%2B"},
        {"/", "file:///"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dnd::file_uri(c.path), c.uri);
        auto back = dnd::path_from_uri(c.uri);
        ASSERT_TRUE(back) << c.uri;
        EXPECT_EQ(back->native(), c.path);
    }
}

// Accepted forms are a localhost host in any case, the single-slash form and lower-case escapes;
// other hosts, relative or empty paths, cut or NUL escapes, queries, fragments and other schemes
// are refused.
TEST(FileUri, AcceptsLocalFormsAndRefusesEverythingElse) {
    const std::pair<const char*, const char*> local[] = {
        {"file://localhost/tmp/a", "/tmp/a"},
        {"FILE://LocalHost/tmp/a", "/tmp/a"},
        {"file:/tmp/a", "/tmp/a"},
        {"file:///tmp/%e2%82%ac", "/tmp/€"},
    };
    for (auto [uri, path] : local) {
        auto p = dnd::path_from_uri(uri);
        ASSERT_TRUE(p) << uri;
        EXPECT_EQ(p->native(), path);
    }
    for (const char* uri : {"http://example.org/a", "file://server/share/a", "file:relative", "file://", "",
                            "file:///tmp/a%2", "file:///tmp/a%zz", "file:///tmp/a%00b", "file:///tmp/a?query",
                            "file:///tmp/a#fragment", "smb://host/a"})
        EXPECT_FALSE(dnd::path_from_uri(uri)) << uri;
}

TEST(UriList, SkipsCommentsAndLineEnds) {
    // Comment and blank lines are dropped and each line is trimmed at both ends, while inner
    // spaces are kept.
    EXPECT_EQ(dnd::parse_uri_list("# a comment\r\nfile:///a\r\n\r\n  file:///b c \nfile:///d"),
              (std::vector<std::string>{"file:///a", "file:///b c", "file:///d"}));
    EXPECT_TRUE(dnd::parse_uri_list("").empty());
}

TEST(FileDrag, NothingCarriesADragWithoutAWindow) {
    // With no window, no drag starts, whether there are paths or none.
    EXPECT_FALSE(dnd::start_file_drag({"/tmp/a"}));
    EXPECT_FALSE(dnd::start_file_drag({}));
}
