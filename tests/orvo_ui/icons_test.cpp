/*
 * Tests for the icons module, built on three helpers. render() draws one icon offscreen inside a
 * square with a margin around it. coverage() counts the painted pixels inside and outside that
 * square. same_pixels() compares two renders exactly. The tests check four things: every built-in
 * stays inside its square at several sizes, scales and alphas; glyph icons take the requested
 * colour; MIME types and paths map to built-in kinds and theme names; and themed drawing differs
 * from built-in drawing only where the theme supplies the icon. Several tests change process-wide
 * environment variables, and an opt-in test writes contact-sheet PNGs to disk.
 */
#include <orvo_ui/icons.hpp>
#include <orvo_ui/offscreen.hpp>
#include <orvo_ui/painter.hpp>
#include <orvo_ui/text.hpp>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace orvo_ui;
using icons::Builtin;

// The colour coverage() treats as untouched background. Any pixel that differs from it in any
// channel counts as painted, so anti-aliased fringes count too.
constexpr Color kGround = Color::rgb(0xffffff);

// Carries the image together with the logical geometry it was drawn with, so coverage() can find
// the icon square in device pixels by multiplying by scale.
struct Shot {
    Image image;
    int pad = 0;
    int size = 0;
    float scale = 1;
};

// One icon on a white ground with a margin around its square.
Shot render(const icons::Icon& icon, int size, Color color, icons::Source source, float scale = 1) {
    // Static, so every render in the process reuses one text renderer, which render_resilient
    // requires.
    static TextRenderer text;
    // Any paint that strays out of the square lands in this margin and is counted as outside. For
    // example, size 24 gives a 36x36 logical canvas, which is 72x72 pixels at scale 2.
    int pad = 6;
    OffscreenRenderer r(size + 2 * pad, size + 2 * pad, scale);
    auto img = r.render_resilient(text, [&](Painter& p) {
        icons::draw_icon(p, icon, Rect::from_xywh(float(pad), float(pad), float(size), float(size)), color, source);
    });
    // On failure the error text is attached to the expectation, and a default Image is returned so
    // the caller's checks still run instead of aborting.
    EXPECT_TRUE(img.has_value()) << (img ? "" : img.error());
    return {img ? *img : Image{}, pad, size, scale};
}

struct Coverage {
    int inside = 0;
    int outside = 0;
};

// Both bounds are half-open and truncated to whole pixels. For pad 6, size 24 and scale 2, lo is
// 12 and hi is 60, so columns and rows 12 through 59 count as inside.
Coverage coverage(const Shot& s) {
    Coverage c;
    int lo = int(float(s.pad) * s.scale), hi = int(float(s.pad + s.size) * s.scale);
    for (int y = 0; y < s.image.height(); ++y)
        for (int x = 0; x < s.image.width(); ++x) {
            if (s.image.pixel(x, y) == kGround) continue;
            (x >= lo && x < hi && y >= lo && y < hi ? c.inside : c.outside)++;
        }
    return c;
}

// Sizes must match first; after that, a single differing pixel makes the images unequal.
bool same_pixels(const Image& a, const Image& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
    return true;
}

// Copies the name into a std::string so it can be concatenated for SCOPED_TRACE messages.
std::string label(Builtin b) { return std::string(icons::builtin_name(b)); }

TEST(Icons, EveryBuiltinPaintsInsideItsSquareOnly) {
    struct Case {
        int size;
        float scale;
        Color color;
    };
    // Covers small and large sizes, a 2x device scale, and a translucent colour, which takes a
    // different drawing path.
    const Case cases[] = {
        {16, 1, Color::rgb(0x2e3440)},
        {24, 1, Color::rgb(0x2e3440)},
        {48, 1, Color::rgb(0x2e3440)},
        {24, 2, Color::rgb(0x2e3440)},
        {24, 1, Color::rgba(0x2e3440, 150)},  // translucent glyphs go through a layer
    };
    // Ties the list to the enum: it must hold exactly as many entries as the values from 0 through
    // Sidebar.
    ASSERT_EQ(icons::all_builtins().size(), size_t(Builtin::Sidebar) + 1);
    for (Builtin b : icons::all_builtins())
        for (const auto& k : cases) {
            // BuiltinOnly keeps any icon theme installed on the machine from changing the result.
            auto cov = coverage(render(icons::builtin(b), k.size, k.color, icons::Source::BuiltinOnly, k.scale));
            SCOPED_TRACE(label(b) + " at " + std::to_string(k.size) + "px x" + std::to_string(k.scale));
            // The threshold is in logical units with integer division: 16px needs more than 6
            // painted pixels, 48px more than 57. At scale 2 the pixel count grows fourfold while
            // the bar stays the same.
            EXPECT_GT(cov.inside, k.size * k.size / 40);
            // Zero tolerance: even a faint anti-aliased edge outside the square fails.
            EXPECT_EQ(cov.outside, 0);
        }
}

TEST(Icons, GlyphsTakeTheColourOthersKeepTheirOwn) {
    for (Builtin b : icons::all_builtins()) {
        auto red = render(icons::builtin(b), 24, Color::rgb(0xff0000), icons::Source::BuiltinOnly);
        auto blue = render(icons::builtin(b), 24, Color::rgb(0x0000ff), icons::Source::BuiltinOnly);
        SCOPED_TRACE(label(b));
        // A glyph must change when the colour changes; a non-glyph icon must render identically in
        // red and blue.
        EXPECT_EQ(!same_pixels(red.image, blue.image), icons::is_glyph(b));
        if (!icons::is_glyph(b)) continue;
        // Only blends of the colour and the ground: no other hue sneaks in.
        for (int y = 0; y < red.image.height(); ++y)
            for (int x = 0; x < red.image.width(); ++x) {
                Color c = red.image.pixel(x, y);
                // Pure red blended over white gives (255, k, k) for some k, so a full red channel
                // with equal green and blue proves no other hue is present. ASSERT stops at the
                // first bad pixel.
                ASSERT_EQ(c.r, 255);
                ASSERT_EQ(c.g, c.b);
            }
    }
}

TEST(Icons, MimeTypesMapToKindsAndThemeNames) {
    struct Case {
        const char* mime;
        bool is_dir;
        Builtin kind;
        const char* theme;
        const char* generic;
    };
    // The cases show the rules. Parameters after ';' are ignored, case is folded ("TEXT/Markdown"
    // gives text-markdown), and the theme name replaces '/' with '-'. Some kinds (pdf, symlink)
    // have an empty generic name. An empty MIME gives File with an empty theme name. The directory
    // flag yields Folder whatever the MIME.
    const Case cases[] = {
        {"text/plain", false, Builtin::Text, "text-plain", "text-x-generic"},
        {"text/plain; charset=utf-8", false, Builtin::Text, "text-plain", "text-x-generic"},
        {"TEXT/Markdown", false, Builtin::Text, "text-markdown", "text-x-generic"},
        {"text/x-python", false, Builtin::Code, "text-x-python", "text-x-script"},
        {"text/x-c++src", false, Builtin::Code, "text-x-c++src", "text-x-script"},
        {"application/json", false, Builtin::Code, "application-json", "text-x-script"},
        {"image/svg+xml", false, Builtin::Image, "image-svg+xml", "image-x-generic"},
        {"image/png", false, Builtin::Image, "image-png", "image-x-generic"},
        {"audio/flac", false, Builtin::Audio, "audio-flac", "audio-x-generic"},
        {"video/x-matroska", false, Builtin::Video, "video-x-matroska", "video-x-generic"},
        {"application/pdf", false, Builtin::Pdf, "application-pdf", ""},
        {"application/zip", false, Builtin::Archive, "application-zip", "package-x-generic"},
        {"application/x-tar", false, Builtin::Archive, "application-x-tar", "package-x-generic"},
        {"application/gzip", false, Builtin::Archive, "application-gzip", "package-x-generic"},
        {"application/x-7z-compressed", false, Builtin::Archive, "application-x-7z-compressed", "package-x-generic"},
        {"application/x-compressed-tar", false, Builtin::Archive, "application-x-compressed-tar", "package-x-generic"},
        {"application/x-zstd-compressed-tar", false, Builtin::Archive, "application-x-zstd-compressed-tar",
         "package-x-generic"},
        {"application/vnd.oasis.opendocument.spreadsheet", false, Builtin::Spreadsheet,
         "application-vnd.oasis.opendocument.spreadsheet", "x-office-spreadsheet"},
        {"text/csv", false, Builtin::Spreadsheet, "text-csv", "x-office-spreadsheet"},
        {"application/vnd.openxmlformats-officedocument.presentationml.presentation", false, Builtin::Presentation,
         "application-vnd.openxmlformats-officedocument.presentationml.presentation", "x-office-presentation"},
        {"application/msword", false, Builtin::Document, "application-msword", "x-office-document"},
        {"font/woff2", false, Builtin::Font, "font-woff2", "font-x-generic"},
        {"application/x-executable", false, Builtin::Executable, "application-x-executable", "application-x-executable"},
        {"application/x-sharedlib", false, Builtin::Executable, "application-x-sharedlib", "application-x-executable"},
        {"application/x-shellscript", false, Builtin::Executable, "application-x-shellscript",
         "application-x-executable"},
        {"inode/symlink", false, Builtin::Link, "inode-symlink", ""},
        {"application/octet-stream", false, Builtin::File, "application-octet-stream", "application-x-generic"},
        {"", false, Builtin::File, "", "application-x-generic"},
        {"", true, Builtin::Folder, "folder", "folder"},
        {"inode/directory", true, Builtin::Folder, "folder", "folder"},
    };
    for (const auto& c : cases) {
        auto icon = icons::icon_for_mime(c.mime, c.is_dir);
        SCOPED_TRACE(std::string(c.mime) + (c.is_dir ? " (folder)" : ""));
        EXPECT_EQ(icon.builtin, c.kind);
        EXPECT_EQ(icon.theme_name, c.theme);
        EXPECT_EQ(icon.generic_name, c.generic);
    }
}

TEST(Icons, PathsUseUserFolderRolesAndExtensions) {
    files::testing::TempDir home("icons-home");
    home.create_files({"Docs/", "Pics/", "Work/", ".config/"});
    // Maps the documents and pictures roles to Docs and Pics under the temporary home; Work has no
    // role.
    home.write(".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_PICTURES_DIR=\"$HOME/Pics\"\n");
    // The user folders are read once per process, so these must be in place before the first look.
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    // Clears ORVO_HOME so only the HOME and XDG_CONFIG_HOME set here are in play.
    unsetenv("ORVO_HOME");
    struct Case {
        std::filesystem::path path;
        bool is_dir;
        Builtin kind;
        const char* theme;
    };
    // Expected outcomes: the home folder itself gives Home, and a trailing slash (Pics/) still
    // matches its role. The extension match ignores case (.PDF), a double extension uses the last
    // part (.gz becomes gzip), and a file with no extension falls back to octet-stream.
    const Case cases[] = {
        {home.path(), true, Builtin::Home, "user-home"},
        {home / "Docs", true, Builtin::Documents, "folder-documents"},
        {home / "Pics/", true, Builtin::Pictures, "folder-pictures"},
        {home / "Work", true, Builtin::Folder, "folder"},
        {home / "Work/report.PDF", false, Builtin::Pdf, "application-pdf"},
        {home / "Work/main.cpp", false, Builtin::Code, "text-x-c++src"},
        {home / "Work/backup.tar.gz", false, Builtin::Archive, "application-gzip"},
        {home / "Work/notes", false, Builtin::File, "application-octet-stream"},
    };
    for (const auto& c : cases) {
        auto icon = icons::icon_for_path(c.path, c.is_dir);
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(icon.builtin, c.kind);
        EXPECT_EQ(icon.theme_name, c.theme);
    }
}

TEST(Icons, FoldersComeFromTheThemeFileKindsStayBuiltIn) {
    struct Case {
        icons::Icon icon;
        bool themed;  // drawn from the theme when the theme has the name
    };
    // With generic name "folder", even a made-up theme name is expected to be themed, through the
    // generic fallback. With an empty generic name it stays built-in. File kinds and a plain
    // builtin() icon are expected to stay built-in.
    const Case cases[] = {
        {icons::icon_for_mime("", true), true},
        {icons::Icon{Builtin::Documents, "folder-documents", "folder"}, true},
        {icons::Icon{Builtin::Home, "user-home", "folder"}, true},
        {icons::Icon{Builtin::Folder, "folder-made-up-name", "folder"}, true},
        {icons::Icon{Builtin::Folder, "folder-made-up-name", ""}, false},
        {icons::icon_for_mime("text/plain", false), false},
        {icons::icon_for_mime("application/x-executable", false), false},
        {icons::builtin(Builtin::Home), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.icon.theme_name + " / " + label(c.icon.builtin));
        auto themed = render(c.icon, 24, Color::rgb(0x2e3440), icons::Source::Auto);
        auto built = render(c.icon, 24, Color::rgb(0x2e3440), icons::Source::BuiltinOnly);
        auto cov = coverage(themed);
        // The bar here is stricter than in the first test: more than 57 painted pixels at 24px,
        // whichever source drew the icon.
        EXPECT_GT(cov.inside, 24 * 24 / 10);
        EXPECT_EQ(cov.outside, 0);
        bool installed = icons::theme_has(c.icon.theme_name) || icons::theme_has(c.icon.generic_name);
        // The test adapts to the machine's theme. The themed render must differ from the built-in
        // one exactly when the case is themed and the theme has either name; otherwise the two
        // must match pixel for pixel.
        EXPECT_EQ(same_pixels(themed.image, built.image), !(c.themed && installed));
    }
    auto folder = icons::icon_for_mime("", true);
    // Without a themed folder icon, the forced and normal renders would match anyway, so the
    // remainder would prove nothing.
    if (!icons::theme_has("folder")) GTEST_SKIP() << "no icon theme with a folder icon is installed";
    // Setting this variable must make Auto draw exactly like BuiltinOnly. It is unset right after
    // rendering so later renders in the process see the theme again.
    setenv("ORVO_UI_BUILTIN_ICONS", "1", 1);
    auto forced = render(folder, 48, {}, icons::Source::Auto);
    unsetenv("ORVO_UI_BUILTIN_ICONS");
    EXPECT_TRUE(same_pixels(forced.image, render(folder, 48, {}, icons::Source::BuiltinOnly).image));
}

// ORVO_ICONS_SHEET=<folder> writes contact sheets there for a look by eye.
TEST(Icons, ContactSheet) {
    // Opt-in only: without the variable the test skips and writes nothing.
    const char* out = std::getenv("ORVO_ICONS_SHEET");
    if (!out) GTEST_SKIP() << "set ORVO_ICONS_SHEET to a folder to write the contact sheets";
    static TextRenderer text;
    const int sizes[] = {16, 18, 24, 32, 48, 64};
    const int label_w = 110, cell_h = 76, cols = 3;
    // Each cell holds the label column, then every size, then a 10px gap after each of the six:
    // 110 + 202 + 60 = 372.
    int cell_w = label_w + 16 + 18 + 24 + 32 + 48 + 64 + 6 * 10;
    auto all = icons::all_builtins();
    // Ceiling division. Icons fill the grid column by column.
    int rows = int((all.size() + cols - 1) / cols);
    struct Ground {
        const char* name;
        Color bg, fg, glyph;
    };
    const Ground grounds[] = {{"light", Color::rgb(0xfafafb), Color::rgb(0x30343b), Color::rgb(0x3b414b)},
                              {"dark", Color::rgb(0x24262b), Color::rgb(0xe6e8ec), Color::rgb(0xdfe2e7)}};
    for (const auto& g : grounds) {
        OffscreenRenderer r(cols * cell_w, rows * cell_h);
        auto img = r.render_resilient(text, [&](Painter& p) {
            p.fill_rect(Rect::from_xywh(0, 0, float(cols * cell_w), float(rows * cell_h)), g.bg);
            for (size_t i = 0; i < all.size(); ++i) {
                // Column-major placement: i / rows picks the column and i % rows picks the row, so
                // index rows lands at the top of the second column.
                float x = float(int(i) / rows * cell_w), y = float(int(i) % rows * cell_h);
                p.text(icons::builtin_name(all[i]), Rect::from_xywh(x + 8, y, label_w - 8, cell_h), {12}, g.fg,
                       HAlign::Left);
                x += label_w;
                for (int s : sizes) {
                    // Centres each size vertically in the 76px cell; a 16px icon starts 30px down.
                    icons::draw_icon(p, icons::builtin(all[i]), Rect::from_xywh(x, y + (cell_h - s) / 2.0f, s, s),
                                     g.glyph, icons::Source::BuiltinOnly);
                    x += float(s + 10);
                }
            }
        });
        ASSERT_TRUE(img.has_value());
        auto png = encode_png(*img);
        ASSERT_TRUE(png.has_value());
        ASSERT_TRUE(publish_atomically(std::filesystem::path(out) / (std::string("icons-") + g.name + ".png"), *png));
    }
    // Theme against built-in, side by side, for the kinds a listing shows.
    const char* mimes[] = {"", "text/plain", "image/png", "audio/mpeg", "video/mp4", "application/zip",
                           "application/pdf", "text/x-python", "text/csv", "application/vnd.oasis.opendocument.presentation",
                           "application/msword", "font/ttf", "application/x-executable", "inode/symlink",
                           "application/octet-stream"};
    int n = int(std::size(mimes));
    // Four columns: 48px Auto and BuiltinOnly at x 10 and 80, then 18px versions at 150 and 190.
    // Each row is 56px tall.
    OffscreenRenderer r(4 * 70 + 20, n * 56 + 10);
    auto img = r.render_resilient(text, [&](Painter& p) {
        p.fill_rect(Rect::from_xywh(0, 0, 4 * 70 + 20, float(n * 56 + 10)), Color::rgb(0xfafafb));
        for (int i = 0; i < n; ++i) {
            auto icon = icons::icon_for_mime(mimes[i], i == 0);
            float y = float(i * 56 + 8);
            icons::draw_icon(p, icon, Rect::from_xywh(10, y, 48, 48), {}, icons::Source::Auto);
            icons::draw_icon(p, icon, Rect::from_xywh(80, y, 48, 48), {}, icons::Source::BuiltinOnly);
            // The 15px offset centres the 18px icons against the 48px ones: 15 + 9 = 24.
            icons::draw_icon(p, icon, Rect::from_xywh(150, y + 15, 18, 18), {}, icons::Source::Auto);
            icons::draw_icon(p, icon, Rect::from_xywh(190, y + 15, 18, 18), {}, icons::Source::BuiltinOnly);
        }
    });
    ASSERT_TRUE(img.has_value());
    auto png = encode_png(*img);
    ASSERT_TRUE(png.has_value());
    ASSERT_TRUE(publish_atomically(std::filesystem::path(out) / "icons-theme.png", *png));
    // Small sizes blown up pixel for pixel, to judge sharpness.
    const int zoom = 4, small[] = {16, 18, 24};
    int zw = 0;
    // Per icon, the widths of all small sizes plus a 4px gap each: 20 + 22 + 28 = 70.
    for (int s : small) zw += s + 4;
    int per_row = 4, zrows = int((all.size() + per_row - 1) / per_row);
    // Each row is 28px: the largest 24px icon plus the 2px top offset, with room to spare.
    int W = per_row * zw, H = zrows * 28;
    OffscreenRenderer zr(W, H);
    auto base = zr.render_resilient(text, [&](Painter& p) {
        for (size_t i = 0; i < all.size(); ++i) {
            float x = float(int(i) % per_row * zw), y = float(int(i) / per_row * 28 + 2);
            for (int s : small) {
                icons::draw_icon(p, icons::builtin(all[i]), Rect::from_xywh(x + 2, y, s, s), Color::rgb(0x3b414b),
                                 icons::Source::BuiltinOnly);
                x += float(s + 4);
            }
        }
    });
    ASSERT_TRUE(base.has_value());
    // Four bytes per pixel of the enlarged image, in RGBA order.
    std::vector<std::uint8_t> rgba(size_t(W * zoom) * size_t(H * zoom) * 4);
    for (int y = 0; y < H * zoom; ++y)
        for (int x = 0; x < W * zoom; ++x) {
            // Nearest-neighbour enlargement: each source pixel becomes a zoom-by-zoom block.
            Color c = base->pixel(x / zoom, y / zoom);
            // The first row and column of each block are darkened to 94 percent, drawing a faint
            // grid that separates the source pixels.
            bool grid = (x % zoom == 0 || y % zoom == 0);
            auto* px = &rgba[(size_t(y) * size_t(W * zoom) + size_t(x)) * 4];
            px[0] = grid ? std::uint8_t(c.r * 0.94) : c.r;
            px[1] = grid ? std::uint8_t(c.g * 0.94) : c.g;
            px[2] = grid ? std::uint8_t(c.b * 0.94) : c.b;
            // Fully opaque, since the enlarged image has no transparency.
            px[3] = 255;
        }
    auto zpng = encode_png(Image::from_rgba(W * zoom, H * zoom, rgba));
    ASSERT_TRUE(zpng.has_value());
    ASSERT_TRUE(publish_atomically(std::filesystem::path(out) / "icons-zoom.png", *zpng));
}

}  // namespace
