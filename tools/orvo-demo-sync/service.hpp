#pragma once
// The demo sync service without FUSE: per-file state kept in memory, the attributes it answers and
// the requests it acts on. The FUSE front end maps each xattr call onto `get` and `set`.
#include <collab_types/collab_types.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo_demo {

using collab_types::Key32;
using collab_types::Uuid;

Uuid random_uuid();
Key32 sha256(std::string_view bytes);

struct Merge {
    bool safe = false;
    std::string merged;
    std::size_t ours = 0, theirs = 0;  // changed lines on each side
};
// Line-based three-way merge. Each side's change is one region of base lines (common prefix and
// suffix trimmed); safe when the two regions neither overlap nor touch.
Merge merge3(std::string_view base, std::string_view ours, std::string_view theirs);

enum class Residency { NotResident, Partial, Resident };
enum class Phase { Idle, Downloading };

struct Version {
    Uuid id;
    std::vector<Uuid> parents;
    Key32 person{};
    Key32 device{};
    std::uint64_t timestamp_ms = 0;
    std::optional<Key32> content_hash;
    Key32 metadata_hash{};
    std::string provenance = R"("Edit")";  // JSON text
    std::optional<std::string> content;    // kept for previews and restores while small
};

struct Conflict {
    Uuid id;
    std::vector<Uuid> versions;
    bool open = true;
    std::optional<collab_types::ConflictStrategy> strategy;
    Uuid result;
    Key32 person{};
    Key32 device{};
    std::uint64_t resolved_at_ms = 0;
};

struct FileState {
    Uuid record_id;
    bool is_dir = false;
    bool pinned = false;  // a direct pin on this item
    Residency residency = Residency::Resident;
    Phase phase = Phase::Idle;
    std::uint64_t transfer_start_ms = 0;
    std::optional<std::string> last_error;
    std::uint64_t last_error_at_ms = 0;
    std::optional<std::uint32_t> reachable = 1, durable = 1;  // unset: replicas unknown
    std::vector<Version> versions;  // oldest first
    std::vector<Uuid> heads;
    std::vector<Conflict> conflicts;
    std::map<Uuid, std::string> results;  // intent id -> CheckedHistoryResponseV1
    bool written = false;                 // changed through the mount since the last version
};

class Service {
public:
    // backing_fd: the mirrored folder; the service reads and writes contents through it.
    Service(int backing_fd, std::uint64_t transfer_ms);

    // Whether the service answers this attribute itself (others pass through to the backing file).
    static bool owns(std::string_view name);
    // rel: path below the mount, "" for its root. ENODATA when there is no value.
    std::expected<std::string, int> get(const std::string& rel, std::string_view name);
    std::expected<void, int> set(const std::string& rel, std::string_view name, std::string_view value);
    // The attribute names the service publishes for rel.
    std::vector<std::string> names(const std::string& rel);

    void renamed(const std::string& from, const std::string& to);
    void removed(const std::string& rel);
    void written(const std::string& rel);
    // After the last writer closed: a changed file gets a new version.
    void closed(const std::string& rel);

    // Fills the backing folder with the demonstration workspace.
    std::expected<void, std::string> seed();

    Uuid workspace_id = random_uuid();
    Uuid mount_lifetime = random_uuid();
    Key32 this_person = sha256("demo person: you");
    Key32 this_device = sha256("demo device: this laptop");
    Key32 other_person = sha256("demo person: a colleague");
    Key32 other_device = sha256("demo device: the colleague's tablet");

private:
    std::expected<std::string, int> get_unguarded(const std::string& rel, std::string_view name);
    std::expected<void, int> set_unguarded(const std::string& rel, std::string_view name, std::string_view value);
    FileState* state(const std::string& rel);  // created on first sight; null when rel is gone
    std::optional<std::string> read_content(const std::string& rel) const;
    bool write_content(const std::string& rel, std::string_view bytes) const;
    std::uint64_t size_of(const std::string& rel) const;
    void settle(FileState& s, const std::string& rel);
    std::vector<std::string> subtree(const std::string& rel);  // rel and everything below, known states
    void start_transfer(FileState& s);
    bool pinned_by_parent(const std::string& rel);

    std::string availability(const std::string& rel, FileState& s);
    std::string sync_word(const std::string& rel, FileState& s);
    std::expected<void, int> set_pin(const std::string& rel, std::string_view value);
    std::expected<void, int> availability_control(const std::string& rel, FileState& s, std::string_view value);

    // history.cpp
    std::string history(const FileState& s) const;
    Key32 frontier(const FileState& s) const;
    std::string review(const FileState& s) const;
    std::expected<std::string, int> merge_preflight(const std::string& rel, FileState& s, std::string_view id);
    std::expected<void, int> history_control(const std::string& rel, FileState& s, std::string_view value);
    std::expected<void, int> restore(const std::string& rel, FileState& s, std::string_view value);
    std::expected<std::string, int> history_read(const FileState& s, std::string_view query);
    std::expected<std::string, int> history_content(const FileState& s, std::string_view query);
    Version& append_version(const std::string& rel, FileState& s, std::string content, std::string provenance);

    int backing_fd_;
    std::uint64_t transfer_ms_;
    std::map<std::string, FileState> files_;
    // For the size query and the read that follows it: one value, even while a transfer moves.
    std::string last_key_, last_value_;
    std::uint64_t last_at_ = 0;
};

std::uint64_t now_ms();

}  // namespace orvo_demo
