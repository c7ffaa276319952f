/*
 * Maps a file name to a MIME type string by its extension. guess_mime_type takes the text after
 * the last dot and looks it up in a MimeGlobs table built once from the globs2 files of the XDG
 * data directories, or, when that table holds no entry at all, in the compiled-in sorted table.
 * MimeGlobs parses globs2 lines into two maps, one keyed by ASCII-lowercased extension and one by
 * exact extension for case-sensitive globs. Each map keeps the highest weight per key. Anything
 * unmatched or unusable yields application/octet-stream.
 */
#include "model/mime.hpp"

#include "model/utf8.hpp"

#include <safe_io/small_file.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <unordered_map>
#include <vector>

namespace files::model {

namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

struct MimeRow {
    std::string_view ext;
    std::string_view type;
};

// Sorted by extension for binary search.
constexpr std::array<MimeRow, 60> kBuiltin{{
    {"7z", "application/x-7z-compressed"}, {"avi", "video/x-msvideo"}, {"bmp", "image/bmp"},
    {"c", "text/x-csrc"}, {"cpp", "text/x-c++src"}, {"css", "text/css"}, {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"epub", "application/epub+zip"}, {"flac", "audio/flac"}, {"gif", "image/gif"}, {"gz", "application/gzip"},
    {"h", "text/x-chdr"}, {"heic", "image/heic"}, {"hpp", "text/x-c++hdr"}, {"htm", "text/html"},
    {"html", "text/html"}, {"ico", "image/vnd.microsoft.icon"}, {"iso", "application/x-cd-image"},
    {"java", "text/x-java"}, {"jpeg", "image/jpeg"}, {"jpg", "image/jpeg"}, {"js", "text/javascript"},
    {"json", "application/json"}, {"md", "text/markdown"}, {"mkv", "video/x-matroska"}, {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"}, {"mp4", "video/mp4"}, {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"}, {"odt", "application/vnd.oasis.opendocument.text"},
    {"ogg", "audio/ogg"}, {"otf", "font/otf"}, {"parquet", "application/vnd.apache.parquet"},
    {"pdf", "application/pdf"}, {"png", "image/png"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"py", "text/x-python"}, {"rs", "text/rust"}, {"sh", "application/x-shellscript"}, {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"}, {"tgz", "application/x-compressed-tar"}, {"tif", "image/tiff"},
    {"tiff", "image/tiff"}, {"toml", "application/toml"}, {"ts", "text/x-typescript"}, {"ttf", "font/ttf"},
    {"txt", "text/plain"}, {"wav", "audio/x-wav"}, {"webm", "video/webm"}, {"webp", "image/webp"},
    {"woff2", "font/woff2"}, {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}, {"xml", "application/xml"},
    {"yaml", "application/yaml"}, {"zip", "application/zip"},
}};

// Checked at compile time: each extension must compare strictly greater than the one before, which
// also rules out duplicates, since builtin_mime_type's lower_bound would miss entries in an
// unsorted table.
constexpr bool sorted_table() {
    for (size_t i = 1; i < kBuiltin.size(); ++i)
        if (!(kBuiltin[i - 1].ext < kBuiltin[i].ext)) return false;
    return true;
}
static_assert(sorted_table(), "keep the MIME table sorted");

// Together with std::equal_to<> on the maps, this lets find take a std::string_view without
// building a std::string for each lookup.
struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Extensions are short; longer ones are compared unfolded (no glob is that long).
constexpr size_t kMaxFolded = 64;

// Folds only ASCII A to Z, so UTF-8 bytes pass unchanged, and returns a view into buf that lives
// only as long as buf. For example, "JPG" gives "jpg", while an extension longer than buf is
// returned as it came, case and all.
std::string_view ascii_lower(std::string_view s, std::array<char, kMaxFolded>& buf) {
    if (s.size() > buf.size()) return s;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        buf[i] = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    }
    return {buf.data(), s.size()};
}

// The shared MIME database's globs2 is some 40 to 100 KB; a data folder of anyone's making may
// hold anything under that name.
constexpr std::size_t kMaxGlobs2 = 4 << 20;

// A missing, unreadable or oversized file gives an empty string, which add_globs2 reads as having
// no lines.
std::string read_globs2(const std::filesystem::path& p) {
    auto text = safe_io::read_small_file(p, kMaxGlobs2);
    return text ? std::move(*text) : std::string();
}

}  // namespace

struct MimeGlobs::Table {
    struct Hit {
        int weight;
        std::string type;
    };
    // Case-insensitive globs by lower-case extension; "cs" globs by exact extension.
    std::unordered_map<std::string, Hit, StringHash, std::equal_to<>> folded, exact;
};

MimeGlobs::MimeGlobs() : table_(std::make_unique<Table>()) {}
MimeGlobs::~MimeGlobs() = default;
MimeGlobs::MimeGlobs(MimeGlobs&&) noexcept = default;
MimeGlobs& MimeGlobs::operator=(MimeGlobs&&) noexcept = default;

// Lines may come from several files in turn. For a key seen before, a later line replaces it only
// with a strictly higher weight, so ties keep the first. For example, "50:text/plain:*.txt" stores
// folded key "txt" at weight 50, and "50:text/x-c++src:*.C:cs" stores exact key "C".
void MimeGlobs::add_globs2(std::string_view text) {
    // weight:type:glob[:flags[:...]]; only plain "*.ext" globs name an extension.
    for (size_t pos = 0; pos < text.size();) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        if (line.empty() || line.front() == '#') continue;
        size_t c1 = line.find(':');
        size_t c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
        if (c2 == std::string_view::npos) continue;
        std::string_view weight_text = line.substr(0, c1), type = line.substr(c1 + 1, c2 - c1 - 1);
        std::string_view glob = line.substr(c2 + 1), flags;
        if (size_t c3 = glob.find(':'); c3 != std::string_view::npos) {
            flags = glob.substr(c3 + 1);
            glob = glob.substr(0, c3);
        }
        if (!glob.starts_with("*.") || glob.size() < 3 || type.empty() || weight_text.empty()) continue;
        std::string_view ext = glob.substr(2);
        // Globs with further wildcards or a second dot, such as "*.tar.gz", are skipped, because
        // guess_mime_type only asks for the text after the last dot.
        if (ext.find_first_of("*?[.") != std::string_view::npos) continue;
        int weight = 0;
        bool digits = true;
        // The weight must be all decimal digits. The bound checked before each multiply keeps it
        // under a million and avoids int overflow, so a sign or a longer number rejects the line.
        for (char c : weight_text) {
            digits = digits && c >= '0' && c <= '9' && weight < 100000;
            if (digits) weight = weight * 10 + (c - '0');
        }
        if (!digits) continue;
        // Only the first flags field is searched, and any "cs" within it marks the glob
        // case-sensitive.
        bool case_sensitive = flags.substr(0, flags.find(':')).find("cs") != std::string_view::npos;
        std::array<char, kMaxFolded> buf;
        std::string key(case_sensitive ? ext : ascii_lower(ext, buf));
        auto& map = case_sensitive ? table_->exact : table_->folded;
        auto [it, inserted] = map.try_emplace(std::move(key), Table::Hit{weight, std::string(type)});
        if (!inserted && weight > it->second.weight) it->second = Table::Hit{weight, std::string(type)};
    }
}

// Directory order sets precedence on equal weights: the user data directory comes first, then each
// XDG_DATA_DIRS entry. Relative paths in either variable are ignored, and an unset or empty
// XDG_DATA_DIRS falls back to /usr/local/share and /usr/share.
MimeGlobs MimeGlobs::from_system() {
    std::vector<std::filesystem::path> dirs;
    const char* home = std::getenv("XDG_DATA_HOME");
    if (home && *home == '/') dirs.emplace_back(home);
    else if (const char* h = std::getenv("HOME"); h && *h == '/') dirs.push_back(std::filesystem::path(h) / ".local/share");
    std::string_view list = "/usr/local/share:/usr/share";
    if (const char* d = std::getenv("XDG_DATA_DIRS"); d && *d) list = d;
    for (size_t pos = 0; pos <= list.size();) {
        size_t end = std::min(list.find(':', pos), list.size());
        if (std::string_view item = list.substr(pos, end - pos); !item.empty() && item.front() == '/')
            dirs.emplace_back(item);
        pos = end + 1;
    }
    MimeGlobs g;
    for (const auto& d : dirs) g.add_globs2(read_globs2(d / "mime/globs2"));
    return g;
}

bool MimeGlobs::empty() const { return table_->folded.empty() && table_->exact.empty(); }

std::string_view MimeGlobs::lookup(std::string_view ext) const {
    if (auto it = table_->exact.find(ext); it != table_->exact.end()) return it->second.type;
    std::array<char, kMaxFolded> buf;
    if (auto it = table_->folded.find(ascii_lower(ext, buf)); it != table_->folded.end()) return it->second.type;
    return {};
}

std::string_view builtin_mime_type(std::string_view ext) {
    std::array<char, kMaxFolded> buf;
    std::string_view lower = ascii_lower(ext, buf);
    auto it = std::lower_bound(kBuiltin.begin(), kBuiltin.end(), lower,
                               [](const MimeRow& r, std::string_view e) { return r.ext < e; });
    if (it != kBuiltin.end() && it->ext == lower) return it->type;
    return {};
}

std::string_view guess_mime_type(std::string_view name) {
    // The extension as std::filesystem defines it: after the last dot, unless that dot leads.
    size_t dot = name.rfind('.');
    // ".bashrc" (leading dot), "README" (no dot) and "notes." (trailing dot) all give
    // octet-stream, while "a.tar.gz" is looked up as "gz".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return kOctetStream;
    std::string_view ext = name.substr(dot + 1);
    if (!text::is_valid_utf8(ext)) return kOctetStream;
    // Initialised once, on first call, as a function-local static, so environment changes made
    // after that are not seen.
    static const MimeGlobs system = MimeGlobs::from_system();
    // The built-in table is used only when the system globs are entirely empty. A loaded system
    // table that lacks this extension gives octet-stream, even if the built-in table knows it.
    std::string_view t = system.empty() ? builtin_mime_type(ext) : system.lookup(ext);
    return t.empty() ? kOctetStream : t;
}

std::string guess_mime_type(const std::filesystem::path& p) {
    return std::string(guess_mime_type(std::string_view(p.filename().native())));
}

}  // namespace files::model
