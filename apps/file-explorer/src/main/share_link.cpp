#include "main/share_link.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "model/utf8.hpp"

namespace files::startup {

std::expected<std::string, std::string_view> share_link_from_bytes(std::string bytes) {
    if (bytes.size() > kShareLinkMax) return std::unexpected("files-received-link-too-large");
    if (!text::is_valid_utf8(bytes)) return std::unexpected("files-received-link-invalid-text");
    while (!bytes.empty() && (bytes.back() == '\r' || bytes.back() == '\n')) bytes.pop_back();
    if (bytes.empty()) return std::unexpected("files-received-link-empty");
    return bytes;
}

std::expected<std::string, std::string_view> read_share_link(int fd, std::chrono::milliseconds deadline) {
    constexpr size_t limit = kShareLinkMax + 1;
    if (fd < 0) return std::unexpected("files-received-link-read-failed");
    const auto give_up = std::chrono::steady_clock::now() + deadline;
    // Waits until the descriptor has something (or its end) to read; false once the deadline
    // has passed, however steadily a writer trickles.
    auto readable = [&] {
        for (;;) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd, POLLIN, 0};
            int n = ::poll(&p, 1, int(std::min<long long>(left.count(), 60'000)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || (n > 0 && (p.revents & POLLNVAL))) return false;
            if (n > 0) return true;
        }
    };
    std::string buf;
    // A small probe first, then reads that double while they keep filling up.
    size_t chunk = 32;
    bool probed = false;
    while (buf.size() < limit) {
        size_t want = std::min(chunk, limit - buf.size());
        size_t old = buf.size();
        if (!readable()) return std::unexpected("files-received-link-read-failed");
        buf.resize(old + want);
        ssize_t n = ::read(fd, buf.data() + old, want);
        if (n < 0) {
            buf.resize(old);
            // EAGAIN: a descriptor left non-blocking by whoever gave it to us, woken for nothing.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return std::unexpected("files-received-link-read-failed");
        }
        buf.resize(old + size_t(n));
        if (n == 0) break;
        if (!probed) {
            probed = true;
            chunk = 8192;
        } else if (size_t(n) == want) {
            chunk *= 2;
        }
    }
    return share_link_from_bytes(std::move(buf));
}

bool has_share_stdin_flag(const std::vector<std::string>& raw_args) {
    for (const auto& a : raw_args)
        if (a == "--open-share-stdin") return true;
    return false;
}

}  // namespace files::startup
