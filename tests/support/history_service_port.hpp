#pragma once
// A sync service played behind an attribute port: values and refusals per attribute name, answers
// written while a request is being set (as the service does inside the call), and a latch that
// holds calls until the test lets them go. Safe to call from worker threads.
#include "model/attribute_port.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace files::testing {

class HistoryServicePort final : public model::AttributePort {
public:
    struct Write {
        std::string target;  // the path, or "fd"
        std::string name;
        std::string value;
    };

    void put(const std::string& name, std::string value) {
        std::lock_guard l(m_);
        values_[name] = std::move(value);
    }
    // Every call on the name fails with err (get and set).
    void refuse(const std::string& name, int err) {
        std::lock_guard l(m_);
        errors_[name] = err;
    }
    // Runs inside a successful set, before it returns: may put() answers.
    void on_set(std::function<void(const std::string& name, const std::string& value)> fn) {
        std::lock_guard l(m_);
        on_set_ = std::move(fn);
    }
    // Calls on names starting with a held prefix (every call for "") wait until release();
    // wait_entered() counts every call that reached the port.
    void hold(std::string prefix = "") {
        std::lock_guard l(m_);
        held_.push_back(std::move(prefix));
    }
    void release() {
        {
            std::lock_guard l(m_);
            held_.clear();
        }
        cv_.notify_all();
    }
    void wait_entered(int n) {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return entered_ >= n; });
    }
    std::vector<Write> writes() const {
        std::lock_guard l(m_);
        return writes_;
    }
    std::vector<std::string> reads() const {
        std::lock_guard l(m_);
        return reads_;
    }

    // Names the test has not played go to the file system itself (real attributes on tmpfs).
    void pass_through_to_system() {
        std::lock_guard l(m_);
        pass_through_ = true;
    }
    // Waits until n calls have returned (after which they touch nothing of the port).
    void wait_left(int n) {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return left_ >= n; });
    }

    std::expected<std::string, int> get(const std::filesystem::path& p, const char* name, std::size_t max) override {
        return do_get(name, max, [&] { return system().get(p, name, max); });
    }
    std::expected<std::string, int> get(int fd, const char* name, std::size_t max) override {
        return do_get(name, max, [&] { return system().get(fd, name, max); });
    }
    std::expected<void, int> set(const std::filesystem::path& p, const char* name, std::string_view v) override {
        return do_set(p.string(), name, v, [&] { return system().set(p, name, v); });
    }
    std::expected<void, int> set(int fd, const char* name, std::string_view v) override {
        return do_set("fd", name, v, [&] { return system().set(fd, name, v); });
    }

private:
    void gate(std::unique_lock<std::mutex>& l, std::string_view name) {
        ++entered_;
        cv_.notify_all();
        cv_.wait(l, [&] { return std::ranges::none_of(held_, [&](const std::string& p) { return name.starts_with(p); }); });
    }
    // Counts the call as left when it returns, under the lock, so wait_left() is exact.
    struct Leave {
        HistoryServicePort& port;
        ~Leave() {
            std::lock_guard l(port.m_);
            ++port.left_;
            port.cv_.notify_all();
        }
    };
    template <class Fallback>
    std::expected<std::string, int> do_get(const char* name, std::size_t max, Fallback fallback) {
        Leave leave{*this};
        std::unique_lock l(m_);
        gate(l, name);
        reads_.push_back(name);
        if (auto e = errors_.find(name); e != errors_.end()) return std::unexpected(e->second);
        auto v = values_.find(name);
        if (v == values_.end()) {
            if (!pass_through_) return std::unexpected(ENODATA);
            l.unlock();
            return fallback();
        }
        if (v->second.size() > max) return std::unexpected(E2BIG);
        return v->second;
    }
    template <class Fallback>
    std::expected<void, int> do_set(std::string target, const char* name, std::string_view v, Fallback fallback) {
        Leave leave{*this};
        std::unique_lock l(m_);
        gate(l, name);
        if (auto e = errors_.find(name); e != errors_.end()) return std::unexpected(e->second);
        writes_.push_back({std::move(target), name, std::string(v)});
        auto fn = on_set_;
        bool through = pass_through_;
        l.unlock();
        if (through) {
            if (auto r = fallback(); !r) return r;
        }
        if (fn) fn(name, std::string(v));
        return {};
    }

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::map<std::string, std::string> values_;
    std::map<std::string, int> errors_;
    std::function<void(const std::string&, const std::string&)> on_set_;
    std::vector<Write> writes_;
    std::vector<std::string> reads_;
    std::vector<std::string> held_;
    bool pass_through_ = false;
    int entered_ = 0;
    int left_ = 0;
};

}  // namespace files::testing
