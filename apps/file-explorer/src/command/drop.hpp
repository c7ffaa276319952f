#pragma once
// Dropping entries on a folder: which of them the drop leaves alone, what it says afterwards,
// and what a drop from another application may bring in.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fileops/transfer.hpp"

namespace files::command {

using std::filesystem::path;

enum class DropSkip {
    AlreadyThere,       // its parent is the destination
    IsDestination,      // it is the destination itself
    DestinationInside,  // the destination lies inside it
};

// Why a drop onto `destination` leaves the item alone, if it does. A copy into the item's own
// folder makes a numbered duplicate, so only a move skips AlreadyThere.
std::optional<DropSkip> drop_skip(const path& item, const path& destination, fileops::TransferMode mode);

// The dragged items a drop transfers, in order; the skipped ones count neither as done nor failed.
std::vector<path> drop_items(const std::vector<path>& dragged, const path& destination, fileops::TransferMode mode);

// The status after a drop of `done` items onto `destination`, `failed` of them failed.
std::string drop_summary(fileops::TransferMode mode, std::size_t done, std::size_t failed, const path& destination);

// A drop of URIs from another application: the local paths and how they come in. Refused (the
// message id) inside an archive, or when any URI is not a local file.
struct UriDrop {
    std::vector<path> items;
    fileops::TransferMode mode = fileops::TransferMode::Copy;
};
std::expected<UriDrop, std::string> plan_uri_drop(const std::vector<std::string>& uris, bool move,
                                                  bool inside_archive);

// Our own drag: a move, or a copy while Primary is held at the drop.
inline fileops::TransferMode drag_drop_mode(bool primary_held) {
    return primary_held ? fileops::TransferMode::Copy : fileops::TransferMode::Move;
}

}  // namespace files::command
