/*
 * Percent-encodes and decodes action addresses. encode escapes the operation and each value with
 * append_escaped and joins them with "?" and "&". Those two separators are never unreserved, so
 * they cannot appear unescaped inside a part. decode splits on the separators first and then
 * unescapes each piece, rejecting any spelling append_escaped would not produce.
 */
#include "orvo_actions/address.hpp"

namespace orvo_actions {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

void append_escaped(std::string& out, std::string_view bytes) {
    for (unsigned char c : bytes) {
        if (unreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // The high nibble is written before the low one: a space, byte 0x20, becomes "%20".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower case too: one spelling per byte keeps addresses comparable as texts
}

std::expected<std::string, std::string> unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (unreserved(c)) {
            out.push_back(text[i]);
            continue;
        }
        if (c != '%') return std::unexpected("action address holds a character outside its alphabet");
        // The escape needs i+1 and i+2 in range; a trailing "%4" leaves size - i at 2 and is
        // refused rather than read past the end.
        if (text.size() - i < 3) return std::unexpected("action address has an unfinished escape");
        int hi = hex_digit(text[i + 1]);
        int lo = hex_digit(text[i + 2]);
        if (hi < 0 || lo < 0) return std::unexpected("action address has an invalid escape");
        // hi * 16 + lo is at most 255, so the cast loses nothing.
        auto byte = static_cast<unsigned char>(hi * 16 + lo);
        // Refusing "%41", which would decode to "A", keeps one spelling per byte, so equal actions
        // always have equal texts.
        if (unreserved(byte)) return std::unexpected("action address escapes a plain character");
        out.push_back(static_cast<char>(byte));
        i += 2;
    }
    return out;
}

}  // namespace

std::string ActionAddress::encode(std::string_view operation, std::span<const std::string> values) {
    std::string out;
    append_escaped(out, operation);
    for (std::size_t i = 0; i < values.size(); ++i) {
        out.push_back(i == 0 ? '?' : '&');
        append_escaped(out, values[i]);
    }
    return out;
}

std::expected<ActionAddress, std::string> ActionAddress::decode(std::string_view address) {
    // The first "?" ends the operation; encode always escapes "?", so any later "?" is refused by
    // unescape.
    auto query = address.find('?');
    auto op = unescape(address.substr(0, query));
    if (!op) return std::unexpected(op.error());
    // This refuses texts such as "" or "?x".
    if (op->empty()) return std::unexpected("action address names no operation");
    ActionAddress result{std::move(*op), {}};
    if (query == std::string_view::npos) return result;
    std::string_view rest = address.substr(query + 1);
    // A "?" always brings at least one value: "op?" yields one empty value and "op?&" yields two,
    // matching encode for {""} and {"", ""}.
    while (true) {
        auto amp = rest.find('&');
        auto value = unescape(rest.substr(0, amp));
        if (!value) return std::unexpected(value.error());
        result.values.push_back(std::move(*value));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return result;
}

}  // namespace orvo_actions
