#include <orvo_ui/dnd.hpp>

namespace orvo_ui::dnd {

// Placeholders until the window host carries drags.
bool start_file_drag(const std::vector<std::filesystem::path>&) { return false; }
std::string file_uri(const std::filesystem::path& p) { return "file://" + p.native(); }
std::optional<std::filesystem::path> path_from_uri(std::string_view uri) {
    if (!uri.starts_with("file://")) return std::nullopt;
    return std::filesystem::path(std::string(uri.substr(7)));
}

}  // namespace orvo_ui::dnd
