#pragma once
// Reading ZIP, TAR and gzip TAR archives as read-only folders. Member names are never trusted:
// each becomes a safe relative path or fails the read, and member count and declared sizes are
// bounded before anything is believed.
#include "model/listing.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace files::fileops {

enum class ArchiveKind { None, Zip, Tar, TarGz };

// Decided on the file name alone, ignoring case. A name that is not valid UTF-8 is never one.
ArchiveKind archive_kind(const std::filesystem::path& p);

inline constexpr std::uint64_t kMaxArchiveMembers = 100'000;
inline constexpr std::uint64_t kMaxArchiveExpandedBytes = std::uint64_t{1} << 34;

// The member name as a relative path of ordinary components joined by "/", or why it is unsafe.
// May be empty: a folder member with nothing left ("./") is skipped by the readers, anything else
// with nothing left fails there.
std::expected<std::string, std::string> safe_member_path(std::string_view name);

struct ArchiveMember {
    std::string path;  // safe, relative, "/"-separated; raw bytes, possibly not valid UTF-8
    bool is_dir = false;
    std::uint64_t size = 0;  // declared, not verified
    std::optional<std::int64_t> mtime;  // seconds since the epoch, when the archive says
    friend bool operator==(const ArchiveMember&, const ArchiveMember&) = default;
};

struct ArchiveIndex {
    std::vector<ArchiveMember> members;  // in the archive's own order; links left out
};

// A stop ends the read with "Operation canceled".
std::expected<ArchiveIndex, std::string> read_archive_index(const std::filesystem::path& archive,
                                                            std::stop_token stop = {});

// Indexes of recently read archives, keyed by the file's identity and its size and modification
// time, so a changed file is read again. Safe to share between threads.
class ArchiveIndexCache {
public:
    explicit ArchiveIndexCache(std::size_t capacity = 8) : capacity_(capacity ? capacity : 1) {}
    std::expected<std::shared_ptr<const ArchiveIndex>, std::string> get(const std::filesystem::path& archive,
                                                                        std::stop_token stop = {});
    // The kept index when the file is unchanged since it was read; never reads the archive.
    std::shared_ptr<const ArchiveIndex> peek(const std::filesystem::path& archive);
    // How many times an archive was read through this cache.
    std::uint64_t reads() const { return reads_; }
    // The one the window's listings share.
    static ArchiveIndexCache& process();

private:
    struct Key {
        std::uint64_t dev = 0, ino = 0, size = 0;
        std::int64_t mtime_s = 0, mtime_ns = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };
    static std::optional<Key> key_of(const std::filesystem::path& archive, std::string* error);
    std::shared_ptr<const ArchiveIndex> lookup(const std::string& path, const Key& key);
    struct Slot {
        std::string path;
        Key key;
        std::shared_ptr<const ArchiveIndex> index;
    };
    std::mutex mutex_;
    std::list<Slot> slots_;  // most recent first
    std::size_t capacity_;
    std::atomic<std::uint64_t> reads_{0};
};

// The children of the inner folder ("" for the top) as listing entries, unsorted, in the order of
// their first member. A folder wins over a file of the same name.
std::expected<std::vector<model::FolderEntry>, std::string> list_archive_folder(
    const std::filesystem::path& archive, const std::filesystem::path& inner,
    ArchiveIndexCache& cache = ArchiveIndexCache::process());

// What long archive work reports and how it is stopped. Everything is optional; callbacks run on
// the working thread.
struct ArchiveProgress {
    std::uint64_t members_done = 0;   // file members written or sources' files added
    std::uint64_t members_total = 0;  // 0 while unknown
    std::uint64_t bytes_done = 0;     // uncompressed bytes
    std::uint64_t bytes_total = 0;    // 0 while unknown
};
struct ArchiveControl {
    // A stopped job ends as a failure with "Operation canceled" and leaves nothing behind.
    std::stop_token stop;
    // After each member and every few MiB inside a large one.
    std::function<void(const ArchiveProgress&)> on_progress;
};

// Extracts into `destination`, which must not exist: the work happens in a hidden staging folder
// beside it that is renamed into place when complete, so the destination never appears half
// filled. The paths of the written files, or the failure text.
std::expected<std::vector<std::filesystem::path>, std::string> extract_archive(
    const std::filesystem::path& archive, const std::filesystem::path& destination,
    const ArchiveControl* control = nullptr);

// Writes the sources into a new ZIP. Nothing that already exists is ever truncated or replaced:
// when a file takes `destination` meanwhile, the next numbered name is claimed instead. The path
// written, or the failure text.
std::expected<std::filesystem::path, std::string> compress_to_zip(const std::vector<std::filesystem::path>& sources,
                                                                  const std::filesystem::path& destination,
                                                                  const ArchiveControl* control = nullptr);

// The first free folder to extract `archive` into: beside it (in `current` when the archive path
// has no folder), named after it without trailing ".gz", ".tar" and ".zip", numbered when taken.
std::filesystem::path extraction_destination(const std::filesystem::path& archive,
                                             const std::filesystem::path& current);
// The first free ZIP name in `folder` for the selection: the one item's name without its last
// extension, else "Archive"; "Trip.zip", then "Trip 2.zip".
std::filesystem::path compression_destination(const std::vector<std::filesystem::path>& selection,
                                              const std::filesystem::path& folder);

}  // namespace files::fileops
