// One HTTPS request per operation through libcurl: credentials to the account's origin only,
// answers bounded as they arrive, and a stop request that ends the transfer at once.
#include "received_shares/remote_dav.hpp"

#include "fileops/names.hpp"
#include "model/sys.hpp"
#include "received_shares/remote_dav_detail.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace files::remote {

using detail::fail;

namespace detail {

namespace {

// The PROPFIND request body asking for the five properties the listing reads; browse sends it with
// a Depth of 1, so the answer covers the folder and its direct children.
constexpr std::string_view kPropfindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:displayname/><D:getcontentlength/><D:getcontenttype/>"
    "<D:getetag/><D:resourcetype/></D:prop></D:propfind>";
// Pins the body's byte length, so any edit to the XML text must update this assertion too.
static_assert(kPropfindBody.size() == 181);

// Answers to requests that expect none are read and dropped, up to this much.
constexpr std::uint64_t kDiscardLimit = 1ull << 20;

// Deleters that let unique_ptr hand each libcurl object to its own cleanup function on every
// return path of send.
struct EasyFree {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiFree {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The state all callbacks of one transfer share through their user pointer; it lives on send's
// stack, and the easy handle leaves the multi handle before send returns.
struct Transfer {
    const Exchange* x = nullptr;
    CURL* easy = nullptr;
    std::stop_token stop;
    // Stays 0 until a final header block ends; send trusts it only when headers_done is set.
    long status = 0;
    bool headers_done = false;
    std::optional<RemoteError> verdict;  // set when a callback ended the transfer on purpose
    std::uint64_t received = 0;
    std::uint64_t sent = 0;

    // Bodies are kept only for requests that want them and only after a 2xx status, so a status
    // page never reaches body_out or a download file.
    bool keeps_body() const { return x->expects_body && status >= 200 && status < 300; }
};

// At the end of each header block: the status, and an announced length over the limit.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    // libcurl calls this once per header line; only the blank line ending a block matters, because
    // the response code for that block is known by then.
    auto* t = static_cast<Transfer*>(user);
    std::size_t len = size * n;
    std::string_view line(data, len);
    if (line != "\r\n" && line != "\n") return len;
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return len;  // an interim answer; the real one follows
    t->status = code;
    t->headers_done = true;
    // Returning less than len makes libcurl end the transfer with a write error; send still has
    // status and headers_done, so a 3xx, 401 or 404 follows its status rule rather than counting
    // as offline.
    if (code >= 300) return 0;  // nothing in the body matters
    if (t->x->expects_body) {
        curl_off_t announced = -1;
        curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        // An unknown length (-1) or 0 passes here, and on_body counts the bytes as they arrive;
        // with a limit of 1000, a Content-Length of 1001 ends the transfer before any body byte is
        // read.
        if (announced > 0 && static_cast<std::uint64_t>(announced) > t->x->limit) {
            t->verdict = fail(ErrorKind::TooLarge, "announced length over the limit");
            return 0;
        }
    }
    return len;
}

// Loops over short writes and retries after signal interruptions; a failed or zero-byte write
// returns false.
bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Counts every delivered byte, kept or not, so each limit applies to the whole body rather than to
// one chunk.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t len = size * n;
    t->received += len;
    if (!t->keeps_body()) {
        // received starts at zero for each transfer, so a 2xx answer to DELETE that carries one
        // byte over kDiscardLimit ends as TooLarge.
        if (t->received > kDiscardLimit) {
            t->verdict = fail(ErrorKind::TooLarge, "unexpected answer body too large");
            return 0;
        }
        return len;
    }
    // The check comes before storing, so a chunk crossing the limit is dropped whole: with a limit
    // of 100 and 60 bytes received, a 50-byte chunk makes received 110 and none of it is stored.
    if (t->received > t->x->limit) {
        t->verdict = fail(ErrorKind::TooLarge, "body over the limit");
        return 0;
    }
    // body_out takes priority; with neither target set, kept bytes are only counted.
    if (t->x->body_out) {
        t->x->body_out->append(data, len);
    } else if (t->x->body_fd >= 0 && !write_all(t->x->body_fd, data, len)) {
        t->verdict = fail(ErrorKind::Failed, std::string("cannot write the download: ") + std::strerror(errno));
        return 0;
    }
    return len;
}

// Feeds the PUT body from upload_fd, never more than upload_size in total, the size libcurl
// announces as the content length.
std::size_t on_read(char* buffer, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    // left counts down from upload_size; with a size of 10 and 8 sent, at most 2 more bytes go out
    // even if the file has grown.
    std::uint64_t left = t->x->upload_size - t->sent;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, size * n));
    if (want == 0) return 0;
    ssize_t r;
    do r = ::read(t->x->upload_fd, buffer, want);
    while (r < 0 && errno == EINTR);
    // A read of 0 before upload_size bytes means the file got shorter after fstat; aborting keeps
    // the request from sending fewer bytes than it announced.
    if (r <= 0) {
        t->verdict = fail(ErrorKind::Failed, "the local file shrank or could not be read");
        return CURL_READFUNC_ABORT;
    }
    t->sent += static_cast<std::uint64_t>(r);
    return static_cast<std::size_t>(r);
}

// libcurl calls this periodically; a nonzero return aborts the transfer with
// CURLE_ABORTED_BY_CALLBACK, which send reports as stopped.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

}  // namespace

// Builds one easy handle per call, configures it from the account and the Exchange, and drives it
// until it ends or is stopped; then it maps the outcome in a fixed order: stop, callback verdict,
// 3xx, unknown status, 401 or 403, other non-2xx, success.
std::expected<void, RemoteError> send(const RemoteAccountConfig& c, const Exchange& x, std::stop_token stop) {
    using enum ErrorKind;
    global_init();
    // Checked before any handle exists, so an already cancelled request costs nothing and reports
    // nothing to the account's status.
    if (stop.stop_requested()) return std::unexpected(fail(Failed, "stopped"));
    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
    if (!easy || !multi) return std::unexpected(fail(Failed, "cannot create an HTTP client"));
    CURL* e = easy.get();

    Transfer t{&x, e, stop};
    char error_buffer[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, ListFree> headers;
    // Every header goes into this one list, including the Content-Type lines added below for PUT
    // and XML bodies, before the list reaches libcurl.
    auto add_header = [&](const std::string& h) {
        // On failure libcurl keeps the old list, which stays ours to free.
        if (curl_slist* l = curl_slist_append(headers.get(), h.c_str())) {
            (void)headers.release();
            headers.reset(l);
        }
    };
    for (const auto& h : x.headers) add_header(h);

    curl_easy_setopt(e, CURLOPT_URL, x.url.c_str());
    // HTTPS only, for the request and for any redirect, and redirects are never followed, so the
    // credentials reach only the URL the caller built.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Both the certificate chain and the host name are checked; 2 is the value libcurl needs for
    // the name check.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl reads no CA variable itself; tests trust their own CA this way.
    if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(e, CURLOPT_CAINFO, ca);
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(e, CURLOPT_USERNAME, c.user.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, c.secret.c_str());
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Orvo-Files/0.2");
    // Keeps libcurl from using signals for its timeouts.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(c.timeouts.total.count()));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(c.timeouts.connect.count()));
    // A peer dripping bytes ends long before the total timeout when that is generous.
    long slow_seconds = std::clamp<long>(static_cast<long>(c.timeouts.total.count() / 2000), 1, 15);
    // The transfer ends after slow_seconds below 64 bytes per second; slow_seconds is half the
    // total timeout in seconds, clamped to 1..15, so a total of 10000 gives 5, 60000 gives 15, and
    // 1000 gives 1.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 64L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, slow_seconds);
    // libcurl writes a detailed message here, which send prefers over the generic text for the
    // code when it reports offline.
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    // Progress must be on, or on_progress is never called and a stop is seen only by the loop
    // below.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);

    // GET and PUT use libcurl's own modes; every other method, such as PROPFIND, MKCOL, MOVE or
    // DELETE, only replaces the verb.
    if (x.method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (x.method == "PUT") {
        curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(e, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(e, CURLOPT_READDATA, &t);
        // The announced size is the most on_read will ever deliver.
        curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(x.upload_size));
        add_header("Content-Type: application/octet-stream");
    } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, x.method.c_str());
    }
    if (!x.xml_body.empty()) {
        // libcurl does not copy POSTFIELDS, so x.xml_body must stay unchanged until the transfer
        // ends.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, x.xml_body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x.xml_body.size()));
        add_header("Content-Type: application/xml; charset=utf-8");
    }
    // Set after the last append, so libcurl gets the final head of the list.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

    // Driven through a private multi handle so that a stop request wakes the wait at once.
    CURLcode result = CURLE_OK;
    {
        // Perform, check for a stop, collect the result once nothing runs, or else poll for up to
        // one second; a wakeup from the stop callback cuts the poll short.
        curl_multi_add_handle(multi.get(), e);
        // Registered after add_handle and destroyed before remove_handle, so a stop wakes the
        // multi handle only while the transfer is in it.
        std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
        for (int running = 1; running;) {
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
                // Any multi error becomes this code, which ends as Offline unless a verdict or a
                // status of 300 or more was already recorded.
                result = CURLE_FAILED_INIT;
                break;
            }
            if (stop.stop_requested()) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            if (!running) {
                int left = 0;
                while (CURLMsg* m = curl_multi_info_read(multi.get(), &left))
                    if (m->msg == CURLMSG_DONE) result = m->data.result;
                break;
            }
            curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
        }
        curl_multi_remove_handle(multi.get(), e);
    }

    // Forwards outcomes to the account's sync reporter only when an accounts root is configured;
    // without one, each call does nothing.
    struct Report {
        std::optional<accounts::AccountSyncReporter> to;
        void offline(const std::string& text) const { if (to) to->offline(text); }
        void needs_authentication() const { if (to) to->needs_authentication(); }
        void failed() const { if (to) to->failed(); }
        void succeeded() const { if (to) to->succeeded(); }
    } reporter;
    if (!c.accounts_root.empty()) reporter.to.emplace(c.account, c.accounts_root);
    // A stop wins over everything else, even a verdict or a status already received.
    if (stop.stop_requested() || result == CURLE_ABORTED_BY_CALLBACK)
        return std::unexpected(fail(Failed, "stopped"));
    if (t.verdict) return std::unexpected(*t.verdict);
    // A 3xx made on_header abort the transfer on purpose; this reports it as Redirected before the
    // aborted write can look like a network failure.
    if (t.headers_done && t.status >= 300 && t.status < 400)
        return std::unexpected(fail(Redirected, "status " + std::to_string(t.status) + "; not followed"));
    // A status counts when a final header block arrived and the transfer either ended cleanly or
    // carried a status of 300 or more that on_header cut off on purpose; a 2xx cut off mid-body
    // counts as offline.
    bool status_known = t.headers_done && (result == CURLE_OK || t.status >= 300);
    if (!status_known) {
        std::string text = error_buffer[0] ? error_buffer : curl_easy_strerror(result);
        reporter.offline(text);
        return std::unexpected(fail(Offline, std::move(text)));
    }
    long s = t.status;
    if (s == 401 || s == 403) {
        reporter.needs_authentication();
        return std::unexpected(fail(SignIn, "status " + std::to_string(s)));
    }
    if (s < 200 || s >= 300) {
        // 412 answers a precondition, such as the If-None-Match header of upload; requests that
        // expect a body (browse, download) never mark the account as failed.
        if (!x.expects_body && s == 412) return std::unexpected(fail(Changed, "status 412"));
        if (!x.expects_body) reporter.failed();
        return std::unexpected(fail(Failed, "status " + std::to_string(s)));
    }
    reporter.succeeded();
    return {};
}

}  // namespace detail

namespace {

// Ends the folder URL with "/" so that appending an escaped name, as upload does, lands inside the
// folder; errors from relative_target pass through.
std::expected<std::string, RemoteError> folder_url(const RemoteAccountConfig& c, std::string_view folder) {
    auto url = relative_target(c, folder);
    if (url && !url->ends_with('/')) *url += '/';
    return url;
}

// The raw last non-empty segment of an item URL's path.
std::string_view last_segment(std::string_view url_path) {
    while (url_path.ends_with('/')) url_path.remove_suffix(1);
    // "/dav/a/b/" gives "b", and "file" with no slash gives "file".
    auto slash = url_path.rfind('/');
    return slash == url_path.npos ? url_path : url_path.substr(slash + 1);
}

using Fd = model::sys::UniqueFd;

// Eight random bytes as 16 lowercase hex digits for partial file names; if the generator fails, a
// stack address mixed with the process id still yields a name, and O_EXCL in download settles any
// clash.
std::string random_hex() {
    unsigned char bytes[8] = {};
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        auto v = reinterpret_cast<std::uintptr_t>(&bytes) ^ static_cast<std::uintptr_t>(::getpid());
        std::memcpy(bytes, &v, std::min(sizeof v, sizeof bytes));
    }
    std::string out;
    static constexpr char digits[] = "0123456789abcdef";
    // Two digits per byte, high nibble first: 0xa3 becomes "a3".
    for (unsigned char b : bytes) out += digits[b >> 4], out += digits[b & 15];
    return out;
}

// Claims `name` for the finished partial file, never replacing anything there.
int claim_name(int dir, const std::string& partial, const std::string& name) {
    // Returns 0 or an errno value; with RENAME_NOREPLACE an existing name fails with EEXIST
    // instead of being replaced.
    if (::renameat2(dir, partial.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int err = errno;
    // Only "flag not supported" errors fall through to the link path; EEXIST and all others go
    // back to the caller.
    if (err != EINVAL && err != ENOSYS) return err;
    // File systems without the no-replace flag: a hard link refuses an existing name too.
    if (::linkat(dir, partial.c_str(), dir, name.c_str(), 0) != 0) return errno;
    ::unlinkat(dir, partial.c_str(), 0);
    // The link holds the name, so the claim counts even if removing the partial name fails.
    return 0;
}

}  // namespace

// PROPFIND on the folder URL with the body kept in memory up to kPropfindLimit; the same URL then
// resolves relative hrefs and identifies the folder's own entry.
std::expected<std::vector<RemoteEntry>, RemoteError> browse(const RemoteAccountConfig& c, std::string_view folder,
                                                            std::stop_token stop) {
    auto url = folder_url(c, folder);
    if (!url) return std::unexpected(url.error());
    std::string body;
    detail::Exchange x{.method = "PROPFIND",
                       .url = *url,
                       .headers = {"Depth: 1"},
                       .xml_body = std::string(detail::kPropfindBody),
                       .expects_body = true,
                       .limit = kPropfindLimit,
                       .body_out = &body};
    if (auto sent = detail::send(c, x, stop); !sent) return std::unexpected(sent.error());
    return parse_multistatus(body, *url, c);
}

std::expected<void, RemoteError> create_folder(const RemoteAccountConfig& c, std::string_view folder,
                                               std::stop_token stop) {
    auto url = relative_target(c, folder);
    if (!url) return std::unexpected(url.error());
    // An empty folder resolves to the base URL itself, which is never created.
    if (*url == c.base_url) return std::unexpected(fail(ErrorKind::NeedsAttention, "no folder named"));
    return detail::send(c, {.method = "MKCOL", .url = *url}, stop);
}

std::expected<void, RemoteError> rename(const RemoteAccountConfig& c, std::string_view item_url,
                                        std::string_view new_name, std::stop_token stop) {
    using enum ErrorKind;
    if (new_name.empty() || new_name == "." || new_name == ".." || new_name.find_first_of("/\\") != new_name.npos ||
        !detail::is_plain_text(new_name, kMaxNameChars))
        return std::unexpected(fail(NeedsAttention, "new name is empty, a dot name, has a slash or control character, or is too long"));
    auto url = item_target(c, item_url);
    if (!url) return std::unexpected(url.error());
    auto parts = detail::parse_url(*url);
    if (!parts) return std::unexpected(fail(NeedsAttention, "item URL does not parse"));
    std::string_view path = parts->path;
    bool folder = path.ends_with('/');
    while (path.ends_with('/')) path.remove_suffix(1);
    // The parent path as written, then the escaped new name, then "/" again for folders:
    // "/dav/a/old/" renamed to "n w" gives the origin plus "/dav/a/n%20w/".
    std::string destination = c.origin + std::string(path.substr(0, path.rfind('/') + 1)) +
                              detail::escape_segment(new_name) + (folder ? "/" : "");
    // "Overwrite: F" makes the server refuse rather than replace an existing item.
    return detail::send(c, {.method = "MOVE", .url = *url, .headers = {"Destination: " + destination, "Overwrite: F"}},
                        stop);
}

std::expected<void, RemoteError> remove(const RemoteAccountConfig& c, std::string_view item_url, std::stop_token stop) {
    auto url = item_target(c, item_url);
    if (!url) return std::unexpected(url.error());
    return detail::send(c, {.method = "DELETE", .url = *url}, stop);
}

std::expected<std::filesystem::path, RemoteError> download(const RemoteAccountConfig& c, std::string_view item_url,
                                                           const std::filesystem::path& folder, std::stop_token stop) {
    using enum ErrorKind;
    auto url = item_target(c, item_url);
    if (!url) return std::unexpected(url.error());
    auto parts = detail::parse_url(*url);
    // The local name is the decoded last path segment, not a display name, and it must pass both
    // the text rules and the local name rules.
    auto name = parts ? detail::percent_decode(last_segment(parts->path)) : std::nullopt;
    if (!name || !detail::is_plain_text(*name, kMaxNameChars) || !fileops::validate_entry_name(*name))
        return std::unexpected(fail(InvalidResponse, "the item's name is not a usable local name"));

    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return std::unexpected(fail(Failed, std::string("cannot open the folder: ") + std::strerror(errno)));
    struct stat st;
    // Any existing entry, even a dangling symlink, ends the download before any network traffic.
    if (::fstatat(dir.get(), name->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return std::unexpected(fail(Changed, "a local item of that name exists"));
    if (errno != ENOENT) return std::unexpected(fail(Failed, std::string("cannot check the name: ") + std::strerror(errno)));

    std::string partial;
    int fd = -1;
    // Up to 8 random names; only EEXIST leads to another try, and any other error ends the loop.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        partial = ".orvo-download-" + random_hex() + ".part";
        // O_EXCL with O_NOFOLLOW means the partial file is newly created and not reached through a
        // link.
        fd = ::openat(dir.get(), partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return std::unexpected(fail(Failed, std::string("cannot create the partial file: ") + std::strerror(errno)));
    Fd file(fd);
    auto drop_partial = [&] { ::unlinkat(dir.get(), partial.c_str(), 0); };

    detail::Exchange x{.method = "GET", .url = *url, .expects_body = true, .limit = kGetLimit, .body_fd = file.get()};
    // The partial file is removed on every failure, so only a complete body ever gets the final
    // name.
    if (auto sent = detail::send(c, x, stop); !sent) {
        drop_partial();
        return std::unexpected(sent.error());
    }
    // claim_name never replaces, so an item that appeared under the name during the transfer wins
    // and the download reports Changed.
    if (int err = claim_name(dir.get(), partial, *name); err != 0) {
        drop_partial();
        if (err == EEXIST) return std::unexpected(fail(Changed, "a local item of that name appeared meanwhile"));
        return std::unexpected(fail(Failed, std::string("cannot claim the name: ") + std::strerror(err)));
    }
    return folder / *name;
}

std::expected<void, RemoteError> upload(const RemoteAccountConfig& c, std::string_view folder,
                                        const std::filesystem::path& local_file, std::stop_token stop) {
    using enum ErrorKind;
    std::string name = local_file.filename().string();
    // filename() holds no "/", so only the backslash needs checking here.
    if (name.empty() || name == "." || name == ".." || name.find('\\') != name.npos ||
        !detail::is_plain_text(name, kMaxNameChars))
        return std::unexpected(fail(NeedsAttention, "the local name cannot be used on the server"));
    auto url = folder_url(c, folder);
    if (!url) return std::unexpected(url.error());
    // O_NONBLOCK keeps open from waiting on a FIFO; the S_ISREG check below rejects anything but
    // regular files.
    Fd file(::open(local_file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0)
        return std::unexpected(fail(Failed, std::string("cannot open the local file: ") + std::strerror(errno)));
    if (!S_ISREG(st.st_mode)) return std::unexpected(fail(Failed, "not a regular file"));
    if (static_cast<std::uint64_t>(st.st_size) > kUploadLimit) return std::unexpected(fail(TooLarge, "local file over the limit"));
    detail::Exchange x{.method = "PUT",
                       .url = *url + detail::escape_segment(name),
                       .headers = {"If-None-Match: *"},
                       .upload_fd = file.get(),
                       .upload_size = static_cast<std::uint64_t>(st.st_size)};
    return detail::send(c, x, stop);
}

}  // namespace files::remote
