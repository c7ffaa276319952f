#pragma once
// The availability panel and the destructive-eviction confirmation as sheets.
#include <optional>
#include <vector>

#include "files_app/sheet.hpp"
#include "model/availability.hpp"

namespace files::app {

// None when the entry has no availability projection.
std::optional<Sheet> availability_sheet(const model::FolderEntry& e);
// Holds the pending list in its confirm command; closing the sheet discards it.
Sheet destructive_eviction_sheet(std::vector<model::PendingEviction> pending);

}  // namespace files::app
