// copy|move SOURCE FOLDER [--progress]: one transfer_item, as the window runs it, timed inside the
// process. With --progress it reports bytes and entries into atomics and carries a stop token, as
// the window's worker does; without, it passes no control at all.
// Prints the nanoseconds the transfer took and the final path.
// overhead SOURCE FOLDER PAIRS: copies with and without progress alternately (which goes first
// alternates too), removing and syncing between runs untimed; prints the median of the pairs'
// ratios (with / without) and its quartiles, the median times in nanoseconds, and the time the
// callbacks of one copy take by themselves (their count times the cost of a call, measured over a
// million calls), which the noise of a shared machine cannot hide.
#include "fileops/transfer.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <vector>
#include <cstdio>
#include <cstring>
#include <stop_token>

using namespace files::fileops;

namespace {

struct Progress {
    std::stop_source stop;
    std::atomic<std::uint64_t> bytes{0}, entries{0};
    TransferControl control;
    Progress() {
        control.stop = stop.get_token();
        control.on_bytes = [this](std::uint64_t n) { bytes.fetch_add(n, std::memory_order_relaxed); };
        control.on_entry = [this] { entries.fetch_add(1, std::memory_order_relaxed); };
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[size_t(q * double(v.size() - 1) + 0.5)];
}

int overhead(const char* source, const char* folder, int pairs) {
    std::vector<double> with, without, ratios;
    std::uint64_t byte_calls = 0, entry_calls = 0;
    for (int i = 0; i < pairs; ++i) {
        double t[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            bool progress = (i + k) % 2 == 0;
            Progress p;
            std::uint64_t calls = 0;
            auto on_bytes = p.control.on_bytes;
            if (progress)
                p.control.on_bytes = [&](std::uint64_t n) { ++calls, on_bytes(n); };
            auto t0 = std::chrono::steady_clock::now();
            auto r = transfer_item(source, folder, TransferMode::Copy, progress ? &p.control : nullptr);
            double ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now() - t0).count());
            if (!r || !remove_path(*r)) {
                std::fprintf(stderr, "%s\n", r ? "cannot remove the copy" : r.error().c_str());
                return 1;
            }
            ::sync();
            t[progress ? 0 : 1] = ns;
            if (progress) byte_calls = calls, entry_calls = p.entries.load();
        }
        with.push_back(t[0]);
        without.push_back(t[1]);
        ratios.push_back(t[0] / t[1]);
    }
    // The callbacks alone, called as the copy calls them.
    Progress p;
    constexpr int kCalls = 1000000;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) p.control.on_entry();
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) p.control.on_bytes(4096);
    auto t2 = std::chrono::steady_clock::now();
    double entry_ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()) / kCalls;
    double bytes_ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(t2 - t1).count()) / kCalls;
    double callbacks_ns = double(entry_calls) * entry_ns + double(byte_calls) * bytes_ns;
    std::printf("%.5f %.5f %.5f %.0f %.0f %.0f %llu %llu\n", median(ratios), quantile(ratios, 0.25),
                quantile(ratios, 0.75), median(with), median(without), callbacks_ns,
                (unsigned long long)entry_calls, (unsigned long long)byte_calls);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "overhead") == 0) return overhead(argv[2], argv[3], std::atoi(argv[4]));
    if (argc < 4 || (std::strcmp(argv[1], "copy") != 0 && std::strcmp(argv[1], "move") != 0)) {
        std::fprintf(stderr, "usage: %s copy|move SOURCE FOLDER [--progress]\n", argv[0]);
        return 2;
    }
    auto mode = std::strcmp(argv[1], "copy") == 0 ? TransferMode::Copy : TransferMode::Move;
    bool progress = argc > 4 && std::strcmp(argv[4], "--progress") == 0;

    Progress p;
    auto t0 = std::chrono::steady_clock::now();
    auto r = transfer_item(argv[2], argv[3], mode, progress ? &p.control : nullptr);
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
    }
    std::printf("%lld %s\n", static_cast<long long>(ns), r->c_str());
    if (progress) std::fprintf(stderr, "%llu bytes, %llu entries\n", (unsigned long long)p.bytes.load(),
                               (unsigned long long)p.entries.load());
    return 0;
}
