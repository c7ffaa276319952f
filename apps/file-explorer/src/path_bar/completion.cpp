/*
 * Completes a typed location by listing the folder it names and keeping entries whose names start,
 * case-insensitively, with the text after its last slash. LocationCompleter::read caches one
 * folder's names. complete filters that cache, filling a name's lower-case form and resolving an
 * unknown type only when the name matches, and stores both back, so further keys in the same
 * folder cost no directory read. Folders sort before other entries.
 */
#include "path_bar/completion.hpp"

#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "model/navigation.hpp"
#include "model/utf8.hpp"
#include "path_bar/breadcrumbs.hpp"

namespace files::path_bar {

std::string lower_case(std::string_view text) {
    std::string valid = text::lossy_utf8(text);
    // Pure ASCII skips ICU, since mapping A–Z is then the whole lowering; other text uses the root
    // locale so the result never depends on the user's locale.
    bool ascii = std::ranges::all_of(valid, [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
    if (ascii) {
        for (auto& c : valid)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return valid;
    }
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), std::int32_t(valid.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

const LocationCompleter::Folder& LocationCompleter::read(const std::string& folder_text) {
    // The cache is replaced before the open, so a folder that fails to open is cached as
    // unreadable and not tried again until forget or another folder is typed.
    if (cached_ && cached_->text == folder_text) return *cached_;
    cached_.emplace();
    cached_->text = folder_text;
    // Non-blocking and without following a FIFO's open: only a directory is read.
    int fd = ::open(folder_text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return *cached_;
    // On success the DIR owns fd and closedir closes it; only a failed fdopendir leaves fd to
    // close here.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return *cached_;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> owned(dir, ::closedir);
    cached_->readable = true;
    while (cached_->names.size() < kMaxNamesRead) {
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) break;
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        // The type from the directory itself costs nothing; links and unknown types are looked
        // at only when they match what is typed.
        Kind kind = e->d_type == DT_DIR ? Kind::Dir : (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) ? Kind::Unknown
                                                                                                       : Kind::Other;
        cached_->names.push_back({std::string(name), {}, kind});
    }
    return *cached_;
}

std::vector<Completion> LocationCompleter::complete(std::string_view typed, const std::optional<path>& home,
                                                    const path& current, std::size_t limit) {
    std::string resolved = model::resolve_typed_location(typed, home, current).native();
    // Without the slash, "~" resolved to /home/u would list /home/ with the prefix "u"; with it,
    // the home's own entries are listed with an empty prefix.
    if ((typed.empty() || typed == "~") && !resolved.ends_with('/')) resolved += '/';
    auto slash = resolved.rfind('/');
    if (slash == std::string::npos) return {};
    // The folder keeps its trailing slash so that folder_text + name forms each entry's path.
    std::string folder_text = resolved.substr(0, slash + 1);
    std::string prefix = lower_case(std::string_view(resolved).substr(slash + 1));
    // Dot entries are offered only once the typed name starts with ".".
    const bool show_hidden = resolved.compare(slash + 1, 1, ".") == 0;

    read(folder_text);
    Folder& f = *cached_;
    if (!f.readable) return {};
    struct Match {
        Name* name;
        bool is_dir;
    };
    std::vector<Match> matches;
    for (auto& n : f.names) {
        if (n.name.starts_with('.') && !show_hidden) continue;
        if (n.lower.empty()) n.lower = lower_case(n.name);
        if (!n.lower.starts_with(prefix)) continue;
        if (n.kind == Kind::Unknown) {
            struct stat st;
            // stat follows links, so a link to a folder completes as a folder.
            n.kind = ::stat((folder_text + n.name).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? Kind::Dir : Kind::Other;
        }
        matches.push_back({&n, n.kind == Kind::Dir});
    }
    // Folders first, then by lower-case name, with the exact name breaking ties so the order is
    // fixed. Example: "~/do" in home /home/u gives "~/Documents/" and "~/Downloads/" before a file
    // "~/doc.txt".
    auto before = [](const Match& a, const Match& b) {
        if (a.is_dir != b.is_dir) return a.is_dir;
        if (a.name->lower != b.name->lower) return a.name->lower < b.name->lower;
        return a.name->name < b.name->name;
    };
    std::size_t keep = std::min(limit, matches.size());
    // Only the kept head is sorted; the rest stay unordered.
    std::partial_sort(matches.begin(), matches.begin() + std::ptrdiff_t(keep), matches.end(), before);
    std::vector<Completion> out;
    out.reserve(keep);
    for (std::size_t i = 0; i < keep; ++i) {
        path target(folder_text + matches[i].name->name);
        std::string shown = display_path(target, home);
        if (matches[i].is_dir) shown += '/';
        out.push_back({std::move(target), matches[i].is_dir, std::move(shown)});
    }
    return out;
}

std::vector<Completion> complete_location(std::string_view typed, const std::optional<path>& home,
                                          const path& current, std::size_t limit) {
    // A fresh completer reads the folder on every call.
    LocationCompleter c;
    return c.complete(typed, home, current, limit);
}

}  // namespace files::path_bar
