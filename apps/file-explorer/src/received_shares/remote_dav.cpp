// The account's connection settings, the target URLs and the operation dispatch.
#include "received_shares/remote_dav.hpp"

#include "received_shares/remote_dav_detail.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace files::remote {

using detail::fail;

// Each kind maps to its fixed sentence; Failed breaks out to the shared fallback sentence, which
// also covers any value outside the enum.
std::string_view error_text(ErrorKind k) {
    switch (k) {
        case ErrorKind::Unavailable: return "This remote file account is unavailable";
        case ErrorKind::SignIn: return "Sign in again in Settings before opening remote files";
        case ErrorKind::Offline: return "The remote file service is unavailable while offline";
        case ErrorKind::NeedsAttention: return "This remote account needs attention in Settings";
        case ErrorKind::Redirected: return "The server redirected to another origin; credentials were not sent";
        case ErrorKind::InvalidResponse: return "The remote server returned an invalid file response";
        case ErrorKind::TooLarge: return "The remote response is larger than Files can safely handle";
        case ErrorKind::Changed: return "The remote file changed before this operation completed";
        case ErrorKind::Failed: break;
    }
    return "The remote file operation failed";
}

namespace detail {

namespace {

// The deleter lets parse_url return early at any check while the CURLU handle is still freed.
struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

// Copies the string libcurl allocated into a std::string and frees it; an error code or a null
// result both give nothing.
std::optional<std::string> get_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
}

// Returns -1 for a non-hex character, so callers must check both digits of an escape before
// combining them.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code point at i (advancing i); nothing on invalid UTF-8.
std::optional<char32_t> next_char(std::string_view s, std::size_t& i) {
    // Requires i < s.size(). Lead bytes 0xC2..0xDF start two-byte forms, 0xE0..0xEF three,
    // 0xF0..0xF4 four; C0, C1, F5 and above, and stray continuation bytes get length 0 and fail.
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return ++i, char32_t(b0);
    std::size_t len = b0 >= 0xC2 && b0 <= 0xDF ? 2 : b0 >= 0xE0 && b0 <= 0xEF ? 3 : b0 >= 0xF0 && b0 <= 0xF4 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return std::nullopt;
    // 0x7F >> len keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. For C3 A9 this gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    char32_t c = b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (b & 0x3F);
    }
    // Indexed by length, these minimums reject overlong forms: E0 80 80 decodes to 0, below 0x800.
    // Surrogates and values past 0x10FFFF fail too, and i advances only on success.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    i += len;
    return c;
}

}  // namespace

// std::call_once makes concurrent first callers on worker threads run curl_global_init exactly
// once per process.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// When base is given it is set first, so a relative `text` resolves against it; any libcurl
// rejection gives nothing.
std::optional<UrlParts> parse_url(std::string_view text, const std::string* base) {
    UrlHandle u(curl_url());
    if (!u) return std::nullopt;
    if (base && curl_url_set(u.get(), CURLUPART_URL, base->c_str(), 0) != CURLUE_OK) return std::nullopt;
    // libcurl reads "https:///x" as the host "x"; an empty authority is no host at all.
    if (auto sep = text.find("://"); sep != text.npos && sep < text.find('/') && text.substr(sep + 3).starts_with('/'))
        return std::nullopt;
    // The text is handed to libcurl as a C string, which would silently end at an embedded NUL.
    if (text.find('\0') != text.npos) return std::nullopt;
    global_init();
    std::string t(text);
    if (curl_url_set(u.get(), CURLUPART_URL, t.c_str(), 0) != CURLUE_OK) return std::nullopt;
    UrlParts p;
    auto scheme = get_part(u.get(), CURLUPART_SCHEME);
    auto host = get_part(u.get(), CURLUPART_HOST);
    auto port = get_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    auto path = get_part(u.get(), CURLUPART_PATH);
    auto url = get_part(u.get(), CURLUPART_URL);
    // A missing host is tolerated here as an empty string; build_config rejects it later with its
    // own message.
    if (!scheme || !path || !url) return std::nullopt;
    p.scheme = *scheme;
    p.host = host.value_or("");
    // ASCII-only lowering, so host comparisons in is_safe ignore letter case.
    std::ranges::transform(p.host, p.host.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    p.port = port.value_or("");
    // An empty path becomes "/", so decoded_segments always sees a rooted path.
    p.path = path->empty() ? "/" : *path;
    p.url = *url;
    char* out = nullptr;
    // Only presence matters: any returned string is freed at once, and CURLUE_OK means the part
    // exists.
    auto has = [&](CURLUPart part) {
        CURLUcode rc = curl_url_get(u.get(), part, &out, 0);
        if (out) curl_free(out), out = nullptr;
        return rc == CURLUE_OK;
    };
    p.has_user = has(CURLUPART_USER);
    p.has_password = has(CURLUPART_PASSWORD);
    p.has_query = has(CURLUPART_QUERY);
    p.has_fragment = has(CURLUPART_FRAGMENT);
    return p;
}

// A slash inside a name becomes "%2F", so "a b/c" escapes to "a%20b%2Fc" and cannot create a
// second segment. A libcurl failure yields an empty string.
std::string escape_segment(std::string_view segment) {
    if (segment.empty()) return {};  // a length of 0 would make libcurl measure the text itself
    global_init();
    // Everything but the unreserved characters, upper-case hex; the handle is not needed.
    char* out = curl_easy_escape(nullptr, segment.data(), static_cast<int>(segment.size()));
    if (!out) return {};
    std::string s(out);
    curl_free(out);
    return s;
}

// Every '%' needs two hex digits after it. For "a%41" (size 4) at i = 1, i + 2 = 3 is in range and
// the result is "aA"; "%4" and "%zz" fail. Decoded bytes are not checked as UTF-8.
std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += char(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// One leading slash and all trailing slashes are dropped, so "/a/b/" and "a/b" both give [a, b]
// and "/" gives an empty list. Interior empty segments stay: "a//b" gives [a, "", b]. One bad
// escape fails the whole path.
std::optional<std::vector<std::string>> decoded_segments(std::string_view path) {
    std::vector<std::string> out;
    if (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    if (path.empty()) return out;
    for (std::size_t start = 0;;) {
        std::size_t slash = path.find('/', start);
        auto seg = percent_decode(path.substr(start, slash == std::string_view::npos ? path.npos : slash - start));
        if (!seg) return std::nullopt;
        out.push_back(std::move(*seg));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

// C0 controls, DEL and the C1 range 0x80..0x9F.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Counts bytes that are not UTF-8 continuation bytes, so the two-byte "é" counts once; it does not
// validate the encoding.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// n counts decoded code points, not bytes. Invalid UTF-8 or any control fails, and an empty string
// fails because n stays 0.
bool is_plain_text(std::string_view s, std::size_t max_chars) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) {
        auto c = next_char(s, i);
        if (!c || is_control(*c)) return false;
    }
    return n >= 1 && n <= max_chars;
}

// Port equality works because parse_url fills default ports; the host is already lower case. The
// escape checks refuse encoded dots, slashes and backslashes, so "%2E%2E" cannot hide a dot
// segment and "%2F" cannot merge two.
bool is_safe(const UrlParts& u, const UrlParts& base) {
    if (u.scheme != base.scheme || u.host != base.host || u.port != base.port) return false;
    if (u.has_user || u.has_password || u.has_query || u.has_fragment) return false;
    for (std::size_t i = 0; i < u.path.size(); ++i) {
        auto c = static_cast<unsigned char>(u.path[i]);
        if (c < 0x20 || c == 0x7F || c == '\\') return false;
        // C1 controls written raw as UTF-8
        if (c == 0xC2 && i + 1 < u.path.size() && static_cast<unsigned char>(u.path[i + 1]) <= 0x9F) return false;
        if (c != '%') continue;
        // A '%' without two following characters is a truncated escape and is refused outright.
        if (i + 2 >= u.path.size()) return false;
        int hi = hex_value(u.path[i + 1]), lo = hex_value(u.path[i + 2]);
        if (hi < 0 || lo < 0) return false;
        int v = hi * 16 + lo;
        if (v < 0x20 || v == 0x7F || v == '.' || v == '/' || v == '\\') return false;
        // an escaped C1 control: %C2 followed by %80..%9F
        if (v == 0xC2 && i + 5 < u.path.size() && u.path[i + 3] == '%') {
            int h2 = hex_value(u.path[i + 4]), l2 = hex_value(u.path[i + 5]);
            if (h2 >= 0 && l2 >= 0 && h2 * 16 + l2 >= 0x80 && h2 * 16 + l2 <= 0x9F) return false;
        }
    }
    // After the byte checks, literal "." and ".." segments are refused, and so is any path whose
    // escapes fail to decode.
    auto segs = decoded_segments(u.path);
    if (!segs) return false;
    for (const auto& s : *segs)
        if (s == "." || s == "..") return false;
    return true;
}

// Compares decoded segments, so "%41" and "A" match, and base "/dav/u" is not a prefix of
// "/dav/u2/x" as a plain string test would claim. An equal path counts as under.
bool is_under(std::string_view path, std::string_view base_path) {
    auto p = decoded_segments(path), b = decoded_segments(base_path);
    if (!p || !b || p->size() < b->size()) return false;
    return std::equal(b->begin(), b->end(), p->begin());
}

}  // namespace detail

namespace {

// Runs on the raw text before libcurl parses it: space and all controls below it, DEL, backslash,
// '?' and '#' are refused.
bool url_text_clean(std::string_view s) {
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F || c == '\\' || c == '?' || c == '#') return false;
    }
    return true;
}

std::string origin_of(const detail::UrlParts& u) {
    std::string o = u.scheme + "://" + u.host;
    if (!(u.scheme == "https" && u.port == "443")) o += ":" + u.port;
    return o;
}

}  // namespace

// The store and vault are re-read on every call. Check order decides the kind: a missing account
// or unknown kind is Unavailable, a bad server URL is NeedsAttention, and a disabled account is
// Unavailable only after the URL passes.
std::expected<RemoteAccountConfig, RemoteError> build_config(const accounts::AccountId& id,
                                                             const std::filesystem::path& accounts_root,
                                                             Timeouts timeouts) {
    using enum ErrorKind;
    auto store = accounts::AccountStore::load(accounts_root);
    auto account = store.get(id);
    if (!account) return std::unexpected(fail(Unavailable, "no such account"));
    if (account->kind != "webdav" && account->kind != "nextcloud")
        return std::unexpected(fail(Unavailable, "unknown account kind"));
    const auto& settings = account->settings;
    // Yields null unless settings is a JSON object holding the key, so every later lookup may be
    // absent.
    auto setting = [&](const char* key) -> const nlohmann::json* {
        if (!settings.is_object()) return nullptr;
        auto it = settings.find(key);
        return it == settings.end() ? nullptr : &*it;
    };
    bool nextcloud = account->kind == "nextcloud";
    // Only an explicit boolean false turns files off; an absent or non-boolean use_files leaves
    // them on.
    if (auto* uf = setting("use_files"); nextcloud && uf && uf->is_boolean() && !uf->get<bool>())
        return std::unexpected(fail(Unavailable, "files are turned off for this account"));

    auto* server = setting("server_url");
    if (!server || !server->is_string()) return std::unexpected(fail(NeedsAttention, "no server URL"));
    const auto& server_text = server->get_ref<const std::string&>();
    if (!url_text_clean(server_text)) return std::unexpected(fail(NeedsAttention, "server URL has a query, fragment or stray character"));
    auto parts = detail::parse_url(server_text);
    if (!parts || parts->scheme != "https" || parts->has_user || parts->has_password || parts->has_query ||
        parts->has_fragment)
        return std::unexpected(fail(NeedsAttention, "server URL is not a plain https URL"));

    auto* user_setting = setting("username");
    std::string path = parts->path;
    if (nextcloud) {
        if (!user_setting || !user_setting->is_string() || user_setting->get_ref<const std::string&>().empty() ||
            user_setting->get_ref<const std::string&>().size() > 256)
            return std::unexpected(fail(NeedsAttention, "Nextcloud account without a user name"));
        if (!path.ends_with('/')) path += '/';
        for (std::string_view seg : {std::string_view("remote.php"), std::string_view("dav"), std::string_view("files")})
            path += detail::escape_segment(seg) + "/";
        path += detail::escape_segment(user_setting->get_ref<const std::string&>());
    }
    if (!path.ends_with('/')) path += '/';

    std::string user;
    // For WebDAV the user may be missing or non-string, which leaves it empty.
    if (user_setting && user_setting->is_string()) user = user_setting->get<std::string>();
    if (!account->enabled) return std::unexpected(fail(Unavailable, "account is disabled"));
    auto vault = accounts::SecretVault::open(accounts_root);
    auto secret = vault ? vault->get(id) : std::nullopt;
    // A missing vault, no stored secret and an empty secret all report SignIn, upholding
    // RemoteAccountConfig's non-empty secret.
    if (!secret || secret->empty()) return std::unexpected(fail(SignIn, "no secret for the account"));
    if (parts->host.empty()) return std::unexpected(fail(NeedsAttention, "server URL has no host"));
    std::string origin = origin_of(*parts);
    std::string base = origin + path;
    // The base must read back as itself, or every later comparison would drift.
    auto check = detail::parse_url(base);
    if (!check || check->path != path) return std::unexpected(fail(Failed, "cannot build the HTTP client's URL"));
    return RemoteAccountConfig{.base_url = std::move(base),
                               .origin = std::move(origin),
                               .user = std::move(user),
                               .secret = std::move(*secret),
                               .account = id,
                               .accounts_root = accounts_root,
                               .timeouts = timeouts};
}

std::expected<std::string, RemoteError> relative_target(const RemoteAccountConfig& c, std::string_view path) {
    using enum ErrorKind;
    if (path.empty()) return c.base_url;
    if (path.starts_with('/')) return std::unexpected(fail(NeedsAttention, "absolute folder path"));
    std::string url = c.base_url;
    for (std::size_t start = 0, i = 0;; start = i + 1) {
        i = path.find('/', start);
        std::string_view seg = path.substr(start, i == path.npos ? path.npos : i - start);
        if (seg.empty() || seg == "." || seg == "..")
            return std::unexpected(fail(NeedsAttention, "empty or dot segment in folder path"));
        // A name the listing would refuse must not be made in the first place.
        if (!detail::is_plain_text(seg, kMaxNameChars) || seg.find('\\') != seg.npos)
            return std::unexpected(fail(NeedsAttention, "folder name with a control character, backslash or too long"));
        if (start != 0) url += '/';
        url += detail::escape_segment(seg);
        if (i == path.npos) break;
    }
    // Re-parsing the finished URL confirms the escaped segments did not change scheme, host or
    // port.
    auto parts = detail::parse_url(url);
    auto base = detail::parse_url(c.base_url);
    if (!parts || !base || origin_of(*parts) != origin_of(*base))
        return std::unexpected(fail(Redirected, "folder path leaves the origin"));
    return url;
}

// The item must be absolute, clean, safe, under the base and strictly deeper than it. libcurl's
// normalised URL is returned, not the caller's text.
std::expected<std::string, RemoteError> item_target(const RemoteAccountConfig& c, std::string_view url) {
    using enum ErrorKind;
    auto base = detail::parse_url(c.base_url);
    auto parts = detail::parse_url(url);
    if (!base || !parts || parts->scheme.empty() || url.find("://") == url.npos)
        return std::unexpected(fail(NeedsAttention, "item is not an absolute URL"));
    if (!url_text_clean(url) || !detail::is_safe(*parts, *base) || !detail::is_under(parts->path, base->path))
        return std::unexpected(fail(NeedsAttention, "item URL is not safe or not under the account's folder"));
    auto segs = detail::decoded_segments(parts->path);
    auto base_segs = detail::decoded_segments(base->path);
    if (!segs || !base_segs || segs->size() == base_segs->size())
        return std::unexpected(fail(NeedsAttention, "the account's folder itself is no item"));
    return parts->url;
}

// The configuration is rebuilt for every request, so a change to the store or vault applies to the
// next operation. Each failure is passed on as the RemoteError alternative of the outcome.
Outcome perform(const Request& r, const std::filesystem::path& accounts_root, Timeouts timeouts, std::stop_token stop) {
    auto config = build_config(r.account, accounts_root, timeouts);
    if (!config) return config.error();
    const auto& c = *config;
    switch (r.op) {
        case Request::Op::Browse: {
            auto entries = browse(c, r.target, stop);
            if (!entries) return entries.error();
            return Listing{r.account, r.target, std::move(*entries)};
        }
        case Request::Op::CreateFolder: {
            auto done = create_folder(c, r.target, stop);
            if (!done) return done.error();
            return std::string("Created remote folder");
        }
        case Request::Op::Download: {
            auto local = download(c, r.target, r.local, stop);
            if (!local) return local.error();
            return "Downloaded to " + local->string();
        }
        case Request::Op::Rename: {
            auto done = rename(c, r.target, r.new_name, stop);
            if (!done) return done.error();
            return std::string("Renamed remote file");
        }
        case Request::Op::Delete: {
            auto done = remove(c, r.target, stop);
            if (!done) return done.error();
            return std::string("Deleted remote file");
        }
        case Request::Op::Upload: {
            auto done = upload(c, r.target, r.local, stop);
            if (!done) return done.error();
            return std::string("Uploaded remote file");
        }
    }
    // Reached only for an Op value outside the enum, since every listed case returns.
    return RemoteError{ErrorKind::Failed, "unknown operation"};
}

}  // namespace files::remote
