/*
 * Exercises the orvo_actions model end to end: resources are built with ActionSpec builders, an
 * action is found again from its encoded address, and its payload is read back through ActionArgs.
 * It also covers input derived from a contract, operation-type checks and parsing, the order of
 * the checks before an invocation, and the shapes of results and completions. resources_for
 * rebuilds the offered resources on every call, so a lookup only sees what that list holds. Each
 * test passes objects made by the library's own builders into its lookup and check functions, then
 * compares the answers with the specs it started from.
 */
#include "orvo_actions/actions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace orvo_actions;
using namespace std::string_literals;

// A small window's worth of resources, rebuilt per request as the application does.
std::vector<Resource> resources_for(const std::vector<std::string>& entries) {
    std::vector<Resource> out;
    // The folder carries one action of each shape: plain, with a contract and a default,
    // unavailable with a code and a text, and destructive with a fixed payload.
    out.push_back(Resource("files.folder", "/home/ana", "ana")
                      .with_action(ActionSpec("refresh", "Refresh", "files.refresh"))
                      .with_action(ActionSpec("new-folder", "New folder", "files.new-folder")
                                       .with_contract("Folder name", "New Folder"))
                      .with_action(ActionSpec("paste", "Paste", "files.paste")
                                       .unavailable("clipboard_empty", "Copy or cut files before pasting"))
                      .with_action(ActionSpec("empty-trash", "Empty Trash", "files.folder-command",
                                              {"empty-trash"})
                                       .destructive()));
    // Each path gives a files.entry resource whose four actions all end their payload with that
    // path, which the FindAction test reads back with args.size() - 1.
    for (const auto& path : entries) {
        out.push_back(Resource("files.entry", path)
                          .with_action(ActionSpec("open", "Open", "files.open", {path}))
                          .with_action(ActionSpec("rename", "Rename", "files.rename", {path})
                                           .with_contract("New name"))
                          .with_action(ActionSpec("trash", "Move to Trash", "files.entry-command",
                                                  {"trash", path})
                                           .destructive())
                          .with_action(ActionSpec("share-link", "Create one-time share link",
                                                  "files.share-link", {path})
                                           .execution(OperationType::effect)
                                           .returns("share-link")));
    }
    return out;
}

TEST(ActionSpec, CarriesWhatItWasBuiltWith) {
    // A spec built with only an id, a label and an operation shows every default below.
    const auto plain = ActionSpec("refresh", "Refresh", "files.refresh");
    EXPECT_EQ(plain.operation_id(), "refresh");
    EXPECT_EQ(plain.label(), "Refresh");
    EXPECT_EQ(plain.operation(), "files.refresh");
    // With an empty payload the address is the bare operation name, with nothing added.
    EXPECT_EQ(plain.address(), "files.refresh");
    EXPECT_FALSE(plain.contract());
    EXPECT_FALSE(plain.is_destructive());
    // With no execution builder called, the type is effect, returns is empty and the action is
    // available.
    EXPECT_EQ(plain.execution(), OperationType::effect);
    EXPECT_EQ(plain.returns(), "");
    EXPECT_TRUE(plain.available());

    // The builders chain on a temporary in any order, and each one sets only its own field.
    auto full = ActionSpec("purge", "Delete permanently", "files.entry-command", {"purge", "/t/\xFF"})
                    .unavailable("location_missing", "gone")
                    .returns("status")
                    .execution(OperationType::query)
                    .destructive()
                    .with_contract("Why", "because");
    // The address is computed from the operation and the payload, so it must equal encoding the
    // two directly.
    EXPECT_EQ(full.address(), ActionAddress::encode("files.entry-command", full.payload()));
    EXPECT_EQ(full.payload(), (std::vector<std::string>{"purge", "/t/\xFF"}));
    EXPECT_EQ(full.contract(), (InputContract{"Why", "because"}));
    EXPECT_TRUE(full.is_destructive());
    EXPECT_EQ(full.execution(), OperationType::query);
    EXPECT_EQ(full.returns(), "status");
    EXPECT_FALSE(full.available());
    // unavailability hands back the exact code and text given to unavailable.
    EXPECT_EQ(full.unavailability(), (ActionError{"location_missing", "gone"}));

    // The lvalue builders change the action in place.
    ActionSpec named("new-folder", "New folder", "files.new-folder");
    named.with_contract("Folder name", "New Folder").destructive();
    // contract() is tested as a boolean, so it is engaged once with_contract has run on the named
    // object.
    EXPECT_TRUE(named.contract());
    EXPECT_TRUE(named.is_destructive());
}

// An entry whose name is not UTF-8 is found again by its address and acted on exactly.
TEST(FindAction, ResolvesAnAddressToTheExactResourceAndPayload) {
    // odd and twin spell the same name with different bytes, and both hold %, & and ? as the
    // address format uses them, so a lookup that normalised or loosely escaped names would mix
    // them up.
    const std::string odd = "/home/ana/caf\xE9 %41&?.txt";
    const std::string twin = "/home/ana/caf\xC3\xA9 %41&?.txt";  // the same name as UTF-8
    // The list is the folder followed by one resource per path, so twin and odd each have their
    // own four actions.
    auto resources = resources_for({twin, odd});

    // Each pair names a resource identity and an operation id; the spec is found by scanning, and
    // find_action must then return that very object.
    for (const auto& [path, op] : std::vector<std::pair<std::string, std::string>>{
             {odd, "rename"}, {twin, "rename"}, {odd, "trash"}, {twin, "open"}}) {
        SCOPED_TRACE(op);
        const ActionSpec* wanted = nullptr;
        for (const auto& r : resources) {
            for (const auto& a : r.actions()) {
                // Only one resource has each identity, so at most one action matches and the
                // last-match assignment is unambiguous.
                if (r.identity() == path && a.operation_id() == op) wanted = &a;
            }
        }
        ASSERT_TRUE(wanted);
        auto found = find_action(resources, wanted->address());
        ASSERT_TRUE(found);
        // Pointer equality: find_action points into the vector it was given, not at a copy.
        EXPECT_EQ(found->action, wanted);
        EXPECT_EQ(found->resource->identity(), path);
        auto decoded = ActionAddress::decode(wanted->address());
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->operation, wanted->operation());
        auto args = ActionArgs(decoded->values);
        // The path is the last payload value of every entry action, so the decoded address yields
        // it byte for byte.
        EXPECT_EQ(args.text(args.size() - 1), std::optional<std::string_view>(path));
    }

    // paste has an empty payload, so its address is just the operation, and only the folder offers
    // it.
    auto folder_paste = find_action(resources, "files.paste");
    ASSERT_TRUE(folder_paste);
    EXPECT_EQ(folder_paste->resource->kind(), "files.folder");

    // Addresses no resource offers at this moment.
    const auto open_odd = ActionAddress::encode("files.open", std::vector<std::string>{odd});
    for (const std::string& missing : {
             "files.open?%2Fhome%2Fana%2Fgone.txt"s,
             "files.open?%2fhome%2fana%2fcaf%E9%20%2541%26%3F.txt"s,  // lower-case spelling of odd
             "files.open"s,                                           // without its payload
             "files.refresh?"s,                                       // with an empty value added
             "files.new-folder?New%20Folder"s,                        // the input is not the payload
             ""s,
         }) {
        // Each text differs from an offered address in spelling, payload or operation, and none
        // may match.
        EXPECT_FALSE(find_action(resources, missing)) << missing;
    }
    EXPECT_TRUE(find_action(resources, open_odd));
    // A list rebuilt without odd no longer offers the action, so a lookup never reaches past the
    // list it is given.
    EXPECT_FALSE(find_action(resources_for({twin}), open_odd)) << "a rebuild without the entry";
}

TEST(ActionArgs, TextReadsPayloadValuesByPosition) {
    // The third value holds an embedded NUL; the s literal keeps its full length, and text must
    // return the value whole.
    const ActionArgs args({"details", "", "acc\0:1"s});
    EXPECT_EQ(args.size(), 3u);
    EXPECT_EQ(args.text(0), std::optional<std::string_view>("details"));
    EXPECT_EQ(args.text(1), std::optional<std::string_view>(""));
    EXPECT_EQ(args.text(2), std::optional<std::string_view>("acc\0:1"s));
    // A position at or past size gives nullopt rather than an error, and an empty ActionArgs does
    // so at position 0.
    EXPECT_EQ(args.text(3), std::nullopt);
    EXPECT_EQ(ActionArgs().text(0), std::nullopt);
}

// derive_input takes the invoker's input whenever one is given, even an empty one, and otherwise
// the contract's default; with no contract it is just the input, or nullopt.
TEST(DeriveInput, InvokersInputElseTheContractsDefault) {
    const auto with_default = ActionSpec("new-folder", "New folder", "files.new-folder").with_contract("Folder name", "New Folder");
    const auto empty_default = ActionSpec("rename", "Rename", "files.rename", {"/a"}).with_contract("New name");
    const auto no_contract = ActionSpec("refresh", "Refresh", "files.refresh");
    // Case holds references to the three specs above, which outlive the array.
    struct Case {
        const char* what;
        const ActionSpec& wanted;
        std::optional<std::string> input;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"input over the default", with_default, "Reports", "Reports"},
        {"no input: the default", with_default, std::nullopt, "New Folder"},
        {"an empty input is still the invoker's", with_default, "", ""},
        {"input bytes unchanged", with_default, "caf\xE9\0x"s, "caf\xE9\0x"s},
        {"empty default", empty_default, std::nullopt, ""},
        {"input with an empty default", empty_default, "b.txt", "b.txt"},
        {"no contract, no input", no_contract, std::nullopt, std::nullopt},
        {"no contract, input given", no_contract, "x", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // for_action pairs the spec's payload with the input; the check below shows the input
        // never enters the values.
        auto args = ActionArgs::for_action(c.wanted, c.input);
        EXPECT_EQ(derive_input(args), c.expected);
        EXPECT_EQ(args.values(), c.wanted.payload());
    }
}

// Matching types succeed whatever the refusal says; on a mismatch the error is the refusal text
// when it is non-empty, else a sentence naming the required type.
TEST(EnforceOperationType, RefusesAMismatchWithItsText) {
    using enum OperationType;
    struct Case {
        OperationType required, invoked;
        std::string_view refusal;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {effect, effect, "", std::nullopt},
        {query, query, "", std::nullopt},
        {effect, effect, "remote file operations must be effect actions", std::nullopt},
        {effect, query, "", "this action must be invoked as an effect"},
        {query, effect, "", "this action must be invoked as a query"},
        {effect, query, "remote file operations must be effect actions",
         "remote file operations must be effect actions"},
    };
    for (const auto& c : cases) {
        auto r = enforce_operation_type(c.required, c.invoked, c.refusal);
        SCOPED_TRACE(std::string(to_string(c.required)) + " invoked as " + std::string(to_string(c.invoked)));
        // r holds a value exactly when no error text is expected.
        EXPECT_EQ(r.has_value(), !c.error);
        if (!r && c.error) {
            EXPECT_EQ(r.error(), *c.error);
        }
    }

    // Only the exact lower-case names parse; another case, trailing space or any other word gives
    // nullopt.
    for (auto [text, type] : std::vector<std::pair<std::string, std::optional<OperationType>>>{
             {"query", query}, {"effect", effect}, {"Query", std::nullopt}, {"", std::nullopt},
             {"effect ", std::nullopt}, {"side-effect", std::nullopt}}) {
        EXPECT_EQ(parse_operation_type(text), type) << '"' << text << '"';
    }
}

// check_invocation tests unavailability first, then refuses a destructive action that is not
// confirmed, and otherwise allows the call; "both" shows unavailability winning whether confirmed
// or not.
TEST(CheckInvocation, UnavailableBeforeUnconfirmedBeforeAllowed) {
    const auto plain = ActionSpec("open", "Open", "files.open", {"/a"});
    const auto destructive = ActionSpec("trash", "Move to Trash", "files.entry-command", {"trash", "/a"}).destructive();
    const auto unavailable = ActionSpec("paste", "Paste", "files.paste").unavailable("clipboard_empty", "Copy or cut files before pasting");
    const auto both = ActionSpec("empty-trash", "Empty", "files.folder-command", {"empty-trash"})
                          .destructive()
                          .unavailable("location_missing", "The current folder no longer exists");
    struct Case {
        const char* what;
        const ActionSpec& wanted;
        bool confirmed;
        std::optional<std::string> code;
    };
    const Case cases[] = {
        {"plain", plain, false, std::nullopt},
        {"plain, confirmed", plain, true, std::nullopt},
        {"destructive, unconfirmed", destructive, false, std::string(kConfirmationRequired)},
        {"destructive, confirmed", destructive, true, std::nullopt},
        {"unavailable", unavailable, false, "clipboard_empty"},
        {"unavailable even confirmed", unavailable, true, "clipboard_empty"},
        {"unavailable destructive, unconfirmed", both, false, "location_missing"},
        {"unavailable destructive, confirmed", both, true, "location_missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = check_invocation(c.wanted, c.confirmed);
        ASSERT_EQ(r.has_value(), !c.code);
        if (r) continue;
        EXPECT_EQ(r.error().code, *c.code);
        // When the spec is unavailable, the error is its own unavailability, code and text alike.
        if (c.wanted.unavailability()) {
            EXPECT_EQ(r.error(), *c.wanted.unavailability());
        }
        // Every refusal carries readable text, including the confirmation one that comes from
        // kConfirmationRequired.
        EXPECT_FALSE(r.error().text.empty());
    }
}

TEST(InvocationResult, ShapesOfAnAnswerAndACompletion) {
    // done with no argument yields an empty result.
    EXPECT_EQ(std::get<Done>(done()).result, "");
    EXPECT_EQ(std::get<Done>(done("https://share/x")).result, "https://share/x");
    EXPECT_EQ(std::get<Started>(started(7)).ticket, 7u);
    EXPECT_EQ(std::get<Failed>(failed("another file operation is still running")).text,
              "another file operation is still running");
    // Different alternatives compare unequal even when both strings are empty.
    EXPECT_NE(done(), failed(""));

    // A Completion pairs a ticket with an expected outcome: a result string on success, an
    // ActionError on failure.
    auto ok = Completion::success(7, "link");
    EXPECT_TRUE(ok.succeeded());
    EXPECT_EQ(ok.ticket, 7u);
    EXPECT_EQ(ok.outcome.value(), "link");
    auto bad = Completion::error(8, "files.share_failed", "the share service did not answer");
    EXPECT_FALSE(bad.succeeded());
    EXPECT_EQ(bad.ticket, 8u);
    EXPECT_EQ(bad.outcome.error(), (ActionError{"files.share_failed", "the share service did not answer"}));
    // Equality includes the ticket, so the same result under another ticket is a different
    // completion.
    EXPECT_NE(ok, Completion::success(8, "link"));
}

}  // namespace
