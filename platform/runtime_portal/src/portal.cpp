/*
 * Opens a connection to a named local service after checking that both portal folders belong to
 * this user and are not writable by group or others. Each returned descriptor is kept in a
 * process-wide map keyed by name, so the next call for that name closes it. The connect is
 * non-blocking so that a full backlog fails at once, and the descriptor is switched back to
 * blocking before it is handed out.
 */
#include "runtime_portal/portal.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace runtime_portal {

namespace {

bool valid_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

// Ours alone: a real folder of this user that nobody else may write into.
bool private_folder(const std::string& path) {
    struct stat st {};
    // lstat, not stat, so a symbolic link is seen as a link and refused instead of followed.
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int connect_to(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return -1;
    // addr{} already zeroed sun_path, and the size check left room, so the copied path stays
    // terminated.
    path.copy(addr.sun_path, path.size());
    // Non-blocking, so a service whose backlog is full is "not there" rather than a hang.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::mutex kept_mutex;
std::map<std::string, int, std::less<>>& kept() {
    static std::map<std::string, int, std::less<>> m;
    return m;
}

}  // namespace

std::optional<int> service_fd(std::string_view name) {
    if (!valid_name(name)) return std::nullopt;
    std::lock_guard lock(kept_mutex);
    auto& m = kept();
    // The old descriptor is closed before any check, so even a call that then fails releases it.
    if (auto it = m.find(name); it != m.end()) {
        ::close(it->second);
        m.erase(it);
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return std::nullopt;
    std::string orvo = std::string(runtime) + "/orvo";
    std::string portal = orvo + "/portal";
    if (!private_folder(orvo) || !private_folder(portal)) return std::nullopt;
    int fd = connect_to(portal + "/" + std::string(name));
    if (fd < 0) return std::nullopt;
    m.emplace(std::string(name), fd);
    return fd;
}

}  // namespace runtime_portal
