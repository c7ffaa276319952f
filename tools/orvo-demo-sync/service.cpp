/*
 * Keeps a table of per-path FileState, keyed by backing-relative path, and serves it to the FUSE
 * layer as extended attributes. state() fills entries lazily from the backing folder, and owns()
 * picks out the names whose reads go through get() and whose writes go through set(), both of
 * which turn any exception into EIO. Downloads are simulated: start_transfer marks a file
 * downloading, and settle(), called on reads, makes it resident once transfer_ms has passed. The
 * FUSE handlers report renames, removals, writes and closes so the table follows the disk.
 * renamed, removed, written and every set also drop the one-entry read cache in get_unguarded.
 */
#include "service.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo_demo {

using json = nlohmann::ordered_json;

namespace {

// Exact attribute names the service answers. The entries ending in '.' are prefixes followed by an
// argument, such as an intent id.
constexpr std::string_view kAvailability = "user.orvo.availability";
constexpr std::string_view kPin = "user.orvo.pin";
constexpr std::string_view kAvailabilityControl = "user.orvo.availability-control";
constexpr std::string_view kHistory = "user.orvo.history";
constexpr std::string_view kHistoryControl = "user.orvo.history-control";
constexpr std::string_view kMergePreflight = "user.orvo.merge-preflight.";
constexpr std::string_view kContentHash = "user.orvo.content-hash";
constexpr std::string_view kRecordId = "user.orvo.record-id";
constexpr std::string_view kSync = "user.orvo.sync";
constexpr std::string_view kReview = "user.zul.history-review";
constexpr std::string_view kRestore = "user.zul.history-restore";
constexpr std::string_view kResult = "user.zul.history-result.";
constexpr std::string_view kRead = "user.zul.history-read.";
constexpr std::string_view kContent = "user.zul.history-content.";

// Same root-to-"." mapping as the helper in main.cpp.
const char* at(const std::string& rel) { return rel.empty() ? "." : rel.c_str(); }

// "a/b/c" gives "a/b", and "a" gives the empty root.
std::string parent_of(const std::string& rel) {
    auto slash = rel.rfind('/');
    return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

// True for top itself or any path under it: "a/b" is below "a", but "ab" is not. The empty root
// contains everything.
bool below(const std::string& rel, const std::string& top) {
    if (top.empty()) return true;
    return rel == top || (rel.size() > top.size() && rel.compare(0, top.size(), top) == 0 && rel[top.size()] == '/');
}

}  // namespace

std::uint64_t now_ms() {
    using namespace std::chrono;
    return std::uint64_t(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

Uuid random_uuid() {
    Uuid u;
    // If the random source fails, a fixed fill is used instead.
    if (RAND_bytes(u.bytes.data(), int(u.bytes.size())) != 1) u.bytes.fill(0x5a);
    // Sets version 4 in the high nibble of byte 6 and the variant bits in byte 8, as random UUIDs
    // carry.
    u.bytes[6] = std::uint8_t((u.bytes[6] & 0x0F) | 0x40);
    u.bytes[8] = std::uint8_t((u.bytes[8] & 0x3F) | 0x80);
    return u;
}

Key32 sha256(std::string_view bytes) {
    Key32 out{};
    unsigned int len = 0;
    // len receives the digest length, which is not used.
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

Service::Service(int backing_fd, std::uint64_t transfer_ms) : backing_fd_(backing_fd), transfer_ms_(transfer_ms) {}

// Static: it decides by name alone, before any path is looked at.
bool Service::owns(std::string_view n) {
    for (auto exact : {kAvailability, kPin, kAvailabilityControl, kHistory, kHistoryControl, kContentHash, kRecordId,
                       kSync, kReview, kRestore})
        if (n == exact) return true;
    for (auto prefix : {kMergePreflight, kResult, kRead, kContent})
        if (n.starts_with(prefix)) return true;
    return false;
}

FileState* Service::state(const std::string& rel) {
    struct stat st{};
    // A vanished backing entry also drops its stale table entry, so callers see ENOENT.
    if (fstatat(backing_fd_, at(rel), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        files_.erase(rel);
        return nullptr;
    }
    // Only an entry not yet in the table is initialised; later calls return it unchanged.
    auto [it, fresh] = files_.try_emplace(rel);
    FileState& s = it->second;
    if (fresh) {
        s.record_id = random_uuid();
        s.is_dir = S_ISDIR(st.st_mode);
        if (!s.is_dir) {
            auto content = read_content(rel);
            Version v;
            v.id = random_uuid();
            v.person = this_person;
            v.device = this_device;
            // The mtime is converted to milliseconds: 12 s plus 500,000,000 ns gives 12,500 ms.
            v.timestamp_ms = std::uint64_t(st.st_mtim.tv_sec) * 1000 + std::uint64_t(st.st_mtim.tv_nsec) / 1000000;
            v.provenance = R"("Create")";
            if (content) {
                v.content_hash = sha256(*content);
                // Files over 1 MiB (1,048,576 bytes) keep only their hash, not their bytes.
                if (content->size() <= (1u << 20)) v.content = std::move(*content);
            }
            v.metadata_hash = sha256(rel);
            s.heads = {v.id};
            s.versions.push_back(std::move(v));
        }
    }
    return &s;
}

std::optional<std::string> Service::read_content(const std::string& rel) const {
    // O_NONBLOCK keeps a FIFO from blocking the open, and only regular files produce content.
    int fd = openat(backing_fd_, at(rel), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st{};
    std::optional<std::string> out;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        out.emplace();
        char buf[65536];
        // Reads to end of file; a read error ends the loop with what has been read so far.
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out->append(buf, size_t(n));
    }
    close(fd);
    return out;
}

bool Service::write_content(const std::string& rel, std::string_view bytes) const {
    int fd = openat(backing_fd_, at(rel), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    // Loops over short writes. A write that returns 0 or an error stops the loop with false.
    for (size_t done = 0; ok && done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        ok = n > 0;
        if (ok) done += size_t(n);
    }
    close(fd);
    return ok;
}

std::uint64_t Service::size_of(const std::string& rel) const {
    struct stat st{};
    // A missing entry counts as 0 bytes.
    return fstatat(backing_fd_, at(rel), &st, AT_SYMLINK_NOFOLLOW) == 0 ? std::uint64_t(st.st_size) : 0;
}

std::vector<std::string> Service::subtree(const std::string& rel) {
    // Bring every backing entry below rel into the table, so folder pins reach unseen children.
    std::vector<std::string> pending{rel}, out;
    // Depth-first with an explicit stack. Results are capped at 10,000 entries, and rel itself
    // comes first.
    while (!pending.empty() && out.size() < 10000) {
        std::string cur = pending.back();
        pending.pop_back();
        FileState* s = state(cur);
        // Children that vanished between listing and visiting are skipped.
        if (!s) continue;
        out.push_back(cur);
        if (!s->is_dir) continue;
        int fd = openat(backing_fd_, at(cur), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (DIR* d = fdopendir(fd)) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n == "." || n == "..") continue;
                pending.push_back(cur.empty() ? n : cur + "/" + n);
            }
            closedir(d);
        } else {
            close(fd);
        }
    }
    return out;
}

bool Service::pinned_by_parent(const std::string& rel) {
    // Checks every ancestor up to the root, but not rel itself: "a/b/c" looks at "a/b", "a" and
    // "".
    for (std::string p = rel; !p.empty();) {
        p = parent_of(p);
        // Only ancestors already in the table count.
        if (auto it = files_.find(p); it != files_.end() && it->second.pinned) return true;
    }
    return false;
}

void Service::start_transfer(FileState& s) {
    // Folders, resident files and files already downloading are left alone, so repeated pins or
    // retries never start a transfer twice.
    if (s.is_dir || s.residency == Residency::Resident || s.phase != Phase::Idle) return;
    s.phase = Phase::Downloading;
    s.transfer_start_ms = now_ms();
    s.last_error.reset();
}

void Service::settle(FileState& s, const std::string& rel) {
    // Downloads finish lazily. Nothing runs in the background; the first read after transfer_ms
    // has elapsed marks the file resident.
    if (s.phase == Phase::Downloading && now_ms() >= s.transfer_start_ms + transfer_ms_) {
        s.phase = Phase::Idle;
        s.residency = Residency::Resident;
    }
    (void)rel;
}

std::string Service::availability(const std::string& rel, FileState& s) {
    settle(s, rel);
    json doc;
    doc["schema_version"] = 1;
    doc["record_id"] = s.record_id.to_string();
    // The first head stands for the current version, and an entry with no heads, such as a folder,
    // reports null.
    doc["current_version"] = s.heads.empty() ? json(nullptr) : json(s.heads.front().to_string());

    Residency residency = s.residency;
    std::uint64_t resident_bytes = size_of(rel), total_bytes = resident_bytes, completed = 0;
    Phase phase = s.phase;
    if (s.is_dir) {
        // A folder is as resident as its files, seen or not.
        subtree(rel);
        size_t files = 0, local = 0;
        resident_bytes = 0;
        for (auto& [k, c] : files_) {
            // Only files strictly below the folder count.
            if (c.is_dir || !below(k, rel) || k == rel) continue;
            settle(c, k);
            ++files;
            if (c.residency == Residency::Resident) ++local, resident_bytes += size_of(k);
            if (c.phase == Phase::Downloading) phase = Phase::Downloading;
        }
        // Three files with one local give partial. An empty folder has 0 of 0 local and counts as
        // resident.
        residency = local == files ? Residency::Resident : local == 0 ? Residency::NotResident : Residency::Partial;
    } else if (phase == Phase::Downloading) {
        std::uint64_t elapsed = now_ms() - s.transfer_start_ms;
        // Progress grows linearly: 1,000 bytes with transfer_ms 4,000 and 1,000 ms elapsed give
        // 250 completed bytes. With transfer_ms 0, the whole size counts at once.
        completed = transfer_ms_ ? total_bytes * std::min(elapsed, transfer_ms_) / transfer_ms_ : total_bytes;
        residency = completed == 0 ? Residency::NotResident : Residency::Partial;
        resident_bytes = completed;
    } else if (residency == Residency::NotResident) {
        resident_bytes = 0;
    }
    json res;
    res["state"] = residency == Residency::Resident ? "resident" : residency == Residency::Partial ? "partial" : "not_resident";
    if (residency != Residency::NotResident) res["resident_bytes"] = resident_bytes;
    doc["residency"] = res;

    json tr;
    tr["phase"] = phase == Phase::Downloading ? "downloading" : "idle";
    // Folders show the phase without byte counts.
    if (phase == Phase::Downloading && !s.is_dir) tr["progress"] = {{"completed_bytes", completed}, {"total_bytes", total_bytes}};
    if (s.last_error) {
        tr["last_error"] = *s.last_error;
        tr["last_error_at_ms"] = s.last_error_at_ms;
    }
    tr["error_truncated"] = false;
    doc["transfer"] = tr;

    // A file's own pin wins. inherited is true only for an unpinned entry below a pinned ancestor.
    bool inherited = !s.pinned && pinned_by_parent(rel);
    doc["policy"] = s.pinned || inherited ? "pinned" : "automatic";
    doc["policy_inherited"] = inherited;
    // Replica counts are reported as known only when durable holds a value.
    if (s.durable) doc["replicas"] = {{"state", "known"}, {"reachable", *s.reachable}, {"durable", *s.durable}};
    else doc["replicas"] = {{"state", "unknown"}};
    std::uint64_t now = now_ms();
    // All three observation times are the moment of this read.
    doc["freshness"] = {{"metadata_observed_at_ms", now}, {"local_verified_at_ms", now}, {"replicas_observed_at_ms", now}};
    return doc.dump();
}

std::string Service::sync_word(const std::string& rel, FileState& s) {
    settle(s, rel);
    // "projected" covers both not-resident and partial files.
    if (s.phase == Phase::Downloading) return "downloading";
    return s.residency == Residency::Resident ? "local" : "projected";
}

std::expected<void, int> Service::set_pin(const std::string& rel, std::string_view value) {
    FileState* s = state(rel);
    // The path is checked before the value, so a missing path reports ENOENT even when the value
    // is also bad.
    if (!s) return std::unexpected(ENOENT);
    if (value != "pinned" && value != "automatic") return std::unexpected(EINVAL);
    s->pinned = value == "pinned";
    // Pinning starts downloads for every idle, non-resident file at or below rel; unpinning leaves
    // residency as it is.
    if (s->pinned)
        for (const auto& k : subtree(rel))
            if (auto it = files_.find(k); it != files_.end()) start_transfer(it->second);
    return {};
}

std::expected<void, int> Service::availability_control(const std::string& rel, FileState& s, std::string_view value) {
    settle(s, rel);
    // Retry works on files and folders alike, restarting every idle, non-resident file in the
    // subtree.
    if (value == "retry") {
        for (const auto& k : subtree(rel))
            if (auto it = files_.find(k); it != files_.end()) start_transfer(it->second);
        return {};
    }
    // The eviction checks run in this order: bad value, folder, pin, transfer in progress, missing
    // durable copy.
    if (value != "evict" && value != "evict-destructive") return std::unexpected(EINVAL);
    if (s.is_dir) return std::unexpected(EISDIR);
    if (s.pinned || pinned_by_parent(rel)) return std::unexpected(EPERM);
    if (s.phase != Phase::Idle) return std::unexpected(EAGAIN);
    // No durable copy elsewhere: only the confirmed, destructive request may drop this one.
    if (value == "evict" && s.residency != Residency::NotResident && (!s.durable || *s.durable == 0))
        return std::unexpected(EBUSY);
    // Only the residency flag changes; the backing bytes stay on disk.
    s.residency = Residency::NotResident;
    return {};
}

std::expected<std::string, int> Service::get(const std::string& rel, std::string_view name) {
    // Whatever a request held, the caller gets an errno, never an exception.
    try {
        return get_unguarded(rel, name);
    } catch (...) {
        return std::unexpected(EIO);
    }
}

std::expected<void, int> Service::set(const std::string& rel, std::string_view name, std::string_view value) {
    try {
        // Same guard as get: any exception becomes EIO.
        return set_unguarded(rel, name, value);
    } catch (...) {
        return std::unexpected(EIO);
    }
}

std::expected<std::string, int> Service::get_unguarded(const std::string& rel, std::string_view name) {
    // The NUL separator keeps rel and name apart, since neither can contain one.
    std::string key = rel + '\0' + std::string(name);
    std::uint64_t now = now_ms();
    // A repeat of the last successful read within 1,000 ms is answered from the cache, so an
    // availability JSON can be up to a second old.
    if (key == last_key_ && now - last_at_ < 1000) return last_value_;

    FileState* s = state(rel);
    if (!s) return std::unexpected(ENOENT);
    // Unknown names, and file-only names asked of a folder, give ENODATA.
    std::expected<std::string, int> out = std::unexpected(ENODATA);
    // Returns the 16 raw UUID bytes, not text.
    if (name == kRecordId) out = std::string(reinterpret_cast<const char*>(s->record_id.bytes.data()), 16);
    else if (name == kAvailability) out = availability(rel, *s);
    else if (name == kSync && !s->is_dir) out = sync_word(rel, *s);
    else if (name == kContentHash && !s->is_dir) {
        if (auto c = read_content(rel)) {
            Key32 h = sha256(*c);
            // Returns the 32 raw digest bytes of the current backing content, recomputed on each
            // uncached read.
            out = std::string(reinterpret_cast<const char*>(h.data()), h.size());
        }
    } else if (name == kHistory && !s->is_dir) out = history(*s);
    else if (name == kReview && !s->is_dir) out = review(*s);
    else if (name.starts_with(kMergePreflight) && !s->is_dir)
        out = merge_preflight(rel, *s, name.substr(kMergePreflight.size()));
    else if (name.starts_with(kResult) && !s->is_dir) {
        auto intent = Uuid::parse(name.substr(kResult.size()));
        // A malformed intent id gives EINVAL; a well-formed id with no stored result stays
        // ENODATA.
        if (!intent) out = std::unexpected(EINVAL);
        else if (auto it = s->results.find(*intent); it != s->results.end()) out = it->second;
    } else if (name.starts_with(kRead) && !s->is_dir) out = history_read(*s, name.substr(kRead.size()));
    else if (name.starts_with(kContent) && !s->is_dir) out = history_content(*s, name.substr(kContent.size()));
    // Only successes are cached.
    if (out) {
        last_key_ = std::move(key);
        last_value_ = *out;
        last_at_ = now;
    }
    return out;
}

std::expected<void, int> Service::set_unguarded(const std::string& rel, std::string_view name, std::string_view value) {
    // Every write drops the read cache, so the next get sees its effect.
    last_key_.clear();
    // Pins are handled before the lookup because set_pin does its own.
    if (name == kPin) return set_pin(rel, value);
    FileState* s = state(rel);
    if (!s) return std::unexpected(ENOENT);
    if (name == kAvailabilityControl) return availability_control(rel, *s, value);
    // Folders accept only the pin and the availability control.
    if (s->is_dir) return std::unexpected(EISDIR);
    if (name == kHistoryControl) return history_control(rel, *s, value);
    if (name == kRestore) return restore(rel, *s, value);
    // The service's own projections are not writable.
    return std::unexpected(EPERM);
}

std::vector<std::string> Service::names(const std::string& rel) {
    FileState* s = state(rel);
    if (!s) return {};
    // Lists only the readable projections. The controls and prefixed names still work but are not
    // listed.
    if (s->is_dir) return {std::string(kRecordId), std::string(kAvailability)};
    return {std::string(kSync), std::string(kContentHash), std::string(kRecordId), std::string(kAvailability),
            std::string(kHistory)};
}

void Service::renamed(const std::string& from, const std::string& to) {
    last_key_.clear();
    // Moved entries are gathered first and inserted after the loop, so they are neither revisited
    // nor erased by the target check.
    std::map<std::string, FileState> moved;
    for (auto it = files_.begin(); it != files_.end();) {
        // An empty from (the root) moves nothing.
        if (!from.empty() && below(it->first, from)) {
            // The prefix is swapped: with from "a" and to "b", "a/x" becomes "b/x".
            moved.emplace(to + it->first.substr(from.size()), std::move(it->second));
            it = files_.erase(it);
        } else if (below(it->first, to) && !to.empty()) {
            it = files_.erase(it);  // replaced by the rename
        } else {
            ++it;
        }
    }
    for (auto& [k, v] : moved) files_.insert_or_assign(k, std::move(v));
}

void Service::removed(const std::string& rel) {
    last_key_.clear();
    // Removes rel and everything below it; the root (empty rel) removes nothing.
    std::erase_if(files_, [&](const auto& kv) { return !rel.empty() && below(kv.first, rel); });
}

void Service::written(const std::string& rel) {
    last_key_.clear();
    if (FileState* s = state(rel)) {
        // Marks the file for comparison at close, and any write makes it resident.
        s->written = true;
        s->residency = Residency::Resident;
    }
}

void Service::closed(const std::string& rel) {
    auto it = files_.find(rel);
    // Files not written since the last close are skipped.
    if (it == files_.end() || !it->second.written) return;
    // Cleared before reading, so a failed read does not leave the flag set.
    it->second.written = false;
    auto content = read_content(rel);
    if (!content) return;
    // If the content matches the last version, as after saving without edits, nothing is recorded.
    if (!it->second.versions.empty() && it->second.versions.back().content_hash == sha256(*content)) return;
    append_version(rel, it->second, std::move(*content), R"("Edit")");
}

}  // namespace orvo_demo
