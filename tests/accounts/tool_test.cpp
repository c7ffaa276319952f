// orvo-accounts as a child process, on a configuration folder of the test's own.
#include <accounts/accounts.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>

#include "account_files.hpp"
#include "temp_dir.hpp"

// The test's own environment, copied into the child's except for the names that Tool overrides.
extern char** environ;

namespace fs = std::filesystem;
using accounts_test::mode_of;
using accounts_test::names_under;
using accounts_test::read_back;
using files::testing::TempDir;

namespace {

// A distinctive secret that the tests search for in every output and in every file except the
// vault.
constexpr const char* kSecret = "c0rrect-h0rse-b4ttery";

// code is the exit status, 128 plus the signal number if the child was killed, or -1 if it could
// not be started or waited for.
struct Run {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the binary at ORVO_ACCOUNTS in a temp folder that is its XDG config home. Each run feeds
// standard input and captures stdout and stderr through fresh files.
class Tool {
public:
    // The tool sees XDG_CONFIG_HOME=<temp>, so its accounts live in root().
    Tool() {
        env_["XDG_CONFIG_HOME"] = dir_.path().string();
        // The tool may stop reading before the test stops writing.
        ::signal(SIGPIPE, SIG_IGN);
    }

    fs::path root() const { return dir_ / "orvo-accounts"; }
    // A nullopt value removes the variable from the child, because run drops every inherited entry
    // named in env_ and adds back only those that have a value.
    void set_env(const std::string& name, std::optional<std::string> value) { env_[name] = std::move(value); }

    Run run(std::vector<std::string> args, std::string_view input = {}) {
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) {
            std::string_view entry(*e);
            // The name is the text before the first '='; an entry with no '=' is matched on its
            // whole text.
            if (!env_.contains(std::string(entry.substr(0, entry.find('='))))) env_text.emplace_back(entry);
        }
        for (const auto& [name, value] : env_)
            if (value) env_text.push_back(name + "=" + *value);
        // argv[0] is the binary path. The pointers point into env_text and args, which outlive the
        // posix_spawn call.
        std::vector<char*> envp, argv{const_cast<char*>(ORVO_ACCOUNTS)};
        for (auto& e : env_text) envp.push_back(e.data());
        for (auto& a : args) argv.push_back(a.data());
        envp.push_back(nullptr);
        argv.push_back(nullptr);

        int in[2];
        // Both pipe ends are close-on-exec, so the child gets the read end only through the dup2
        // onto fd 0. It sees end of input once the parent closes the write end.
        if (::pipe2(in, O_CLOEXEC) != 0) return {};
        const fs::path out = dir_ / "out", err = dir_ / "err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        // Output goes to files rather than pipes, so the child never blocks on a full pipe while
        // the parent is still writing input.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t pipe_default;
        sigemptyset(&pipe_default);
        sigaddset(&pipe_default, SIGPIPE);
        // The constructor ignores SIGPIPE, and an ignored disposition survives exec, so the
        // child's SIGPIPE is reset to the default.
        posix_spawnattr_setsigdefault(&attr, &pipe_default);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, ORVO_ACCOUNTS, &actions, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ::close(in[0]);
        // Input is written only after the spawn, with the parent's read end already closed. If the
        // tool exits without reading, the write fails with EPIPE rather than killing the test, and
        // its result is discarded.
        if (spawned == 0 && !input.empty()) (void)!::write(in[1], input.data(), input.size());
        ::close(in[1]);
        Run r;
        int status = 0;
        if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) return r;
        // For example, a child killed by SIGPIPE (13) reports 141.
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = read_back(out);
        r.err = read_back(err);
        fs::remove(out);
        fs::remove(err);
        // The output of every run is kept, so tests can check that a secret never appeared in
        // anything printed.
        outputs_ += r.out + r.err;
        return r;
    }

    // Everything the tool printed so far.
    const std::string& outputs() const { return outputs_; }

private:
    TempDir dir_{"orvo-accounts-test"};
    // Overrides for the child's environment, where nullopt means unset.
    std::map<std::string, std::optional<std::string>> env_;
    std::string outputs_;
};

// Every file under the folder, concatenated, except the vault.
std::string everything_but_the_vault(const fs::path& root) {
    // Skips secrets.json and the status folder itself, concatenating accounts.json and any status
    // files.
    std::string all;
    for (const auto& name : names_under(root))
        if (name != "secrets.json" && fs::is_regular_file(root / name)) all += read_back(root / name);
    return all;
}

}  // namespace

// add stores server_url, username and, for nextcloud, use_files set to true. set-secret puts the
// first stdin line in a 0600 vault, and list prints one tab-separated line per account. remove
// drops the account, its secret and its status file, and a second remove exits 1.
TEST(OrvoAccountsTool, AddListSetSecretRemove) {
    Tool tool;
    auto r = tool.run({"add", "work", "--kind", "nextcloud", "--name", "Work files", "--url", "https://cloud.example.com",
                       "--user", "alice"});
    ASSERT_EQ(r.code, 0) << r.err;
    r = tool.run({"add", "home", "--disabled", "--kind", "webdav", "--name", "Home", "--url",
                  "https://dav.example.com/dav/", "--user", "bob"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(mode_of(tool.root()), 0700u);
    EXPECT_EQ(mode_of(tool.root() / "accounts.json"), 0600u);

    auto work = accounts::AccountStore::load(tool.root()).get(*accounts::AccountId::parse("work"));
    ASSERT_TRUE(work);
    EXPECT_EQ(work->settings, nlohmann::json::parse(
                                  R"({"server_url":"https://cloud.example.com","username":"alice","use_files":true})"));

    r = tool.run({"set-secret", "work"}, std::string(kSecret) + "\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(mode_of(tool.root() / "secrets.json"), 0600u);
    EXPECT_EQ(accounts::SecretVault::open(tool.root())->get(*accounts::AccountId::parse("work")), kSecret);

    // A status written through the reporter shows in list as the state name with the detail in
    // parentheses. An account with no status shows not_checked.
    accounts::AccountSyncReporter(*accounts::AccountId::parse("work"), tool.root()).offline("No route to host");
    r = tool.run({"list"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "work\tnextcloud\tWork files\tenabled\thttps://cloud.example.com\talice\toffline (No route to host)\t"
              "secret: set\n"
              "home\twebdav\tHome\tdisabled\thttps://dav.example.com/dav/\tbob\tnot_checked\tsecret: missing\n");
    EXPECT_EQ(r.err, "");

    r = tool.run({"remove", "work"});
    ASSERT_EQ(r.code, 0) << r.err;
    r = tool.run({"list"});
    EXPECT_EQ(r.out, "home\twebdav\tHome\tdisabled\thttps://dav.example.com/dav/\tbob\tnot_checked\tsecret: missing\n");
    EXPECT_EQ(accounts::SecretVault::open(tool.root())->get(*accounts::AccountId::parse("work")), std::nullopt);
    // 776f726b is the hex of "work", which names its status file.
    EXPECT_FALSE(fs::exists(tool.root() / "status" / "776f726b.json"));
    EXPECT_EQ(tool.run({"remove", "work"}).code, 1);

    EXPECT_EQ(tool.outputs().find(kSecret), std::string::npos);
    EXPECT_EQ(everything_but_the_vault(tool.root()).find(kSecret), std::string::npos);
    // The status folder stays after remove and is only emptied.
    EXPECT_EQ(names_under(tool.root()), (std::set<std::string>{"accounts.json", "secrets.json", "status"}));
}

// Running add on an existing id replaces its kind, name, enabled flag, URL and user, and keeps the
// "theme" key it does not manage. use_files is absent because the new kind is webdav.
TEST(OrvoAccountsTool, AddAgainReplacesTheAccountAndKeepsUnknownSettings) {
    Tool tool;
    ASSERT_EQ(tool.run({"add", "a", "--kind", "nextcloud", "--name", "A", "--url", "https://a/", "--user", "u"}).code, 0);
    auto store = accounts::AccountStore::load(tool.root());
    auto a = *store.get(*accounts::AccountId::parse("a"));
    a.settings["theme"] = "blue";
    store.put(a);
    ASSERT_TRUE(store.save(tool.root()));
    ASSERT_EQ(tool.run({"add", "a", "--kind", "webdav", "--name", "B", "--url", "https://b/", "--user", "v", "--disabled"})
                  .code,
              0);
    auto back = accounts::AccountStore::load(tool.root());
    ASSERT_EQ(back.accounts().size(), 1u);
    EXPECT_EQ(back.accounts()[0].display_name, "B");
    EXPECT_FALSE(back.accounts()[0].enabled);
    EXPECT_EQ(back.accounts()[0].settings,
              nlohmann::json::parse(R"({"server_url":"https://b/","username":"v","theme":"blue"})"));
}

// set-secret stores only the first line of stdin, without CR LF or LF, and keeps spaces. An empty
// line, no input, an unknown account, an over-long line or invalid UTF-8 exits 1, and a secret
// given as an argument exits 2.
TEST(OrvoAccountsTool, SecretOnlyFromOneNonEmptyLineOfStandardInput) {
    Tool tool;
    ASSERT_EQ(tool.run({"add", "a", "--kind", "webdav", "--name", "A", "--url", "https://a/", "--user", "u"}).code, 0);
    const auto vault_secret = [&]() -> std::optional<std::string> {
        auto vault = accounts::SecretVault::open(tool.root());
        return vault ? vault->get(*accounts::AccountId::parse("a")) : std::nullopt;
    };
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        int code;
        std::optional<std::string> stored;
    } cases[] = {
        {"empty line", {"set-secret", "a"}, "\n", 1, std::nullopt},
        {"no input", {"set-secret", "a"}, "", 1, std::nullopt},
        {"as an argument", {"set-secret", "a", kSecret}, std::string(kSecret) + "\n", 2, std::nullopt},
        {"unknown account", {"set-secret", "b"}, std::string(kSecret) + "\n", 1, std::nullopt},
        {"no line end", {"set-secret", "a"}, kSecret, 0, kSecret},
        {"CRLF, first line only", {"set-secret", "a"}, std::string(kSecret) + "2\r\nsecond line\n", 0,
         std::string(kSecret) + "2"},
        {"spaces kept", {"set-secret", "a"}, " " + std::string(kSecret) + " \n", 0, " " + std::string(kSecret) + " "},
        {"too long", {"set-secret", "a"}, std::string(70000, 'x') + "\n", 1, " " + std::string(kSecret) + " "},
        {"invalid UTF-8", {"set-secret", "a"}, "\xFF" + std::string(kSecret) + "\n", 1, " " + std::string(kSecret) + " "},
    };
    // stored is the vault's secret after each case. The last two cases fail, so they expect the
    // value from the spaces-kept case to survive.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = tool.run(c.args, c.input);
        EXPECT_EQ(r.code, c.code) << r.err;
        // A failure is one line; a usage mistake adds the usage.
        if (c.code != 0) {
            // Exit 1 prints one error line. Exit 2 adds four usage lines, five newlines in all.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.code == 1 ? 1 : 5) << r.err;
        }
        EXPECT_EQ(vault_secret(), c.stored);
    }
    EXPECT_EQ(tool.outputs().find(kSecret), std::string::npos);
}

// With a group-readable vault, set-secret exits 1 and list shows the secret as missing while
// naming secrets.json on stderr. remove also exits 1 and the account stays, and neither secret
// ever appears in the output.
TEST(OrvoAccountsTool, RefusedVaultIsReportedAndLeftAlone) {
    Tool tool;
    ASSERT_EQ(tool.run({"add", "a", "--kind", "webdav", "--name", "A", "--url", "https://a/", "--user", "u"}).code, 0);
    const std::string shared = R"({"schema_version":1,"secrets":{"a":"old"}})";
    {
        // The temporary stream is flushed and closed at the end of its statement, before the mode
        // change.
        std::ofstream(tool.root() / "secrets.json") << shared;
    }
    fs::permissions(tool.root() / "secrets.json", static_cast<fs::perms>(0640));
    auto r = tool.run({"set-secret", "a"}, std::string(kSecret) + "\n");
    EXPECT_EQ(r.code, 1);
    r = tool.run({"list"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("secret: missing"), std::string::npos);
    EXPECT_NE(r.err.find("secrets.json"), std::string::npos);
    EXPECT_EQ(tool.run({"remove", "a"}).code, 1);
    EXPECT_TRUE(tool.run({"list"}).out.starts_with("a\twebdav\t"));
    EXPECT_EQ(read_back(tool.root() / "secrets.json"), shared);
    EXPECT_EQ(mode_of(tool.root() / "secrets.json"), 0640u);
    EXPECT_EQ(tool.outputs().find(kSecret), std::string::npos);
    EXPECT_EQ(tool.outputs().find("old"), std::string::npos);
}

// Each malformed command line exits 2 with the usage on stderr and nothing on stdout. These
// include an unknown kind, a non-https URL, an empty or tab-containing name, a missing value and
// an unknown option. None of them creates the config folder, while --help exits 0.
TEST(OrvoAccountsTool, UsageMistakesExitTwoAndChangeNothing) {
    Tool tool;
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"list", "extra"},
        {"add"},
        {"add", "bad id", "--kind", "webdav", "--name", "A", "--url", "https://a/", "--user", "u"},
        {"add", "a", "--kind", "ftp", "--name", "A", "--url", "https://a/", "--user", "u"},
        {"add", "a", "--kind", "webdav", "--name", "A", "--url", "http://a/", "--user", "u"},
        {"add", "a", "--kind", "webdav", "--name", "", "--url", "https://a/", "--user", "u"},
        {"add", "a", "--kind", "webdav", "--name", "A\tB", "--url", "https://a/", "--user", "u"},
        {"add", "a", "--kind", "webdav", "--name", "A", "--url", "https://a/"},
        {"add", "a", "--kind", "webdav", "--name", "A", "--url", "https://a/", "--user"},
        {"add", "a", "--kind", "webdav", "--name", "A", "--url", "https://a/", "--user", "u", "--password", "p"},
        {"remove"},
        {"remove", "a", "b"},
        {"set-secret"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        auto r = tool.run(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find("usage: orvo-accounts"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(tool.root()));
    EXPECT_EQ(tool.run({"--help"}).code, 0);
}

// With XDG_CONFIG_HOME unset, the tool uses $HOME/.config/orvo-accounts. A relative
// XDG_CONFIG_HOME is ignored the same way, so list still finds the account there.
TEST(OrvoAccountsTool, WithoutXdgConfigHomeTheAccountsLiveUnderHome) {
    Tool tool;
    TempDir home;
    tool.set_env("XDG_CONFIG_HOME", std::nullopt);
    tool.set_env("HOME", home.path().string());
    ASSERT_EQ(tool.run({"add", "a", "--kind", "webdav", "--name", "A", "--url", "https://a/", "--user", "u"}).code, 0);
    EXPECT_TRUE(fs::is_regular_file(home / ".config/orvo-accounts/accounts.json"));
    EXPECT_FALSE(fs::exists(tool.root()));
    tool.set_env("XDG_CONFIG_HOME", "relative");
    EXPECT_EQ(tool.run({"list"}).out.substr(0, 2), "a\t");
}
