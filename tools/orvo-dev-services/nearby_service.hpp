#pragma once
// Nearby Send played on one machine: the collaboration runtime of two or more of the user's
// devices, each answering the window on a socket of its own. Transfers copy into a folder the
// receiving device approved, at a throttled rate, and claim their name without replacing.
#include "wire/nearby.hpp"

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvo_dev {

struct NearbyOptions {
    std::vector<std::string> devices;                               // in the order given
    std::vector<std::pair<std::string, std::filesystem::path>> destinations;  // device name, folder
    std::set<std::string> offline;
    std::optional<unsigned> fail_at;                                // percent, 0..100: the first transfer fails once there
    std::uint64_t rate = 20'000'000;                                // bytes per second
};

// "$XDG_RUNTIME_DIR/orvo/nearby"; nothing when the variable is unset or empty.
std::optional<std::filesystem::path> default_nearby_folder();

// The devices and their transfers without sockets: one request in, one reply out, for the device
// that asked. Transfers run on threads of their own.
class NearbyHub {
public:
    using Log = std::function<void(std::string_view line)>;

    // Refuses fewer than two devices, repeated names, and destinations or offline names of
    // devices not listed or folders that are not folders.
    static std::expected<std::unique_ptr<NearbyHub>, std::string> create(NearbyOptions options, Log log);
    ~NearbyHub();  // stops every transfer and removes what was staged
    NearbyHub(const NearbyHub&) = delete;
    NearbyHub& operator=(const NearbyHub&) = delete;

    wire::nearby::ReplyFrame handle(std::string_view device, const wire::nearby::RequestFrame& frame);
    // A frame that does not decode: refused under its number when the number can be read.
    wire::nearby::ReplyFrame refuse_undecodable(std::string_view device, std::string_view body,
                                                std::string_view why);

    const std::vector<std::string>& device_names() const { return names_; }

private:
    struct Device {
        std::string name;
        wire::nearby::Id id{};
        bool online = true;
        std::vector<std::pair<wire::nearby::Destination, std::filesystem::path>> destinations;
    };
    struct Transfer {
        wire::nearby::Id id{};
        std::string file_name;
        std::filesystem::path source;
        bool folder = false;
        std::string from, to;
        std::uint64_t done = 0, total = 0;
        wire::nearby::State state = wire::nearby::State::Offered;
        std::filesystem::path into;    // the chosen destination folder
        std::filesystem::path staged;  // hidden, beside the final name
        std::optional<std::uint64_t> fail_at_bytes;
        std::jthread worker;
    };

    NearbyHub(NearbyOptions options, std::vector<Device> devices, Log log);
    wire::nearby::Result status(const Device& me) const;
    wire::nearby::Result send(const Device& me, const wire::nearby::Send& r);
    wire::nearby::Result decide(const Device& me, const wire::nearby::Decide& r);
    wire::nearby::Result cancel(const Device& me, const wire::nearby::Cancel& r);
    wire::nearby::Result retry(const Device& me, const wire::nearby::Retry& r);

    const Device* device_named(std::string_view name) const;
    Transfer* transfer_of(const wire::nearby::Id& id);
    void set_state(Transfer& t, wire::nearby::State s);  // logs; the mutex is held
    void start(Transfer& t);                             // the mutex is held
    void run(Transfer& t, std::stop_token stop);
    // Copies into t.staged; false when stopped or failed (the state already set).
    bool copy_file(Transfer& t, std::stop_token stop);
    bool copy_folder(Transfer& t, std::stop_token stop);
    // Waits until `sent` bytes are due at the rate since `since`; false when stopped.
    bool throttle(std::chrono::steady_clock::time_point since, std::uint64_t sent, std::stop_token stop);
    void log(std::string_view line);

    NearbyOptions options_;
    std::vector<Device> devices_;
    std::vector<std::string> names_;
    Log log_;
    bool fail_pending_ = false;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::list<Transfer> transfers_;
    std::mutex log_mutex_;
};

// One listening socket per device, `<folder>/<Name>.sock`; each connection carries many numbered
// requests, each answered as it is handled.
class NearbyServer {
public:
    // Makes `folder` (0700) and binds every device's socket; a stale socket is replaced.
    static std::expected<std::unique_ptr<NearbyServer>, std::string> listen(const std::filesystem::path& folder,
                                                                            NearbyHub& hub, NearbyHub::Log log);
    ~NearbyServer();  // stops, joins every connection, removes the sockets
    NearbyServer(const NearbyServer&) = delete;
    NearbyServer& operator=(const NearbyServer&) = delete;

    void run();
    void stop() noexcept;  // safe from a signal handler and any thread

    std::filesystem::path socket_of(std::string_view device) const;
    const std::vector<std::filesystem::path>& sockets() const { return paths_; }

private:
    NearbyServer(NearbyHub& hub, NearbyHub::Log log) : hub_(hub), log_(std::move(log)) {}
    void serve(int fd, const std::string& device);

    NearbyHub& hub_;
    NearbyHub::Log log_;
    std::vector<std::filesystem::path> paths_;
    std::vector<ino_t> inodes_;
    std::vector<int> listen_fds_;
    int stop_fd_ = -1;
};

}  // namespace orvo_dev
