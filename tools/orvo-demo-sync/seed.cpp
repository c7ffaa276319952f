// The demonstration workspace behind --seed.
#include "service.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo_demo {

namespace {

// Milliseconds per day (86,400,000), matching the service's millisecond timestamps.
constexpr std::uint64_t kDay = 24ull * 3600 * 1000;

bool create_file(int dir, const std::string& rel, std::string_view content) {
    // O_EXCL refuses an existing name, so seeding never overwrites a file already in the backing
    // folder.
    int fd = openat(dir, rel.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // A short write counts as a failure, and the partly written file is left in place.
    bool ok = write(fd, content.data(), content.size()) == ssize_t(content.size());
    close(fd);
    return ok;
}

}  // namespace

// Every age is subtracted from one clock reading, so the versions keep their order. Steps aged 9,
// 6 and 2 days come out oldest first.
std::expected<void, std::string> Service::seed() {
    std::uint64_t now = now_ms();
    struct Step {
        std::string content;
        bool other_device;
        std::uint64_t age_ms;
        const char* provenance;
    };
    // Each version's parent is the one before it, unless a conflict forks them.
    auto add = [&](const std::string& rel, const std::vector<Step>& steps) -> FileState* {
        // Only the last step's content goes to disk; the earlier steps live only as history.
        if (!create_file(backing_fd_, rel, steps.back().content)) return nullptr;
        FileState& s = files_[rel];
        // Resets any entry that state() may already have made for this path.
        s = FileState{};
        s.record_id = random_uuid();
        // Two reachable and two durable replicas mark the file as synced elsewhere.
        s.reachable = 2;
        s.durable = 2;
        for (const auto& st : steps) {
            Version v;
            v.id = random_uuid();
            // The first step has no parent.
            if (!s.versions.empty()) v.parents = {s.versions.back().id};
            v.person = st.other_device ? other_person : this_person;
            v.device = st.other_device ? other_device : this_device;
            v.timestamp_ms = now - st.age_ms;
            v.content_hash = sha256(st.content);
            v.metadata_hash = sha256(rel);
            v.provenance = st.provenance;
            v.content = st.content;
            s.versions.push_back(std::move(v));
        }
        // There is a single head: the newest step.
        s.heads = {s.versions.back().id};
        return &s;
    };

    std::vector<std::string> skipped;
    // Returns its argument unchanged, so it can wrap add inside the if conditions below.
    auto note = [&](FileState* s, const std::string& rel) {
        if (!s) skipped.push_back(rel);
        return s;
    };

    note(add("Project Plan.md",
             {{"# Project plan\n\n- Kick-off\n", false, 9 * kDay, R"("Create")"},
              {"# Project plan\n\n- Kick-off\n- Design review\n", true, 6 * kDay, R"("Edit")"},
              {"# Project plan\n\n- Kick-off\n- Design review\n- Launch in spring\n", false, 2 * kDay, R"("Edit")"}}),
         "Project Plan.md");

    // Both devices edited different lines of one base: an open conflict that merges safely.
    std::string base = "Meeting notes\n\nAttendees: Ana, Ben\nDecision: pending\nNext meeting: Monday\n";
    std::string here = "Meeting notes\n\nAttendees: Ana, Ben, Chloe\nDecision: pending\nNext meeting: Monday\n";
    std::string there = "Meeting notes\n\nAttendees: Ana, Ben\nDecision: pending\nNext meeting: Tuesday at 10\n";
    if (FileState* s = note(add("Meeting Notes.txt", {{base, false, 3 * kDay, R"("Create")"},
                                                      {here, false, 1 * kDay, R"("Edit")"}}),
                            "Meeting Notes.txt")) {
        Version theirs;
        theirs.id = random_uuid();
        // Forked from the base rather than from the local edit, so the two edits share a parent.
        theirs.parents = {s->versions.front().id};
        theirs.person = other_person;
        theirs.device = other_device;
        theirs.timestamp_ms = now - kDay / 2;
        theirs.content_hash = sha256(there);
        theirs.metadata_hash = sha256("Meeting Notes.txt");
        theirs.content = there;
        // The heads are taken before theirs is pushed, so versions.back() is still the local edit
        // at this point.
        s->heads = {s->versions.back().id, theirs.id};
        Conflict c;
        c.id = random_uuid();
        c.versions = s->heads;
        s->versions.push_back(std::move(theirs));
        s->conflicts.push_back(c);
    }

    // Written here and never uploaded: no other device holds it.
    if (FileState* s = note(add("Unsynced Draft.txt", {{"A draft that exists only on this device.\n", false,
                                                        3600 * 1000, R"("Create")"}}),
                            "Unsynced Draft.txt")) {
        // With zero replicas, availability reports them as known but zero, and a plain "evict" is
        // refused with EBUSY.
        s->reachable = 0;
        s->durable = 0;
    }

    std::string rows = "month,amount\n";
    // Twelve rows: month 1 gives "1,1037" and month 12 gives "12,1444".
    for (int m = 1; m <= 12; ++m) rows += std::to_string(m) + "," + std::to_string(1000 + 37 * m) + "\n";
    if (FileState* s = note(add("Budget 2026.csv", {{"month,amount\n", true, 20 * kDay, R"("Create")"},
                                                    {rows, true, 4 * kDay, R"("Edit")"}}),
                            "Budget 2026.csv"))
        s->residency = Residency::NotResident;  // online only until someone keeps it offline

    // The last download failed; Retry Download fetches it.
    if (FileState* s = note(add("Survey Results.csv", {{"answer,count\nyes,41\nno,12\n", true, 2 * kDay, R"("Create")"}}),
                            "Survey Results.csv")) {
        // A "retry" written to the availability control starts a transfer, and that clears this
        // error.
        s->residency = Residency::NotResident;
        s->last_error = "The device holding this file did not answer";
        s->last_error_at_ms = now - 3600 * 1000;
    }

    // If the folder already exists or cannot be made, the folder and its two files are all
    // skipped.
    if (mkdirat(backing_fd_, "Trip Offline", 0755) == 0) {
        FileState& dir = files_["Trip Offline"];
        dir = FileState{};
        dir.record_id = random_uuid();
        dir.is_dir = true;
        // Files added below this folder inherit the pinned policy through pinned_by_parent.
        dir.pinned = true;
        note(add("Trip Offline/Itinerary.txt",
                 {{"Day 1: arrive\nDay 2: museum\n", false, 5 * kDay, R"("Create")"}}),
             "Trip Offline/Itinerary.txt");
        note(add("Trip Offline/Packing List.txt",
                 {{"passport\ncharger\n", true, 5 * kDay, R"("Create")"}}),
             "Trip Offline/Packing List.txt");
    } else {
        skipped.push_back("Trip Offline");
    }
    if (!skipped.empty()) {
        std::string names;
        // Two skipped names produce "a, b".
        for (const auto& n : skipped) names += (names.empty() ? "" : ", ") + n;
        // Entries that were already seeded stay; the error lists only what was skipped.
        return std::unexpected("not seeded, already present or not writable: " + names);
    }
    return {};
}

}  // namespace orvo_demo
