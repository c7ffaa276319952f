// ZIP creation. Members are deflated on worker threads in chunks of a file (each chunk its own
// run of deflate blocks, so the chunks of one file need nothing from each other) and handed to
// libzip as already-compressed data, which it stores as it is. The archive is written into a
// temporary file of our own, created exclusively, and claims its name with a no-replace rename.
#include "fileops/archive.hpp"

#include "fileops/names.hpp"
#include "model/sys.hpp"
#include "model/utf8.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace files::fileops {

namespace {

using model::sys::UniqueFd;
namespace fs = std::filesystem;

// Large enough that the fresh start of each chunk costs next to nothing in size, small enough
// that a file of a few MiB is shared between the cores.
constexpr std::size_t kChunkSize = std::size_t(1) << 20;
// Chunks compressed ahead of the writer: bounds memory to about this many chunks.
constexpr std::uint64_t kWindow = 48;
constexpr std::size_t kWriteBuffer = std::size_t(1) << 20;
constexpr std::uint64_t kReportEvery = std::uint64_t(4) << 20;
constexpr int kMaxDepth = 1024;
constexpr int kLevel = 6;
// DOS times start in 1980; older files are stored with its first day.
constexpr time_t kEarliestDosTime = 315532800 + 86400;

std::string sys_text(int err) { return model::sys::error_text(err); }
std::string canceled() { return sys_text(ECANCELED); }
std::string as_text(std::string_view bytes) { return text::lossy_utf8(bytes); }

fs::path without_trailing_separators(const fs::path& p) {
    std::string s = p.native();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return fs::path(std::move(s));
}

// One member of the new archive, in archive order.
struct Item {
    std::string member;  // "/"-separated, a folder's with a trailing "/"
    std::string path;    // where a file's data are read
    bool dir = false;
    std::uint64_t size = 0;
    time_t mtime = 0;
    mode_t mode = 0;
    std::uint64_t first_chunk = 0;
    std::uint64_t chunks = 0;
};

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// The sources' members: a folder (its link followed) with everything below it, a regular file
// under its own name. Inside a folder links are not followed, so the walk cannot loop or leave
// the folder; links, devices, sockets and pipes are left out.
class Collector {
public:
    Collector(std::vector<Item>& items, const ArchiveControl* control) : items_(items), control_(control) {}

    std::expected<void, std::string> source(const fs::path& given) {
        const fs::path p = without_trailing_separators(given);
        const std::string name = p.filename().native();
        if (name.empty() || name == "." || name == ".." || name == "/") return std::unexpected("path has no file name");
        struct stat st;
        if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) return std::unexpected(as_text(p.native()) + ": " + sys_text(errno));
            add_folder(name, st);
            return folder(UniqueFd(fd), name + "/", p.native() + "/", 1);
        }
        if (::lstat(p.c_str(), &st) != 0) return std::unexpected(as_text(p.native()) + ": " + sys_text(errno));
        if (S_ISREG(st.st_mode)) add_file(name, p.native(), st);
        return {};
    }

private:
    void add_folder(const std::string& member, const struct stat& st) {
        items_.push_back({member + "/", {}, true, 0, st.st_mtime, st.st_mode, 0, 0});
    }
    void add_file(std::string member, std::string path, const struct stat& st) {
        items_.push_back({std::move(member), std::move(path), false, static_cast<std::uint64_t>(st.st_size),
                          st.st_mtime, st.st_mode, 0, 0});
    }

    std::expected<void, std::string> folder(UniqueFd fd, const std::string& member, const std::string& path,
                                            int depth) {
        if (control_ && control_->stop.stop_requested()) return std::unexpected(canceled());
        if (depth > kMaxDepth) return std::unexpected(as_text(path) + ": " + sys_text(ENAMETOOLONG));
        int dup = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
        if (dup < 0) return std::unexpected(as_text(path) + ": " + sys_text(errno));
        std::unique_ptr<DIR, DirCloser> dir(::fdopendir(dup));
        if (!dir) {
            ::close(dup);
            return std::unexpected(as_text(path) + ": " + sys_text(errno));
        }
        std::vector<std::string> names;
        for (;;) {
            errno = 0;
            dirent* e = ::readdir(dir.get());
            if (!e) {
                if (errno != 0) return std::unexpected(as_text(path) + ": " + sys_text(errno));
                break;
            }
            std::string_view n(e->d_name);
            if (n != "." && n != "..") names.emplace_back(n);
        }
        dir.reset();
        // Byte order: the same tree always gives the same archive.
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            struct stat st;
            if (::fstatat(fd.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;  // removed meanwhile
                return std::unexpected(as_text(path + n) + ": " + sys_text(errno));
            }
            if (S_ISREG(st.st_mode)) {
                add_file(member + n, path + n, st);
            } else if (S_ISDIR(st.st_mode)) {
                int sub = ::openat(fd.get(), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) return std::unexpected(as_text(path + n) + ": " + sys_text(errno));
                add_folder(member + n, st);
                if (auto r = folder(UniqueFd(sub), member + n + "/", path + n + "/", depth + 1); !r) return r;
            }
        }
        return {};
    }

    std::vector<Item>& items_;
    const ArchiveControl* control_;
};

// A compressed chunk as the writer takes it.
struct Compressed {
    std::string data;
    std::uint32_t crc = 0;
    std::uint64_t in = 0;  // uncompressed bytes
};

// Deflates the files' chunks on worker threads, in archive order, at most kWindow chunks ahead of
// the writer. A file is opened once, when its first chunk is claimed; its chunks share the
// descriptor and read their own ranges.
class DeflatePipeline {
public:
    DeflatePipeline(const std::vector<Item>& items, std::stop_token stop, unsigned workers)
        : items_(items), stop_(std::move(stop)) {
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (!items_[i].dir) files_.push_back(i);
        for (auto& s : slots_) s = std::make_unique<Slot>();
        for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    }
    ~DeflatePipeline() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        work_cv_.notify_all();
        for (auto& t : threads_) t.join();
    }
    DeflatePipeline(const DeflatePipeline&) = delete;
    DeflatePipeline& operator=(const DeflatePipeline&) = delete;

    // The next chunk in order; its number must be the one after the last taken.
    std::expected<Compressed, std::string> take(std::uint64_t seq) {
        std::unique_lock lock(mutex_);
        if (seq != consumed_) return std::unexpected("archive members written out of order");
        Slot& s = *slots_[seq % kWindow];
        if (!ready_cv_.wait(lock, stop_, [&] { return s.seq == seq && s.done; }))
            return std::unexpected(canceled());
        if (!s.error.empty()) return std::unexpected(s.error);
        Compressed out = std::move(s.out);
        s.out = {};
        s.done = false;
        s.seq = ~std::uint64_t{0};
        ++consumed_;
        lock.unlock();
        work_cv_.notify_all();
        return out;
    }

private:
    struct Slot {
        std::uint64_t seq = ~std::uint64_t{0};
        bool done = false;
        Compressed out;
        std::string error;
    };
    struct Task {
        std::uint64_t seq = 0;
        std::shared_ptr<UniqueFd> fd;
        std::string open_error;
        const Item* item = nullptr;
        std::uint64_t offset = 0;
        std::size_t length = 0;
        bool last = false;
    };

    // The next chunk to compress, or none when all are claimed or the work ends.
    std::optional<Task> claim() {
        std::unique_lock lock(mutex_);
        work_cv_.wait(lock, [&] { return quit_ || stop_.stop_requested() || next_ < consumed_ + kWindow; });
        if (quit_ || stop_.stop_requested() || file_at_ >= files_.size()) return std::nullopt;
        const Item& item = items_[files_[file_at_]];
        Task t;
        t.seq = next_++;
        t.item = &item;
        if (chunk_at_ == 0) {
            current_fd_.reset();
            current_error_.clear();
            // Never a FIFO or a device that replaced the file: no blocking open, no following.
            int fd = ::open(item.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) current_error_ = as_text(item.path) + ": " + sys_text(errno);
            else current_fd_ = std::make_shared<UniqueFd>(fd);
        }
        t.fd = current_fd_;
        t.open_error = current_error_;
        t.offset = chunk_at_ * kChunkSize;
        t.length = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, item.size - std::min(item.size, t.offset)));
        t.last = chunk_at_ + 1 >= item.chunks;
        if (t.last) {
            chunk_at_ = 0;
            ++file_at_;
            current_fd_.reset();
        } else {
            ++chunk_at_;
        }
        slots_[t.seq % kWindow]->seq = t.seq;
        return t;
    }

    void work() {
        z_stream z{};
        bool ready = deflateInit2(&z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        std::string input;
        while (auto t = claim()) {
            Slot& s = *slots_[t->seq % kWindow];
            Compressed out;
            std::string error = t->open_error;
            if (error.empty() && !ready) error = sys_text(ENOMEM);
            if (error.empty()) error = compress(*t, z, input, out);
            {
                std::lock_guard lock(mutex_);
                s.out = std::move(out);
                s.error = std::move(error);
                s.done = true;
            }
            ready_cv_.notify_all();
        }
        if (ready) deflateEnd(&z);
    }

    // A file that shrank meanwhile gives fewer bytes, one that grew is read to its walked size:
    // either way the member stays consistent with its own data and CRC.
    static std::string compress(const Task& t, z_stream& z, std::string& input, Compressed& out) {
        try {
            input.resize(t.length);
            std::size_t got = 0;
            while (got < t.length) {
                ssize_t n = ::pread(t.fd->get(), input.data() + got, t.length - got,
                                    static_cast<off_t>(t.offset + got));
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return as_text(t.item->path) + ": " + sys_text(errno);
                }
                if (n == 0) break;
                got += static_cast<std::size_t>(n);
            }
            deflateReset(&z);
            out.data.resize(deflateBound(&z, got) + 16);
            z.next_in = reinterpret_cast<Bytef*>(input.data());
            z.avail_in = static_cast<uInt>(got);
            z.next_out = reinterpret_cast<Bytef*>(out.data.data());
            z.avail_out = static_cast<uInt>(out.data.size());
            // Not the last chunk: a sync flush ends on a byte boundary without a final block, so
            // the next chunk's blocks simply follow.
            int r = deflate(&z, t.last ? Z_FINISH : Z_SYNC_FLUSH);
            if ((t.last && r != Z_STREAM_END) || (!t.last && r != Z_OK) || z.avail_in != 0)
                return "deflate failed";
            out.data.resize(out.data.size() - z.avail_out);
            out.crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(input.data()),
                                                       static_cast<uInt>(got)));
            out.in = got;
            return {};
        } catch (const std::bad_alloc&) {
            return sys_text(ENOMEM);
        }
    }

    const std::vector<Item>& items_;
    std::stop_token stop_;
    std::vector<std::size_t> files_;  // indexes of file items
    std::mutex mutex_;
    std::condition_variable work_cv_;
    std::condition_variable_any ready_cv_;
    bool quit_ = false;
    std::uint64_t next_ = 0;      // next chunk to claim
    std::uint64_t consumed_ = 0;  // chunks taken by the writer
    std::size_t file_at_ = 0;     // in files_
    std::uint64_t chunk_at_ = 0;  // within that file
    std::shared_ptr<UniqueFd> current_fd_;
    std::string current_error_;
    std::unique_ptr<Slot> slots_[kWindow];
    std::vector<std::jthread> threads_;
};

// What the writer shares between the members' sources: the pipeline, progress and the first
// failure in our own words (libzip only learns that a source failed).
struct WriteState {
    DeflatePipeline* pipeline = nullptr;
    const ArchiveControl* control = nullptr;
    ArchiveProgress progress;
    std::uint64_t unreported = 0;
    std::string failure;

    void report() {
        if (control && control->on_progress) control->on_progress(progress);
        unreported = 0;
    }
};

// A file member's data for libzip: already deflated, so libzip copies it and takes size and CRC
// from the final stat instead of compressing it again.
class MemberSource {
public:
    MemberSource(WriteState& state, const Item& item) : state_(state), item_(item) {}

    static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        return static_cast<MemberSource*>(self)->handle(data, len, cmd);
    }

private:
    zip_int64_t handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        switch (cmd) {
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            case ZIP_SOURCE_OPEN:
                if (opened_) return fail("archive member read twice");
                opened_ = true;
                return 0;
            case ZIP_SOURCE_READ: return read(static_cast<char*>(data), len);
            case ZIP_SOURCE_CLOSE: return 0;
            case ZIP_SOURCE_STAT: {
                auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error_);
                if (!st) return -1;
                zip_stat_init(st);
                st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_MTIME;
                st->size = end_ ? size_ : item_.size;
                st->comp_method = ZIP_CM_DEFLATE;
                st->mtime = std::max(item_.mtime, kEarliestDosTime);
                if (end_) {
                    st->valid |= ZIP_STAT_CRC;
                    st->crc = crc_;
                }
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, len);
            case ZIP_SOURCE_FREE:
                zip_error_fini(&error_);
                delete this;
                return 0;
            default: zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0); return -1;
        }
    }

    zip_int64_t read(char* out, zip_uint64_t len) {
        while (at_ == chunk_.size()) {
            if (taken_ == item_.chunks) {
                if (!end_) {
                    end_ = true;
                    ++state_.progress.members_done;
                    state_.report();
                }
                return 0;
            }
            auto next = state_.pipeline->take(item_.first_chunk + taken_);
            if (!next) return fail(next.error());
            ++taken_;
            crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, next->crc, static_cast<z_off_t>(next->in)));
            size_ += next->in;
            state_.progress.bytes_done += next->in;
            state_.unreported += next->in;
            if (state_.unreported >= kReportEvery) state_.report();
            chunk_ = std::move(next->data);
            at_ = 0;
        }
        std::size_t n = static_cast<std::size_t>(std::min<zip_uint64_t>(len, chunk_.size() - at_));
        std::memcpy(out, chunk_.data() + at_, n);
        at_ += n;
        return static_cast<zip_int64_t>(n);
    }

    zip_int64_t fail(std::string text) {
        if (state_.failure.empty()) state_.failure = std::move(text);
        zip_error_set(&error_, ZIP_ER_INTERNAL, 0);
        return -1;
    }

    WriteState& state_;
    const Item& item_;
    zip_error_t error_{};
    bool opened_ = false;
    bool end_ = false;
    std::uint64_t taken_ = 0;
    std::string chunk_;
    std::size_t at_ = 0;
    std::uint32_t crc_ = 0;
    std::uint64_t size_ = 0;
};

// The archive file as libzip writes it: our own temporary file, written in place through one
// buffer. libzip goes back to each member's local header once its data are written; while that
// header is still in the buffer the rewrite costs no system call.
class OutputFile {
public:
    explicit OutputFile(int fd) : fd_(fd) { zip_error_init(&error_); }
    ~OutputFile() { zip_error_fini(&error_); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        return static_cast<OutputFile*>(self)->handle(data, len, cmd);
    }
    int error_number() const { return errno_; }
    bool flush() {
        std::size_t done = 0;
        while (done < buffer_.size()) {
            ssize_t n = ::pwrite(fd_, buffer_.data() + done, buffer_.size() - done,
                                 static_cast<off_t>(buffer_start_ + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                errno_ = errno;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        buffer_start_ += buffer_.size();
        end_ = std::max(end_, buffer_start_);
        buffer_.clear();
        return true;
    }

private:
    zip_int64_t handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        switch (cmd) {
            case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_WRITABLE;
            case ZIP_SOURCE_OPEN: read_at_ = 0; return 0;
            case ZIP_SOURCE_READ: {
                if (!flush()) return system_error();
                ssize_t n = ::pread(fd_, data, len, static_cast<off_t>(read_at_));
                if (n < 0) {
                    errno_ = errno;
                    return system_error();
                }
                read_at_ += static_cast<std::uint64_t>(n);
                return n;
            }
            case ZIP_SOURCE_CLOSE: return 0;
            case ZIP_SOURCE_STAT: {
                auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error_);
                if (!st) return -1;
                zip_stat_init(st);
                st->valid = ZIP_STAT_SIZE;
                st->size = size();
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_SEEK: {
                zip_int64_t at = zip_source_seek_compute_offset(read_at_, size(), data, len, &error_);
                if (at < 0) return -1;
                read_at_ = static_cast<std::uint64_t>(at);
                return 0;
            }
            case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(read_at_);
            case ZIP_SOURCE_BEGIN_WRITE:
                buffer_.clear();
                buffer_start_ = 0;
                position_ = 0;
                end_ = 0;
                if (::ftruncate(fd_, 0) != 0) {
                    errno_ = errno;
                    return system_error();
                }
                return 0;
            case ZIP_SOURCE_WRITE: return write(static_cast<const char*>(data), len);
            case ZIP_SOURCE_SEEK_WRITE: {
                zip_int64_t at = zip_source_seek_compute_offset(position_, size(), data, len, &error_);
                if (at < 0) return -1;
                position_ = static_cast<std::uint64_t>(at);
                return 0;
            }
            case ZIP_SOURCE_TELL_WRITE: return static_cast<zip_int64_t>(position_);
            case ZIP_SOURCE_COMMIT_WRITE: return flush() ? 0 : system_error();
            case ZIP_SOURCE_ROLLBACK_WRITE: buffer_.clear(); return 0;
            // The caller removes the temporary file itself.
            case ZIP_SOURCE_REMOVE: return 0;
            case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, len);
            case ZIP_SOURCE_FREE: return 0;
            default: zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0); return -1;
        }
    }

    // The file starts empty and only we write it.
    std::uint64_t size() const { return std::max(end_, buffer_start_ + buffer_.size()); }

    zip_int64_t write(const char* data, std::size_t n) {
        const std::uint64_t end = buffer_start_ + buffer_.size();
        if (position_ >= buffer_start_ && position_ + n <= end) {
            std::memcpy(buffer_.data() + (position_ - buffer_start_), data, n);
        } else {
            if (position_ != end || buffer_.empty()) {
                if (!flush()) return system_error();
                buffer_start_ = position_;
            }
            buffer_.insert(buffer_.end(), data, data + n);
            if (buffer_.size() >= kWriteBuffer && !flush()) return system_error();
        }
        position_ += n;
        return static_cast<zip_int64_t>(n);
    }

    zip_int64_t system_error() {
        zip_error_set(&error_, ZIP_ER_WRITE, errno_);
        return -1;
    }

    int fd_;
    zip_error_t error_;
    int errno_ = 0;
    std::vector<char> buffer_;
    std::uint64_t buffer_start_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t end_ = 0;  // of what is on disk
    std::uint64_t read_at_ = 0;
};

// The temporary file beside the destination, created exclusively: an existing file of that name
// (another job's, or the user's) is never truncated; the next free name is taken instead.
std::expected<std::pair<fs::path, UniqueFd>, std::string> create_temporary(const fs::path& destination) {
    fs::path base = destination;
    base.replace_extension("zip.part");
    for (int n = 1; n <= 9999; ++n) {
        fs::path candidate = n == 1 ? base : fs::path(base.native() + " " + std::to_string(n));
        int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) return std::pair{candidate, UniqueFd(fd)};
        if (errno != EEXIST) return std::unexpected(sys_text(errno));
    }
    return std::unexpected("could not reserve a temporary archive file");
}

// A ZIP of no members: the end record alone.
bool write_empty_zip(int fd) {
    static const char kEnd[22] = {'P', 'K', 5, 6};
    return ::pwrite(fd, kEnd, sizeof kEnd, 0) == static_cast<ssize_t>(sizeof kEnd);
}

std::string zip_text(zip_t* za) { return zip_strerror(za); }

std::expected<void, std::string> write_zip(int fd, std::vector<Item>& items, const ArchiveControl* control) {
    std::uint64_t chunk = 0;
    WriteState state;
    state.control = control;
    for (Item& item : items) {
        if (item.dir) continue;
        item.first_chunk = chunk;
        item.chunks = std::max<std::uint64_t>(1, (item.size + kChunkSize - 1) / kChunkSize);
        chunk += item.chunks;
        ++state.progress.members_total;
        state.progress.bytes_total += item.size;
    }
    if (items.empty()) return write_empty_zip(fd) ? std::expected<void, std::string>{}
                                                  : std::unexpected(sys_text(errno));

    OutputFile output(fd);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* out = zip_source_function_create(&OutputFile::callback, &output, &error);
    if (!out) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected(text);
    }
    zip_t* za = zip_open_from_source(out, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!za) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        zip_source_free(out);
        return std::unexpected(text);
    }
    zip_error_fini(&error);
    struct Discard {
        zip_t* za;
        ~Discard() {
            if (za) zip_discard(za);
        }
    } discard{za};

    unsigned cores = std::thread::hardware_concurrency();
    DeflatePipeline pipeline(items, control ? control->stop : std::stop_token{}, std::clamp(cores, 1u, 4u));
    state.pipeline = &pipeline;
    state.report();

    for (const Item& item : items) {
        // Names that are valid UTF-8 say so; others are stored as they are, flag clear.
        zip_flags_t encoding = text::is_valid_utf8(item.member) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437;
        zip_int64_t at = -1;
        if (item.dir) {
            at = zip_dir_add(za, item.member.c_str(), encoding);
        } else {
            auto member = std::make_unique<MemberSource>(state, item);
            zip_source_t* src = zip_source_function_create(&MemberSource::callback, member.get(), nullptr);
            if (!src) return std::unexpected(sys_text(ENOMEM));
            member.release();  // the source frees it
            at = zip_file_add(za, item.member.c_str(), src, encoding);
            if (at < 0) zip_source_free(src);
        }
        if (at < 0) return std::unexpected(as_text(item.member) + ": " + zip_text(za));
        auto index = static_cast<zip_uint64_t>(at);
        // Unix permission bits, and the DOS folder bit for readers that only know that.
        zip_uint32_t attributes = (static_cast<zip_uint32_t>(item.mode & (S_IFMT | 07777)) << 16) | (item.dir ? 0x10 : 0);
        if (zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_UNIX, attributes) != 0 ||
            zip_file_set_mtime(za, index, std::max(item.mtime, kEarliestDosTime), 0) != 0)
            return std::unexpected(zip_text(za));
    }

    if (zip_close(za) != 0) {
        if (!state.failure.empty()) return std::unexpected(state.failure);
        if (output.error_number() != 0) return std::unexpected(sys_text(output.error_number()));
        return std::unexpected(zip_text(za));
    }
    discard.za = nullptr;
    return {};
}

std::expected<fs::path, std::string> compress(const std::vector<fs::path>& sources, const fs::path& destination,
                                              const ArchiveControl* control) {
    // Measured first: the totals for progress, and every name checked before a file is made.
    std::vector<Item> items;
    Collector collector(items, control);
    for (const fs::path& s : sources)
        if (auto r = collector.source(s); !r) return std::unexpected(r.error());

    auto temporary = create_temporary(destination);
    if (!temporary) return std::unexpected(temporary.error());
    auto& [part, fd] = *temporary;
    struct Remove {
        const fs::path* p;
        ~Remove() {
            if (p) ::unlink(p->c_str());
        }
    } remove{&part};

    if (auto r = write_zip(fd.get(), items, control); !r) return std::unexpected(r.error());
    if (control && control->stop.stop_requested()) return std::unexpected(canceled());
    if (::fsync(fd.get()) != 0) return std::unexpected(sys_text(errno));
    if (::close(fd.release()) != 0) return std::unexpected(sys_text(errno));

    const fs::path folder = destination.parent_path();
    Placement placed = place_by_naming_sequence(folder, destination.filename().native(), [&](const fs::path& c) {
        return ::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, c.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    });
    switch (placed.outcome) {
        case Placement::Outcome::Placed: remove.p = nullptr; return placed.placed;
        case Placement::Outcome::ClaimFailed: return std::unexpected(sys_text(placed.error));
        case Placement::Outcome::ProbeFailed:
        case Placement::Outcome::Exhausted: break;
    }
    return std::unexpected(placed.message);
}

}  // namespace

std::expected<fs::path, std::string> compress_to_zip(const std::vector<fs::path>& sources, const fs::path& destination,
                                                     const ArchiveControl* control) {
    try {
        return compress(sources, destination, control);
    } catch (const std::bad_alloc&) {
        return std::unexpected(sys_text(ENOMEM));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

fs::path compression_destination(const std::vector<fs::path>& selection, const fs::path& folder) {
    std::string base = "Archive";
    if (selection.size() == 1) {
        fs::path one = without_trailing_separators(selection.front()).filename();
        std::string stem = one.has_extension() ? one.stem().native() : one.native();
        if (!stem.empty() && stem != "." && stem != ".." && text::is_valid_utf8(stem)) base = std::move(stem);
    }
    fs::path candidate = folder / (base + ".zip");
    struct stat st;
    for (std::uint64_t n = 2; ::lstat(candidate.c_str(), &st) == 0; ++n)
        candidate = folder / (base + " " + std::to_string(n) + ".zip");
    return candidate;
}

}  // namespace files::fileops
