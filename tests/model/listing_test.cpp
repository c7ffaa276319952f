/*
 * Tests the folder listing model. read_folder turns directory entries into FolderEntry values, and
 * sort_entries orders them with folders first. Listing ties reading, hidden-entry filtering,
 * sorting, refresh timing and selection mapping together through load_folder, refresh_listing and
 * refresh_entries. reference_order restates the sort rule with std::stable_sort so the built-in
 * sort, including reads split between threads, can be checked against it. Workspace tests set
 * extended attributes under a folder named by the workspace-roots variable and check when refresh
 * reuses decoded attributes, trusts its stamp, or rereads written entries in place. The last tests
 * cover sort commands, status text and MIME lookup.
 */
#include "model/listing.hpp"

#include "attr_dir.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <tuple>

namespace files::model {
namespace {

using files::testing::TempDir;

// The defaults give a file of size 0 with no modification time and an empty type, which is the
// absent case the Modified order places first when ascending.
FolderEntry entry(std::string name, bool dir = false, std::uint64_t size = 0, std::optional<FileTime> t = {},
                  std::string_view type = "") {
    FolderEntry e;
    e.name = name;
    e.path = "/f/" + name;
    e.is_dir = dir;
    e.size = size;
    e.modified = t;
    e.type = type;  // the callers' literals outlive the entries
    return e;
}

// Tests compare orders by name only, so differing paths or times do not hide an ordering fault.
std::vector<std::string> names(const std::vector<FolderEntry>& v) {
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(e.name);
    return out;
}

TEST(model_listing, SortOrders) {
    auto t = [](std::int64_t s, std::uint32_t ns = 0) { return std::optional<FileTime>(FileTime{s, ns}); };
    // "Z" is a folder, so it leads in both directions, while "A", "b" and "c" compare
    // case-insensitively.
    std::vector<FolderEntry> letters = {entry("b"), entry("A"), entry("c"), entry("Z", true)};
    // Case-only twins, and names the ICU full mapping lower-cases to more than one code point.
    std::vector<FolderEntry> twins = {entry("readme"), entry("Zeta"), entry("README"), entry("İx"), entry("ia")};
    // old2 (10 s, 4 ns) and old (10 s, 5 ns) differ only in nanoseconds, which must break the tie.
    std::vector<FolderEntry> timed = {entry("new", false, 0, t(20)), entry("none"), entry("old", false, 0, t(10, 5)),
                                      entry("old2", false, 0, t(10, 4)), entry("dir", true, 0, t(1))};
    // Sizes compare unsigned, so UINT64_MAX is the largest and not negative.
    std::vector<FolderEntry> sized = {entry("big", false, UINT64_MAX), entry("mid", false, 10),
                                      entry("small", false, 9), entry("d", true, 5)};
    // Types compare by raw bytes, so "Text/plain" sorts before "application/pdf", which sorts
    // before "text/plain".
    std::vector<FolderEntry> typed = {entry("x", false, 0, {}, "text/plain"), entry("y", false, 0, {}, "Text/plain"),
                                      entry("z", false, 0, {}, "application/pdf")};
    struct Case {
        const char* what;
        std::vector<FolderEntry>* input;
        SortKey key;
        bool descending;
        std::vector<std::string> expected;
    };
    Case cases[] = {
        {"name asc", &letters, SortKey::Name, false, {"Z", "A", "b", "c"}},
        {"name desc: folders stay first", &letters, SortKey::Name, true, {"Z", "c", "b", "A"}},
        {"twins keep read order", &twins, SortKey::Name, false, {"ia", "İx", "readme", "README", "Zeta"}},
        {"twins keep read order desc", &twins, SortKey::Name, true, {"Zeta", "readme", "README", "İx", "ia"}},
        {"modified asc: absent first", &timed, SortKey::Modified, false, {"dir", "none", "old2", "old", "new"}},
        {"modified desc: absent last", &timed, SortKey::Modified, true, {"dir", "new", "old", "old2", "none"}},
        {"size unsigned", &sized, SortKey::Size, false, {"d", "small", "mid", "big"}},
        {"size desc", &sized, SortKey::Size, true, {"d", "big", "mid", "small"}},
        {"type byte order", &typed, SortKey::Type, false, {"y", "z", "x"}},
    };
    for (auto& c : cases) {
        // Copied so each case starts from the same input order.
        auto v = *c.input;
        sort_entries(v, c.key, c.descending);
        EXPECT_EQ(names(v), c.expected) << c.what;
    }
}

TEST(model_listing, NameSortHasNoNumericOrdering) {
    std::vector<FolderEntry> v = {entry("file2"), entry("file10")};
    sort_entries(v, SortKey::Name, false);
    // Byte comparison puts '1' before '2', so "file10" precedes "file2".
    EXPECT_EQ(names(v), (std::vector<std::string>{"file10", "file2"}));
    // Full lower-casing can change length: "İ" becomes two code points and "ẞ" becomes "ß".
    EXPECT_EQ(full_lowercase("ÀÉÎ İ ẞ"), "àéî i̇ ß");
}

// The listing's order written out plainly: folders first, then the key (names by their full
// lower case), ties in read order.
std::vector<std::string> reference_order(std::vector<FolderEntry> v, SortKey key, bool descending) {
    // Returns a negative number, zero or a positive number. An absent time compares below a
    // present one, because the has_value difference is -1 when only a lacks it.
    auto cmp = [&](const FolderEntry& a, const FolderEntry& b) -> int {
        switch (key) {
            case SortKey::Name: return full_lowercase(a.name).compare(full_lowercase(b.name));
            case SortKey::Size: return a.size < b.size ? -1 : a.size > b.size;
            case SortKey::Modified:
                if (!a.modified || !b.modified) return int(a.modified.has_value()) - int(b.modified.has_value());
                return *a.modified < *b.modified ? -1 : *b.modified < *a.modified;
            case SortKey::Type: return std::string(a.type).compare(std::string(b.type));
        }
        return 0;
    };
    std::stable_sort(v.begin(), v.end(), [&](const FolderEntry& a, const FolderEntry& b) {
        // The folder rule comes before the key and is not flipped by descending, so folders stay
        // first both ways.
        if (a.is_dir != b.is_dir) return a.is_dir;
        int c = cmp(a, b);
        // Only strict inequality orders, so with the stable sort equal keys keep read order in
        // both directions.
        return descending ? c > 0 : c < 0;
    });
    return names(v);
}

void set_mtime(const std::filesystem::path& p, std::int64_t seconds, long nanoseconds) {
    // Both access and modification times are set with nanosecond precision. AT_SYMLINK_NOFOLLOW
    // changes a link itself, not its target.
    struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TEST(model_listing, NameOrderBeyondTheFirstBytes) {
    // Long shared prefixes, case twins, and non-ASCII names next to ASCII ones.
    std::vector<FolderEntry> v = {entry("report-2024-final-B"), entry("Report-2024-final-a"),
                                  entry("report-2024-final-b"), entry("report-2024-fin"),
                                  entry("REPORT-2024-FINAL-A"), entry("Écrit-long-nom"), entry("écrit-long-nol"),
                                  entry("ecrit"), entry("e"), entry(""), entry("İstanbul-2024"),
                                  entry("i̇stanbul-2023"), entry("x\xEF\xBF\xBDy"), entry("X~y"), entry("dirs-last-not", true),
                                  entry("Dirs-first", true)};
    // Both directions are checked against the plain restatement instead of a hand-written list.
    for (bool descending : {false, true}) {
        auto sorted = v;
        sort_entries(sorted, SortKey::Name, descending);
        EXPECT_EQ(names(sorted), reference_order(v, SortKey::Name, descending)) << descending;
    }
}

TEST(model_listing, ReadingWithOptionsEqualsFilteringAndSortingAfter) {
    TempDir d;
    d.create_files({"b.txt", "A.PDF", "c", ".hidden", ".Hdir/", "Z/", "readme", "README", "İx.md", "ia.md",
                    "report-2024-final-b.JPG", "Report-2024-final-a.jpg", "sub/", "Sub2/", "bad\xff.txt", "Bad\xfe"});
    d.write("sized-3.bin", "abc");
    d.write("sized-1.bin", "a");
    set_mtime(d / "b.txt", 1000, 5);
    set_mtime(d / "c", 1000, 4);
    set_mtime(d / "README", 10, 0);
    auto plain = read_folder(d.path(), false);
    ASSERT_TRUE(plain);
    // 2 hidden modes × 4 keys × 2 directions give 16 reads. Each must equal the plain read
    // filtered and sorted afterwards.
    for (HiddenEntries hidden : {HiddenEntries::Keep, HiddenEntries::Skip})
        for (SortKey key : {SortKey::Name, SortKey::Size, SortKey::Modified, SortKey::Type})
            for (bool descending : {false, true}) {
                auto want = *plain;
                if (hidden == HiddenEntries::Skip) remove_hidden(want);
                // Read order is the system's; the reference sorts the same read.
                auto expected = reference_order(want, key, descending);
                sort_entries(want, key, descending);
                EXPECT_EQ(names(want), expected) << int(key) << descending;
                auto got = read_folder(d.path(), false, nullptr, hidden, EntryOrder{key, descending});
                ASSERT_TRUE(got);
                // Entries are compared whole, so sizes, times, types and paths must match as well
                // as names.
                EXPECT_TRUE(*got == want) << int(key) << " " << descending << " " << int(hidden);
            }
    auto unordered = read_folder(d.path(), false, nullptr, HiddenEntries::Skip);
    ASSERT_TRUE(unordered);
    auto filtered = *plain;
    remove_hidden(filtered);
    // Without an EntryOrder, hidden removal alone must keep the system's read order.
    EXPECT_TRUE(*unordered == filtered) << "without an order, read order is kept";
}

TEST(model_listing, LargeFolderIsReadCompletely) {
    // Enough entries for the read to be shared between threads where there are several cores.
    TempDir d;
    constexpr int kCount = 9000;
    for (int i = 0; i < kCount; ++i) {
        // Every 7th name is hidden, every odd index gets ".txt", and the two prefixes differ in
        // case. For example, i = 21 gives ".File-21.txt".
        std::string name = (i % 7 == 0 ? "." : "") + std::string(i % 3 ? "File-" : "file-") + std::to_string(i) +
                           (i % 2 ? ".txt" : "");
        // Every 100th entry is a folder; the others are files holding i % 5 bytes.
        if (i % 100 == 0) {
            ::mkdir((d / name).c_str(), 0700);
        } else {
            int fd = ::open((d / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            std::string bytes(size_t(i % 5), 'x');
            ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
            ::close(fd);
        }
    }
    auto all = read_folder(d.path(), false);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), size_t(kCount));
    for (const auto& e : *all) {
        auto dash = e.name.find('-');
        // std::stoi stops at ".txt", so the index comes back from names with or without the
        // suffix.
        int i = std::stoi(e.name.substr(dash + 1));
        ASSERT_EQ(e.is_dir, i % 100 == 0) << e.name;
        if (!e.is_dir) {
            ASSERT_EQ(e.size, std::uint64_t(i % 5)) << e.name;
        }
        ASSERT_EQ(e.path, d / e.name);
        // Folders fall at indices divisible by 100, which are even, so they carry no ".txt" and
        // also get application/octet-stream.
        ASSERT_EQ(e.type, i % 2 ? "text/plain" : "application/octet-stream") << e.name;
        ASSERT_TRUE(e.modified) << e.name;
    }
    auto want = *all;
    remove_hidden(want);
    auto expected = reference_order(want, SortKey::Name, false);
    sort_entries(want, SortKey::Name, false);
    EXPECT_EQ(names(want), expected);
    auto got = read_folder(d.path(), false, nullptr, HiddenEntries::Skip, EntryOrder{SortKey::Name, false});
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got == want);
}

TEST(model_listing, ReadFolderDescribesEntriesThemselves) {
    TempDir d;
    d.create_files({"sub/", "notes.TXT", "plain"});
    d.write("data.json", "12345");
    std::filesystem::create_symlink(d / "sub", d / "link-to-dir");
    std::filesystem::create_symlink(d / "missing", d / "dangling");
    auto r = read_folder(d.path(), false);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 6u);
    // Dereferences the find_if result, so every name looked up must be among the six entries.
    auto find = [&](std::string_view n) {
        return *std::find_if(r->begin(), r->end(), [&](const FolderEntry& e) { return e.name == n; });
    };
    EXPECT_TRUE(find("sub").is_dir);
    // Entries describe the link itself, so a link to a folder is not a folder.
    EXPECT_FALSE(find("link-to-dir").is_dir) << "links are not followed";
    EXPECT_TRUE(find("dangling").modified.has_value()) << "a dangling link still has its own metadata";
    EXPECT_EQ(find("data.json").size, 5u);
    EXPECT_EQ(find("data.json").type, "application/json");
    // Extensions match regardless of case, so ".TXT" gives text/plain.
    EXPECT_EQ(find("notes.TXT").type, "text/plain");
    EXPECT_EQ(find("plain").type, "application/octet-stream");
    EXPECT_EQ(find("sub").path, d / "sub");
    // collab stays empty outside a workspace, so no attribute reads happen there.
    EXPECT_FALSE(find("data.json").collab) << "outside a workspace nothing is read";
}

TEST(model_listing, InvalidUtf8NamesAreReplacedButPathsKeepTheBytes) {
    TempDir d;
    std::string raw = "bad\xff.txt";
    d.create_files({raw});
    auto r = read_folder(d.path(), false);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].name, "bad\xEF\xBF\xBD.txt");
    // Only the displayed name is replaced; the path keeps the raw byte, so the file can still be
    // opened.
    EXPECT_EQ(std::filesystem::path((*r)[0].path).filename().native(), raw);
    // The type still comes from ".txt" despite the bad byte in the name.
    EXPECT_EQ((*r)[0].type, "text/plain");
}

TEST(model_listing, HiddenEntriesAndToggle) {
    TempDir d;
    d.create_files({".config/", ".hidden", "b", "A/"});
    Listing l;
    // Hidden entries are left out by default. Folders come first ("A"), then files.
    EXPECT_FALSE(load_folder(l, d.path()));
    EXPECT_EQ(names(l.entries), (std::vector<std::string>{"A", "b"}));
    toggle_hidden(l);
    EXPECT_TRUE(l.show_hidden);
    // Showing hidden entries reloads them in the usual order: ".config" and "A" as folders, then
    // ".hidden" before "b" since '.' sorts before letters.
    EXPECT_EQ(names(l.entries), (std::vector<std::string>{".config", "A", ".hidden", "b"}));
    toggle_hidden(l);
    EXPECT_EQ(names(l.entries), (std::vector<std::string>{"A", "b"}));
    // One load plus two toggles leave the generation at 3.
    EXPECT_EQ(l.load_generation, 3u);
}

TEST(model_listing, UnreadableFolderBecomesCurrentWithTheSystemReason) {
    // Root reads past mode 0, so the denied case cannot be staged and a missing folder is used
    // instead.
    if (::geteuid() == 0) {
        // Root reads any folder; a missing one gives a system reason just the same.
        Listing l;
        load_folder(l, "/nonexistent-folder-for-test");
        EXPECT_EQ(l.current, "/nonexistent-folder-for-test");
        ASSERT_TRUE(l.load_error);
        EXPECT_NE(l.load_error->find("No such file or directory"), std::string::npos) << *l.load_error;
        return;
    }
    TempDir d;
    d.create_files({"locked/x"});
    ::chmod((d / "locked").c_str(), 0);
    Listing l;
    // A stale entry is planted to show that a failed load clears the old entries while current
    // still moves to the failing folder.
    l.entries.push_back(entry("stale"));
    load_folder(l, d / "locked");
    EXPECT_EQ(l.current, d / "locked");
    EXPECT_TRUE(l.entries.empty());
    ASSERT_TRUE(l.load_error);
    EXPECT_NE(l.load_error->find("Permission denied"), std::string::npos) << *l.load_error;
}

TEST(model_listing, MissingFolderLoadErrorAndRetry) {
    TempDir d;
    Listing l;
    load_folder(l, d / "later");
    ASSERT_TRUE(l.load_error);
    EXPECT_NE(l.load_error->find("No such file or directory"), std::string::npos);
    d.create_files({"later/x"});
    // reload retries the same current path, which now exists.
    reload(l);
    EXPECT_FALSE(l.load_error);
    EXPECT_EQ(names(l.entries), std::vector<std::string>{"x"});
}

TEST(model_listing, LoadCreatesTheTrashFilesFolder) {
    TempDir d;
    // With XDG_DATA_HOME pointing into the temp folder, the Trash path lies under it.
    files::testing::ScopedEnv data("XDG_DATA_HOME", d.path().c_str());
    Listing l;
    load_folder(l, d / "Trash/files");
    EXPECT_FALSE(l.load_error);
    EXPECT_TRUE(std::filesystem::is_directory(d / "Trash/files"));
    load_folder(l, d / "Other");
    // The same missing-folder load elsewhere still fails, showing creation is limited to that
    // path.
    EXPECT_TRUE(l.load_error) << "only the Trash is created";
}

TEST(model_listing, RefreshIntervalBySize) {
    using std::chrono::milliseconds;
    // Each pair sits on a boundary: below 512 entries gives 750 ms, below 4096 gives 3 s, below
    // 20000 gives 12 s, and from 20000 up gives 30 s.
    std::pair<size_t, milliseconds> cases[] = {{0, milliseconds(750)},     {511, milliseconds(750)},
                                               {512, milliseconds(3000)},  {4095, milliseconds(3000)},
                                               {4096, milliseconds(12000)}, {19999, milliseconds(12000)},
                                               {20000, milliseconds(30000)}};
    for (auto [n, want] : cases) EXPECT_EQ(refresh_interval(n), want) << n;

    Listing l;
    l.entries.resize(512);
    Instant t0{};
    l.next_refresh = t0 + milliseconds(750);
    EXPECT_FALSE(refresh_due(l, t0 + milliseconds(749)));
    // Due exactly at next_refresh, not only after it.
    EXPECT_TRUE(refresh_due(l, t0 + milliseconds(750)));
    // The next refresh is scheduled from the check time using the interval for the current count:
    // 750 ms plus 3000 ms for 512 entries gives 3750 ms.
    EXPECT_EQ(l.next_refresh, t0 + milliseconds(3750));
}

TEST(model_listing, RefreshKeepsSelectionByPathAfterOutsideRename) {
    TempDir d;
    d.create_files({"a", "b", "c", "d"});
    Listing l;
    load_folder(l, d.path());
    // Nothing changed: nothing happens.
    auto same = refresh_listing(l, std::vector<size_t>{0}, 0);
    EXPECT_FALSE(same.changed);

    std::filesystem::rename(d / "b", d / "zz");
    // After the rename, a is at 0 and d at 2, while b is gone, so the mapped selection keeps
    // selection order and becomes {2, 0}.
    std::vector<size_t> selected = {3, 1, 0};  // d, b, a in selection order
    auto r = refresh_listing(l, selected, 3);
    ASSERT_TRUE(r.changed);
    EXPECT_EQ(names(l.entries), (std::vector<std::string>{"a", "c", "d", "zz"}));
    EXPECT_EQ(r.selection, (std::vector<size_t>{2, 0})) << "the renamed one drops out";
    EXPECT_EQ(r.focus, std::optional<size_t>(2)) << "focus follows d to its new index";

    // Focus 3 now points at zz. Nothing has changed on disk yet, so there is no change to report.
    auto gone = refresh_listing(l, {}, 3);
    EXPECT_FALSE(gone.changed);
    std::filesystem::remove(d / "zz");
    gone = refresh_listing(l, {}, 3);
    EXPECT_TRUE(gone.changed);
    // Once the focused entry disappears, focus is empty instead of moving to a neighbour.
    EXPECT_FALSE(gone.focus);
}

TEST(model_listing, RefreshOfAVanishedFolderKeepsTheListing) {
    TempDir d;
    d.create_files({"x/a"});
    Listing l;
    load_folder(l, d / "x");
    std::filesystem::remove_all(d / "x");
    // A folder that cannot be read any more leaves the old entries in place instead of emptying
    // the listing.
    EXPECT_FALSE(refresh_listing(l, {}, std::nullopt).changed);
    EXPECT_EQ(names(l.entries), std::vector<std::string>{"a"});
}

TEST(model_listing, RefreshSeesAttributeChangesAndReusesDocuments) {
    REQUIRE_ATTR_DIR(d);
    d->create_files({"ws/f"});
    files::testing::ScopedEnv roots("ORVO_WORKSPACE_ROOTS", (d->path() / "ws").c_str());
    // A complete availability document; the test only needs it to decode and keep its identity
    // across refreshes.
    std::string avail = R"({"schema_version":1,"record_id":"r","residency":{"state":"not_resident"},)"
                        R"("transfer":{"phase":"idle","error_truncated":false},"policy":"automatic",)"
                        R"("policy_inherited":false,"replicas":{"state":"unknown"},"freshness":{}})";
    files::testing::set_attr(*d / "ws/f", "user.orvo.availability", avail);
    Listing l;
    load_folder(l, *d / "ws");
    ASSERT_EQ(l.entries.size(), 1u);
    ASSERT_TRUE(l.entries[0].attrs().availability);
    auto first = l.entries[0].attrs().availability;
    EXPECT_FALSE(l.stamp.valid) << "a change time this fresh cannot vouch for the attributes";
    EXPECT_FALSE(refresh_listing(l, {}, {}).changed);
    // The decoded document is shared, so equal handles show it was not decoded again.
    EXPECT_EQ(l.entries[0].attrs().availability, first) << "unchanged bytes reuse the decoded document";

    // Only an attribute changes; name, size and times stay as they were.
    files::testing::set_attr(*d / "ws/f", "user.orvo.sync", "local");
    auto r = refresh_listing(l, std::vector<size_t>{0}, 0);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(l.entries[0].attrs().sync, SyncState::Local);
    // The selected index is remapped by path and stays 0.
    EXPECT_EQ(r.selection, std::vector<size_t>{0});
}

TEST(model_listing, RefreshInAWorkspaceTrustsOnlySettledChangeTimes) {
    REQUIRE_ATTR_DIR(d);
    d->create_files({"ws/a", "ws/b"});
    auto ws = *d / "ws";
    files::testing::ScopedEnv roots("ORVO_WORKSPACE_ROOTS", ws.c_str());
    files::testing::set_attr(ws / "a", "user.orvo.sync", "projected");
    auto sync_of = [](const Listing& l, std::string_view name) {
        for (const auto& e : l.entries)
            if (e.name == name) return e.attrs().sync;
        return SyncState::Unrecognised;
    };
    // Change times must be older than the window in which a later change could share them.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    Listing l;
    load_folder(l, ws);
    ASSERT_TRUE(l.stamp.valid);
    EXPECT_FALSE(refresh_listing(l, {}, {}).changed);
    // The unchanged check is answered by the stamp alone.
    EXPECT_EQ(l.stamp.quick_checks, 1u) << "answered without reading attributes";

    // Only an attribute changes, no name, size or time: the change time shows it at once.
    files::testing::set_attr(ws / "b", "user.orvo.sync", "local");
    EXPECT_TRUE(refresh_listing(l, {}, {}).changed);
    EXPECT_EQ(sync_of(l, "b"), SyncState::Local);
    // The new attribute refreshed b's change time, which is again too recent to vouch for
    // anything.
    EXPECT_FALSE(l.stamp.valid) << "b's change time is too fresh to vouch for anything";

    // A file system that leaves change times alone: the stamp already covers the new state,
    // so only the periodic full read finds it.
    files::testing::set_attr(ws / "b", "user.orvo.sync", "projected");
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    Listing twin;
    load_folder(twin, ws);
    ASSERT_TRUE(twin.stamp.valid);
    // Copying twin's stamp makes l's stamp already match the changed state, as on a file system
    // that leaves change times alone.
    l.stamp = twin.stamp;
    // Seven refreshes trust the stamp and keep showing the stale Local state.
    for (int i = 1; i < 8; ++i) {
        EXPECT_FALSE(refresh_listing(l, {}, {}).changed) << i;
        EXPECT_EQ(sync_of(l, "b"), SyncState::Local) << i;
    }
    // The eighth refresh reads everything regardless of the stamp and finds Projected.
    EXPECT_TRUE(refresh_listing(l, {}, {}).changed) << "the eighth refresh reads everything";
    EXPECT_EQ(sync_of(l, "b"), SyncState::Projected);
}

TEST(model_listing, WorkspaceAttributesReadInSharesStayWithTheirEntries) {
    // Enough entries for the attribute reads to be split between threads where there are
    // several cores; each file's record id names the file, so any mix-up shows.
    REQUIRE_ATTR_DIR(d);
    auto ws = *d / "ws";
    std::filesystem::create_directory(ws);
    files::testing::ScopedEnv roots("ORVO_WORKSPACE_ROOTS", ws.c_str());
    constexpr int kCount = 600;
    auto record_of = [](int i) {
        char id[17];
        // "record-" plus nine digits fills 16 characters, and the 17th byte holds snprintf's
        // terminator, which the string drops. For example, 42 gives "record-000000042".
        std::snprintf(id, sizeof id, "record-%09d", i);
        return std::string(id, 16);
    };
    for (int i = 0; i < kCount; ++i) {
        auto f = ws / ("f" + std::to_string(i));
        d->write("ws/f" + std::to_string(i), "");
        files::testing::set_attr(f, "user.orvo.record-id", record_of(i));
        // Every third file gets a sync value: odd multiples get local and even ones projected, so
        // 3 is Local and 6 is Projected. All others stay Unrecognised.
        if (i % 3 == 0) files::testing::set_attr(f, "user.orvo.sync", i % 2 ? "local" : "projected");
    }
    Listing l;
    for (int pass = 0; pass < 2; ++pass) {  // the second reuses the cache's slots
        if (pass == 0) {
            load_folder(l, ws);
        } else {
            // Invalidating the stamp forces a full read instead of the quick check.
            l.stamp.valid = false;
            EXPECT_FALSE(refresh_listing(l, {}, {}).changed);
        }
        ASSERT_EQ(l.entries.size(), size_t(kCount));
        for (const auto& e : l.entries) {
            int i = std::stoi(e.name.substr(1));
            ASSERT_TRUE(e.attrs().record_id) << e.name;
            EXPECT_EQ(std::string(e.attrs().record_id->begin(), e.attrs().record_id->end()), record_of(i));
            SyncState want = i % 3 ? SyncState::Unrecognised : i % 2 ? SyncState::Local : SyncState::Projected;
            EXPECT_EQ(e.attrs().sync, want) << e.name;
        }
    }
}

// Requests were written on some entries: only those are read again, in place, and each one keeps
// its own record's fields. Enough files for the reads to be split between threads.
TEST(model_listing, RefreshingWrittenEntriesPutsTheirNewFieldsInPlace) {
    REQUIRE_ATTR_DIR(d);
    auto ws = *d / "ws";
    std::filesystem::create_directory(ws);
    files::testing::ScopedEnv roots("ORVO_WORKSPACE_ROOTS", ws.c_str());
    constexpr int kCount = 300;
    auto name_of = [](int i) {
        char n[8];
        // "f%03d" zero-pads, so 7 gives "f007". Byte-wise name order then equals index order, and
        // entry i is file i.
        std::snprintf(n, sizeof n, "f%03d", i);
        return std::string(n);
    };
    auto projection = [](int i, const char* policy) {
        return R"({"schema_version":1,"record_id":"r)" + std::to_string(i) +
               R"(","residency":{"state":"resident","resident_bytes":1},"transfer":{"phase":"idle",)"
               R"("error_truncated":false},"policy":")" +
               policy + R"(","policy_inherited":false,"replicas":{"state":"unknown"},"freshness":{}})";
    };
    for (int i = 0; i < kCount; ++i) {
        d->write("ws/" + name_of(i), "");
        files::testing::set_attr(ws / name_of(i), "user.orvo.availability", projection(i, "automatic"));
    }
    Listing l;
    load_folder(l, ws);
    ASSERT_EQ(l.entries.size(), size_t(kCount));
    auto policy_of = [&](int i) { return l.entries[size_t(i)].attrs().availability->policy; };

    // Index 0 twice plus the even indices 2 to 298 are the entries told to refresh.
    std::vector<size_t> written = {0, 0};  // a repeated index is read once
    for (int i = 2; i < kCount; i += 2) written.push_back(size_t(i));
    for (size_t i : written) files::testing::set_attr(ws / name_of(int(i)), "user.orvo.availability",
                                                      projection(int(i), "pinned"));
    // File 1 also changes but is not listed, so refresh_entries must leave it alone.
    files::testing::set_attr(ws / name_of(1), "user.orvo.availability", projection(1, "pinned"));
    auto before = l.entries;
    EXPECT_EQ(refresh_entries(l, written), EntriesRefresh::Changed);
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(l.entries[size_t(i)].name, name_of(i));
        EXPECT_EQ(l.entries[size_t(i)].attrs().availability->record_id, "r" + std::to_string(i));
        EXPECT_EQ(policy_of(i), i % 2 ? StoragePolicy::Automatic : StoragePolicy::Pinned) << i;
        // Rewritten entries get new attribute data, while odd ones keep exactly the data they had.
        EXPECT_EQ(l.entries[size_t(i)].collab == before[size_t(i)].collab, i % 2 == 1) << "untouched: " << i;
    }
    // A second pass over the same indices finds nothing new.
    EXPECT_EQ(refresh_entries(l, written), EntriesRefresh::Unchanged);
    EXPECT_TRUE(refresh_listing(l, {}, {}).changed);
    EXPECT_EQ(policy_of(1), StoragePolicy::Pinned) << "the rest of the folder shows at the periodic refresh";

    // Whatever no longer is the record the entry described leaves the listing alone.
    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<size_t> written;
    };
    const Case cases[] = {
        {"an index past the end", [] {}, {0, size_t(kCount)}},
        {"replaced by another record's file",
         [&] {
             d->write("ws/other", "longer content");
             files::testing::set_attr(ws / "other", "user.orvo.availability", projection(999, "pinned"));
             std::filesystem::rename(ws / "other", ws / name_of(3));
         },
         {2, 3}},
        {"replaced by a file without attributes",
         [&] {
             d->write("ws/other", "");
             std::filesystem::rename(ws / "other", ws / name_of(5));
         },
         {5}},
        {"gone", [&] { std::filesystem::remove(ws / name_of(7)); }, {7}},
        {"a record id that changed",
         [&] { files::testing::set_attr(ws / name_of(9), "user.orvo.record-id", std::string(16, 'x')); },
         {9}},
    };
    for (const auto& c : cases) {
        c.change();
        before = l.entries;
        // Each case must be refused as stale and must leave every entry exactly as before.
        EXPECT_EQ(refresh_entries(l, c.written), EntriesRefresh::Stale) << c.what;
        EXPECT_TRUE(l.entries == before) << c.what;
    }
    Listing outside;
    TempDir plain;
    plain.create_files({"a"});
    load_folder(outside, plain.path());
    // Outside a workspace there are no records to check, so the request is refused.
    EXPECT_EQ(refresh_entries(outside, std::vector<size_t>{0}), EntriesRefresh::Stale) << "not a workspace";
}

TEST(model_listing, RefreshOutsideAWorkspaceSeesContentChanges) {
    TempDir d;
    d.write("a", "one");
    d.write("b", "two");
    Listing l;
    load_folder(l, d.path());
    // Without attributes, names and metadata are the whole entry, so the stamp is valid at once.
    EXPECT_TRUE(l.stamp.valid) << "outside a workspace names and metadata are the whole entry";
    EXPECT_FALSE(refresh_listing(l, {}, {}).changed);
    // "three" is 5 bytes against 3, so the size change shows.
    d.write("a", "three");  // size
    EXPECT_TRUE(refresh_listing(l, {}, {}).changed);
    EXPECT_EQ(l.entries[0].size, 5u);
    // Only the modification time changes, and the refresh must still notice it.
    set_mtime(d / "b", 77, 1);  // time alone
    EXPECT_TRUE(refresh_listing(l, {}, {}).changed);
    EXPECT_EQ(l.entries[1].modified, (FileTime{77, 1}));
    // After these changes are taken in, repeated refreshes report no change.
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(refresh_listing(l, {}, {}).changed) << i;
}

TEST(model_listing, EqualKeysKeepReadOrderWhateverTheOrderBefore) {
    TempDir d;
    d.create_files({"readme", "README", "Readme", "ReadMe", "other"});
    auto read = read_folder(d.path(), false);
    ASSERT_TRUE(read);
    // Later in the read means older, so ordering by Modified reverses the twins.
    for (size_t i = 0; i < read->size(); ++i) set_mtime((*read)[i].path, std::int64_t(1000 - i), 0);
    Listing l;
    load_folder(l, d.path());
    auto by_name = names(l.entries);
    // Column 3 must reorder the twins, so the step below tests something.
    choose_sort_column(l, 3);
    ASSERT_NE(names(l.entries), by_name);
    choose_sort_column(l, 1);
    // Going back to Name restores the read order, not the order left by the previous sort, because
    // ties fall back to the read.
    EXPECT_EQ(names(l.entries), by_name);
    EXPECT_FALSE(refresh_listing(l, {}, {}).changed);
}

TEST(model_listing, SortCommandsReorderInPlace) {
    Listing l;
    l.entries = {entry("b", false, 1), entry("a", false, 2)};
    // b (1 byte) sorts before a (2 bytes) when ascending by size.
    choose_sort_column(l, 2);
    EXPECT_EQ(l.sort_key, SortKey::Size);
    EXPECT_EQ(names(l.entries), (std::vector<std::string>{"b", "a"}));
    // Choosing the current column again flips the direction.
    choose_sort_column(l, 2);
    EXPECT_TRUE(l.descending);
    EXPECT_EQ(names(l.entries), (std::vector<std::string>{"a", "b"}));
    set_descending(l, true);
    EXPECT_TRUE(l.descending);
    // Changing to another column keeps the direction, so Name descending gives b before a.
    choose_sort_column(l, 1);
    EXPECT_EQ(l.sort_key, SortKey::Name);
    EXPECT_EQ(names(l.entries), (std::vector<std::string>{"b", "a"})) << "direction kept";
    // Column 4 leaves the key at Name here.
    choose_sort_column(l, 4);
    EXPECT_EQ(l.sort_key, SortKey::Name);
}

TEST(model_listing, StatusLine) {
    // One item takes the singular form.
    EXPECT_EQ(status_line_text(std::nullopt, 1, 0), "1 item");
    EXPECT_EQ(status_line_text(std::nullopt, 3, 0), "3 items");
    EXPECT_EQ(status_line_text(std::nullopt, 3, 2), "3 items  ·  2 selected");
    // A message replaces the item count, and a selection count is still appended after it.
    EXPECT_EQ(status_line_text(std::string("Copied"), 3, 0), "Copied");
    EXPECT_EQ(status_line_text(std::string("Copied"), 3, 1), "Copied  ·  1 selected");
}

TEST(model_listing, MimeTypes) {
    MimeGlobs g;
    // Lines read weight:type:glob with an optional flags field. The comment line and "broken line"
    // must be skipped without failing the rest.
    g.add_globs2("# comment\n50:text/x-low:*.foo\n80:text/x-high:*.foo\n50:text/x-cs:*.C:cs\n"
                 "50:text/x-c++src:*.c\n60:application/x-sharedlib:*.so.[0-9]*\nbroken line\n");
    // At weight 80 text/x-high beats text/x-low at 50 for the same glob, and lookup ignores case.
    EXPECT_EQ(g.lookup("foo"), "text/x-high");
    EXPECT_EQ(g.lookup("FOO"), "text/x-high");
    // The "cs" flag makes "*.C" match only the upper-case extension, so lower-case "c" falls
    // through to text/x-c++src.
    EXPECT_EQ(g.lookup("C"), "text/x-cs");
    EXPECT_EQ(g.lookup("c"), "text/x-c++src");
    // lookup takes a single extension, so "so" does not match the "*.so.[0-9]*" pattern.
    EXPECT_EQ(g.lookup("so"), "");
    EXPECT_EQ(builtin_mime_type("PNG"), "image/png");
    std::pair<const char*, const char*> cases[] = {{"a.pdf", "application/pdf"},
                                                   {"noext", "application/octet-stream"},
                                                   {".bashrc", "application/octet-stream"},
                                                   {"trailing.", "application/octet-stream"},
                                                   {"x.\xff", "application/octet-stream"},
                                                   {"x.unknownext", "application/octet-stream"}};
    // No extension, a leading-dot name, a trailing dot, an invalid byte and an unknown extension
    // all fall back to application/octet-stream.
    for (auto [name, want] : cases) EXPECT_EQ(guess_mime_type(std::string_view(name)), want) << name;
}

}  // namespace
}  // namespace files::model
