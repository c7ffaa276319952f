#include "fileops/trash.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include <orvo_ui/sysdirs.hpp>
#include <safe_io/small_file.hpp>

#include "fileops/names.hpp"
#include "fileops/transfer.hpp"
#include "model/sys.hpp"
#include "model/utf8.hpp"

// Error texts: the component words its own failures in English; the reason inside them is the
// system's error text (strerror). The window shows them inside its own catalogue messages.

namespace files::fileops {

namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";
// Info files are a few lines; a path of PATH_MAX bytes, every byte escaped, fits many times.
constexpr std::size_t kMaxInfoBytes = 64 * 1024;
constexpr std::size_t kMaxMountinfoBytes = 8 * 1024 * 1024;
constexpr std::size_t kMaxDirectorySizesBytes = 16 * 1024 * 1024;
// A trash name plus ".trashinfo" must fit in one file name (NAME_MAX).
constexpr std::size_t kMaxTrashName = 255 - kInfoSuffix.size();
constexpr unsigned kMaxTrashNameTries = 100000;

std::string shown(const path& p) { return text::lossy_utf8(p.native()); }
std::string reason(int e) { return model::sys::error_text(e); }

bool ends_with(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.ends_with(tail); }

// Component by component: `inner` is `outer` or below it.
bool within(const path& inner, const path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

path canonical_or_normal(const path& p) {
    std::error_code ec;
    path c = std::filesystem::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

struct FileId {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const FileId&) const = default;
};

std::optional<FileId> id_of(const path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// --- Info files -------------------------------------------------------------------------------

// A URL path: unreserved characters and "/" stay, every other byte is escaped.
std::string percent_encode(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::string_view("-_.!~*'()/").find(char(c)) != std::string_view::npos;
        if (keep) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "%" without two hex digits stays as it is, as other readers do.
std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        int hi = -1;
        int lo = -1;
        if (s[i] == '%' && i + 2 < s.size() && (hi = hex_value(s[i + 1])) >= 0 && (lo = hex_value(s[i + 2])) >= 0) {
            out += char(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string local_time_now() {
    std::time_t now = std::time(nullptr);
    std::tm tm {};
    ::localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

struct InfoFields {
    std::string path;  // still encoded
    std::string date;
};

// The "Path" and "DeletionDate" keys of the "[Trash Info]" group; none without a Path.
std::optional<InfoFields> parse_info(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    InfoFields f;
    bool in_group = false;
    bool have_path = false;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            if (in_group) break;  // the group ended
            in_group = line == "[Trash Info]";
            continue;
        }
        if (!in_group) continue;
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq);
        while (key.ends_with(' ')) key.remove_suffix(1);
        std::string_view value = line.substr(eq + 1);
        while (value.starts_with(' ')) value.remove_prefix(1);
        if (key == "Path" && !have_path) {
            f.path = std::string(value);
            have_path = true;
        } else if (key == "DeletionDate" && f.date.empty()) {
            f.date = std::string(value);
        }
    }
    if (!have_path || f.path.empty()) return std::nullopt;
    return f;
}

// --- Mounts -----------------------------------------------------------------------------------

struct Mount {
    dev_t dev;
    path point;
    std::string type;
};

// Mount table fields escape space, tab, newline and backslash as \ooo.
std::string unescape_mount_field(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
            s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<Mount> read_mounts() {
    std::vector<Mount> mounts;
    auto text = safe_io::read_small_file("/proc/self/mountinfo", kMaxMountinfoBytes);
    if (!text) return mounts;
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        std::vector<std::string_view> fields;
        while (!line.empty()) {
            auto sp = line.find(' ');
            fields.push_back(line.substr(0, sp));
            line = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
        }
        // id parent major:minor root point options [optional…] - type source super-options
        auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 6 || dash == fields.end() || dash - fields.begin() < 6 || dash + 1 == fields.end()) continue;
        unsigned major = 0;
        unsigned minor = 0;
        if (std::sscanf(std::string(fields[2]).c_str(), "%u:%u", &major, &minor) != 2) continue;
        path point = unescape_mount_field(fields[4]);
        if (!point.is_absolute()) continue;
        mounts.push_back({makedev(major, minor), std::move(point), unescape_mount_field(*(dash + 1))});
    }
    return mounts;
}

// The mount point of the file system holding `p` (absolute, its folders resolved): the longest
// mount point containing it; of several at that point (a mount over another) the one with the
// device of the item, else the last, which is the one visible.
std::optional<path> top_directory(const std::vector<Mount>& mounts, const path& p, dev_t dev) {
    const Mount* best = nullptr;
    std::size_t best_len = 0;
    for (const auto& m : mounts) {
        if (!within(p, m.point)) continue;
        std::size_t len = m.point.native().size();
        if (!best || len > best_len || (len == best_len && (m.dev == dev || best->dev != dev))) {
            best = &m;
            best_len = len;
        }
    }
    if (!best) return std::nullopt;
    return best->point;
}

// File systems that never hold user files; looking at them can even mount things (autofs).
bool pseudo_file_system(std::string_view type) {
    static constexpr std::string_view kTypes[] = {
        "proc",    "sysfs",     "cgroup",  "cgroup2",    "devpts",   "devtmpfs", "mqueue",      "debugfs",
        "tracefs", "securityfs", "pstore", "bpf",        "configfs", "fusectl",  "hugetlbfs",   "autofs",
        "binfmt_misc", "nsfs",  "efivarfs", "selinuxfs", "rpc_pipefs"};
    return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

// --- Trash folders ----------------------------------------------------------------------------

struct Trash {
    path root;    // holds "files" and "info"
    path topdir;  // what relative Path values are relative to
    bool home = false;
};

std::optional<path> home_trash_root() {
    auto data = orvo_ui::sysdirs::data_dir();
    if (!data) return std::nullopt;
    return *data / "Trash";
}

std::string uid_text() { return std::to_string(::geteuid()); }

// A real folder (no link) owned by this user.
bool own_folder(const path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// $topdir/.Trash may be shared only when it is a real folder with the sticky bit: in any other
// folder that others can write, they could swap our $uid folder for their own.
bool shared_trash_usable(const path& topdir) {
    struct stat st {};
    return ::lstat((topdir / ".Trash").c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
}

// The existing trash folders of a mounted file system.
std::vector<path> volume_trashes_present(const path& topdir) {
    std::vector<path> out;
    if (shared_trash_usable(topdir) && own_folder(topdir / ".Trash" / uid_text())) out.push_back(topdir / ".Trash" / uid_text());
    if (own_folder(topdir / (".Trash-" + uid_text()))) out.push_back(topdir / (".Trash-" + uid_text()));
    return out;
}

int make_folder(const path& p) {
    if (::mkdir(p.c_str(), 0700) == 0 || errno == EEXIST) return 0;
    return errno;
}

// Makes "files" and "info" in a trash folder; both must be real folders.
int make_trash_layout(const path& root) {
    for (const char* sub : {"files", "info"}) {
        if (int e = make_folder(root / sub)) return e;
        struct stat st {};
        if (::lstat((root / sub).c_str(), &st) != 0) return errno;
        if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    }
    return 0;
}

// The trash of a mounted file system that this user may write into, created when needed:
// $topdir/.Trash/$uid when .Trash is fit for sharing, else $topdir/.Trash-$uid (0700). A folder
// that is a link or belongs to someone else is refused: another user could have planted it.
std::expected<path, int> volume_trash_for_writing(const path& topdir) {
    if (shared_trash_usable(topdir)) {
        path mine = topdir / ".Trash" / uid_text();
        if (make_folder(mine) == 0 && own_folder(mine) && make_trash_layout(mine) == 0) return mine;
    }
    path mine = topdir / (".Trash-" + uid_text());
    if (int e = make_folder(mine)) return std::unexpected(e);
    struct stat st {};
    if (::lstat(mine.c_str(), &st) != 0) return std::unexpected(errno);
    if (!S_ISDIR(st.st_mode)) return std::unexpected(S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR);
    if (st.st_uid != ::geteuid()) return std::unexpected(EPERM);
    if (int e = make_trash_layout(mine)) return std::unexpected(e);
    return mine;
}

// The home trash, created with its parents (new levels 0700).
std::expected<path, int> home_trash_for_writing(const path& root) {
    path at;
    for (const auto& part : root) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno);
    }
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) return std::unexpected(errno);
    if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
    if (int e = make_trash_layout(root)) return std::unexpected(e);
    return root;
}

std::optional<std::vector<path>>& volume_limit() {
    static std::optional<std::vector<path>> limit;
    return limit;
}

// Every trash present: the home trash first, then those of mounted file systems, each once
// however many mount points show it.
std::vector<Trash> known_trashes(const std::vector<Mount>& mounts) {
    std::vector<Trash> out;
    std::set<FileId> seen;
    auto add = [&](path root, path topdir, bool home) {
        auto id = id_of(root);
        if (!id || !seen.insert(*id).second) return;
        out.push_back({std::move(root), std::move(topdir), home});
    };
    if (auto home = home_trash_root()) {
        struct stat st {};
        dev_t dev = ::stat(home->c_str(), &st) == 0 ? st.st_dev : 0;
        path home_c = canonical_or_normal(*home);
        add(*home, top_directory(mounts, home_c, dev).value_or("/"), true);
    }
    std::set<path> visited;
    const auto& limit = volume_limit();
    for (const auto& m : mounts) {
        if (pseudo_file_system(m.type) || !visited.insert(m.point).second) continue;
        if (limit && std::find(limit->begin(), limit->end(), m.point) == limit->end()) continue;
        for (auto& root : volume_trashes_present(m.point)) add(std::move(root), m.point, false);
    }
    return out;
}

// --- directorysizes ---------------------------------------------------------------------------

// We never write size entries of our own (the cache is optional, and readers size what it lacks),
// but a trash name whose item leaves or arrives must lose any entry it had: a later folder under
// the same name would otherwise be shown with the size of the one before it.
void forget_directory_size(const path& root, std::string_view trash_name) {
    path file = root / "directorysizes";
    auto text = safe_io::read_small_file(file, kMaxDirectorySizesBytes, {safe_io::Links::Refuse});
    if (!text) return;
    std::string kept;
    bool dropped = false;
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        // "size mtime encoded-name"
        auto a = line.find(' ');
        auto b = a == std::string_view::npos ? a : line.find(' ', a + 1);
        if (b != std::string_view::npos && percent_decode(line.substr(b + 1)) == trash_name) {
            dropped = true;
            continue;
        }
        kept.append(line);
        kept += '\n';
    }
    if (dropped) (void)safe_io::replace_file(file, kept, 0600);
}

// --- Move to trash ----------------------------------------------------------------------------

// The k-th trash name tried for an item: its own name, then "name.2.ext", "name.3.ext"…, cut to
// fit a file name together with ".trashinfo" (at a character boundary).
std::string trash_name_candidate(std::string_view name, unsigned k) {
    std::string_view stem = name;
    std::string_view ext;
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= 32) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    std::string number = k > 1 ? "." + std::to_string(k) : "";
    std::size_t room = kMaxTrashName - ext.size() - number.size();
    if (stem.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem = stem.substr(0, cut);
    }
    return std::string(stem) + number + std::string(ext);
}

struct MoveFailure {
    int error;
    std::string text;
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

// Claims a trash name by creating its info file exclusively, then moves the item in under that
// name without replacing anything; a name taken in either folder moves on to the next one.
std::expected<void, MoveFailure> move_into(const path& root, const path& item, const std::string& info_body) {
    std::string name = item.filename().native();
    for (unsigned k = 1; k <= kMaxTrashNameTries; ++k) {
        std::string trash_name = trash_name_candidate(name, k);
        path info = root / "info" / (trash_name + std::string(kInfoSuffix));
        int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            int e = errno;
            return std::unexpected(MoveFailure{e, "Cannot write to the trash “" + shown(root) + "”: " + reason(e)});
        }
        bool written = write_all(fd, info_body);
        int e = written ? 0 : errno;
        if (::close(fd) != 0 && written) e = errno;
        if (e) {
            ::unlink(info.c_str());
            return std::unexpected(MoveFailure{e, "Cannot write to the trash “" + shown(root) + "”: " + reason(e)});
        }
        auto moved = rename_no_replace(item, root / "files" / trash_name);
        if (moved) {
            forget_directory_size(root, trash_name);
            return {};
        }
        ::unlink(info.c_str());
        if (moved.error() == EEXIST) continue;
        return std::unexpected(MoveFailure{moved.error(), "Cannot move “" + shown(item) + "” to the trash: " + reason(moved.error())});
    }
    return std::unexpected(MoveFailure{EEXIST, "Cannot move “" + shown(item) + "” to the trash: too many items of that name"});
}

std::string info_body(std::string_view recorded_path, const std::string& date) {
    return "[Trash Info]\nPath=" + percent_encode(recorded_path) + "\nDeletionDate=" + date + "\n";
}

std::expected<void, std::string> trash_one(const path& input, const std::vector<Mount>& mounts) {
    std::error_code ec;
    path given = std::filesystem::absolute(input, ec).lexically_normal();
    if (ec) return std::unexpected("Cannot move “" + shown(input) + "” to the trash: " + ec.message());
    if (!given.has_filename()) given = given.parent_path();
    path name = given.filename();
    if (name.empty() || name == "." || name == ".." || given == given.root_path())
        return std::unexpected("Cannot move “" + shown(input) + "” to the trash");
    struct stat st {};
    if (::lstat(given.c_str(), &st) != 0)
        return std::unexpected("Cannot move “" + shown(given) + "” to the trash: " + reason(errno));
    // The item itself is not followed (a link goes to the trash as a link), its folders are.
    char* resolved = ::realpath(given.parent_path().c_str(), nullptr);
    if (!resolved) return std::unexpected("Cannot move “" + shown(given) + "” to the trash: " + reason(errno));
    path item = path(resolved) / name;
    std::free(resolved);

    std::string date = local_time_now();
    auto home = home_trash_root();
    if (home) {
        path home_c = canonical_or_normal(*home);
        if (within(item, home_c)) return std::unexpected("“" + shown(item) + "” is already in the trash");
        if (within(home_c, item))
            return std::unexpected("Cannot move “" + shown(item) + "” to the trash: it holds the trash itself");
        struct stat hs {};
        path existing = *home;
        while (::stat(existing.c_str(), &hs) != 0 && existing.has_relative_path()) existing = existing.parent_path();
        // Same device as the home trash: the home trash, unless the item sits on another mount of
        // that device, where the rename fails with EXDEV and the item's own mount is tried.
        if (hs.st_dev == st.st_dev) {
            if (auto root = home_trash_for_writing(*home)) {
                auto moved = move_into(*root, item, info_body(item.native(), date));
                if (moved) return {};
                if (moved.error().error != EXDEV) return std::unexpected(moved.error().text);
            }
        }
    }

    std::string no_trash = "“" + shown(item) + "” cannot be moved to the trash: its file system has no trash you can use";
    auto topdir = top_directory(mounts, item, st.st_dev);
    if (!topdir) return std::unexpected(no_trash);
    auto root = volume_trash_for_writing(*topdir);
    if (!root) return std::unexpected(no_trash + " (" + reason(root.error()) + ")");
    if (within(item, *root)) return std::unexpected("“" + shown(item) + "” is already in the trash");
    if (within(*root, item)) return std::unexpected("Cannot move “" + shown(item) + "” to the trash: it holds the trash itself");
    // Relative to the top directory, so the record stays right wherever the volume is mounted.
    auto moved = move_into(*root, item, info_body(item.lexically_relative(*topdir).native(), date));
    if (moved) return {};
    if (moved.error().error == EXDEV) return std::unexpected(no_trash);
    return std::unexpected(moved.error().text);
}

// --- Listing ----------------------------------------------------------------------------------

std::expected<void, int> read_trash(const Trash& t, std::vector<TrashItem>& out) {
    std::vector<TrashItem> items;
    std::set<std::string> with_info;
    {
        DIR* dir = ::opendir((t.root / "info").c_str());
        if (!dir) return errno == ENOENT ? std::expected<void, int>() : std::unexpected(errno);
        while (dirent* d = ::readdir(dir)) {
            std::string_view n = d->d_name;
            if (!ends_with(n, kInfoSuffix) || n.size() == kInfoSuffix.size()) continue;
            std::string trash_name(n.substr(0, n.size() - kInfoSuffix.size()));
            path info = t.root / "info" / n;
            auto text = safe_io::read_small_file(info, kMaxInfoBytes, {safe_io::Links::Refuse});
            if (!text) continue;
            auto fields = parse_info(*text);
            if (!fields) continue;
            std::string decoded = percent_decode(fields->path);
            if (decoded.find('\0') != std::string::npos) continue;
            path original = decoded;
            if (original.is_relative()) original = t.topdir / original;
            with_info.insert(trash_name);
            items.push_back({info, t.root, trash_name, original.lexically_normal(), fields->date});
        }
        ::closedir(dir);
    }
    // Entries without an info file are another program's accident; they are listed so that they
    // can be purged, though nothing says where they came from.
    if (DIR* dir = ::opendir((t.root / "files").c_str())) {
        while (dirent* d = ::readdir(dir)) {
            std::string n = d->d_name;
            if (n == "." || n == ".." || with_info.contains(n)) continue;
            items.push_back({t.root / "info" / (n + std::string(kInfoSuffix)), t.root, n, {}, {}});
        }
        ::closedir(dir);
    }
    std::sort(items.begin(), items.end(), [](const TrashItem& a, const TrashItem& b) { return a.trash_name < b.trash_name; });
    for (auto& i : items) out.push_back(std::move(i));
    return {};
}

// The item as list_trash gives it: an info file of its own name in a trash we know.
std::expected<void, std::string> check_item(const TrashItem& item, const std::set<FileId>& roots) {
    const std::string& n = item.trash_name;
    bool shaped = !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos &&
                  item.info_file == item.trash_root / "info" / (n + std::string(kInfoSuffix));
    auto id = id_of(item.trash_root);
    if (!shaped || !id || !roots.contains(*id))
        return std::unexpected("“" + text::lossy_utf8(n) + "” is not an item of the trash");
    return {};
}

std::set<FileId> trash_root_ids() {
    std::set<FileId> ids;
    for (const auto& t : known_trashes(read_mounts()))
        if (auto id = id_of(t.root)) ids.insert(*id);
    return ids;
}

}  // namespace

void limit_volume_trashes(std::optional<std::vector<path>> mount_points) { volume_limit() = std::move(mount_points); }

std::optional<path> home_trash_files() {
    auto root = home_trash_root();
    if (!root) return std::nullopt;
    return *root / "files";
}

std::expected<void, std::string> move_to_trash(const std::vector<path>& paths) {
    auto mounts = read_mounts();
    for (const auto& p : paths) {
        auto r = trash_one(p, mounts);
        if (!r) return r;
    }
    return {};
}

std::expected<std::vector<TrashItem>, std::string> list_trash() {
    std::vector<TrashItem> items;
    for (const auto& t : known_trashes(read_mounts())) {
        auto r = read_trash(t, items);
        // Only the home trash is ours to answer for; another volume's trash that cannot be read
        // is left out.
        if (!r && t.home) return std::unexpected("Cannot read the trash “" + shown(t.root) + "”: " + reason(r.error()));
    }
    return items;
}

std::expected<std::size_t, std::string> restore_trash_items(const std::vector<TrashItem>& items) {
    auto roots = trash_root_ids();
    std::size_t restored = 0;
    for (const auto& item : items) {
        if (auto ok = check_item(item, roots); !ok) return std::unexpected(ok.error());
        std::string what = text::lossy_utf8(item.trash_name);
        if (item.original_path.empty() || item.original_path.is_relative() || !item.original_path.has_filename())
            return std::unexpected("Cannot restore “" + what + "”: the trash does not say where it came from");
        path source = item.files_path();
        struct stat st {};
        if (::lstat(source.c_str(), &st) != 0)
            return std::unexpected("Cannot restore “" + what + "”: " +
                                   (errno == ENOENT ? std::string("it is no longer in the trash") : reason(errno)));
        path folder = item.original_path.parent_path();
        int e = ::stat(folder.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
        if (e) {
            if (e == ENOENT || e == ENOTDIR)
                return std::unexpected("Cannot restore “" + what + "”: the folder “" + shown(folder) + "” no longer exists");
            return std::unexpected("Cannot restore “" + what + "” to “" + shown(folder) + "”: " + reason(e));
        }
        // Never over what is there now: the first free numbered name, claimed without replacing.
        auto placed = place_by_naming_sequence(folder, item.original_path.filename().native(),
                                                        [&](const path& candidate) {
                                                            auto r = rename_no_replace(source, candidate);
                                                            return r ? 0 : r.error();
                                                        });
        switch (placed.outcome) {
            case Placement::Outcome::Placed:
                break;
            case Placement::Outcome::ClaimFailed:
                return std::unexpected("Cannot restore “" + what + "” to “" + shown(folder) + "”: " + reason(placed.error));
            case Placement::Outcome::ProbeFailed:
            case Placement::Outcome::Exhausted:
                return std::unexpected(placed.message);
        }
        // The item is back; an info file that cannot be removed is only a stale record, which the
        // listing shows without a file and Empty Trash clears.
        ::unlink(item.info_file.c_str());
        forget_directory_size(item.trash_root, item.trash_name);
        ++restored;
    }
    return restored;
}

std::expected<std::size_t, std::string> purge_trash_items(const std::vector<TrashItem>& items) {
    auto roots = trash_root_ids();
    std::size_t purged = 0;
    for (const auto& item : items) {
        if (auto ok = check_item(item, roots); !ok) return std::unexpected(ok.error());
        std::string what = text::lossy_utf8(item.trash_name);
        if (auto r = remove_path(item.files_path()); !r)
            return std::unexpected("Cannot delete “" + what + "”: " + reason(r.error()));
        if (::unlink(item.info_file.c_str()) != 0 && errno != ENOENT)
            return std::unexpected("Cannot delete “" + what + "”: " + reason(errno));
        forget_directory_size(item.trash_root, item.trash_name);
        ++purged;
    }
    return purged;
}

std::expected<std::vector<TrashItem>, std::string> select_trash_items(const std::vector<path>& inputs) {
    auto listed = list_trash();
    if (!listed) return std::unexpected(listed.error());

    // The files folders of the trashes that hold items, and the home one.
    std::vector<path> files_folders;
    auto add_folder = [&](const path& root) {
        path f = canonical_or_normal(root / "files");
        if (std::find(files_folders.begin(), files_folders.end(), f) == files_folders.end()) files_folders.push_back(f);
    };
    if (auto home = home_trash_root()) add_folder(*home);
    for (const auto& item : *listed) add_folder(item.trash_root);

    struct Wanted {
        std::string name;
        std::optional<path> files_folder;  // none: any trash
    };
    std::vector<Wanted> wanted;
    for (path p : inputs) {
        if (!p.has_filename()) p = p.parent_path();
        std::string name = p.filename().native();
        if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) continue;
        path parent = p.parent_path();
        if (parent.empty()) {
            wanted.push_back({name, std::nullopt});
            continue;
        }
        std::error_code ec;
        path parent_c = canonical_or_normal(parent.is_absolute() ? parent : std::filesystem::absolute(parent, ec));
        auto own = std::find(files_folders.begin(), files_folders.end(), parent_c);
        if (own != files_folders.end()) {
            wanted.push_back({name, *own});
            continue;
        }
        // Something inside a trashed folder is no trash item at all.
        bool inside = std::any_of(files_folders.begin(), files_folders.end(), [&](const path& f) { return within(parent_c, f); });
        if (!inside) wanted.push_back({name, std::nullopt});
    }

    std::vector<TrashItem> kept;
    for (auto& item : *listed) {
        if (!text::is_valid_utf8(item.trash_name)) continue;
        path folder = canonical_or_normal(item.trash_root / "files");
        bool keep = std::any_of(wanted.begin(), wanted.end(), [&](const Wanted& w) {
            return w.name == item.trash_name && (!w.files_folder || *w.files_folder == folder);
        });
        if (keep) kept.push_back(std::move(item));
    }
    return kept;
}

}  // namespace files::fileops
