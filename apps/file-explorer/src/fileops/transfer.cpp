// The one copy-or-move primitive. A copy goes into a private staging folder beside its
// destination and takes its final name with a no-replace rename; a move within one file system
// is that rename alone; a move across file systems copies first, parks the source under a
// private name while it is deleted, and puts the source back from the copy when anything after
// that fails.
#include "fileops/transfer.hpp"

#include "fileops/names.hpp"
#include "fileops/tree_at.hpp"
#include "i18n/i18n.hpp"
#include "model/sys.hpp"
#include "model/utf8.hpp"

#include <orvo_ui/sysdirs.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace files::fileops {

namespace {

using model::sys::UniqueFd;

constexpr int kNameAttempts = 32;
constexpr std::string_view kStagingPrefix = ".orvo-transfer-";
constexpr std::string_view kQuarantinePrefix = ".orvo-transfer-source-";

std::string as_text(const path& p) { return text::lossy_utf8(p.native()); }

// A random version 4 UUID, lowercase and hyphenated.
std::string random_uuid() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) {
        for (size_t got = 0; got < sizeof b;) {
            ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
            if (n > 0) got += size_t(n);
        }
    }
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[b[i] >> 4];
        out += kHex[b[i] & 0x0F];
    }
    return out;
}

path without_trailing_separators(const path& p) {
    std::string s = p.native();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return path(std::move(s));
}

path folder_or_dot(const path& p) { return p.empty() ? path(".") : p; }

// Whether `inner` is `outer` or lies below it, compared component by component.
bool within(const path& inner, const path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o) return false;
    return true;
}

// Whether the folder `fd` or one of the folders above it is the item (dev, ino). Walking up
// through ".." finds it also where a bind mount or a case-insensitive name hides it from the
// path's text.
bool folder_is_or_below(int fd, dev_t dev, ino_t ino) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    UniqueFd owned;
    for (int depth = 0; depth < 4096; ++depth) {
        if (st.st_dev == dev && st.st_ino == ino) return true;
        int up = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (up < 0) return false;
        UniqueFd next(up);
        struct stat ust;
        if (::fstat(next.get(), &ust) != 0) return false;
        if (ust.st_dev == st.st_dev && ust.st_ino == st.st_ino) return false;  // the root
        owned = std::move(next);
        fd = owned.get();
        st = ust;
    }
    return false;
}

bool same_folder(const path& a, const path& b) {
    std::error_code ea, eb;
    auto ca = std::filesystem::canonical(folder_or_dot(a), ea);
    auto cb = std::filesystem::canonical(folder_or_dot(b), eb);
    if (!ea && !eb && ca == cb) return true;
    struct stat sa, sb;
    return ::stat(folder_or_dot(a).c_str(), &sa) == 0 && ::stat(folder_or_dot(b).c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The private folder a transfer copies into, beside its destination.
struct Staging {
    path folder;
    path payload;
    UniqueFd fd;
    bool retained = false;
};

std::expected<Staging, std::string> make_staging(const path& destination) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        auto folder = destination / (std::string(kStagingPrefix) + random_uuid());
        if (::mkdir(folder.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(model::sys::error_text(errno));
        }
        // Held open from here on: the steps below work on this folder whatever the path becomes.
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            ::rmdir(folder.c_str());
            return std::unexpected(model::sys::error_text(err));
        }
        Staging s{folder, folder / "payload", UniqueFd(fd)};
        struct stat st;
        // A umask may have taken bits; the folder must be exactly the owner's.
        if (::fstat(s.fd.get(), &st) == 0 && (st.st_mode & 07777) != 0700) ::fchmod(s.fd.get(), 0700);
        return s;
    }
    return std::unexpected(std::string("could not allocate private transfer staging"));
}

std::string discard(Staging& s, std::string failure) {
    if (auto r = remove_path(s.folder); !r) {
        s.retained = true;
        failure += "; private staging retained at " + as_text(s.payload) + ": " + copy_error_text(r.error());
    }
    return failure;
}

struct Source {
    path full;
    path name;
    UniqueFd parent;  // O_PATH
};

// Puts a deleted source back from the staged copy; `partial` is what is left of a source whose
// deletion failed.
std::string restore(Staging& s, Source& src, std::string failure, const std::optional<path>& partial) {
    std::optional<int> partial_error;
    if (partial)
        if (auto r = remove_path(*partial); !r) partial_error = r.error();
    // Not stoppable and not reported: the user's data is on its way back.
    if (auto r = detail::copy_at(s.fd.get(), "payload", src.parent.get(), src.name.c_str(), nullptr); !r) {
        s.retained = true;
        return failure + "; source restoration failed: " + copy_error_text(r.error()) + "; staged data retained at " +
               as_text(s.payload);
    }
    auto out = discard(s, std::move(failure));
    if (partial_error)
        out += "; partial source quarantine retained at " + as_text(*partial) + ": " + copy_error_text(*partial_error);
    return out;
}

bool stop_requested(const TransferControl* control) { return control && control->stop.stop_requested(); }

// A copied read-only folder cannot change its parent (its ".." entry would change) unless its
// owner may write to it; it gets that right for the rename and its own bits back after.
class PlacementAccess {
public:
    explicit PlacementAccess(const Staging& s) {
        if (::geteuid() == 0) return;
        struct stat st;
        if (::fstatat(s.fd.get(), "payload", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            (st.st_mode & S_IWUSR))
            return;
        int fd = ::openat(s.fd.get(), "payload", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        fd_ = UniqueFd(fd);
        mode_ = st.st_mode & 07777;
        if (::fchmod(fd_.get(), mode_ | S_IWUSR) != 0) fd_ = UniqueFd();
    }
    ~PlacementAccess() {
        if (fd_) ::fchmod(fd_.get(), mode_);
    }
    PlacementAccess(const PlacementAccess&) = delete;
    PlacementAccess& operator=(const PlacementAccess&) = delete;

private:
    UniqueFd fd_;
    mode_t mode_ = 0;
};

Placement place_payload(const Staging& s, const path& destination, const path& name) {
    PlacementAccess access(s);
    return place_by_naming_sequence(destination, name.native(), [&](const path& candidate) {
        return ::renameat2(s.fd.get(), "payload", AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    });
}

std::string placement_failure(const Placement& p) {
    return p.outcome == Placement::Outcome::ClaimFailed ? model::sys::error_text(p.error) : p.message;
}

// Before a move deletes its source: a free final name must exist now, or the source would be
// deleted only to be restored.
std::optional<std::string> no_free_name(const path& destination, const path& name) {
    auto p = place_by_naming_sequence(destination, name.native(), [](const path&) { return 0; });
    if (p.outcome == Placement::Outcome::Placed) return std::nullopt;
    return p.message;
}

}  // namespace

std::expected<path, std::string> transfer_item(const path& source_in, const path& destination, TransferMode mode,
                                               const TransferControl* control) {
    const path source = without_trailing_separators(source_in);
    struct stat sst;
    if (::lstat(source.c_str(), &sst) != 0) return std::unexpected(model::sys::error_text(errno));

    if (S_ISDIR(sst.st_mode)) {
        std::error_code ec;
        auto cs = std::filesystem::canonical(source, ec);
        if (ec) return std::unexpected(model::sys::error_text(ec.value()));
        auto cd = std::filesystem::canonical(destination, ec);
        if (ec) return std::unexpected(model::sys::error_text(ec.value()));
        bool inside = within(cd, cs);
        if (!inside) {
            auto dfd = model::sys::open_at(AT_FDCWD, destination, O_PATH | O_DIRECTORY);
            inside = dfd && folder_is_or_below(dfd->get(), sst.st_dev, sst.st_ino);
        }
        if (inside) return std::unexpected(std::string("cannot copy or move a folder into itself"));
    }

    Source src{source, source.filename(), {}};
    if (src.name.empty() || src.name == "." || src.name == "..") return std::unexpected(i18n::tr("files-source-no-name"));
    const path parent = source.parent_path();

    if (mode == TransferMode::Move && same_folder(parent, destination))
        return std::unexpected(std::string("the item is already in this folder"));

    if (auto probe = destination_available(destination / src.name); !probe) return std::unexpected(probe.error());
    if (stop_requested(control)) return std::unexpected(copy_error_text(ECANCELED));

    if (mode == TransferMode::Move) {
        auto moved = place_by_naming_sequence(destination, src.name.native(), [&](const path& candidate) {
            return ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0 ? 0
                                                                                                              : errno;
        });
        if (moved.outcome == Placement::Outcome::Placed) return moved.placed;
        if (moved.outcome == Placement::Outcome::ProbeFailed) return std::unexpected(moved.message);
        // Across file systems (or where the rename is refused): copy, then retire the source.
    }

    auto parent_fd = model::sys::open_at(AT_FDCWD, folder_or_dot(parent), O_PATH | O_DIRECTORY);
    if (!parent_fd) return std::unexpected(model::sys::error_text(parent_fd.error()));
    src.parent = std::move(*parent_fd);

    auto staged = make_staging(destination);
    if (!staged) return std::unexpected(staged.error());
    Staging& staging = *staged;

    if (auto r = detail::copy_at(src.parent.get(), src.name.c_str(), staging.fd.get(), "payload", control); !r)
        return std::unexpected(discard(staging, copy_error_text(r.error())));

    // The last moment a stop leaves everything as it was.
    if (stop_requested(control)) return std::unexpected(discard(staging, copy_error_text(ECANCELED)));

    if (mode == TransferMode::Move) {
        if (auto none = no_free_name(destination, src.name)) return std::unexpected(discard(staging, *none));
        // The copy must be on the disk, not only in its cache, before the only other copy goes:
        // a crash right after the source is removed would otherwise lose both.
        if (::syncfs(staging.fd.get()) != 0)
            return std::unexpected(discard(staging, model::sys::error_text(errno)));

        std::optional<std::string> quarantine;
        for (int attempt = 0; attempt < kNameAttempts && !quarantine; ++attempt) {
            auto name = std::string(kQuarantinePrefix) + random_uuid();
            if (::renameat2(src.parent.get(), src.name.c_str(), src.parent.get(), name.c_str(), RENAME_NOREPLACE) == 0)
                quarantine = std::move(name);
            else if (errno != EEXIST)
                return std::unexpected(discard(staging, model::sys::error_text(errno)));
        }
        if (!quarantine)
            return std::unexpected(discard(staging, "could not allocate private source quarantine"));
        if (auto r = detail::remove_at(src.parent.get(), quarantine->c_str()); !r)
            return std::unexpected(restore(staging, src, copy_error_text(r.error()), folder_or_dot(parent) / *quarantine));
    }

    auto placed = place_payload(staging, destination, src.name);
    if (placed.outcome != Placement::Outcome::Placed) {
        auto failure = placement_failure(placed);
        if (mode == TransferMode::Copy) return std::unexpected(discard(staging, std::move(failure)));
        return std::unexpected(restore(staging, src, std::move(failure), std::nullopt));
    }
    if (::rmdir(staging.folder.c_str()) != 0)
        spdlog::warn("empty Files transfer staging container could not be removed: {} ({})",
                     model::sys::error_text(errno), as_text(staging.folder));
    return placed.placed;
}

std::expected<path, std::string> create_folder(const path& folder, std::string_view name) {
    auto accepted = validate_folder_name(name);
    if (!accepted) return std::unexpected(accepted.error());
    if (accepted->find('\0') != std::string::npos) return std::unexpected(model::sys::error_text(EINVAL));
    auto target = free_destination_name(folder, *accepted);
    if (!target) return std::unexpected(target.error());
    if (::mkdir(target->c_str(), 0777) != 0) return std::unexpected(model::sys::error_text(errno));
    return *target;
}

std::optional<path> templates_folder() {
    if (const char* env = std::getenv("XDG_TEMPLATES_DIR")) {
        auto trimmed = trim_white_space(env);
        if (!trimmed.empty()) return path(std::string(trimmed));
    }
    if (auto home = orvo_ui::sysdirs::home_dir()) return *home / "Templates";
    return std::nullopt;
}

std::vector<path> list_templates(const path& folder) {
    std::vector<path> out;
    auto fd = model::sys::open_at(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    if (!fd) return out;
    DIR* d = ::fdopendir(fd->get());
    if (!d) return out;
    fd->release();
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            out.push_back(folder / e->d_name);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

std::string template_label(const path& tmpl) {
    auto ctx = NamingContext::of(tmpl.filename().native());
    return ctx.stem.empty() ? ctx.name : ctx.stem;
}

}  // namespace files::fileops
