// The dev Nearby Send runtime over its real sockets: a small client speaks the frames the window's
// runtime speaks, as two devices at once.
#include "nearby_service.hpp"
#include "temp_dir.hpp"

#include "wire/messages.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace nb = wire::nearby;
using namespace std::chrono_literals;
using nb::State;
using orvo_dev::NearbyHub;
using orvo_dev::NearbyOptions;
using orvo_dev::NearbyServer;

// Every request frame names this requester; the program test later finds it in the runtime's log.
constexpr const char* kRequester = "org.orvo.FileExplorer";

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A seeded mt19937 gives the same bytes for the same seed, so a test can rebuild expected content;
// FolderArrives rebuilds seed 2 this way.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(rng());
    return s;
}

// Sorted, and hidden staged files are included, so whole folder contents compare as one vector.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One window's connection: numbered requests, replies read back by number.
class Client {
public:
    // A failing connect is kept in connected_ rather than thrown. The path is cut to sun_path
    // minus one byte, so the zeroed address keeps its terminating zero.
    explicit Client(const fs::path& socket) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        timeval tv{10, 0};  // a hung runtime fails the test instead of hanging it
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Client() { ::close(fd_); }
    bool connected() const { return connected_; }

    // Writes a 4-byte length header, then the body. A length different from body.size() sends a
    // header that does not match its body, as the bound test does. MSG_NOSIGNAL keeps a closed
    // peer from raising SIGPIPE.
    void send_raw(std::string_view body, std::optional<std::uint32_t> length = std::nullopt) {
        auto len = wire::frame_length(length.value_or(std::uint32_t(body.size())));
        std::string bytes(reinterpret_cast<const char*>(len.data()), len.size());
        bytes += body;
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    // The next reply frame, or nothing when the runtime hung up.
    std::optional<nb::ReplyFrame> read_reply() {
        // Reads the 4-byte header, then exactly as many body bytes as it gives. A short read, a
        // timeout or a hang-up gives nullopt, and a body that fails to decode also fails the test.
        std::array<std::uint8_t, 4> head{};
        if (!read_exact(reinterpret_cast<char*>(head.data()), 4)) return std::nullopt;
        std::string body(wire::frame_length(head), '\0');
        if (!read_exact(body.data(), body.size())) return std::nullopt;
        auto frame = nb::decode_reply_frame(body);
        EXPECT_TRUE(frame) << frame.error().text;
        if (!frame) return std::nullopt;
        return *frame;
    }
    // Numbers start at 1 and go up by one per call, and each reply must carry its request's
    // number. A missing reply or an error reply comes back as Refused with a marked text, so
    // refusal() shows it.
    nb::Result call(nb::Request request) {
        std::uint64_t number = ++next_;
        auto encoded = nb::encode(nb::RequestFrame{number, kRequester, std::move(request)});
        EXPECT_TRUE(encoded);
        send_raw(*encoded);
        auto reply = read_reply();
        if (!reply) return nb::Refused{"(no reply)"};
        EXPECT_EQ(reply->number, number);
        if (auto* error = std::get_if<std::string>(&reply->reply)) return nb::Refused{"(error) " + *error};
        return std::get<nb::Result>(reply->reply);
    }
    nb::Snapshot status() {
        auto r = call(nb::Status{});
        auto* s = std::get_if<nb::Snapshot>(&r);
        EXPECT_TRUE(s);
        return s ? *s : nb::Snapshot{};
    }

private:
    // recv may return fewer bytes than asked, so this loops; EINTR is retried. A return of 0,
    // meaning the peer closed, or any other error, including the receive timeout, gives false.
    bool read_exact(char* out, std::size_t n) {
        while (n > 0) {
            ssize_t got = ::recv(fd_, out, n, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            out += got;
            n -= std::size_t(got);
        }
        return true;
    }
    int fd_ = -1;
    bool connected_ = false;
    std::uint64_t next_ = 0;
};

// The text of a refusal, or a fixed marker for any other result, so expectations can compare plain
// strings.
std::string refusal(const nb::Result& r) {
    auto* x = std::get_if<nb::Refused>(&r);
    return x ? x->text : std::string("(not refused)");
}

// Laptop and Desktop (and Phone, offline) with the runtime serving on a thread of the test; the
// Desktop saves into "Downloads".
class Nearby {
public:
    // By default there are three devices with Phone offline, and only the Desktop gets a
    // destination, Downloads. The log callback can run on the server's thread, so lines are added
    // under the mutex.
    explicit Nearby(NearbyOptions options = {}) : dir_("dev-nearby") {
        fs::create_directories(downloads());
        fs::create_directories(dir_ / "src");
        if (options.devices.empty()) options.devices = {"Laptop", "Desktop", "Phone"};
        if (options.offline.empty()) options.offline = {"Phone"};
        options.destinations.emplace_back("Desktop", downloads());
        auto hub = NearbyHub::create(options, [this](std::string_view line) {
            std::lock_guard lock(log_mutex_);
            log_.emplace_back(line);
        });
        EXPECT_TRUE(hub) << hub.error();
        hub_ = std::move(*hub);
        auto server = NearbyServer::listen(dir_ / "run" / "nearby", *hub_, nullptr);
        EXPECT_TRUE(server) << server.error();
        server_ = std::move(*server);
        // The server runs on its own thread until stop() is called; each client below connects as
        // one device through that device's socket.
        runner_ = std::jthread([s = server_.get()] { s->run(); });
        laptop = std::make_unique<Client>(server_->socket_of("Laptop"));
        desktop = std::make_unique<Client>(server_->socket_of("Desktop"));
        EXPECT_TRUE(laptop->connected() && desktop->connected());
    }
    ~Nearby() { shut_down(); }
    // Clients close first, then the server is stopped and the jthread is replaced, which joins
    // run(). The server is released before the hub it was given. A second call returns early
    // because server_ is already empty.
    void shut_down() {
        laptop.reset();
        desktop.reset();
        if (!server_) return;
        server_->stop();
        runner_ = {};
        server_.reset();
        hub_.reset();
    }

    fs::path downloads() const { return dir_ / "Downloads"; }
    fs::path source(std::string_view name, std::string_view content) const {
        dir_.write("src/" + std::string(name), content);
        return dir_ / ("src/" + std::string(name));
    }
    const fs::path& base() const { return dir_.path(); }
    const std::vector<fs::path>& sockets() const { return server_->sockets(); }

    // Asks the given client for its status; a name that is not listed records a failure and gives
    // an empty id.
    nb::Id device_id(Client& from, std::string_view name) {
        for (const auto& d : from.status().devices)
            if (d.name == name) return d.id;
        ADD_FAILURE() << "no device " << name;
        return {};
    }
    // Only the Desktop has a destination, so its snapshot must list exactly one.
    nb::Id destination_id() {
        auto s = desktop->status();
        EXPECT_EQ(s.destinations.size(), 1u);
        return s.destinations.empty() ? nb::Id{} : s.destinations[0].id;
    }
    // Sends from the Laptop to the Desktop; a refusal fails the test and gives an empty id.
    nb::Id send(const fs::path& source) {
        auto r = laptop->call(nb::Send{device_id(*laptop, "Desktop"), source.string()});
        auto* q = std::get_if<nb::Queued>(&r);
        EXPECT_TRUE(q) << refusal(r);
        return q ? q->transfer : nb::Id{};
    }

    // Polls both sides until the transfer is in `state` on both; the states each side saw, in
    // order, without repeats.
    struct Seen {
        std::vector<State> laptop, desktop;
        nb::TransferStatus last_laptop, last_desktop;
    };
    // Polls both sides every 5 ms for up to 20 s. Passing an earlier Seen continues its history,
    // so states seen before stay at the front. A state that starts and ends between two polls is
    // not recorded.
    Seen wait_for(const nb::Id& id, State state, Seen seen = {}) {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        auto note = [&](Client& c, std::vector<State>& states, nb::TransferStatus& last) {
            for (const auto& t : c.status().transfers)
                if (t.id == id) {
                    // A state is added only when it differs from the last one noted, so repeated
                    // polls of the same state add nothing.
                    if (states.empty() || states.back() != t.state) states.push_back(t.state);
                    last = t;
                }
        };
        while (std::chrono::steady_clock::now() < deadline) {
            note(*laptop, seen.laptop, seen.last_laptop);
            note(*desktop, seen.desktop, seen.last_desktop);
            if (!seen.laptop.empty() && seen.laptop.back() == state && !seen.desktop.empty() &&
                seen.desktop.back() == state)
                return seen;
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "transfer never reached state " << int(state);
        return seen;
    }
    std::vector<std::string> log() {
        std::lock_guard lock(log_mutex_);
        return log_;
    }

    std::unique_ptr<Client> laptop, desktop;

private:
    files::testing::TempDir dir_;
    std::unique_ptr<NearbyHub> hub_;
    std::unique_ptr<NearbyServer> server_;
    std::jthread runner_;
    std::mutex log_mutex_;
    std::vector<std::string> log_;
};

NearbyOptions at_rate(std::uint64_t rate, std::optional<unsigned> fail_at = std::nullopt) {
    NearbyOptions o;
    o.rate = rate;
    o.fail_at = fail_at;
    return o;
}

TEST(DevNearby, AcceptedFileArrivesIdenticalBesideAnExistingOneWithStatesInOrder) {
    Nearby n(at_rate(1'000'000));  // 400 kB: about 0.4 s of sending
    const std::string content = random_bytes(400'000, 1);
    auto source = n.source("report.pdf", content);
    // A file with the same name already waits in Downloads, so the arriving copy has to be saved
    // under a new name.
    std::ofstream(n.downloads() / "report.pdf") << "already here";
    auto id = n.send(source);

    // The offer, as both sides see it.
    auto offered = n.wait_for(id, State::Offered);
    // Both sides agree on the id, name, byte counts and state; each side names the other device as
    // its peer, and the boolean differs between the two.
    EXPECT_EQ(offered.last_desktop, (nb::TransferStatus{id, "report.pdf", "Laptop", 0, 400'000, true, State::Offered}));
    EXPECT_EQ(offered.last_laptop, (nb::TransferStatus{id, "report.pdf", "Desktop", 0, 400'000, false, State::Offered}));
    EXPECT_TRUE(std::holds_alternative<nb::Accepted>(n.desktop->call(nb::Decide{n.destination_id(), false, id})));

    auto seen = n.wait_for(id, State::Completed, offered);
    for (const auto* states : {&seen.laptop, &seen.desktop}) {
        // Checking the order with is_sorted works because the State values are declared in the
        // order a transfer goes through them.
        EXPECT_TRUE(std::is_sorted(states->begin(), states->end())) << "states went back";
        EXPECT_EQ(states->front(), State::Offered);
        EXPECT_NE(std::find(states->begin(), states->end(), State::Sending), states->end());
    }
    EXPECT_EQ(seen.last_desktop.bytes_done, 400'000u);
    // The arriving copy gets a number before the extension, and the existing file keeps its name
    // and content.
    EXPECT_EQ(names_in(n.downloads()), (std::vector<std::string>{"report 2.pdf", "report.pdf"}));
    EXPECT_TRUE(slurp(n.downloads() / "report 2.pdf") == content) << "not byte-identical";
    EXPECT_EQ(slurp(n.downloads() / "report.pdf"), "already here");

    // Every state change logged once, in order, queued included however short it was.
    std::vector<std::string> changes;
    // Keeps transfer lines that contain ": ", skipping the save line, and takes six characters
    // after the last ": ". That is enough to tell the states apart, so "offered" becomes "offere".
    for (const auto& line : n.log())
        if (line.starts_with("transfer ") && line.find(": ") != std::string::npos && line.find("saved as") == std::string::npos)
            changes.push_back(line.substr(line.rfind(": ") + 2, 6));
    EXPECT_EQ(changes, (std::vector<std::string>{"offere", "queued", "sendin", "comple"}));
}

TEST(DevNearby, FolderArrivesWholeUnderItsName) {
    Nearby n(at_rate(50'000'000));
    n.source("album/a.jpg", random_bytes(70'000, 2));
    n.source("album/inner/b.txt", "b");
    auto id = n.send(n.base() / "src" / "album/");  // a trailing slash names the folder all the same
    ASSERT_TRUE(std::holds_alternative<nb::Accepted>(n.desktop->call(nb::Decide{n.destination_id(), true, id})));
    auto seen = n.wait_for(id, State::Completed);
    EXPECT_EQ(seen.last_laptop.file_name, "album");
    // 70,000 bytes from a.jpg plus the single byte of b.txt give 70,001.
    EXPECT_EQ(seen.last_laptop.bytes_total, 70'001u);
    EXPECT_EQ(names_in(n.downloads()), std::vector<std::string>{"album"});
    EXPECT_TRUE(slurp(n.downloads() / "album/a.jpg") == random_bytes(70'000, 2)) << "not byte-identical";
    EXPECT_EQ(slurp(n.downloads() / "album/inner/b.txt"), "b");
}

TEST(DevNearby, DeclineCancelsOnBothSidesAndSavesNothing) {
    Nearby n;
    auto id = n.send(n.source("notes.txt", "notes"));
    // Only the receiver decides.
    EXPECT_EQ(refusal(n.laptop->call(nb::Decide{std::nullopt, false, id})), "only the receiving device decides");
    // The Desktop declines without naming a destination, which is accepted for a decision.
    EXPECT_TRUE(std::holds_alternative<nb::Accepted>(n.desktop->call(nb::Decide{std::nullopt, false, id})));
    n.wait_for(id, State::Cancelled);
    EXPECT_TRUE(names_in(n.downloads()).empty());
    // Once cancelled, the transfer refuses any further decision.
    EXPECT_EQ(refusal(n.desktop->call(nb::Decide{n.destination_id(), false, id})),
              "the transfer no longer awaits a decision");
}

TEST(DevNearby, CancelWhileSendingRemovesTheStagedCopy) {
    Nearby n(at_rate(100'000));  // 1 MB: ten seconds, far longer than the test waits
    auto id = n.send(n.source("big.bin", random_bytes(1'000'000, 3)));
    ASSERT_TRUE(std::holds_alternative<nb::Accepted>(n.desktop->call(nb::Decide{n.destination_id(), false, id})));
    auto seen = n.wait_for(id, State::Sending);
    // Something was staged, hidden.
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         names_in(n.downloads()).empty() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(5ms);
    // The loop above waits up to 10 s for the staged file to appear.
    auto staged = names_in(n.downloads());
    ASSERT_EQ(staged.size(), 1u);
    // The staged copy has a hidden name starting with a dot and the file's own name.
    EXPECT_TRUE(staged[0].starts_with(".big.bin")) << staged[0];

    // The sender cancels; the reply comes after the copy stopped and its staging went.
    EXPECT_TRUE(std::holds_alternative<nb::Accepted>(n.laptop->call(nb::Cancel{id})));
    // Checked right after the reply, with no waiting.
    EXPECT_TRUE(names_in(n.downloads()).empty());
    seen = n.wait_for(id, State::Cancelled, seen);
    EXPECT_LT(seen.last_desktop.bytes_done, 1'000'000u);
    // A cancelled transfer can be neither cancelled nor retried again.
    EXPECT_EQ(refusal(n.desktop->call(nb::Cancel{id})), "the transfer is not cancellable");
    EXPECT_EQ(refusal(n.desktop->call(nb::Retry{id})), "the transfer is not retryable");
}

TEST(DevNearby, FailAtHalfThenRetryResumesToCompletionAndFailsOnlyOnce) {
    // With fail_at 50, the 300,001-byte file stops at 150,000 bytes, which the checks below expect
    // on both sides.
    Nearby n(at_rate(4'000'000, 50));
    const std::string content = random_bytes(300'001, 4);
    auto id = n.send(n.source("video.mp4", content));
    ASSERT_TRUE(std::holds_alternative<nb::Accepted>(n.desktop->call(nb::Decide{n.destination_id(), false, id})));
    auto failed = n.wait_for(id, State::Failed);
    EXPECT_EQ(failed.last_desktop.bytes_done, 150'000u);
    EXPECT_EQ(failed.last_laptop.bytes_done, 150'000u);
    EXPECT_EQ(refusal(n.laptop->call(nb::Cancel{id})), "the transfer is not cancellable");
    // Nothing under a visible name; the staged half stays for the resume.
    auto staged = names_in(n.downloads());
    ASSERT_EQ(staged.size(), 1u);
    // The staged file holds exactly the bytes sent before the failure.
    EXPECT_EQ(fs::file_size(n.downloads() / staged[0]), 150'000u);

    // The first half, already sent, is changed at the source: a resume keeps what was staged,
    // a start over would bring the change.
    {
        // Opening with in and out together overwrites the first seven bytes in place, without
        // truncating the file.
        std::fstream f(n.base() / "src" / "video.mp4", std::ios::in | std::ios::out | std::ios::binary);
        f.write("CHANGED", 7);
    }
    // The receiving Desktop asks for the retry.
    EXPECT_TRUE(std::holds_alternative<nb::Accepted>(n.desktop->call(nb::Retry{id})));
    auto done = n.wait_for(id, State::Completed, failed);
    // Either Sending or Queued has to appear after Failed, since a short resume may be seen in
    // only one of them.
    EXPECT_TRUE(std::find(done.desktop.begin(), done.desktop.end(), State::Sending) != done.desktop.end() ||
                std::find(done.desktop.begin(), done.desktop.end(), State::Queued) != done.desktop.end());
    // Equality with the original bytes shows the staged half was kept; a restart would have copied
    // the changed first bytes.
    EXPECT_TRUE(slurp(n.downloads() / "video.mp4") == content) << "the retry started over instead of resuming";
    EXPECT_EQ(names_in(n.downloads()), std::vector<std::string>{"video.mp4"});

    // The second transfer runs through.
    auto again = n.send(n.source("second.txt", "second"));
    // A new transfer after the retry runs to completion, so the failure struck only once.
    ASSERT_TRUE(std::holds_alternative<nb::Accepted>(n.desktop->call(nb::Decide{n.destination_id(), false, again})));
    n.wait_for(again, State::Completed);
}

TEST(DevNearby, OfflineDeviceIsListedOfflineAndRefusesSends) {
    Nearby n;
    auto s = n.laptop->status();
    std::vector<std::pair<std::string, bool>> devices;
    for (const auto& d : s.devices) devices.emplace_back(d.name, d.online);
    // The Laptop's snapshot lists the other devices only, not itself.
    EXPECT_EQ(devices, (std::vector<std::pair<std::string, bool>>{{"Desktop", true}, {"Phone", false}}));
    EXPECT_TRUE(s.destinations.empty());  // the Laptop approved none
    auto phone = n.device_id(*n.laptop, "Phone");
    // Sending to the offline Phone is refused up front, with no transfer created.
    EXPECT_EQ(refusal(n.laptop->call(nb::Send{phone, n.source("x", "x").string()})), "Phone is offline");
    // Ids are the same whoever asks.
    EXPECT_EQ(n.device_id(*n.desktop, "Phone"), phone);
}

TEST(DevNearby, BadRequestsAreRefusedAndTheConnectionKeepsServing) {
    Nearby n;
    // A fifo and a symlink are made so that Send can be checked to refuse any source that is not a
    // regular file or folder.
    ASSERT_EQ(::mkfifo((n.base() / "src" / "fifo").c_str(), 0600), 0);
    fs::create_symlink(n.source("real", "r"), n.base() / "src" / "link");
    const nb::Id desktop = n.device_id(*n.laptop, "Desktop");
    const nb::Id laptop = n.device_id(*n.desktop, "Laptop");
    // A default Id, which matches no device and no transfer.
    const nb::Id unknown{};
    struct Case {
        const char* what;
        nb::Request request;
        std::string refusal;
    };
    const std::string src = (n.base() / "src").string();
    const std::vector<Case> cases = {
        {"fifo", nb::Send{desktop, src + "/fifo"}, src + "/fifo is not a regular file or folder"},
        {"symlink", nb::Send{desktop, src + "/link"}, src + "/link is not a regular file or folder"},
        {"missing", nb::Send{desktop, src + "/none"}, src + "/none: No such file or directory"},
        {"unknown device", nb::Send{unknown, src + "/real"}, "unknown device"},
        {"to itself", nb::Send{laptop, src + "/real"}, "a device cannot send to itself"},
        {"decide unknown", nb::Decide{std::nullopt, false, unknown}, "unknown transfer"},
        {"cancel unknown", nb::Cancel{unknown}, "unknown transfer"},
        {"retry unknown", nb::Retry{unknown}, "unknown transfer"},
    };
    // Every case goes over the same Laptop connection, so each refusal must leave it usable for
    // the next.
    for (const auto& c : cases) EXPECT_EQ(refusal(n.laptop->call(c.request)), c.refusal) << c.what;

    // An offer the Desktop cannot save into a destination it does not have.
    auto id = n.send(n.source("a.txt", "a"));
    // The Desktop's one destination has a real id, so a default id names none.
    EXPECT_EQ(refusal(n.desktop->call(nb::Decide{unknown, false, id})), "unknown destination");

    // Frames that do not decode: refused under their number when it can be read.
    n.laptop->send_raw(std::string("\x2a\x09", 2));  // number 42, request variant 9
    auto bad = n.laptop->read_reply();
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->number, 42u);
    EXPECT_TRUE(refusal(std::get<nb::Result>(bad->reply)).starts_with("bad request: "));
    // An empty body has no readable number, so the refusal comes back under number 0.
    n.laptop->send_raw("");
    bad = n.laptop->read_reply();
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->number, 0u);
    // The Laptop connection still serves after both bad frames.
    EXPECT_EQ(n.laptop->status().devices.size(), 2u);

    // A frame over the bound cannot be followed: refused, then the runtime hangs up that window.
    n.desktop->send_raw("", std::uint32_t(wire::kMaxBody + 1));
    bad = n.desktop->read_reply();
    ASSERT_TRUE(bad);
    EXPECT_TRUE(refusal(std::get<nb::Result>(bad->reply)).find("over the bound") != std::string::npos);
    // After refusing the oversized frame, the runtime closes that connection, so the next read
    // gets nothing.
    EXPECT_FALSE(n.desktop->read_reply());
    // Index 1 is the Desktop's socket; a fresh connection works and still lists the transfer
    // offered earlier.
    Client again(n.sockets()[1]);
    EXPECT_EQ(again.status().transfers.size(), 1u);
}

TEST(DevNearby, OptionsAreCheckedAndSocketsGoWithTheServer) {
    files::testing::TempDir dir("dev-nearby-opts");
    struct Case {
        NearbyOptions options;
        std::string error;
    };
    // The first three fields are devices, destinations and offline devices, in that order, as the
    // expected errors show.
    const std::vector<Case> cases = {
        {{{"Laptop"}, {}, {}, {}, 1}, "nearby needs at least two --device NAME"},
        {{{"Laptop", "Laptop"}, {}, {}, {}, 1}, "device Laptop given twice"},
        {{{"Laptop", "a/b"}, {}, {}, {}, 1}, "bad device name \"a/b\""},
        {{{"Laptop", "Desktop"}, {{"Phone", dir.path()}}, {}, {}, 1}, "--destination names no device: Phone"},
        {{{"Laptop", "Desktop"}, {{"Desktop", dir / "none"}}, {}, {}, 1},
         "--destination " + (dir / "none").string() + " is not a folder"},
        {{{"Laptop", "Desktop"}, {}, {"Phone"}, {}, 1}, "--offline names no device: Phone"},
    };
    for (const auto& c : cases) {
        // Each bad option set is refused at creation, with the exact message given as its error.
        auto hub = NearbyHub::create(c.options, nullptr);
        ASSERT_FALSE(hub);
        EXPECT_EQ(hub.error(), c.error);
    }

    auto hub = NearbyHub::create({{"Laptop", "Desktop"}, {}, {}, {}, 1}, nullptr);
    ASSERT_TRUE(hub);
    // A restarted runtime names the same devices with the same ids, so windows keep their choice.
    auto restarted = NearbyHub::create({{"Laptop", "Desktop"}, {}, {}, {}, 1}, nullptr);
    ASSERT_TRUE(restarted);
    auto devices_of = [](NearbyHub& h) {
        // handle answers a frame directly, without any socket.
        auto reply = h.handle("Laptop", nb::RequestFrame{1, kRequester, nb::Status{}});
        return std::get<nb::Snapshot>(std::get<nb::Result>(reply.reply)).devices;
    };
    EXPECT_EQ(devices_of(**hub), devices_of(**restarted));
    auto folder = dir / "run" / "orvo" / "nearby";
    std::vector<fs::path> sockets;
    {
        auto server = NearbyServer::listen(folder, **hub, nullptr);
        ASSERT_TRUE(server) << server.error();
        sockets = (*server)->sockets();
        EXPECT_EQ(sockets, (std::vector<fs::path>{folder / "Laptop.sock", folder / "Desktop.sock"}));
        // The socket folder gets owner-only permissions.
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_TRUE(fs::is_socket(sockets[0]));
        // A second runtime on the same sockets is refused and leaves them alone.
        auto twice = NearbyServer::listen(folder, **hub, nullptr);
        ASSERT_FALSE(twice);
        EXPECT_TRUE(fs::is_socket(sockets[0]));
    }
    // Destroying the server at the end of the scope removes both socket files.
    EXPECT_FALSE(fs::exists(sockets[0]));
    EXPECT_FALSE(fs::exists(sockets[1]));
}

#ifdef ORVO_DEV_SERVICES
// The program: prints each device's socket, serves, and removes the sockets on SIGTERM.
TEST(DevNearby, ProgramPrintsItsSocketsAndRemovesThemOnSigterm) {
    files::testing::TempDir dir("dev-nearby-prog");
    fs::create_directories(dir / "run");
    // The run folder is made owner-only before the program creates its socket folder inside it.
    fs::permissions(dir / "run", fs::perms::owner_all);
    fs::create_directories(dir / "Downloads");
    // The pipe collects the program's stdout; O_CLOEXEC keeps both ends from leaking into the
    // exec'd program, and dup2 gives it a plain descriptor 1.
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // In the child, stdout is sent to the pipe and XDG_RUNTIME_DIR to the temp run folder before
    // exec. If exec fails, the child ends with 127.
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
        std::string destination = "Desktop=" + (dir / "Downloads").string();
        ::execl(ORVO_DEV_SERVICES, ORVO_DEV_SERVICES, "nearby", "--device", "Laptop", "--device", "Desktop",
                "--destination", destination.c_str(), "--offline", "Laptop", nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    // Reads one byte at a time up to a newline; end of file also ends the line.
    auto line = [&] {
        std::string s;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') s += c;
        return s;
    };
    const auto socket = dir / "run" / "orvo" / "nearby" / "Desktop.sock";
    // The program prints one line per device in order, then a ready line.
    std::string laptop = line(), desktop = line(), ready = line();
    EXPECT_NE(laptop.find("Laptop (offline): ORVO_COLLAB_SOCKET=" + (socket.parent_path() / "Laptop.sock").string()),
              std::string::npos)
        << laptop;
    EXPECT_NE(desktop.find("Desktop: ORVO_COLLAB_SOCKET=" + socket.string()), std::string::npos) << desktop;
    EXPECT_NE(ready.find("Ctrl+C"), std::string::npos) << ready;
    {
        // Connected as the Desktop: the only other device, the Laptop, shows as offline, and the
        // Desktop's own destination is listed.
        Client client(socket);
        ASSERT_TRUE(client.connected());
        auto s = client.status();
        ASSERT_EQ(s.devices.size(), 1u);
        EXPECT_FALSE(s.devices[0].online);
        EXPECT_EQ(s.destinations.size(), 1u);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    // SIGTERM has to end the program with exit code 0.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string rest;
    char c;
    while (::read(out[0], &c, 1) == 1) rest += c;
    ::close(out[0]);
    // Whatever remains after exit holds the log line for the one Status request this test sent.
    EXPECT_NE(rest.find("Desktop: #1 Status from org.orvo.FileExplorer -> Snapshot"), std::string::npos) << rest;
    // The socket file is gone once the program has handled SIGTERM.
    EXPECT_FALSE(fs::exists(socket));
}
#endif

}  // namespace
