// Nearby Send in the window: requests handed to the toolkit on each update, replies applied as
// they arrive, the device chooser and destination menu at the pointer, the offer and failure sheets.
#include "files_app/nearby.hpp"

#include <algorithm>
#include <limits>

#include "files_app/app_id.hpp"
#include "files_app/files_app.hpp"
#include "i18n/i18n.hpp"

namespace files::app {

namespace nearby_ui {

namespace {

// Plural selection takes signed numbers.
std::int64_t capped(std::uint64_t n) {
    // Values above the largest int64 clamp to it, so a count of 2^64 - 1 becomes
    // 9223372036854775807 rather than turning negative.
    return std::int64_t(std::min<std::uint64_t>(n, std::uint64_t(std::numeric_limits<std::int64_t>::max())));
}

}  // namespace

menus::Menu device_chooser(std::span<const nearby::Device> devices) {
    menus::Menu m;
    // One action per device, all under one id. to_toolkit numbers the repeats so each stays
    // distinct, and each command names its device by id.
    for (const auto& d : devices)
        m.push_back(menus::Item::action(
            "files-nearby-send-to-device",
            i18n::tr_args("files-nearby-send-to-device", i18n::MessageArgs().set("device", d.name)),
            cmd::NearbySendTo{d.id}));
    return m;
}

menus::Menu destination_menu(const nearby::Id& transfer, std::span<const nearby::Destination> destinations) {
    menus::Menu m;
    // The heading: shown, never chosen.
    menus::Item title;
    // It has no command and enabled is off, so to_toolkit shows it disabled and no tag can run it.
    title.id = "files-nearby-choose-destination";
    title.label = i18n::tr("files-nearby-choose-destination");
    title.enabled = false;
    m.push_back(std::move(title));
    // Each destination gives two choices, save once and save and remember, both naming the
    // destination by id.
    for (const auto& d : destinations) {
        auto args = i18n::MessageArgs().set("destination", d.name);
        m.push_back(menus::Item::action("files-nearby-save-to-destination",
                                        i18n::tr_args("files-nearby-save-to-destination", args),
                                        cmd::NearbyDecide{transfer, d.id, false}));
        m.push_back(menus::Item::action("files-nearby-save-and-remember",
                                        i18n::tr_args("files-nearby-save-and-remember", args),
                                        cmd::NearbyDecide{transfer, d.id, true}));
    }
    m.push_back(menus::Item::separator());
    // Decline carries no destination. With no destinations the menu is just the heading, a
    // separator and Decline.
    m.push_back(menus::Item::action("files-nearby-decline", i18n::tr("files-nearby-decline"),
                                    cmd::NearbyDecide{transfer, std::nullopt, false}));
    return m;
}

Sheet offer_sheet(const nearby::TransferStatus& t, std::size_t destination_count) {
    Sheet s;
    s.title = i18n::tr_args("files-nearby-offer-title", i18n::MessageArgs().set("device", t.device_name));
    s.summary = i18n::tr_args("files-nearby-offer-summary", i18n::MessageArgs().set("name", t.file_name));
    s.details.push_back(i18n::tr("files-nearby-consent-detail"));
    // The second detail line is the destination count, or a note that there are none when the
    // count is zero.
    s.details.push_back(destination_count > 0
                            ? i18n::tr_args("files-nearby-destination-count",
                                            i18n::MessageArgs().set("count", capped(destination_count)))
                            : i18n::tr("files-nearby-no-destinations"));
    s.details.push_back(
        i18n::tr_args("files-nearby-offer-size", i18n::MessageArgs().set("bytes", capped(t.bytes_total))));
    // Accepting saves nothing yet; it runs NearbyChooseDestination, which opens the destination
    // menu.
    s.confirm = cmd::NearbyChooseDestination{t.id};
    s.kind = SheetKind{i18n::tr("files-nearby-accept"), false};
    s.confirmation = true;
    return s;
}

Sheet failure_sheet(const nearby::TransferStatus& t) {
    Sheet s;
    s.title = i18n::tr("files-nearby-failed-title");
    s.summary = t.file_name;
    s.details.push_back(i18n::tr_args("files-nearby-failed-device", i18n::MessageArgs().set("device", t.device_name)));
    s.details.push_back(i18n::tr("files-nearby-retry-detail"));
    // Confirming retries this transfer by its id.
    s.confirm = cmd::NearbyRetry{t.id};
    s.kind = SheetKind{i18n::tr("files-nearby-retry"), false};
    s.confirmation = true;
    return s;
}

}  // namespace nearby_ui

namespace {
// Every request names the app id as its requester.
constexpr std::string_view kRequester = kAppId;
}

std::vector<wire::nearby::RequestFrame> FileExplorerWidget::take_platform_requests() {
    // An injected clock, when set, replaces the system clock for polling.
    nearby::poll(nearby_, nearby_clock_ ? nearby_clock_() : orvo_ui::Clock::now(), kRequester);
    // Sheets due from earlier replies get a chance to open before the outgoing frames are handed
    // over.
    present_nearby_sheets();
    return nearby::take_outgoing(nearby_);
}

void FileExplorerWidget::take_platform_reply(wire::nearby::ReplyFrame reply) {
    auto fx = nearby::apply_reply(nearby_, reply);
    // The device chooser opens in the context menu popup at the last pointer position, closing any
    // other popup.
    if (fx.chooser)
        show_menu(context_menu_, nearby_ui::device_chooser(*fx.chooser), pointer_, i18n::tr("files-a11y-context-menu"));
    if (fx.offer) nearby_offer_due_ = true;
    // Only ids are queued; each transfer is looked up again when its sheet's turn comes.
    for (const auto& t : fx.failed) nearby_failures_due_.push_back(t.id);
    if (fx.status) set_status(std::move(*fx.status));
    // The stale sheet is closed before presenting, so a freed slot can take the next due sheet
    // within the same reply.
    close_stale_nearby_sheet();
    present_nearby_sheets();
    redraw_ = true;
}

void FileExplorerWidget::close_stale_nearby_sheet() {
    // Only confirmation sheets are checked; any other sheet stays open.
    if (!sheet_ || !sheet_->confirm) return;
    // An offer answered or withdrawn elsewhere, or a failure already retried, asks nothing more.
    bool stale = false;
    if (const auto* offer = std::get_if<cmd::NearbyChooseDestination>(&*sheet_->confirm)) {
        const auto* t = nearby::find_transfer(nearby_, offer->transfer);
        // An offer is stale once its transfer is gone or no longer awaits a decision.
        stale = !t || !wire::nearby::awaits_decision(t->state);
    } else if (const auto* failed = std::get_if<cmd::NearbyRetry>(&*sheet_->confirm)) {
        const auto* t = nearby::find_transfer(nearby_, failed->transfer);
        // A failure sheet is stale once its transfer is gone or has left the Failed state, as
        // after a retry.
        stale = !t || t->state != nearby::State::Failed;
    }
    if (stale) close_sheet();
}

void FileExplorerWidget::present_nearby_sheets() {
    // A confirmation the user is looking at is never swapped for another; ours wait until it closes.
    if (sheet_ && sheet_->confirm) return;
    // The offer flag is cleared even when no offer is shown. An offer is presented before any
    // failure.
    if (std::exchange(nearby_offer_due_, false) && nearby_.shown_offer)
        if (const auto* t = nearby::find_transfer(nearby_, *nearby_.shown_offer)) {
            open_sheet(nearby_ui::offer_sheet(*t, nearby_.destinations.size()));
            redraw_ = true;
            return;
        }
    // Failures are taken first in, first out. Ids whose transfer is gone or no longer failed are
    // dropped, and at most one sheet opens per call.
    while (!nearby_failures_due_.empty()) {
        auto id = nearby_failures_due_.front();
        nearby_failures_due_.erase(nearby_failures_due_.begin());
        const auto* t = nearby::find_transfer(nearby_, id);
        if (t && t->state == nearby::State::Failed) {
            open_sheet(nearby_ui::failure_sheet(*t));
            redraw_ = true;
            return;
        }
    }
}

nearby::Outcome FileExplorerWidget::nearby_begin_send(const std::optional<path>& entry) {
    // A given entry is sent alone; otherwise every selected path goes.
    std::vector<path> chosen = entry ? std::vector<path>{*entry} : selected_paths();
    auto r = nearby::begin_send(nearby_, chosen, kRequester);
    // On success the returned text goes to the status line. Errors are left to the caller;
    // run_nearby_command shows the non-empty ones.
    if (r) set_status(*r);
    return r;
}

nearby::Outcome FileExplorerWidget::nearby_send_to(const nearby::Id& device, bool from_action,
                                                   nearby::SendCompletion done) {
    auto r = nearby::send_to(nearby_, device, from_action, kRequester, std::move(done));
    if (r) set_status(*r);
    return r;
}

nearby::Outcome FileExplorerWidget::nearby_decide(const nearby::Id& transfer, std::optional<nearby::Id> destination,
                                                  bool remember) {
    auto r = nearby::decide(nearby_, transfer, destination, remember, kRequester);
    if (r) set_status(*r);
    return r;
}

nearby::Outcome FileExplorerWidget::nearby_cancel(const nearby::Id& transfer) {
    auto r = nearby::cancel(nearby_, transfer, kRequester);
    if (r) set_status(*r);
    return r;
}

nearby::Outcome FileExplorerWidget::nearby_retry(const nearby::Id& transfer) {
    auto r = nearby::retry(nearby_, transfer, kRequester);
    if (r) set_status(*r);
    return r;
}

bool FileExplorerWidget::run_nearby_command(const FileCommand& c) {
    nearby::Outcome r = std::visit(
        [&](const auto& v) -> nearby::Outcome {
            using T = std::decay_t<decltype(v)>;
            // Sending from the device chooser passes false for from_action.
            if constexpr (std::is_same_v<T, cmd::NearbySend>) return nearby_begin_send(v.path);
            else if constexpr (std::is_same_v<T, cmd::NearbySendTo>) return nearby_send_to(v.device, false);
            else if constexpr (std::is_same_v<T, cmd::NearbyDecide>)
                return nearby_decide(v.transfer, v.destination, v.remember);
            else if constexpr (std::is_same_v<T, cmd::NearbyCancel>) return nearby_cancel(v.transfer);
            else if constexpr (std::is_same_v<T, cmd::NearbyRetry>) return nearby_retry(v.transfer);
            else if constexpr (std::is_same_v<T, cmd::NearbyChooseDestination>) {
                const auto* t = nearby::find_transfer(nearby_, v.transfer);
                if (!t) return std::unexpected(std::string(nearby::kTransferGone));
                // Only an incoming transfer that still awaits a decision may choose a destination.
                // Otherwise an error text for the status line is returned.
                if (!t->incoming || !wire::nearby::awaits_decision(t->state))
                    return std::unexpected(std::string(nearby::kNotAwaiting));
                // Where the Accept button stood.
                auto geo = sheet_geometry(content_rect(), 3, true, line_height_);
                // Falls back to the pointer position when the geometry gives no button.
                orvo_ui::Point at = geo.button ? orvo_ui::Point{geo.button->left, geo.button->top} : pointer_;
                show_menu(context_menu_, nearby_ui::destination_menu(v.transfer, nearby_.destinations), at,
                          i18n::tr("files-nearby-choose-destination"));
                // Success with empty text; run_nearby_command sets no status on success.
                return std::string();
            } else {
                // Any other command yields an empty error, so the call returns false and sets no
                // status.
                return std::unexpected(std::string());
            }
        },
        c);
    // Only non-empty errors reach the status line.
    if (!r && !r.error().empty()) set_status(r.error());
    redraw_ = true;
    return r.has_value();
}

}  // namespace files::app
