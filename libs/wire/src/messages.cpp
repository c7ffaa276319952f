/*
 * Encodes and decodes four versioned message kinds: share request and response, and received-file
 * request and response. Each is a u16 version followed by a tagged-union body. Each public encode
 * hands a put_* function to finish_envelope, and each decode hands the matching get_* to
 * read_envelope, which also requires r.finish() to succeed after the body. A body is written as
 * its variant index, then that alternative's fields in a fixed order, and the get_* side must read
 * them in exactly that order. Small enums are range-checked when written and bounded when read.
 */
#include "wire/messages.hpp"

#include <utility>

#include "let.hpp"

namespace wire {

namespace {

// Shared error text for an enum value with no variant; for example bad_enum("permission", 2) gives
// "permission 2 is outside its variants".
Error bad_enum(std::string_view what, std::uint64_t v) {
    return {std::string(what) + " " + std::to_string(v) + " is outside its variants"};
}

// Text that is not valid UTF-8 fails the encode before any of it is written.
Result<void> put_text(Writer& w, std::string_view s) {
    if (!is_valid_utf8(s)) return std::unexpected(Error{"text is not valid UTF-8"});
    w.text(s);
    return {};
}

Result<void> put_permission(Writer& w, Permission p) {
    // Only 0 and 1 are written; any other value fails the encode rather than producing a tag that
    // get_small_enum(r, 2) would refuse.
    if (std::uint8_t(p) > 1) return std::unexpected(bad_enum("permission", std::uint8_t(p)));
    w.variant(std::uint8_t(p));
    return {};
}

// Checks v against the variant count before writing; for example put_small_enum(w, "share mode",
// 2, 2) fails, while a value of 1 is written.
Result<void> put_small_enum(Writer& w, std::string_view what, std::uint8_t v, std::uint64_t variants) {
    if (v >= variants) return std::unexpected(bad_enum(what, v));
    w.variant(v);
    return {};
}

// Reads an index bounded by variants and narrows it to a byte, so callers pass counts that fit in
// std::uint8_t.
Result<std::uint8_t> get_small_enum(Reader& r, std::uint64_t variants) {
    WIRE_LET(v, r.variant(variants));
    return std::uint8_t(v);
}

template <class Body>
Result<std::string> finish_envelope(std::uint16_t version, const Body& body,
                                    Result<void> (*put)(Writer&, const Body&)) {
    // When put fails, the writer and its partial bytes are dropped, so callers get either a whole
    // frame or an error.
    Writer w;
    w.u16(version);
    WIRE_CHECK(put(w, body));
    return w.take();
}

template <class Body>
Result<Envelope<Body>> read_envelope(std::string_view bytes, Result<Body> (*get)(Reader&)) {
    Reader r(bytes);
    WIRE_LET(version, r.u16());
    WIRE_LET(body, get(r));
    // A frame is accepted only when r.finish() succeeds after the body.
    WIRE_CHECK(r.finish());
    return Envelope<Body>{version, std::move(body)};
}

// ---- share ----

Result<void> put_share_operation(Writer& w, const ShareOperation& op) {
    // The index comes first; get_share_operation reads it with r.variant(3) and must then read the
    // same fields in the same order.
    w.variant(op.index());
    if (auto* p = std::get_if<ShareWithPerson>(&op)) {
        w.uuid(p->record);
        w.key(p->recipient);
        w.count(p->devices.size());
        for (const auto& k : p->devices) w.key(k);
        WIRE_CHECK(put_permission(w, p->permission));
        w.opt_u64(p->expires_at);
    } else if (auto* l = std::get_if<CreateLink>(&op)) {
        w.uuid(l->record);
        WIRE_CHECK(put_permission(w, l->permission));
        w.u64(l->expires_at);
        w.opt_u32(l->max_uses);
    } else {
        // Revoke is the only alternative not matched above.
        w.uuid(std::get<Revoke>(op).grant);
    }
    return {};
}

Result<ShareOperation> get_share_operation(Reader& r) {
    WIRE_LET(index, r.variant(3));
    switch (index) {
    case 0: {
        ShareWithPerson p;
        WIRE_LET(record, r.uuid());
        WIRE_LET(recipient, r.key());
        // The device count is read with 32 as its per-element argument, and the vector is reserved
        // from it before any key is read.
        WIRE_LET(n, r.count(32));
        p.record = record;
        p.recipient = recipient;
        p.devices.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            WIRE_LET(k, r.key());
            p.devices.push_back(k);
        }
        // Permission is read as a two-variant enum to match put_permission, which writes only 0 or
        // 1.
        WIRE_LET(permission, get_small_enum(r, 2));
        WIRE_LET(expires, r.opt_u64());
        p.permission = Permission(permission);
        p.expires_at = expires;
        return p;
    }
    case 1: {
        WIRE_LET(record, r.uuid());
        WIRE_LET(permission, get_small_enum(r, 2));
        WIRE_LET(expires, r.u64());
        WIRE_LET(uses, r.opt_u32());
        return CreateLink{record, Permission(permission), expires, uses};
    }
    // Index 2 is Revoke; the default branch also takes any index the switch does not name.
    default: {
        WIRE_LET(grant, r.uuid());
        return Revoke{grant};
    }
    }
}

Result<void> put_share_result(Writer& w, const ShareResult& res) {
    w.variant(res.index());
    if (auto* s = std::get_if<Shared>(&res)) {
        // The ids are written with no count before them, and the decoder fills the same fixed
        // array, so both sides must agree on its length.
        for (const auto& id : s->ids) w.uuid(id);
        w.key(s->recipient);
        WIRE_CHECK(put_small_enum(w, "share mode", s->mode, 2));
        w.opt_u64(s->time);
        w.key(s->second_key);
        WIRE_CHECK(put_small_enum(w, "delivery state", std::uint8_t(s->delivery), 2));
    } else if (auto* l = std::get_if<LinkCreated>(&res)) {
        WIRE_CHECK(put_text(w, l->link));
    } else if (auto* v = std::get_if<Revoked>(&res)) {
        w.uuid(v->grant);
        w.boolean(v->was_active);
    } else {
        // A refusal is written as its code's ordinal, bounded by kShareRefusals, and it is decoded
        // with the same bound.
        WIRE_CHECK(put_small_enum(w, "share refusal", std::uint8_t(std::get<Refused<ShareRefusal>>(res).code),
                                  kShareRefusals));
    }
    return {};
}

Result<ShareResult> get_share_result(Reader& r) {
    WIRE_LET(index, r.variant(4));
    switch (index) {
    case 0: {
        Shared s;
        // Each element of the default-constructed ids is filled in place, one uuid at a time, as
        // put_share_result wrote them.
        for (auto& id : s.ids) {
            WIRE_LET(u, r.uuid());
            id = u;
        }
        WIRE_LET(recipient, r.key());
        WIRE_LET(mode, get_small_enum(r, 2));
        WIRE_LET(time, r.opt_u64());
        WIRE_LET(second, r.key());
        WIRE_LET(delivery, get_small_enum(r, 2));
        s.recipient = recipient;
        // mode keeps the raw 0 or 1 read above, while delivery is converted to Delivery.
        s.mode = mode;
        s.time = time;
        s.second_key = second;
        s.delivery = Delivery(delivery);
        return s;
    }
    case 1: {
        WIRE_LET(link, r.text());
        return LinkCreated{std::move(link)};
    }
    case 2: {
        WIRE_LET(grant, r.uuid());
        WIRE_LET(active, r.boolean());
        return Revoked{grant, active};
    }
    default: {
        WIRE_LET(code, get_small_enum(r, kShareRefusals));
        return Refused<ShareRefusal>{ShareRefusal(code)};
    }
    }
}

// ---- received file ----

Result<void> put_received_operation(Writer& w, const ReceivedFileOperation& op) {
    w.variant(op.index());
    // Admit carries only its link, so it returns right after writing it.
    if (auto* a = std::get_if<Admit>(&op)) return put_text(w, a->link);
    // Indices 1 and 2 both hold record pairs; the ids come from whichever alternative is held and
    // are written without a count.
    const auto& ids = op.index() == 1 ? std::get<1>(op).ids : std::get<2>(op).ids;
    for (const auto& id : ids) w.uuid(id);
    return {};
}

// The RecordPairOperation<Index> is placed at that exact variant index, so alternatives 1 and 2
// stay distinct even though they are read the same way.
template <int Index>
Result<ReceivedFileOperation> get_record_pair(Reader& r) {
    RecordPairOperation<Index> op;
    for (auto& id : op.ids) {
        WIRE_LET(u, r.uuid());
        id = u;
    }
    return ReceivedFileOperation(std::in_place_index<Index>, op);
}

Result<ReceivedFileOperation> get_received_operation(Reader& r) {
    WIRE_LET(index, r.variant(3));
    if (index == 0) {
        WIRE_LET(link, r.text());
        return Admit{std::move(link)};
    }
    // Any index past 0 and 1 decodes as alternative 2.
    return index == 1 ? get_record_pair<1>(r) : get_record_pair<2>(r);
}

Result<void> put_admission_record(Writer& w, const AdmissionRecord& a) {
    for (const auto& id : a.ids) w.uuid(id);
    WIRE_CHECK(put_small_enum(w, "admission state", a.state, 2));
    w.opt_u64(a.time);
    // Each optional part is preceded by a presence flag, and its fields follow only when the flag
    // is set; get_admission_record reads the flag before deciding whether to read them.
    w.present(a.issue.has_value());
    if (a.issue) {
        // Issue kinds are bounded by 6 both when written and when read.
        WIRE_CHECK(put_small_enum(w, "admission issue", a.issue->kind, 6));
        w.u64(a.issue->value);
    }
    w.present(a.location.has_value());
    if (a.location) {
        WIRE_CHECK(put_text(w, a.location->path));
        w.boolean(a.location->ready);
    }
    return {};
}

Result<AdmissionRecord> get_admission_record(Reader& r) {
    AdmissionRecord a;
    for (auto& id : a.ids) {
        WIRE_LET(u, r.uuid());
        id = u;
    }
    WIRE_LET(state, get_small_enum(r, 2));
    WIRE_LET(time, r.opt_u64());
    a.state = state;
    a.time = time;
    WIRE_LET(has_issue, r.present());
    if (has_issue) {
        WIRE_LET(kind, get_small_enum(r, 6));
        WIRE_LET(value, r.u64());
        a.issue = AdmissionIssue{kind, value};
    }
    WIRE_LET(has_location, r.present());
    if (has_location) {
        WIRE_LET(path, r.text());
        WIRE_LET(ready, r.boolean());
        a.location = AdmissionLocation{std::move(path), ready};
    }
    return a;
}

Result<void> put_received_result(Writer& w, const ReceivedFileResult& res) {
    w.variant(res.index());
    if (auto* a = std::get_if<Admitted>(&res)) {
        // Admitted writes its flag before the record, and get_received_result reads them in that
        // order.
        w.boolean(a->flag);
        return put_admission_record(w, a->record);
    }
    if (auto* o = std::get_if<RecordOnly>(&res)) return put_admission_record(w, o->record);
    // After Admitted and RecordOnly, the only alternative left is the refusal.
    return put_small_enum(w, "received-file refusal",
                          std::uint8_t(std::get<Refused<ReceivedFileRefusal>>(res).code), kReceivedFileRefusals);
}

Result<ReceivedFileResult> get_received_result(Reader& r) {
    WIRE_LET(index, r.variant(3));
    switch (index) {
    case 0: {
        WIRE_LET(flag, r.boolean());
        WIRE_LET(record, get_admission_record(r));
        return Admitted{flag, std::move(record)};
    }
    case 1: {
        WIRE_LET(record, get_admission_record(r));
        return RecordOnly{std::move(record)};
    }
    default: {
        WIRE_LET(code, get_small_enum(r, kReceivedFileRefusals));
        return Refused<ReceivedFileRefusal>{ReceivedFileRefusal(code)};
    }
    }
}

}  // namespace

// Maps a refusal code to its name by ordinal; a code past the table, such as ShareRefusal(7)
// against six names, yields an empty string_view.
std::string_view name(ShareRefusal code) {
    static constexpr std::string_view names[] = {"UnsupportedVersion", "InvalidRequest", "RecordNotFound",
                                                 "LimitReached",       "FrameTooLarge",  "Internal"};
    auto i = std::size_t(code);
    return i < std::size(names) ? names[i] : std::string_view();
}

std::string_view name(ReceivedFileRefusal code) {
    static constexpr std::string_view names[] = {"UnsupportedVersion", "InvalidRequest", "InvalidLink",
                                                 "Collision",          "NotFound",       "LimitReached",
                                                 "FrameTooLarge",      "Internal"};
    auto i = std::size_t(code);
    return i < std::size(names) ? names[i] : std::string_view();
}

// Each encode and decode pairs an envelope helper with its put or get function, and a message
// round-trips only when both sides use the matching pair.
Result<std::string> encode(const ShareRequest& m) { return finish_envelope(m.version, m.body, &put_share_operation); }
Result<std::string> encode(const ShareResponse& m) { return finish_envelope(m.version, m.body, &put_share_result); }
Result<std::string> encode(const ReceivedFileRequest& m) {
    return finish_envelope(m.version, m.body, &put_received_operation);
}
Result<std::string> encode(const ReceivedFileResponse& m) {
    return finish_envelope(m.version, m.body, &put_received_result);
}

Result<ShareRequest> decode_share_request(std::string_view bytes) {
    return read_envelope(bytes, &get_share_operation);
}
Result<ShareResponse> decode_share_response(std::string_view bytes) { return read_envelope(bytes, &get_share_result); }
Result<ReceivedFileRequest> decode_received_file_request(std::string_view bytes) {
    return read_envelope(bytes, &get_received_operation);
}
Result<ReceivedFileResponse> decode_received_file_response(std::string_view bytes) {
    return read_envelope(bytes, &get_received_result);
}

}  // namespace wire
