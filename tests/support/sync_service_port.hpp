#pragma once
// A sync service played behind the attribute port, for tests on real attributes (tmpfs) or on
// none at all:
// - refusals: an errno for an attribute on one file (by its path, or a descriptor open on it),
//   optionally only for writes of one value, or for an attribute on every file;
// - played values: what a read of a name answers instead of the file system;
// - answers: a callback run after a successful write, before the call returns, as the service
//   republishes inside the attribute call;
// - a latch: calls on held names wait until the test releases them;
// - logs of reads and of attempted writes, refused ones included.
// Safe to call from worker threads.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/attribute_port.hpp"

namespace files::testing {

class SyncServicePort final : public model::AttributePort {
public:
    struct Write {
        std::string target;  // the path, or "fd" for a write by descriptor
        std::string name;
        std::string value;
        int err = 0;  // what the call answered; 0 when it succeeded
        friend bool operator==(const Write&, const Write&) = default;
    };
    // The written file (for a descriptor, the path it was opened on), the attribute and the value.
    using Answer = std::function<void(const std::filesystem::path&, const std::string& name, std::string_view value)>;

    // Calls on that attribute of that file fail with err (0 lifts it), whether they come by path
    // or by a descriptor open on the file; with only_value, only writes of that value do (the
    // service refuses "evict", not "evict-destructive").
    void refuse(const std::filesystem::path& p, std::string name, int err, std::string only_value = {}) {
        std::lock_guard l(m_);
        on_file_[{p.native(), std::move(name)}] = {err, std::move(only_value)};
    }
    // Calls on that attribute of any file fail with err (0 lifts it).
    void refuse(const std::string& name, int err) {
        std::lock_guard l(m_);
        on_any_[name] = err;
    }
    // Reads of the name answer this value, on any file, instead of the file system.
    void put(const std::string& name, std::string value) {
        std::lock_guard l(m_);
        values_[name] = std::move(value);
    }
    // The service without a file system under it: names not put() read as ENODATA and writes
    // stay in the port (logged and answered, never stored).
    void detach_from_disk() {
        std::lock_guard l(m_);
        detached_ = true;
    }
    void answer(Answer a) {
        std::lock_guard l(m_);
        answer_ = std::move(a);
    }

    // Calls on names starting with a held prefix ("" holds every call) wait until release().
    void hold(std::string prefix = "") {
        std::lock_guard l(m_);
        held_.push_back(std::move(prefix));
    }
    void release() {
        std::lock_guard l(m_);
        held_.clear();
        cv_.notify_all();
    }
    // Until n calls wait at the latch.
    void wait_held(int n = 1) {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return waiting_ >= n; });
    }
    // Until n calls have reached the port, held or not.
    void wait_entered(int n) {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return entered_ >= n; });
    }
    // Until n calls have returned, after which they touch nothing of the port.
    void wait_left(int n) {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return left_ >= n; });
    }

    // Attempted writes in call order, refused ones included.
    std::vector<Write> writes() const {
        std::lock_guard l(m_);
        return writes_;
    }
    std::vector<Write> writes_of(std::string_view name) const {
        std::vector<Write> out;
        for (auto& w : writes())
            if (w.name == name) out.push_back(w);
        return out;
    }
    // The writes the service took.
    std::vector<Write> accepted_writes() const {
        std::vector<Write> out;
        for (auto& w : writes())
            if (w.err == 0) out.push_back(w);
        return out;
    }
    // The names read, in call order, refused reads included.
    std::vector<std::string> reads() const {
        std::lock_guard l(m_);
        return reads_;
    }

    std::expected<std::string, int> get(const std::filesystem::path& p, const char* name, std::size_t max) override {
        return do_get(On{&p, -1}, name, max, [&] { return system().get(p, name, max); });
    }
    std::expected<std::string, int> get(int fd, const char* name, std::size_t max) override {
        return do_get(On{nullptr, fd}, name, max, [&] { return system().get(fd, name, max); });
    }
    std::expected<void, int> set(const std::filesystem::path& p, const char* name, std::string_view v) override {
        return do_set(On{&p, -1}, name, v, [&] { return system().set(p, name, v); });
    }
    std::expected<void, int> set(int fd, const char* name, std::string_view v) override {
        return do_set(On{nullptr, fd}, name, v, [&] { return system().set(fd, name, v); });
    }

private:
    struct Refusal {
        int err = 0;
        std::string only_value;
    };
    // A call's file: by path, or by descriptor.
    struct On {
        const std::filesystem::path* path;
        int fd;
        std::string target() const { return path ? path->native() : "fd"; }
        std::filesystem::path file() const {
            if (path) return *path;
            std::error_code ec;
            return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
        }
        // A refusal by path reaches a descriptor open on the same file.
        bool is(const std::string& p) const {
            if (path) return path->native() == p;
            struct stat a{}, b{};
            return ::fstat(fd, &a) == 0 && ::lstat(p.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
        }
    };
    // Counts the call as left when it returns, under the lock, so wait_left() is exact.
    struct Leave {
        SyncServicePort& port;
        ~Leave() {
            std::lock_guard l(port.m_);
            ++port.left_;
            port.cv_.notify_all();
        }
    };

    void gate(std::unique_lock<std::mutex>& l, std::string_view name) {
        ++entered_;
        cv_.notify_all();
        auto held = [&] {
            return std::ranges::any_of(held_, [&](const std::string& p) { return name.starts_with(p); });
        };
        if (!held()) return;
        ++waiting_;
        cv_.notify_all();
        cv_.wait(l, [&] { return !held(); });
        --waiting_;
    }
    // Reads are refused only by refusals for any value; a refusal on the file comes first.
    int refusal(const On& on, const std::string& name, std::optional<std::string_view> value) const {
        for (const auto& [key, r] : on_file_) {
            if (key.second != name || !on.is(key.first)) continue;
            if (!r.only_value.empty() && (!value || *value != r.only_value)) continue;
            if (r.err) return r.err;
        }
        auto any = on_any_.find(name);
        return any == on_any_.end() ? 0 : any->second;
    }

    template <class System>
    std::expected<std::string, int> do_get(On on, const char* name, std::size_t max, System system_get) {
        Leave leave{*this};
        std::unique_lock l(m_);
        gate(l, name);
        reads_.push_back(name);
        if (int err = refusal(on, name, std::nullopt)) return std::unexpected(err);
        if (auto v = values_.find(name); v != values_.end()) {
            if (v->second.size() > max) return std::unexpected(E2BIG);
            return v->second;
        }
        if (detached_) return std::unexpected(ENODATA);
        l.unlock();
        return system_get();
    }
    template <class System>
    std::expected<void, int> do_set(On on, const char* name, std::string_view v, System system_set) {
        Leave leave{*this};
        std::unique_lock l(m_);
        gate(l, name);
        auto log = [&](int err) { writes_.push_back({on.target(), name, std::string(v), err}); };
        if (int err = refusal(on, name, v)) {
            log(err);
            return std::unexpected(err);
        }
        auto answer = answer_;
        if (!detached_) {
            l.unlock();
            auto r = system_set();
            l.lock();
            if (!r) {
                log(r.error());
                return r;
            }
        }
        log(0);
        l.unlock();
        if (answer) answer(on.file(), name, v);
        return {};
    }

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::map<std::pair<std::string, std::string>, Refusal> on_file_;
    std::map<std::string, int> on_any_;
    std::map<std::string, std::string> values_;
    bool detached_ = false;
    Answer answer_;
    std::vector<Write> writes_;
    std::vector<std::string> reads_;
    std::vector<std::string> held_;
    int entered_ = 0, waiting_ = 0, left_ = 0;
};

}  // namespace files::testing
