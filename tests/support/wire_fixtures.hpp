#pragma once
// Bytes of the portal encoding as a person reads them, and values made of one repeated byte.
#include "wire/codec.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace files::testing {

// "ac 02": lower-case hex, one space between bytes.
inline std::string hex(std::string_view bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

inline std::string unhex(std::string_view h) {
    std::string out;
    for (std::size_t i = 0; i + 2 <= h.size(); i += 3)
        out.push_back(char(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return out;
}

inline wire::Uuid uuid(std::uint8_t b) {
    wire::Uuid u;
    u.fill(b);
    return u;
}

inline wire::Key key(std::uint8_t b) {
    wire::Key k;
    k.fill(b);
    return k;
}

}  // namespace files::testing
