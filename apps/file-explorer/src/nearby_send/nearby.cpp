/*
 * Keeps the Nearby Send model in step with a runtime reached through numbered request frames. Each
 * action checks its arguments against the last snapshot, queues a frame and records the frame's
 * kind in pending. take_outgoing hands the queued frames to the transport, and apply_reply matches
 * each reply by number and turns errors, refusals and results into ReplyEffects: status text, a
 * device chooser, an offer to show, failures and announcements. Snapshots replace the devices,
 * destinations and transfers wholesale, and send completions are kept by request number so each
 * one runs at most once.
 */
#include "nearby_send/nearby.hpp"

#include <algorithm>
#include <limits>

#include "i18n/i18n.hpp"
#include "model/utf8.hpp"

namespace files::nearby {

namespace w = wire::nearby;

namespace {

std::string unavailable(const std::string& error) { return "Nearby Send unavailable: " + error; }
constexpr std::string_view kUnexpected = "Nearby Send returned an unexpected response";

void complete_send(NearbyModel& m, std::uint64_t number, const std::expected<Id, SendFailure>& outcome) {
    auto it = m.send_completions.find(number);
    if (it == m.send_completions.end()) return;
    // The entry is erased before the callback runs, so nothing the callback does can find it and
    // complete it again. An unknown number does nothing.
    auto done = std::move(it->second);
    m.send_completions.erase(it);
    if (done) done(outcome);
}

void fail_send(NearbyModel& m, std::uint64_t number, const std::string& message) {
    complete_send(m, number, std::unexpected(SendFailure{std::string(kSendFailedCode), message}));
}

void apply_snapshot(NearbyModel& m, w::Snapshot s, RequestKind kind, ReplyEffects& fx) {
    m.devices = std::move(s.devices);
    m.destinations = std::move(s.destinations);
    m.transfers = std::move(s.transfers);

    auto waiting = [](const TransferStatus& t) { return t.incoming && w::awaits_decision(t.state); };
    // A shown offer that is gone, or decided elsewhere, no longer holds the place.
    if (m.shown_offer) {
        const auto* t = find_transfer(m, *m.shown_offer);
        if (!t || !waiting(*t)) m.shown_offer.reset();
    }
    // Only ids whose transfer still awaits a decision stay in decided, so the set does not grow
    // past the live offers.
    std::erase_if(m.decided, [&](const Id& id) {
        const auto* t = find_transfer(m, id);
        return !t || !waiting(*t);
    });

    // Only a device-list request opens the chooser, and it lists online devices only. Polls update
    // the lists silently.
    if (kind == RequestKind::DeviceList) {
        std::vector<Device> online;
        for (const auto& d : m.devices)
            if (d.online) online.push_back(d);
        if (online.empty()) {
            fx.status = i18n::tr("files-nearby-no-devices");
        } else {
            fx.chooser = std::move(online);
            fx.status = i18n::tr("files-nearby-choose-device");
        }
    }

    // Only offers to this device ask for a decision here, and the one shown stays until decided.
    if (!m.shown_offer)
        for (const auto& t : m.transfers)
            if (waiting(t) && !m.decided.contains(t.id)) {
                m.shown_offer = t.id;
                fx.offer = t;
                break;
            }

    for (const auto& t : m.transfers) {
        auto last = m.last_states.find(t.id);
        // A transfer is announced only when its state differs from the last one seen. A transfer
        // still Sending at 40% and then 60% stays silent after its first Sending announcement.
        if (last != m.last_states.end() && last->second == t.state) continue;
        m.last_states[t.id] = t.state;
        // Final states go into finished, and the oldest entries are dropped beyond kMaxFinished.
        if (w::is_final(t.state)) {
            m.finished.push_back(t);
            while (m.finished.size() > kMaxFinished) m.finished.pop_front();
        }
        if (t.state == State::Failed) fx.failed.push_back(t);
        if (auto text = announcement(t)) {
            fx.status = *text;
            fx.announcements.push_back(std::move(*text));
        }
    }
}

}  // namespace

std::uint64_t queue_request(NearbyModel& m, std::string_view requester, w::Request request, RequestKind kind) {
    std::uint64_t number = m.next_request_number;
    ++m.next_request_number;
    // Wrapping past the maximum skips 0, so request numbers are never 0.
    if (m.next_request_number == 0) m.next_request_number = 1;
    m.pending[number] = kind;
    m.outgoing.push_back(w::RequestFrame{number, std::string(requester), std::move(request)});
    return number;
}

bool poll(NearbyModel& m, Instant now, std::string_view requester) {
    if (now < m.next_poll) return false;
    // Returns false while a poll is still pending, so at most one poll is in flight.
    for (const auto& [number, kind] : m.pending)
        if (kind == RequestKind::Poll) return false;
    m.next_poll = now + kPollInterval;
    queue_request(m, requester, w::Status{}, RequestKind::Poll);
    return true;
}

std::vector<w::RequestFrame> take_outgoing(NearbyModel& m) { return std::exchange(m.outgoing, {}); }

ReplyEffects apply_reply(NearbyModel& m, const w::ReplyFrame& reply) {
    ReplyEffects fx;
    auto it = m.pending.find(reply.number);
    // A reply with an unknown or already handled number is ignored.
    if (it == m.pending.end()) return fx;
    const RequestKind kind = it->second;
    m.pending.erase(it);

    if (const auto* error = std::get_if<std::string>(&reply.reply)) {
        auto text = unavailable(*error);
        if (kind == RequestKind::Send) fail_send(m, reply.number, text);
        // Without a runtime a background poll fails every 2 s; it must not hide the user's messages.
        if (kind != RequestKind::Poll) fx.status = std::move(text);
        return fx;
    }
    const auto& result = std::get<w::Result>(reply.reply);
    if (const auto* refused = std::get_if<w::Refused>(&result)) {
        auto text = "Nearby Send: " + refused->text;
        if (kind == RequestKind::Send) fail_send(m, reply.number, text);
        if (kind != RequestKind::Poll) fx.status = std::move(text);
        return fx;
    }
    // A result of the wrong shape for its request kind breaks out of the switch and gets the
    // unexpected-response text.
    switch (kind) {
        case RequestKind::Poll:
        case RequestKind::DeviceList:
            if (const auto* s = std::get_if<w::Snapshot>(&result)) {
                apply_snapshot(m, *s, kind, fx);
                return fx;
            }
            break;
        case RequestKind::Send:
            if (const auto* q = std::get_if<w::Queued>(&result)) {
                complete_send(m, reply.number, q->transfer);
                fx.status = "Nearby Send queued securely";
                return fx;
            }
            // A pending send completion fails here before the status is set below.
            fail_send(m, reply.number, std::string(kUnexpected));
            break;
        case RequestKind::Decide:
        case RequestKind::Cancel:
        case RequestKind::Retry:
            if (std::holds_alternative<w::Accepted>(result)) return fx;
            break;
    }
    if (kind != RequestKind::Poll) fx.status = std::string(kUnexpected);
    return fx;
}

std::uint64_t percent(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return 0;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // Multiplying first keeps whole percents: done 50 of total 200 gives 5000 / 200 = 25. A done
    // value above max/100 saturates instead of overflowing.
    std::uint64_t scaled = done > kMax / 100 ? kMax : done * 100;
    return scaled / total;
}

std::optional<std::string> announcement(const TransferStatus& t) {
    switch (t.state) {
        case State::Offered:
        // Offers and transfers awaiting a decision give no announcement text.
        case State::AwaitingDecision: return std::nullopt;
        case State::Queued: return "Queued " + t.file_name + " for " + t.device_name;
        case State::Sending:
            return "Sending " + t.file_name + " \u00B7 " + std::to_string(percent(t.bytes_done, t.bytes_total)) + "%";
        case State::Completed: return "Nearby Send completed: " + t.file_name;
        case State::Failed: return "Nearby Send failed: " + t.file_name + " \u00B7 retry available";
        case State::Cancelled: return "Nearby Send cancelled: " + t.file_name;
    }
    return std::nullopt;
}

const TransferStatus* find_transfer(const NearbyModel& m, const Id& id) {
    // The returned pointer points into transfers and is invalid once a snapshot replaces the
    // vector.
    auto it = std::ranges::find(m.transfers, id, &TransferStatus::id);
    return it == m.transfers.end() ? nullptr : &*it;
}

const Device* find_device(const NearbyModel& m, const Id& id) {
    auto it = std::ranges::find(m.devices, id, &Device::id);
    return it == m.devices.end() ? nullptr : &*it;
}

const Destination* find_destination(const NearbyModel& m, const Id& id) {
    auto it = std::ranges::find(m.destinations, id, &Destination::id);
    return it == m.destinations.end() ? nullptr : &*it;
}

namespace {

// The runtime takes text; a path that is not UTF-8 would arrive as another name.
std::optional<std::string> unsendable(const std::filesystem::path& p) {
    // On POSIX native() gives the raw path bytes, which are checked before they are sent as text.
    if (text::is_valid_utf8(p.native())) return std::nullopt;
    return "Nearby Send: the path is not valid UTF-8: " + text::lossy_utf8(p.native());
}

}  // namespace

Outcome begin_send(NearbyModel& m, std::span<const std::filesystem::path> selection, std::string_view requester) {
    if (selection.size() != 1) return std::unexpected(i18n::tr("files-nearby-select-one"));
    if (auto why = unsendable(selection.front())) return std::unexpected(std::move(*why));
    // The source is kept for send_to, and the device-list reply opens the chooser.
    m.send_source = selection.front();
    queue_request(m, requester, w::Status{}, RequestKind::DeviceList);
    return i18n::tr("files-nearby-loading-devices");
}

Outcome send_to(NearbyModel& m, const Id& device, bool device_must_be_listed, std::string_view requester,
                SendCompletion done) {
    if (!m.send_source) return std::unexpected(i18n::tr("files-nearby-select-one"));
    // The device is checked against the device list from the last snapshot, and only when the
    // caller asks for it.
    if (device_must_be_listed && !find_device(m, device)) return std::unexpected(std::string(kDeviceGone));
    if (auto why = unsendable(*m.send_source)) return std::unexpected(std::move(*why));
    auto number = queue_request(m, requester, w::Send{device, m.send_source->native()}, RequestKind::Send);
    if (done) m.send_completions[number] = std::move(done);
    return i18n::tr("files-nearby-queueing");
}

Outcome decide(NearbyModel& m, const Id& transfer, std::optional<Id> destination, bool remember,
               std::string_view requester) {
    const auto* t = find_transfer(m, transfer);
    if (!t) return std::unexpected(std::string(kTransferGone));
    if (!t->incoming || !w::awaits_decision(t->state)) return std::unexpected(std::string(kNotAwaiting));
    if (destination && !find_destination(m, *destination)) return std::unexpected(std::string(kDestinationGone));
    queue_request(m, requester, w::Decide{destination, remember, transfer}, RequestKind::Decide);
    // The transfer is marked decided at once, so a snapshot that still shows it awaiting a
    // decision does not offer it again. apply_snapshot drops the mark once the transfer stops
    // waiting.
    m.decided.insert(transfer);
    if (m.shown_offer == transfer) m.shown_offer.reset();
    return i18n::tr(destination ? "files-nearby-accepted" : "files-nearby-declined");
}

Outcome cancel(NearbyModel& m, const Id& transfer, std::string_view requester) {
    const auto* t = find_transfer(m, transfer);
    if (!t) return std::unexpected(std::string(kTransferGone));
    // Only queued or sending transfers can be cancelled.
    if (t->state != State::Queued && t->state != State::Sending) return std::unexpected(std::string(kNotCancellable));
    queue_request(m, requester, w::Cancel{transfer}, RequestKind::Cancel);
    return i18n::tr("files-nearby-cancelled");
}

Outcome retry(NearbyModel& m, const Id& transfer, std::string_view requester) {
    const auto* t = find_transfer(m, transfer);
    if (!t) return std::unexpected(std::string(kTransferGone));
    // Only failed transfers can be retried.
    if (t->state != State::Failed) return std::unexpected(std::string(kNotRetryable));
    queue_request(m, requester, w::Retry{transfer}, RequestKind::Retry);
    return i18n::tr("files-nearby-retrying");
}

}  // namespace files::nearby
