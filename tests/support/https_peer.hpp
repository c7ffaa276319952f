/*
 * Serves scripted HTTPS replies on a loopback port picked by the kernel, for client tests. One
 * thread accepts connections one at a time: each gets a TLS handshake, then its request is read up
 * to the end of the headers plus any Content-Length body, recorded, and answered with the front
 * queued PeerReply. The reply queue and the request log are shared between the test thread and the
 * server thread under one mutex, so script() may be called before or between connections.
 * Destruction signals an eventfd that every wait also polls, then joins the thread.
 */
#pragma once
// A scripted HTTPS server on 127.0.0.1 for client tests: each connection gets the next scripted
// reply as raw bytes (status line, headers, body), optionally chunked, dripped or never sent.
// Certificates come from a CA made once per process with the openssl command line tool.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace files::testing {

// A CA and a certificate for 127.0.0.1 signed by it, in a folder removed at exit.
struct PeerCertificates {
    std::filesystem::path ca;    // the CA's certificate (what SSL_CERT_FILE names)
    std::filesystem::path cert;  // the server's certificate
    std::filesystem::path key;

    // Set 0, which the constructor uses by default.
    static const PeerCertificates& trusted() { return make(0); }
    // Another CA the client does not trust.
    static const PeerCertificates& untrusted() { return make(1); }

private:
    // The first call makes both sets in one temporary folder, and later calls return the stored
    // entries; `which` must be 0 or 1. If openssl fails, the exception leaves the once_flag unset,
    // so a later call tries again.
    static const PeerCertificates& make(int which) {
        static std::once_flag once;
        static std::filesystem::path dir;
        static PeerCertificates sets[2];
        std::call_once(once, [] {
            char tmpl[] = "/tmp/https-peer-XXXXXX";
            if (!::mkdtemp(tmpl)) std::abort();
            dir = tmpl;
            std::ofstream(dir / "leaf.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n";
            for (int i = 0; i < 2; ++i) {
                std::string n = std::to_string(i), d = dir.string();
                // Per set n: a self-signed CA n, then a key and request for leaf n, then leaf n
                // signed by CA n. Leaf 1 therefore chains only to ca1.pem, which a client trusting
                // ca0.pem rejects.
                std::string cmd =
                    "cd '" + d + "' && "
                    "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca" + n +
                    ".key -out ca" + n + ".pem -days 2 -subj '/CN=Peer Test CA " + n +
                    "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign && "
                    "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout leaf" + n +
                    ".key -out leaf" + n + ".csr -subj /CN=127.0.0.1 && "
                    "openssl x509 -req -in leaf" + n + ".csr -CA ca" + n + ".pem -CAkey ca" + n +
                    ".key -CAcreateserial -out leaf" + n + ".pem -days 2 -extfile leaf.ext";
                // Output is discarded; any nonzero exit of the command chain throws.
                if (std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("openssl failed");
                sets[i] = {dir / ("ca" + n + ".pem"), dir / ("leaf" + n + ".pem"), dir / ("leaf" + n + ".key")};
            }
            // Registered once, inside call_once, so the folder is removed a single time at exit.
            std::atexit([] {
                std::error_code ec;
                std::filesystem::remove_all(dir, ec);
            });
        });
        return sets[which];
    }
};

struct PeerReply {
    std::string head;                 // status line and headers, ending in "\r\n\r\n"
    std::string body;                 // sent after the head
    // Streamed from a reused 1 MiB block, so a test can ask for gigabytes without holding them.
    std::uint64_t filler = 0;         // then this many more body bytes ('x'), without holding them
    bool chunked = false;             // body and filler sent as HTTP chunks
    std::chrono::milliseconds drip{0};  // body bytes one at a time, this far apart
    bool silent = false;              // reads the request, then never answers
    std::function<void()> before_answer;  // run on the peer's thread once the request is in

    // extra_headers go straight before Content-Length, so each must end in "\r\n". Example:
    // status(404, "Not Found") gives "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection:
    // close\r\n\r\n".
    static PeerReply status(int code, std::string reason, std::string extra_headers = {}, std::string body = {}) {
        PeerReply r;
        r.head = "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n" + extra_headers +
                 "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        r.body = std::move(body);
        return r;
    }
};

class HttpsPeer {
public:
    explicit HttpsPeer(const PeerCertificates& certs = PeerCertificates::trusted()) {
        ::signal(SIGPIPE, SIG_IGN);
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, certs.cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, certs.key.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("peer TLS set-up failed");
        // The address's port is left zero, so bind lets the kernel choose one; getsockname reads
        // it back into port_.
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 8) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("peer socket set-up failed");
        port_ = ntohs(a.sin_port);
        // The stop signal: one write makes it readable for every later poll.
        stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { serve(); });
    }
    // The write comes before join so that blocked waits wake up; the sockets and context are freed
    // only after join, because the thread uses them.
    ~HttpsPeer() {
        std::uint64_t one = 1;
        [[maybe_unused]] auto w = ::write(stop_fd_, &one, sizeof one);
        thread_.join();
        ::close(listen_);
        ::close(stop_fd_);
        SSL_CTX_free(ctx_);
    }
    HttpsPeer(const HttpsPeer&) = delete;
    HttpsPeer& operator=(const HttpsPeer&) = delete;

    int port() const { return port_; }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

    // Replies for the next connections, in order; a connection with none left gets a 500.
    void script(std::vector<PeerReply> replies) {
        std::lock_guard lock(mutex_);
        for (auto& r : replies) replies_.push_back(std::move(r));
    }
    // Each request as received: head and body.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int connections() const { return connections_.load(); }

private:
    // With a timeout it doubles as the pause between dripped bytes, returning early and true if
    // stop arrives.
    bool stopping(int timeout_ms = 0) const {
        pollfd p{stop_fd_, POLLIN, 0};
        return ::poll(&p, 1, timeout_ms) > 0;
    }

    void serve() {
        for (;;) {
            pollfd p[2] = {{listen_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
            // A failed poll (for example one interrupted by a signal) is retried.
            if (::poll(p, 2, -1) < 0) continue;
            if (p[1].revents) return;
            int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Counts every accepted connection, including ones whose handshake then fails.
            ++connections_;
            handle(fd);
            ::close(fd);
        }
    }

    // Reads with a poll on the stop signal, so a client that never sends cannot hold the peer.
    bool wait_readable(int fd) const {
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        // Also gives up after 10 seconds without data, which ends that connection.
        return ::poll(p, 2, 10'000) > 0 && !p[1].revents;
    }

    void handle(int fd) {
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        // When the handshake fails (for example a client rejecting an untrusted certificate),
        // nothing is recorded and no scripted reply is used up.
        if (SSL_accept(ssl) == 1) {
            std::string request;
            if (read_request(ssl, fd, request)) {
                PeerReply reply;
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back(request);
                    // A reply is dequeued only after a complete request, so a connection that
                    // fails while reading leaves the script untouched.
                    if (replies_.empty()) {
                        reply = PeerReply::status(500, "No Script");
                    } else {
                        reply = std::move(replies_.front());
                        replies_.pop_front();
                    }
                }
                answer(ssl, reply);
            }
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
    }

    bool read_request(SSL* ssl, int fd, std::string& out) {
        char buf[16384];
        std::size_t head_end = std::string::npos;
        std::size_t want = 0;
        for (;;) {
            // Without a Content-Length, want stays 0 and the request is just its head. Bytes read
            // past the end are kept in out.
            if (head_end != std::string::npos && out.size() >= head_end + want) return true;
            // Records already decrypted inside SSL do not show on the socket, so polling while
            // some are pending could wait on data already here.
            if (SSL_pending(ssl) == 0 && !wait_readable(fd)) return false;
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) return false;
            out.append(buf, static_cast<std::size_t>(n));
            if (head_end == std::string::npos && (head_end = out.find("\r\n\r\n")) != std::string::npos) {
                head_end += 4;
                std::string lower = out.substr(0, head_end);
                for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                // 17 is the length of "\r\ncontent-length:", and stoull skips the space after it.
                // Example: "Content-Length: 12" sets want to 12.
                if (auto p = lower.find("\r\ncontent-length:"); p != std::string::npos)
                    want = std::stoull(lower.substr(p + 17));
                // as a server does: go on, the body is welcome
                if (lower.find("\r\nexpect: 100-continue") != std::string::npos && out.size() == head_end &&
                    !write_all(ssl, "HTTP/1.1 100 Continue\r\n\r\n", 25))
                    return false;
            }
        }
    }

    bool write_all(SSL* ssl, const char* p, std::size_t n) {
        while (n > 0) {
            int w = SSL_write(ssl, p, static_cast<int>(std::min<std::size_t>(n, 1 << 16)));
            if (w <= 0) return false;
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }

    bool send_body(SSL* ssl, const char* p, std::size_t n, const PeerReply& r) {
        if (n == 0) return true;
        // Dripping takes precedence: raw bytes are written one by one with no chunk size lines,
        // and a stop abandons the reply.
        if (r.drip.count() > 0) {
            for (std::size_t i = 0; i < n; ++i) {
                if (!write_all(ssl, p + i, 1) || stopping(static_cast<int>(r.drip.count()))) return false;
            }
            return true;
        }
        if (r.chunked) {
            char size[32];
            // The chunk size is written in hex: n = 4096 gives "1000\r\n".
            int len = std::snprintf(size, sizeof size, "%zx\r\n", n);
            return write_all(ssl, size, static_cast<std::size_t>(len)) && write_all(ssl, p, n) && write_all(ssl, "\r\n", 2);
        }
        return write_all(ssl, p, n);
    }

    void answer(SSL* ssl, const PeerReply& r) {
        // Runs after the request is recorded and the reply dequeued, before any byte is sent.
        if (r.before_answer) r.before_answer();
        if (r.silent) {
            // until the client gives up (its close reads as readable) or the peer stops
            pollfd p[2] = {{SSL_get_fd(ssl), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
            ::poll(p, 2, -1);
            return;
        }
        if (!write_all(ssl, r.head.data(), r.head.size())) return;
        if (!send_body(ssl, r.body.data(), r.body.size(), r)) return;
        std::string block(1 << 20, 'x');
        // Example: a filler of 2.5 MiB goes out as 1 MiB, 1 MiB, then 0.5 MiB, each its own chunk
        // when chunked.
        for (std::uint64_t left = r.filler; left > 0;) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
            if (!send_body(ssl, block.data(), n, r)) return;
            left -= n;
        }
        // The terminating zero-size chunk, after the body and all filler.
        if (r.chunked) write_all(ssl, "0\r\n\r\n", 5);
    }

    SSL_CTX* ctx_ = nullptr;
    int listen_ = -1;
    int stop_fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    // Consumed from the front by the server thread; written by script() under mutex_.
    std::deque<PeerReply> replies_;
    std::vector<std::string> requests_;
    std::atomic<int> connections_{0};
};

}  // namespace files::testing
