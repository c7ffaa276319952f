#include "model/listing.hpp"

#include "i18n/i18n.hpp"
#include "model/archive_location.hpp"
#include "model/sys.hpp"
#include "model/utf8.hpp"
#include "model/workspace.hpp"

#include <orvo_ui/sysdirs.hpp>

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace files::model {

namespace {

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

unsigned char fold_ascii(char c) {
    auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + 32) : u;
}

int compare_u64(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

int compare_bytes(std::string_view a, std::string_view b) {
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Name keys compare as their full lower case, byte by byte. ASCII names are folded inside the
// comparison instead of being copied; other names carry their lower case. Folding A-Z again on
// a lower-cased key changes nothing (no lower-case mapping yields an ASCII capital), so both
// kinds go through the same comparison.
int compare_folded(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = fold_ascii(a[i]), y = fold_ascii(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return compare_u64(a.size(), b.size());
}

// The first eight folded key bytes, big-endian and zero-padded: most comparisons end here
// without touching the names. The padding sorts like the end of a shorter key; equal prefixes
// fall back to the whole keys.
std::uint64_t folded_prefix(std::string_view key) {
    std::uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = (v << 8) | (i < key.size() ? fold_ascii(key[i]) : 0u);
    return v;
}

// One entry to order: index into the caller's sequence, folder flag, and for Name and Type
// the key bytes (which outlive the sort).
struct SortItem {
    std::uint64_t prefix;
    const char* key;
    std::uint32_t key_size;
    std::uint32_t index;
    std::uint32_t read_order;
    bool is_dir;
    bool has_time;  // Modified: prefix holds the biased seconds, key_size the nanoseconds
};

// What the order looks at in one entry, wherever the entry lives.
struct SortFields {
    std::string_view name;  // UTF-8
    std::string_view type;
    std::uint64_t size;
    std::optional<FileTime> modified;
    bool is_dir;
    std::uint32_t read_order;
};

// The order of n entries under the listing's rule: folders first in both directions, then the
// key, then read order, so the unstable sort yields the stable order. `at(i)` gives the i-th
// entry's SortFields.
template <typename At>
std::vector<SortItem> sort_order(size_t n, SortKey key, bool descending, At&& at) {
    std::vector<SortItem> items(n);
    // Lower-cased keys of non-ASCII names, all in one buffer; their views are taken once it
    // has stopped growing.
    std::string lowered;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> lowered_at;  // item, offset
    for (size_t i = 0; i < n; ++i) {
        SortFields f = at(i);
        SortItem& it = items[i];
        it = SortItem{0, nullptr, 0, std::uint32_t(i), f.read_order, f.is_dir, false};
        switch (key) {
            case SortKey::Name:
                if (is_ascii(f.name)) {
                    it.key = f.name.data();
                    it.key_size = std::uint32_t(f.name.size());
                } else {
                    lowered_at.emplace_back(std::uint32_t(i), std::uint32_t(lowered.size()));
                    size_t before = lowered.size();
                    lowered += full_lowercase(f.name);
                    it.key_size = std::uint32_t(lowered.size() - before);
                }
                break;
            case SortKey::Type:
                it.key = f.type.data();
                it.key_size = std::uint32_t(f.type.size());
                break;
            case SortKey::Size: it.prefix = f.size; break;
            case SortKey::Modified:
                if (f.modified) {
                    it.has_time = true;
                    it.prefix = std::uint64_t(f.modified->seconds) ^ (std::uint64_t(1) << 63);
                    it.key_size = f.modified->nanoseconds;
                }
                break;
        }
    }
    for (auto [i, offset] : lowered_at) items[i].key = lowered.data() + offset;
    if (key == SortKey::Name)
        for (SortItem& it : items) it.prefix = folded_prefix({it.key, it.key_size});
    auto key_cmp = [&](const SortItem& a, const SortItem& b) -> int {
        switch (key) {
            case SortKey::Name:
                if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
                return compare_folded({a.key, a.key_size}, {b.key, b.key_size});
            case SortKey::Size: return compare_u64(a.prefix, b.prefix);
            case SortKey::Modified:
                if (a.has_time != b.has_time) return int(a.has_time) - int(b.has_time);
                if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
                return compare_u64(a.key_size, b.key_size);
            case SortKey::Type: return compare_bytes({a.key, a.key_size}, {b.key, b.key_size});
        }
        return 0;
    };
    std::sort(items.begin(), items.end(), [&](const SortItem& a, const SortItem& b) {
        if (a.is_dir != b.is_dir) return a.is_dir;
        int c = key_cmp(a, b);
        if (c != 0) return descending ? c > 0 : c < 0;
        if (a.read_order != b.read_order) return a.read_order < b.read_order;
        return a.index < b.index;
    });
    return items;
}

void mkdir_private_all(const path& p) {
    path at;
    for (const auto& part : p) {
        at /= part;
        ::mkdir(at.c_str(), 0700);  // existing levels fail with EEXIST, which is fine
    }
}

}  // namespace

const CollabFields& FolderEntry::attrs() const {
    static const CollabFields kNone;
    return collab ? *collab : kNone;
}

bool operator==(const FolderEntry& a, const FolderEntry& b) {
    if (!(a.name == b.name && a.path == b.path && a.type == b.type && a.size == b.size &&
          a.modified == b.modified && a.is_dir == b.is_dir && a.read_order == b.read_order))
        return false;
    return a.collab == b.collab || a.attrs() == b.attrs();
}

namespace {

// What the system says about one entry, before it becomes a FolderEntry.
struct RawEntry {
    std::uint32_t name_offset;  // into the names buffer, NUL-terminated there
    std::uint32_t name_size;
    std::uint32_t ordinal;  // place in the read, hidden names counted, so either rule agrees
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    std::uint32_t change_nanoseconds = 0;
    std::int64_t change_seconds = 0;
    bool has_stat = false;
    bool is_dir = false;
};

// A folder's names and metadata in read order.
struct FolderScan {
    std::string names;
    std::vector<RawEntry> raw;
    FolderStamp stamp;
    std::string_view name(const RawEntry& r) const { return {names.data() + r.name_offset, r.name_size}; }
};

// A large entry array is touched from end to end at once; on 4 KiB pages each first touch is a
// fault, which dominates building the entries of a big folder. Only whole 2 MiB pages inside
// the array are advised, so nothing outside it changes.
void prefer_huge_pages(void* p, size_t bytes) {
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    if (bytes < 2 * kHuge) return;
    auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint only
}

// Below this many entries per core a helper thread costs more than it saves: for metadata and
// building entries, and for attributes, which cost several calls per entry.
constexpr size_t kEntriesPerThread = 4096;
constexpr size_t kAttributeEntriesPerThread = 128;

// Runs body(begin, end) over [0, n), split across the cores when each gets at least
// per_thread entries: the calls and allocations for one entry are independent of the others.
// A thread that cannot be started leaves its share to the calling thread; a failure inside a
// share is rethrown here, as if the work had run inline.
template <typename Body>
void for_shares(size_t n, Body&& body, size_t per_thread = kEntriesPerThread) {
    size_t cores = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    size_t shares = std::min(cores, n / per_thread);
    if (shares <= 1) {
        body(size_t(0), n);
        return;
    }
    std::vector<std::exception_ptr> failures(shares);
    auto run = [&](size_t k) {
        try {
            body(n * k / shares, n * (k + 1) / shares);
        } catch (...) {
            failures[k] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(shares - 1);
        std::vector<size_t> inline_shares = {0};
        for (size_t k = 1; k < shares; ++k) {
            try {
                helpers.emplace_back(run, k);
            } catch (const std::system_error&) {
                inline_shares.push_back(k);
            }
        }
        for (size_t k : inline_shares) run(k);
    }
    for (auto& f : failures)
        if (f) std::rethrow_exception(f);
}

// Large reads: a 100,000-entry folder takes a few dozen calls. Small folders get a buffer the
// allocator keeps, not a fresh mapping on every refresh.
constexpr size_t kDirentBuffer = 256 * 1024;
constexpr size_t kSmallDirentBuffer = 64 * 1024;

// A change time this close to the read (or later) may yet be shared by a change that follows
// it: the clock stamping inodes is coarse, some file systems keep whole seconds.
constexpr std::int64_t kRacySeconds = 2;

// splitmix64's finaliser: every input bit reaches every output bit.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebull;
    return h ^ (h >> 31);
}

std::uint64_t mix_bytes(std::uint64_t h, std::string_view s) {
    for (size_t i = 0; i < s.size(); i += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, s.data() + i, std::min<size_t>(8, s.size() - i));
        h = mix(h, w);
    }
    return mix(h, s.size());
}

FolderStamp stamp_of(const FolderScan& scan, bool in_workspace, const struct timespec& now) {
    std::pair<std::int64_t, long> settled{std::int64_t(now.tv_sec) - kRacySeconds, now.tv_nsec};
    FolderStamp st;
    st.valid = true;
    std::uint64_t h = mix(0x6f72766f2d66696cull, (std::uint64_t(in_workspace) << 32) | scan.raw.size());
    for (const RawEntry& r : scan.raw) {
        h = mix_bytes(h, scan.name(r));
        h = mix(h, (std::uint64_t(r.ordinal) << 2) | (std::uint64_t(r.has_stat) << 1) | std::uint64_t(r.is_dir));
        if (!r.has_stat) continue;
        h = mix(h, r.inode);
        h = mix(h, r.size);
        h = mix(h, std::uint64_t(r.seconds));
        h = mix(h, r.nanoseconds);
        // Outside a workspace an entry is its name and metadata alone; inside, the change time
        // stands for the attributes.
        if (!in_workspace) continue;
        h = mix(h, std::uint64_t(r.change_seconds));
        h = mix(h, r.change_nanoseconds);
        if (std::pair<std::int64_t, long>{r.change_seconds, r.change_nanoseconds} >= settled) st.valid = false;
    }
    st.digest = h;
    return st;
}

// Names, with hidden ones skipped before anything else looks at them, and their metadata.
std::expected<FolderScan, std::string> scan_folder(const path& folder, bool in_workspace, HiddenEntries hidden) {
    auto fd = sys::open_at(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY);
    if (!fd) return std::unexpected(sys::error_text(fd.error()));
    int dfd = fd->get();

    // The folder's own size roughly bounds its names (ext4: blocks of entries); reserving by it
    // costs nothing until touched and spares the regrowth copies.
    size_t hint = 0;
    if (struct stat dst; ::fstat(dfd, &dst) == 0 && dst.st_size > 0)
        hint = std::min<size_t>(size_t(dst.st_size), size_t(64) << 20);
    FolderScan scan;
    scan.names.reserve(hint);
    scan.raw.reserve(hint / 24);
    {
        size_t buf_size = hint > kSmallDirentBuffer / 2 ? kDirentBuffer : kSmallDirentBuffer;
        std::unique_ptr<char[]> buf(new char[buf_size]);
        std::uint32_t seen = 0;
        for (;;) {
            long got = ::syscall(SYS_getdents64, dfd, buf.get(), buf_size);
            if (got < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(sys::error_text(errno));
            }
            if (got == 0) break;
            for (long off = 0; off < got;) {
                // glibc's dirent64 has the kernel's layout; readdir would hand these out from a
                // 32 KiB buffer, one call per entry.
                auto* d = reinterpret_cast<const struct dirent64*>(buf.get() + off);
                off += d->d_reclen;
                std::string_view name(d->d_name);
                if (name == "." || name == "..") continue;
                std::uint32_t ordinal = seen++;
                if (hidden == HiddenEntries::Skip && name.front() == '.') continue;
                scan.raw.push_back(
                    RawEntry{std::uint32_t(scan.names.size()), std::uint32_t(name.size()), ordinal});
                scan.names.append(name).push_back('\0');
            }
        }
    }
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    for_shares(scan.raw.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            RawEntry& r = scan.raw[i];
            struct stat st;
            if (::fstatat(dfd, scan.names.data() + r.name_offset, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                r.has_stat = true;
                r.size = std::uint64_t(st.st_size);
                r.inode = std::uint64_t(st.st_ino);
                r.seconds = std::int64_t(st.st_mtim.tv_sec);
                r.nanoseconds = std::uint32_t(st.st_mtim.tv_nsec);
                r.change_seconds = std::int64_t(st.st_ctim.tv_sec);
                r.change_nanoseconds = std::uint32_t(st.st_ctim.tv_nsec);
                r.is_dir = S_ISDIR(st.st_mode);
            }
        }
    });
    scan.stamp = stamp_of(scan, in_workspace, now);
    return scan;
}

// The entries of a scan, in their final order. Attributes are read after the metadata, so a
// change between the two only makes the stamp older than what was read, never newer.
std::vector<FolderEntry> build_entries(const FolderScan& scan, const path& folder, bool in_workspace,
                                       DocumentCache* cache, std::optional<EntryOrder> order) {
    const std::vector<RawEntry>& raw = scan.raw;
    auto raw_name = [&](const RawEntry& r) { return scan.name(r); };
    if (cache && in_workspace) cache->begin_pass();
    // Entries are built in their final order, so nothing heavy moves afterwards.
    std::vector<std::uint32_t> sequence(raw.size());
    if (order) {
        // Sort keys are the UTF-8 names; only invalid ones need a replaced copy.
        std::vector<std::string> repaired;
        std::vector<std::uint32_t> repaired_at(raw.size(), UINT32_MAX);
        for (size_t i = 0; i < raw.size(); ++i)
            if (std::string_view n = raw_name(raw[i]); !is_ascii(n) && !text::is_valid_utf8(n)) {
                repaired_at[i] = std::uint32_t(repaired.size());
                repaired.push_back(text::lossy_utf8(n));
            }
        auto items = sort_order(raw.size(), order->key, order->descending, [&](size_t i) {
            const RawEntry& r = raw[i];
            std::string_view n = repaired_at[i] == UINT32_MAX ? raw_name(r) : std::string_view(repaired[repaired_at[i]]);
            std::optional<FileTime> t;
            if (r.has_stat) t = FileTime{r.seconds, r.nanoseconds};
            std::string_view type = order->key == SortKey::Type ? guess_mime_type(raw_name(r)) : std::string_view();
            return SortFields{n, type, r.size, t, r.is_dir, r.ordinal};
        });
        for (size_t i = 0; i < items.size(); ++i) sequence[i] = items[i].index;
    } else {
        for (size_t i = 0; i < raw.size(); ++i) sequence[i] = std::uint32_t(i);
    }

    std::string prefix = folder.native();
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    std::vector<FolderEntry> out;
    out.reserve(raw.size());
    prefer_huge_pages(out.data(), raw.size() * sizeof(FolderEntry));
    out.resize(raw.size());
    for_shares(raw.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const RawEntry& r = raw[sequence[i]];
            std::string_view name = raw_name(r);
            FolderEntry& e = out[i];
            e.name = text::lossy_utf8(name);
            std::string full;
            full.reserve(prefix.size() + name.size());
            full.append(prefix).append(name);
            e.path = std::move(full);
            e.type = guess_mime_type(name);
            if (r.has_stat) {
                e.size = r.size;
                e.modified = FileTime{r.seconds, r.nanoseconds};
                e.is_dir = r.is_dir;
            }
            e.read_order = r.ordinal;
        }
    });
    if (in_workspace) {
        // Slots are taken up front, one thread; each read then touches only its own.
        std::vector<DocumentCache::Slot*> slots(out.size(), nullptr);
        if (cache)
            for (size_t i = 0; i < out.size(); ++i) slots[i] = &cache->slot(out[i].path);
        for_shares(
            out.size(),
            [&](size_t begin, size_t end) {
                for (size_t i = begin; i < end; ++i) {
                    FolderEntry& e = out[i];
                    CollabFields f = read_collab_attributes(e.path.c_str(), e.is_dir, slots[i]);
                    if (!f.empty()) e.collab = std::make_shared<const CollabFields>(std::move(f));
                }
            },
            kAttributeEntriesPerThread);
    }
    return out;
}

std::expected<std::vector<FolderEntry>, std::string> read_stamped(const path& folder, bool in_workspace,
                                                                  DocumentCache* cache, HiddenEntries hidden,
                                                                  std::optional<EntryOrder> order,
                                                                  FolderStamp* stamp) {
    auto scan = scan_folder(folder, in_workspace, hidden);
    if (!scan) return std::unexpected(std::move(scan.error()));
    if (stamp) *stamp = scan->stamp;
    return build_entries(*scan, folder, in_workspace, cache, order);
}

}  // namespace

std::expected<std::vector<FolderEntry>, std::string> read_folder(const path& folder, bool in_workspace,
                                                                 DocumentCache* cache, HiddenEntries hidden,
                                                                 std::optional<EntryOrder> order) {
    return read_stamped(folder, in_workspace, cache, hidden, order, nullptr);
}

void remove_hidden(std::vector<FolderEntry>& entries) {
    std::erase_if(entries, [](const FolderEntry& e) { return e.name.starts_with('.'); });
}

std::string full_lowercase(std::string_view utf8) { return i18n::full_lowercase(utf8); }

void sort_entries(std::vector<FolderEntry>& entries, SortKey key, bool descending) {
    auto items = sort_order(entries.size(), key, descending, [&](size_t i) {
        const FolderEntry& e = entries[i];
        return SortFields{e.name, e.type, e.size, e.modified, e.is_dir, e.read_order};
    });
    // Apply the permutation in place, cycle by cycle: no second array of entries.
    std::vector<std::uint32_t> source(items.size());
    for (size_t i = 0; i < items.size(); ++i) source[i] = items[i].index;
    for (size_t i = 0; i < source.size(); ++i) {
        if (source[i] == i) continue;
        FolderEntry held = std::move(entries[i]);
        size_t at = i;
        while (source[at] != i) {
            size_t from = source[at];
            entries[at] = std::move(entries[from]);
            source[at] = std::uint32_t(at);
            at = from;
        }
        entries[at] = std::move(held);
        source[at] = std::uint32_t(at);
    }
}

std::chrono::milliseconds refresh_interval(size_t n) {
    using std::chrono::milliseconds;
    if (n <= 511) return milliseconds(750);
    if (n <= 4095) return milliseconds(3000);
    if (n <= 19999) return milliseconds(12000);
    return milliseconds(30000);
}

std::optional<path> trash_files_folder() {
    auto data = orvo_ui::sysdirs::data_dir();
    if (!data) return std::nullopt;
    return *data / "Trash" / "files";
}

namespace {

HiddenEntries hidden_rule(const Listing& l) { return l.show_hidden ? HiddenEntries::Keep : HiddenEntries::Skip; }
EntryOrder order_of(const Listing& l) { return EntryOrder{l.sort_key, l.descending}; }

// The listing's entries for the target: a folder read already filtered and ordered, with the
// stamp of that read, or an archive interior filtered and ordered after the read (no stamp).
std::expected<std::vector<FolderEntry>, std::string> read_for_listing(Listing& l, const path& target,
                                                                      const std::optional<ArchiveLocation>& archive) {
    l.stamp = {};
    if (!archive)
        return read_stamped(target, in_workspace(target), &l.documents, hidden_rule(l), order_of(l), &l.stamp);
    auto read = read_archive_folder(*archive);
    if (read) {
        if (!l.show_hidden) remove_hidden(*read);
        sort_entries(*read, l.sort_key, l.descending);
    }
    return read;
}

// Every this many refreshes the attributes are read even though the stamp matches: the
// safeguard for a file system that does not move the change time when an attribute is set.
constexpr unsigned kFullReadEvery = 8;

}  // namespace

std::optional<std::string> load_folder(Listing& l, const path& target) {
    l.loading = true;
    l.load_error.reset();
    std::optional<std::string> status;
    if (auto trash = trash_files_folder(); trash && path_within(target, *trash)) mkdir_private_all(*trash);

    auto archive = locate_archive(target);
    auto read = read_for_listing(l, target, archive);
    if (!read) {
        l.entries.clear();
        l.load_error = i18n::tr_args("files-directory-read-failed", i18n::MessageArgs().set("error", read.error()));
    } else {
        l.entries = std::move(*read);
    }
    l.current = target;
    l.archive = std::move(archive);
    if (!l.load_error && l.archive) status = i18n::tr("files-archive-read-only");
    l.loading = false;
    ++l.load_generation;
    return status;
}

void begin_loading(Listing& l, const path& target, std::optional<ArchiveLocation> archive) {
    l.entries.clear();
    l.stamp = {};
    l.load_error.reset();
    l.current = target;
    l.archive = std::move(archive);
    l.loading = true;
    ++l.load_generation;
}

void show_load_failure(Listing& l, const path& target, const std::string& error) {
    l.entries.clear();
    l.stamp = {};
    l.current = target;
    l.load_error = i18n::tr_args("files-directory-read-failed", i18n::MessageArgs().set("error", error));
    l.loading = false;
    ++l.load_generation;
}

void set_sort_key(Listing& l, SortKey key) {
    l.sort_key = key;
    sort_entries(l.entries, l.sort_key, l.descending);
}

void set_descending(Listing& l, bool descending) {
    if (l.descending != descending) toggle_descending(l);
}

void toggle_descending(Listing& l) {
    l.descending = !l.descending;
    sort_entries(l.entries, l.sort_key, l.descending);
}

void choose_sort_column(Listing& l, int column) {
    static constexpr SortKey kColumns[] = {SortKey::Name, SortKey::Size, SortKey::Modified};
    if (column < 1 || column > 3) return;
    SortKey key = kColumns[column - 1];
    if (key == l.sort_key) toggle_descending(l);
    else set_sort_key(l, key);
}

std::optional<std::string> toggle_hidden(Listing& l) {
    l.show_hidden = !l.show_hidden;
    return reload(l);
}

bool refresh_due(Listing& l, Instant now) {
    if (now < l.next_refresh) return false;
    l.next_refresh = now + refresh_interval(l.entries.size());
    return true;
}

RefreshOutcome refresh_listing(Listing& l, std::span<const size_t> selected, std::optional<size_t> focus) {
    if (l.archive) return {};  // the window checks the archive file itself
    bool ws = in_workspace(l.current);
    auto scan = scan_folder(l.current, ws, hidden_rule(l));
    if (!scan) return {};
    if (l.stamp.valid && scan->stamp.valid && scan->stamp.digest == l.stamp.digest &&
        (!ws || l.stamp.quick_checks + 1 < kFullReadEvery)) {
        ++l.stamp.quick_checks;
        return {};
    }
    auto fresh = build_entries(*scan, l.current, ws, &l.documents, order_of(l));
    l.stamp = scan->stamp;
    if (fresh == l.entries) return {};

    std::vector<std::string> selected_paths;
    for (size_t i : selected)
        if (i < l.entries.size()) selected_paths.push_back(l.entries[i].path);
    std::optional<std::pair<std::optional<RecordId>, std::string>> focused;
    if (focus && *focus < l.entries.size())
        focused.emplace(l.entries[*focus].attrs().record_id, l.entries[*focus].path);
    l.entries = std::move(fresh);

    RefreshOutcome out;
    out.changed = true;
    std::unordered_map<std::string_view, size_t> by_path;
    by_path.reserve(l.entries.size());
    for (size_t i = 0; i < l.entries.size(); ++i) by_path.emplace(l.entries[i].path, i);
    std::unordered_set<size_t> taken;
    for (const auto& p : selected_paths)
        if (auto it = by_path.find(p); it != by_path.end() && taken.insert(it->second).second)
            out.selection.push_back(it->second);
    if (focused) {
        const auto& [record, fpath] = *focused;
        auto at_path = by_path.find(fpath);
        if (at_path != by_path.end() && l.entries[at_path->second].attrs().record_id == record) {
            out.focus = at_path->second;
        } else if (record) {
            for (size_t i = 0; i < l.entries.size() && !out.focus; ++i)
                if (l.entries[i].attrs().record_id == record) out.focus = i;
        }
        if (!out.focus && at_path != by_path.end()) out.focus = at_path->second;
    }
    return out;
}

namespace {

// What was read at the entry's path still describes the entry's record. A file without any
// record fields cannot be told from another one, so losing them counts as a change of file.
bool same_record(const CollabFields& before, const CollabFields& now) {
    if (before.record_id != now.record_id) return false;
    if (bool(before.availability) != bool(now.availability)) return false;
    if (before.availability && before.availability->record_id != now.availability->record_id) return false;
    return !now.empty() || before.empty();
}

}  // namespace

EntriesRefresh refresh_entries(Listing& l, std::span<const size_t> indices) {
    if (l.archive || !in_workspace(l.current)) return EntriesRefresh::Stale;
    const size_t n = l.entries.size();
    // Each entry once: two threads must not share a cache slot.
    std::vector<size_t> at;
    at.reserve(indices.size());
    std::vector<bool> seen(n);
    for (size_t i : indices) {
        if (i >= n) return EntriesRefresh::Stale;
        if (!seen[i]) {
            seen[i] = true;
            at.push_back(i);
        }
    }
    // Everything per entry runs in the shares: the cache is only looked up (every listed path
    // has its slot from the last read), fields are read, checked and wrapped; nothing of the
    // listing changes until every entry is known to be the same record.
    struct Read {
        bool same = false;
        std::shared_ptr<const CollabFields> changed;  // null: as it was
    };
    std::vector<Read> reads(at.size());
    for_shares(
        at.size(),
        [&](size_t begin, size_t end) {
            for (size_t k = begin; k < end; ++k) {
                const FolderEntry& e = l.entries[at[k]];
                CollabFields f = read_collab_attributes(e.path.c_str(), e.is_dir, l.documents.find(e.path));
                const CollabFields& before = e.attrs();
                reads[k].same = same_record(before, f);
                if (reads[k].same && !(before == f))
                    reads[k].changed = std::make_shared<const CollabFields>(std::move(f));
            }
        },
        kAttributeEntriesPerThread);
    for (const Read& r : reads)
        if (!r.same) return EntriesRefresh::Stale;

    // The writes moved these entries' change times; the next periodic refresh reads all anew.
    l.stamp.valid = false;
    bool changed = false;
    for (size_t k = 0; k < at.size(); ++k) {
        if (!reads[k].changed) continue;
        l.entries[at[k]].collab = std::move(reads[k].changed);
        changed = true;
    }
    return changed ? EntriesRefresh::Changed : EntriesRefresh::Unchanged;
}

std::string status_line_text(const std::optional<std::string>& status_message, size_t entry_count,
                             size_t selected_count) {
    std::string base = status_message
                           ? *status_message
                           : i18n::tr_args("files-item-count", i18n::MessageArgs().set("count", entry_count));
    if (selected_count == 0) return base;
    return i18n::tr_args("files-selected-count", i18n::MessageArgs().set("base", base).set("count", selected_count));
}

}  // namespace files::model
