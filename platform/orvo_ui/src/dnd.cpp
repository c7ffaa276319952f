/*
 * Converts between filesystem paths and file URIs, and splits URI lists. file_uri percent-encodes
 * each byte of the native path outside a small plain set. path_from_uri reverses it: it accepts
 * the file scheme in any case and an empty or localhost authority, and rejects queries, fragments,
 * malformed escapes and decoded NUL bytes. parse_uri_list only splits and trims lines, so each
 * entry still has to go through path_from_uri to become a path.
 */
#include <orvo_ui/dnd.hpp>

#include <cctype>

namespace orvo_ui::dnd {

namespace {

// Unreserved characters and the path separator stay as they are; every other byte is escaped,
// so names with spaces, "%", "#", "?" or bytes that are not UTF-8 travel intact.
bool plain(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

// Value of one hexadecimal digit in either case, or -1 so that a malformed escape can be refused.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ASCII case-insensitive equality, used for the scheme and for the localhost host; different
// lengths are unequal at once.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

std::string file_uri(const std::filesystem::path& p) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : p.native()) {
        if (plain(c)) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::optional<std::filesystem::path> path_from_uri(std::string_view uri) {
    constexpr std::string_view kScheme = "file:";
    if (uri.size() < kScheme.size() || !iequals(uri.substr(0, kScheme.size()), kScheme)) return std::nullopt;
    std::string_view rest = uri.substr(kScheme.size());
    if (rest.starts_with("//")) {
        // An authority: only this machine's, written as nothing or "localhost".
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !iequals(host, "localhost")) return std::nullopt;
        rest.remove_prefix(slash);
    }
    if (!rest.starts_with('/')) return std::nullopt;
    // A query or fragment would make this something other than a plain file.
    if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    std::string path;
    path.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if (c == '%') {
            // A % needs two characters after it, so a URI ending in %2 is refused.
            if (i + 2 >= rest.size()) return std::nullopt;
            int hi = hex_value(rest[i + 1]), lo = hex_value(rest[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = char(hi * 16 + lo);
            i += 2;
        }
        // A decoded NUL, as from %00, is refused because a path cannot hold one.
        if (c == '\0') return std::nullopt;
        path += c;
    }
    return std::filesystem::path(std::move(path));
}

std::vector<std::string> parse_uri_list(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        out.emplace_back(line);
    }
    return out;
}

}  // namespace orvo_ui::dnd
