#pragma once
// ZIP fixtures written with libarchive, for tests of what reads archives and books.
#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <string>
#include <vector>

namespace files::testing {

struct ZipMember {
    std::string name;
    std::string body;
};

// The members in order, stored as regular files; false when the archive could not be written.
inline bool write_zip(const std::filesystem::path& p, const std::vector<ZipMember>& members) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    bool ok = archive_write_open_filename(a, p.c_str()) == ARCHIVE_OK;
    for (const auto& m : members) {
        if (!ok) break;
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, la_int64_t(m.body.size()));
        ok = archive_write_header(a, e) == ARCHIVE_OK &&
             archive_write_data(a, m.body.data(), m.body.size()) == la_ssize_t(m.body.size());
        archive_entry_free(e);
    }
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

}  // namespace files::testing
