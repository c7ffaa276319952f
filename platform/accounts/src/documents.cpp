/*
 * Reads and writes the account JSON documents through safe_io, and checks or repairs UTF-8 text.
 * read_document loads a size-bounded file without following a final link, can require the current
 * user as owner, caps nesting depth, and accepts only an object whose schema_version is the
 * integer 1. ensure_folder has to succeed before write_document, so that the target folder exists
 * and is private. valid_utf8 and is_utf8 both walk the text one well-formed sequence at a time
 * with sequence_length.
 */
#include "documents.hpp"

#include <accounts/accounts.hpp>
#include <safe_io/private_folder.hpp>
#include <safe_io/small_file.hpp>

#include <cstring>
#include <system_error>

namespace accounts::detail {

namespace {

// Copying or writing a value recurses once per level: a hostile file must not reach that far.
constexpr int kMaxDepth = 64;

// `error` is an errno value, as returned by safe_io, turned into text by strerror.
std::string describe(const std::filesystem::path& path, int error) {
    return "cannot write " + path.string() + ": " + std::strerror(error);
}

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t sequence_length(std::string_view s) {
    // Both callers pass only a non-empty view, so b(0) is in range; the size check below guards
    // the later bytes.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    std::size_t n;
    char32_t cp;
    // Lead bytes 0xC0 and 0xC1 fall to the final else because they could only begin an overlong
    // two-byte form; the mask keeps the lead's payload bits. E.g. "\xC3\xA9": cp starts at 0x03,
    // becomes (0x03 << 6) | 0x29 = 0xE9, and 2 is returned.
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
    else return 0;
    // A sequence cut short by the end of the text counts as invalid rather than being read past.
    if (s.size() < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        // Every continuation byte must have the form 10xxxxxx, otherwise the whole sequence is
        // rejected.
        if ((b(i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return 0;
    return n;
}

}  // namespace

std::optional<nlohmann::json> read_document(const std::filesystem::path& path, Privacy privacy) {
    try {
        if (path.empty()) return std::nullopt;
        safe_io::ReadOptions options;
        options.links = safe_io::Links::Refuse;
        // UserOnly also requires the file to belong to the current user; Any accepts any owner.
        options.owner = privacy == Privacy::UserOnly ? safe_io::Owner::UserOnly : safe_io::Owner::Anyone;
        // Too large, a link, a wrong owner or an unreadable file all end here, before any parsing.
        auto text = safe_io::read_small_file(path, kMaxFileBytes, options);
        if (!text) return std::nullopt;
        bool too_deep = false;
        // With exceptions off (the final false), bad syntax yields a discarded value, which then
        // fails the is_object test below.
        auto doc = nlohmann::json::parse(
            *text,
            [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
                // The callback only records that depth went too far; once the flag is set, every
                // later event is refused, and the flag is checked after the parse.
                if (depth > kMaxDepth) too_deep = true;
                return !too_deep;
            },
            false);
        if (too_deep || !doc.is_object()) return std::nullopt;
        const auto version = doc.find("schema_version");
        // The value must be an integer equal to 1, so 1.0 and "1" are both refused.
        if (version == doc.end() || !version->is_number_integer() || *version != 1) return std::nullopt;
        return doc;
    } catch (...) {
        return std::nullopt;
    }
}

std::expected<void, std::string> ensure_folder(const std::filesystem::path& root, const std::filesystem::path& folder) {
    try {
        if (root.empty()) return std::unexpected(std::string("no configuration folder (HOME is not set)"));
        std::error_code ec;
        // Only root's parent is created, with default permissions, and its error is ignored:
        // ensure_private_folder on root reports what matters.
        if (root.has_parent_path()) std::filesystem::create_directories(root.parent_path(), ec);
        const auto ensure = [](const std::filesystem::path& f) -> std::expected<void, std::string> {
            auto ok = safe_io::ensure_private_folder(f);
            if (ok) return {};
            // EPERM from safe_io becomes an ownership refusal rather than a creation failure.
            if (ok.error() == EPERM) return std::unexpected(f.string() + " is not a private folder of this user");
            return std::unexpected("cannot create " + f.string() + ": " + std::strerror(ok.error()));
        };
        // Root comes first, so the inner folder is created under a parent that is already private.
        if (auto ok = ensure(root); !ok) return ok;
        if (folder != root)
            if (auto ok = ensure(folder); !ok) return ok;
        return {};
    } catch (...) {
        // Every exception maps to this single message.
        return std::unexpected(std::string("out of memory"));
    }
}

std::expected<void, std::string> write_document(const std::filesystem::path& path, std::string_view text) {
    // replace_file's failure is an errno value; describe turns it into a message that names the
    // path.
    if (auto ok = safe_io::replace_file(path, text, 0600); !ok) return std::unexpected(describe(path, ok.error()));
    return {};
}

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        if (const std::size_t n = sequence_length(text)) {
            out.append(text.substr(0, n));
            text.remove_prefix(n);
        } else {
            // One U+FFFD is written per undecodable byte, not per bad sequence: "a\xFF\xFEb"
            // becomes a, two U+FFFD, b.
            out.append("\xEF\xBF\xBD");
            // Skipping a single byte lets a lead byte that follows start a fresh sequence.
            text.remove_prefix(1);
        }
    }
    return out;
}

// The same walk as valid_utf8, stopping at the first invalid byte; empty text counts as valid.
bool is_utf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = sequence_length(text);
        if (n == 0) return false;
        text.remove_prefix(n);
    }
    return true;
}

}  // namespace accounts::detail
