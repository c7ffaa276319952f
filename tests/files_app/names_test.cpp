// How names are shown: controls made visible, cut in the middle, placeholder labels by character.
#include <orvo_ui/text.hpp>

#include <gtest/gtest.h>

#include <set>

#include "model/utf8.hpp"
#include "views/file_view.hpp"

using namespace files;

TEST(Names, ControlsThatHideOrReorderTextBecomeVisible) {
    struct Case {
        std::string name, shown;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"日本語.txt", "日本語.txt"},
        {"tab\there", "tab→here"},
        {"line\nbreak\r", "line⬚break⬚"},
        {std::string("nul\0x", 5), "nul⬚x"},
        {"del\x7f", "del⬚"},
        {"c1\xC2\x85", "c1⬚"},                    // U+0085, next line
        {"invoice\u202Efdp.exe", "invoice⬚fdp.exe"},  // right-to-left override
        {"a\u202Ab\u202Cc", "a⬚b⬚c"},               // embedding and pop
        {"\u2066x\u2069", "⬚x⬚"},                   // isolates
        {"mark\u200F.txt", "mark⬚.txt"},            // right-to-left mark
        {"para\u2029graph", "para⬚graph"},
        {"emoji 👩‍💻", "emoji 👩‍💻"},                  // a joiner inside an emoji stays
        {"a\tcut\xE2\x80", "a→cut\xE2\x80"},          // bytes cut short pass through, never read past
    };
    for (const auto& c : cases) EXPECT_EQ(text::with_visible_controls(c.name), c.shown) << c.name;
}

TEST(Names, PlaceholderLabelIsTheExtensionCutByCharacters) {
    struct Case {
        std::string name, label;
    } cases[] = {
        {"photo.jpeg", "JPEG"}, {"archive.tar.gz", "GZ"}, {"x.日本語", "日本語"}, {"x.日本語のファイル", "日本語の"},
        {"README", ""},         {".bashrc", ""},          {"a.", ""},         {"a.Markdown", "MARK"},
        {"a.t\tb", "T→B"},
    };
    for (const auto& c : cases) EXPECT_EQ(views::extension_label(c.name), c.label) << c.name;
}

TEST(Names, CutInTheMiddleKeepsTheStartTheExtensionAndTheEnd) {
    orvo_ui::TextRenderer tr;
    const orvo_ui::TextStyle st{13, orvo_ui::FontWeight::Regular};
    // Names that differ only at their end stay apart when cut.
    std::vector<std::string> shown;
    for (std::string tail : {"-A.pdf", "-B.pdf", "-C.pdf"}) {
        std::string name = "same-prefix-really-long-name" + tail;
        std::string s = tr.fit_ellipsis_middle(name, st, 110);
        EXPECT_LE(tr.measure(s, st).width, 110.0f) << s;
        EXPECT_NE(s.find("…"), std::string::npos) << s;
        EXPECT_TRUE(s.ends_with(tail.substr(1))) << s;
        EXPECT_TRUE(s.starts_with("same")) << s;
        shown.push_back(s);
    }
    EXPECT_NE(shown[0], shown[1]);
    EXPECT_NE(shown[1], shown[2]);
    // A series numbered before a compound extension keeps its numbers.
    std::set<std::string> series;
    for (std::string n : {"1", "2", "3"}) {
        std::string s = tr.fit_ellipsis_middle("BACKUP000000" + n + ".tar.gz", st, 100);
        EXPECT_LE(tr.measure(s, st).width, 100.0f) << s;
        EXPECT_TRUE(s.ends_with(n + ".tar.gz")) << s;
        series.insert(s);
    }
    EXPECT_EQ(series.size(), 3u);
    // What fits is left alone; a width too small for the extension keeps the start instead.
    EXPECT_EQ(tr.fit_ellipsis_middle("short.txt", st, 200), "short.txt");
    std::string tiny = tr.fit_ellipsis_middle("a-long-name.extension", st, 40);
    EXPECT_LE(tr.measure(tiny, st).width, 40.0f);
    // Never splits a character: cut CJK text is still valid UTF-8.
    std::string cjk = tr.fit_ellipsis_middle("日本語のとても長いファイル名の例です.txt", st, 90);
    EXPECT_TRUE(text::is_valid_utf8(cjk));
    EXPECT_TRUE(cjk.ends_with(".txt")) << cjk;
}
