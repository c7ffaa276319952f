#pragma once
// The window's one connection to the local collaboration runtime: numbered request frames out,
// numbered reply frames back in any order, carried on a thread of its own.
#include <wire/nearby.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace runtime_collab {

// ORVO_COLLAB_SOCKET when set and not empty, else $XDG_RUNTIME_DIR/orvo/collab; empty when neither.
std::filesystem::path socket_path();

class Runtime {
public:
    // `wake` is called from the I/O thread whenever a reply is ready to take.
    explicit Runtime(std::function<void()> wake, std::filesystem::path socket = socket_path(),
                     std::chrono::milliseconds limit = std::chrono::seconds(30));
    ~Runtime();  // stops its thread at once, never waits on the peer
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Never blocks the caller. Without a runtime, on a broken connection, a bad frame from the
    // peer or no reply within the limit, the request is answered with an error text; the next
    // request after a failure connects again.
    void send(wire::nearby::RequestFrame request);
    // Every request gets exactly one reply; a peer reply whose number is not pending is dropped.
    std::vector<wire::nearby::ReplyFrame> take_replies();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace runtime_collab
