#pragma once
// File drags between this window and the desktop.
#include <filesystem>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace orvo_ui::dnd {

// Hands the paths to the desktop as an ordinary file drag (text/uri-list of file:// URIs). The
// drag starts once the current event has been handled, while the pointer button is still held,
// and runs until the receiver drops or refuses; the window keeps drawing meanwhile. False when
// no window can carry a drag (offscreen, no paths).
bool start_file_drag(const std::vector<std::filesystem::path>& paths);

// A file:// URI for a local path, and back (percent-encoding as RFC 8089 and the XDND
// convention expect); nothing for a URI that is not a local file.
std::string file_uri(const std::filesystem::path& p);
std::optional<std::filesystem::path> path_from_uri(std::string_view uri);

// The URIs of a text/uri-list, without its comment lines and line ends.
std::vector<std::string> parse_uri_list(std::string_view text);

}  // namespace orvo_ui::dnd
