// The sync status files and the reporter the remote client calls after each request.
#include <accounts/accounts.hpp>

#include <gtest/gtest.h>

#include <chrono>

#include "account_files.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using accounts::AccountId;
using accounts::AccountSyncReporter;
using accounts::AccountSyncStatusStore;
using accounts::SyncState;
using accounts::SyncStatus;
using accounts_test::mode_of;
using accounts_test::names_under;
using accounts_test::read_back;
using files::testing::TempDir;

namespace {

// Unwraps the parse result at once. Every text passed here is one that parse accepts, such as "a"
// or "Work.1".
AccountId id(std::string_view text) { return *AccountId::parse(text); }

// Wall-clock milliseconds since the Unix epoch, on the same scale as updated_ms. The reporter test
// reads it before and after each report to bracket the stored time.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The enum values 0 to 5 map in order to these six names, and parse_state is the exact inverse of
// state_name.
TEST(SyncStateTest, NamesInTheOrderItemsCountFrom) {
    const char* names[] = {"not_checked", "connecting", "ready", "offline", "needs_authentication", "failed"};
    for (int i = 0; i < 6; ++i) {
        const auto s = static_cast<SyncState>(i);
        EXPECT_EQ(accounts::state_name(s), names[i]);
        EXPECT_EQ(accounts::parse_state(names[i]), s);
    }
    // Matching is exact, so a different case, a trailing space, empty text or an unknown name all
    // parse to nullopt.
    for (const char* bad : {"", "Ready", "ready ", "unknown"}) EXPECT_EQ(accounts::parse_state(bad), std::nullopt) << bad;
}

// Each put overwrites the one status file for the account, so after the loop only the last status
// (Failed, i = 5) is on disk. The file name is the hex of the id text.
TEST(AccountSyncStatusStoreTest, EachStateRoundTripsInAPrivateFileNamedByTheHexId) {
    TempDir dir;
    const fs::path root = dir / "orvo-accounts";
    AccountSyncStatusStore store(root);
    const AccountId account = id("Work.1");
    EXPECT_EQ(store.get(account), std::nullopt);
    for (int i = 0; i < 6; ++i) {
        // Every status has a distinct state, a detail holding a two-byte UTF-8 sequence and a time
        // of 1700000000000 + i, so losing any field in the round trip breaks the equality.
        const SyncStatus s{static_cast<SyncState>(i), "detail \xC3\xA4 " + std::to_string(i), 1700000000000 + i};
        ASSERT_TRUE(store.put(account, s));
        EXPECT_EQ(store.get(account), s);
    }
    // The root and the status folder are both created 0700 and the file 0600. names_under also
    // shows that no temporary file outlives the puts.
    EXPECT_EQ(mode_of(root), 0700u);
    EXPECT_EQ(mode_of(root / "status"), 0700u);
    EXPECT_EQ(mode_of(root / "status/576f726b2e31.json"), 0600u);
    EXPECT_EQ(names_under(root), (std::set<std::string>{"status", "status/576f726b2e31.json"}));
    // The stored form is one compact JSON line ending in a newline: schema_version 1, the state's
    // name, the UTF-8 detail written unescaped, and the time as an integer.
    EXPECT_EQ(read_back(root / "status/576f726b2e31.json"),
              "{\"schema_version\":1,\"state\":\"failed\",\"detail\":\"detail \xC3\xA4 5\",\"updated_ms\":1700000000005}\n");
    // A store on another root finds nothing, because the status lives only under the root the
    // store was given.
    EXPECT_EQ(AccountSyncStatusStore(dir / "elsewhere").get(account), std::nullopt);
}

// A status file reads as present only if it is a complete version-1 object with a known string
// state, a string detail (which may be missing) and an integer updated_ms. Anything else reads as
// absent.
TEST(AccountSyncStatusStoreTest, MalformedStatusFilesAreAbsent) {
    TempDir dir;
    AccountSyncStatusStore store(dir.path());
    const struct {
        const char* what;
        const char* text;
        bool present;
    } cases[] = {
        {"complete", R"({"schema_version":1,"state":"offline","detail":"d","updated_ms":5})", true},
        {"no detail", R"({"schema_version":1,"state":"ready","updated_ms":5})", true},
        {"unknown state", R"({"schema_version":1,"state":"sleeping","detail":"","updated_ms":5})", false},
        {"state a number", R"({"schema_version":1,"state":2,"detail":"","updated_ms":5})", false},
        {"no time", R"({"schema_version":1,"state":"ready","detail":""})", false},
        {"time as text", R"({"schema_version":1,"state":"ready","detail":"","updated_ms":"5"})", false},
        {"detail a number", R"({"schema_version":1,"state":"ready","detail":1,"updated_ms":5})", false},
        {"version 2", R"({"schema_version":2,"state":"ready","detail":"","updated_ms":5})", false},
        {"truncated", R"({"schema_version":1,"state":"ready")", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Id "a" maps to status/61.json, so each case overwrites exactly the file the store reads.
        dir.write("status/61.json", c.text);
        EXPECT_EQ(store.get(id("a")).has_value(), c.present);
    }
}

TEST(AccountSyncStatusStoreTest, DetailBoundedTo1024BytesCutBetweenCharacters) {
    TempDir dir;
    AccountSyncStatusStore store(dir.path());
    const std::string a1023(1023, 'a');
    const std::string euro = "\xE2\x82\xAC";       // 3 bytes
    const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes
    // Cuts fall before any UTF-8 sequence that would cross kMaxDetailBytes. For example, 1023 'a'
    // plus a two-byte sequence is 1025 bytes, and cutting at 1024 would split it, so the whole
    // sequence goes and 1023 bytes remain. With 1020 + 4 = 1024 the four-byte sequence fits
    // exactly and only the trailing "b" is dropped.
    const struct {
        const char* what;
        std::string in;
        std::string stored;
    } cases[] = {
        {"at the bound", std::string(1024, 'a'), std::string(1024, 'a')},
        {"one byte over", std::string(1025, 'a'), std::string(1024, 'a')},
        {"two-byte character across the bound", a1023 + "\xC3\xA4", a1023},
        {"three-byte character across the bound", std::string(1022, 'a') + euro, std::string(1022, 'a')},
        {"four-byte character ending at the bound", std::string(1020, 'a') + emoji + "b", std::string(1020, 'a') + emoji},
        {"invalid bytes replaced", "bad \xFF\xC3 end", "bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
        {"overlong and surrogate replaced", "\xC0\xAF\xED\xA0\x80",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same id is reused, so each put replaces the previous case's file before it is read
        // back.
        ASSERT_TRUE(store.put(id("a"), SyncStatus{SyncState::Offline, c.in, 1}));
        auto back = store.get(id("a"));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->detail, c.stored);
        // Whatever the input, the stored detail never exceeds the bound.
        EXPECT_LE(back->detail.size(), accounts::kMaxDetailBytes);
    }
    // A longer detail written by someone else is cut the same way on reading.
    dir.write("status/62.json", R"({"schema_version":1,"state":"offline","detail":")" + a1023 + euro +
                                    R"(","updated_ms":1})");
    // The file holds 1023 + 3 = 1026 bytes of detail under id "b". get applies the same cut on
    // reading and returns only the 1023 bytes before the three-byte sequence.
    EXPECT_EQ(store.get(id("b"))->detail, a1023);
}

// Each reporter method stores its state with the current time. offline's text becomes the detail,
// capped like any other, while the other three methods store an empty detail.
TEST(AccountSyncReporterTest, EachReportWritesItsStateAndTheTimeNow) {
    TempDir dir;
    const AccountId account = id("acc");
    const AccountSyncReporter reporter(account, dir.path());
    const AccountSyncStatusStore store(dir.path());
    const struct {
        const char* what;
        // A plain function pointer works here because none of the lambdas capture anything.
        void (*report)(const AccountSyncReporter&);
        SyncState state;
        const char* detail;
    } cases[] = {
        {"offline", [](const AccountSyncReporter& r) { r.offline("Could not connect to server"); }, SyncState::Offline,
         "Could not connect to server"},
        {"ready", [](const AccountSyncReporter& r) { r.succeeded(); }, SyncState::Ready, ""},
        {"needs authentication", [](const AccountSyncReporter& r) { r.needs_authentication(); },
         SyncState::NeedsAuthentication, ""},
        {"failed", [](const AccountSyncReporter& r) { r.failed(); }, SyncState::Failed, ""},
        {"long offline text", [](const AccountSyncReporter& r) { r.offline(std::string(5000, 'x')); },
         SyncState::Offline, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = now_ms();
        c.report(reporter);
        auto s = store.get(account);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->state, c.state);
        // A null detail marks the 5000-byte case, which is expected to be cut to exactly
        // kMaxDetailBytes 'x' characters.
        if (c.detail) EXPECT_EQ(s->detail, c.detail);
        else EXPECT_EQ(s->detail, std::string(accounts::kMaxDetailBytes, 'x'));
        // updated_ms must fall between readings taken before and after the report, so it is the
        // time of reporting and not a fixed or earlier value.
        EXPECT_GE(s->updated_ms, before);
        EXPECT_LE(s->updated_ms, now_ms());
    }
}

// The reporter methods are called on a root that is a file, a root whose status path is a file,
// and an empty path. In every case nothing readable is stored and the existing files stay as they
// were.
TEST(AccountSyncReporterTest, AReportThatCannotBeWrittenIsDropped) {
    TempDir dir;
    dir.write("not-a-folder", "x");
    dir.write("root/status", "a file where the folder goes");
    for (const fs::path& root : {dir / "not-a-folder", dir / "root", fs::path()}) {
        SCOPED_TRACE(root.string());
        const AccountSyncReporter reporter(id("a"), root);
        reporter.succeeded();
        reporter.offline("text");
        reporter.needs_authentication();
        reporter.failed();
        EXPECT_EQ(AccountSyncStatusStore(root).get(id("a")), std::nullopt);
    }
    // The file standing in for the root keeps its content, and no temporary appears beside the
    // file that blocks the status folder.
    EXPECT_EQ(read_back(dir / "not-a-folder"), "x");
    EXPECT_EQ(names_under(dir / "root"), std::set<std::string>{"status"});
}
