// The devices' side of Nearby Send: offers, decisions and the throttled copies.
#include "nearby_service.hpp"

#include "fileops/names.hpp"
#include "fileops/transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

namespace orvo_dev {

namespace fs = std::filesystem;
namespace nb = wire::nearby;
using nb::State;

namespace {

nb::Id random_id() {
    static std::mutex m;
    // Fills the id eight bytes at a time from one generator seeded once per process; the mutex
    // serialises callers because the generator is shared static state.
    static std::mt19937_64 rng{std::random_device{}()};
    std::lock_guard lock(m);
    nb::Id id;
    for (std::size_t i = 0; i < id.size(); i += 8) {
        std::uint64_t v = rng();
        std::memcpy(id.data() + i, &v, 8);
    }
    id[6] = std::uint8_t((id[6] & 0x0F) | 0x40);  // a version 4 UUID
    id[8] = std::uint8_t((id[8] & 0x3F) | 0x80);
    return id;
}

// Devices and destinations keep their ids across restarts, so a window running on does not lose them.
nb::Id named_id(std::string_view kind, std::string_view name) {
    nb::Id id;
    for (std::size_t half = 0; half < 2; ++half) {
        // Two FNV-1a style 64-bit hashes over the same text, the second with its starting value
        // mixed by a constant, give the two halves of the id; the same kind and name always give
        // the same id.
        std::uint64_t h = 14695981039346656037ULL ^ (half * 0x9E3779B97F4A7C15ULL);
        // The NUL between kind and name keeps "ab"+"c" and "a"+"bc" from hashing alike.
        for (char c : std::string(kind) + '\0' + std::string(name)) h = (h ^ std::uint8_t(c)) * 1099511628211ULL;
        std::memcpy(id.data() + half * 8, &h, 8);
    }
    id[6] = std::uint8_t((id[6] & 0x0F) | 0x80);  // a version 8 (custom) UUID
    id[8] = std::uint8_t((id[8] & 0x3F) | 0x80);
    return id;
}

// Gives the first four id bytes as eight lowercase hex digits, for log lines and staged file
// names.
std::string short_hex(const nb::Id& id) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < 4; ++i) {
        s += digits[id[i] >> 4];
        s += digits[id[i] & 15];
    }
    return s;
}

const char* state_name(State s) {
    switch (s) {
        case State::Offered: return "offered";
        case State::AwaitingDecision: return "awaiting decision";
        case State::Queued: return "queued";
        case State::Sending: return "sending";
        case State::Completed: return "completed";
        case State::Failed: return "failed";
        case State::Cancelled: return "cancelled";
    }
    return "?";
}

const char* request_name(const nb::Request& r) {
    static constexpr const char* names[] = {"Status", "Send", "Decide", "Cancel", "Retry"};
    // Indexes by the alternative's position in the Request variant, so this list must follow the
    // variant's order.
    return names[r.index()];
}

std::string describe(const nb::Result& r) {
    if (auto* s = std::get_if<nb::Snapshot>(&r))
        return "Snapshot (" + std::to_string(s->devices.size()) + " device(s), " +
               std::to_string(s->transfers.size()) + " transfer(s))";
    if (auto* q = std::get_if<nb::Queued>(&r)) return "Queued " + short_hex(q->transfer);
    if (std::holds_alternative<nb::Accepted>(r)) return "Accepted";
    // Refused is taken as the remaining alternative once the other three are ruled out.
    return "Refused: " + std::get<nb::Refused>(r).text;
}

nb::Result refused(std::string text) { return nb::Refused{std::move(text)}; }

// The name a source arrives under: its last component, a trailing slash ignored.
std::string arriving_name(const fs::path& source) {
    // For example "/a/b/" normalises with an empty filename, so the parent "/a/b" gives "b"; "/"
    // has no name at all and gives "".
    fs::path p = source.lexically_normal();
    if (!p.has_filename()) p = p.parent_path();
    std::string name = p.filename().string();
    return name == "." || name == ".." ? std::string() : name;
}

}  // namespace

std::optional<fs::path> default_nearby_folder() {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    // An unset or empty runtime folder leaves no default, and the caller has to name a folder.
    if (!run || !*run) return std::nullopt;
    return fs::path(run) / "orvo" / "nearby";
}

std::expected<std::unique_ptr<NearbyHub>, std::string> NearbyHub::create(NearbyOptions options, Log log) {
    if (options.devices.size() < 2) return std::unexpected("nearby needs at least two --device NAME");
    std::vector<Device> devices;
    for (const auto& name : options.devices) {
        // A name becomes a socket file name, so slashes and the dot entries are refused.
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
            return std::unexpected("bad device name \"" + name + "\"");
        if (!wire::is_valid_utf8(name)) return std::unexpected("device names must be UTF-8");
        if (std::any_of(devices.begin(), devices.end(), [&](const Device& d) { return d.name == name; }))
            return std::unexpected("device " + name + " given twice");
        // Devices start online unless named by --offline; destinations are filled in below.
        devices.push_back({name, named_id("device", name), !options.offline.contains(name), {}});
    }
    for (const auto& name : options.offline)
        if (std::none_of(devices.begin(), devices.end(), [&](const Device& d) { return d.name == name; }))
            return std::unexpected("--offline names no device: " + name);
    for (const auto& [name, folder] : options.destinations) {
        auto it = std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.name == name; });
        if (it == devices.end()) return std::unexpected("--destination names no device: " + name);
        std::error_code ec;
        fs::path abs = fs::absolute(folder, ec);
        if (ec || !fs::is_directory(abs, ec)) return std::unexpected("--destination " + folder.string() + " is not a folder");
        abs = abs.lexically_normal();
        // Drops a trailing slash so the shown name is the folder's own name; the root keeps its
        // path and is shown whole.
        if (!abs.has_filename() && abs != abs.root_path()) abs = abs.parent_path();
        std::string shown = abs.filename().empty() ? abs.string() : abs.filename().string();
        if (!wire::is_valid_utf8(shown)) return std::unexpected("destination names must be UTF-8");
        // The id covers the device name and the absolute path, so one folder given to two devices
        // yields two distinct destinations.
        it->destinations.push_back({nb::Destination{shown, named_id("destination", name + '\0' + abs.string())}, abs});
    }
    return std::unique_ptr<NearbyHub>(new NearbyHub(std::move(options), std::move(devices), std::move(log)));
}

NearbyHub::NearbyHub(NearbyOptions options, std::vector<Device> devices, Log log)
    : options_(std::move(options)), devices_(std::move(devices)), log_(std::move(log)) {
    // Arms the single injected failure; decide hands it to the first transfer that gets a
    // destination.
    fail_pending_ = options_.fail_at.has_value();
    // A rate of zero would divide by zero in throttle, so it becomes one byte per second.
    if (options_.rate == 0) options_.rate = 1;
    // Kept in device order; the server's sockets are indexed in this same order.
    for (const auto& d : devices_) names_.push_back(d.name);
}

NearbyHub::~NearbyHub() {
    // Workers are moved out under the lock but joined outside it, since a throttling worker needs
    // mutex_ to wake and finish.
    std::vector<std::jthread> workers;
    {
        std::lock_guard lock(mutex_);
        for (auto& t : transfers_) {
            t.worker.request_stop();
            workers.push_back(std::move(t.worker));
        }
    }
    wake_.notify_all();
    workers.clear();
    // A transfer that did not complete leaves a staged copy, which is removed once no worker can
    // write to it.
    for (auto& t : transfers_)
        if (t.state != State::Completed && !t.staged.empty()) (void)files::fileops::remove_path(t.staged);
}

void NearbyHub::log(std::string_view line) {
    if (!log_) return;
    std::lock_guard lock(log_mutex_);
    log_(line);
}

const NearbyHub::Device* NearbyHub::device_named(std::string_view name) const {
    for (const auto& d : devices_)
        if (d.name == name) return &d;
    return nullptr;
}

NearbyHub::Transfer* NearbyHub::transfer_of(const nb::Id& id) {
    for (auto& t : transfers_)
        if (t.id == id) return &t;
    return nullptr;
}

void NearbyHub::set_state(Transfer& t, State s) {
    t.state = s;
    std::string line = "transfer " + short_hex(t.id) + " " + t.file_name + " " + t.from + " -> " + t.to + ": " +
                       state_name(s);
    if (s == State::Sending || s == State::Failed)
        line += " at " + std::to_string(t.done) + " of " + std::to_string(t.total) + " bytes";
    log(line);
}

nb::ReplyFrame NearbyHub::handle(std::string_view device, const nb::RequestFrame& frame) {
    // Stays refused when the connection's device is not one of ours.
    nb::Result result = refused("unknown device");
    const Device* me = device_named(device);
    if (me) {
        std::visit(
            [&](const auto& r) {
                using T = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<T, nb::Status>) result = status(*me);
                else if constexpr (std::is_same_v<T, nb::Send>) result = send(*me, r);
                else if constexpr (std::is_same_v<T, nb::Decide>) result = decide(*me, r);
                else if constexpr (std::is_same_v<T, nb::Cancel>) result = cancel(*me, r);
                else result = retry(*me, r);
            },
            frame.request);
    }
    // Every request is logged with its frame number, requester and outcome.
    log(std::string(device) + ": #" + std::to_string(frame.number) + " " + request_name(frame.request) + " from " +
        (frame.requester.empty() ? std::string("(no requester)") : frame.requester) + " -> " + describe(result));
    return {frame.number, std::move(result)};
}

nb::ReplyFrame NearbyHub::refuse_undecodable(std::string_view device, std::string_view body, std::string_view why) {
    wire::Reader r(body);
    auto number = r.u64();
    // The frame number is read from the front of the body when enough bytes are there, so the
    // reply can still be matched; otherwise it is 0.
    std::uint64_t n = number ? *number : 0;
    std::string text = "bad request: " + std::string(why);
    log(std::string(device) + ": #" + std::to_string(n) + " undecodable request of " + std::to_string(body.size()) +
        " bytes -> Refused: " + text);
    return {n, nb::Result{nb::Refused{std::move(text)}}};
}

nb::Result NearbyHub::status(const Device& me) const {
    nb::Snapshot s;
    for (const auto& d : devices_)
        if (d.name != me.name) s.devices.push_back({d.name, d.id, d.online});
    for (const auto& [dest, folder] : me.destinations) s.destinations.push_back(dest);
    std::lock_guard lock(mutex_);
    for (const auto& t : transfers_) {
        if (t.from != me.name && t.to != me.name) continue;
        bool incoming = t.to == me.name;
        // The peer is the other side: the sender for incoming transfers, the receiver for outgoing
        // ones.
        s.transfers.push_back({t.id, t.file_name, incoming ? t.from : t.to, t.done, t.total, incoming, t.state});
    }
    return s;
}

nb::Result NearbyHub::send(const Device& me, const nb::Send& r) {
    auto to = std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) { return d.id == r.device; });
    if (to == devices_.end()) return refused("unknown device");
    if (to->name == me.name) return refused("a device cannot send to itself");
    if (!to->online) return refused(to->name + " is offline");
    if (!me.online) return refused(me.name + " is offline");
    fs::path source(r.source);
    std::string name = arriving_name(source);
    if (name.empty()) return refused("nothing to send at " + r.source);
    struct stat st;
    // lstat does not follow a symlink, so a link is refused below as neither regular file nor
    // folder.
    if (::lstat(source.c_str(), &st) != 0) return refused(r.source + ": " + std::strerror(errno));
    bool folder = S_ISDIR(st.st_mode);
    if (!folder && !S_ISREG(st.st_mode)) return refused(r.source + " is not a regular file or folder");
    std::uint64_t total = std::uint64_t(st.st_size);
    if (folder) {
        auto measured = files::fileops::measure_tree(source);
        if (!measured) return refused(r.source + ": " + std::strerror(measured.error()));
        // A folder's size is the bytes counted across its tree.
        total = measured->bytes;
    }
    // Measuring happens before the lock so a slow walk does not hold up other requests.
    std::lock_guard lock(mutex_);
    Transfer& t = transfers_.emplace_back();
    t.id = random_id();
    t.file_name = name;
    t.source = source;
    t.folder = folder;
    t.from = me.name;
    t.to = to->name;
    t.total = total;
    set_state(t, State::Offered);
    return nb::Queued{t.id};
}

nb::Result NearbyHub::decide(const Device& me, const nb::Decide& r) {
    std::lock_guard lock(mutex_);
    Transfer* t = transfer_of(r.transfer);
    if (!t || (t->from != me.name && t->to != me.name)) return refused("unknown transfer");
    if (t->to != me.name) return refused("only the receiving device decides");
    if (!nb::awaits_decision(t->state)) return refused("the transfer no longer awaits a decision");
    // No destination means the receiver declines, and the transfer ends as cancelled.
    if (!r.destination) {
        set_state(*t, State::Cancelled);
        return nb::Accepted{};
    }
    auto dest = std::find_if(me.destinations.begin(), me.destinations.end(),
                             [&](const auto& d) { return d.first.id == *r.destination; });
    if (dest == me.destinations.end()) return refused("unknown destination");
    t->into = dest->second;
    // The copy is made under a hidden name in the chosen folder, e.g.
    // ".report.pdf.nearby-1a2b3c4d.part", and renamed into place only once complete.
    t->staged = t->into / ("." + t->file_name + ".nearby-" + short_hex(t->id) + ".part");
    if (fail_pending_) {
        fail_pending_ = false;
        // Computes total × percent / 100 in two parts so the product cannot overflow: total 1050
        // at 30 gives 10×30 + 50×30/100 = 300 + 15 = 315.
        t->fail_at_bytes = t->total / 100 * *options_.fail_at + t->total % 100 * *options_.fail_at / 100;
    }
    set_state(*t, State::Queued);
    start(*t);
    return nb::Accepted{};
}

nb::Result NearbyHub::cancel(const Device& me, const nb::Cancel& r) {
    std::jthread worker;
    fs::path staged;
    {
        std::lock_guard lock(mutex_);
        Transfer* t = transfer_of(r.transfer);
        if (!t || (t->from != me.name && t->to != me.name)) return refused("unknown transfer");
        // Only a transfer that has a worker coming or running can be cancelled.
        if (t->state != State::Queued && t->state != State::Sending) return refused("the transfer is not cancellable");
        set_state(*t, State::Cancelled);
        t->worker.request_stop();
        worker = std::move(t->worker);
        staged = t->staged;
    }
    wake_.notify_all();
    // The join happens outside the lock because the worker takes mutex_ to finish.
    worker = {};  // joins: the copy has stopped before the staged copy goes
    // Removing the staged copy after the join means no write can recreate it.
    if (!staged.empty()) (void)files::fileops::remove_path(staged);
    return nb::Accepted{};
}

nb::Result NearbyHub::retry(const Device& me, const nb::Retry& r) {
    std::lock_guard lock(mutex_);
    Transfer* t = transfer_of(r.transfer);
    if (!t || (t->from != me.name && t->to != me.name)) return refused("unknown transfer");
    if (t->state != State::Failed) return refused("the transfer is not retryable");
    // t.done and the staged file stay as they were, so a file copy resumes where it stopped.
    set_state(*t, State::Queued);
    start(*t);
    return nb::Accepted{};
}

void NearbyHub::start(Transfer& t) {
    // A failed worker set its state last and touches nothing after, so this join does not wait on us.
    t.worker = {};
    // The worker holds a reference to t, so the transfer must keep its address for as long as the
    // worker runs.
    t.worker = std::jthread([this, &t](std::stop_token stop) { run(t, std::move(stop)); });
}

bool NearbyHub::throttle(std::chrono::steady_clock::time_point since, std::uint64_t sent, std::stop_token stop) {
    // The deadline is the time by which `sent` bytes are due at the set rate: at 1000 bytes per
    // second, 2500 bytes sent puts it 2.5 s after `since`.
    auto due = since + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(double(sent) / double(options_.rate)));
    std::unique_lock lock(mutex_);
    // The predicate is never true, so this returns only at the deadline or on a stop request;
    // notifications and spurious wakes just wait again.
    wake_.wait_until(lock, stop, due, [] { return false; });
    return !stop.stop_requested();
}

void NearbyHub::run(Transfer& t, std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        // A cancel can land between start and here, so the state is checked before the copy
        // begins.
        if (t.state != State::Queued || stop.stop_requested()) return;
        set_state(t, State::Sending);
    }
    if (!(t.folder ? copy_folder(t, stop) : copy_file(t, stop))) return;
    std::lock_guard lock(mutex_);
    // A failed copy has already set Failed itself.
    if (t.state != State::Sending || stop.stop_requested()) return;  // cancelled meanwhile: the canceller tidies
    auto placed = files::fileops::place_by_naming_sequence(t.into, t.file_name, [&](const fs::path& candidate) {
        // The callback returns 0 on success or the error number, and the placement tries further
        // names in its sequence.
        auto r = files::fileops::rename_no_replace(t.staged, candidate);
        return r ? 0 : r.error();
    });
    if (placed.outcome != files::fileops::Placement::Outcome::Placed) {
        std::string why = placed.outcome == files::fileops::Placement::Outcome::ClaimFailed
                              ? std::string(std::strerror(placed.error))
                              : placed.message;
        log("transfer " + short_hex(t.id) + ": cannot claim a name in " + t.into.string() + ": " + why);
        set_state(t, State::Failed);
        return;
    }
    // Marks the whole size done, since the placed copy holds all of it.
    t.done = t.total;
    log("transfer " + short_hex(t.id) + ": saved as " + placed.placed.string());
    set_state(t, State::Completed);
}

namespace {

// Closes the descriptor when it leaves scope, so every early return below releases it.
struct OwnedFd {
    int fd = -1;
    ~OwnedFd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

bool NearbyHub::copy_file(Transfer& t, std::stop_token stop) {
    auto fail = [&](const std::string& why) {
        std::lock_guard lock(mutex_);
        // Only a transfer still sending is marked failed, so a concurrent cancel is not
        // overwritten; the result is always false.
        if (t.state != State::Sending) return false;
        log("transfer " + short_hex(t.id) + ": " + why);
        set_state(t, State::Failed);
        return false;
    };
    // O_NOFOLLOW refuses a symlink swapped in since the offer, and O_NONBLOCK keeps the open from
    // blocking on a FIFO, which the type check below then rejects.
    OwnedFd in{::open(t.source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
    struct stat st;
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0) return fail(t.source.string() + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail(t.source.string() + " is no longer a regular file");
    // No O_TRUNC: an earlier attempt's bytes are kept for resuming.
    OwnedFd out{::open(t.staged.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)};
    struct stat staged_st;
    if (out.fd < 0 || ::fstat(out.fd, &staged_st) != 0) return fail(t.staged.string() + ": " + std::strerror(errno));

    std::uint64_t total = std::uint64_t(st.st_size);
    std::optional<std::uint64_t> fail_at;
    std::uint64_t done = 0;
    {
        std::lock_guard lock(mutex_);
        // Resumes from what the staged copy already holds of an earlier attempt.
        done = std::min({t.done, std::uint64_t(staged_st.st_size), total});
        t.done = done;
        // The total follows the file's current size, which can differ from the size at the offer.
        t.total = total;
        fail_at = t.fail_at_bytes;
    }
    if (::ftruncate(out.fd, off_t(done)) != 0) return fail(t.staged.string() + ": " + std::strerror(errno));

    // A chunk holds about a twentieth of a second at the set rate, clamped between 4 KiB and 1
    // MiB: 1,000,000 bytes per second gives 50,000-byte chunks.
    std::vector<char> buffer(std::size_t(std::clamp<std::uint64_t>(options_.rate / 20, 4096, 1 << 20)));
    auto since = std::chrono::steady_clock::now();
    // Counts only this attempt's bytes, so resumed bytes do not delay throttling.
    std::uint64_t sent = 0;
    for (;;) {
        // Checked before the end test so a failure point at the full size still fires.
        if (fail_at && done >= *fail_at) {
            std::lock_guard lock(mutex_);
            t.fail_at_bytes.reset();
            if (t.state != State::Sending) return false;
            log("transfer " + short_hex(t.id) + ": failing once at " + std::to_string(*options_.fail_at) + " % as told");
            set_state(t, State::Failed);
            return false;
        }
        if (done >= total) break;
        std::uint64_t n = std::min<std::uint64_t>(buffer.size(), total - done);
        // Shortens the read so the copy stops exactly at the failure point.
        if (fail_at && *fail_at > done) n = std::min(n, *fail_at - done);
        ssize_t got = ::pread(in.fd, buffer.data(), n, off_t(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail("reading " + t.source.string() + ": " + std::strerror(errno));
        // End of file before the recorded size means the source shrank.
        if (got == 0) return fail(t.source.string() + " shrank during the transfer");
        // Loops on short writes until the whole chunk is in the staged file.
        for (ssize_t put = 0; put < got;) {
            ssize_t w = ::pwrite(out.fd, buffer.data() + put, std::size_t(got - put), off_t(done) + put);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return fail("writing " + t.staged.string() + ": " + std::strerror(errno));
            put += w;
        }
        done += std::uint64_t(got);
        sent += std::uint64_t(got);
        {
            std::lock_guard lock(mutex_);
            t.done = done;
        }
        if (!throttle(since, sent, stop)) return false;
    }
    (void)::fchmod(out.fd, st.st_mode & 07777);
    // The data reaches disk before run renames the file into place.
    if (::fsync(out.fd) != 0) return fail("writing " + t.staged.string() + ": " + std::strerror(errno));
    return true;
}

bool NearbyHub::copy_folder(Transfer& t, std::stop_token stop) {
    (void)files::fileops::remove_path(t.staged);  // an earlier attempt's copy is removed by copy_tree; be sure
    std::optional<std::uint64_t> fail_at;
    std::uint64_t total = 0;
    {
        std::lock_guard lock(mutex_);
        t.done = 0;
        fail_at = t.fail_at_bytes;
        total = t.total;
    }
    // Splits the source into the folder that holds it and its own name, opened relative to that
    // folder; a bare name uses the current folder.
    fs::path parent = t.source.lexically_normal();
    if (!parent.has_filename()) parent = parent.parent_path();
    fs::path name = parent.filename();
    parent = parent.parent_path();
    if (parent.empty()) parent = ".";
    OwnedFd dir{::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};

    // The tree copy watches its own stop source, stopped either by the worker's stop token through
    // the relay or by the injected failure.
    std::stop_source halt;
    std::stop_callback relay(stop, [&] { halt.request_stop(); });
    bool failing = false;
    std::uint64_t done = 0;
    auto since = std::chrono::steady_clock::now();
    files::fileops::TransferControl control;
    control.stop = halt.get_token();
    control.on_bytes = [&](std::uint64_t bytes) {
        done += bytes;
        {
            std::lock_guard lock(mutex_);
            // Capped at the offered total, since the tree can have grown since it was measured.
            t.done = std::min(done, total);
        }
        // Stops the copy once the failure point is reached; the copy returns an error, reported as
        // the injected failure below.
        if (fail_at && done >= *fail_at) {
            failing = true;
            halt.request_stop();
            return;
        }
        throttle(since, done, halt.get_token());
    };
    auto copied = dir.fd < 0 ? std::expected<void, int>(std::unexpected(errno))
                             : files::fileops::copy_tree(dir.fd, name, t.staged, &control);
    std::lock_guard lock(mutex_);
    if (copied) return true;
    // Stopped without the injected failure means cancelled, and the canceller removes the staged
    // tree.
    if (t.state != State::Sending || (stop.stop_requested() && !failing)) return false;
    if (failing) {
        t.fail_at_bytes.reset();
        // Shows progress no further than the failure point, though the tree copy may have passed
        // it within its last chunk.
        t.done = std::min(t.done, *fail_at);
        log("transfer " + short_hex(t.id) + ": failing once at " + std::to_string(*options_.fail_at) + " % as told");
    } else {
        log("transfer " + short_hex(t.id) + ": " + files::fileops::copy_error_text(copied.error()));
    }
    set_state(t, State::Failed);
    return false;
}

}  // namespace orvo_dev
