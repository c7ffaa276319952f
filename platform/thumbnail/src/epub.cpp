// The cover image of an EPUB: container.xml names the package document, whose manifest
// marks the cover (EPUB 3 "cover-image", or EPUB 2 <meta name="cover">); else the first
// image in the archive.
#include "decode.hpp"

#ifdef THUMBNAIL_HAVE_EPUB
#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <pugixml.hpp>

#include <cctype>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>
#endif

namespace thumbnail::detail {

#ifdef THUMBNAIL_HAVE_EPUB
namespace {

// Caps on the bytes read for container.xml and package documents, on the bytes of the cover, and
// on the headers visited, so a huge or many-membered archive stays bounded.
constexpr std::size_t max_xml = 1 << 20;
constexpr std::size_t max_cover = 32 << 20;
constexpr int max_entries = 20000;

// libarchive gives empty names for UTF-8 members without a UTF-8 character type.
class Utf8Locale {
public:
    // uselocale changes only the calling thread's locale, and the destructor restores it; if
    // C.UTF-8 cannot be created, nothing changes.
    Utf8Locale() : loc_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
        if (loc_) old_ = ::uselocale(loc_);
    }
    ~Utf8Locale() {
        if (loc_) {
            ::uselocale(old_);
            ::freelocale(loc_);
        }
    }
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

private:
    locale_t loc_;
    locale_t old_ = static_cast<locale_t>(0);
};

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
using Archive = std::unique_ptr<archive, ArchiveDeleter>;

Archive open_zip(const std::filesystem::path& path) {
    Archive a(archive_read_new());
    if (!a) return nullptr;
    archive_read_support_format_zip(a.get());
    // On any early return, the deleter frees the archive.
    if (archive_read_open_filename(a.get(), path.c_str(), 1 << 16) != ARCHIVE_OK) return nullptr;
    return a;
}

std::string entry_name(archive_entry* e) {
    const char* n = archive_entry_pathname_utf8(e);
    // Falls back to the raw pathname when no UTF-8 form is available; a member with neither gets
    // an empty name that matches no target.
    if (!n) n = archive_entry_pathname(e);
    return n ? std::string(n) : std::string();
}

std::optional<std::string> read_member(archive* a, std::size_t limit) {
    std::string out;
    char buf[1 << 16];
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buf, sizeof buf);
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        // A read error or a member over the limit yields nothing rather than a truncated body.
        if (out.size() + static_cast<std::size_t>(n) > limit) return std::nullopt;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

bool is_image_name(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string ext(name.substr(dot + 1));
    // The extension is compared without regard to case, so COVER.JPG counts.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "webp" ||
           ext == "bmp";
}

// Drops a namespace prefix, so opf:item and item match alike.
std::string_view local_name(const char* qualified) {
    std::string_view n(qualified);
    const auto colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Every element below `root` in document order. Iterative: a book can nest elements a hundred
// thousand deep in a kilobyte, far past what a worker's stack holds as recursion.
template <class F>
void each_element(pugi::xml_node root, const F& f) {
    pugi::xml_node node = root.first_child();
    while (node) {
        if (node.type() == pugi::node_element) f(node);
        if (pugi::xml_node child = node.first_child()) {
            node = child;
            continue;
        }
        while (node && node != root && !node.next_sibling()) node = node.parent();
        // After the climb, node is an ancestor that has a next sibling, or else root or null once
        // the subtree is done; stopping at root keeps the walk inside it.
        if (!node || node == root) break;
        node = node.next_sibling();
    }
}

bool has_token(std::string_view list, std::string_view token) {
    // Splits on white space, as properties is a space-separated list, so a longer word such as
    // cover-images does not match.
    std::istringstream in{std::string(list)};
    std::string word;
    while (in >> word)
        if (word == token) return true;
    return false;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            // Two hex digits after % become one byte: %20 gives a space.
            out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// `href` relative to the folder of `base`, with "." and ".." folded; empty if it escapes.
std::string resolve(std::string_view base, std::string_view href) {
    // The fragment and query are cut off before decoding, so an encoded %23 stays part of the
    // name.
    std::string rel = percent_decode(href.substr(0, href.find_first_of("#?")));
    std::vector<std::string> parts;
    const auto slash = base.rfind('/');
    // A leading slash means the archive root; otherwise href is joined to base's folder. With base
    // OEBPS/content.opf and href ../images/c.jpg, the parts fold to images/c.jpg. With href
    // ../../c.jpg, the second .. finds no part left, so the result is empty.
    std::string joined =
        rel.starts_with('/') ? rel.substr(1)
                             : (slash == std::string_view::npos ? "" : std::string(base.substr(0, slash + 1))) + rel;
    std::size_t start = 0;
    // The comparison uses <= so the last part, after the final slash or when there is no slash, is
    // also handled.
    while (start <= joined.size()) {
        auto end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        std::string part = joined.substr(start, end - start);
        if (part == "..") {
            if (parts.empty()) return {};
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

std::string cover_href(const std::string& opf) {
    pugi::xml_document doc;
    if (!doc.load_buffer(opf.data(), opf.size())) return {};
    std::string cover_id;
    std::map<std::string, std::pair<std::string, std::string>> items;  // id -> href, type
    std::string by_property, first_image;
    each_element(doc, [&](pugi::xml_node n) {
        const auto name = local_name(n.name());
        // EPUB 2 form: only the id is kept, and it is looked up after the walk, since its item may
        // come later.
        if (name == "meta" && std::string_view(n.attribute("name").value()) == "cover")
            cover_id = n.attribute("content").value();
        if (name != "item") return;
        const std::string href = n.attribute("href").value();
        const std::string type = n.attribute("media-type").value();
        if (href.empty()) return;
        items[n.attribute("id").value()] = {href, type};
        // SVG is excluded from the cover-image and first-image picks, but the id lookups below
        // accept any image/ type.
        const bool image = std::string_view(type).starts_with("image/") && type != "image/svg+xml";
        if (by_property.empty() && image && has_token(n.attribute("properties").value(), "cover-image"))
            by_property = href;
        if (first_image.empty() && image) first_image = href;
    });
    // The order of preference is the cover-image property, then the meta-named id, then an item
    // with id cover or cover-image, then the first non-SVG manifest image.
    if (!by_property.empty()) return by_property;
    if (auto it = items.find(cover_id); !cover_id.empty() && it != items.end() &&
                                        std::string_view(it->second.second).starts_with("image/"))
        return it->second.first;
    for (const char* id : {"cover", "cover-image"})
        if (auto it = items.find(id); it != items.end() &&
                                     std::string_view(it->second.second).starts_with("image/"))
            return it->second.first;
    return first_image;
}

std::string rootfile_path(const std::string& container) {
    pugi::xml_document doc;
    if (!doc.load_buffer(container.data(), container.size())) return {};
    std::string path;
    each_element(doc, [&](pugi::xml_node n) {
        // The first rootfile wins when the container lists several.
        if (path.empty() && local_name(n.name()) == "rootfile") path = n.attribute("full-path").value();
    });
    return path;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> epub_cover(const std::filesystem::path& path) {
    // Held for the whole call, so every entry name in both passes is read under the UTF-8 locale.
    Utf8Locale utf8;
    std::optional<std::string> container;
    std::map<std::string, std::string> packages;
    std::string first_image;
    {
        Archive a = open_zip(path);
        if (!a) return std::nullopt;
        archive_entry* e = nullptr;
        // libarchive streams members in order and reads each one's data right after its header. So
        // this first pass collects container.xml, up to eight package documents and the first
        // image name, and a second pass fetches the chosen member.
        for (int i = 0; i < max_entries && archive_read_next_header(a.get(), &e) == ARCHIVE_OK; ++i) {
            const std::string name = entry_name(e);
            if (name == "META-INF/container.xml") {
                container = read_member(a.get(), max_xml);
            } else if (name.ends_with(".opf") && packages.size() < 8) {
                if (auto body = read_member(a.get(), max_xml)) packages[name] = std::move(*body);
            } else if (first_image.empty() && is_image_name(name)) {
                first_image = name;
            }
        }
    }
    std::string target;
    if (container) {
        // The rootfile path is looked up exactly as written; if it is not among the kept packages,
        // target falls back to the first image.
        const std::string opf = rootfile_path(*container);
        if (auto it = packages.find(opf); it != packages.end()) {
            const std::string href = cover_href(it->second);
            // Resolved against the package's own path, because manifest hrefs are relative to it.
            if (!href.empty()) target = resolve(opf, href);
        }
    }
    if (target.empty()) target = first_image;
    if (target.empty()) return std::nullopt;

    // Second pass: the file is reopened and only the member whose name equals target is read.
    Archive a = open_zip(path);
    if (!a) return std::nullopt;
    archive_entry* e = nullptr;
    for (int i = 0; i < max_entries && archive_read_next_header(a.get(), &e) == ARCHIVE_OK; ++i) {
        if (entry_name(e) != target) continue;
        auto body = read_member(a.get(), max_cover);
        // The first matching member decides: if it is too large or unreadable, the result is
        // nothing and no later entry is tried.
        if (!body) return std::nullopt;
        return std::vector<std::uint8_t>(body->begin(), body->end());
    }
    return std::nullopt;
}
#else
// Built without EPUB support, every call yields no cover.
std::optional<std::vector<std::uint8_t>> epub_cover(const std::filesystem::path&) { return std::nullopt; }
#endif

}  // namespace thumbnail::detail
