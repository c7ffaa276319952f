// The remote client against a real Apache with mod_dav: the plain and the Nextcloud account
// layouts (one user with "@" in the name), names a server escapes, every operation checked on the
// served tree, the ways a request must fail (wrong password, untrusted CA, a redirect to another
// origin) with the account status they leave, and a download stopped midway.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "apache_fixture.hpp"
#include "received_shares/remote_dav.hpp"
#include "remote_accounts.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
namespace remote = files::remote;
using files::testing::ApacheFixture;
using files::testing::TestAccount;
using files::testing::ScopedEnv;
using files::testing::TempDir;

namespace {

// Whole file as bytes, read in binary so no line-ending conversion applies.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// SHA-256 of the file as lowercase hex, read in 64 KiB blocks so large downloads never need to fit
// in memory.
std::string sha256_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 16);
    // A short final read sets failbit but still leaves gcount() bytes, so the loop runs once more
    // for them. An empty file hashes no data.
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
        EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(in.gcount()));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // High nibble first, so each digest byte becomes two hex characters.
    for (unsigned i = 0; i < len; ++i) out += {kHex[md[i] >> 4], kHex[md[i] & 15]};
    return out;
}

// Base64 with no line breaks, used to search stored files for the encoded credential.
std::string base64(std::string_view s) {
    // EVP_EncodeBlock writes four characters per started group of three bytes, plus a terminating
    // NUL. For 5 bytes that is 4 * 3 + 1 = 9. The returned count of 8 excludes the NUL, which the
    // resize drops.
    std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(s.data()),
                            static_cast<int>(s.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Selects which served directory and base URL a layout maps to.
enum class Tree : std::uint8_t { Plain, Nextcloud, Mail };
// One account setup that each test runs through. label doubles as the account id and the trace
// label, kind is the account kind written to its file, and user is the sign-in name.
struct Layout {
    const char* label;
    const char* kind;
    const char* user;
    Tree tree;
};
// The third one: Apache writes "@" bare in its answers where the client's base escapes it.
constexpr Layout kLayouts[] = {{"plain", "webdav", "alice", Tree::Plain},
                               {"nextcloud", "nextcloud", "alice", Tree::Nextcloud},
                               {"nextcloud-mail", "nextcloud", "alice@example.com", Tree::Mail}};

// The enum's number, which is enough to tell kinds apart in failure messages.
std::string kind_name(remote::ErrorKind k) { return std::to_string(static_cast<int>(k)); }

// Servers escape differently ("@" bare or not, lower-case hex): URLs compare decoded.
std::string decoded(std::string_view url) {
    std::string out;
    for (size_t i = 0; i < url.size(); ++i) {
        // Only a '%' followed by two hex digits is decoded; a stray or cut-off escape such as "%4"
        // at the end is copied as is. The bound i + 2 < size keeps both digits inside the string.
        if (url[i] == '%' && i + 2 < url.size() && std::isxdigit(static_cast<unsigned char>(url[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(url[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(url.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += url[i];
        }
    }
    return out;
}

// Short reason for a result, to stream after an expectation.
template <class T>
std::string why(const std::expected<T, remote::RemoteError>& r) {
    return r ? std::string("ok") : "kind " + kind_name(r.error().kind) + ": " + r.error().detail;
}

}  // namespace

// One Apache serves the whole suite. Each test restores the served trees and gets a fresh
// temporary home, account folder and environment.
class ApacheTest : public ::testing::Test {
protected:
    // Started once per suite. When it cannot start, the reason is kept and every test skips in
    // SetUp.
    static void SetUpTestSuite() {
        auto s = ApacheFixture::start();
        if (s) server_ = std::move(*s);
        else skip_reason_ = s.error();
    }
    // Releases the shared fixture after the last test of the suite.
    static void TearDownTestSuite() { server_.reset(); }

    // The skip comes first because every later step uses server_. The environment is set before
    // any account is built, so accounts and certificates are looked up under the test's own
    // settings.
    void SetUp() override {
        if (!server_) GTEST_SKIP() << "no Apache to test against: " << skip_reason_;
        // Each test starts from the same served content, whatever earlier tests created, renamed
        // or deleted.
        ASSERT_TRUE(server_->reset_trees());
        root_ = home_.path() / "config" / "orvo-accounts";
        config_home_.emplace("XDG_CONFIG_HOME", (home_.path() / "config").c_str());
        cert_file_.emplace("SSL_CERT_FILE", server_->ca_file().c_str());
        fs::create_directories(downloads());
    }

    void TearDown() override {
        // A skipped test has nothing to check.
        if (!server_) return;
        // The secret, or the header that carries it, left nowhere the client writes.
        EXPECT_EQ(files::testing::files_holding(root_, server_->password()), "");
        // The base64 of "alice:" plus the password is the form a Basic authorization header
        // carries, so that encoding is searched for too.
        EXPECT_EQ(files::testing::files_holding(root_, base64("alice:" + server_->password())), "");
    }

    fs::path downloads() const { return home_.path() / "Downloads"; }
    // Local directory behind the layout's served tree, so tests can compare the server's answers
    // with the disk.
    fs::path tree(const Layout& l) const {
        switch (l.tree) {
            case Tree::Plain: return server_->plain_tree();
            case Tree::Nextcloud: return server_->nextcloud_tree();
            case Tree::Mail: return server_->mail_tree();
        }
        // Reached by none of the three enum values; it only gives every path a return.
        return {};
    }
    // The base URL the client is expected to derive for the layout.
    std::string base(const Layout& l) const {
        switch (l.tree) {
            case Tree::Plain: return server_->plain_base();
            case Tree::Nextcloud: return server_->nextcloud_base();
            case Tree::Mail: return server_->nextcloud_mail_base();
        }
        return {};
    }

    // Writes the account and builds its configuration; the secret is the server's unless given.
    std::optional<remote::RemoteAccountConfig> account(const Layout& l,
                                                       std::optional<std::string> server_url = std::nullopt,
                                                       std::optional<std::string> secret = std::nullopt) {
        TestAccount a;
        a.id = l.label;
        a.kind = l.kind;
        a.username = l.user;
        // The plain layout gets its full base URL and the others only the origin. The base check
        // in the browse test therefore covers the client's own derivation of the base.
        a.server_url = server_url.value_or(l.tree == Tree::Plain ? server_->plain_base() : server_->origin());
        a.secret = secret.value_or(server_->password());
        // Must come first: build_config reads the account back from root_ by its id.
        files::testing::write_remote_account(root_, a);
        auto c = remote::build_config(*accounts::AccountId::parse(a.id), root_);
        // A failure is recorded without stopping the test; the nullopt lets the caller's
        // ASSERT_TRUE end it.
        if (!c) {
            ADD_FAILURE() << l.label << ": build_config failed, kind " << kind_name(c.error().kind) << ": "
                          << c.error().detail;
            return std::nullopt;
        }
        return *c;
    }

    void check_secret_absent(std::string_view text) const {
        EXPECT_EQ(text.find(server_->password()), std::string_view::npos) << "the secret leaked into a message";
    }

    // Listing keyed by name. Each name must appear once, and each URL must lie under the base URL
    // once both are percent-decoded.
    std::map<std::string, remote::RemoteEntry> browse_by_name(const remote::RemoteAccountConfig& c,
                                                              std::string_view folder = "") {
        std::map<std::string, remote::RemoteEntry> out;
        auto r = remote::browse(c, folder);
        if (!r) {
            ADD_FAILURE() << "browse of \"" << folder << "\" failed, kind " << kind_name(r.error().kind) << ": "
                          << r.error().detail;
            return out;
        }
        for (auto& e : *r) {
            EXPECT_TRUE(out.emplace(e.name, e).second) << "listed twice: " << e.name;
            EXPECT_TRUE(decoded(e.url).starts_with(decoded(c.base_url))) << e.url << " is not under " << c.base_url;
        }
        return out;
    }

    // The status the client recorded for the account under root_.
    std::optional<std::string> state(const Layout& l) const { return files::testing::account_state(root_, l.label); }

    // Shared by every test of the suite; empty when the server did not start.
    static inline std::unique_ptr<ApacheFixture> server_;
    static inline std::string skip_reason_;
    // Fresh per test, so downloads, configuration and local files never carry over between tests.
    TempDir home_{"files-remote-home"};
    fs::path root_;
    // Optional so they can be set in SetUp after the skip check, and released with the fixture.
    std::optional<ScopedEnv> config_home_;
    std::optional<ScopedEnv> cert_file_;
};

TEST_F(ApacheTest, BrowseListsEscapedNamesDecodedAndExactInEveryLayout) {
    for (const auto& l : kLayouts) {
        SCOPED_TRACE(l.label);
        auto cfg = account(l);
        ASSERT_TRUE(cfg);
        auto& c = *cfg;
        EXPECT_EQ(c.base_url, base(l));
        EXPECT_EQ(c.origin, server_->origin());
        auto listed = browse_by_name(c);

        // Exactly what the tree holds, whatever other cases added to it.
        std::set<std::string> on_disk;
        for (auto& e : fs::directory_iterator(tree(l))) on_disk.insert(e.path().filename().string());
        // Confirms the awkward names really are in the tree, so that the set comparison below
        // covers them.
        for (auto& n : ApacheFixture::awkward_names()) EXPECT_TRUE(on_disk.contains(n)) << n;
        std::set<std::string> names;
        for (auto& [n, e] : listed) names.insert(n);
        EXPECT_EQ(names, on_disk);

        for (auto& [n, e] : listed) {
            SCOPED_TRACE(n);
            // Sizes are compared for files only.
            EXPECT_EQ(e.is_folder, fs::is_directory(tree(l) / n));
            if (!e.is_folder) {
                EXPECT_EQ(e.size, fs::file_size(tree(l) / n));
            }
        }
        // A successful browse leaves the status "ready".
        EXPECT_EQ(state(l), "ready");

        // A subfolder by its relative path.
        auto inner = browse_by_name(c, "sub");
        ASSERT_TRUE(inner.contains("inner.txt"));
        // An entry URL is the base plus the relative path, compared decoded.
        EXPECT_EQ(decoded(inner["inner.txt"].url), decoded(base(l)) + "sub/inner.txt");
        // The subfolder's entries on disk are counted, to show the listing holds nothing extra.
        EXPECT_EQ(inner.size(), static_cast<size_t>(std::distance(fs::directory_iterator(tree(l) / "sub"), {})));
    }
}

TEST_F(ApacheTest, CreatedFoldersWithAwkwardNamesListUnderTheirOwnNames) {
    // Spaces, non-ASCII letters, '%', '#', '?', '+', '=' and '&' all need escaping or carry
    // meaning in a URL.
    const std::vector<std::string> names = {"new folder", "\xc3\x96rdner \xe2\x82\xac", "50% off", "C# stuff",
                                            "what?", "a+b=c & d"};
    for (const auto& l : kLayouts) {
        SCOPED_TRACE(l.label);
        auto cfg = account(l);
        ASSERT_TRUE(cfg);
        auto& c = *cfg;
        for (auto& n : names) {
            auto r = remote::create_folder(c, n);
            EXPECT_TRUE(r) << n << ": " << why(r);
            EXPECT_TRUE(fs::is_directory(tree(l) / n)) << n;
        }
        // The parent "new folder" exists from the loop, so this checks a relative path with '#' in
        // its last component.
        auto nested = remote::create_folder(c, "new folder/deeper #2");
        EXPECT_TRUE(nested) << why(nested);
        EXPECT_TRUE(fs::is_directory(tree(l) / "new folder" / "deeper #2"));

        auto listed = browse_by_name(c);
        for (auto& n : names) {
            ASSERT_TRUE(listed.contains(n)) << n;
            EXPECT_TRUE(listed[n].is_folder) << n;
        }
        auto inside = browse_by_name(c, "new folder");
        ASSERT_TRUE(inside.contains("deeper #2"));
        EXPECT_TRUE(inside["deeper #2"].is_folder);

        // An existing folder is not made twice.
        auto again = remote::create_folder(c, "new folder");
        // Creating an existing folder is reported as Failed and leaves the status "failed".
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().kind, remote::ErrorKind::Failed);
        EXPECT_EQ(state(l), "failed");
    }
}

TEST_F(ApacheTest, DownloadsMatchTheServedFilesAndNeverReplaceALocalOne) {
    for (const auto& l : kLayouts) {
        SCOPED_TRACE(l.label);
        auto cfg = account(l);
        ASSERT_TRUE(cfg);
        auto& c = *cfg;
        auto listed = browse_by_name(c);
        auto folder = downloads() / l.label;
        fs::create_directories(folder);
        // Each name needs different escaping; big.bin is the large file.
        for (std::string n : {"big.bin", "\xc3\x9c" "bersicht.txt", "100% done.txt", "C# notes.txt", "why?.txt"}) {
            SCOPED_TRACE(n);
            ASSERT_TRUE(listed.contains(n));
            // The URL from the listing is used as is, not rebuilt from the name.
            auto got = remote::download(c, listed[n].url, folder);
            ASSERT_TRUE(got) << why(got);
            EXPECT_EQ(*got, folder / n);
            // Content is compared by hash, as big.bin holds megabytes.
            EXPECT_EQ(sha256_of(*got), sha256_of(tree(l) / n));
        }
        // At least 4 MiB, so the transfer spans many reads.
        EXPECT_GE(fs::file_size(folder / "big.bin"), 4u << 20);

        // The same name again: refused, the local file left as it was.
        std::ofstream(folder / "big.bin", std::ios::trunc) << "mine";
        auto again = remote::download(c, listed["big.bin"].url, folder);
        ASSERT_FALSE(again);
        // A name already taken locally is reported as Changed, not Failed.
        EXPECT_EQ(again.error().kind, remote::ErrorKind::Changed);
        EXPECT_EQ(slurp(folder / "big.bin"), "mine");

        // Only the downloaded files: no partial left behind, hidden or not.
        std::set<std::string> present;
        for (auto& e : fs::directory_iterator(folder)) present.insert(e.path().filename().string());
        // Exactly five names were downloaded, so any further entry would be a leftover.
        EXPECT_EQ(present.size(), 5u);
    }
}

TEST_F(ApacheTest, RenameMovesOnTheServerButNeverOntoAnExistingName) {
    for (const auto& l : kLayouts) {
        SCOPED_TRACE(l.label);
        auto cfg = account(l);
        ASSERT_TRUE(cfg);
        auto& c = *cfg;
        // Both files are written straight into the tree, then seen through a fresh listing.
        ASSERT_TRUE(server_->put_file(tree(l), "first draft.txt", "first"));
        ASSERT_TRUE(server_->put_file(tree(l), "final #1.txt", "final"));
        auto listed = browse_by_name(c);
        ASSERT_TRUE(listed.contains("first draft.txt"));

        // Renaming onto a taken name is refused as Changed, and neither file is touched.
        auto clash = remote::rename(c, listed["first draft.txt"].url, "final #1.txt");
        ASSERT_FALSE(clash);
        EXPECT_EQ(clash.error().kind, remote::ErrorKind::Changed);
        EXPECT_EQ(slurp(tree(l) / "final #1.txt"), "final");
        EXPECT_EQ(slurp(tree(l) / "first draft.txt"), "first");

        // Non-ASCII letters, '%', '?' and spaces in the new name.
        const std::string new_name = "r\xc3\xa9sum\xc3\xa9 100% ?.txt";
        auto ok = remote::rename(c, listed["first draft.txt"].url, new_name);
        ASSERT_TRUE(ok) << why(ok);
        EXPECT_FALSE(fs::exists(tree(l) / "first draft.txt"));
        EXPECT_EQ(slurp(tree(l) / new_name), "first");
        auto after = browse_by_name(c);
        EXPECT_TRUE(after.contains(new_name));
        EXPECT_FALSE(after.contains("first draft.txt"));
        // Checked after the successful rename, which follows the refused one.
        EXPECT_EQ(state(l), "ready");
    }
}

TEST_F(ApacheTest, DeletedItemsLeaveTheListing) {
    for (const auto& l : kLayouts) {
        SCOPED_TRACE(l.label);
        auto cfg = account(l);
        ASSERT_TRUE(cfg);
        auto& c = *cfg;
        // A file and a non-empty folder, so that removing a folder with content is covered.
        ASSERT_TRUE(server_->put_file(tree(l), "old #3.txt", "x"));
        ASSERT_TRUE(remote::create_folder(c, "old folder"));
        ASSERT_TRUE(server_->put_file(tree(l), "old folder/kept?.txt", "y"));
        auto listed = browse_by_name(c);
        for (std::string n : {"old #3.txt", "old folder"}) {
            ASSERT_TRUE(listed.contains(n)) << n;
            auto r = remote::remove(c, listed[n].url);
            EXPECT_TRUE(r) << n << ": " << why(r);
            EXPECT_FALSE(fs::exists(tree(l) / n)) << n;
        }
        auto after = browse_by_name(c);
        EXPECT_FALSE(after.contains("old #3.txt"));
        EXPECT_FALSE(after.contains("old folder"));
        // An unrelated file stays, so removal touched only its targets.
        EXPECT_TRUE(after.contains("with space.txt"));

        // Gone already: the server's 404 is a plain failure.
        auto twice = remote::remove(c, listed["old #3.txt"].url);
        ASSERT_FALSE(twice);
        EXPECT_EQ(twice.error().kind, remote::ErrorKind::Failed);
    }
}

TEST_F(ApacheTest, UploadsListAndNeverReplaceARemoteFile) {
    for (const auto& l : kLayouts) {
        SCOPED_TRACE(l.label);
        auto cfg = account(l);
        ASSERT_TRUE(cfg);
        auto& c = *cfg;
        // Name with spaces, a non-ASCII letter and '#', used both locally and as the remote name.
        auto local = home_.path() / "up load \xc3\xbc #1.txt";
        std::ofstream(local, std::ios::trunc) << "uploaded once";
        // An empty folder argument uploads into the account's base folder.
        auto r = remote::upload(c, "", local);
        ASSERT_TRUE(r) << why(r);
        EXPECT_EQ(slurp(tree(l) / local.filename()), "uploaded once");
        EXPECT_TRUE(browse_by_name(c).contains(local.filename().string()));

        auto into_sub = remote::upload(c, "sub", local);
        ASSERT_TRUE(into_sub) << why(into_sub);
        EXPECT_TRUE(browse_by_name(c, "sub").contains(local.filename().string()));

        // The local content changes, so the check below shows the refused second upload kept the
        // remote copy.
        std::ofstream(local, std::ios::trunc) << "uploaded twice";
        auto again = remote::upload(c, "", local);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().kind, remote::ErrorKind::Changed);
        EXPECT_EQ(slurp(tree(l) / local.filename()), "uploaded once");
    }
}

TEST_F(ApacheTest, PerformRunsEachOperationFromTheStoredAccount) {
    // The second layout only; perform resolves the account itself from its id and root_.
    const Layout& l = kLayouts[1];
    // Writes the account file that perform reads; the returned configuration only has to exist.
    ASSERT_TRUE(account(l));
    ASSERT_TRUE(server_->put_file(tree(l), "perform #1?.txt", "to be renamed"));
    auto id = *accounts::AccountId::parse(l.label);
    // Maps perform's variant to text: the error kind, the success message, or "listing" for a
    // Listing.
    auto message = [&](remote::Request r) -> std::string {
        auto out = remote::perform(r, root_);
        if (auto* e = std::get_if<remote::RemoteError>(&out)) return "error " + kind_name(e->kind);
        if (auto* s = std::get_if<std::string>(&out)) return *s;
        return "listing";
    };
    using Op = remote::Request::Op;
    EXPECT_EQ(message({.op = Op::CreateFolder, .account = id, .target = "made by perform"}), "Created remote folder");

    // Browsed after the create, so the new folder's URL is known.
    auto listing = remote::perform({.op = Op::Browse, .account = id}, root_);
    ASSERT_TRUE(std::holds_alternative<remote::Listing>(listing));
    auto& entries = std::get<remote::Listing>(listing).entries;
    // URL of an entry from this single listing. An empty string comes back when the entry is
    // absent, and it makes the later expectations fail.
    auto find = [&](std::string_view n) {
        for (auto& e : entries)
            if (e.name == n) return e.url;
        return std::string();
    };
    ASSERT_NE(find("made by perform"), "");

    auto local = home_.path() / "perform upload.txt";
    std::ofstream(local) << "p";
    EXPECT_EQ(message({.op = Op::Upload, .account = id, .target = "", .local = local}), "Uploaded remote file");
    // Download's message names the full local path it wrote.
    EXPECT_EQ(message({.op = Op::Download, .account = id, .target = find("C# notes.txt"), .local = downloads()}),
              "Downloaded to " + (downloads() / "C# notes.txt").string());
    EXPECT_EQ(message({.op = Op::Rename, .account = id, .target = find("perform #1?.txt"), .new_name = "performed.txt"}),
              "Renamed remote file");
    // Delete uses the folder's URL from the same listing, which the earlier rename of another
    // entry does not affect.
    EXPECT_EQ(message({.op = Op::Delete, .account = id, .target = find("made by perform")}), "Deleted remote file");
    EXPECT_EQ(slurp(tree(l) / "performed.txt"), "to be renamed");
    EXPECT_EQ(sha256_of(downloads() / "C# notes.txt"), sha256_of(tree(l) / "C# notes.txt"));
    EXPECT_FALSE(fs::exists(tree(l) / "made by perform"));
    EXPECT_EQ(state(l), "ready");
}

TEST_F(ApacheTest, AWrongPasswordAsksToSignInAgain) {
    for (const auto& l : kLayouts) {
        SCOPED_TRACE(l.label);
        // A wrong secret is written to the account, so build_config still succeeds and only the
        // requests fail.
        auto cfg = account(l, std::nullopt, "not-" + server_->password());
        ASSERT_TRUE(cfg);
        auto& c = *cfg;
        auto r = remote::browse(c, "");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, remote::ErrorKind::SignIn);
        EXPECT_EQ(remote::error_text(r.error().kind), "Sign in again in Settings before opening remote files");
        // The detail text may describe the failure, but it must not contain the secret.
        check_secret_absent(r.error().detail);
        EXPECT_EQ(state(l), "needs_authentication");

        // Writes fail the same way and create nothing on the server.
        auto mk = remote::create_folder(c, "never made");
        ASSERT_FALSE(mk);
        EXPECT_EQ(mk.error().kind, remote::ErrorKind::SignIn);
        EXPECT_FALSE(fs::exists(tree(l) / "never made"));

        // Signed in again: the next request succeeds and the status says so.
        auto fixed = account(l);
        ASSERT_TRUE(fixed);
        EXPECT_TRUE(remote::browse(*fixed, ""));
        EXPECT_EQ(state(l), "ready");
    }
}

TEST_F(ApacheTest, AServerCertificateFromAnUntrustedCaIsOffline) {
    // For this test only, the client trusts a CA that did not sign the server's certificate.
    ScopedEnv other_ca("SSL_CERT_FILE", server_->other_ca_file().c_str());
    for (const auto& l : kLayouts) {
        SCOPED_TRACE(l.label);
        auto cfg = account(l);
        ASSERT_TRUE(cfg);
        auto& c = *cfg;
        auto r = remote::browse(c, "");
        ASSERT_FALSE(r);
        // A failed certificate check is reported as Offline, with the matching stored status.
        EXPECT_EQ(r.error().kind, remote::ErrorKind::Offline);
        EXPECT_EQ(remote::error_text(r.error().kind), "The remote file service is unavailable while offline");
        check_secret_absent(r.error().detail);
        EXPECT_EQ(state(l), "offline");
    }
}

TEST_F(ApacheTest, ARedirectToAnotherOriginIsRefusedAndNothingReachesIt) {
    const Layout& l = kLayouts[0];
    // The second host's access log; its size before and after shows whether any request reached
    // that host.
    auto log = server_->second_host_log();
    // Zero while the log does not exist yet.
    auto log_size = [&] { return fs::exists(log) ? fs::file_size(log) : 0u; };
    const auto before = log_size();
    // The account points at a URL that the server answers with a redirect to the second origin.
    auto cfg = account(l, server_->moved_url());
    ASSERT_TRUE(cfg);
    auto& c = *cfg;
    // The base is taken as given, without rewriting.
    EXPECT_EQ(c.base_url, server_->moved_url());

    auto r = remote::browse(c, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, remote::ErrorKind::Redirected);
    EXPECT_EQ(remote::error_text(r.error().kind),
              "The server redirected to another origin; credentials were not sent");
    auto mk = remote::create_folder(c, "elsewhere");
    ASSERT_FALSE(mk);
    EXPECT_EQ(mk.error().kind, remote::ErrorKind::Redirected);
    // An unchanged size means neither request followed the redirect. The log is printed if it
    // grew.
    EXPECT_EQ(log_size(), before) << slurp(log);

    // The other host does log what reaches it, so the empty log above means something.
    if (!ApacheFixture::has_program("curl")) GTEST_SKIP() << "curl is not installed to show the other host logs";
    // A direct request to the second origin checks that this host does log what reaches it.
    ASSERT_TRUE(files::testing::apache_detail::run(
        {"curl", "-s", "-o", "/dev/null", "--cacert", server_->ca_file().string(), server_->second_origin() + "/dav/"},
        home_.path() / "curl.log"));
    // Polls for up to five seconds, since the log entry may be written after curl returns.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (log_size() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(slurp(log).find("GET /dav/"), std::string::npos) << slurp(log);
}

// The server itself, through the curl tool: what the cases above rely on it to do.
TEST_F(ApacheTest, TheServerEnforcesTlsAndAuthAndRedirectsAcrossOrigins) {
    if (!ApacheFixture::has_program("curl")) GTEST_SKIP() << "curl is not installed";
    // One curl call: its extra arguments, the user to send, and the expected output.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string user;  // empty: no credentials
        std::string expect;  // status code and redirect target as curl writes them
    };
    const std::string ca = server_->ca_file().string();
    const auto second_log_before = fs::file_size(server_->second_host_log());
    const std::string propfind[] = {"-X", "PROPFIND", "-H", "Depth: 1"};
    // Copies the base arguments and appends more, so each case gets its own list.
    auto with = [](std::vector<std::string> a, std::initializer_list<std::string> more) {
        a.insert(a.end(), more);
        return a;
    };
    std::vector<std::string> dav(std::begin(propfind), std::end(propfind));
    const std::vector<Case> cases = {
        {"plain tree", with(dav, {server_->plain_base()}), "alice", "207 "},
        {"nextcloud tree", with(dav, {server_->nextcloud_base()}), "alice", "207 "},
        {"mail user's tree", with(dav, {server_->nextcloud_mail_base()}), "alice@example.com", "207 "},
        {"no credentials", with(dav, {server_->plain_base()}), "", "401 "},
        {"escaped name", {server_->plain_base() + "why%3F.txt"}, "alice", "200 "},
        {"redirect", with(dav, {server_->moved_url()}), "alice", "301 " + server_->second_origin() + "/dav/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // -w prints the status code and the redirect target, "-K -" reads further options from
        // standard input, and the body is discarded. With no redirect the target is empty, which
        // leaves "207 " with a trailing space.
        std::vector<std::string> argv = {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{redirect_url}",
                                         "--cacert", ca, "-K", "-"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto out = home_.path() / "curl.out";
        fs::remove(out);
        // The password goes in on stdin, never on a command line.
        std::string config = c.user.empty() ? "" : "user = \"" + c.user + ":" + server_->password() + "\"\n";
        ASSERT_TRUE(files::testing::apache_detail::run(argv, out, config));
        EXPECT_EQ(slurp(out), c.expect);
    }
    // A CA that did not sign the server's certificate must make curl fail.
    auto untrusted = files::testing::apache_detail::run(
        {"curl", "-s", "-o", "/dev/null", "--cacert", server_->other_ca_file().string(), server_->plain_base()},
        home_.path() / "untrusted.out");
    EXPECT_FALSE(untrusted) << "a CA that signed nothing here was trusted";
    // curl was not told to follow the redirect: nothing reached the other host.
    EXPECT_EQ(fs::file_size(server_->second_host_log()), second_log_before);
}

// Closing the window stops a running request: the download ends at once and leaves nothing.
TEST_F(ApacheTest, AStoppedDownloadEndsAtOnceAndLeavesNoFile) {
    const Layout& l = kLayouts[0];
    // The slow base serves big.bin at a throttled rate, which leaves time to stop the transfer
    // midway.
    auto cfg = account(l, server_->slow_base());
    ASSERT_TRUE(cfg);
    auto folder = downloads();
    std::stop_source stop;
    // Set by the worker and read only after join.
    std::optional<std::expected<fs::path, remote::RemoteError>> result;
    // The stop token passed here is how the download learns of the stop request.
    std::jthread worker([&] { result = remote::download(*cfg, server_->slow_base() + "big.bin", folder, stop.get_token()); });

    // Bytes arriving somewhere in the folder: the transfer is under way (5 MiB at 64 KiB/s).
    auto arrived = [&] {
        std::error_code ec;
        // Any non-empty regular file counts, whatever name a partial download uses. The error_code
        // overloads keep iteration from throwing if a file appears or vanishes meanwhile.
        for (auto& e : fs::directory_iterator(folder, ec))
            if (e.is_regular_file(ec) && e.file_size(ec) > 0) return true;
        return false;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!arrived() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(arrived()) << "no bytes of the download reached the folder";

    // Timed from the stop request, so the two-second bound measures how fast the download reacts.
    auto stopped_at = std::chrono::steady_clock::now();
    stop.request_stop();
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(2));
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    // A stopped download is reported as a plain failure.
    EXPECT_EQ(result->error().kind, remote::ErrorKind::Failed);
    // Neither a partial file nor the final name may remain.
    EXPECT_TRUE(fs::is_empty(folder)) << "a partial or final file was left behind";
}
