// A shared-file link on standard input, through the builder `main` uses, against a received-file
// service played by the test on the portal path.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../files_app/window_fixture.hpp"
#include "fake_service.hpp"
#include "i18n/i18n.hpp"
#include "main/app_main.hpp"
#include "received_shares/received_shares.hpp"
#include "wire/messages.hpp"

using namespace files;
using namespace std::chrono_literals;
using files::testing::FakeService;
using files::testing::IsolatedHome;
using files::testing::ScopedEnv;
using files::testing::TempDir;

namespace {

// A pipe whose read end holds exactly these bytes (and then its end).
int pipe_with(const std::string& bytes) {
    // The helper has no error path for its caller, so a failed pipe ends the test process at once
    // instead of handing back a bad descriptor.
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    // write may take fewer bytes than asked, so each round goes on from off until every byte is in
    // the pipe; closing the write end afterwards gives the reader end-of-file once it has drained
    // them.
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fds[1], bytes.data() + off, bytes.size() - off);
        if (n <= 0) std::abort();
        off += std::size_t(n);
    }
    ::close(fds[1]);
    // The caller owns the returned read end and closes it.
    return fds[0];
}

// A program name is put in front so the list reads like a real command line; parse failure aborts,
// since every test passes arguments it expects to parse.
orvo_ui::launch::LaunchArgs args_of(std::vector<std::string> raw) {
    raw.insert(raw.begin(), "orvo-files");
    auto a = orvo_ui::launch::parse_args(startup::descriptor(), raw);
    if (!a) std::abort();
    return *a;
}

std::string request_frame(const std::string& link) {
    // The exact bytes the builder should send for a link: a request with the current version and
    // an Admit body, framed the way FakeService frames, so it compares byte for byte with
    // received().
    auto body = wire::encode(wire::ReceivedFileRequest{wire::kReceivedFileVersion, wire::Admit{link}});
    if (!body) std::abort();
    return FakeService::frame(*body);
}

// Encodes a response with version field 1 around the result, without a frame; answering() adds the
// frame.
std::string response_body(const wire::ReceivedFileResult& result) {
    auto body = wire::encode(wire::ReceivedFileResponse{1, result});
    if (!body) std::abort();
    return *body;
}

// A fixed admission record whose id, state, time and issue fields only fill the encoding; the
// cases vary only the location, which decides the folder shown and the selection.
wire::ReceivedFileResult admitted(std::optional<wire::AdmissionLocation> location) {
    wire::AdmissionRecord record;
    record.ids[0].fill(0x11);
    record.ids[1].fill(0x22);
    record.state = 1;
    record.time = 1'700'000'000'000ULL;
    record.issue = wire::AdmissionIssue{5, 42};
    record.location = std::move(location);
    return wire::Admitted{true, record};
}

// A home with something to show, a private runtime folder with the portal in it, and a folder
// argument the builder must never open when the link flag is given.
struct Launch {
    // Members are built in declaration order, so the runtime folder exists before XDG_RUNTIME_DIR
    // points at it and before portal is derived from it.
    IsolatedHome env;
    TempDir runtime{"files-rt"};
    ScopedEnv rt{"XDG_RUNTIME_DIR", runtime.path().c_str()};
    std::filesystem::path portal = runtime / "orvo/portal";

    // Each level of the runtime path is made 0700, because the builder refuses a portal that
    // others can write into, as the portal test shows by opening it to 0777.
    Launch() {
        env.home.create_files({"Documents/", "Pictures/", "elsewhere/inside.txt", "Received/report.pdf",
                               "Received/notes.txt", "Received/slides.odp"});
        std::filesystem::create_directories(portal);
        ::chmod(runtime.path().c_str(), 0700);
        ::chmod((runtime / "orvo").c_str(), 0700);
        ::chmod(portal.c_str(), 0700);
    }
    // The isolated home is what the window falls back to whenever the link does not name a usable
    // location.
    std::filesystem::path home() const { return env.home.path(); }

    // A service on the portal that reads one frame and answers with `body`.
    std::unique_ptr<FakeService> answering(const std::string& body, const char* name = "orvo-fs") {
        // The service script reads one request frame and then sends the framed body; name picks
        // the socket file inside the portal, "orvo-fs" unless told otherwise.
        return std::make_unique<FakeService>(portal / name, std::vector{FakeService::read_frame(),
                                                                          FakeService::send(FakeService::frame(body))});
    }

    // The input becomes the file descriptor the link is read from, and the "elsewhere" folder is
    // passed as a folder argument that must be ignored; admission_deadline bounds the wait for the
    // service's answer.
    std::unique_ptr<app::FileExplorerWidget> start(const std::string& input,
                                                   std::chrono::milliseconds admission_deadline = 5s) {
        int fd = pipe_with(input);
        auto root = startup::build_root(args_of({"--open-share-stdin", (env.home / "elsewhere").string()}), fd, 5s,
                                        admission_deadline);
        ::close(fd);
        // EXPECT rather than ASSERT, since this helper returns a value; a failed build hands back
        // nullptr and the caller's ASSERT_TRUE(w) ends the case.
        EXPECT_TRUE(root) << (root ? "" : root.error().message);
        return root ? std::move(*root) : nullptr;
    }
};

// A name only when exactly one entry is selected and that entry also has focus; anything else
// gives nullopt, so cases that expect no selection also catch a selection without focus.
std::optional<std::string> selected_name(const app::FileExplorerWidget& w) {
    const auto& sel = w.selection().selected();
    if (sel.size() != 1 || w.selection().focus() != sel[0]) return std::nullopt;
    return w.listing().entries.at(sel[0]).name;
}

}  // namespace

// What arrives at the service is the link as read, less its trailing line breaks; what cannot
// be a link never opens a connection. The folder argument is ignored either way.
TEST(ReceivedShare, LinkBytesAsTheServiceGetsThem) {
    // A link of exactly kShareLinkMax bytes; with one more byte it must be refused before any
    // connection.
    const std::string max(startup::kShareLinkMax, 'a');
    struct Case {
        const char* what;
        std::string input;
        std::optional<std::string> sent;  // none: no connection at all
        const char* status;
    };
    const Case cases[] = {
        {"16,384 bytes", max, max, "files-received-admitted"},
        {"16,385 bytes", max + "a", std::nullopt, "files-received-link-too-large"},
        {"CR LF stripped, leading spaces kept", "  orvo://share/abc \r\n", "  orvo://share/abc ",
         "files-received-admitted"},
        {"inner line feeds kept", "orvo://a\nb\n\n", "orvo://a\nb", "files-received-admitted"},
        {"only line feeds", "\n\n\n", std::nullopt, "files-received-link-empty"},
        {"invalid UTF-8", "orvo://share/\xc3\x28", std::nullopt, "files-received-link-invalid-text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh Launch for each case gives it its own home, portal and service, so connection
        // counts never mix between cases.
        Launch launch;
        // The service always admits without a location, so every accepted link ends on
        // files-received-admitted and the home folder.
        auto service = launch.answering(response_body(admitted(std::nullopt)));
        auto w = launch.start(c.input);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->status_message(), i18n::tr(c.status));
        EXPECT_EQ(w->listing().current, launch.home()) << "the folder argument must be ignored";
        // An empty back stack shows the builder opened home directly and never visited the folder
        // argument first.
        EXPECT_TRUE(w->history().back_stack().empty());
        if (c.sent) {
            // Waiting for one finished connection makes sure received() holds the whole request
            // before it is compared.
            ASSERT_TRUE(service->wait_finished(1));
            EXPECT_EQ(service->received(), request_frame(*c.sent));
        } else {
            // Links refused while reading never reach the portal.
            EXPECT_EQ(service->connections(), 0);
        }
    }
}

// Every answer the service may give, and what the window then shows and says.
TEST(ReceivedShare, EachOutcomeOpensAWindowThatSaysWhatHappened) {
    struct Case {
        const char* name;
        std::string body;                  // the response frame's body
        std::optional<std::string> shown;  // below home; none: home itself
        std::optional<std::string> selected;
        std::string status;
    };
    // A location is a path plus a flag for whether it is ready to open.
    auto at = [](std::string p, bool ready) { return wire::AdmissionLocation{std::move(p), ready}; };
    std::vector<Case> cases;
    // Cases go into a vector because the refusal cases below are generated in a loop.
    auto add = [&](const char* name, std::string body, std::optional<std::string> shown,
                   std::optional<std::string> selected, std::string status) {
        cases.push_back({name, std::move(body), std::move(shown), std::move(selected), std::move(status)});
    };
    // Locations are filled in per case below ("HOME" stands for the case's home).
    add("no-location", response_body(admitted(std::nullopt)), {}, {}, i18n::tr("files-received-admitted"));
    // A ready folder opens as the current folder with nothing selected; the same folder not yet
    // ready opens too, but with the mount-starting message.
    add("folder-ready", response_body(admitted(at("HOME/Received", true))), "Received", {},
        i18n::tr("files-received-file"));
    add("mount-starting", response_body(admitted(at("HOME/Received", false))), "Received", {},
        i18n::tr("files-received-mount-starting"));
    // A location naming a file opens its parent folder and selects the file.
    add("file", response_body(admitted(at("HOME/Received/slides.odp", true))), "Received", "slides.odp",
        i18n::tr("files-received-file"));
    // Relative, empty and NUL-containing paths are all rejected as invalid answers, and the window
    // stays at home.
    add("relative", response_body(admitted(at("Received/report.pdf", true))), {}, {},
        i18n::tr("files-received-response-invalid"));
    add("empty-location", response_body(admitted(at("", true))), {}, {},
        i18n::tr("files-received-response-invalid"));
    add("nul-in-location", response_body(admitted(at(std::string("HOME/Received") + '\0' + "/x", true))), {}, {},
        i18n::tr("files-received-response-invalid"));
    // A well-formed answer of a kind this request does not take.
    add("wrong-variant", response_body(wire::RecordOnly{}), {}, {}, i18n::tr("files-received-wrong-response"));
    // A hand-built body that must fail to decode, giving response-invalid rather than any refusal
    // message.
    add("refusal-index-8", std::string("\x01\x02\x08", 3), {}, {}, i18n::tr("files-received-response-invalid"));
    // One extra byte after a valid body makes the whole answer invalid, so decoding must use up
    // the entire body.
    add("trailing-byte", response_body(admitted(std::nullopt)) + "x", {}, {},
        i18n::tr("files-received-response-invalid"));
    // One case for each refusal code below kReceivedFileRefusals; the expected status embeds the
    // refusal's wire name in literal English.
    for (std::uint8_t code = 0; code < wire::kReceivedFileRefusals; ++code) {
        auto refusal = wire::ReceivedFileRefusal(code);
        std::string name(wire::name(refusal));
        add(nullptr, response_body(wire::Refused<wire::ReceivedFileRefusal>{refusal}), {}, {},
            "Received-file service refused the link (" + name + ")");
        // The refusal's wire name becomes the case name, used in the trace and in the picture's
        // file name.
        cases.back().name = wire::name(refusal).data();
    }
    // The refusal statuses above are literal English text, so the test only holds under an English
    // locale.
    ASSERT_EQ(i18n::current_locale().language, "en");

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Launch launch;
        std::string body = c.body;
        // The home of this case, put where the template said HOME (the encoded text's length
        // changes with it, so encode again).
        if (auto rec = wire::decode_received_file_response(body);
            rec && std::holds_alternative<wire::Admitted>(rec->body)) {
            auto& loc = std::get<wire::Admitted>(rec->body).record.location;
            if (loc && loc->path.starts_with("HOME")) {
                // Traced: "HOME/Received" with home "/tmp/h" becomes "/tmp/h" + "/Received"; paths
                // that do not start with HOME, such as the relative and empty ones, are left as
                // they are.
                loc->path = launch.home().string() + loc->path.substr(4);
                body = response_body(rec->body);
            }
        }
        auto service = launch.answering(body);
        // The same well-formed link in every case, so only the service's answer differs.
        auto w = launch.start("orvo://share/demo\n");
        ASSERT_TRUE(w);
        EXPECT_EQ(w->status_message(), c.status);
        EXPECT_EQ(w->listing().current, c.shown ? launch.home() / *c.shown : launch.home());
        EXPECT_FALSE(w->listing().load_error) << "a location is opened as a folder, never listed as a file";
        EXPECT_EQ(selected_name(*w), c.selected);
        if (c.selected) {
            // Selecting the file also moves keyboard focus to the list.
            EXPECT_EQ(w->focus_area(), app::FocusArea::List);
        }
        // Exactly one connection, whatever the answer.
        EXPECT_EQ(service->connections(), 1);
        // Saves a 1000×640 rendering named after the case.
        files::testing::picture(*w, std::string("received-") + c.name, {1000, 640});
    }
}

// The same file location in German, for a person to look at the words.
TEST(ReceivedShare, GermanWindowForAReceivedFile) {
    // Kept so the locale can be restored; the status text is produced in the process locale while
    // the window is built.
    const auto before = i18n::current_locale();
    i18n::set_process_locale(*i18n::parse_locale_id("de-DE"));
    Launch launch;
    auto location = launch.home() / "Received/report.pdf";
    auto service = launch.answering(response_body(admitted(wire::AdmissionLocation{location.string(), true})));
    auto w = launch.start("orvo://share/demo\n");
    // Restored before the assertions, so an ASSERT that returns early cannot leave later tests
    // running in German.
    i18n::set_process_locale(before);
    ASSERT_TRUE(w);
    // tr_in gives the German text without depending on the process locale, which is English again
    // here.
    EXPECT_EQ(w->status_message(), i18n::tr_in(*i18n::parse_locale_id("de-DE"), "files-received-file"));
    EXPECT_EQ(selected_name(*w), "report.pdf");
    // The picture is drawn in the process locale, so German is set again only for the rendering.
    i18n::set_process_locale(*i18n::parse_locale_id("de-DE"));
    files::testing::picture(*w, "received-de-file", {1000, 640});
    i18n::set_process_locale(before);
}

// Where the service is looked for: "orvo-fs", else "fs", and only in a portal nobody else can
// write into.
TEST(ReceivedShare, ThePortalDecidesWhichServiceIsAsked) {
    {
        SCOPED_TRACE("fs when orvo-fs is missing");
        Launch launch;
        // Only an "fs" socket exists, so the builder must fall back to it.
        auto fs = launch.answering(response_body(admitted(std::nullopt)), "fs");
        auto w = launch.start("orvo://share/fs\n");
        ASSERT_TRUE(w);
        EXPECT_EQ(w->status_message(), i18n::tr("files-received-admitted"));
        ASSERT_TRUE(fs->wait_finished(1));
        EXPECT_EQ(fs->received(), request_frame("orvo://share/fs"));
    }
    {
        SCOPED_TRACE("orvo-fs first when both are there");
        Launch launch;
        auto orvo_fs = launch.answering(response_body(admitted(std::nullopt)));
        // "fs" would answer with the wrong kind; the admitted status and its zero connections show
        // that "orvo-fs" was asked and "fs" never was.
        auto fs = launch.answering(response_body(wire::RecordOnly{}), "fs");
        auto w = launch.start("orvo://share/both\n");
        ASSERT_TRUE(w);
        EXPECT_EQ(w->status_message(), i18n::tr("files-received-admitted"));
        EXPECT_EQ(fs->connections(), 0);
    }
    {
        SCOPED_TRACE("a portal folder writable by others");
        Launch launch;
        auto service = launch.answering(response_body(admitted(std::nullopt)));
        // The portal is opened to everyone after the service is listening, so only the permission
        // check can explain the missing connection.
        ASSERT_EQ(::chmod(launch.portal.c_str(), 0777), 0);
        auto w = launch.start("orvo://share/exposed\n");
        ASSERT_TRUE(w);
        EXPECT_EQ(w->status_message(), i18n::tr("files-received-not-available"));
        EXPECT_EQ(w->listing().current, launch.home());
        EXPECT_EQ(service->connections(), 0);
    }
    {
        SCOPED_TRACE("no service at all");
        Launch launch;
        // An empty portal gives not-available, as the open portal does.
        auto w = launch.start("orvo://share/nobody\n");
        ASSERT_TRUE(w);
        EXPECT_EQ(w->status_message(), i18n::tr("files-received-not-available"));
    }
}

// A service that takes the request and never answers costs start-up the deadline, then the
// window opens on the usual folder and says so.
TEST(ReceivedShare, ASilentServiceMeetsTheDeadline) {
    Launch launch;
    // The hold script takes the connection and never answers.
    FakeService silent(launch.portal / "orvo-fs", {FakeService::hold()});
    auto started = std::chrono::steady_clock::now();
    // Only the admission deadline is shortened to 300 ms; reading the link keeps its 5 s limit.
    auto w = launch.start("orvo://share/silent\n", 300ms);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(w);
    EXPECT_EQ(w->status_message(), i18n::tr("files-received-no-response"));
    EXPECT_EQ(w->listing().current, launch.home());
    // At least the deadline, and well under the 5 s read limit, so the wait ended because of the
    // admission deadline.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
    // The service may still be reading after build_root returns, so the test waits for the full
    // request length before comparing.
    ASSERT_TRUE(silent.wait_received(request_frame("orvo://share/silent").size()));
    EXPECT_EQ(silent.received(), request_frame("orvo://share/silent"));
    files::testing::picture(*w, "received-no-response", {1000, 640});
}
