// extract ARCHIVE DESTINATION | compress DESTINATION SOURCE...: one extract_archive or
// compress_to_zip as the window's worker runs it (progress into atomics, a stop token).
// Prints the nanoseconds it took and the result's size (files written, or the archive's path).
// browse ARCHIVE [INNER...]: the window's load of the archive's top, then of each inner folder in
// turn from the kept index. Prints the nanoseconds and entries of each load.
#include "fileops/archive.hpp"
#include "model/listing.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>
#include <stop_token>
#include <vector>

using namespace files::fileops;

namespace {

int browse(const std::filesystem::path& archive, std::span<char*> inner) {
    files::model::Listing listing;
    auto load = [&](const std::filesystem::path& target) {
        auto t0 = std::chrono::steady_clock::now();
        files::model::load_folder(listing, target);
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
        if (listing.load_error) {
            std::fprintf(stderr, "%s\n", listing.load_error->c_str());
            return false;
        }
        std::printf("%lld %zu\n", static_cast<long long>(ns), listing.entries.size());
        return true;
    };
    if (!load(archive)) return 1;
    for (const char* folder : inner)
        if (!load(archive / folder)) return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "browse") == 0) return browse(argv[2], std::span(argv + 3, argv + argc));
    bool extract = argc == 4 && std::strcmp(argv[1], "extract") == 0;
    bool compress = argc >= 4 && std::strcmp(argv[1], "compress") == 0;
    if (!extract && !compress) {
        std::fprintf(stderr,
                     "usage: %s extract ARCHIVE DESTINATION | compress DESTINATION SOURCE... | browse ARCHIVE [INNER...]\n",
                     argv[0]);
        return 2;
    }
    std::stop_source stop;
    std::atomic<std::uint64_t> members{0}, bytes{0};
    ArchiveControl control{stop.get_token(), [&](const ArchiveProgress& p) {
                               members.store(p.members_done, std::memory_order_relaxed);
                               bytes.store(p.bytes_done, std::memory_order_relaxed);
                           }};
    auto t0 = std::chrono::steady_clock::now();
    if (extract) {
        auto r = extract_archive(argv[2], argv[3], &control);
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
        if (!r) {
            std::fprintf(stderr, "%s\n", r.error().c_str());
            return 1;
        }
        std::printf("%lld %zu\n", static_cast<long long>(ns), r->size());
        return 0;
    }
    std::vector<std::filesystem::path> sources(argv + 3, argv + argc);
    auto r = compress_to_zip(sources, argv[2], &control);
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
    }
    std::printf("%lld %s\n", static_cast<long long>(ns), r->c_str());
    return 0;
}
