// list DIR: load_folder (read, hide, sort by Name), once (whole-process timing by the script).
// refresh DIR ITERATIONS: the silent refresh of an unchanged folder, as it runs and with every
// attribute read; prints ns per pass.
// memory DIR: heap and vector bytes the loaded entries hold, per entry.
#include "model/listing.hpp"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace files::model;

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "list") == 0) {
        // Exactly what opening a folder does: the default listing hides and sorts by Name.
        Listing l;
        load_folder(l, argv[2]);
        if (l.load_error) return 1;
        std::printf("%zu\n", l.entries.size());
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "memory") == 0) {
        Listing l;
        l.show_hidden = true;
        guess_mime_type(std::string_view("warm.txt"));  // the type table is the process's, not the entries'
        auto in_use = [] {
            struct mallinfo2 m = mallinfo2();
            return m.uordblks + m.hblkhd;  // small chunks and mapped ones (the entry array)
        };
        size_t before = in_use();
        load_folder(l, argv[2]);
        if (l.load_error || l.entries.empty()) return 1;
        l.entries.shrink_to_fit();
        size_t after = in_use();
        std::printf("%zu %zu %zu\n", (after - before) / l.entries.size(), sizeof(FolderEntry), l.entries.size());
        return 0;
    }
    if (argc >= 4 && std::strcmp(argv[1], "refresh") == 0) {
        Listing l;
        load_folder(l, argv[2]);
        if (l.load_error) return 1;
        int n = std::max(8, std::atoi(argv[3]));
        std::vector<size_t> selected = {0, 1};
        size_t docs = 0;
        for (const auto& e : l.entries) docs += bool(e.attrs().availability) + bool(e.attrs().share) + bool(e.attrs().history);
        // As the window runs it (seven of eight refreshes answered by the stamp), then with every
        // pass forced to read all attributes, as after a change time too fresh to trust.
        std::vector<long long> steady, full;
        for (int pass = 0; pass < 2; ++pass) {
            auto& ns = pass == 0 ? steady : full;
            for (int i = 0; i < n; ++i) {
                if (pass == 1) l.stamp.valid = false;
                auto t0 = std::chrono::steady_clock::now();
                auto out = refresh_listing(l, selected, 0);
                auto t1 = std::chrono::steady_clock::now();
                if (out.changed) return 2;
                ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
            }
        }
        long long steady_sum = 0;
        for (auto v : steady) steady_sum += v;
        std::sort(steady.begin(), steady.end());
        std::sort(full.begin(), full.end());
        // median and mean of the steady passes, median of the full ones
        std::printf("%lld %lld %lld %zu %zu\n", steady[steady.size() / 2], steady_sum / (long long)steady.size(),
                    full[full.size() / 2], l.entries.size(), docs);
        return 0;
    }
    std::fprintf(stderr, "usage: listing_bench list DIR | refresh DIR ITERATIONS\n");
    return 64;
}
