#pragma once
// A stand-in for the sync service behind the attribute port: calls reach the real file system
// unless a refusal is scripted for the path and attribute; after a write the service's answer
// (new attributes) is written before the call returns; a gate can hold one call until released.
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/attribute_port.hpp"

namespace files::testing {

class ScriptedPort final : public model::AttributePort {
public:
    struct Write {
        std::string path;
        std::string name;
        std::string value;
        friend bool operator==(const Write&, const Write&) = default;
    };
    // Runs after a successful write, before the call returns: the service's answer.
    using Answer = std::function<void(const std::filesystem::path&, const std::string& name, std::string_view value)>;

    // Fails calls on that path and attribute with err (0 lifts it); for writes, only those of
    // that value when one is given (the service refuses "evict", not "evict-destructive").
    void refuse(const std::filesystem::path& p, std::string name, int err, std::string only_value = {}) {
        std::lock_guard l(m_);
        refusals_[{p.native(), std::move(name)}] = {err, std::move(only_value)};
    }
    void answer(Answer a) {
        std::lock_guard l(m_);
        answer_ = std::move(a);
    }
    // The next write of that attribute waits until release().
    void hold_next(std::string name) {
        std::lock_guard l(m_);
        hold_name_ = std::move(name);
        held_ = released_ = false;
    }
    void wait_until_held() {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return held_; });
    }
    void release() {
        std::lock_guard l(m_);
        released_ = true;
        cv_.notify_all();
    }
    // Attempted writes, refused ones included, in call order.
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

    std::expected<std::string, int> get(const std::filesystem::path& p, const char* name,
                                        std::size_t max_bytes) override {
        if (auto err = refusal(p, name, std::nullopt)) return std::unexpected(err);
        return system().get(p, name, max_bytes);
    }
    std::expected<std::string, int> get(int fd, const char* name, std::size_t max_bytes) override {
        return system().get(fd, name, max_bytes);
    }
    std::expected<void, int> set(const std::filesystem::path& p, const char* name, std::string_view value) override {
        Answer answer;
        {
            std::unique_lock l(m_);
            writes_.push_back({p.native(), name, std::string(value)});
            if (hold_name_ == name) {
                hold_name_.clear();
                held_ = true;
                cv_.notify_all();
                cv_.wait(l, [&] { return released_; });
            }
            answer = answer_;
        }
        if (auto err = refusal(p, name, value)) return std::unexpected(err);
        auto r = system().set(p, name, value);
        if (r && answer) answer(p, name, value);
        return r;
    }
    std::expected<void, int> set(int fd, const char* name, std::string_view value) override {
        return system().set(fd, name, value);
    }

private:
    struct Refusal {
        int err = 0;
        std::string only_value;
    };
    // Reads are refused only by a refusal for any value.
    int refusal(const std::filesystem::path& p, const std::string& name, std::optional<std::string_view> value) const {
        std::lock_guard l(m_);
        auto it = refusals_.find({p.native(), name});
        if (it == refusals_.end()) return 0;
        const Refusal& r = it->second;
        if (!r.only_value.empty() && (!value || *value != r.only_value)) return 0;
        return r.err;
    }

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::map<std::pair<std::string, std::string>, Refusal> refusals_;
    Answer answer_;
    std::vector<Write> writes_;
    std::string hold_name_;
    bool held_ = false, released_ = false;
};

}  // namespace files::testing
