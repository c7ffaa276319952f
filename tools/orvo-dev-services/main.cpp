// orvo-dev-services: plays the identity and share services on one machine, for trying the
// window's sharing without the desktop's own services.
#include "identities.hpp"
#include "nearby_service.hpp"
#include "received_service.hpp"
#include "share_service.hpp"

#include <safe_io/private_folder.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Printed after every usage error and for --help. It describes the first three commands in detail.
constexpr const char* kUsage =
    "usage:\n"
    "  orvo-dev-services identities --out FILE [--now-ns N]\n"
    "  orvo-dev-services share --workspace DIR [--socket PATH] [--refuse CODE] [--delay-ms N] [--silent]\n"
    "  orvo-dev-services nearby --device NAME --device NAME [--device NAME ...] --destination NAME=DIR\n"
    "                    [--destination NAME=DIR ...] [--offline NAME] [--fail-at PERCENT] [--rate BYTES_PER_S]\n"
    "  orvo-dev-services received --location PATH [--not-ready] [--refuse CODE] [--silent] [--name fs]\n"
    "\n"
    "identities  writes a signed trusted identity directory of made-up people (schema 2)\n"
    "share       serves the share service for the workspace folder DIR until SIGINT or SIGTERM;\n"
    "            CODE is one of UnsupportedVersion, InvalidRequest, RecordNotFound, LimitReached,\n"
    "            FrameTooLarge, Internal\n"
    "nearby      plays the collaboration runtime of the user's devices, each answering on\n"
    "            $XDG_RUNTIME_DIR/orvo/nearby/NAME.sock, until SIGINT or SIGTERM; a device saves\n"
    "            what it accepts into its --destination folders; --fail-at fails the first\n"
    "            accepted transfer once there; --rate throttles copies (default 20000000)\n";

// Exit status 2 marks a bad command line. The commands use 1 for failures at run time.
int usage_error(const std::string& why) {
    std::cerr << "orvo-dev-services: " << why << "\n\n" << kUsage;
    return 2;
}

// Accepts only decimal digits, with no sign or spaces. At most 20 characters are allowed, the
// length of UINT64_MAX. The check runs before each multiply: "18446744073709551615" passes, while
// "18446744073709551616" fails on its last digit because 1844674407370955161 exceeds (UINT64_MAX -
// 6) / 10. On failure, `out` is left unchanged.
bool parse_u64(std::string_view s, std::uint64_t& out) {
    if (s.empty() || s.size() > 20) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        std::uint64_t d = std::uint64_t(c - '0');
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

// Wall-clock nanoseconds since the Unix epoch. A clock set before the epoch gives 0.
std::uint64_t now_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec < 0 ? 0 : std::uint64_t(ts.tv_sec) * 1'000'000'000ULL + std::uint64_t(ts.tv_nsec);
}

// Options may come in any order, and a later one overrides an earlier one. A flag given last
// without its value falls through to "unknown argument". With a fixed --now-ns, the written file
// repeats exactly from run to run.
int identities(const std::vector<std::string_view>& args) {
    std::optional<std::filesystem::path> out;
    std::uint64_t now = now_ns();
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--out" && i + 1 < args.size()) out = std::filesystem::path(args[++i]);
        else if (args[i] == "--now-ns" && i + 1 < args.size()) {
            if (!parse_u64(args[++i], now)) return usage_error("--now-ns takes nanoseconds since the Unix epoch");
        } else return usage_error("unknown argument " + std::string(args[i]));
    }
    if (!out) return usage_error("identities needs --out FILE");
    auto projection = orvo_dev::made_up_identities(now);
    if (auto w = orvo_dev::write_identities(*out, projection); !w) {
        std::cerr << "orvo-dev-services: " << w.error() << '\n';
        return 1;
    }
    // Prints the absolute path, so the suggested environment variable works from any directory.
    std::cout << "Wrote " << projection.humans.size() << " people to " << out->string() << ":\n"
              << orvo_dev::describe(projection, now)
              << "Start the window with ORVO_TRUSTED_IDENTITIES=" << std::filesystem::absolute(*out).string() << '\n';
    return 0;
}

// The only route from the signal handler to the server. It is set once the server listens and
// cleared before `reset()` destroys the server.
orvo_dev::ShareServer* g_server = nullptr;

// The handler only forwards to `stop()`, which ends the blocking `run()` below.
extern "C" void on_signal(int) {
    if (g_server) g_server->stop();
}

// Prefixes local HH:MM:SS; if `localtime_r` fails, the stamp stays empty. `std::endl` flushes each
// line, so output appears at once even when piped.
void print_line(std::string_view line) {
    std::time_t t = std::time(nullptr);
    char stamp[16] = "";
    std::tm tm{};
    if (::localtime_r(&t, &tm)) std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
    std::cout << stamp << ' ' << line << std::endl;
}

int share(const std::vector<std::string_view>& args) {
    std::optional<std::filesystem::path> workspace, socket;
    orvo_dev::ShareServiceOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        bool has_value = i + 1 < args.size();
        if (args[i] == "--workspace" && has_value) workspace = std::filesystem::path(args[++i]);
        else if (args[i] == "--socket" && has_value) socket = std::filesystem::path(args[++i]);
        else if (args[i] == "--refuse" && has_value) {
            options.refuse = orvo_dev::parse_refusal(args[++i]);
            if (!options.refuse) return usage_error("unknown refusal " + std::string(args[i]));
        } else if (args[i] == "--delay-ms" && has_value) {
            std::uint64_t ms = 0;
            if (!parse_u64(args[++i], ms) || ms > 86'400'000) return usage_error("--delay-ms takes 0 to 86400000");
            options.delay = std::chrono::milliseconds(ms);
        } else if (args[i] == "--silent") options.silent = true;
        else return usage_error("unknown argument " + std::string(args[i]));
    }
    if (!workspace) return usage_error("share needs --workspace DIR");
    // Turns the workspace into an absolute, normalized path without a trailing separator. For
    // example, "ws/" becomes "/home/u/ws/" and then "/home/u/ws"; "/" itself stays as it is.
    std::error_code ec;
    auto root = std::filesystem::absolute(*workspace, ec);
    if (ec) return usage_error("bad workspace path: " + ec.message());
    root = root.lexically_normal();
    if (root.has_filename() == false && root != root.root_path()) root = root.parent_path();
    // Without --socket, the default location depends on XDG_RUNTIME_DIR, and its folder is made
    // private before listening.
    if (!socket) {
        socket = orvo_dev::default_socket_path();
        if (!socket) return usage_error("XDG_RUNTIME_DIR is not set: give --socket PATH");
        if (auto p = safe_io::ensure_private_folder(socket->parent_path()); !p) {
            std::cerr << "orvo-dev-services: " << socket->parent_path().string() << ": " << std::strerror(p.error())
                      << '\n';
            return 1;
        }
    } else {
        socket = std::filesystem::absolute(*socket, ec);
        if (ec) return usage_error("bad socket path: " + ec.message());
        // Folders made here are private; folders already there are left as they are.
        std::filesystem::path made;
        // Creates each ancestor in turn: for /tmp/a/s.sock it tries "/", "/tmp" and "/tmp/a".
        // Ancestors that already exist report EEXIST and are accepted. The 0700 mode is still
        // reduced by the umask.
        for (const auto& part : socket->parent_path()) {
            made /= part;
            if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
                std::cerr << "orvo-dev-services: " << made.string() << ": " << std::strerror(errno) << '\n';
                return 1;
            }
        }
    }

    // The server listens before the workspace is prepared, and `prepare_workspace` is given the
    // socket path. Its count is the number of files that received a record id.
    auto server = orvo_dev::ShareServer::listen(*socket, root, options, print_line);
    if (!server) {
        std::cerr << "orvo-dev-services: " << server.error() << '\n';
        return 1;
    }
    auto given = orvo_dev::prepare_workspace(root, *socket);
    if (!given) {
        std::cerr << "orvo-dev-services: " << given.error() << '\n';
        return 1;  // the server's destructor removes the socket
    }
    // Handlers are installed only once `g_server` points at a live server. Until then, SIGINT and
    // SIGTERM keep their default action and end the process.
    g_server = server->get();
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);

    // Silence takes precedence over a refusal in the printed mode, matching the order of the
    // checks.
    std::string mode = options.silent ? "never answering" : options.refuse ? "refusing with " + std::string(wire::name(*options.refuse)) : "answering";
    if (options.delay.count() > 0) mode += " after " + std::to_string(options.delay.count()) + " ms";
    print_line("share service for " + root.string() + " on " + socket->string() + " (" + mode + "); " +
               std::to_string(*given) + " file(s) got a record id; Ctrl+C stops it");
    (*server)->run();
    // `g_server` is cleared before the server is destroyed, so a late signal finds null instead of
    // a dead object.
    g_server = nullptr;
    server->reset();
    print_line("stopped; socket removed");
    return 0;
}

orvo_dev::NearbyServer* g_nearby = nullptr;

extern "C" void on_nearby_signal(int) {
    if (g_nearby) g_nearby->stop();
}

// Each --device and --destination option adds to a list, and --offline names go into a set.
// `fail_at` stays unset unless --fail-at is given, so 0 remains distinct from "no failure".
int nearby(const std::vector<std::string_view>& args) {
    orvo_dev::NearbyOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        bool has_value = i + 1 < args.size();
        if (args[i] == "--device" && has_value) options.devices.emplace_back(args[++i]);
        else if (args[i] == "--destination" && has_value) {
            std::string_view v = args[++i];
            auto eq = v.find('=');
            // Rejects a missing '=', an empty name ("=dir") and an empty folder ("name="). The
            // split is at the first '=', so "a=b=c" gives device "a" and folder "b=c".
            if (eq == std::string_view::npos || eq == 0 || eq + 1 == v.size())
                return usage_error("--destination takes NAME=DIR");
            options.destinations.emplace_back(std::string(v.substr(0, eq)), std::filesystem::path(v.substr(eq + 1)));
        } else if (args[i] == "--offline" && has_value) options.offline.emplace(args[++i]);
        else if (args[i] == "--fail-at" && has_value) {
            std::uint64_t pct = 0;
            if (!parse_u64(args[++i], pct) || pct > 100) return usage_error("--fail-at takes 0 to 100");
            options.fail_at = unsigned(pct);
        } else if (args[i] == "--rate" && has_value) {
            // `parse_u64` writes straight into `options.rate`. A rate of 0 is rejected separately.
            if (!parse_u64(args[++i], options.rate) || options.rate == 0) return usage_error("--rate takes bytes per second, above 0");
        } else return usage_error("unknown argument " + std::string(args[i]));
    }
    auto hub = orvo_dev::NearbyHub::create(options, print_line);
    // Complaints from the hub about the option set are reported as usage errors, exiting with 2.
    if (!hub) return usage_error(hub.error());
    auto folder = orvo_dev::default_nearby_folder();
    if (!folder) return usage_error("XDG_RUNTIME_DIR is not set");
    // The server is built from the hub. Teardown below destroys the server first and the hub
    // afterwards.
    auto server = orvo_dev::NearbyServer::listen(*folder, **hub, print_line);
    if (!server) {
        std::cerr << "orvo-dev-services: " << server.error() << '\n';
        return 1;
    }
    g_nearby = server->get();
    struct sigaction sa{};
    sa.sa_handler = on_nearby_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);

    // One line per device gives the socket value to export. Every --destination with a matching
    // name is appended, so a device may list several folders.
    for (const auto& name : (*hub)->device_names()) {
        std::string line = name + (options.offline.contains(name) ? " (offline)" : "") + ": ORVO_COLLAB_SOCKET=" +
                           (*server)->socket_of(name).string();
        for (const auto& [device, dir] : options.destinations)
            if (device == name) line += " saves to " + std::filesystem::absolute(dir).lexically_normal().string();
        print_line(line);
    }
    print_line("nearby runtime at " + std::to_string(options.rate) + " bytes/s" +
               (options.fail_at ? ", failing the first transfer once at " + std::to_string(*options.fail_at) + " %" : "") +
               "; Ctrl+C stops it");
    (*server)->run();
    g_nearby = nullptr;
    server->reset();
    hub->reset();
    print_line("stopped; sockets removed");
    return 0;
}

orvo_dev::ReceivedServer* g_received = nullptr;

extern "C" void on_received_signal(int) {
    if (g_received) g_received->stop();
}

// The socket name is limited to "orvo-fs" (the default) or "fs", and `prepare_portal_socket`
// derives the socket from it. --not-ready and --silent only flip the options passed to the server.
int received(const std::vector<std::string_view>& args) {
    std::optional<std::filesystem::path> location;
    std::string name = "orvo-fs";
    orvo_dev::ReceivedServiceOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        bool has_value = i + 1 < args.size();
        if (args[i] == "--location" && has_value) location = std::filesystem::path(args[++i]);
        else if (args[i] == "--refuse" && has_value) {
            options.refuse = orvo_dev::parse_received_refusal(args[++i]);
            if (!options.refuse) return usage_error("unknown refusal " + std::string(args[i]));
        } else if (args[i] == "--name" && has_value) {
            name = std::string(args[++i]);
            if (name != "orvo-fs" && name != "fs") return usage_error("--name takes orvo-fs or fs");
        } else if (args[i] == "--not-ready") options.ready = false;
        else if (args[i] == "--silent") options.silent = true;
        else return usage_error("unknown argument " + std::string(args[i]));
    }
    // An empty --location value counts as missing.
    if (!location || location->empty()) return usage_error("received needs --location PATH");
    std::error_code ec;
    options.location = std::filesystem::absolute(*location, ec);
    if (ec) return usage_error("bad location: " + ec.message());
    auto socket = orvo_dev::prepare_portal_socket(name);
    if (!socket) {
        std::cerr << "orvo-dev-services: " << socket.error() << '\n';
        return 1;
    }
    auto server = orvo_dev::ReceivedServer::listen(*socket, options, print_line);
    if (!server) {
        std::cerr << "orvo-dev-services: " << server.error() << '\n';
        return 1;
    }
    g_received = server->get();
    struct sigaction sa{};
    sa.sa_handler = on_received_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);

    // Silence takes precedence over a refusal, and a refusal over admitting. The readiness note
    // only appears when files are admitted.
    std::string mode = options.silent   ? "never answering"
                       : options.refuse ? "refusing with " + std::string(wire::name(*options.refuse))
                                        : "admitting to " + options.location.string() +
                                              (options.ready ? " (ready)" : " (mount starting)");
    print_line("received-file service on " + socket->string() + " (" + mode + "); Ctrl+C stops it");
    (*server)->run();
    // Cleared before the server is destroyed, as with the other commands.
    g_received = nullptr;
    server->reset();
    print_line("stopped; socket removed");
    return 0;
}

}  // namespace

// Only the first argument selects the command, so --help is recognized there alone. With no
// arguments, usage goes to standard output and the exit status is 2. With --help, the exit status
// is 0.
int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::cout << kUsage;
        return args.empty() ? 2 : 0;
    }
    std::string_view command = args[0];
    args.erase(args.begin());
    if (command == "identities") return identities(args);
    if (command == "share") return share(args);
    if (command == "nearby") return nearby(args);
    if (command == "received") return received(args);
    return usage_error("unknown command " + std::string(command));
}
