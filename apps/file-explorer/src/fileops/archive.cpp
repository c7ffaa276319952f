/*
 * Reads ZIP, TAR and gzip TAR archives as streams of members; every name passes safe_member_path
 * and every usable member is counted against Limits before a stream hands it out. open_stream
 * picks a ZipStream (libzip) or a TarStream (libarchive) by file name alone. read_archive_index
 * drains a stream's next() into an index, while open_member_stream opens a stream that for ZIP
 * first scans every member, so limits fail before any data is read and totals are known.
 * ArchiveIndexCache keeps recent indexes under a mutex, keyed by stat identity, size and
 * modification time, and list_archive_folder turns a cached index into the direct children of one
 * inner folder.
 */
#include "fileops/archive.hpp"

#include "fileops/archive_stream.hpp"

#include "model/mime.hpp"
#include "model/utf8.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <unordered_map>

namespace files::fileops {

namespace {

// Only A to Z change; every other byte, including those of multi-byte UTF-8, passes through, so
// the result never depends on the locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

constexpr std::string_view kEscapes = "archive entry escapes its destination";
constexpr std::string_view kEmpty = "empty archive entry";

// Counts usable members and sums their declared sizes against the safety limits.
class Limits {
public:
    // The count is raised before the check, so with a limit of 100,000 the 100,001st call is the
    // first to fail. On overflow the builtin leaves a wrapped sum and reports it, which fails here
    // rather than slipping under the byte limit.
    std::expected<void, std::string> admit(std::uint64_t size) {
        if (++count_ > kMaxArchiveMembers) return std::unexpected("archive has too many entries");
        if (__builtin_add_overflow(total_, size, &total_)) return std::unexpected("archive size overflow");
        if (total_ > kMaxArchiveExpandedBytes) return std::unexpected("archive expands beyond the safety limit");
        return {};
    }

private:
    std::uint64_t count_ = 0;
    std::uint64_t total_ = 0;
};

// Limits first, then the name, so the 100,001st member fails as too many whatever its name.
// None for a member that is skipped.
std::expected<std::optional<ArchiveMember>, std::string> admit_member(Limits& limits, std::string_view name,
                                                                      bool is_dir, std::uint64_t size,
                                                                      std::optional<std::int64_t> mtime) {
    // Only a folder member whose safe path is empty is skipped before counting, so "./" never uses
    // up a member slot.
    auto safe = safe_member_path(name);
    if (safe && safe->empty() && is_dir) return std::nullopt;  // "./", as `tar -cf x.tar .` writes it
    if (auto ok = limits.admit(size); !ok) return std::unexpected(ok.error());
    if (!safe) return std::unexpected(safe.error());
    if (safe->empty()) return std::unexpected(std::string(kEmpty));
    return ArchiveMember{std::move(*safe), is_dir, size, mtime};
}

// libzip reports an open failure only as a code; a temporary error object turns it into text and
// is released again.
std::string zip_open_error(int err) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return text;
}

// Central-directory order, which is what the window lists and what an extraction writes.
class ZipStream final : public detail::MemberStream {
public:
    ~ZipStream() override {
        if (file_) zip_fclose(file_);
        if (za_) zip_discard(za_);
    }

    // With scan_first every member is walked once with a Limits of its own, so too many members,
    // too many bytes or an unsafe name fails the open before anything is extracted. A negative
    // entry count from libzip is treated as no members.
    std::expected<void, std::string> open(const std::filesystem::path& p, bool scan_first) {
        int err = 0;
        za_ = zip_open(p.c_str(), ZIP_RDONLY, &err);
        if (!za_) return std::unexpected(zip_open_error(err));
        zip_int64_t n = zip_get_num_entries(za_, 0);
        entries_ = n > 0 ? static_cast<zip_uint64_t>(n) : 0;
        if (!scan_first) return {};
        Limits limits;
        detail::ArchiveTotals totals;
        for (zip_uint64_t i = 0; i < entries_; ++i) {
            auto m = member_at(i, limits);
            if (!m) return std::unexpected(m.error());
            if (*m && !(*m)->is_dir) {
                ++totals.files;
                totals.bytes += (*m)->size;  // bounded by the limits above
            }
        }
        totals_ = totals;
        return {};
    }

    // The previous member's data handle is closed first, so a caller may stop reading a member
    // partway and move on. Skipped members, links and "./", are passed over in the loop, and
    // limits_ counts afresh, separate from the scan in open.
    std::expected<std::optional<ArchiveMember>, std::string> next() override {
        close_file();
        while (at_ < entries_) {
            zip_uint64_t i = at_++;
            auto m = member_at(i, limits_);
            if (!m) return std::unexpected(m.error());
            if (*m) {
                current_ = i;
                declared_ = (*m)->size;
                delivered_ = 0;
                return m;
            }
        }
        return std::nullopt;
    }

    // The member's data is opened lazily on the first read after next(), at the index that next()
    // recorded.
    std::expected<std::size_t, std::string> read(char* buf, std::size_t n) override {
        if (!file_) {
            // Flags 0: the data are inflated and their CRC checked at their end.
            file_ = zip_fopen_index(za_, current_, 0);
            if (!file_) return std::unexpected(std::string(zip_strerror(za_)));
        }
        zip_int64_t got = zip_fread(file_, buf, n);
        if (got < 0) {
            // libzip checks the size at the data's end and calls a short member inconsistent:
            // that is the end of a member with fewer bytes than it declares.
            if (zip_error_code_zip(zip_file_get_error(file_)) == ZIP_ER_INCONS && delivered_ < declared_) return 0;
            return std::unexpected(std::string(zip_file_strerror(file_)));
        }
        delivered_ += static_cast<std::uint64_t>(got);
        return static_cast<std::size_t>(got);
    }

    std::optional<detail::ArchiveTotals> totals() const override { return totals_; }
    const char* format_name() const override { return "ZIP"; }

private:
    void close_file() {
        if (file_) zip_fclose(file_);
        file_ = nullptr;
    }

    // Gives nothing for a member to skip, an error for an unreadable or unsafe one, else the
    // admitted member.
    std::expected<std::optional<ArchiveMember>, std::string> member_at(zip_uint64_t at, Limits& limits) {
        // Raw bytes: a name is never re-encoded behind the safety check's back.
        const char* name = zip_get_name(za_, at, ZIP_FL_ENC_RAW);
        if (!name) return std::unexpected(std::string(zip_strerror(za_)));
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        // For Unix-made entries the upper 16 bits of the external attributes hold the file mode; a
        // symbolic link is left out and never counted.
        if (zip_file_get_external_attributes(za_, at, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX &&
            ((attributes >> 16) & S_IFMT) == S_IFLNK)
            return std::nullopt;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za_, at, ZIP_FL_ENC_RAW, &st) != 0) return std::unexpected(std::string(zip_strerror(za_)));
        // A member whose size the archive does not state is admitted as 0 bytes.
        std::uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        std::string_view view(name);
        std::optional<std::int64_t> mtime;
        if (st.valid & ZIP_STAT_MTIME) mtime = static_cast<std::int64_t>(st.mtime);
        // ZIP marks a folder only by a trailing "/" in its name.
        return admit_member(limits, view, view.ends_with('/'), size, mtime);
    }

    zip_t* za_ = nullptr;
    zip_file_t* file_ = nullptr;
    zip_uint64_t entries_ = 0;
    zip_uint64_t at_ = 0;
    zip_uint64_t current_ = 0;
    std::uint64_t declared_ = 0;
    std::uint64_t delivered_ = 0;
    Limits limits_;
    std::optional<detail::ArchiveTotals> totals_;
};

// libarchive converts names through LC_CTYPE; without a UTF-8 one non-ASCII names come back empty.
class Utf8Ctype {
public:
    // uselocale changes only the calling thread; when C.UTF-8 cannot be made nothing is switched
    // and the destructor does nothing.
    Utf8Ctype() : loc_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
        if (loc_) previous_ = uselocale(loc_);
    }
    ~Utf8Ctype() {
        if (loc_) {
            uselocale(previous_);
            freelocale(loc_);
        }
    }
    // Not copyable, so the previous locale is restored and the new one freed exactly once.
    Utf8Ctype(const Utf8Ctype&) = delete;
    Utf8Ctype& operator=(const Utf8Ctype&) = delete;

private:
    locale_t loc_;
    locale_t previous_ = static_cast<locale_t>(0);
};

// Stream order. The UTF-8 scope lives as long as the walk, on the thread that walks.
class TarStream final : public detail::MemberStream {
public:
    ~TarStream() override {
        if (a_) archive_read_free(a_);
    }

    // A plain ".tar" gets no gzip filter, so a compressed file under that name fails to open as an
    // archive.
    std::expected<void, std::string> open(const std::filesystem::path& p, bool gzip) {
        a_ = archive_read_new();
        if (!a_) return std::unexpected("out of memory");
        archive_read_support_format_tar(a_);
        if (gzip) archive_read_support_filter_gzip(a_);
        if (archive_read_open_filename(a_, p.c_str(), 64 * 1024) != ARCHIVE_OK) return std::unexpected(error());
        return {};
    }

    std::expected<std::optional<ArchiveMember>, std::string> next() override {
        for (;;) {
            struct archive_entry* e = nullptr;
            int r = archive_read_next_header(a_, &e);
            if (r == ARCHIVE_EOF) return std::nullopt;
            // A warning is a name that did not convert; its raw bytes still arrive.
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::unexpected(error());
            // Hard links and symbolic links are skipped before admission, so they neither count
            // against the limits nor appear in an index.
            if (archive_entry_hardlink(e) || archive_entry_filetype(e) == AE_IFLNK) continue;
            const char* name = archive_entry_pathname(e);
            la_int64_t size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
            // A negative size is rejected before it is cast to unsigned, where it would turn into
            // a huge declared size.
            if (size < 0) return std::unexpected("archive entry has an invalid size");
            bool is_dir = archive_entry_filetype(e) == AE_IFDIR;
            std::optional<std::int64_t> mtime;
            if (archive_entry_mtime_is_set(e)) mtime = static_cast<std::int64_t>(archive_entry_mtime(e));
            // A missing name becomes "", which is skipped for a folder and fails as an empty entry
            // otherwise.
            auto m = admit_member(limits_, name ? name : "", is_dir, static_cast<std::uint64_t>(size), mtime);
            // Returns an error or an admitted member; a skipped member continues the loop.
            if (!m || *m) return m;
        }
    }

    std::expected<std::size_t, std::string> read(char* buf, std::size_t n) override {
        la_ssize_t got = archive_read_data(a_, buf, n);
        if (got < 0) {
            // An input that ends inside a member's data has no code of its own, only this text;
            // it is a member with fewer bytes than it declares, which the caller names.
            const char* text = archive_error_string(a_);
            if (text && std::string_view(text).starts_with("Truncated tar archive")) return 0;
            return std::unexpected(error());
        }
        return static_cast<std::size_t>(got);
    }

    const char* format_name() const override { return "TAR"; }

private:
    std::string error() const {
        const char* text = archive_error_string(a_);
        return text ? text : "cannot read archive";
    }

    // Declared before a_, so the UTF-8 locale is set before the archive is opened and restored
    // only after archive_read_free in a_'s destructor.
    Utf8Ctype utf8_;
    struct archive* a_ = nullptr;
    Limits limits_;
};

// The archive kind comes from the file name only; a file whose content does not match fails inside
// the chosen reader.
std::expected<std::unique_ptr<detail::MemberStream>, std::string> open_stream(const std::filesystem::path& archive,
                                                                             bool scan_first) {
    switch (archive_kind(archive)) {
        case ArchiveKind::Zip: {
            auto s = std::make_unique<ZipStream>();
            if (auto r = s->open(archive, scan_first); !r) return std::unexpected(r.error());
            return s;
        }
        case ArchiveKind::Tar:
        case ArchiveKind::TarGz: {
            auto s = std::make_unique<TarStream>();
            if (auto r = s->open(archive, archive_kind(archive) == ArchiveKind::TarGz); !r)
                return std::unexpected(r.error());
            return s;
        }
        case ArchiveKind::None: break;
    }
    return std::unexpected("not an archive");
}

// Views into s, split at "/", with empty and "." parts dropped: "a//./b/" gives "a" and "b". The
// views are only valid while s's storage lives.
std::vector<std::string_view> components(std::string_view s) {
    std::vector<std::string_view> out;
    while (!s.empty()) {
        auto slash = s.find('/');
        auto part = s.substr(0, slash);
        if (!part.empty() && part != ".") out.push_back(part);
        if (slash == std::string_view::npos) break;
        s.remove_prefix(slash + 1);
    }
    return out;
}

}  // namespace

// A dot at position 0 means a hidden name such as ".zip", which is no archive. "X.TAR.GZ" gives
// extension "gz" and stem "x.tar", which ends with "tar", so TarGz.
ArchiveKind archive_kind(const std::filesystem::path& p) {
    const std::string name = p.filename().native();
    if (!text::is_valid_utf8(name)) return ArchiveKind::None;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return ArchiveKind::None;
    std::string ext = lower_ascii(std::string_view(name).substr(dot + 1));
    if (ext == "zip") return ArchiveKind::Zip;
    if (ext == "tar") return ArchiveKind::Tar;
    if (ext == "tgz") return ArchiveKind::TarGz;
    if (ext == "gz" && lower_ascii(std::string_view(name).substr(0, dot)).ends_with("tar")) return ArchiveKind::TarGz;
    return ArchiveKind::None;
}

// A NUL fails the member as unsafe: the system would cut the name there. Bytes that are not valid
// UTF-8 stay as they are in the path (listings show them lossily).
std::expected<std::string, std::string> safe_member_path(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::unexpected(std::string(kEscapes));
    // A leading "/" would make the path absolute.
    if (name.starts_with('/')) return std::unexpected(std::string(kEscapes));
    auto parts = components(name);
    if (!parts.empty()) {
        auto first = parts.front();
        // components never yields an empty part, so first[0] exists; "C:" or "c:foo" as the first
        // component is refused as a drive path.
        bool letter = (first[0] >= 'A' && first[0] <= 'Z') || (first[0] >= 'a' && first[0] <= 'z');
        if (first.size() >= 2 && letter && first[1] == ':') return std::unexpected(std::string(kEscapes));
    }
    std::string out;
    for (auto part : parts) {
        // Any ".." fails, even one that would stay inside, such as "a/../b"; "./a//b" comes out as
        // "a/b".
        if (part == "..") return std::unexpected(std::string(kEscapes));
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

std::expected<ArchiveIndex, std::string> read_archive_index(const std::filesystem::path& archive,
                                                            std::stop_token stop) {
    // Opened without the scan, so listing a ZIP costs one pass; limits still apply through the
    // stream's own counting as members arrive.
    try {
        auto stream = open_stream(archive, false);
        if (!stream) return std::unexpected(stream.error());
        ArchiveIndex index;
        for (;;) {
            // The stop is checked before each member, so a cancelled read returns within one
            // member.
            if (stop.stop_requested()) return std::unexpected(std::string(std::strerror(ECANCELED)));
            auto m = (*stream)->next();
            if (!m) return std::unexpected(m.error());
            if (!*m) return index;
            index.members.push_back(std::move(**m));
        }
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected("cannot read archive");
    }
}

std::expected<std::unique_ptr<detail::MemberStream>, std::string> detail::open_member_stream(
    const std::filesystem::path& archive) {
    return open_stream(archive, true);
}

// A function-local static, built once on first use even when several threads call at the same
// time.
ArchiveIndexCache& ArchiveIndexCache::process() {
    static ArchiveIndexCache cache;
    return cache;
}

// stat follows links, so the key is that of the file a link points to; replacing or rewriting the
// archive changes inode, size or time and misses the cache.
std::optional<ArchiveIndexCache::Key> ArchiveIndexCache::key_of(const std::filesystem::path& archive,
                                                                 std::string* error) {
    struct stat st {};
    if (::stat(archive.c_str(), &st) != 0) {
        if (error) *error = std::strerror(errno);
        return std::nullopt;
    }
    return Key{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
               static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// A hit is spliced to the front, so the back of the list is always the least recently used slot.
std::shared_ptr<const ArchiveIndex> ArchiveIndexCache::lookup(const std::string& path, const Key& key) {
    std::lock_guard lock(mutex_);
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
        if (it->path == path && it->key == key) {
            slots_.splice(slots_.begin(), slots_, it);
            return slots_.front().index;
        }
    }
    return nullptr;
}

std::shared_ptr<const ArchiveIndex> ArchiveIndexCache::peek(const std::filesystem::path& archive) {
    auto key = key_of(archive, nullptr);
    return key ? lookup(archive.native(), *key) : nullptr;
}

// The counter grows before the read, so failed and cancelled reads count too. Two threads missing
// at once each read the archive; the later insert replaces the earlier one.
std::expected<std::shared_ptr<const ArchiveIndex>, std::string> ArchiveIndexCache::get(
    const std::filesystem::path& archive, std::stop_token stop) {
    std::string error;
    auto key = key_of(archive, &error);
    if (!key) return std::unexpected(error);
    const std::string& name = archive.native();
    if (auto kept = lookup(name, *key)) return kept;
    // Read outside the lock: one slow archive must not hold up listings of others.
    ++reads_;
    auto read = read_archive_index(archive, stop);
    if (!read) return std::unexpected(read.error());
    auto index = std::make_shared<const ArchiveIndex>(std::move(*read));
    std::lock_guard lock(mutex_);
    // Any older slot for the same path, with an outdated key, is dropped, so each path holds at
    // most one slot.
    std::erase_if(slots_, [&](const Slot& s) { return s.path == name; });
    slots_.push_front(Slot{name, *key, index});
    while (slots_.size() > capacity_) slots_.pop_back();
    return index;
}

// Inner "docs/./img/" becomes the prefix "docs/img/"; member "docs/img/a.png" yields the file
// "a.png", and "docs/img/sub/x" yields the folder "sub". Entry paths are the archive path followed
// by "/docs/img/" and the child.
std::expected<std::vector<model::FolderEntry>, std::string> list_archive_folder(const std::filesystem::path& archive,
                                                                               const std::filesystem::path& inner,
                                                                               ArchiveIndexCache& cache) {
    try {
        auto index = cache.get(archive);
        if (!index) return std::unexpected(index.error());
        std::string prefix;
        for (auto part : components(inner.native())) {
            prefix.append(part);
            prefix += '/';
        }
        std::string base = archive.native();
        if (!prefix.empty()) base.append("/").append(std::string_view(prefix).substr(0, prefix.size() - 1));

        std::vector<model::FolderEntry> out;
        // Keys are views into the index's member paths, which stay alive because the index
        // shared_ptr is held through the loop.
        std::unordered_map<std::string_view, std::size_t> seen;
        for (const ArchiveMember& m : (*index)->members) {
            std::string_view rest(m.path);
            // A member equal to the prefix is the listed folder itself, not a child.
            if (!rest.starts_with(prefix) || rest.size() == prefix.size()) continue;
            rest.remove_prefix(prefix.size());
            auto slash = rest.find('/');
            std::string_view child = rest.substr(0, slash);
            bool is_dir = slash != std::string_view::npos || m.is_dir;
            // Only the child's own member carries its time; a folder known from paths below has none.
            std::optional<model::FileTime> own;
            if (slash == std::string_view::npos && m.mtime) own = model::FileTime{*m.mtime, 0};
            if (auto it = seen.find(child); it != seen.end()) {
                model::FolderEntry& e = out[it->second];
                // A file first, then a folder of the same name: the entry becomes a folder with
                // size 0 and only the folder member's own time.
                if (is_dir && !e.is_dir) {
                    e.is_dir = true;
                    e.size = 0;
                    e.modified = own;
                } else if (is_dir && own && !e.modified) {
                    e.modified = own;
                }
                continue;
            }
            model::FolderEntry e;
            e.name = text::lossy_utf8(child);
            e.path = base + "/" + std::string(child);
            e.type = model::guess_mime_type(child);
            e.is_dir = is_dir;
            e.size = is_dir ? 0 : m.size;
            e.modified = own;
            // read_order records first appearance, which the unsorted result keeps.
            e.read_order = static_cast<std::uint32_t>(out.size());
            seen.emplace(child, out.size());
            out.push_back(std::move(e));
        }
        return out;
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace files::fileops
