// Keep Offline on every file of a workspace folder, as the window runs it: the command from the
// menu, the writes, the status and the read-back of the written entries' attributes that shows
// the service's answer. Prints the blocked time of each round in milliseconds, one per line.
//
// Usage: availability_bench FOLDER [ROUNDS]   (FOLDER must be listed in ORVO_WORKSPACE_ROOTS)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "files_app/files_app.hpp"
#include "i18n/i18n.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: availability_bench FOLDER [ROUNDS]\n");
        return 2;
    }
    int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
    auto w = files::app::FileExplorerWidget::create(files::app::StartupMode::Screenshot);
    w->navigate_to(argv[1]);
    const auto n = w->listing().entries.size();
    if (n == 0 || !w->listing().entries.front().attrs().availability) {
        std::fprintf(stderr, "no workspace entries with availability in %s\n", argv[1]);
        return 1;
    }
    for (int r = 0; r < rounds; ++r) {
        w->selection_mut().select_all(n);
        auto t0 = std::chrono::steady_clock::now();
        w->push_command(files::app::cmd::KeepOffline{});
        w->drain_commands();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        auto want = files::i18n::tr_args("files-keeping-offline", files::i18n::MessageArgs().set("count", n));
        if (w->status_message() != want) {
            std::fprintf(stderr, "unexpected status: %s\n", w->status_message().value_or("").c_str());
            return 1;
        }
        std::printf("%.3f\n", ms);
    }
    // Where the time goes: the writes, the read-back of the written entries, and for comparison
    // the whole folder's refresh, which the periodic refresh does later.
    if (std::getenv("AVAILABILITY_BENCH_PARTS")) {
        std::vector<std::size_t> all(n);
        for (std::size_t i = 0; i < n; ++i) all[i] = i;
        auto t0 = std::chrono::steady_clock::now();
        auto outcome = files::model::apply_availability(files::model::AvailabilityOp::KeepOffline,
                                                        w->listing().entries, all,
                                                        files::model::AttributePort::system());
        auto t1 = std::chrono::steady_clock::now();
        files::model::refresh_entries(w->listing_mut(), outcome.written);
        auto t2 = std::chrono::steady_clock::now();
        w->listing_mut().next_refresh = t2;
        w->refresh_silently(t2);
        auto t3 = std::chrono::steady_clock::now();
        auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
        std::fprintf(stderr, "writes %.1f ms, read-back %.1f ms (the whole folder's refresh: %.1f ms)\n",
                     ms(t0, t1), ms(t1, t2), ms(t2, t3));
    }
    return 0;
}
