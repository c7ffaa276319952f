#pragma once
// Resources and the actions they offer, as an application publishes them to the registry, and
// the shapes of an invocation: its arguments, its checks and its results.
//
// The application rebuilds its resources whenever it is asked; an action is found again by its
// address (address.hpp), which carries the operation name and the payload values byte for byte.
#include "orvo_actions/address.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvo_actions {

// How an action is invoked: a query only reads, an effect changes something.
enum class OperationType { query, effect };
std::string_view to_string(OperationType type);  // "query", "effect"
std::optional<OperationType> parse_operation_type(std::string_view text);

// A reason code ("clipboard_empty") and an English text for the invoker.
struct ActionError {
    std::string code;
    std::string text;
    friend bool operator==(const ActionError&, const ActionError&) = default;
};

// What an action asks of its invoker, and what it uses when the invoker gives nothing.
struct InputContract {
    std::string prompt;
    std::string default_input;
    friend bool operator==(const InputContract&, const InputContract&) = default;
};

class ActionSpec {
public:
    // operation_id names the action within its resource ("new-folder"); operation is what the
    // application runs ("files.new-folder"); payload is handed back unchanged on invocation.
    ActionSpec(std::string operation_id, std::string label, std::string operation,
               std::vector<std::string> payload = {});

    ActionSpec& with_contract(std::string prompt, std::string default_input = {}) &;
    ActionSpec&& with_contract(std::string prompt, std::string default_input = {}) &&;
    ActionSpec& destructive() &;
    ActionSpec&& destructive() &&;
    ActionSpec& execution(OperationType type) &;
    ActionSpec&& execution(OperationType type) &&;
    ActionSpec& returns(std::string result) &;
    ActionSpec&& returns(std::string result) &&;
    ActionSpec& unavailable(std::string code, std::string text) &;
    ActionSpec&& unavailable(std::string code, std::string text) &&;

    const std::string& operation_id() const { return operation_id_; }
    const std::string& label() const { return label_; }
    const std::string& operation() const { return operation_; }
    const std::vector<std::string>& payload() const { return payload_; }
    const std::string& address() const { return address_; }  // ActionAddress::encode(operation, payload)
    const std::optional<InputContract>& contract() const { return contract_; }
    bool is_destructive() const { return destructive_; }
    OperationType execution() const { return execution_; }  // effect unless declared
    const std::string& returns() const { return returns_; }  // empty: no declared result
    bool available() const { return !unavailability_; }
    const std::optional<ActionError>& unavailability() const { return unavailability_; }

private:
    std::string operation_id_;
    std::string label_;
    std::string operation_;
    std::vector<std::string> payload_;
    std::string address_;
    std::optional<InputContract> contract_;
    bool destructive_ = false;
    OperationType execution_ = OperationType::effect;
    std::string returns_;
    std::optional<ActionError> unavailability_;
};

// A thing the user could act on now: a kind ("files.entry"), its identity (a path, an account id)
// and a label, with its actions in the order they are offered.
class Resource {
public:
    Resource(std::string kind, std::string identity, std::string label = {});

    Resource& with_action(ActionSpec action) &;
    Resource&& with_action(ActionSpec action) &&;

    const std::string& kind() const { return kind_; }
    const std::string& identity() const { return identity_; }
    const std::string& label() const { return label_; }
    const std::vector<ActionSpec>& actions() const { return actions_; }

    const ActionSpec* find(std::string_view address) const;  // the first action at that address

private:
    std::string kind_;
    std::string identity_;
    std::string label_;
    std::vector<ActionSpec> actions_;
};

struct FoundAction {
    const Resource* resource = nullptr;
    const ActionSpec* action = nullptr;
};
// The first action at that address among the resources; nothing when no resource offers it.
std::optional<FoundAction> find_action(std::span<const Resource> resources, std::string_view address);

// What the application receives with an invocation: the payload values of the address, the
// invoker's input if it gave one (an empty input is still given) and the contract's default.
class ActionArgs {
public:
    ActionArgs() = default;
    explicit ActionArgs(std::vector<std::string> values, std::optional<std::string> input = {},
                        std::optional<std::string> default_input = {});
    // The arguments for invoking this action with the invoker's input.
    static ActionArgs for_action(const ActionSpec& action, std::optional<std::string> input = {});

    // The payload value at that position, or nothing past the end.
    std::optional<std::string_view> text(std::size_t index) const;
    std::size_t size() const { return values_.size(); }
    const std::vector<std::string>& values() const { return values_; }
    const std::optional<std::string>& input() const { return input_; }
    const std::optional<std::string>& default_input() const { return default_input_; }

private:
    std::vector<std::string> values_;
    std::optional<std::string> input_;
    std::optional<std::string> default_input_;
};

// The invoker's input, else the contract's default, else nothing.
std::optional<std::string> derive_input(const ActionArgs& args);

// Refuses an invocation whose type is not the one the operation requires, with `refusal` when
// given, else a generic English text.
std::expected<void, std::string> enforce_operation_type(OperationType required, OperationType invoked,
                                                        std::string_view refusal = {});

// The registry's own checks before it hands an invocation over: an unavailable action is refused
// with its code and text, a destructive one needs the invoker's confirmation.
inline constexpr std::string_view kConfirmationRequired = "confirmation_required";
std::expected<void, ActionError> check_invocation(const ActionSpec& action, bool confirmed);

// The answer to an invocation: done at once (with an optional result text), started (its
// completion follows later under the same ticket), or failed with a text for the invoker.
struct Done {
    std::string result;
    friend bool operator==(const Done&, const Done&) = default;
};
struct Started {
    std::uint64_t ticket = 0;
    friend bool operator==(const Started&, const Started&) = default;
};
struct Failed {
    std::string text;
    friend bool operator==(const Failed&, const Failed&) = default;
};
using InvocationResult = std::variant<Done, Started, Failed>;

InvocationResult done(std::string result = {});
InvocationResult started(std::uint64_t ticket);
InvocationResult failed(std::string text);

// The end of a started invocation: its result text on success, else an error code and text.
struct Completion {
    std::uint64_t ticket = 0;
    std::expected<std::string, ActionError> outcome;

    static Completion success(std::uint64_t ticket, std::string result = {});
    static Completion error(std::uint64_t ticket, std::string code, std::string text);
    bool succeeded() const { return outcome.has_value(); }
    friend bool operator==(const Completion&, const Completion&) = default;
};

}  // namespace orvo_actions
