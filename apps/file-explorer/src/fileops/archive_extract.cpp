// Extraction into a hidden staging folder beside the destination, created relative to descriptors
// and never through a link, so nothing lands outside it; one no-replace rename makes it visible.
#include "fileops/archive.hpp"

#include "fileops/archive_stream.hpp"
#include "fileops/transfer.hpp"
#include "model/sys.hpp"
#include "model/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace files::fileops {

namespace {

using model::sys::UniqueFd;
namespace fs = std::filesystem;

// Large enough that a small member is one read and one write, small enough to stay in cache.
constexpr std::size_t kBufferSize = std::size_t(256) << 10;
// Inside a large member progress is reported this often.
constexpr std::uint64_t kReportEvery = std::uint64_t(4) << 20;
constexpr int kStagingAttempts = 1000;

std::string sys_text(int err) { return model::sys::error_text(err); }

// Anything at the path, a dangling link included.
bool taken(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// Folders below the staging folder, created and opened one component at a time without
// following links. The chain of the last member's folders stays open: neighbours in an archive
// mostly share their folder, so most members cost no folder call at all.
class FolderChain {
public:
    explicit FolderChain(int root) : root_(root) {}

    // The descriptor of `rel` ("" for the staging folder itself), created with its ancestors.
    std::expected<int, int> open(std::string_view rel) {
        std::size_t depth = 0;
        std::size_t pos = 0;
        while (pos < rel.size()) {
            std::size_t slash = rel.find('/', pos);
            if (slash == std::string_view::npos) slash = rel.size();
            std::string_view part = rel.substr(pos, slash - pos);
            pos = slash + 1;
            if (depth < names_.size() && names_[depth] == part) {
                ++depth;
                continue;
            }
            names_.resize(depth);
            fds_.resize(depth);
            int parent = depth == 0 ? root_ : fds_.back().get();
            std::string name(part);
            if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
            int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) return std::unexpected(errno == ELOOP ? ENOTDIR : errno);
            names_.push_back(std::move(name));
            fds_.emplace_back(fd);
            ++depth;
        }
        names_.resize(depth);
        fds_.resize(depth);
        return depth == 0 ? root_ : fds_.back().get();
    }

private:
    int root_;
    std::vector<std::string> names_;
    std::vector<UniqueFd> fds_;
};

std::expected<void, int> write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return {};
}

// Removes the staging folder on every way out but success.
class StagingGuard {
public:
    explicit StagingGuard(fs::path p) : path_(std::move(p)) {}
    ~StagingGuard() {
        if (!path_.empty()) (void)remove_path(path_);
    }
    void release() { path_.clear(); }
    StagingGuard(const StagingGuard&) = delete;
    StagingGuard& operator=(const StagingGuard&) = delete;

private:
    fs::path path_;
};

class Extractor {
public:
    Extractor(detail::MemberStream& stream, int staging, const ArchiveControl* control)
        : stream_(stream), folders_(staging), control_(control), buffer_(new char[kBufferSize]) {}

    void set_totals(std::uint64_t files, std::uint64_t bytes) {
        progress_.members_total = files;
        progress_.bytes_total = bytes;
    }

    std::expected<void, std::string> run(const fs::path& destination, std::vector<fs::path>& written) {
        for (;;) {
            if (stopped()) return std::unexpected(sys_text(ECANCELED));
            auto next = stream_.next();
            if (!next) return std::unexpected(next.error());
            if (!*next) return {};
            const ArchiveMember& m = **next;
            if (m.is_dir) {
                if (auto r = folders_.open(m.path); !r) return std::unexpected(sys_text(r.error()));
                continue;
            }
            if (auto r = file(m); !r) return r;
            written.push_back(destination / m.path);
            ++progress_.members_done;
            report();
        }
    }

private:
    bool stopped() const { return control_ && control_->stop.stop_requested(); }
    void report() {
        if (control_ && control_->on_progress) control_->on_progress(progress_);
        unreported_ = 0;
    }

    std::expected<void, std::string> file(const ArchiveMember& m) {
        std::string_view path(m.path);
        auto slash = path.rfind('/');
        auto parent = folders_.open(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
        if (!parent) return std::unexpected(sys_text(parent.error()));
        std::string leaf(slash == std::string_view::npos ? path : path.substr(slash + 1));
        int raw = ::openat(*parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (raw < 0) return std::unexpected(sys_text(errno));
        UniqueFd fd(raw);

        // Read to the member's end even when its size is reached: a ZIP member's CRC is checked
        // there, and more data than declared must fail rather than be cut off silently.
        std::uint64_t done = 0;
        for (;;) {
            if (stopped()) return std::unexpected(sys_text(ECANCELED));
            auto got = stream_.read(buffer_.get(), kBufferSize);
            if (!got) return std::unexpected(got.error());
            if (*got == 0) break;
            if (*got > m.size - done)
                return std::unexpected(std::string(stream_.format_name()) + " entry larger than declared");
            if (auto w = write_all(fd.get(), buffer_.get(), *got); !w) return std::unexpected(sys_text(w.error()));
            done += *got;
            progress_.bytes_done += *got;
            unreported_ += *got;
            if (unreported_ >= kReportEvery) report();
        }
        if (done < m.size) return std::unexpected(std::string("truncated ") + stream_.format_name() + " entry");
        if (::close(fd.release()) != 0) return std::unexpected(sys_text(errno));
        return {};
    }

    detail::MemberStream& stream_;
    FolderChain folders_;
    const ArchiveControl* control_;
    std::unique_ptr<char[]> buffer_;
    ArchiveProgress progress_;
    std::uint64_t unreported_ = 0;
};

std::expected<std::vector<fs::path>, std::string> extract(const fs::path& archive, const fs::path& destination,
                                                          const ArchiveControl* control) {
    if (taken(destination)) return std::unexpected("the destination already exists");
    if (errno != ENOENT) return std::unexpected(sys_text(errno));
    const fs::path parent = destination.parent_path();
    if (parent.empty()) return std::unexpected("destination has no parent");
    // Checked before the parent is made: a failure leaves no folder behind.
    const std::string name = destination.filename().native();
    if (name.empty()) return std::unexpected("destination has no name");
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(sys_text(ec.value()));

    auto stream = detail::open_member_stream(archive);
    if (!stream) return std::unexpected(stream.error());

    fs::path staging;
    const std::string prefix = "." + name + ".extracting-" + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < kStagingAttempts && staging.empty(); ++attempt) {
        fs::path candidate = parent / (prefix + std::to_string(attempt));
        // mkdir is the existence test: no other process can take the name between look and claim.
        if (::mkdir(candidate.c_str(), 0777) == 0) staging = std::move(candidate);
        else if (errno != EEXIST) return std::unexpected(sys_text(errno));
    }
    if (staging.empty()) return std::unexpected("could not reserve a temporary extraction folder");
    StagingGuard guard(staging);

    auto staging_fd = model::sys::open_at(AT_FDCWD, staging, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!staging_fd) return std::unexpected(sys_text(staging_fd.error()));

    Extractor extractor(**stream, staging_fd->get(), control);
    if (auto totals = (*stream)->totals()) {
        extractor.set_totals(totals->files, totals->bytes);
    } else if (auto index = ArchiveIndexCache::process().peek(archive)) {
        // A TAR's totals only when its index is at hand: reading it again would cost a second pass.
        std::uint64_t files = 0, bytes = 0;
        for (const ArchiveMember& m : index->members)
            if (!m.is_dir) {
                ++files;
                bytes += m.size;
            }
        extractor.set_totals(files, bytes);
    }

    std::vector<fs::path> written;
    if (auto r = extractor.run(destination, written); !r) return std::unexpected(r.error());
    stream->reset();
    // Never a plain rename: it would replace an empty folder that appeared meanwhile.
    if (auto r = rename_no_replace(staging, destination); !r) {
        if (r.error() == EEXIST || r.error() == ENOTEMPTY) return std::unexpected("the destination already exists");
        return std::unexpected(sys_text(r.error()));
    }
    guard.release();
    return written;
}

}  // namespace

std::expected<std::vector<fs::path>, std::string> extract_archive(const fs::path& archive, const fs::path& destination,
                                                                  const ArchiveControl* control) {
    try {
        return extract(archive, destination, control);
    } catch (const std::bad_alloc&) {
        return std::unexpected(sys_text(ENOMEM));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

fs::path extraction_destination(const fs::path& archive, const fs::path& current) {
    std::string base = archive.filename().native();
    if (!text::is_valid_utf8(base)) base = "Archive";
    for (std::string_view suffix : {".gz", ".tar", ".zip"})
        while (base.ends_with(suffix)) base.resize(base.size() - suffix.size());
    // ".tar.gz" is an archive whose name leaves nothing.
    if (base.empty()) base = "Archive";
    const fs::path folder = archive.has_parent_path() ? archive.parent_path() : current;
    fs::path candidate = folder / base;
    for (std::uint64_t n = 2; taken(candidate); ++n) candidate = folder / (base + " " + std::to_string(n));
    return candidate;
}

}  // namespace files::fileops
