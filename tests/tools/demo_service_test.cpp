// The demo sync service without FUSE: what the window sees in its answers after each request.
#include "service.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using json = nlohmann::json;
using orvo_demo::Service;

// Reads the whole file in binary mode, so the tests compare exact bytes with no newline
// translation.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DemoMerge, OnlyChangesThatNeitherOverlapNorTouchMergeSafely) {
    const std::string base = "a\nb\nc\nd\ne\n";
    struct Case {
        const char* what;
        std::string ours, theirs;
        bool safe;
        std::string merged;
    } cases[] = {
        {"separate lines", "A\nb\nc\nd\ne\n", "a\nb\nc\nd\nE\n", true, "A\nb\nc\nd\nE\n"},
        {"insertion and replacement", "a\nb\nnew\nc\nd\ne\n", "a\nb\nc\nd\nE\n", true, "a\nb\nnew\nc\nd\nE\n"},
        {"one side unchanged", base, "a\nB\nc\nd\ne\n", true, "a\nB\nc\nd\ne\n"},
        {"the same line", "a\nX\nc\nd\ne\n", "a\nY\nc\nd\ne\n", false, ""},
        {"adjacent lines", "a\nB\nc\nd\ne\n", "a\nb\nC\nd\ne\n", false, ""},
        {"both append", base + "x\n", base + "y\n", false, ""},
        {"deletion beside an edit", "a\nc\nd\ne\n", "a\nb\nc\nD\ne\n", true, "a\nc\nD\ne\n"},
    };
    for (const auto& c : cases) {
        auto m = orvo_demo::merge3(base, c.ours, c.theirs);
        EXPECT_EQ(m.safe, c.safe) << c.what;
        // The merged text is checked only for safe cases; for refused merges the test makes no
        // claim about m.merged.
        if (c.safe) {
            EXPECT_EQ(m.merged, c.merged) << c.what;
        }
    }
}

class DemoService : public ::testing::Test {
protected:
    void SetUp() override {
        fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        service = std::make_unique<Service>(fd, 60'000);
        // Seeding must succeed before any test runs, since every test looks up seeded files and
        // their histories.
        ASSERT_TRUE(service->seed().has_value());
    }
    void TearDown() override { close(fd); }

    // Reads an attribute and parses it as JSON. A failed read is recorded as a test failure that
    // names the errno, and an empty json comes back so the test can go on.
    json doc(const std::string& rel, const std::string& name) {
        auto v = service->get(rel, name);
        EXPECT_TRUE(v.has_value()) << rel << " " << name << " errno " << (v ? 0 : v.error());
        return v ? json::parse(*v) : json();
    }
    // Turns the service's result into 0 on success or the errno it refused with, so tests can
    // compare directly against codes like EINVAL or EALREADY.
    int set(const std::string& rel, const std::string& name, const std::string& value) {
        auto r = service->set(rel, name, value);
        return r ? 0 : r.error();
    }
    // Builds a schema-1 history-control request that names the conflict by its id, the chosen
    // strategy and one version id.
    std::string resolve(const json& conflict, const char* strategy, const std::string& version) {
        return json{{"schema_version", 1},
                    {"operation",
                     {{"operation", "resolve_conflict"},
                      {"conflict_id", conflict["id"]},
                      {"strategy", strategy},
                      {"version_id", version}}}}
            .dump();
    }
    // The competing version whose content is not the file's.
    std::string other_version(const json& h) {
        // Compares raw bytes: the file's content-hash attribute against each version's
        // content_hash, which is stored as an array of byte values and rebuilt here into a string.
        auto hash = service->get("Meeting Notes.txt", "user.orvo.content-hash");
        for (const auto& v : h["versions"]) {
            std::string bytes;
            for (int b : v["content_hash"]) bytes += char(b);
            // A match must also be one of the first conflict's two competing versions, so the base
            // version or an unrelated version is never returned even if its hash differs.
            if (bytes != *hash && v["id"] == h["conflicts"][0]["versions"][1]) return v["id"];
            if (bytes != *hash && v["id"] == h["conflicts"][0]["versions"][0]) return v["id"];
        }
        // An empty id means no competing version differs from the file; callers assert against
        // this.
        return {};
    }

    files::testing::TempDir dir{"demo-service"};
    int fd = -1;
    std::unique_ptr<Service> service;
};

// Each strategy has its own expected outcome. KeepCurrent keeps the text with Chloe, UseOther
// takes the text with Tuesday, KeepBoth keeps the current text and adds a conflict copy, and Merge
// holds both words.
TEST_F(DemoService, ConflictStrategiesLeaveTheFileAndHistoryAsTheyPromise) {
    struct Case {
        const char* strategy;
        bool has_chloe, has_tuesday, copy;
    } cases[] = {
        {"KeepCurrent", true, false, false},
        {"UseOther", false, true, false},
        {"KeepBoth", true, false, true},
        {"Merge", true, true, false},
    };
    // The workspace is rebuilt for each case because a resolved conflict refuses a second
    // resolution with EALREADY, as the last check in the loop shows.
    for (const auto& c : cases) {
        // A fresh seeded workspace for each strategy.
        TearDown();
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        SetUp();
        json h = doc("Meeting Notes.txt", "user.orvo.history");
        json conflict = h["conflicts"][0];
        std::string other = other_version(h);
        ASSERT_FALSE(other.empty());
        // KeepCurrent names the competing version that is not `other`, meaning the one whose
        // content the file already holds; every other strategy names the differing version.
        std::string chosen = std::string(c.strategy) == "KeepCurrent"
                                 ? (conflict["versions"][0] == other ? conflict["versions"][1] : conflict["versions"][0])
                                       .get<std::string>()
                                 : other;
        ASSERT_EQ(set("Meeting Notes.txt", "user.orvo.history-control", resolve(conflict, c.strategy, chosen)), 0)
            << c.strategy;
        std::string now = slurp(dir / "Meeting Notes.txt");
        EXPECT_EQ(now.find("Chloe") != std::string::npos, c.has_chloe) << c.strategy << ": " << now;
        EXPECT_EQ(now.find("Tuesday") != std::string::npos, c.has_tuesday) << c.strategy << ": " << now;
        EXPECT_EQ(std::filesystem::exists(dir / "Meeting Notes (conflict copy).txt"), c.copy) << c.strategy;
        json after = doc("Meeting Notes.txt", "user.orvo.history");
        EXPECT_EQ(after["conflicts"][0]["status"], "Resolved") << c.strategy;
        // The resolution result must be the newest version in the history, so resolving always
        // appends one version, whatever the strategy.
        EXPECT_EQ(after["conflicts"][0]["resolution"]["result"], after["versions"].back()["id"]) << c.strategy;
        EXPECT_EQ(after["versions"].back()["provenance"], "ConflictResolution");
        // Both competing versions are the new version's parents; it is the only head.
        EXPECT_EQ(after["versions"].back()["parents"], conflict["versions"]) << c.strategy;
        EXPECT_EQ(after["heads"], json::array({after["versions"].back()["id"]}));
        // Repeating the same request after resolution is refused with EALREADY rather than adding
        // another version.
        EXPECT_EQ(set("Meeting Notes.txt", "user.orvo.history-control", resolve(conflict, c.strategy, chosen)), EALREADY);
    }
}

TEST_F(DemoService, RequestsOutsideTheConflictAreRefused) {
    json h = doc("Meeting Notes.txt", "user.orvo.history");
    json conflict = h["conflicts"][0];
    // versions[0] is the oldest version, outside the pair under conflict, so naming it is an
    // invalid request rather than an unknown one.
    std::string base = h["versions"][0]["id"];  // not one of the competing versions
    EXPECT_EQ(set("Meeting Notes.txt", "user.orvo.history-control", resolve(conflict, "UseOther", base)), EINVAL);
    json unknown = conflict;
    unknown["id"] = "00000000-0000-4000-8000-000000000001";
    EXPECT_EQ(set("Meeting Notes.txt", "user.orvo.history-control", resolve(unknown, "UseOther", other_version(h))),
              ENOENT);
    EXPECT_EQ(set("Meeting Notes.txt", "user.orvo.history-control", "{\"schema_version\":2}"), EINVAL);
    EXPECT_EQ(set("Meeting Notes.txt", "user.orvo.history-control", "not json"), EINVAL);
    // After all the refusals the file still lacks the other version's text, so none of them
    // changed it.
    EXPECT_EQ(slurp(dir / "Meeting Notes.txt").find("Tuesday"), std::string::npos);
}

// Restore, undo and redo are each applied once and then read back through per-intent result
// attributes.
TEST_F(DemoService, RestoreUndoAndRedoEachAnswerOnceWithTheirReceipt) {
    const std::string file = "Project Plan.md";
    json versions = doc(file, "user.orvo.history")["versions"];
    const std::string latest = slurp(dir / file);
    // A fresh review is fetched for every request and sent with the intent id and the operation.
    auto request = [&](const std::string& intent, json op) {
        json review = doc(file, "user.zul.history-review")["result"]["Ok"];
        return json{{"schema_version", 1}, {"intent_id", intent}, {"review", review}, {"operation", op}}.dump();
    };
    const std::string restore = "6f1e6a38-3a35-4d1c-9a5d-0d7e7e0a0001", undo = "6f1e6a38-3a35-4d1c-9a5d-0d7e7e0a0002",
                      redo = "6f1e6a38-3a35-4d1c-9a5d-0d7e7e0a0003";
    ASSERT_EQ(set(file, "user.zul.history-restore",
                  request(restore, {{"operation", "restore"}, {"version_id", versions[0]["id"]}})),
              0);
    // Restoring versions[0] writes the oldest content back, and undo then brings back the text
    // read before the restore.
    EXPECT_EQ(slurp(dir / file), "# Project plan\n\n- Kick-off\n");
    ASSERT_EQ(set(file, "user.zul.history-restore", request(undo, {{"operation", "undo"}, {"restore_intent", restore}})), 0);
    EXPECT_EQ(slurp(dir / file), latest);
    ASSERT_EQ(set(file, "user.zul.history-restore", request(redo, {{"operation", "redo"}, {"undo_intent", undo}})), 0);
    EXPECT_EQ(slurp(dir / file), "# Project plan\n\n- Kick-off\n");

    json r = doc(file, "user.zul.history-result." + undo)["outcome"];
    EXPECT_EQ(r["outcome"], "applied");
    EXPECT_EQ(r["receipt"]["compensates"], restore);
    EXPECT_EQ(doc(file, "user.zul.history-result." + redo)["outcome"]["receipt"]["compensates"], undo);
    // Restore, undo and redo each add one version, so the history grows by exactly three.
    EXPECT_EQ(doc(file, "user.orvo.history")["total_versions"], versions.size() + 3);

    // Each intent once; an unknown intent has no result.
    EXPECT_EQ(set(file, "user.zul.history-restore", request(undo, {{"operation", "undo"}, {"restore_intent", restore}})),
              EALREADY);
    // Results are looked up by intent id, and an id that was never submitted reads as ENODATA
    // rather than as an empty result.
    EXPECT_EQ(service->get(file, "user.zul.history-result.6f1e6a38-3a35-4d1c-9a5d-0d7e7e0a0009").error(), ENODATA);
    // Nil ids and reviews of another record never reach the file.
    EXPECT_EQ(set(file, "user.zul.history-restore",
                  request("00000000-0000-0000-0000-000000000000", {{"operation", "restore"}, {"version_id", versions[0]["id"]}})),
              EINVAL);
    // The review comes from another file's record, so it does not match this file and the restore
    // is refused with ENOENT.
    json other_review = doc("Unsynced Draft.txt", "user.zul.history-review")["result"]["Ok"];
    json foreign = {{"schema_version", 1},
                    {"intent_id", "6f1e6a38-3a35-4d1c-9a5d-0d7e7e0a0004"},
                    {"review", other_review},
                    {"operation", {{"operation", "restore"}, {"version_id", versions[0]["id"]}}}};
    EXPECT_EQ(set(file, "user.zul.history-restore", foreign.dump()), ENOENT);
}

// One query can be written in several spellings: dotted words, key=value, "after:<id>.<count>" or
// a JSON object. Pages list versions newest first, while the history's versions array is oldest
// first.
TEST_F(DemoService, HistoryQueriesAreReadLeniently) {
    const std::string file = "Project Plan.md";
    json versions = doc(file, "user.orvo.history")["versions"];
    std::string oldest = versions[0]["id"], middle = versions[1]["id"];
    struct Case {
        std::string query;
        const char* kind;            // "Page", "Version" or the Err value
        std::vector<std::string> ids;  // versions answered, newest first
    } cases[] = {
        {"page", "Page", {versions[2]["id"], middle, oldest}},
        {"page.limit=1", "Page", {versions[2]["id"]}},
        {"v1.page.after=" + middle, "Page", {oldest}},
        {"after:" + versions[2]["id"].get<std::string>() + ".2", "Page", {middle, oldest}},
        {"version." + oldest, "Version", {oldest}},
        {"Version=" + oldest, "Version", {oldest}},
        {"{\"kind\":\"Version\",\"version_id\":\"" + middle + "\"}", "Version", {middle}},
        {"page.after=6f1e6a38-3a35-4d1c-9a5d-0d7e7e0a0001", "Stale", {}},
        {"version.6f1e6a38-3a35-4d1c-9a5d-0d7e7e0a0001", "MissingVersion", {}},
    };
    for (const auto& c : cases) {
        // The read itself succeeds even for bad queries; a failure appears as an Err value inside
        // "result".
        json r = doc(file, "user.zul.history-read." + c.query)["result"];
        if (r.contains("Err")) {
            EXPECT_EQ(r["Err"], c.kind) << c.query;
            continue;
        }
        json ok = r["Ok"];
        EXPECT_EQ(ok["kind"], c.kind) << c.query;
        std::vector<std::string> ids;
        if (ok["kind"] == "Page")
            for (const auto& v : ok["versions"]) ids.push_back(v["id"]);
        else
            ids.push_back(ok["version"]["id"]);
        EXPECT_EQ(ids, c.ids) << c.query;
    }
    // The content attribute of the oldest version returns the same text that the restore in the
    // previous test wrote.
    EXPECT_EQ(*service->get(file, "user.zul.history-content." + oldest), "# Project plan\n\n- Kick-off\n");
}

TEST_F(DemoService, EditsThroughTheMountAndRenamesKeepOneRecord) {
    json before = doc("Project Plan.md", "user.orvo.history");
    {
        std::ofstream out(dir / "Project Plan.md", std::ios::app);
        out << "- Retrospective\n";
    }
    // A direct write to the file is recorded only after the service is told it was written and
    // then closed. The rename notice that follows moves the record to the new name.
    service->written("Project Plan.md");
    service->closed("Project Plan.md");
    ASSERT_EQ(std::rename((dir / "Project Plan.md").c_str(), (dir / "Plan.md").c_str()), 0);
    service->renamed("Project Plan.md", "Plan.md");
    json after = doc("Plan.md", "user.orvo.history");
    EXPECT_EQ(after["record_id"], before["record_id"]);
    EXPECT_EQ(after["total_versions"], before["total_versions"].get<int>() + 1);
    EXPECT_EQ(after["versions"].back()["provenance"], "Edit");
    // The edit's single version takes the heads from before the edit as its parents.
    EXPECT_EQ(after["versions"].back()["parents"], before["heads"]);
    EXPECT_EQ(*service->get("Plan.md", "user.zul.history-content." + after["versions"].back()["id"].get<std::string>()),
              slurp(dir / "Plan.md"));
}

// Pinning the root folder "" passes down to files without their own pin. A folder reports partial
// residency and a downloading transfer while one of its files is still downloading.
TEST_F(DemoService, FolderPinsReachTheirFilesAndFoldersSumThem) {
    // A download lasts a minute here: pins show as transfers, folders as partly stored.
    ASSERT_EQ(set("", "user.orvo.pin", "pinned"), 0);
    json budget = doc("Budget 2026.csv", "user.orvo.availability");
    EXPECT_EQ(budget["policy"], "pinned");
    EXPECT_TRUE(budget["policy_inherited"]);
    EXPECT_EQ(budget["transfer"]["phase"], "downloading");
    json root = doc("", "user.orvo.availability");
    EXPECT_EQ(root["residency"]["state"], "partial");
    EXPECT_EQ(root["transfer"]["phase"], "downloading");
    // A direct pin below a pinned folder is the item's own, and a folder is never evicted.
    EXPECT_EQ(doc("Trip Offline", "user.orvo.availability")["policy_inherited"], false);
    // Eviction is refused on a folder with EISDIR, even though it has its own pin.
    EXPECT_EQ(set("Trip Offline", "user.orvo.availability-control", "evict"), EISDIR);
    ASSERT_EQ(set("", "user.orvo.pin", "automatic"), 0);
    EXPECT_EQ(doc("Unsynced Draft.txt", "user.orvo.availability")["policy"], "automatic");
    // After the root returns to automatic, eviction is still refused: Unsynced Draft.txt is
    // expected to give EBUSY, and Budget 2026.csv, whose download began under the pin, gives
    // EAGAIN.
    EXPECT_EQ(set("Unsynced Draft.txt", "user.orvo.availability-control", "evict"), EBUSY);
    EXPECT_EQ(set("Budget 2026.csv", "user.orvo.availability-control", "evict"), EAGAIN);
}

TEST_F(DemoService, RetryClearsTheLastErrorAndDownloads) {
    // Survey Results.csv is seeded with a failed transfer, idle and carrying both error fields.
    json failed = doc("Survey Results.csv", "user.orvo.availability")["transfer"];
    EXPECT_TRUE(failed.contains("last_error") && failed.contains("last_error_at_ms"));
    EXPECT_EQ(failed["phase"], "idle");
    ASSERT_EQ(set("Survey Results.csv", "user.orvo.availability-control", "retry"), 0);
    json retried = doc("Survey Results.csv", "user.orvo.availability")["transfer"];
    EXPECT_FALSE(retried.contains("last_error"));
    EXPECT_EQ(retried["phase"], "downloading");
    // The sync attribute follows the same transfer state as availability.
    EXPECT_EQ(*service->get("Survey Results.csv", "user.orvo.sync"), "downloading");
    // A folder counts children it has not been asked about yet.
    std::filesystem::create_directories(dir / "Unseen");
    { std::ofstream(dir / "Unseen" / "a.txt") << "a"; }
    // The folder and its one-byte file are made directly on disk without going through the
    // service, yet its residency still counts that byte.
    EXPECT_EQ(doc("Unseen", "user.orvo.availability")["residency"], (json{{"state", "resident"}, {"resident_bytes", 1}}));
}

}  // namespace

namespace {

// Each malformed write must be refused with some errno, and none may change the file or leave a
// result for the intent.
TEST_F(DemoService, MalformedRequestsGetAnErrnoAndChangeNothing) {
    const std::string file = "Project Plan.md";
    const std::string before = slurp(dir / file);
    json review = doc(file, "user.zul.history-review")["result"]["Ok"];
    const std::string intent = "6f1e6a38-3a35-4d1c-9a5d-0d7e7e0a0001";
    auto restore = [&](json op) {
        return json{{"schema_version", 1}, {"intent_id", intent}, {"review", review}, {"operation", op}}.dump();
    };
    struct Case {
        const char* name;
        std::string value;
    } cases[] = {
        {"user.zul.history-restore", restore({{"operation", 5}})},
        {"user.zul.history-restore", restore({{"operation", "restore"}, {"version_id", json::array()}})},
        {"user.zul.history-restore", restore({{"operation", "undo"}, {"restore_intent", intent}})},
        {"user.zul.history-restore", restore("restore")},
        {"user.zul.history-restore", json{{"schema_version", 1}, {"intent_id", intent}, {"review", 7}}.dump()},
        {"user.zul.history-restore", std::string("\xff\x00{", 3)},
        {"user.zul.history-restore", std::string(2000, '{')},
        {"user.orvo.history-control", R"({"schema_version":1,"operation":{"operation":["restore"],"version_id":1}})"},
        {"user.orvo.history-control", R"({"schema_version":1,"operation":"resolve_conflict"})"},
        {"user.orvo.history-control", R"([1,2,3])"},
        {"user.orvo.pin", ""},
        {"user.orvo.availability-control", std::string("evict\0", 6)},
        {"user.orvo.availability", "{}"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(set(file, c.name, c.value), 0) << c.name << " " << c.value;
    }
    // The file's bytes are compared with the copy read before the loop, so no case may have
    // written anything.
    EXPECT_EQ(slurp(dir / file), before);
    EXPECT_EQ(service->get(file, "user.zul.history-result." + intent).error(), ENODATA);
    // These reads only have to return without crashing; their answers are not checked.
    for (const char* q : {"user.zul.history-read.{\"limit\":[1]}", "user.zul.history-read.{", "user.zul.history-read.",
                          "user.zul.history-content.", "user.zul.history-content.zz", "user.orvo.merge-preflight.x"})
        (void)service->get(file, q);  // any answer, no crash
}

}  // namespace
