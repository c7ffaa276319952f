#pragma once
// The files of a remote WebDAV or Nextcloud account over HTTPS: the connection built afresh from
// the stored account for every operation, one blocking request per operation (run it on a worker
// thread), and the listing read from the server's multistatus. Credentials go to the account's
// own origin only: redirects are never followed.
#include <accounts/accounts.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace files::remote {

enum class ErrorKind : std::uint8_t {
    Unavailable = 0,     // "This remote file account is unavailable"
    SignIn = 1,          // "Sign in again in Settings before opening remote files"
    Offline = 2,         // "The remote file service is unavailable while offline"
    NeedsAttention = 3,  // "This remote account needs attention in Settings"
    Redirected = 4,      // "The server redirected to another origin; credentials were not sent"
    InvalidResponse = 5, // "The remote server returned an invalid file response"
    TooLarge = 6,        // "The remote response is larger than Files can safely handle"
    Changed = 7,         // "The remote file changed before this operation completed"
    Failed = 8,          // "The remote file operation failed"
};
// The fixed English text shown as the status message.
std::string_view error_text(ErrorKind k);

struct RemoteError {
    ErrorKind kind = ErrorKind::Failed;
    // Why, for the log only: never shown, never holds the secret.
    std::string detail;
};

inline constexpr std::size_t kMaxEntries = 512;
inline constexpr std::size_t kMaxUrlChars = 2048;
inline constexpr std::size_t kMaxNameChars = 255;
inline constexpr std::uint64_t kPropfindLimit = 4ull << 20;  // 4,194,304 bytes
inline constexpr std::uint64_t kGetLimit = 64ull << 20;      // 67,108,864 bytes
inline constexpr std::uint64_t kUploadLimit = 64ull << 20;

struct RemoteEntry {
    std::string url;  // absolute
    std::string name;
    bool is_folder = false;
    std::optional<std::uint64_t> size;
    std::optional<std::string> content_type;
    std::optional<std::string> etag;
    friend bool operator==(const RemoteEntry&, const RemoteEntry&) = default;
};

// Tests shorten these; nothing turns TLS verification off.
struct Timeouts {
    std::chrono::milliseconds total{20'000};
    std::chrono::milliseconds connect{8'000};
};

struct RemoteAccountConfig {
    std::string base_url;  // ends in "/"
    std::string origin;    // "https://host[:port]"
    std::string user;      // may be empty
    std::string secret;    // never empty
    accounts::AccountId account;
    std::filesystem::path accounts_root;  // where the reporter writes the status
    Timeouts timeouts;
};

// Steps 1 to 10 of building the configuration; the first failing check decides the kind.
std::expected<RemoteAccountConfig, RemoteError> build_config(const accounts::AccountId& id,
                                                             const std::filesystem::path& accounts_root,
                                                             Timeouts timeouts = {});

// A folder path relative to the base ("" is the base itself), percent-encoded segment by segment.
std::expected<std::string, RemoteError> relative_target(const RemoteAccountConfig& c, std::string_view path);
// An absolute item URL that is safe and under the base.
std::expected<std::string, RemoteError> item_target(const RemoteAccountConfig& c, std::string_view url);

// The listing of a PROPFIND answer to `request_url`; at most kMaxEntries.
std::expected<std::vector<RemoteEntry>, RemoteError> parse_multistatus(std::string_view body,
                                                                       const std::string& request_url,
                                                                       const RemoteAccountConfig& c);

// The operations. Each sends one request (browse, create-folder, rename, delete, download,
// upload) with Basic authentication and reports to the account's status. A stop request aborts
// a running transfer at once (kind 8).
std::expected<std::vector<RemoteEntry>, RemoteError> browse(const RemoteAccountConfig& c, std::string_view folder,
                                                            std::stop_token stop = {});
std::expected<void, RemoteError> create_folder(const RemoteAccountConfig& c, std::string_view folder,
                                               std::stop_token stop = {});
std::expected<void, RemoteError> rename(const RemoteAccountConfig& c, std::string_view item_url,
                                        std::string_view new_name, std::stop_token stop = {});
std::expected<void, RemoteError> remove(const RemoteAccountConfig& c, std::string_view item_url,
                                        std::stop_token stop = {});
// Into `folder` under the URL's decoded last segment; never replaces a file there (kind 7).
std::expected<std::filesystem::path, RemoteError> download(const RemoteAccountConfig& c, std::string_view item_url,
                                                           const std::filesystem::path& folder,
                                                           std::stop_token stop = {});
// A local regular file of at most kUploadLimit bytes into the folder `folder` (relative to the
// base), never replacing a remote file (If-None-Match: *; 412 is kind 7).
std::expected<void, RemoteError> upload(const RemoteAccountConfig& c, std::string_view folder,
                                        const std::filesystem::path& local_file, std::stop_token stop = {});

// One operation as the "files.remote-dav" action names it, run whole on the calling thread:
// configuration, request, outcome.
struct Request {
    enum class Op : std::uint8_t { Browse, CreateFolder, Download, Rename, Delete, Upload };
    Op op = Op::Browse;
    accounts::AccountId account;
    std::string target;    // relative folder (browse, create-folder, upload's folder) or item URL
    std::string new_name;  // rename
    std::filesystem::path local;  // download: the folder shown; upload: the local file
};
struct Listing {
    accounts::AccountId account;
    std::string folder;  // relative to the base, "" for the root
    std::vector<RemoteEntry> entries;
};
// A status message ("Created remote folder", "Downloaded to …", …), a listing, or the error.
using Outcome = std::variant<std::string, Listing, RemoteError>;
Outcome perform(const Request& r, const std::filesystem::path& accounts_root, Timeouts timeouts = {},
                std::stop_token stop = {});

}  // namespace files::remote
