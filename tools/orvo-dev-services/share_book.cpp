// The share service's answers and the grants it keeps in `user.orvo.share`.
#include "share_service.hpp"

#include <collab_types/collab_types.hpp>
#include <nlohmann/json.hpp>
#include <sys/random.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace orvo_dev {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// Loops because getrandom may return fewer than n bytes; EINTR retries, and any other failure
// aborts instead of returning partly filled bytes.
void random_bytes(std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t got = ::getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            std::abort();  // no randomness on this kernel: nothing sensible to hand out
        }
        p += got;
        n -= std::size_t(got);
    }
}

wire::Uuid random_uuid() {
    wire::Uuid u;
    random_bytes(u.data(), u.size());
    // Only the version nibble and variant bits are forced, so the text form reads as a version 4
    // UUID and the other 122 bits stay random.
    u[6] = std::uint8_t((u[6] & 0x0F) | 0x40);  // version 4
    u[8] = std::uint8_t((u[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return u;
}

std::string uuid_text(const wire::Uuid& u) { return collab_types::Uuid{u}.to_string(); }

// The first 6 bytes become 12 lowercase hex digits followed by an ellipsis; for example, a key
// starting 0a ff 01 00 20 3c gives "0aff0100203c…".
std::string short_key(const wire::Key& k) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 6; ++i) {
        s += digits[k[i] >> 4];
        s += digits[k[i] & 15];
    }
    return s + "\u2026";
}

// A size query followed by the read; if the value grows in between, the read fails with ERANGE and
// is retried, up to 4 attempts. Any other error, a missing attribute included, gives nullopt.
// lgetxattr reads the link itself, never its target.
std::optional<std::string> get_attr(const fs::path& p, const char* name) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t n = ::lgetxattr(p.c_str(), name, nullptr, 0);
        if (n < 0) return std::nullopt;
        std::string v(std::size_t(n), '\0');
        ssize_t got = ::lgetxattr(p.c_str(), name, v.data(), v.size());
        if (got >= 0) {
            v.resize(std::size_t(got));
            return v;
        }
        if (errno != ERANGE) return std::nullopt;  // ERANGE: it grew in between
    }
    return std::nullopt;
}

std::optional<wire::Uuid> record_id_of(const fs::path& p) {
    auto v = get_attr(p, kAttrRecordId);
    // A value of any length other than 16 bytes counts as having no id.
    if (!v || v->size() != 16) return std::nullopt;
    wire::Uuid u;
    std::memcpy(u.data(), v->data(), 16);
    return u;
}

// Every regular file below the workspace, links not followed, unreadable folders skipped.
template <class F>
void for_each_file(const fs::path& root, F&& f) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    // An error while iterating ends the walk silently; folders that cannot be read are skipped by
    // the option above.
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        // The link test comes first because is_regular_file follows links; a callback returning
        // false ends the walk early.
        if (it->is_symlink(sec) || !it->is_regular_file(sec)) continue;
        if (!f(it->path())) return;
    }
}

// Returns the first match in iteration order; once a match is found, the walk stops and later
// files are not looked at.
std::optional<fs::path> file_of_record(const fs::path& root, const wire::Uuid& record) {
    std::optional<fs::path> found;
    for_each_file(root, [&](const fs::path& p) {
        if (record_id_of(p) == record) found = p;
        return !found;
    });
    return found;
}

// The file's projection as the service last wrote it; a fresh one when there is none or it is
// not one of ours.
json read_projection(const fs::path& p, const wire::Uuid& record) {
    if (auto v = get_attr(p, kAttrShare)) {
        // Parsing without exceptions yields a discarded value on bad JSON. Anything that is not an
        // object with a "grants" array is replaced wholesale by the fresh document when it is
        // written back.
        json doc = json::parse(*v, nullptr, false);
        if (doc.is_object() && doc.contains("grants") && doc["grants"].is_array()) return doc;
    }
    return json{{"schema_version", 1}, {"record_id", uuid_text(record)}, {"observed_at_ms", 0},
                {"grants", json::array()}};
}

// Active grants whose time has passed are expired, and used-up links exhausted, as a service
// would report them when it observes the record.
void observe(json& doc, std::uint64_t now) {
    // Only active grants with an unsigned expires_at_ms at or before now change: with expires 1000
    // and now 1000 the grant becomes expired. Grants with no expiry stay active.
    doc["observed_at_ms"] = now;
    for (json& g : doc["grants"]) {
        if (!g.is_object() || g.value("status", "") != "active") continue;
        if (g.contains("expires_at_ms") && g["expires_at_ms"].is_number_unsigned() &&
            g["expires_at_ms"].get<std::uint64_t>() <= now) {
            g["status"] = "expired";
            g["expired"] = true;
        }
    }
}

enum class WriteError { TooLarge, System };

std::expected<void, std::pair<WriteError, std::string>> write_projection(const fs::path& p, const json& doc) {
    // Callers map TooLarge to LimitReached and System to Internal; the grant count is checked
    // before serializing, the byte size after.
    if (doc.at("grants").size() > kMaxGrants) return std::unexpected(std::pair{WriteError::TooLarge, std::string("32 grants")});
    std::string bytes = doc.dump();
    if (bytes.size() > kShareBound)
        return std::unexpected(std::pair{WriteError::TooLarge, std::to_string(bytes.size()) + " bytes"});
    if (::lsetxattr(p.c_str(), kAttrShare, bytes.data(), bytes.size(), 0) != 0)
        return std::unexpected(std::pair{WriteError::System, std::string(std::strerror(errno))});
    return {};
}

// Each new grant starts active, with every flag false and zero redemptions; expires_at_ms and
// max_redemptions appear only when given.
json grant(const wire::Uuid& id, json subject, wire::Permission permission, std::optional<std::uint64_t> expires,
           std::optional<std::uint32_t> max_uses) {
    json g{{"grant_id", uuid_text(id)},
           {"subject", std::move(subject)},
           {"permission", permission == wire::Permission::Edit ? "Edit" : "View"}};
    if (expires) g["expires_at_ms"] = *expires;
    g["revoked"] = false;
    g["expired"] = false;
    g["used"] = false;
    g["exhausted"] = false;
    g["status"] = "active";
    g["redemptions"] = 0;
    if (max_uses) g["max_redemptions"] = *max_uses;
    return g;
}

ShareBook::Answer refused(wire::ShareRefusal code, std::string log) {
    return {wire::Refused<wire::ShareRefusal>{code}, std::move(log) + " -> Refused(" + std::string(wire::name(code)) + ")"};
}

std::string expiry_text(std::optional<std::uint64_t> ms) {
    return ms ? "expires_at_ms=" + std::to_string(*ms) : std::string("no expiry");
}

const char* permission_text(wire::Permission p) { return p == wire::Permission::Edit ? "Edit" : "View"; }

}  // namespace

std::uint64_t system_now_ms() {
    auto d = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    // A clock before the epoch gives 0 instead of wrapping in the unsigned cast.
    return ms < 0 ? 0 : std::uint64_t(ms);
}

std::optional<fs::path> default_socket_path() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return std::nullopt;
    return fs::path(runtime) / "orvo" / "dev-share.sock";
}

std::optional<wire::ShareRefusal> parse_refusal(std::string_view name) {
    for (std::uint64_t i = 0; i < wire::kShareRefusals; ++i) {
        auto code = wire::ShareRefusal(i);
        if (wire::name(code) == name) return code;
    }
    return std::nullopt;
}

// Tags the workspace with the socket path first, then gives ids to files without one, returning
// how many were given. If the tag cannot be set, no file is touched.
std::expected<std::size_t, std::string> prepare_workspace(const fs::path& workspace, const fs::path& socket) {
    std::error_code ec;
    if (!fs::is_directory(workspace, ec)) return std::unexpected(workspace.string() + " is not a folder");
    const std::string control = socket.string();
    if (::setxattr(workspace.c_str(), kAttrShareControl, control.data(), control.size(), 0) != 0)
        return std::unexpected("cannot set " + std::string(kAttrShareControl) + " on " + workspace.string() + ": " +
                               std::strerror(errno) +
                               (errno == ENOTSUP ? " (use a folder on a file system with user attributes, such as /dev/shm)"
                                                 : ""));
    std::size_t given = 0;
    std::string failure;
    for_each_file(workspace, [&](const fs::path& p) {
        // Files that already have an id are left alone, so a second run over the same files
        // returns 0.
        if (get_attr(p, kAttrRecordId)) return true;
        wire::Uuid id = random_uuid();
        // XATTR_CREATE: a sync service that set one meanwhile keeps its own.
        if (::lsetxattr(p.c_str(), kAttrRecordId, id.data(), id.size(), XATTR_CREATE) == 0) ++given;
        else if (errno != EEXIST && failure.empty()) failure = p.string() + ": " + std::strerror(errno);
        return true;
    });
    if (!failure.empty()) return std::unexpected("cannot give a record id to " + failure);
    return given;
}

ShareBook::Answer ShareBook::handle(std::string_view body) {
    auto request = wire::decode_share_request(body);
    if (!request) return refused(wire::ShareRefusal::InvalidRequest, "undecodable request (" + request.error().text + ")");
    if (request->version != wire::kShareVersion)
        return refused(wire::ShareRefusal::UnsupportedVersion, "request version " + std::to_string(request->version));
    // Any alternative that is neither ShareWithPerson nor CreateLink is dispatched to revoke.
    return std::visit(
        [&](const auto& op) -> Answer {
            using T = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<T, wire::ShareWithPerson>) return share_with_person(op);
            else if constexpr (std::is_same_v<T, wire::CreateLink>) return create_link(op);
            else return revoke(op);
        },
        request->body);
}

ShareBook::Answer ShareBook::share_with_person(const wire::ShareWithPerson& op) {
    std::string log = "ShareWithPerson record " + uuid_text(op.record) + " recipient " + short_key(op.recipient) + " " +
                      std::to_string(op.devices.size()) + " device(s) " + permission_text(op.permission) + " " +
                      expiry_text(op.expires_at);
    // Between 1 and kMaxGrants devices are required, checked before the workspace is searched.
    if (op.devices.empty() || op.devices.size() > kMaxGrants) return refused(wire::ShareRefusal::InvalidRequest, log);
    auto file = file_of_record(workspace_, op.record);
    if (!file) return refused(wire::ShareRefusal::RecordNotFound, log);
    // now is read once, so expiry checks for this request all use the same instant.
    std::uint64_t now = now_ms_();
    json doc = read_projection(*file, op.record);
    observe(doc, now);
    wire::Uuid id = random_uuid();
    json person = json::array();
    // The recipient key is stored as a JSON array of its byte values.
    for (auto b : op.recipient) person.push_back(b);
    doc["grants"].push_back(grant(id, json{{"kind", "person"}, {"person", person}}, op.permission, op.expires_at, {}));
    // When the write fails, nothing reaches the file: neither the new grant nor the expiries
    // observed above.
    if (auto w = write_projection(*file, doc); !w)
        return refused(w.error().first == WriteError::TooLarge ? wire::ShareRefusal::LimitReached
                                                               : wire::ShareRefusal::Internal,
                       log + " [" + w.error().second + "]");
    wire::Shared shared;
    // The third id is fresh and is not recorded in the projection.
    shared.ids = {id, op.record, random_uuid()};
    shared.recipient = op.recipient;
    shared.mode = std::uint8_t(op.permission);
    shared.time = op.expires_at;
    // Only the first device key is reported, and delivery is always Delivered.
    shared.second_key = op.devices.front();
    shared.delivery = wire::Delivery::Delivered;
    return {shared, log + " -> Shared grant " + uuid_text(id) + ", delivered (" + file->filename().string() + ")"};
}

ShareBook::Answer ShareBook::create_link(const wire::CreateLink& op) {
    std::string log = "CreateLink record " + uuid_text(op.record) + " " + permission_text(op.permission) + " " +
                      expiry_text(op.expires_at) + " max_uses " +
                      (op.max_uses ? std::to_string(*op.max_uses) : std::string("none"));
    // A link needs a positive use limit; a missing limit or a limit of zero is refused.
    if (!op.max_uses || *op.max_uses == 0) return refused(wire::ShareRefusal::InvalidRequest, log);
    auto file = file_of_record(workspace_, op.record);
    if (!file) return refused(wire::ShareRefusal::RecordNotFound, log);
    std::uint64_t now = now_ms_();
    json doc = read_projection(*file, op.record);
    observe(doc, now);
    wire::Uuid id = random_uuid();
    doc["grants"].push_back(grant(id, json{{"kind", "bearer_link"}}, op.permission, op.expires_at, op.max_uses));
    // Applied again after the push: a new grant whose expires_at is at or before now, for example
    // 0, is stored as expired.
    observe(doc, now);  // a link that expires at once is reported so
    if (auto w = write_projection(*file, doc); !w)
        return refused(w.error().first == WriteError::TooLarge ? wire::ShareRefusal::LimitReached
                                                               : wire::ShareRefusal::Internal,
                       log + " [" + w.error().second + "]");
    // The link token is drawn separately from the grant id and is not written into the projection.
    wire::Uuid token = random_uuid();
    std::string link = "https://share.invalid/s/" + collab_types::Uuid{token}.to_plain_string();
    return {wire::LinkCreated{link}, log + " -> LinkCreated " + link + " grant " + uuid_text(id) + " (" +
                                         file->filename().string() + ")"};
}

ShareBook::Answer ShareBook::revoke(const wire::Revoke& op) {
    std::string log = "Revoke grant " + uuid_text(op.grant);
    std::optional<Answer> answer;
    std::uint64_t now = now_ms_();
    for_each_file(workspace_, [&](const fs::path& p) {
        auto record = record_id_of(p);
        // Files without both attributes are skipped before any parsing.
        if (!record || !get_attr(p, kAttrShare)) return true;
        json doc = read_projection(p, *record);
        // Every visited document is observed, but only the one holding the grant is written back;
        // the expiries found in the others are dropped.
        observe(doc, now);
        for (json& g : doc["grants"]) {
            if (!g.is_object() || !g.contains("grant_id") || !g["grant_id"].is_string()) continue;
            auto gid = collab_types::Uuid::parse(g["grant_id"].get<std::string>());
            if (!gid || gid->bytes != op.grant) continue;
            // was_active reads the status after observe, so a grant that has just expired, or one
            // already revoked, reports false.
            bool was_active = g.value("status", "") == "active";
            g["revoked"] = true;
            g["status"] = "revoked";
            if (auto w = write_projection(p, doc); !w) {
                answer = refused(wire::ShareRefusal::Internal, log + " [" + w.error().second + "]");
            } else {
                answer = Answer{wire::Revoked{op.grant, was_active},
                                log + " -> Revoked, was_active " + (was_active ? "true" : "false") + " (" +
                                    p.filename().string() + ")"};
            }
            // The walk stops at the first match, whether the write succeeded or not.
            return false;
        }
        return true;
    });
    // A grant id found in no file gives RecordNotFound.
    if (!answer) return refused(wire::ShareRefusal::RecordNotFound, log);
    return std::move(*answer);
}

}  // namespace orvo_dev
