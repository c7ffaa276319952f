#pragma once
// The root widget's collaborative records: the record index read into the search catalogue a page
// per update, through the window's attribute port.
#include "files_app/files_app.hpp"
#include "model/record_index.hpp"

namespace files::app {

// Reads through whatever port the window holds now, so a port handed in after construction is
// the one every later step and reveal uses.
class WindowAttributePort final : public model::AttributePort {
public:
    explicit WindowAttributePort(const FileExplorerWidget& w) : w_(&w) {}
    std::expected<std::string, int> get(const std::filesystem::path& p, const char* name,
                                        std::size_t max_bytes) override {
        return w_->attribute_port().get(p, name, max_bytes);
    }
    std::expected<std::string, int> get(int fd, const char* name, std::size_t max_bytes) override {
        return w_->attribute_port().get(fd, name, max_bytes);
    }
    std::expected<void, int> set(const std::filesystem::path& p, const char* name, std::string_view value) override {
        return w_->attribute_port().set(p, name, value);
    }
    std::expected<void, int> set(int fd, const char* name, std::string_view value) override {
        return w_->attribute_port().set(fd, name, value);
    }

private:
    const FileExplorerWidget* w_;
};

struct FileExplorerWidget::Records {
    explicit Records(const FileExplorerWidget& w);
    WindowAttributePort port;
    model::CollaborativeSearch search;
};

}  // namespace files::app
