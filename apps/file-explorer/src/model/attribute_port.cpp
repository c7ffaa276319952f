/*
 * Connects the attribute port to the real file system: SystemPort forwards each of its four calls,
 * by path or by descriptor, to the matching sys function with the same arguments and returns that
 * result unchanged. system() hands out one function-local static instance, created on first use
 * and shared by every caller.
 */
#include "model/attribute_port.hpp"

#include "model/sys.hpp"

namespace files::model {

namespace {

class SystemPort final : public AttributePort {
public:
    std::expected<std::string, int> get(const std::filesystem::path& p, const char* name,
                                        std::size_t max_bytes) override {
        return sys::get_attribute(p, name, max_bytes);
    }
    std::expected<std::string, int> get(int fd, const char* name, std::size_t max_bytes) override {
        return sys::get_attribute(fd, name, max_bytes);
    }
    std::expected<void, int> set(const std::filesystem::path& p, const char* name, std::string_view value) override {
        return sys::set_attribute(p, name, value);
    }
    std::expected<void, int> set(int fd, const char* name, std::string_view value) override {
        return sys::set_attribute(fd, name, value);
    }
};

}  // namespace

AttributePort& AttributePort::system() {
    static SystemPort port;
    return port;
}

}  // namespace files::model
