#pragma once
// An action address: an operation name and its payload values in one printable ASCII text.
//
// Format:
//
//   address = operation [ "?" value *( "&" value ) ]
//
// where the operation and every value are percent-encoded byte strings: the unreserved bytes
// A-Z a-z 0-9 "-" "." "_" "~" stand for themselves, every other byte is "%" and two upper-case
// hex digits. So "files.new-folder" stays as it is, and the values are carried byte for byte
// (NUL, "%", "&", "?", "/", bytes that are not UTF-8):
//
//   {"files.open", {}}              "files.open"
//   {"files.open", {""}}            "files.open?"
//   {"files.open", {"a b", "c&d"}}  "files.open?a%20b&c%26d"
//
// Each operation and list of values has exactly one address, so two addresses name the same
// action exactly when their texts are equal. decode(encode(op, values)) gives back op and values
// for any non-empty op; a text that encode cannot have produced (a byte outside the alphabet,
// lower-case or missing hex digits, an escaped unreserved byte, an empty operation) decodes to
// an error text.
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvo_actions {

struct ActionAddress {
    std::string operation;
    std::vector<std::string> values;

    static std::string encode(std::string_view operation, std::span<const std::string> values = {});
    static std::expected<ActionAddress, std::string> decode(std::string_view address);

    friend bool operator==(const ActionAddress&, const ActionAddress&) = default;
};

}  // namespace orvo_actions
