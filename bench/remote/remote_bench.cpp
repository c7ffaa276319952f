// A 60 MiB download from a real Apache over HTTPS: files::remote::download against the curl tool,
// alternately, in one run.
//
// The test fixture's Apache (tests/support/apache_fixture.hpp) serves a 60 MiB file of random
// bytes; each round downloads it once with
//   ours   files::remote::download into an empty folder (configuration built from the stored
//          account, Basic auth, TLS verified against the fixture's CA, the file claimed by name);
//   curl   `curl -s -o FILE --cacert CA -u alice:PASS URL` as a child process (its start, about
//          5 ms here, is part of its time).
// Prints each round, the medians and the ratio ours/curl (target 1.1 or less), and our peak RSS
// growth during a download (peak reset through /proc/self/clear_refs before each one): a client
// that streams stays flat, one that buffers the body grows by 60 MiB.
//
// Needs apache2-bin, apache2-utils, openssl and curl (scripts/deps.sh).
// Build: cmake --build build -j 2 --target remote_bench
// Run:   build/bench/remote/remote_bench [ROUNDS]      (default 7 rounds)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "apache_fixture.hpp"
#include "received_shares/remote_dav.hpp"
#include "remote_accounts.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kBytes = 60ull << 20;
constexpr double kTarget = 1.1;
constexpr long kFlatKiB = 8 << 10;  // what "flat" allows: buffers, TLS state, the allocator's slack

// A field of /proc/self/status in KiB.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

bool reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    return static_cast<bool>(out.flush());
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    if (rounds < 1) rounds = 1;

    auto started = files::testing::ApacheFixture::start({.big_file_bytes = kBytes});
    if (!started) {
        std::fprintf(stderr, "cannot start Apache: %s\n", started.error().c_str());
        return 2;
    }
    auto& server = **started;
    files::testing::TempDir work("files-remote-bench");
    auto root = work.path() / "orvo-accounts";
    files::testing::write_remote_account(
        root, {.id = "bench", .kind = "webdav", .server_url = server.plain_base(), .secret = server.password()});
    ::setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);
    auto config = files::remote::build_config(*accounts::AccountId::parse("bench"), root);
    if (!config) {
        std::fprintf(stderr, "build_config failed: %s\n", config.error().detail.c_str());
        return 1;
    }
    const std::string url = server.plain_base() + "big.bin";
    auto ours_dir = work.path() / "ours";
    auto curl_file = work.path() / "curl.bin";
    fs::create_directories(ours_dir);

    std::vector<double> ours, theirs;
    long worst_growth = 0;
    bool peak_known = true;
    for (int i = 0; i < rounds; ++i) {
        fs::remove(ours_dir / "big.bin");
        peak_known = reset_peak() && peak_known;
        long rss_before = status_kib("VmRSS");
        auto t0 = Clock::now();
        auto got = files::remote::download(*config, url, ours_dir);
        double t_ours = ms_since(t0);
        long growth = status_kib("VmHWM") - rss_before;
        if (!got) {
            std::fprintf(stderr, "download failed (kind %d): %s\n", static_cast<int>(got.error().kind),
                         got.error().detail.c_str());
            return 1;
        }
        if (fs::file_size(*got) != kBytes) {
            std::fprintf(stderr, "download has %ju bytes, not %ju\n", static_cast<std::uintmax_t>(fs::file_size(*got)),
                         static_cast<std::uintmax_t>(kBytes));
            return 1;
        }
        worst_growth = std::max(worst_growth, growth);

        fs::remove(curl_file);
        t0 = Clock::now();
        auto r = files::testing::apache_detail::run(
            {"curl", "-s", "-o", curl_file.string(), "--cacert", server.ca_file().string(), "-u",
             "alice:" + server.password(), url},
            work.path() / "curl.log");
        double t_curl = ms_since(t0);
        if (!r || fs::file_size(curl_file) != kBytes) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        ours.push_back(t_ours);
        theirs.push_back(t_curl);
        std::printf("round %d: ours %.1f ms, curl %.1f ms, our peak RSS growth %ld KiB\n", i + 1, t_ours, t_curl,
                    growth);
    }
    double mo = median(ours), mc = median(theirs);
    double ratio = mo / mc;
    std::printf("\n60 MiB download over HTTPS from Apache, %d rounds\n", rounds);
    std::printf("  ours (files::remote::download)  median %8.1f ms  %6.0f MiB/s\n", mo, 60.0 / (mo / 1000));
    std::printf("  curl -s -o                      median %8.1f ms  %6.0f MiB/s\n", mc, 60.0 / (mc / 1000));
    std::printf("  ratio ours/curl %.3f (target %.1f or less): %s\n", ratio, kTarget, ratio <= kTarget ? "met" : "NOT met");
    if (peak_known)
        std::printf("  our worst peak RSS growth during a download: %ld KiB (flat: under %ld KiB): %s\n", worst_growth,
                    kFlatKiB, worst_growth < kFlatKiB ? "flat" : "NOT flat");
    else
        std::printf("  peak RSS unknown: /proc/self/clear_refs is not writable here\n");
    return 0;
}
