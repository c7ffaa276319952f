#pragma once
// Work that runs on a thread of its own so the window stays live: it reports progress, can be
// stopped, and leaves its outcome once for the window to take at its next update.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

namespace files::command {

template <class Progress, class Outcome>
class BackgroundJob {
public:
    using Clock = std::chrono::steady_clock;
    using Report = std::function<void(const Progress&)>;
    using Work = std::function<Outcome(std::stop_token, const Report&)>;

    // `wake` is called from the worker (at most ten times a second, and once at the end) so the
    // window takes progress and the outcome on its own thread.
    BackgroundJob(Work work, std::function<void()> wake, Progress initial = {}) : progress_(std::move(initial)) {
        worker_ = std::jthread([this, work = std::move(work), wake = std::move(wake)](std::stop_token stop) {
            auto last_wake = Clock::now() - std::chrono::seconds(1);
            Report report = [&](const Progress& p) {
                bool due = false;
                {
                    std::lock_guard lock(mutex_);
                    progress_ = p;
                    auto now = Clock::now();
                    if (now - last_wake >= std::chrono::milliseconds(100)) {
                        last_wake = now;
                        due = true;
                    }
                }
                if (due && wake) wake();
            };
            Outcome out = work(stop, report);
            {
                std::lock_guard lock(mutex_);
                outcome_ = std::move(out);
                done_ = true;
            }
            if (wake) wake();
        });
    }
    ~BackgroundJob() {  // stops and joins
        worker_.request_stop();
        if (worker_.joinable()) worker_.join();
    }
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    Progress progress() const {
        std::lock_guard lock(mutex_);
        return progress_;
    }
    // The outcome once, when the worker has finished.
    std::optional<Outcome> take_outcome() {
        std::lock_guard lock(mutex_);
        return std::exchange(outcome_, std::nullopt);
    }
    bool finished() const {
        std::lock_guard lock(mutex_);
        return done_;
    }
    void cancel() {
        cancel_requested_ = true;
        worker_.request_stop();
    }
    bool cancel_requested() const { return cancel_requested_; }
    Clock::time_point started() const { return started_; }

private:
    Clock::time_point started_ = Clock::now();
    bool cancel_requested_ = false;
    mutable std::mutex mutex_;
    Progress progress_;
    std::optional<Outcome> outcome_;
    bool done_ = false;
    std::jthread worker_;  // last: it starts after everything it uses
};

}  // namespace files::command
