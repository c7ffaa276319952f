#pragma once
// Where collaboration requests meet the file system: every attribute the window writes to the
// sync service, and every read of a transport, goes through a port, so tests can stand in for the
// service (answer, refuse with any errno, hold a call) without a service running.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace files::model {

class AttributePort {
public:
    virtual ~AttributePort() = default;
    // The value, at most max_bytes long (a longer one fails with E2BIG), or the errno. By path the
    // final symbolic link is not followed.
    virtual std::expected<std::string, int> get(const std::filesystem::path& p, const char* name,
                                                std::size_t max_bytes) = 0;
    virtual std::expected<std::string, int> get(int fd, const char* name, std::size_t max_bytes) = 0;
    // Creates or replaces the attribute; the errno on failure.
    virtual std::expected<void, int> set(const std::filesystem::path& p, const char* name, std::string_view value) = 0;
    virtual std::expected<void, int> set(int fd, const char* name, std::string_view value) = 0;

    // The file system itself.
    static AttributePort& system();
};

}  // namespace files::model
