#pragma once
// Archives made in the tests: ZIP and TAR members written with libzip and libarchive, and TAR
// headers written by hand where a header must claim what its data do not back.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <map>
#include <vector>

#include "fixture.hpp"

namespace files::testing {

namespace fs = std::filesystem;

struct Member {
    std::string name;
    std::string data;
    enum Type { File, Dir, Symlink, Hardlink } type = File;
    std::string target;
};

inline void write_zip(const fs::path& p, const std::vector<Member>& members) {
    int err = 0;
    zip_t* za = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    for (const Member& m : members) {
        zip_int64_t at = -1;
        if (m.type == Member::Dir) {
            at = zip_dir_add(za, m.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            const std::string& bytes = m.type == Member::Symlink ? m.target : m.data;
            zip_source_t* src = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
            at = zip_file_add(za, m.name.c_str(), src, ZIP_FL_ENC_RAW);
            ASSERT_GE(at, 0) << zip_strerror(za);
            zip_set_file_compression(za, static_cast<zip_uint64_t>(at), ZIP_CM_STORE, 0);
            if (m.type == Member::Symlink)
                zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(at), 0, ZIP_OPSYS_UNIX,
                                                 static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
        }
        ASSERT_GE(at, 0) << zip_strerror(za);
    }
    ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

inline void write_tar(const fs::path& p, const std::vector<Member>& members, bool gzip) {
    struct archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    if (gzip) archive_write_add_filter_gzip(a);
    ASSERT_EQ(archive_write_open_filename(a, p.c_str()), ARCHIVE_OK);
    for (const Member& m : members) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        archive_entry_set_perm(e, 0644);
        switch (m.type) {
            case Member::File:
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
                break;
            case Member::Dir: archive_entry_set_filetype(e, AE_IFDIR); break;
            case Member::Symlink:
                archive_entry_set_filetype(e, AE_IFLNK);
                archive_entry_set_symlink(e, m.target.c_str());
                break;
            case Member::Hardlink:
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_hardlink(e, m.target.c_str());
                break;
        }
        ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
        if (m.type == Member::File && !m.data.empty()) {
            ASSERT_EQ(archive_write_data(a, m.data.data(), m.data.size()), static_cast<la_ssize_t>(m.data.size()));
        }
        archive_entry_free(e);
    }
    ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
    archive_write_free(a);
}

// A ustar header written by hand, so its size field can claim what no data backs.
inline std::string tar_header(std::string_view name, std::uint64_t size) {
    std::string h(512, '\0');
    std::memcpy(h.data(), name.data(), name.size());
    std::memcpy(h.data() + 100, "0000644", 7);
    std::memcpy(h.data() + 108, "0000000", 7);
    std::memcpy(h.data() + 116, "0000000", 7);
    char octal[16];
    std::snprintf(octal, sizeof octal, "%012llo", static_cast<unsigned long long>(size));
    std::memcpy(h.data() + 124, octal, 12);  // all twelve digits: sizes past 8 GiB fit
    std::memcpy(h.data() + 136, "00000000000", 11);
    h[156] = '0';
    std::memcpy(h.data() + 257, "ustar\0" "00", 8);
    std::memset(h.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(octal, sizeof octal, "%06o", sum);
    std::memcpy(h.data() + 148, octal, 7);
    return h;
}

// Members whose data are holes: the file is sparse, so 16 GiB of declared data cost no disk.
inline void write_sparse_tar(const fs::path& p, const std::vector<std::uint64_t>& sizes) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    off_t at = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::string h = tar_header("m" + std::to_string(i), sizes[i]);
        ASSERT_EQ(::pwrite(fd, h.data(), h.size(), at), 512);
        at += 512 + static_cast<off_t>((sizes[i] + 511) / 512 * 512);
    }
    std::string end(1024, '\0');
    ASSERT_EQ(::pwrite(fd, end.data(), end.size(), at), 1024);
    ::close(fd);
}

// A failed or stopped job must leave the folder as it found it: no staging folder, no temporary
// file, no destination, nothing written anywhere below it.
class Unchanged {
public:
    explicit Unchanged(fs::path folder) : folder_(std::move(folder)), before_(snapshot(folder_)) {}
    void check(const std::string& context) const { EXPECT_EQ(snapshot(folder_), before_) << context; }

private:
    fs::path folder_;
    Snapshot before_;
};

// Relative path to contents below a root; folders end in "/" and hold nothing. A link fails.
inline std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& [rel, node] : snapshot(root)) {
        if (rel == ".") continue;
        EXPECT_NE(node.type, 'l') << rel;
        out[node.type == 'd' ? rel + "/" : rel] = node.data;
    }
    return out;
}

inline bool have_tool(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0; }

}  // namespace files::testing
