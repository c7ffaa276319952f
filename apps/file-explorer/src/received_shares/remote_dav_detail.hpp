#pragma once
// Shared by the WebDAV client's files: URL pieces through libcurl's URL API, percent-decoding,
// the text rules for names, and the one request sender.
#include "received_shares/remote_dav.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace files::remote::detail {

inline RemoteError fail(ErrorKind k, std::string detail) { return {k, std::move(detail)}; }

// libcurl's process-wide set-up, once, before any other call into it.
void global_init();

// An absolute URL split by libcurl; the host lower-cased, the port always explicit.
struct UrlParts {
    std::string scheme;
    std::string host;
    std::string port;
    std::string path;  // as written (percent-encoded), starts with "/"
    bool has_user = false;
    bool has_password = false;
    bool has_query = false;
    bool has_fragment = false;
    std::string url;  // the whole URL as libcurl prints it
};
// `text` on its own, or resolved against `base` when given. Nothing when libcurl refuses it.
std::optional<UrlParts> parse_url(std::string_view text, const std::string* base = nullptr);

// One path segment percent-encoded (everything but the unreserved characters).
std::string escape_segment(std::string_view segment);
// The bytes the escapes stand for; nothing when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view text);
// The path's segments split at "/" and each decoded, a trailing empty segment dropped (so
// "/a/b/" and "/a/b" compare equal); nothing when an escape is malformed.
std::optional<std::vector<std::string>> decoded_segments(std::string_view path);

bool is_control(char32_t c);
// Valid UTF-8 with no control character and 1 to `max_chars` characters.
bool is_plain_text(std::string_view s, std::size_t max_chars);
std::size_t char_count(std::string_view utf8);

// Same scheme, host and port as the base; no user part, query or fragment; no control character
// and no escape decoding to a control character, ".", "/" or "\" in the path; no dot segment.
bool is_safe(const UrlParts& u, const UrlParts& base);
// Whether the decoded segments of `path` start with those of `base_path`.
bool is_under(std::string_view path, std::string_view base_path);

// One request and what to do with the answer.
struct Exchange {
    std::string method;  // "PROPFIND", "GET", …
    std::string url;
    std::vector<std::string> headers;
    std::string xml_body;           // sent with the XML content type when not empty
    int upload_fd = -1;             // PUT: the file sent
    std::uint64_t upload_size = 0;
    bool expects_body = false;      // PROPFIND, GET: 2xx bodies are kept up to `limit`
    std::uint64_t limit = 0;
    std::string* body_out = nullptr;  // the kept body in memory, or …
    int body_fd = -1;                 // … written to this descriptor
};
// Sends it with the account's credentials and applies the status rules; reports to the account's
// status as each rule says.
std::expected<void, RemoteError> send(const RemoteAccountConfig& c, const Exchange& x, std::stop_token stop);

}  // namespace files::remote::detail
