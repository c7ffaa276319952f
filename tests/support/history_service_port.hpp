#pragma once
// A sync service played behind an attribute port: values and refusals per attribute name, answers
// written while a request is being set (as the service does inside the call), and a latch that
// holds calls until the test lets them go. Safe to call from worker threads.
#include "model/attribute_port.hpp"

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
    // Calls wait while held; entered() counts those that reached the port.
    void hold() {
        std::lock_guard l(m_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard l(m_);
            held_ = false;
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

    std::expected<std::string, int> get(const std::filesystem::path&, const char* name, std::size_t max) override {
        return do_get(name, max);
    }
    std::expected<std::string, int> get(int, const char* name, std::size_t max) override { return do_get(name, max); }
    std::expected<void, int> set(const std::filesystem::path& p, const char* name, std::string_view v) override {
        return do_set(p.string(), name, v);
    }
    std::expected<void, int> set(int, const char* name, std::string_view v) override { return do_set("fd", name, v); }

private:
    void gate(std::unique_lock<std::mutex>& l) {
        ++entered_;
        cv_.notify_all();
        cv_.wait(l, [&] { return !held_; });
    }
    std::expected<std::string, int> do_get(const char* name, std::size_t max) {
        std::unique_lock l(m_);
        gate(l);
        reads_.push_back(name);
        if (auto e = errors_.find(name); e != errors_.end()) return std::unexpected(e->second);
        auto v = values_.find(name);
        if (v == values_.end()) return std::unexpected(ENODATA);
        if (v->second.size() > max) return std::unexpected(E2BIG);
        return v->second;
    }
    std::expected<void, int> do_set(std::string target, const char* name, std::string_view v) {
        std::unique_lock l(m_);
        gate(l);
        if (auto e = errors_.find(name); e != errors_.end()) return std::unexpected(e->second);
        writes_.push_back({std::move(target), name, std::string(v)});
        auto fn = on_set_;
        l.unlock();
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
    bool held_ = false;
    int entered_ = 0;
};

}  // namespace files::testing
