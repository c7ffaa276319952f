// The client against a scripted HTTPS peer: what goes on the wire, and how every hostile or
// failing answer ends in exactly one error kind and one account status.
#include "fixture.hpp"
#include "https_peer.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace files::remote {
namespace {

using files::testing::account_id;
using files::testing::AccountsFolder;
using files::testing::HttpsPeer;
using files::testing::kSecret;
using files::testing::PeerCertificates;
using files::testing::PeerReply;
using files::testing::ScopedEnv;
using files::testing::TempDir;
using namespace std::chrono_literals;

// Encodes with OpenSSL's EVP_EncodeBlock into a buffer sized for four characters per started group
// of three input bytes, plus one for the terminating NUL that the call writes. The buffer is then
// cut to the returned length, which drops that NUL. For example, "alice:ab" has 8 bytes, which is
// 3 groups, so 12 characters in a 13-byte buffer.
std::string base64(std::string_view s) {
    std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(s.data()),
                            static_cast<int>(s.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Lists only the top level of the directory. The names are sorted so that checks against expected
// vectors do not depend on the order in which the directory is iterated.
std::vector<std::string> files_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::ranges::sort(names);
    return names;
}

class PeerTest : public ::testing::Test {
protected:
    // Points the client at the scripted peer, with base URL "<origin>/dav/", user alice and the
    // shared test secret. The account status goes into the given folder if there is one, otherwise
    // into the fixture's own folder, so a test can read a status written by this call alone.
    RemoteAccountConfig config(const HttpsPeer& p, Timeouts t = {5000ms, 3000ms},
                               const AccountsFolder* status_in = nullptr) const {
        return {.base_url = p.origin() + "/dav/",
                .origin = p.origin(),
                .user = "alice",
                .secret = kSecret,
                .account = account_id("peer"),
                .accounts_root = (status_in ? status_in : &accounts)->root(),
                .timeouts = t};
    }
    // The status the reporter wrote; "" when it wrote none. Unknown with a placeholder store.
    void expect_state(const char* state) const {
        // With a placeholder store nothing can be read back, so neither check is made.
        if (!AccountsFolder::store_ready()) return;
        EXPECT_EQ(accounts.state(account_id("peer")).value_or(""), state);
        // The secret must never appear in the status bytes the reporter wrote.
        EXPECT_EQ(accounts.status_bytes().find(kSecret), std::string::npos);
    }

    // Points SSL_CERT_FILE at the trusted test CA so the client accepts the peer's certificate.
    // Members are built in declaration order, so this is set before any peer connects.
    // AnUntrustedCertificateIsOffline depends on the other certificate not chaining to this CA.
    ScopedEnv ca_{"SSL_CERT_FILE", PeerCertificates::trusted().ca.c_str()};
    AccountsFolder accounts;
    // Local download target. Failure cases assert that it stays empty.
    TempDir local{"remote-local"};
};

// Lists one value per client call. op_name gives the HTTP method that call sends, and it is used
// only to label traces.
enum class Op { Browse, Download, CreateFolder, Rename, Delete, Upload };
const char* op_name(Op op) {
    switch (op) {
        case Op::Browse: return "PROPFIND";
        case Op::Download: return "GET";
        case Op::CreateFolder: return "MKCOL";
        case Op::Rename: return "MOVE";
        case Op::Delete: return "DELETE";
        case Op::Upload: return "PUT";
    }
    return "?";
}

// One operation against the peer; only the error (or success) matters here.
std::expected<void, RemoteError> run(Op op, const RemoteAccountConfig& c, const std::filesystem::path& local,
                                     std::stop_token stop = {}) {
    // Drops the success value so that browse and download, which return data, share the bare
    // success type of the other calls.
    auto as_void = [](auto r) -> std::expected<void, RemoteError> {
        if (!r) return std::unexpected(r.error());
        return {};
    };
    switch (op) {
        case Op::Browse: return as_void(browse(c, "", stop));
        case Op::Download: return as_void(download(c, c.base_url + "file.bin", local, stop));
        case Op::CreateFolder: return create_folder(c, "New", stop);
        case Op::Rename: return rename(c, c.base_url + "a.txt", "b.txt", stop);
        case Op::Delete: return remove(c, c.base_url + "a.txt", stop);
        // Writes a 5-byte file under local/upload, uploads it to the root folder, then removes
        // that folder. The removal comes before the result is returned, whatever the result, so
        // the emptiness checks on local only see what a download left.
        case Op::Upload: {
            auto file = local / "upload" / "up.txt";
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file) << "hello";
            auto r = upload(c, "", file, stop);
            std::filesystem::remove_all(local / "upload");
            return r;
        }
    }
    // Reached only for a value outside the enum.
    return {};
}

constexpr Op kAllOps[] = {Op::Browse, Op::Download, Op::CreateFolder, Op::Rename, Op::Delete, Op::Upload};
// Browse and download read a response body. The status table gives them their own error kind and
// account state, separate from the change operations.
bool expects_body(Op op) { return op == Op::Browse || op == Op::Download; }

// Every status is tried with every operation. For example, a 412 is Changed only for the bodiless
// changes, where it answers their preconditions; for browse and download it is Failed. A 404
// writes "failed" only for changes, and browse and download leave no state.
TEST_F(PeerTest, StatusesPerMethod) {
    struct Case {
        int status;
        ErrorKind body_kind, bodiless_kind;
        const char *body_state, *bodiless_state;
    } cases[] = {
        {401, ErrorKind::SignIn, ErrorKind::SignIn, "needs_authentication", "needs_authentication"},
        {403, ErrorKind::SignIn, ErrorKind::SignIn, "needs_authentication", "needs_authentication"},
        {404, ErrorKind::Failed, ErrorKind::Failed, "", "failed"},
        {412, ErrorKind::Failed, ErrorKind::Changed, "", ""},
        {507, ErrorKind::Failed, ErrorKind::Failed, "", "failed"},
        {302, ErrorKind::Redirected, ErrorKind::Redirected, "", ""},
    };
    for (const auto& k : cases) {
        for (Op op : kAllOps) {
            SCOPED_TRACE(std::string(op_name(op)) + " " + std::to_string(k.status));
            // Each case gets a fresh account folder, so a state left by an earlier case cannot
            // pass for this one. An empty value means the reporter wrote nothing.
            AccountsFolder fresh;
            HttpsPeer peer;
            // Every reply carries a Location pointing at another origin and a 4096-byte body. So
            // the 302 row checks that the redirect is reported rather than followed, and every row
            // checks that no body is written locally.
            peer.script({PeerReply::status(k.status, "Scripted", "Location: https://127.0.0.1:1/elsewhere\r\n",
                                           std::string(4096, 'b'))});
            auto got = run(op, config(peer, {5000ms, 3000ms}, &fresh), local.path());
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().kind, expects_body(op) ? k.body_kind : k.bodiless_kind) << got.error().detail;
            EXPECT_EQ(got.error().detail.find(kSecret), std::string::npos);
            if (AccountsFolder::store_ready()) {
                EXPECT_EQ(fresh.state(account_id("peer")).value_or(""), expects_body(op) ? k.body_state : k.bodiless_state);
            }
            // This also catches the upload scratch folder if run did not remove it.
            EXPECT_TRUE(files_in(local.path()).empty()) << "a failed download leaves nothing behind";
        }
    }
}

TEST_F(PeerTest, RedirectsAcrossOriginsAreNeverFollowed) {
    for (int code : {301, 302, 307, 308}) {
        SCOPED_TRACE(code);
        HttpsPeer other, peer;
        std::string location = "Location: " + other.origin() + "/steal\r\n";
        // Two scripted replies: the first is for browse, the second for download.
        peer.script({PeerReply::status(code, "Moved", location), PeerReply::status(code, "Moved", location)});
        auto listing = browse(config(peer), "");
        ASSERT_FALSE(listing.has_value());
        EXPECT_EQ(listing.error().kind, ErrorKind::Redirected);
        EXPECT_EQ(error_text(listing.error().kind), "The server redirected to another origin; credentials were not sent");
        EXPECT_EQ(download(config(peer), peer.origin() + "/dav/f", local.path()).error().kind, ErrorKind::Redirected);
        // The other origin never got a connection, so the Authorization header never reached it.
        EXPECT_EQ(other.connections(), 0);
        EXPECT_TRUE(files_in(local.path()).empty());
    }
    // No redirect, of any code, wrote an account status.
    expect_state("");
}

TEST_F(PeerTest, BrowseSendsTheRequestAndReadsTheListing) {
    HttpsPeer peer;
    std::string xml = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">"
                      "<D:response><D:href>/dav/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/>"
                      "</D:resourcetype></D:prop></D:propstat></D:response>"
                      "<D:response><D:href>/dav/a%20b.txt</D:href><D:propstat><D:prop><D:getcontentlength>3"
                      "</D:getcontentlength></D:prop></D:propstat></D:response></D:multistatus>";
    peer.script({PeerReply::status(207, "Multi-Status", "Content-Type: application/xml\r\n", xml)});
    auto got = browse(config(peer), "");
    ASSERT_TRUE(got.has_value()) << got.error().detail;
    // Only one entry is kept: the response for "/dav/" itself, the folder being browsed, is left
    // out. The "%20" in the other href comes back decoded as a space.
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].name, "a b.txt");
    EXPECT_EQ((*got)[0].size, 3u);
    expect_state("ready");

    // Raw bytes of the first request the peer captured, headers and body.
    auto req = peer.requests().at(0);
    EXPECT_TRUE(req.starts_with("PROPFIND /dav/ HTTP/1.1\r\n")) << req;
    EXPECT_NE(req.find("\r\nDepth: 1\r\n"), std::string::npos);
    EXPECT_NE(req.find("\r\nUser-Agent: Orvo-Files/0.2\r\n"), std::string::npos);
    EXPECT_NE(req.find("\r\nContent-Type: application/xml; charset=utf-8\r\n"), std::string::npos);
    // The credentials travel only as a Basic header carrying the base64 of "alice:" followed by
    // the secret.
    EXPECT_NE(req.find("\r\nAuthorization: Basic " + base64(std::string("alice:") + kSecret) + "\r\n"), std::string::npos);
    auto body = req.substr(req.find("\r\n\r\n") + 4);
    // 181 is the byte length of the literal compared next, so a mismatch shows up first as a size
    // difference.
    EXPECT_EQ(body.size(), 181u);
    EXPECT_EQ(body,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:propfind xmlns:D=\"DAV:\"><D:prop><D:displayname/>"
              "<D:getcontentlength/><D:getcontenttype/><D:getetag/><D:resourcetype/></D:prop></D:propfind>");
}

TEST_F(PeerTest, ASubfolderIsBrowsedAndItsListingKept) {
    HttpsPeer peer;
    std::string xml = "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/My%20Docs/</D:href></D:response>"
                      "<D:response><D:href>/dav/My%20Docs/x</D:href></D:response></D:multistatus>";
    peer.script({PeerReply::status(207, "Multi-Status", "", xml)});
    // The folder name is given unencoded. The request path gets "%20" and a trailing slash, as
    // checked below, and the listing again leaves out the folder's own entry.
    auto got = browse(config(peer), "My Docs");
    ASSERT_TRUE(got.has_value()) << got.error().detail;
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].name, "x");
    EXPECT_TRUE(peer.requests().at(0).starts_with("PROPFIND /dav/My%20Docs/ HTTP/1.1\r\n"));
}

TEST_F(PeerTest, ALoginPageIsNoListing) {
    HttpsPeer peer;
    // An HTML login page answered with 200 is not a multistatus document.
    peer.script({PeerReply::status(200, "OK", "Content-Type: text/html\r\n", "<html><body>Sign in</body></html>")});
    auto got = browse(config(peer), "");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, ErrorKind::InvalidResponse);
    // The state is "ready" because the HTTP exchange succeeded. Only the body was rejected.
    expect_state("ready");  // the request itself went through
}

TEST_F(PeerTest, ChangesSendTheirHeaders) {
    HttpsPeer peer;
    // Four replies, in the order of the four calls below.
    peer.script({PeerReply::status(201, "Created"), PeerReply::status(201, "Created"), PeerReply::status(204, "No Content"),
                 PeerReply::status(201, "Created")});
    auto c = config(peer);
    // The "/" stays a folder separator, the space becomes %20, and ü is sent as its UTF-8 bytes C3
    // BC, percent-encoded.
    ASSERT_TRUE(create_folder(c, "a b/ü").has_value());
    // The source URL is already encoded and is sent as it stands. The new name is raw and gets
    // encoded: space as %20, '#' as %23, '?' as %3F. It is placed in the source's folder.
    ASSERT_TRUE(rename(c, c.base_url + "dir/old%20name.txt", "new name #1?.txt").has_value());
    ASSERT_TRUE(remove(c, c.base_url + "dir/").has_value());
    auto file = local / "notes.txt";
    std::ofstream(file) << "twelve bytes";
    ASSERT_TRUE(upload(c, "dir", file).has_value());
    auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_TRUE(reqs[0].starts_with("MKCOL /dav/a%20b/%C3%BC HTTP/1.1\r\n")) << reqs[0];
    EXPECT_TRUE(reqs[1].starts_with("MOVE /dav/dir/old%20name.txt HTTP/1.1\r\n")) << reqs[1];
    EXPECT_NE(reqs[1].find("\r\nDestination: " + c.base_url + "dir/new%20name%20%231%3F.txt\r\n"), std::string::npos) << reqs[1];
    // With "Overwrite: F", a server that honours the header refuses a MOVE onto an existing
    // target.
    EXPECT_NE(reqs[1].find("\r\nOverwrite: F\r\n"), std::string::npos);
    EXPECT_TRUE(reqs[2].starts_with("DELETE /dav/dir/ HTTP/1.1\r\n")) << reqs[2];
    EXPECT_TRUE(reqs[3].starts_with("PUT /dav/dir/notes.txt HTTP/1.1\r\n")) << reqs[3];
    // "If-None-Match: *" makes the PUT conditional on no remote file being there. A 412 answer to
    // it is reported as Changed, as shown in StatusesPerMethod.
    EXPECT_NE(reqs[3].find("\r\nIf-None-Match: *\r\n"), std::string::npos);
    // The body is the file's bytes, exactly, after the blank line.
    EXPECT_TRUE(reqs[3].ends_with("\r\n\r\ntwelve bytes"));
    for (const auto& r : reqs) EXPECT_EQ(r.find(kSecret), std::string::npos) << "the secret only travels encoded";
    expect_state("ready");
}

TEST_F(PeerTest, BadNamesAreRefusedBeforeAnythingIsSent) {
    HttpsPeer peer;
    auto c = config(peer);
    // Empty, dot segments, both separators, a tab, the UTF-8 form of the C1 control U+0080, a
    // 256-byte name, and the invalid byte 0xFF.
    const std::string bad_names[] = {"", ".", "..", "a/b", "a\\b", "tab\t", "c1\xC2\x80", std::string(256, 'n'), "bad\xFF"};
    for (const auto& n : bad_names) {
        SCOPED_TRACE(n);
        EXPECT_EQ(rename(c, c.base_url + "a.txt", n).error().kind, ErrorKind::NeedsAttention);
        // a "/" separates folders there; an empty segment is the bad name
        auto as_path = n.empty() ? std::string("a//b") : n == "a/b" ? std::string("a/./b") : n;
        EXPECT_EQ(create_folder(c, as_path).error().kind, ErrorKind::NeedsAttention);
    }
    // A 255-byte name passes and is sent. The peer has no scripted reply, so per the trailing
    // comment it answers 500, which becomes Failed.
    EXPECT_TRUE(rename(c, c.base_url + "a.txt", std::string(255, 'n')).error().kind == ErrorKind::Failed);  // sent: 500
    // The single connection is the 255-byte rename, so no refused name reached the network.
    EXPECT_EQ(peer.connections(), 1);
}

// Each case is too large either by its announced Content-Length or, with chunked encoding, only
// once the bytes are counted. Every case must end TooLarge with nothing on disk.
TEST_F(PeerTest, OversizedAnswersStopAtTheLimit) {
    struct Case {
        const char* name;
        Op op;
        PeerReply reply;
    };
    PeerReply announced_propfind;
    // The header alone announces 5 MiB, more than the PROPFIND limit.
    announced_propfind.head = "HTTP/1.1 207 Multi-Status\r\nContent-Length: 5242880\r\n\r\n";
    PeerReply chunked_propfind;
    chunked_propfind.head = "HTTP/1.1 207 Multi-Status\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Chunked, so the size is known only by counting: one byte over the limit.
    chunked_propfind.filler = kPropfindLimit + 1;
    chunked_propfind.chunked = true;
    PeerReply announced_get;
    announced_get.head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kGetLimit + 1) + "\r\n\r\n";
    PeerReply counted_get;
    counted_get.head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    counted_get.filler = kGetLimit + 1;
    counted_get.chunked = true;
    Case cases[] = {{"PROPFIND announcing 5 MiB", Op::Browse, announced_propfind},
                    {"PROPFIND chunked 4 MiB + 1", Op::Browse, chunked_propfind},
                    {"GET announcing 64 MiB + 1", Op::Download, announced_get},
                    {"GET chunked 64 MiB + 1", Op::Download, counted_get}};
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        HttpsPeer peer;
        peer.script({k.reply});
        // The long first timeout gives the large bodies time to stream before the limit is the
        // thing that ends them.
        auto got = run(k.op, config(peer, {20000ms, 3000ms}), local.path());
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().kind, ErrorKind::TooLarge) << got.error().detail;
        EXPECT_EQ(error_text(got.error().kind), "The remote response is larger than Files can safely handle");
        EXPECT_TRUE(files_in(local.path()).empty()) << "no file and no partial";
    }
    // A TooLarge error writes no account status.
    expect_state("");
}

// The limit is inclusive: a body of exactly kGetLimit bytes is kept whole.
TEST_F(PeerTest, DownloadKeepsExactly64MiB) {
    HttpsPeer peer;
    PeerReply r;
    r.head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kGetLimit) + "\r\n\r\n";
    r.filler = kGetLimit;
    peer.script({r});
    auto c = config(peer, {20000ms, 3000ms});
    auto got = download(c, c.base_url + "big%20file.bin", local.path());
    ASSERT_TRUE(got.has_value()) << got.error().detail;
    // The file is named after the decoded last URL segment, so "big%20file.bin" becomes "big
    // file.bin".
    EXPECT_EQ(*got, local / "big file.bin");
    EXPECT_EQ(std::filesystem::file_size(*got), kGetLimit);
    // Only the finished file is in the folder, with no partial left beside it.
    EXPECT_EQ(files_in(local.path()), std::vector<std::string>{"big file.bin"});
    expect_state("ready");
}

TEST_F(PeerTest, DownloadNeverReplacesALocalFile) {
    HttpsPeer peer;
    auto c = config(peer);
    local.write("taken.txt", "mine");
    // There already: nothing is asked of the server.
    EXPECT_EQ(download(c, c.base_url + "taken.txt", local.path()).error().kind, ErrorKind::Changed);
    EXPECT_EQ(peer.connections(), 0);

    // Appearing while the body arrives: the partial goes, the newcomer stays.
    PeerReply slow = PeerReply::status(200, "OK", "", "body");
    // The hook creates late.txt before the answer is sent. The download then finds the name taken
    // when it finishes, drops its partial and leaves the newcomer unchanged.
    slow.before_answer = [&] { local.write("late.txt", "theirs"); };
    peer.script({slow});
    auto got = download(c, c.base_url + "late.txt", local.path());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, ErrorKind::Changed);
    std::ifstream in(local / "late.txt");
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "theirs");
    // Just the two local files, and no partial.
    EXPECT_EQ(files_in(local.path()), (std::vector<std::string>{"late.txt", "taken.txt"}));
}

TEST_F(PeerTest, DownloadNamesTheFileAfterTheDecodedSegment) {
    HttpsPeer peer;
    auto c = config(peer);
    const struct {
        std::string url;
        ErrorKind kind;
    } refused[] = {
        {c.base_url + "%20", ErrorKind::InvalidResponse},     // blank: no name at all
        {c.base_url + "%FF.txt", ErrorKind::InvalidResponse},  // not UTF-8
        {c.base_url + "%2e%2e", ErrorKind::NeedsAttention},    // not even a safe URL
        {c.base_url + " x", ErrorKind::NeedsAttention},
    };
    for (const auto& k : refused) {
        SCOPED_TRACE(k.url);
        auto got = download(c, k.url, local.path());
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().kind, k.kind) << got.error().detail;
    }
    // Every refused URL failed before any connection was made.
    EXPECT_EQ(peer.connections(), 0);
    EXPECT_TRUE(files_in(local.path()).empty());

    // Two replies, one for each successful download below.
    peer.script({PeerReply::status(200, "OK", "", "abc"), PeerReply::status(200, "OK", "", "def")});
    // The last segment is decoded: lowercase %c3%a9 becomes é, %23 becomes '#', and the leading
    // %20 stays as a leading space. The "sub/" part plays no role in the local name.
    auto got = download(c, c.base_url + "sub/%20caf%c3%a9%20%231.txt", local.path());
    ASSERT_TRUE(got.has_value()) << got.error().detail;
    EXPECT_EQ(*got, local / " caf\xC3\xA9 #1.txt");
    // For a URL ending in "/", the file is named after the last non-empty segment, as the listing
    // below shows with "folder".
    got = download(c, c.base_url + "folder/", local.path());
    ASSERT_TRUE(got.has_value()) << got.error().detail;
    EXPECT_EQ(files_in(local.path()), (std::vector<std::string>{" caf\xC3\xA9 #1.txt", "folder"}));
}

// The silent peer never answers. The dripping peer announces 100 bytes and sends them at a 1000 ms
// pace. With timeouts of {1500ms, 1000ms}, both must end Offline.
TEST_F(PeerTest, SilentAndDrippingPeersEndWithinTheTimeout) {
    PeerReply silent;
    silent.silent = true;
    PeerReply drip;
    drip.head = "HTTP/1.1 207 Multi-Status\r\nContent-Length: 100\r\n\r\n";
    drip.body = std::string(100, ' ');
    drip.drip = 1000ms;
    for (auto& reply : {silent, drip}) {
        HttpsPeer peer;
        peer.script({reply});
        auto start = std::chrono::steady_clock::now();
        auto got = browse(config(peer, {1500ms, 1000ms}), "");
        auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().kind, ErrorKind::Offline) << got.error().detail;
        // The call must end within this bound even though the dripping peer keeps sending.
        EXPECT_LT(took, 4s);
        EXPECT_EQ(got.error().detail.find(kSecret), std::string::npos);
        expect_state("offline");
        if (AccountsFolder::store_ready()) {
            auto doc = accounts.status(account_id("peer"));
            ASSERT_TRUE(doc.has_value());
            // The stored status keeps a non-empty detail text from the transport.
            EXPECT_FALSE((*doc)["detail"].get<std::string>().empty()) << "the transport's own text";
        }
    }
}

TEST_F(PeerTest, AStopRequestEndsARequestAtOnce) {
    PeerReply silent;
    silent.silent = true;
    PeerReply dripping = PeerReply::status(200, "OK", "", std::string(100, 'd'));
    dripping.drip = 1000ms;
    for (auto [op, reply] : {std::pair{Op::Browse, silent}, std::pair{Op::Download, dripping}}) {
        SCOPED_TRACE(op_name(op));
        HttpsPeer peer;
        peer.script({reply});
        std::stop_source stop;
        auto start = std::chrono::steady_clock::now();
        // Waits until the peer has captured a request, so the stop comes mid-request rather than
        // before it. The jthread joins when the iteration ends.
        std::jthread closer([&] {
            while (peer.requests().empty()) std::this_thread::yield();
            stop.request_stop();
        });
        // The long timeouts mean that only the stop request can end the call within 2 s.
        auto got = run(op, config(peer, {20000ms, 8000ms}), local.path(), stop.get_token());
        ASSERT_FALSE(got.has_value());
        // A stopped request is Failed and, as checked after the loop, writes no status.
        EXPECT_EQ(got.error().kind, ErrorKind::Failed);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_TRUE(files_in(local.path()).empty()) << "the partial file is gone";
    }
    expect_state("");
}

TEST_F(PeerTest, AnUntrustedCertificateIsOffline) {
    // The certificate does not chain to the CA in SSL_CERT_FILE, so the TLS handshake fails before
    // any HTTP request is written.
    HttpsPeer peer(PeerCertificates::untrusted());
    auto got = browse(config(peer), "");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, ErrorKind::Offline);
    EXPECT_EQ(error_text(got.error().kind), "The remote file service is unavailable while offline");
    EXPECT_TRUE(peer.requests().empty()) << "nothing, credentials least, went over the connection";
    expect_state("offline");
}

TEST_F(PeerTest, UploadRefusesWhatItCannotSend) {
    HttpsPeer peer;
    auto c = config(peer);
    auto big = local / "big.bin";
    {
        std::ofstream out(big, std::ios::binary);
        // Seeking to kUploadLimit and writing one byte gives a file of kUploadLimit + 1 bytes
        // without writing the rest.
        out.seekp(static_cast<std::streamoff>(kUploadLimit));
        out.put('x');
    }
    EXPECT_EQ(upload(c, "", big).error().kind, ErrorKind::TooLarge);
    EXPECT_EQ(upload(c, "", local.path()).error().kind, ErrorKind::Failed);  // a folder
    EXPECT_EQ(upload(c, "", local / "missing").error().kind, ErrorKind::Failed);
    // All three refusals happen before any connection.
    EXPECT_EQ(peer.connections(), 0);
}

TEST_F(PeerTest, PerformNamesEachOutcome) {
    if (!AccountsFolder::store_ready()) GTEST_SKIP() << "the account store is a placeholder in this build";
    HttpsPeer peer;
    // The server_url has no trailing slash. The secret is stored separately, keyed by account id.
    accounts.write_accounts(nlohmann::json::array(
        {{{"id", "peer"}, {"kind", "webdav"}, {"display_name", "Peer"}, {"enabled", true},
          {"settings", {{"server_url", peer.origin() + "/dav"}, {"username", "alice"}}}}}));
    accounts.write_secrets({{"peer", kSecret}});
    PeerReply get = PeerReply::status(200, "OK", "", "data");
    // Six replies, in the order of the calls below: listing, create, download, rename, delete,
    // upload.
    peer.script({PeerReply::status(207, "Multi-Status", "", "<multistatus xmlns=\"DAV:\"/>"), PeerReply::status(201, "Created"),
                 get, PeerReply::status(201, "Created"), PeerReply::status(204, "No Content"), PeerReply::status(201, "Created")});
    auto id = account_id("peer");
    auto base = peer.origin() + "/dav/";
    auto file = local / "up.txt";
    std::ofstream(file) << "x";
    using O = Request::Op;
    auto listing = perform({O::Browse, id}, accounts.root());
    ASSERT_TRUE(std::holds_alternative<Listing>(listing));
    EXPECT_TRUE(std::get<Listing>(listing).entries.empty());
    // Turns an error into "error: " plus its detail, so a failed comparison shows the client's own
    // text.
    auto message = [&](Request r) {
        auto o = perform(r, accounts.root());
        if (auto* e = std::get_if<RemoteError>(&o)) return std::string("error: ") + e->detail;
        return std::get<std::string>(o);
    };
    auto into = local / "in";
    std::filesystem::create_directory(into);
    EXPECT_EQ(message({O::CreateFolder, id, "New"}), "Created remote folder");
    // Downloading into "in" names the file after the URL's last segment.
    EXPECT_EQ(message({O::Download, id, base + "got.txt", "", into}), "Downloaded to " + (into / "got.txt").string());
    EXPECT_EQ(message({O::Rename, id, base + "a", "b"}), "Renamed remote file");
    EXPECT_EQ(message({O::Delete, id, base + "a"}), "Deleted remote file");
    EXPECT_EQ(message({O::Upload, id, "", "", file}), "Uploaded remote file");
    // An id with no account entry ends Unavailable.
    auto missing = perform({O::Browse, account_id("nobody")}, accounts.root());
    ASSERT_TRUE(std::holds_alternative<RemoteError>(missing));
    EXPECT_EQ(std::get<RemoteError>(missing).kind, ErrorKind::Unavailable);
}

}  // namespace
}  // namespace files::remote
