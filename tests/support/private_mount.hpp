#pragma once
// Mounts for tests, made in a mount namespace of the test process: the tools the test runs
// inherit them, other processes (tests running beside this one) never see them, and they never
// outlive the process, even when it dies.
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace files::testing {

class PrivateMount {
public:
    // A tmpfs at `point` with these mount options, or a bind mount of `bind_from` there.
    explicit PrivateMount(const std::filesystem::path& point, std::string_view options = "mode=1777,size=16m",
                          const std::optional<std::filesystem::path>& bind_from = {})
        : point_(point) {
        std::filesystem::create_directories(point);
        static const std::string ns_failure = [] {
            if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
            if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return std::string("private mounts: ") + std::strerror(errno);
            return std::string();
        }();
        if (!ns_failure.empty()) {
            why_ = ns_failure;
            return;
        }
        std::string opts(options);
        int r = bind_from ? ::mount(bind_from->c_str(), point.c_str(), nullptr, MS_BIND, nullptr)
                          : ::mount("files-test", point.c_str(), "tmpfs", 0, opts.c_str());
        if (r != 0) {
            why_ = std::string("mount: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~PrivateMount() {
        if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
    }
    PrivateMount(const PrivateMount&) = delete;
    PrivateMount& operator=(const PrivateMount&) = delete;

    bool ok() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::filesystem::path& path() const { return point_; }
    std::filesystem::path operator/(std::string_view rel) const { return point_ / rel; }

private:
    std::filesystem::path point_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace files::testing
