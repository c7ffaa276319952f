/*
 * Turns share options into a service request, runs it on a worker thread and checks the answer
 * against the job that asked for it. start stops and joins any earlier worker, clears the shared
 * slot and launches a jthread that builds the request at the client's clock (or a Revoke from the
 * grant), calls the exchange with its stop token, stores the result under the slot's mutex and
 * then calls wake. take, on the window's thread, moves the stored answer out and joins the worker.
 * finish then turns that answer into a status, an optional link for the clipboard and an ok flag.
 */
#include "sharing/share_client.hpp"

#include <algorithm>
#include <limits>

#include "i18n/i18n.hpp"
#include "sharing/service_exchange.hpp"

namespace files::sharing {

namespace {

// One day in milliseconds; Week and Month are 7 and 30 of these.
constexpr std::uint64_t kDayMs = 86'400'000;
// Upper bound on a person share's device keys, counted after duplicates are removed.
constexpr std::size_t kMaxPersonDevices = 32;
// Highest count a Bounded link accepts; a single use goes through Uses::Kind::One, so Bounded
// starts at 2.
constexpr std::uint32_t kMaxLinkUses = 1000;

// Caps at the largest uint64 instead of wrapping. With a = max - 10 and b = kDayMs, a > max - b
// holds and max is returned, so an expiry never comes out earlier than now.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Null unless the result holds alternative T, so finish can test each expected variant without
// throwing.
template <class T>
const T* answer_as(const wire::ShareResult& r) {
    return std::get_if<T>(&r);
}

}  // namespace

// Worked example: Week at now_ms 1000 gives 1000 + 604800000 = 604801000.
std::optional<std::uint64_t> expiry_after(Expiry e, std::uint64_t now_ms) {
    switch (e) {
        case Expiry::Day: return saturating_add(now_ms, kDayMs);
        case Expiry::Week: return saturating_add(now_ms, 7 * kDayMs);
        case Expiry::Month: return saturating_add(now_ms, 30 * kDayMs);
        case Expiry::Never: return std::nullopt;
    }
    // Only reached for a value outside the four enumerators, which then gets no expiry.
    return std::nullopt;
}

std::expected<wire::ShareOperation, std::string> build_request(const wire::Uuid& record, const ShareOptions& o,
                                                               std::uint64_t now_ms) {
    auto expires = expiry_after(o.expiry, now_ms);
    // A link must name no devices and must expire. Its use count is 1 for One, or a Bounded count
    // from 2 to 1000; Unlimited and any other count are refused.
    if (o.link) {
        if (!o.devices.empty()) return std::unexpected(i18n::tr("files-share-invalid-options"));
        if (!expires) return std::unexpected(i18n::tr("files-share-link-needs-expiry"));
        std::uint32_t uses = 0;
        if (o.uses.kind == Uses::Kind::One) uses = 1;
        else if (o.uses.kind == Uses::Kind::Bounded && o.uses.count >= 2 && o.uses.count <= kMaxLinkUses)
            uses = o.uses.count;
        else return std::unexpected(i18n::tr("files-share-invalid-uses"));
        return wire::CreateLink{record, o.permission, *expires, uses};
    }
    // Sorting and removing duplicates sends each key once, in a fixed order: {b, a, b} becomes {a,
    // b}. A person share needs Unlimited uses and 1 to 32 distinct devices, but its expiry may be
    // absent.
    std::vector<wire::Key> devices = o.devices;
    std::ranges::sort(devices);
    devices.erase(std::unique(devices.begin(), devices.end()), devices.end());
    if (o.uses.kind != Uses::Kind::Unlimited || devices.empty() || devices.size() > kMaxPersonDevices)
        return std::unexpected(i18n::tr("files-share-invalid-options"));
    return wire::ShareWithPerson{record, o.recipient, std::move(devices), o.permission, expires};
}

ShareOutcome finish(const ShareJob& job, const std::expected<wire::ShareResult, std::string>& answer,
                    const std::function<std::string(const wire::Key&)>& display_name) {
    // A transport or build failure already carries its final message, so it is passed through
    // unchanged.
    if (!answer) return {answer.error(), std::nullopt};
    const wire::ShareResult& r = *answer;
    // A refusal is reported the same way for every kind, before the variant is matched against the
    // job.
    if (auto* refused = answer_as<wire::Refused<wire::ShareRefusal>>(r)) return {refused_message(refused->code), {}};
    auto invalid = [](const char* why) {
        return ShareOutcome{i18n::tr_args("files-share-response-invalid", i18n::MessageArgs().set("error", why)), {}};
    };
    switch (job.kind) {
        case OperationKind::OneTimeLink:
        case OperationKind::ComposeLink:
            if (auto* link = answer_as<wire::LinkCreated>(r)) {
                // Nothing to copy is no link: "copied" would leave the old clipboard behind. A
                // link never holds control characters; pasted into a terminal they would act.
                if (link->link.empty()) return invalid("empty link");
                // Rejects bytes below 0x20 and DEL (0x7f); bytes from 0x80 up, as in UTF-8, pass.
                if (std::ranges::any_of(link->link, [](char c) { return std::uint8_t(c) < 0x20 || c == 0x7f; }))
                    return invalid("control character in the link");
                // Only this outcome fills clipboard, with the link just checked.
                return {i18n::tr("files-link-copied"), link->link, true};
            }
            break;
        case OperationKind::ComposePerson:
        case OperationKind::WithPerson:
            // A share for someone else does not answer this request, whoever the service names.
            if (auto* shared = answer_as<wire::Shared>(r); shared && shared->recipient == job.options.recipient) {
                auto args = i18n::MessageArgs().set("person", display_name(shared->recipient));
                // The delivery state picks the message; anything other than Delivered reads as
                // pending.
                return {i18n::tr_args(shared->delivery == wire::Delivery::Delivered ? "files-share-created-delivered"
                                                                                    : "files-share-created-pending",
                                      args),
                        {},
                        true};
            }
            break;
        case OperationKind::Revoke:
            // Revocation is accepted only for the grant this job named; was_active tells a revoked
            // share apart from one that had already lapsed.
            if (auto* revoked = answer_as<wire::Revoked>(r); revoked && revoked->grant == job.grant)
                return {i18n::tr(revoked->was_active ? "files-access-revoked" : "files-share-inactive"), {}, true};
            break;
    }
    // Reached when the variant does not fit the kind, or the person or grant does not match the
    // job.
    return {i18n::tr("files-share-wrong-response"), {}};
}

// A clock set before the epoch reads as 0 instead of wrapping in the unsigned cast.
std::uint64_t ShareClient::system_now_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : std::uint64_t(ms);
}

// An empty exchange or clock is replaced by the real 60-second share exchange and the system
// clock.
ShareClient::ShareClient(Exchange exchange, Clock now_ms)
    : exchange_(std::move(exchange)), now_ms_(std::move(now_ms)), slot_(std::make_shared<Slot>()) {
    if (!exchange_)
        exchange_ = [](const std::filesystem::path& socket, const wire::ShareOperation& op, std::stop_token stop) {
            return ServiceExchange(kShareDeadline, std::move(stop)).share(socket, op);
        };
    if (!now_ms_) now_ms_ = &system_now_ms;
}

ShareClient::~ShareClient() {
    // Requesting stop before the join ends a running exchange at once instead of waiting for its
    // deadline.
    worker_.request_stop();
    if (worker_.joinable()) worker_.join();
}

void ShareClient::start(ShareJob job, std::function<void()> wake) {
    // A job still running is stopped and joined before the slot is cleared, so its late answer
    // cannot be taken as the new job's.
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
    {
        std::lock_guard l(slot_->mutex);
        slot_->answer.reset();
    }
    // job_ keeps a copy for pending and take; the worker gets the moved original.
    job_ = job;
    // The worker captures the slot by shared_ptr and the exchange and clock by copy, so it reads
    // no member of the client.
    worker_ = std::jthread([slot = slot_, exchange = exchange_, clock = now_ms_, job = std::move(job),
                            wake = std::move(wake)](std::stop_token stop) {
        std::expected<wire::ShareResult, std::string> answer;
        std::expected<wire::ShareOperation, std::string> op =
            job.kind == OperationKind::Revoke ? std::expected<wire::ShareOperation, std::string>(wire::Revoke{job.grant})
                                              : build_request(job.record, job.options, clock());
        if (!op) answer = std::unexpected(std::move(op.error()));
        else answer = exchange(job.socket, *op, stop);
        {
            std::lock_guard l(slot->mutex);
            slot->answer = std::move(answer);
        }
        // wake runs after the lock is released, so a wake handler that calls take does not
        // deadlock on the slot.
        if (wake) wake();
    });
}

std::optional<ShareClient::Done> ShareClient::take() {
    // Idle client: nothing to take.
    if (!job_) return std::nullopt;
    std::optional<std::expected<wire::ShareResult, std::string>> answer;
    {
        std::lock_guard l(slot_->mutex);
        answer = std::move(slot_->answer);
        // The moved-from optional still holds a value, so the reset is what empties the slot.
        slot_->answer.reset();
    }
    // The worker has not stored its answer yet.
    if (!answer) return std::nullopt;
    // This join is short: the answer is stored, so the worker is only calling wake and returning.
    if (worker_.joinable()) worker_.join();  // it has stored its outcome and is ending
    Done d{std::move(*job_), std::move(*answer)};
    // Clearing job_ makes pending false and lets the next start begin.
    job_.reset();
    return d;
}

}  // namespace files::sharing
