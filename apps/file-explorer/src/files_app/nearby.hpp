#pragma once
// The Nearby Send menus and sheets as data, built from the client's model.
#include <span>

#include "files_app/menus.hpp"
#include "files_app/sheet.hpp"
#include "nearby_send/nearby.hpp"

namespace files::app::nearby_ui {

// One "Send to …" item per device given (the online ones, in the reply's order).
menus::Menu device_chooser(std::span<const nearby::Device> devices);
// Headed "Choose where to save": the two accept items per destination, then Decline, all for this
// one transfer.
menus::Menu destination_menu(const nearby::Id& transfer, std::span<const nearby::Destination> destinations);
Sheet offer_sheet(const nearby::TransferStatus& t, std::size_t destination_count);
Sheet failure_sheet(const nearby::TransferStatus& t);

}  // namespace files::app::nearby_ui
