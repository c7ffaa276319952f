#include "model/archive_location.hpp"

#include "fileops/archive.hpp"
#include "model/listing.hpp"

#include <sys/stat.h>

namespace files::model {

std::optional<ArchiveLocation> locate_archive(const std::filesystem::path& p) {
    std::filesystem::path at = p;
    for (;;) {
        // The name decides first, so ordinary folders cost no system call.
        if (fileops::archive_kind(at) != fileops::ArchiveKind::None) {
            struct stat st {};
            if (::stat(at.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                auto inner = p.lexically_relative(at);
                if (inner == ".") inner.clear();
                return ArchiveLocation{at, inner};
            }
        }
        auto parent = at.parent_path();
        if (parent == at || parent.empty()) return std::nullopt;
        at = std::move(parent);
    }
}

std::expected<std::vector<FolderEntry>, std::string> read_archive_folder(const ArchiveLocation& at) {
    return fileops::list_archive_folder(at.archive, at.inner);
}

std::optional<ArchiveMemberKind> archive_member_kind(const ArchiveLocation& at) {
    auto index = fileops::ArchiveIndexCache::process().get(at.archive);
    if (!index) return std::nullopt;
    // Member paths are kept without "." or empty components; the inner path is brought to that form.
    std::string inner;
    for (const auto& part : at.inner) {
        if (part.empty() || part == ".") continue;
        if (!inner.empty()) inner += '/';
        inner += part.native();
    }
    if (inner.empty()) return ArchiveMemberKind::Folder;
    bool file = false;
    for (const auto& m : (*index)->members) {
        if (m.path == inner) {
            if (m.is_dir) return ArchiveMemberKind::Folder;
            file = true;
        } else if (m.path.size() > inner.size() && m.path.starts_with(inner) && m.path[inner.size()] == '/') {
            return ArchiveMemberKind::Folder;  // a folder wins over a file of the same name
        }
    }
    return file ? ArchiveMemberKind::File : ArchiveMemberKind::Missing;
}

}  // namespace files::model
