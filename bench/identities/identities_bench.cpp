// Loading a full trusted identity directory, against the least any reader must do with it.
//
// Writes a schema-2 directory of made-up people with real Ed25519 certificates, as close under
// the 131,072-byte bound as whole people allow (padded to the bound with trailing spaces), then
// alternates in one run:
//   load    load_identity_directory on the file (a fresh loader each time: read, parse, check
//           every key and name, verify every signature, sort);
//   floor   read the file, json::parse it with nlohmann and verify each certificate's signature
//           with OpenSSL (the signed bytes assembled by hand, each root key imported once);
//   reload  the same file through one IdentityDirectoryLoader that has read it before (the
//           refresh of an unchanged file: only the expiry filter runs).
// Prints the medians and the ratios load/floor (target 1.3 or less) and reload/load.
//
// Build: cmake --build build --target identities_bench
// Run:   build/bench/identities/identities_bench [ROUNDS]      (default 41 rounds)
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "identity_fixture.hpp"
#include "model/identities.hpp"
#include "temp_dir.hpp"

namespace oui = orvo_user_identity;
using Clock = std::chrono::steady_clock;

namespace {

std::string directory_near_bound(size_t& people, size_t& devices) {
    oui::TrustedIdentityProjectionV2 p;
    std::string last = oui::encode_json(p);
    for (unsigned i = 1;; ++i) {
        std::vector<oui::GovernedDeviceIdentityV2> devs;
        for (unsigned k = 0; k < 1 + i % 3; ++k) {
            std::optional<std::uint64_t> expires;
            if (k == 1) expires = 4'000'000'000'000'000'000ull;  // far ahead: kept
            devs.push_back(files::testing::signed_device(i, 100000 + i * 4 + k, "Device " + std::to_string(i) + "." + std::to_string(k),
                                                         {k == 0, k == 2, false, i % 5 == 0}, 1'700'000'000'000'000'000ull + i,
                                                         expires));
        }
        p.humans.push_back(files::testing::human(i, "Person " + std::to_string(i * 7919 % 1000), std::move(devs)));
        std::string next = oui::encode_json(p);
        if (next.size() > files::model::kMaxIdentityDirectoryBytes) {
            p.humans.pop_back();
            break;
        }
        last = std::move(next);
    }
    people = p.humans.size();
    devices = 0;
    for (const auto& h : p.humans) devices += h.devices.size();
    return last;
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void varint(std::string& out, std::uint64_t v) {
    do {
        std::uint8_t b = v & 0x7f;
        v >>= 7;
        out.push_back(char(v ? b | 0x80 : b));
    } while (v);
}

template <size_t N>
bool bytes_of(const nlohmann::json& a, std::array<std::uint8_t, N>& out) {
    if (!a.is_array() || a.size() != N) return false;
    for (size_t i = 0; i < N; ++i) out[i] = a[i].get<std::uint8_t>();
    return true;
}

// Parse and verify, nothing else: no point checks, no names, no order. Returns the certificates
// that verified.
size_t floor_pass(const std::filesystem::path& path) {
    const std::string bytes = read_all(path);
    const auto j = nlohmann::json::parse(bytes);
    size_t ok = 0;
    for (const auto& h : j.at("humans")) {
        std::array<std::uint8_t, 32> root{};
        bytes_of(h.at("root_public_key"), root);
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
            EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, root.data(), root.size()), EVP_PKEY_free);
        for (const auto& d : h.at("devices")) {
            const auto& c = d.at("certificate");
            std::array<std::uint8_t, 32> user{}, device{};
            std::array<std::uint8_t, 64> sig{};
            bytes_of(c.at("user_public_key"), user);
            bytes_of(c.at("device_public_key"), device);
            bytes_of(c.at("signature"), sig);
            std::string msg(oui::kDeviceCertDomain);
            msg.append(reinterpret_cast<const char*>(user.data()), 32);
            msg.append(reinterpret_cast<const char*>(device.data()), 32);
            const auto& label = c.at("device_label").get_ref<const std::string&>();
            varint(msg, label.size());
            msg += label;
            const auto& caps = c.at("capabilities");
            for (const char* k : {"can_own_workspaces", "can_admit_devices", "can_act_as_host", "can_read_all_workspaces"})
                msg.push_back(caps.at(k).get<bool>() ? 1 : 0);
            varint(msg, c.at("issued_at_ns").get<std::uint64_t>());
            if (c.contains("expires_at_ns")) {
                msg.push_back(1);
                varint(msg, c.at("expires_at_ns").get<std::uint64_t>());
            } else {
                msg.push_back(0);
            }
            std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
            if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
                EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), reinterpret_cast<const unsigned char*>(msg.data()),
                                 msg.size()) == 1)
                ++ok;
        }
    }
    return ok;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int rounds = std::max(5, argc > 1 ? std::atoi(argv[1]) : 41);
    files::testing::TempDir dir("identities-bench");
    const auto path = dir / "trusted-identities.json";
    size_t people = 0, devices = 0;
    std::string doc = directory_near_bound(people, devices);
    // The rest of the bound as trailing white space, which both sides read past.
    doc.resize(files::model::kMaxIdentityDirectoryBytes, ' ');
    dir.write("trusted-identities.json", doc);
    std::printf("directory: %zu bytes, %zu people, %zu certificates\n", doc.size(), people, devices);

    // Well past the file's change time, so the reloading loader may keep what it read.
    const std::uint64_t now = files::model::unix_now_ns() + 10'000'000'000ull;
    files::model::IdentityDirectoryLoader reloader;
    auto first = reloader.load(path, now);
    if (!first || first->persons.size() != people) {
        std::fprintf(stderr, "the directory did not load: %s\n", first ? "wrong people" : first.error().c_str());
        return 1;
    }
    if (floor_pass(path) != devices) {
        std::fprintf(stderr, "the floor did not verify every certificate\n");
        return 1;
    }

    std::vector<double> load, floor, reload;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        auto d = files::model::load_identity_directory(path, now);
        load.push_back(ms_since(t0));
        if (!d) return 1;
        t0 = Clock::now();
        if (floor_pass(path) != devices) return 1;
        floor.push_back(ms_since(t0));
        t0 = Clock::now();
        auto again = reloader.load(path, now);
        reload.push_back(ms_since(t0));
        if (!again) return 1;
    }
    if (reloader.parses() != 1) {
        std::fprintf(stderr, "the unchanged file was parsed %zu times\n", reloader.parses());
        return 1;
    }
    const double l = median(load), f = median(floor), re = median(reload);
    std::printf("load   median %.3f ms\nfloor  median %.3f ms\nreload median %.3f ms\n", l, f, re);
    std::printf("ratio load/floor   %.2f (target 1.3)\nratio reload/load  %.4f\n", l / f, re / l);
    return 0;
}
