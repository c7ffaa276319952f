#include "fileops/names.hpp"

#include "i18n/i18n.hpp"
#include "model/sys.hpp"
#include "model/utf8.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace files::fileops {

namespace {

// Unicode White_Space as UTF-8. Every sequence starts with an ASCII byte or a lead byte, so a
// match at either end of the text is a whole character even when the text holds invalid bytes.
constexpr std::string_view kWhite[] = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

size_t white_prefix(std::string_view s) {
    for (auto w : kWhite)
        if (s.starts_with(w)) return w.size();
    return 0;
}

size_t white_suffix(std::string_view s) {
    for (auto w : kWhite)
        if (s.ends_with(w)) return w.size();
    return 0;
}

std::string as_text(const path& p) { return text::lossy_utf8(p.native()); }

std::string inspect_failed(const path& p, int err) {
    return i18n::tr_args("files-destination-inspect-failed",
                         i18n::MessageArgs().set("path", as_text(p)).set("error", model::sys::error_text(err)));
}

std::string names_exhausted(std::string_view name, const path& folder) {
    return i18n::tr_args("files-destination-names-exhausted",
                         i18n::MessageArgs().set("name", name).set("path", as_text(folder)));
}

constexpr std::uint32_t kLastCounter = 9999;

// Whether the folder lists an entry spelled exactly so (byte for byte).
bool listed_exactly(const path& folder, std::string_view name) {
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return true;  // unknown: the caller refuses
    bool found = false;
    while (dirent* e = ::readdir(d))
        if (name == e->d_name) {
            found = true;
            break;
        }
    ::closedir(d);
    return found;
}

path without_trailing_separators(path p) {
    std::string s = p.native();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return path(std::move(s));
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
    for (size_t n; (n = white_prefix(s)) != 0;) s.remove_prefix(n);
    for (size_t n; (n = white_suffix(s)) != 0;) s.remove_suffix(n);
    return s;
}

std::expected<std::string, std::string> validate_entry_name(std::string_view text) {
    auto name = trim_white_space(text);
    if (name.empty()) return std::unexpected(i18n::tr("files-name-empty"));
    // Without a slash the text is one path component; only the two dot names are no ordinary name.
    if (name.find('/') != std::string_view::npos || name == "." || name == "..")
        return std::unexpected(i18n::tr("files-name-slash"));
    return std::string(name);
}

std::expected<std::string, std::string> validate_folder_name(std::string_view text) {
    auto r = validate_entry_name(text);
    if (!r && trim_white_space(text).empty()) return std::unexpected(i18n::tr("files-folder-name-empty"));
    return r;
}

std::expected<Probe, std::string> destination_available(const path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0) return Probe::Taken;
    if (errno == ENOENT) return Probe::Free;
    return std::unexpected(inspect_failed(p, errno));
}

NamingContext NamingContext::of(std::string_view bytes) {
    NamingContext c;
    c.name = text::lossy_utf8(bytes);
    auto dot = bytes.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        c.stem = text::lossy_utf8(bytes);
    } else {
        c.stem = text::lossy_utf8(bytes.substr(0, dot));
        c.extension = text::lossy_utf8(bytes.substr(dot + 1));
    }
    return c;
}

std::string numbered_name(const NamingContext& ctx, std::uint32_t n) {
    std::string out = ctx.stem;
    out += ' ';
    out += std::to_string(n);
    if (ctx.extension) {
        out += '.';
        out += *ctx.extension;
    }
    return out;
}

std::expected<path, std::string> free_destination_name(const path& folder, std::string_view accepted_name) {
    auto first = folder / accepted_name;
    auto probe = destination_available(first);
    if (!probe) return std::unexpected(probe.error());
    if (*probe == Probe::Free) return first;
    auto ctx = NamingContext::of(accepted_name);
    for (std::uint32_t n = 2; n <= kLastCounter; ++n) {
        auto candidate = folder / numbered_name(ctx, n);
        probe = destination_available(candidate);
        if (!probe) return std::unexpected(probe.error());
        if (*probe == Probe::Free) return candidate;
    }
    return std::unexpected(names_exhausted(accepted_name, folder));
}

Placement place_by_naming_sequence(const path& folder, std::string_view raw_name,
                                   const std::function<int(const path& candidate)>& claim) {
    std::optional<NamingContext> ctx;  // only a taken first name needs the split
    for (std::uint32_t n = 1; n <= kLastCounter; ++n) {
        path candidate;
        if (n == 1) {
            candidate = folder / path(std::string(raw_name));
        } else {
            if (!ctx) ctx = NamingContext::of(raw_name);
            candidate = folder / numbered_name(*ctx, n);
        }
        auto probe = destination_available(candidate);
        if (!probe) return {Placement::Outcome::ProbeFailed, {}, probe.error()};
        if (*probe == Probe::Taken) continue;
        int err = claim(candidate);
        if (err == 0) return {Placement::Outcome::Placed, std::move(candidate), {}};
        if (err != EEXIST) return {Placement::Outcome::ClaimFailed, {}, {}, err};
    }
    return {Placement::Outcome::Exhausted, {}, names_exhausted(text::lossy_utf8(raw_name), folder)};
}

std::expected<path, std::string> rename_entry(const path& item_in, std::string_view new_text) {
    auto accepted = validate_entry_name(new_text);
    if (!accepted) return std::unexpected(accepted.error());
    auto item = without_trailing_separators(item_in);
    if (!item.has_filename()) return std::unexpected(i18n::tr("files-no-parent"));
    auto parent = item.parent_path();
    auto target = parent / *accepted;
    if (target == item) return target;
    // A path cannot carry a NUL; the system would have seen a shorter, different name.
    if (accepted->find('\0') != std::string::npos) return std::unexpected(model::sys::error_text(EINVAL));

    auto exists = [&] { return i18n::tr_args("files-name-exists", i18n::MessageArgs().set("name", *accepted)); };
    struct stat ts;
    if (::lstat(target.c_str(), &ts) == 0) {
        // Only the item itself under another spelling may stand at the target: the same inode,
        // no link on either side, and no entry of exactly the target's spelling (a hard link
        // would be the same inode too). The system's canonical paths keep the typed letter case,
        // so they cannot tell a case-insensitive file system's answer from a second item.
        struct stat is;
        bool same_item = ::lstat(item.c_str(), &is) == 0 && !S_ISLNK(is.st_mode) && !S_ISLNK(ts.st_mode) &&
                         is.st_dev == ts.st_dev && is.st_ino == ts.st_ino &&
                         !listed_exactly(parent, *accepted);
        if (!same_item) return std::unexpected(exists());
        // The file system reports the target as present: only the ordinary rename changes case.
        if (::rename(item.c_str(), target.c_str()) != 0) return std::unexpected(model::sys::error_text(errno));
        return target;
    }
    if (::renameat2(AT_FDCWD, item.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    int err = errno;
    if (err == EEXIST) return std::unexpected(exists());
    // A file system without no-replace renames (some network and FUSE ones) gets the probe and
    // the ordinary rename: refusing would leave its items impossible to rename at all.
    if (err == EINVAL || err == ENOSYS) {
        if (::lstat(target.c_str(), &ts) == 0) return std::unexpected(exists());
        if (::rename(item.c_str(), target.c_str()) == 0) return target;
        err = errno;
    }
    return std::unexpected(model::sys::error_text(err));
}

}  // namespace files::fileops
