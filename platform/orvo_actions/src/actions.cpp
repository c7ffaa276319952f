/*
 * Implements the builders, lookups, checks and result constructors declared alongside. An
 * ActionSpec computes its address once, at construction, from its operation and payload. The
 * chained setters then only fill in optional traits, so they never change which address finds an
 * action. Resources keep their actions in insertion order. Lookup walks resources in order, then
 * their actions, and returns the first exact text match. The checks, argument building and result
 * helpers are independent free functions that only read the ActionSpec they are given.
 */
#include "orvo_actions/actions.hpp"

#include <utility>

namespace orvo_actions {

// Anything but query prints as "effect", so parse_operation_type(to_string(t)) gives t back for
// both enumerators.
std::string_view to_string(OperationType type) {
    return type == OperationType::query ? "query" : "effect";
}

// The match is exact and case-sensitive: "Query" or " query" give nothing.
std::optional<OperationType> parse_operation_type(std::string_view text) {
    if (text == "query") return OperationType::query;
    if (text == "effect") return OperationType::effect;
    return std::nullopt;
}

// address_ is declared after operation_ and payload_, so its initializer reads the moved-in
// members, not the moved-from parameters; reordering the fields would encode emptied strings.
ActionSpec::ActionSpec(std::string operation_id, std::string label, std::string operation,
                       std::vector<std::string> payload)
    : operation_id_(std::move(operation_id)),
      label_(std::move(label)),
      operation_(std::move(operation)),
      payload_(std::move(payload)),
      address_(ActionAddress::encode(operation_, payload_)) {}

// Calling this twice replaces the earlier contract. An empty default_input still makes a contract,
// so for_action passes "" as the default rather than nothing.
ActionSpec& ActionSpec::with_contract(std::string prompt, std::string default_input) & {
    contract_ = InputContract{std::move(prompt), std::move(default_input)};
    return *this;
}
// Inside the body *this is an lvalue, so this calls the & overload and moves the result out; a
// temporary can be chained, as in ActionSpec(...).destructive().execution(OperationType::query).
ActionSpec&& ActionSpec::with_contract(std::string prompt, std::string default_input) && {
    return std::move(with_contract(std::move(prompt), std::move(default_input)));
}

// Nothing clears this flag; once set, check_invocation refuses every unconfirmed call.
ActionSpec& ActionSpec::destructive() & {
    destructive_ = true;
    return *this;
}
ActionSpec&& ActionSpec::destructive() && { return std::move(destructive()); }

ActionSpec& ActionSpec::execution(OperationType type) & {
    execution_ = type;
    return *this;
}
ActionSpec&& ActionSpec::execution(OperationType type) && { return std::move(execution(type)); }

ActionSpec& ActionSpec::returns(std::string result) & {
    returns_ = std::move(result);
    return *this;
}
ActionSpec&& ActionSpec::returns(std::string result) && { return std::move(returns(std::move(result))); }

// Any unavailability, even with an empty code and text, makes available() false and makes
// check_invocation refuse.
ActionSpec& ActionSpec::unavailable(std::string code, std::string text) & {
    unavailability_ = ActionError{std::move(code), std::move(text)};
    return *this;
}
ActionSpec&& ActionSpec::unavailable(std::string code, std::string text) && {
    return std::move(unavailable(std::move(code), std::move(text)));
}

Resource::Resource(std::string kind, std::string identity, std::string label)
    : kind_(std::move(kind)), identity_(std::move(identity)), label_(std::move(label)) {}

// Duplicates are kept: two actions at the same address both stay, but find returns only the
// earlier one.
Resource& Resource::with_action(ActionSpec action) & {
    actions_.push_back(std::move(action));
    return *this;
}
Resource&& Resource::with_action(ActionSpec action) && { return std::move(with_action(std::move(action))); }

// Comparing whole encoded texts is, by the address format, the same as comparing the operation and
// every payload value.
const ActionSpec* Resource::find(std::string_view address) const {
    for (const auto& a : actions_) {
        if (a.address() == address) return &a;
    }
    return nullptr;
}

// Resources are searched in span order, so the earlier resource wins a shared address; the
// returned pointers point into the span's resources and their action vectors.
std::optional<FoundAction> find_action(std::span<const Resource> resources, std::string_view address) {
    for (const auto& r : resources) {
        if (const auto* a = r.find(address)) return FoundAction{&r, a};
    }
    return std::nullopt;
}

ActionArgs::ActionArgs(std::vector<std::string> values, std::optional<std::string> input,
                       std::optional<std::string> default_input)
    : values_(std::move(values)), input_(std::move(input)), default_input_(std::move(default_input)) {}

// The payload is copied. With no contract the default stays nullopt, while a contract with an
// empty default gives "", which derive_input then returns instead of nothing.
ActionArgs ActionArgs::for_action(const ActionSpec& action, std::optional<std::string> input) {
    std::optional<std::string> fallback;
    if (action.contract()) fallback = action.contract()->default_input;
    return ActionArgs(action.payload(), std::move(input), std::move(fallback));
}

// The view points into values_ and is valid only while this ActionArgs lives unchanged.
std::optional<std::string_view> ActionArgs::text(std::size_t index) const {
    if (index >= values_.size()) return std::nullopt;
    return std::string_view(values_[index]);
}

// A given "" still wins: input "" with default "x" yields "".
std::optional<std::string> derive_input(const ActionArgs& args) {
    if (args.input()) return args.input();
    return args.default_input();
}

// An empty refusal counts as none given. The generic text names the required type, so required
// effect and invoked query gives "...as an effect".
std::expected<void, std::string> enforce_operation_type(OperationType required, OperationType invoked,
                                                        std::string_view refusal) {
    if (required == invoked) return {};
    if (!refusal.empty()) return std::unexpected(std::string(refusal));
    return std::unexpected(required == OperationType::effect ? "this action must be invoked as an effect"
                                                             : "this action must be invoked as a query");
}

// Unavailability is tested first, so an unavailable destructive action reports its own code even
// when unconfirmed.
std::expected<void, ActionError> check_invocation(const ActionSpec& action, bool confirmed) {
    if (const auto& why = action.unavailability()) return std::unexpected(*why);
    if (action.is_destructive() && !confirmed) {
        return std::unexpected(ActionError{std::string(kConfirmationRequired),
                                           "this action is destructive and must be confirmed"});
    }
    return {};
}

InvocationResult done(std::string result) { return Done{std::move(result)}; }
InvocationResult started(std::uint64_t ticket) { return Started{ticket}; }
InvocationResult failed(std::string text) { return Failed{std::move(text)}; }

// The string becomes the expected's value, so succeeded() is true even for an empty result.
Completion Completion::success(std::uint64_t ticket, std::string result) {
    return Completion{ticket, std::move(result)};
}

Completion Completion::error(std::uint64_t ticket, std::string code, std::string text) {
    return Completion{ticket, std::unexpected(ActionError{std::move(code), std::move(text)})};
}

}  // namespace orvo_actions
