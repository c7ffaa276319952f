#pragma once
// Folders in shared places (the system's temporary folder) that only this user may fill.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>

namespace safe_io {

// Creates `path` with mode 0700 when nothing is there. Succeeds only when what is there is a
// real folder (not a link), owned by this user, with no group or other write bit: anyone else
// who made it first could change what we read back from it. EPERM when it is not ours or
// others may write to it, ENOTDIR when it is not a folder; else the errno of the failed call.
std::expected<void, int> ensure_private_folder(const std::filesystem::path& path) noexcept;

// A fresh 0700 folder of this process (mkdtemp), removed with the files in it when dropped.
// Subfolders are not expected: a folder that holds one is left in place.
class ScratchFolder {
public:
    // `prefix` is the start of the new folder's name below `parent`.
    static std::expected<ScratchFolder, int> create(const std::filesystem::path& parent,
                                                    std::string_view prefix) noexcept;
    ScratchFolder(ScratchFolder&& other) noexcept;
    ScratchFolder& operator=(ScratchFolder&& other) noexcept;
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder();

    const std::filesystem::path& path() const { return path_; }

private:
    ScratchFolder(std::filesystem::path path, dev_t dev, ino_t ino) : path_(std::move(path)), dev_(dev), ino_(ino) {}
    void remove() noexcept;

    std::filesystem::path path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

}  // namespace safe_io
