/*
 * Frames this namespace's request and reply protocol. A request frame is a u64 number, a requester
 * text and a tagged request. A reply frame is the number, then either an error text under tag 0 or
 * a tagged result under tag 1. put_request and put_result write each alternative's index and
 * fields, and get_request and get_result read them back in the same order. A frame decodes only if
 * r.finish() succeeds after its last field.
 */
#include "wire/nearby.hpp"

#include <utility>

#include "let.hpp"

namespace wire::nearby {

namespace {

// A device, a destination and a transfer each take at least this many bytes: the smallest
// element a count can promise.
constexpr std::size_t kMinDevice = 1 + 17 + 1, kMinDestination = 1 + 17, kMinTransfer = 17 + 1 + 1 + 1 + 1 + 1 + 1;

// Same UTF-8 rule as the share messages: invalid text fails the encode before any of it is
// written.
wire::Result<void> put_text(Writer& w, std::string_view s) {
    if (!is_valid_utf8(s)) return std::unexpected(Error{"text is not valid UTF-8"});
    w.text(s);
    return {};
}

wire::Result<void> put_request(Writer& w, const Request& r) {
    // Status has no fields, so only its index is written and none of the branches below match.
    w.variant(r.index());
    if (auto* s = std::get_if<Send>(&r)) {
        w.uuid(s->device);
        WIRE_CHECK(put_text(w, s->source));
    } else if (auto* d = std::get_if<Decide>(&r)) {
        // The optional destination is a presence flag, followed by the uuid only when the flag is
        // set.
        w.present(d->destination.has_value());
        if (d->destination) w.uuid(*d->destination);
        w.boolean(d->remember);
        w.uuid(d->transfer);
    } else if (auto* c = std::get_if<Cancel>(&r)) {
        w.uuid(c->transfer);
    } else if (auto* t = std::get_if<Retry>(&r)) {
        w.uuid(t->transfer);
    }
    return {};
}

wire::Result<Request> get_request(Reader& r) {
    // Five alternatives: 0 Status, 1 Send, 2 Decide, 3 Cancel; any higher index decodes as Retry.
    WIRE_LET(index, r.variant(5));
    switch (index) {
        case 0: return Status{};
        case 1: {
            WIRE_LET(device, r.uuid());
            WIRE_LET(source, r.text());
            return Send{device, std::move(source)};
        }
        case 2: {
            WIRE_LET(has, r.present());
            std::optional<Id> destination;
            if (has) {
                WIRE_LET(id, r.uuid());
                destination = id;
            }
            WIRE_LET(remember, r.boolean());
            WIRE_LET(transfer, r.uuid());
            return Decide{destination, remember, transfer};
        }
        case 3: {
            WIRE_LET(transfer, r.uuid());
            return Cancel{transfer};
        }
        default: {
            WIRE_LET(transfer, r.uuid());
            return Retry{transfer};
        }
    }
}

wire::Result<void> put_result(Writer& w, const Result& res) {
    w.variant(res.index());
    if (auto* s = std::get_if<Snapshot>(&res)) {
        w.count(s->devices.size());
        for (const auto& d : s->devices) {
            WIRE_CHECK(put_text(w, d.name));
            w.uuid(d.id);
            w.boolean(d.online);
        }
        w.count(s->destinations.size());
        for (const auto& d : s->destinations) {
            WIRE_CHECK(put_text(w, d.name));
            w.uuid(d.id);
        }
        w.count(s->transfers.size());
        for (const auto& t : s->transfers) {
            w.uuid(t.id);
            WIRE_CHECK(put_text(w, t.file_name));
            WIRE_CHECK(put_text(w, t.device_name));
            w.u64(t.bytes_done);
            w.u64(t.bytes_total);
            w.boolean(t.incoming);
            // The state is checked against kStates, mirroring r.variant(kStates) on the reading
            // side; although earlier fields are already written, the error return drops the writer
            // in encode.
            if (std::uint8_t(t.state) >= kStates) return std::unexpected(Error{"transfer state outside its variants"});
            w.variant(std::uint8_t(t.state));
        }
    } else if (auto* q = std::get_if<Queued>(&res)) {
        w.uuid(q->transfer);
    } else if (auto* f = std::get_if<Refused>(&res)) {
        WIRE_CHECK(put_text(w, f->text));
    }
    return {};
}

wire::Result<Result> get_result(Reader& r) {
    WIRE_LET(index, r.variant(4));
    switch (index) {
        case 0: {
            Snapshot s;
            // Each count is read with the smallest byte size its element can take (kMinDevice sums
            // to 19) before the vector is reserved.
            WIRE_LET(devices, r.count(kMinDevice));
            s.devices.reserve(devices);
            for (std::size_t i = 0; i < devices; ++i) {
                WIRE_LET(name, r.text());
                WIRE_LET(id, r.uuid());
                WIRE_LET(online, r.boolean());
                s.devices.push_back({std::move(name), id, online});
            }
            WIRE_LET(destinations, r.count(kMinDestination));
            s.destinations.reserve(destinations);
            for (std::size_t i = 0; i < destinations; ++i) {
                WIRE_LET(name, r.text());
                WIRE_LET(id, r.uuid());
                s.destinations.push_back({std::move(name), id});
            }
            WIRE_LET(transfers, r.count(kMinTransfer));
            s.transfers.reserve(transfers);
            for (std::size_t i = 0; i < transfers; ++i) {
                TransferStatus t;
                WIRE_LET(id, r.uuid());
                WIRE_LET(file, r.text());
                WIRE_LET(device, r.text());
                WIRE_LET(done, r.u64());
                WIRE_LET(total, r.u64());
                WIRE_LET(incoming, r.boolean());
                WIRE_LET(state, r.variant(kStates));
                // state was bounded by kStates when read, so the cast to State is within its
                // variants.
                s.transfers.push_back({id, std::move(file), std::move(device), done, total, incoming, State(state)});
            }
            return s;
        }
        case 1: {
            WIRE_LET(transfer, r.uuid());
            return Queued{transfer};
        }
        // Accepted carries no fields, so only its index was read.
        case 2: return Accepted{};
        default: {
            WIRE_LET(text, r.text());
            return Refused{std::move(text)};
        }
    }
}

}  // namespace

// The fields are written as number, requester, request, and decode_request_frame reads them in
// that order.
wire::Result<std::string> encode(const RequestFrame& f) {
    Writer w;
    w.u64(f.number);
    WIRE_CHECK(put_text(w, f.requester));
    WIRE_CHECK(put_request(w, f.request));
    return w.take();
}

wire::Result<std::string> encode(const ReplyFrame& f) {
    Writer w;
    w.u64(f.number);
    // Tag 0 is the error text and tag 1 a Result, following the order of the reply variant.
    w.variant(f.reply.index());
    if (auto* e = std::get_if<std::string>(&f.reply)) {
        WIRE_CHECK(put_text(w, *e));
    } else {
        WIRE_CHECK(put_result(w, std::get<Result>(f.reply)));
    }
    return w.take();
}

wire::Result<RequestFrame> decode_request_frame(std::string_view bytes) {
    Reader r(bytes);
    WIRE_LET(number, r.u64());
    WIRE_LET(requester, r.text());
    WIRE_LET(request, get_request(r));
    WIRE_CHECK(r.finish());
    return RequestFrame{number, std::move(requester), std::move(request)};
}

wire::Result<ReplyFrame> decode_reply_frame(std::string_view bytes) {
    Reader r(bytes);
    WIRE_LET(number, r.u64());
    WIRE_LET(kind, r.variant(2));
    // The reply starts default-constructed and is filled by whichever branch the tag selects.
    ReplyFrame f{number, {}};
    if (kind == 0) {
        WIRE_LET(text, r.text());
        f.reply = std::move(text);
    } else {
        WIRE_LET(result, get_result(r));
        f.reply = std::move(result);
    }
    // r.finish() must succeed after the reply, or the whole frame is refused even though its
    // fields parsed.
    WIRE_CHECK(r.finish());
    return f;
}

}  // namespace wire::nearby
