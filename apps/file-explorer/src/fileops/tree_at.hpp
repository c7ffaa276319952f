#pragma once
// Tree copy and removal relative to open folders, for the transfer steps that must keep working
// on the folders they opened whatever happens to the paths meanwhile.
#include "fileops/transfer.hpp"

#include <expected>

namespace files::fileops::detail {

// Copies the entry `name` of `src_parent` to `dst_name` in `dst_parent`, which must not exist.
// On failure whatever the copy created is removed again (as far as it can be).
std::expected<void, int> copy_at(int src_parent, const char* name, int dst_parent, const char* dst_name,
                                 const TransferControl* control);

// Removes the entry `name` of `parent` and everything below it; "not found" is success.
std::expected<void, int> remove_at(int parent, const char* name);

}  // namespace files::fileops::detail
