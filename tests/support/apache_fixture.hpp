/*
 * Fixture setup runs in stages that depend on one another. start checks that Apache, its DAV
 * module, openssl and htpasswd exist, makes the temp folder and calls prepare, which builds the
 * certificates, the password file and the trees. launch then picks a port, writes the config from
 * config(), spawns Apache and polls until both addresses answer. launch is tried at most five
 * times, and a retry happens only when the failure text mentions "in use". Between cases a test
 * may call reset_trees or put_file, and both hand files to the serving user through give_to_server
 * when running as root. The destructor stops the child before it deletes the folder.
 */
#pragma once
// A real Apache 2.4 WebDAV server over HTTPS on 127.0.0.1, for tests and benchmarks of the remote
// client. Everything lives in one temp folder: a CA and a server certificate made with the openssl
// tool, a Basic-auth password file for "alice", DAV trees (a plain one at /dav/, Nextcloud-style
// ones at /remote.php/dav/files/alice/ and, for "alice@example.com", at
// /remote.php/dav/files/alice@example.com/; the plain one again at 64 KiB/s at /slow/), and a
// second host on 127.0.0.2 that logs each request's Authorization header, reached through a 301
// from /moved/ on the first host.
//
// Apache runs in the foreground as our child, in a process group of its own, and dies with us.
// Started as root it serves as nobody/nogroup, so the trees and the lock folder belong to them.
// Free ports come from binding port 0; a clash with a parallel run is retried with another port.
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace files::testing {

namespace apache_detail {

// Reads the whole file as bytes. A missing file gives an empty string, which the callers simply
// add to their error text or, in check_pid_file, treat as nothing to check.
inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Truncates any previous contents and reports success only if the final flush left the stream
// good.
inline bool write_text(const std::filesystem::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

// Runs a program with stdout and stderr into `log` and `input` on stdin; its exit status.
struct Child {
    // Stays -1 unless spawn succeeds in forking.
    pid_t pid = -1;
};
// Every descriptor is opened with O_CLOEXEC, so after exec the child keeps only the three that
// were duplicated onto stdin, stdout and stderr. argv must be non-empty because args[0] is the
// program that execvp searches for in PATH.
inline std::expected<Child, std::string> spawn(const std::vector<std::string>& argv, const std::filesystem::path& log,
                                               std::optional<std::string_view> input, bool own_group) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int in_pipe[2] = {-1, -1};
    // The pipe is made only when there is input; otherwise stdin comes from /dev/null.
    if (input && ::pipe2(in_pipe, O_CLOEXEC) != 0) return std::unexpected("pipe failed");
    int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log_fd < 0) return std::unexpected("cannot open " + log.string());
    int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Taken before fork so the child can tell whether its parent died before the death signal was
    // armed.
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        if (own_group) ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent exited between fork and prctl, no death signal will ever come, so the
        // child quits instead of running unowned.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(input ? in_pipe[0] : null_fd, 0);
        ::dup2(log_fd, 1);
        ::dup2(log_fd, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(log_fd);
    // null_fd is -1 if /dev/null could not be opened, so it is closed only when valid.
    if (null_fd >= 0) ::close(null_fd);
    if (pid < 0) {
        // On fork failure both pipe ends are closed here, since no child will ever use them.
        if (input) ::close(in_pipe[0]), ::close(in_pipe[1]);
        return std::unexpected("fork failed");
    }
    // The read end belongs to the child alone. Writing stops on the first error or zero-length
    // write, and closing the write end gives the child end-of-file.
    if (input) {
        ::close(in_pipe[0]);
        std::string_view rest = *input;
        while (!rest.empty()) {
            ssize_t n = ::write(in_pipe[1], rest.data(), rest.size());
            if (n <= 0) break;
            rest.remove_prefix(static_cast<size_t>(n));
        }
        ::close(in_pipe[1]);
    }
    // The caller owns the pid and must reap it, either with waitpid in run or through stop.
    return Child{pid};
}

// Runs a program to completion. Only a normal exit with status 0 counts as success, so a program
// killed by a signal fails too.
inline std::expected<void, std::string> run(const std::vector<std::string>& argv, const std::filesystem::path& log,
                                            std::optional<std::string_view> input = std::nullopt) {
    auto c = spawn(argv, log, input, false);
    if (!c) return std::unexpected(c.error());
    int status = 0;
    // Retries only when a signal interrupts the wait; any other waitpid error ends the loop.
    while (::waitpid(c->pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return std::unexpected(argv[0] + " failed (see " + log.string() + ")");
}

// Port 0 lets the kernel choose, and getsockname reads the choice back. The socket is closed at
// once, so the port is only probably free when Apache binds it, and that race is why start
// retries.
inline bool can_bind(const char* ip, std::uint16_t port, std::uint16_t* chosen = nullptr) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (ok && chosen) {
        socklen_t len = sizeof a;
        ok = ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
        *chosen = ntohs(a.sin_port);
    }
    ::close(fd);
    return ok;
}

// A completed connect means something is listening; it says nothing about whether a worker will
// serve the connection.
inline bool can_connect(const char* ip, std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Each byte becomes two lowercase hex digits, so 12 bytes give 24 characters.
inline std::string random_hex(std::size_t bytes) {
    std::random_device rd;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < bytes; ++i) {
        // Only the low byte of each random_device draw is kept.
        auto b = static_cast<unsigned>(rd() & 0xff);
        s += kHex[b >> 4];
        s += kHex[b & 15];
    }
    return s;
}

}  // namespace apache_detail

// Settings passed to start; the default big file is 5 << 20 = 5,242,880 bytes.
struct ApacheOptions {
    // The size of "big.bin" in each tree.
    std::uint64_t big_file_bytes = 5ull << 20;
};

// Owns the Apache child and the temp folder; both end with the object.
class ApacheFixture {
public:
    // The Basic-auth user of the plain and Nextcloud-style trees.
    static constexpr std::string_view kUser = "alice";
    // A second user whose name a client must escape in the Nextcloud path; same password.
    static constexpr std::string_view kMailUser = "alice@example.com";
    // start checks that these paths exist before doing any work.
    static constexpr std::string_view kApache = "/usr/sbin/apache2";
    static constexpr std::string_view kModules = "/usr/lib/apache2/modules";

    // The files each tree starts with; names a client must carry exactly.
    static std::vector<std::string> awkward_names() {
        // The names hold a space, "%", "#" and "?", characters that carry meaning inside a URL.
        return {"with space.txt", "\xc3\x9c" "bersicht.txt", "100% done.txt", "C# notes.txt", "why?.txt"};
    }

    // Why not, when the server cannot run here; the caller skips with that text.
    static std::expected<std::unique_ptr<ApacheFixture>, std::string> start(ApacheOptions opt = {}) {
        namespace fs = std::filesystem;
        // Errors from exists are ignored, so an unreadable path counts as missing.
        std::error_code ec;
        if (!fs::exists(kApache, ec)) return std::unexpected("Apache is not installed (no /usr/sbin/apache2)");
        if (!fs::exists(fs::path(kModules) / "mod_dav_fs.so", ec))
            return std::unexpected("Apache's DAV modules are missing");
        for (auto tool : {"openssl", "htpasswd"})
            if (!has_program(tool)) return std::unexpected(std::string(tool) + " is not installed");
        // The constructor is private, so only start can create a fixture; make_unique cannot reach
        // it, hence the explicit new.
        std::unique_ptr<ApacheFixture> f(new ApacheFixture());
        auto base = fs::temp_directory_path();
        std::string tmpl = (base / "files-apache-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, which is why it writes into the string's own
        // buffer.
        if (!::mkdtemp(tmpl.data())) return std::unexpected("mkdtemp failed");
        f->dir_ = tmpl;
        // If prepare fails, the destructor of f still removes the folder; stop returns at once
        // because no child exists yet.
        if (auto r = f->prepare(opt); !r) return std::unexpected(r.error());
        std::string why;
        // Any failure whose text lacks "in use" ends the attempts at once. That text comes from
        // the port check or from Apache's own output, which launch appends.
        for (int attempt = 0; attempt < 5; ++attempt) {
            auto r = f->launch();
            if (r) return f;
            why = r.error();
            if (why.find("in use") == std::string::npos) break;
        }
        return std::unexpected(why);
    }

    // The server is stopped before its folder is removed, so it is never left serving files that
    // are being deleted.
    ~ApacheFixture() {
        stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // Copying is deleted: two copies would stop the same pid and remove the same folder.
    ApacheFixture(const ApacheFixture&) = delete;
    ApacheFixture& operator=(const ApacheFixture&) = delete;

    std::uint16_t port() const { return port_; }
    std::string user() const { return std::string(kUser); }
    // Made afresh per fixture; tests look for it in everything the client leaves behind.
    const std::string& password() const { return password_; }
    std::filesystem::path ca_file() const { return dir_ / "pki" / "ca.pem"; }
    // A CA that signed nothing this server presents.
    std::filesystem::path other_ca_file() const { return dir_ / "pki" / "other-ca.pem"; }
    // Both hosts share the same port, and the server certificate lists both addresses, so TLS
    // verifies on either origin.
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::string second_origin() const { return "https://127.0.0.2:" + std::to_string(port_); }
    std::string plain_base() const { return origin() + "/dav/"; }
    std::string nextcloud_base() const { return origin() + "/remote.php/dav/files/alice/"; }
    // kMailUser's tree, "@" escaped as a client sends it; Apache's answers write it unescaped.
    std::string nextcloud_mail_base() const { return origin() + "/remote.php/dav/files/alice%40example.com/"; }
    // The plain tree again, sent at 64 KiB/s: a download that is still running when a case stops it.
    std::string slow_base() const { return origin() + "/slow/"; }
    // Answers 301 to the second host's /dav/.
    std::string moved_url() const { return origin() + "/moved/"; }
    std::filesystem::path second_host_log() const { return dir_ / "logs" / "second-host.log"; }
    std::filesystem::path error_log() const { return dir_ / "logs" / "error.log"; }
    std::filesystem::path plain_tree() const { return dir_ / "trees" / "plain"; }
    std::filesystem::path nextcloud_tree() const { return dir_ / "trees" / "nextcloud"; }
    std::filesystem::path mail_tree() const { return dir_ / "trees" / "mail"; }

    // A file in a tree, owned by the user Apache serves as so it may move or delete it.
    bool put_file(const std::filesystem::path& tree, std::string_view rel, std::string_view content) const {
        auto p = tree / rel;
        std::error_code ec;
        std::filesystem::create_directories(p.parent_path(), ec);
        if (!apache_detail::write_text(p, content)) return false;
        give_to_server(p);
        return true;
    }

    // Whether `name` is an executable in PATH.
    static bool has_program(std::string_view name) {
        const char* path = std::getenv("PATH");
        std::string_view rest = path ? path : "/usr/bin:/bin";
        while (!rest.empty()) {
            auto colon = rest.find(':');
            auto dir = rest.substr(0, colon);
            if (!dir.empty() && ::access((std::string(dir) + "/" + std::string(name)).c_str(), X_OK) == 0) return true;
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        return false;
    }

    // Calling stop again does nothing, because pid_ is reset below.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // With WNOHANG, waitpid returns 0 while the child still runs; a reap or an error ends the
        // loop. The child is checked every 10 ms for up to 5 s.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                // Its workers share its group; the group is still ours while the parent is unreaped.
                ::kill(-pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The destructor calls stop again after an explicit stop; this reset makes that second
        // call a no-op.
        pid_ = -1;
    }

private:
    ApacheFixture() = default;

    // Acts only when uid_ is set, which happens only when running as root. lchown changes a
    // symlink itself rather than its target.
    void give_to_server(const std::filesystem::path& p) const {
        if (uid_) {
            if (::lchown(p.c_str(), *uid_, *gid_) != 0) {
            }
        }
    }

    // Order matters here: uid_ and gid_ are set first because give_to_server reads them for the
    // folders, and big_file_bytes_ is set before reset_trees writes big.bin.
    std::expected<void, std::string> prepare(const ApacheOptions& opt) {
        namespace fs = std::filesystem;
        using apache_detail::run;
        std::error_code ec;
        // Only root can hand files to another user, so other users run Apache as themselves and
        // skip all ownership changes.
        if (::geteuid() == 0) {
            const passwd* pw = ::getpwnam("nobody");
            const group* gr = ::getgrnam("nogroup");
            if (!pw || !gr) return std::unexpected("running as root without a nobody/nogroup to serve as");
            uid_ = pw->pw_uid;
            gid_ = gr->gr_gid;
        }
        // The server's user must traverse to the trees and the password file.
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec, ec);
        // These folders stay with the test user. The ones below are given to the server, which
        // writes to the trees and the lock folder.
        for (auto sub : {"pki", "logs", "run", "conf"}) fs::create_directory(dir_ / sub, ec);
        for (auto sub : {"trees", "trees/plain", "trees/nextcloud", "trees/mail", "lock", "auth"}) {
            fs::create_directory(dir_ / sub, ec);
            give_to_server(dir_ / sub);
        }
        auto log = dir_ / "logs" / "setup.log";
        auto pki = dir_ / "pki";

        // P-256 keys. -nodes leaves them unencrypted, so Apache starts without asking for a
        // passphrase.
        const std::vector<std::string> ec_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        // Makes a self-signed CA valid for 3 days, marked CA:TRUE and limited to signing
        // certificates and CRLs.
        auto self_signed = [&](const std::string& name, const std::string& cn) {
            std::vector<std::string> a = {"openssl", "req", "-x509"};
            a.insert(a.end(), ec_key.begin(), ec_key.end());
            a.insert(a.end(), {"-keyout", (pki / (name + ".key")).string(), "-out", (pki / (name + ".pem")).string(),
                               "-days", "3", "-subj", "/CN=" + cn, "-addext", "basicConstraints=critical,CA:TRUE",
                               "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
            return run(a, log);
        };
        if (auto r = self_signed("ca", "Files Test CA"); !r) return r;
        // The second CA signs nothing; it is there for other_ca_file, a trust anchor that must
        // fail against this server.
        if (auto r = self_signed("other-ca", "Files Untrusted CA"); !r) return r;
        // The subjectAltName lists both loopback addresses, which is what lets the second host
        // verify as well.
        if (!apache_detail::write_text(pki / "server.ext",
                                       "subjectAltName=IP:127.0.0.1,IP:127.0.0.2\n"
                                       "basicConstraints=CA:FALSE\n"
                                       "keyUsage=critical,digitalSignature\n"
                                       "extendedKeyUsage=serverAuth\n"))
            return std::unexpected("cannot write the certificate extensions");
        {
            // A key and signing request for the server, which the next step signs with the test
            // CA.
            std::vector<std::string> a = {"openssl", "req"};
            a.insert(a.end(), ec_key.begin(), ec_key.end());
            a.insert(a.end(), {"-keyout", (pki / "server.key").string(), "-out", (pki / "server.csr").string(),
                               "-subj", "/CN=127.0.0.1"});
            if (auto r = run(a, log); !r) return r;
        }
        // -CAcreateserial creates the serial file that openssl x509 needs on a CA's first signing.
        if (auto r = run({"openssl", "x509", "-req", "-in", (pki / "server.csr").string(), "-CA",
                          (pki / "ca.pem").string(), "-CAkey", (pki / "ca.key").string(), "-CAcreateserial", "-out",
                          (pki / "server.pem").string(), "-days", "3", "-extfile", (pki / "server.ext").string()},
                         log);
            !r)
            return r;

        // A fresh password per fixture: "pw-" plus 24 hex digits.
        password_ = "pw-" + apache_detail::random_hex(12);
        // -i: the password on stdin, not in the process list.
        if (auto r = run({"htpasswd", "-c", "-i", "-m", (dir_ / "auth" / "htpasswd").string(), std::string(kUser)},
                         log, password_ + "\n");
            !r)
            return std::unexpected("htpasswd (apache2-utils) failed");
        // Without -c the second user is added to the file made above; -c would rewrite it and drop
        // alice.
        if (auto r = run({"htpasswd", "-i", "-m", (dir_ / "auth" / "htpasswd").string(), std::string(kMailUser)}, log,
                         password_ + "\n");
            !r)
            return std::unexpected("htpasswd (apache2-utils) failed");
        // Handed to the server only after both users are added.
        give_to_server(dir_ / "auth" / "htpasswd");

        // Stored because reset_trees, which may run again later, reads the size from here.
        big_file_bytes_ = opt.big_file_bytes;
        if (!reset_trees()) return std::unexpected("cannot fill the trees");
        return {};
    }

public:
    // Both trees back to their first contents, whatever a case did to them.
    bool reset_trees() const {
        // Each of the three trees is emptied and then refilled. Errors from listing or removing
        // are ignored, so the result is judged only by the writes.
        for (auto tree : {plain_tree(), nextcloud_tree(), mail_tree()}) {
            std::error_code ec;
            for (auto& e : std::filesystem::directory_iterator(tree, ec)) std::filesystem::remove_all(e.path(), ec);
            for (auto& n : awkward_names())
                if (!put_file(tree, n, "contents of " + n + "\n")) return false;
            if (!put_file(tree, "sub/inner.txt", "inside the subfolder\n")) return false;
            // The subfolder was created by put_file without being handed over, so it is handed
            // over here.
            give_to_server(tree / "sub");
            // big.bin is written by write_big, not put_file, and so is handed over separately.
            if (!write_big(tree / "big.bin", big_file_bytes_)) return false;
            give_to_server(tree / "big.bin");
        }
        return true;
    }

private:

    // Not compressible, not repeating: a counter through a cheap mixer.
    static bool write_big(const std::filesystem::path& p, std::uint64_t bytes) {
        // Each block holds 16,384 words, or 131,072 bytes; only the last block is cut short. The
        // default 5,242,880 bytes are exactly 40 full blocks.
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        std::vector<std::uint64_t> block(1 << 14);
        // The counter keeps running across blocks, so no block repeats an earlier one.
        std::uint64_t x = 0x9e3779b97f4a7c15ull;
        while (bytes > 0) {
            for (auto& w : block) {
                x += 0x9e3779b97f4a7c15ull;
                std::uint64_t z = x;
                z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
                z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
                w = z ^ (z >> 31);
            }
            // Writes a whole block or whatever is left, whichever is smaller, so bytes reaches
            // exactly 0 and the loop ends.
            auto n = std::min<std::uint64_t>(bytes, block.size() * sizeof(std::uint64_t));
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
            bytes -= n;
        }
        return static_cast<bool>(out.flush());
    }

    // Reads port_, so it must run after launch has stored the chosen port.
    std::string config() const {
        auto d = dir_.string();
        std::string p = std::to_string(port_);
        std::string m(kModules);
        std::ostringstream c;
        c << "ServerRoot \"" << d << "\"\n"
          << "PidFile \"" << d << "/run/apache.pid\"\n"
          << "DefaultRuntimeDir \"" << d << "/run\"\n"
          << "ErrorLog \"" << d << "/logs/error.log\"\n"
          << "LogLevel warn\n"
          << "ServerName 127.0.0.1\n"
          << "Listen 127.0.0.1:" << p << "\nListen 127.0.0.2:" << p << "\n";
        // Each LoadModule sits inside an IfModule guard, so a module that is already loaded or
        // built in is not loaded a second time.
        for (auto mod : {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic", "dav",
                         "dav_fs", "ssl", "alias", "log_config", "mime", "unixd", "socache_shmcb", "env", "ratelimit"})
            c << "<IfModule !" << mod << "_module>\n  LoadModule " << mod << "_module \"" << m << "/mod_" << mod
              << ".so\"\n</IfModule>\n";
        // The User and Group lines appear only when running as root, matching the ownership that
        // give_to_server applies.
        if (uid_) c << "User nobody\nGroup nogroup\n";
        // A small worker pool: one server process at start, and at most 32 requests served at
        // once.
        c << "StartServers 1\nServerLimit 2\nThreadsPerChild 16\nMaxRequestWorkers 32\n"
          << "MinSpareThreads 4\nMaxSpareThreads 32\n"
          << "TypesConfig /etc/mime.types\n"
          << "DavLockDB \"" << d << "/lock/DavLock\"\n"
          << "SSLSessionCache \"shmcb:" << d << "/run/ssl_cache(512000)\"\n"
          << "LogFormat \"%h %m %U%q %>s\" plain\n"
          << "LogFormat \"%h %m %U%q %>s auth=%{Authorization}i\" withauth\n"
          << "<Directory />\n  AllowOverride None\n  Require all denied\n</Directory>\n"
          << "<Directory \"" << d << "/trees\">\n"
          << "  Dav On\n  Options None\n  AuthType Basic\n  AuthName \"Files test\"\n"
          << "  AuthBasicProvider file\n  AuthUserFile \"" << d << "/auth/htpasswd\"\n  Require valid-user\n"
          << "</Directory>\n";
        // Both virtual hosts use the same certificate and key.
        auto tls = [&] {
            return "  SSLEngine on\n  SSLCertificateFile \"" + d + "/pki/server.pem\"\n  SSLCertificateKeyFile \"" + d +
                   "/pki/server.key\"\n";
        };
        // The first host carries every alias, the redirect and the rate limit. The second serves
        // only /dav/ and logs each request's Authorization header.
        c << "<VirtualHost 127.0.0.1:" << p << ">\n  ServerName 127.0.0.1:" << p << "\n"
          << tls() << "  CustomLog \"" << d << "/logs/access.log\" plain\n"
          << "  Redirect 301 /moved/ https://127.0.0.2:" << p << "/dav/\n"
          << "  Alias /dav/ \"" << d << "/trees/plain/\"\n"
          << "  Alias /slow/ \"" << d << "/trees/plain/\"\n"
          << "  <Location /slow/>\n    SetOutputFilter RATE_LIMIT\n    SetEnv rate-limit 64\n  </Location>\n"
          << "  Alias /remote.php/dav/files/alice/ \"" << d << "/trees/nextcloud/\"\n"
          << "  Alias /remote.php/dav/files/" << kMailUser << "/ \"" << d << "/trees/mail/\"\n"
          << "</VirtualHost>\n"
          << "<VirtualHost 127.0.0.2:" << p << ">\n  ServerName 127.0.0.2:" << p << "\n"
          << tls() << "  CustomLog \"" << d << "/logs/second-host.log\" withauth\n"
          << "  Alias /dav/ \"" << d << "/trees/plain/\"\n"
          << "</VirtualHost>\n";
        return c.str();
    }

    // The PidFile names our child: the server we stop is the one that serves.
    std::expected<void, std::string> check_pid_file() {
        // An empty or missing pid file passes; only a pid file that names a different process
        // fails.
        auto text = apache_detail::read_text(dir_ / "run" / "apache.pid");
        // strtol parses the leading digits, so a trailing newline in the file does no harm.
        if (!text.empty() && std::strtol(text.c_str(), nullptr, 10) != pid_) {
            stop();
            return std::unexpected("Apache's PidFile names another process than the one started");
        }
        return {};
    }

    // Each attempt picks a new port and rewrites the config, so a retry after a port clash starts
    // fresh.
    std::expected<void, std::string> launch() {
        namespace fs = std::filesystem;
        using namespace std::chrono;
        std::uint16_t port = 0;
        // The error text contains "in use", so start will try again.
        if (!apache_detail::can_bind("127.0.0.1", 0, &port) || !apache_detail::can_bind("127.0.0.2", port))
            return std::unexpected("no free port: address in use");
        port_ = port;
        auto conf = dir_ / "conf" / "apache.conf";
        if (!apache_detail::write_text(conf, config())) return std::unexpected("cannot write the Apache config");
        std::error_code ec;
        // Old logs are removed so a failure report, and the second host's log that tests read,
        // hold only this attempt's lines.
        fs::remove(second_host_log(), ec);
        auto out = dir_ / "logs" / "apache.out";
        fs::remove(out, ec);
        fs::remove(error_log(), ec);
        // -DFOREGROUND keeps Apache as this process's child. Its own process group lets stop kill
        // its workers together with it.
        auto child = apache_detail::spawn({std::string(kApache), "-f", conf.string(), "-DFOREGROUND"}, out,
                                          std::nullopt, true);
        if (!child) return std::unexpected(child.error());
        pid_ = child->pid;
        auto deadline = steady_clock::now() + seconds(10);
        while (steady_clock::now() < deadline) {
            int status = 0;
            // If the child has already exited, its output and the error log become the failure
            // text.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                auto why = apache_detail::read_text(out) + apache_detail::read_text(error_log());
                return std::unexpected("Apache did not start: " + why);
            }
            // Both addresses must accept connections before the server counts as up.
            if (apache_detail::can_connect("127.0.0.1", port_) && apache_detail::can_connect("127.0.0.2", port_)) {
                // Connections queue until a worker takes them; where curl is at hand, a TLS request
                // also proves the certificate chain and a serving worker (no credentials sent).
                if (!has_program("curl")) return check_pid_file();
                // Without -f, curl exits 0 on any HTTP answer, so the expected unauthenticated
                // refusal still counts as a completed TLS exchange.
                auto r = apache_detail::run({"curl", "-s", "-o", "/dev/null", "--max-time", "5", "--cacert",
                                             ca_file().string(), plain_base()},
                                            dir_ / "logs" / "setup.log");
                if (r) return check_pid_file();
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
        // On timeout the child is stopped, so no server is left running after a failed launch.
        stop();
        return std::unexpected("Apache did not answer within 10 s: " + apache_detail::read_text(error_log()));
    }

    std::filesystem::path dir_;
    std::string password_;
    // Set on each launch attempt, and read by config and every origin.
    std::uint16_t port_ = 0;
    std::uint64_t big_file_bytes_ = 0;
    // Is -1 whenever no child is running; stop and launch's exit check both keep it that way.
    pid_t pid_ = -1;
    // uid_ and gid_ are set only when running as root; give_to_server and config use them for that
    // case alone.
    std::optional<uid_t> uid_;
    std::optional<gid_t> gid_;
};

}  // namespace files::testing
