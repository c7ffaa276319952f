#include "fileops/archive.hpp"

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
std::expected<bool, std::string> add_member(ArchiveIndex& index, Limits& limits, std::string_view name,
                                            bool is_dir, std::uint64_t size) {
    auto safe = safe_member_path(name);
    if (safe && safe->empty() && is_dir) return false;  // "./", as `tar -cf x.tar .` writes it
    if (auto ok = limits.admit(size); !ok) return std::unexpected(ok.error());
    if (!safe) return std::unexpected(safe.error());
    if (safe->empty()) return std::unexpected(std::string(kEmpty));
    index.members.push_back({std::move(*safe), is_dir, size});
    return true;
}

std::expected<ArchiveIndex, std::string> read_zip(const std::filesystem::path& p) {
    int err = 0;
    zip_t* za = zip_open(p.c_str(), ZIP_RDONLY, &err);
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        std::string text = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return std::unexpected(text);
    }
    struct Closer {
        zip_t* za;
        ~Closer() { zip_discard(za); }
    } closer{za};

    ArchiveIndex index;
    Limits limits;
    zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        auto at = static_cast<zip_uint64_t>(i);
        // Raw bytes: a name is never re-encoded behind the safety check's back.
        const char* name = zip_get_name(za, at, ZIP_FL_ENC_RAW);
        if (!name) return std::unexpected(std::string(zip_strerror(za)));
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(za, at, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX &&
            ((attributes >> 16) & S_IFMT) == S_IFLNK)
            continue;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, at, ZIP_FL_ENC_RAW, &st) != 0) return std::unexpected(std::string(zip_strerror(za)));
        std::uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        std::string_view view(name);
        bool is_dir = view.ends_with('/');
        if (auto added = add_member(index, limits, view, is_dir, size); !added) return std::unexpected(added.error());
    }
    return index;
}

// libarchive converts names through LC_CTYPE; without a UTF-8 one non-ASCII names come back empty.
class Utf8Ctype {
public:
    Utf8Ctype() : loc_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
        if (loc_) previous_ = uselocale(loc_);
    }
    ~Utf8Ctype() {
        if (loc_) {
            uselocale(previous_);
            freelocale(loc_);
        }
    }
    Utf8Ctype(const Utf8Ctype&) = delete;
    Utf8Ctype& operator=(const Utf8Ctype&) = delete;

private:
    locale_t loc_;
    locale_t previous_ = static_cast<locale_t>(0);
};

std::expected<ArchiveIndex, std::string> read_tar(const std::filesystem::path& p, bool gzip) {
    Utf8Ctype utf8;
    struct archive* a = archive_read_new();
    if (!a) return std::unexpected("out of memory");
    struct Closer {
        struct archive* a;
        ~Closer() { archive_read_free(a); }
    } closer{a};
    archive_read_support_format_tar(a);
    if (gzip) archive_read_support_filter_gzip(a);
    auto failure = [&]() {
        const char* text = archive_error_string(a);
        return std::unexpected(std::string(text ? text : "cannot read archive"));
    };
    if (archive_read_open_filename(a, p.c_str(), 64 * 1024) != ARCHIVE_OK) return failure();

    ArchiveIndex index;
    Limits limits;
    for (;;) {
        struct archive_entry* e = nullptr;
        int r = archive_read_next_header(a, &e);
        if (r == ARCHIVE_EOF) break;
        // A warning is a name that did not convert; its raw bytes still arrive.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return failure();
        if (archive_entry_hardlink(e) || archive_entry_filetype(e) == AE_IFLNK) continue;
        const char* name = archive_entry_pathname(e);
        la_int64_t size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
        if (size < 0) return std::unexpected("archive entry has an invalid size");
        bool is_dir = archive_entry_filetype(e) == AE_IFDIR;
        if (auto added = add_member(index, limits, name ? name : "", is_dir, static_cast<std::uint64_t>(size));
            !added)
            return std::unexpected(added.error());
    }
    return index;
}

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
    if (name.starts_with('/')) return std::unexpected(std::string(kEscapes));
    auto parts = components(name);
    if (!parts.empty()) {
        auto first = parts.front();
        bool letter = (first[0] >= 'A' && first[0] <= 'Z') || (first[0] >= 'a' && first[0] <= 'z');
        if (first.size() >= 2 && letter && first[1] == ':') return std::unexpected(std::string(kEscapes));
    }
    std::string out;
    for (auto part : parts) {
        if (part == "..") return std::unexpected(std::string(kEscapes));
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

std::expected<ArchiveIndex, std::string> read_archive_index(const std::filesystem::path& archive) {
    try {
        switch (archive_kind(archive)) {
            case ArchiveKind::Zip: return read_zip(archive);
            case ArchiveKind::Tar: return read_tar(archive, false);
            case ArchiveKind::TarGz: return read_tar(archive, true);
            case ArchiveKind::None: break;
        }
        return std::unexpected("not an archive");
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected("cannot read archive");
    }
}

ArchiveIndexCache& ArchiveIndexCache::process() {
    static ArchiveIndexCache cache;
    return cache;
}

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

std::shared_ptr<const ArchiveIndex> ArchiveIndexCache::find(const std::string& path, const Key& key) {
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
    return key ? find(archive.native(), *key) : nullptr;
}

std::expected<std::shared_ptr<const ArchiveIndex>, std::string> ArchiveIndexCache::get(
    const std::filesystem::path& archive) {
    std::string error;
    auto key = key_of(archive, &error);
    if (!key) return std::unexpected(error);
    const std::string& name = archive.native();
    if (auto kept = find(name, *key)) return kept;
    // Read outside the lock: one slow archive must not hold up listings of others.
    ++reads_;
    auto read = read_archive_index(archive);
    if (!read) return std::unexpected(read.error());
    auto index = std::make_shared<const ArchiveIndex>(std::move(*read));
    std::lock_guard lock(mutex_);
    std::erase_if(slots_, [&](const Slot& s) { return s.path == name; });
    slots_.push_front(Slot{name, *key, index});
    while (slots_.size() > capacity_) slots_.pop_back();
    return index;
}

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
        std::unordered_map<std::string_view, std::size_t> seen;
        for (const ArchiveMember& m : (*index)->members) {
            std::string_view rest(m.path);
            if (!rest.starts_with(prefix) || rest.size() == prefix.size()) continue;
            rest.remove_prefix(prefix.size());
            auto slash = rest.find('/');
            std::string_view child = rest.substr(0, slash);
            bool is_dir = slash != std::string_view::npos || m.is_dir;
            if (auto it = seen.find(child); it != seen.end()) {
                model::FolderEntry& e = out[it->second];
                if (is_dir && !e.is_dir) {
                    e.is_dir = true;
                    e.size = 0;
                }
                continue;
            }
            model::FolderEntry e;
            e.name = text::lossy_utf8(child);
            e.path = base + "/" + std::string(child);
            e.type = model::guess_mime_type(child);
            e.is_dir = is_dir;
            e.size = is_dir ? 0 : m.size;
            e.read_order = static_cast<std::uint32_t>(out.size());
            seen.emplace(child, out.size());
            out.push_back(std::move(e));
        }
        return out;
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// Stand-ins until the writer lands.
std::expected<std::vector<std::filesystem::path>, std::string> extract_archive(const std::filesystem::path&,
                                                                               const std::filesystem::path&,
                                                                               const ArchiveControl*) {
    return std::unexpected("not implemented");
}
std::expected<std::filesystem::path, std::string> compress_to_zip(const std::vector<std::filesystem::path>&,
                                                                  const std::filesystem::path&,
                                                                  const ArchiveControl*) {
    return std::unexpected("not implemented");
}
std::filesystem::path extraction_destination(const std::filesystem::path& archive, const std::filesystem::path&) {
    return archive.parent_path() / "extracted";
}
std::filesystem::path compression_destination(const std::vector<std::filesystem::path>&,
                                              const std::filesystem::path& folder) {
    return folder / "Archive.zip";
}

}  // namespace files::fileops
