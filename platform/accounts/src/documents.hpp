#pragma once
// The account files' common reading and writing: bounded, never following a final link, each
// write a new 0600 file renamed over the old one inside a 0700 folder.
#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace accounts::detail {

enum class Privacy : bool { Any, UserOnly };

// The document at `path` when it is a regular file of at most kMaxFileBytes holding a JSON
// object with "schema_version": 1; nothing otherwise.
std::optional<nlohmann::json> read_document(const std::filesystem::path& path, Privacy privacy = Privacy::Any);

// `folder` (and `root` above it) made 0700 when missing; refused when it is not a folder of this
// user or others may write to it.
std::expected<void, std::string> ensure_folder(const std::filesystem::path& root, const std::filesystem::path& folder);

// `text` becomes the whole file at `path`, mode 0600.
std::expected<void, std::string> write_document(const std::filesystem::path& path, std::string_view text);

// Invalid sequences become U+FFFD.
std::string valid_utf8(std::string_view text);
bool is_utf8(std::string_view text);

}  // namespace accounts::detail
