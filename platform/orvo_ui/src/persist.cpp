/*
 * Keeps a small string key/value document per application in a JSON file under the config folder,
 * together with a 16-byte random actor id. open picks the path from the app id, load takes
 * whatever valid parts the file has, set marks the document dirty only on a real change, and save
 * rewrites the file only when it is dirty and has a path. A document whose file could not be read
 * has no path and is never saved.
 */
#include <orvo_ui/persist.hpp>
#include <orvo_ui/sysdirs.hpp>

#include <safe_io/small_file.hpp>

#include <sys/random.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <random>

namespace orvo_ui::persist {

namespace {

// Scroll offsets and the like: a few kilobytes. Far more is not a document we wrote.
constexpr std::size_t kMaxDocument = 1 << 20;

std::vector<std::uint8_t> random_id() {
    std::vector<std::uint8_t> id(16);
    // Falls back to std::random_device when getrandom fails or returns fewer than 16 bytes.
    if (getrandom(id.data(), id.size(), 0) != ssize_t(id.size())) {
        std::random_device rd;
        for (auto& b : id) b = std::uint8_t(rd());
    }
    return id;
}

std::string to_hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (auto b : bytes) {
        // High nibble first: a byte of 0xa5 becomes "a5".
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view s) {
    // Empty or odd-length input is rejected, and only lowercase digits are accepted, so an
    // uppercase id is ignored and the random one kept.
    if (s.size() % 2 != 0 || s.empty()) return std::nullopt;
    auto nib = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::vector<std::uint8_t> out;
    for (size_t i = 0; i < s.size(); i += 2) {
        int hi = nib(s[i]), lo = nib(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(std::uint8_t(hi * 16 + lo));
    }
    return out;
}

}  // namespace

// The author starts equal to the actor; load replaces both when the file has a valid id.
Document::Document() : actor_(random_id()) { author_ = actor_; }

Document Document::load(std::filesystem::path file) {
    Document d;
    auto text = safe_io::read_small_file(file, kMaxDocument);
    if (!text && text.error() != ENOENT) return d;  // in memory: what we could not read is not ours to replace
    d.file_ = file;
    if (!text) {
        d.dirty_ = true;  // so the new actor id is kept
        return d;
    }
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (!j.is_object()) {
        // Unparsable or non-object content is treated like a missing file: the document starts
        // empty and overwrites it on the next save.
        d.dirty_ = true;
        return d;
    }
    if (auto it = j.find("actor"); it != j.end() && it->is_string())
        if (auto id = from_hex(it->get<std::string>())) d.actor_ = d.author_ = *id;
    if (auto it = j.find("values"); it != j.end() && it->is_object())
        for (auto& [k, v] : it->items())
            if (v.is_string()) d.values_[k] = v.get<std::string>();
    return d;
}

std::optional<std::string> Document::get(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void Document::set(std::string_view key, std::string value) {
    auto it = values_.find(key);
    // Setting an unchanged value leaves the document clean, so it triggers no save.
    if (it != values_.end() && it->second == value) return;
    values_[std::string(key)] = std::move(value);
    dirty_ = true;
}

std::string Document::author_hex() const { return to_hex(author_); }

std::expected<void, std::string> Document::save() {
    if (!file_ || !dirty_) return {};
    nlohmann::json j;
    j["version"] = 1;
    j["actor"] = to_hex(actor_);
    j["values"] = nlohmann::json::object();
    for (const auto& [k, v] : values_) j["values"][k] = v;
    std::string text = j.dump(1) + "\n";

    std::error_code ec;
    // Folder creation errors are ignored; replace_file reports any failure they cause.
    std::filesystem::create_directories(file_->parent_path(), ec);
    // Mode 0600 keeps the state file readable only by its owner.
    if (auto ok = safe_io::replace_file(*file_, text, 0600); !ok) return std::unexpected(std::string(std::strerror(ok.error())));
    dirty_ = false;
    return {};
}

std::unique_ptr<Document> open(std::string_view app_id) {
    auto cfg = sysdirs::config_dir();
    // No config folder, an empty id or an id containing '/' gives a memory-only document that
    // never saves.
    if (!cfg || app_id.empty() || app_id.find('/') != std::string_view::npos) return std::make_unique<Document>();
    return std::make_unique<Document>(Document::load(*cfg / "orvo-ui" / (std::string(app_id) + ".state")));
}

}  // namespace orvo_ui::persist
