#pragma once
#include <mutex>
#include <optional>
#include <utility>

namespace files::app {

// Written once by a worker, taken by the UI thread. Shared with the worker, so a worker that
// outlives the window writes into memory that is still its own.
template <class T>
struct ResultSlot {
    std::mutex mutex;
    std::optional<T> value;
    void put(T v) {
        std::lock_guard l(mutex);
        value = std::move(v);
    }
    std::optional<T> take() {
        std::lock_guard l(mutex);
        return std::exchange(value, std::nullopt);
    }
};

}  // namespace files::app
