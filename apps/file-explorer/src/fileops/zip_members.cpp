/*
 * Builds a new ZIP from in-memory members: the archive is opened exclusively, each body is added
 * as a buffer source with its UTF-8 name and the given mtime, and libzip writes everything at
 * close. On any failure zip_discard closes the archive without writing it.
 */
#include "fileops/zip_members.hpp"

#include <zip.h>

namespace files::fileops {

std::expected<void, std::string> write_zip_members(const std::filesystem::path& archive,
                                                   const std::vector<ZipMemberData>& members, std::int64_t mtime) {
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
    if (!za) {
        // With no archive handle, zip_strerror is unavailable; the open's error code is turned
        // into text through a zip_error_t.
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        std::string text = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return std::unexpected(text);
    }
    for (const auto& m : members) {
        // libzip reads the bodies when the archive is closed; they outlive it here.
        zip_source_t* src = zip_source_buffer(za, m.body.data(), m.body.size(), 0);
        zip_int64_t at = src ? zip_file_add(za, m.name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
        if (at < 0 || zip_file_set_mtime(za, zip_uint64_t(at), time_t(mtime), 0) != 0) {
            // Once zip_file_add succeeds the archive owns the source, so only a source that was
            // never added is freed here.
            if (src && at < 0) zip_source_free(src);
            std::string text = zip_strerror(za);
            zip_discard(za);
            return std::unexpected(text);
        }
    }
    if (zip_close(za) != 0) {
        std::string text = zip_strerror(za);
        zip_discard(za);
        return std::unexpected(text);
    }
    return {};
}

}  // namespace files::fileops
