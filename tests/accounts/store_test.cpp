// The account ids, the store and the vault on real files in a temp folder.
#include <accounts/accounts.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>

#include "account_files.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using accounts::Account;
using accounts::AccountId;
using accounts::AccountStore;
using accounts::SecretVault;
using accounts_test::mode_of;
using accounts_test::names_under;
using accounts_test::read_back;
using files::testing::ScopedEnv;
using files::testing::TempDir;

namespace {

// Unwraps the parse result at once. It is only called with ids that parse accepts.
AccountId id(std::string_view text) { return *AccountId::parse(text); }

// Collects the account ids in the order accounts() yields them, which the tests compare against
// the order in the file.
std::vector<std::string> ids_of(const AccountStore& store) {
    std::vector<std::string> out;
    for (const auto& a : store.accounts()) out.push_back(a.id.text());
    return out;
}

// Runs `load` with a deadline: a reader that blocks must fail the test, not hang it.
template <typename F>
auto within_a_second(F load) {
    // std::launch::async runs load on its own thread, so a reader stuck in an open or a read
    // cannot stop wait_for from timing out and recording the failure.
    auto done = std::async(std::launch::async, load);
    if (done.wait_for(std::chrono::seconds(1)) == std::future_status::timeout) ADD_FAILURE() << "the read blocked";
    return done.get();
}

}  // namespace

// Ids are 1 to 64 bytes of ASCII letters, digits, '.', '_' and '-'. Spaces, separators, NUL,
// newline and multibyte UTF-8 are refused, while ".." is accepted. hex() gives two lowercase
// digits per byte, so "work" becomes "776f726b".
TEST(AccountIdTest, LettersDigitsDotUnderscoreDashUpTo64) {
    const struct {
        std::string text;
        const char* hex;  // nullptr: refused
    } cases[] = {
        {"a", "61"},
        {"work", "776f726b"},
        {"A.b_c-9", "412e625f632d39"},
        {"..", "2e2e"},
        {std::string(64, 'z'), nullptr},
        {"", nullptr},
        {std::string(65, 'z'), nullptr},
        {"a b", nullptr},
        {"a/b", nullptr},
        {"a\\b", nullptr},
        {"a:b", nullptr},
        {std::string("a\0b", 3), nullptr},
        {"\xC3\xA9t\xC3\xA9", nullptr},
        {"a\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = AccountId::parse(c.text);
        // The 64-byte case lists no hex but must parse, so validity also counts that length. Only
        // the length of its hex is checked.
        const bool valid = c.hex || c.text.size() == 64;
        ASSERT_EQ(parsed.has_value(), valid);
        if (!parsed) continue;
        EXPECT_EQ(parsed->text(), c.text);
        if (c.hex) {
            EXPECT_EQ(parsed->hex(), c.hex);
        }
        // Every accepted id doubles in length as hex; for example, the 7-byte "A.b_c-9" becomes 14
        // digits.
        EXPECT_EQ(parsed->hex().size(), c.text.size() * 2);
    }
}

// config_root uses XDG_CONFIG_HOME only when it is set, non-empty and absolute, and otherwise
// falls back to $HOME/.config. In both cases orvo-accounts is appended.
TEST(ConfigRootTest, XdgConfigHomeWhenAbsoluteElseHome) {
    const struct {
        const char* xdg;  // nullptr: unset
        const char* want;
    } cases[] = {
        {"/xdg", "/xdg/orvo-accounts"},
        {"/xdg/", "/xdg/orvo-accounts"},
        {"relative/xdg", "/home/u/.config/orvo-accounts"},
        {"", "/home/u/.config/orvo-accounts"},
        {nullptr, "/home/u/.config/orvo-accounts"},
    };
    ScopedEnv home("HOME", "/home/u");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
        // Each case sets XDG_CONFIG_HOME anew on top of the fixed HOME, with nullptr standing for
        // unset. lexically_normal lets the trailing-slash case compare equal to the plain one.
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(accounts::config_root().lexically_normal(), fs::path(c.want));
    }
}

// load gives an empty store, not an error, unless the whole file is one JSON object with the
// integer schema_version 1 and an accounts array. Trailing bytes, 1.0, text versions, invalid
// UTF-8 and very deep nesting all give nothing.
TEST(AccountStoreTest, WholeFilesThatAreNotVersionOneJsonObjectsAreEmpty) {
    TempDir dir;
    const std::string good = R"({"schema_version":1,"accounts":[{"id":"a","kind":"webdav","display_name":"A"}]})";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"not JSON", "{"},
        {"trailing garbage", good + "x"},
        {"an array", "[" + good + "]"},
        {"no version", R"({"accounts":[{"id":"a","kind":"webdav","display_name":"A"}]})"},
        {"version 2", R"({"schema_version":2,"accounts":[{"id":"a","kind":"webdav","display_name":"A"}]})"},
        {"version as text", R"({"schema_version":"1","accounts":[{"id":"a","kind":"webdav","display_name":"A"}]})"},
        {"version 1.0", R"({"schema_version":1.0,"accounts":[{"id":"a","kind":"webdav","display_name":"A"}]})"},
        {"accounts an object", R"({"schema_version":1,"accounts":{"id":"a","kind":"webdav","display_name":"A"}})"},
        {"invalid UTF-8", R"({"schema_version":1,"accounts":[{"id":"a","kind":"webdav","display_name":"A)"
                              "\xFF"
                              R"("}]})"},
        {"nested past any use",
         R"({"schema_version":1,"accounts":[{"id":"a","kind":"webdav","display_name":"A","settings":{"x":)" +
             std::string(100000, '[') + std::string(100000, ']') + "}}]}"},
    };
    // The baseline shows that the good document loads, so each empty result below comes from that
    // case's change alone.
    dir.write("root/accounts.json", good);
    ASSERT_EQ(ids_of(AccountStore::load(dir / "root")), std::vector<std::string>{"a"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("root/accounts.json", c.text);
        EXPECT_TRUE(AccountStore::load(dir / "root").accounts().empty());
    }
    // A missing folder and an empty path both give an empty store as well.
    EXPECT_TRUE(AccountStore::load(dir / "missing").accounts().empty());
    EXPECT_TRUE(AccountStore::load(fs::path()).accounts().empty());
}

// load reads accounts.json only when it is a regular file and no larger than kMaxFileBytes. A
// symlink, a folder or a FIFO in its place gives an empty store.
TEST(AccountStoreTest, OnlyRegularFilesWithinOneMebibyteAreRead) {
    TempDir dir;
    const std::string head = R"({"schema_version":1,"accounts":[{"id":"a","kind":"webdav","display_name":"A"}]})";
    // Padding after the document is JSON whitespace: only the size decides.
    dir.write("at-bound/accounts.json", head + std::string(accounts::kMaxFileBytes - head.size(), ' '));
    // The at-bound file is exactly kMaxFileBytes and loads. This one is a single byte longer and
    // gives nothing, although its JSON is the same.
    dir.write("over/accounts.json", head + std::string(accounts::kMaxFileBytes - head.size() + 1, ' '));
    EXPECT_EQ(ids_of(AccountStore::load(dir / "at-bound")), std::vector<std::string>{"a"});
    EXPECT_TRUE(AccountStore::load(dir / "over").accounts().empty());

    dir.write("real/accounts.json", head);
    fs::create_directories(dir / "link");
    fs::create_symlink(dir / "real/accounts.json", dir / "link/accounts.json");
    // The link points at a valid file, so the refusal comes from the link itself.
    EXPECT_TRUE(AccountStore::load(dir / "link").accounts().empty());
    fs::create_directories(dir / "folder/accounts.json");
    EXPECT_TRUE(AccountStore::load(dir / "folder").accounts().empty());
    fs::create_directories(dir / "fifo");
    ASSERT_EQ(::mkfifo((dir / "fifo/accounts.json").c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, so load must refuse it without
    // blocking.
    EXPECT_TRUE(within_a_second([&] { return AccountStore::load(dir / "fifo"); }).accounts().empty());
    // Even with a writer waiting on the other end.
    const int w = ::open((dir / "fifo/accounts.json").c_str(), O_RDWR | O_CLOEXEC);
    // O_RDWR opens the FIFO without waiting and keeps a writer with queued data present. The
    // refusal must therefore come from the file type, not from the FIFO being empty.
    ASSERT_GE(w, 0);
    ASSERT_EQ(::write(w, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    EXPECT_TRUE(within_a_second([&] { return AccountStore::load(dir / "fifo"); }).accounts().empty());
    ::close(w);
}

// Entries are skipped one at a time if they are not objects, have an invalid or non-string id,
// lack a string kind or display_name, have a non-bool enabled, or have non-object settings. The
// second "zeta" loses to the first, and the survivors keep file order.
TEST(AccountStoreTest, BadEntriesAndLaterDuplicatesSkippedTheRestInOrder) {
    TempDir dir;
    dir.write("accounts.json", R"({"schema_version":1,"accounts":[
        {"id":"zeta","kind":"webdav","display_name":"Z","enabled":false,"settings":{"server_url":"https://z/"}},
        "not an object",
        {"id":"bad id","kind":"webdav","display_name":"B"},
        {"id":"","kind":"webdav","display_name":"E"},
        {"id":7,"kind":"webdav","display_name":"N"},
        {"kind":"webdav","display_name":"no id"},
        {"id":"no-kind","display_name":"K"},
        {"id":"kind-number","kind":3,"display_name":"K"},
        {"id":"no-name","kind":"webdav"},
        {"id":"enabled-text","kind":"webdav","display_name":"E","enabled":"yes"},
        {"id":"settings-array","kind":"webdav","display_name":"S","settings":[]},
        {"id":"alpha","kind":"gopher","display_name":"","extra":1},
        {"id":"zeta","kind":"nextcloud","display_name":"second zeta"},
        {"id":"mid","kind":"nextcloud","display_name":"M","enabled":true,"settings":{"use_files":false,"x":{"y":[1]}}}
    ]})");
    auto store = AccountStore::load(dir.path());
    EXPECT_EQ(ids_of(store), (std::vector<std::string>{"zeta", "alpha", "mid"}));

    auto zeta = store.get(id("zeta"));
    ASSERT_TRUE(zeta);
    EXPECT_EQ(zeta->kind, "webdav");
    EXPECT_EQ(zeta->display_name, "Z");
    EXPECT_FALSE(zeta->enabled);
    // settings is kept as a raw JSON value, so nested and unknown keys come back intact.
    EXPECT_EQ(zeta->settings, nlohmann::json::parse(R"({"server_url":"https://z/"})"));
    // Kinds the window does not know are kept: the window decides what to make of them.
    auto alpha = store.get(id("alpha"));
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->kind, "gopher");
    // enabled defaults to true and settings to an empty object when they are absent. An empty
    // display_name and the unknown "extra" key do not reject the entry.
    EXPECT_TRUE(alpha->enabled);
    EXPECT_EQ(alpha->settings, nlohmann::json::object());
    EXPECT_EQ(store.get(id("mid"))->settings["x"]["y"][0], 1);
    // An entry skipped for lacking a kind is absent entirely, not half-filled.
    EXPECT_FALSE(store.get(id("no-kind")));
}

// put replaces an account with the same id in its existing place, so "one" stays first but takes
// the new name and settings. save creates the 0700 folder and a 0600 file, and leaves no other
// file behind.
TEST(AccountStoreTest, SaveWritesPrivateFilesThatLoadBackWithEverySetting) {
    TempDir dir;
    const fs::path root = dir / "config/orvo-accounts";
    AccountStore store;
    store.put(Account{id("one"), "webdav", "One", true, {{"server_url", "https://a/"}, {"unknown", {{"k", "v"}}}}});
    store.put(Account{id("two"), "nextcloud", "Zwei \xE2\x80\x94 \xC3\xBC", false, {{"use_files", true}}});
    store.put(Account{id("one"), "webdav", "One again", true, {{"server_url", "https://b/"}}});
    ASSERT_TRUE(store.save(root));
    EXPECT_EQ(mode_of(root), 0700u);
    EXPECT_EQ(mode_of(root / "accounts.json"), 0600u);
    EXPECT_EQ(names_under(root), std::set<std::string>{"accounts.json"});
    // The output is indented by two spaces, with schema_version as the first key.
    EXPECT_TRUE(read_back(root / "accounts.json").starts_with("{\n  \"schema_version\": 1,"));

    auto back = AccountStore::load(root);
    EXPECT_EQ(ids_of(back), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(back.get(id("one"))->display_name, "One again");
    EXPECT_EQ(back.get(id("one"))->settings, nlohmann::json({{"server_url", "https://b/"}}));
    EXPECT_EQ(back.get(id("two"))->display_name, "Zwei \xE2\x80\x94 \xC3\xBC");
    EXPECT_FALSE(back.get(id("two"))->enabled);

    // Keys this program does not know survive a load and a save.
    dir.write("config/orvo-accounts/accounts.json",
              R"({"schema_version":1,"accounts":[{"id":"k","kind":"webdav","display_name":"K",)"
              R"("settings":{"server_url":"https://k/","future":{"a":[1,2,{"b":null}]},"n":18446744073709551615}}]})");
    // 18446744073709551615 is the largest uint64. It must stay an unsigned integer through a load
    // and a save for the comparison to hold.
    auto kept = AccountStore::load(root);
    ASSERT_TRUE(kept.save(root));
    EXPECT_EQ(AccountStore::load(root).get(id("k"))->settings,
              nlohmann::json::parse(R"({"server_url":"https://k/","future":{"a":[1,2,{"b":null}]},"n":18446744073709551615})"));

    // remove reports whether the account was there: true the first time and false the second.
    EXPECT_TRUE(back.remove(id("one")));
    EXPECT_FALSE(back.remove(id("one")));
    EXPECT_EQ(ids_of(back), std::vector<std::string>{"two"});
}

// save refuses a world-writable folder, a regular file, a symlink to a folder, and a folder where
// accounts.json is itself a folder. Each refusal carries a non-empty error text.
TEST(AccountStoreTest, SaveRefusesFoldersThatAreNotPrivateFoldersOfTheUser) {
    TempDir dir;
    AccountStore store;
    store.put(Account{id("a"), "webdav", "A"});
    fs::create_directories(dir / "open");
    fs::permissions(dir / "open", static_cast<fs::perms>(0777));
    dir.write("file", "x");
    fs::create_directories(dir / "real");
    fs::create_symlink(dir / "real", dir / "link");
    fs::create_directories(dir / "taken/accounts.json");
    for (const char* name : {"open", "file", "link", "taken"}) {
        SCOPED_TRACE(name);
        auto saved = store.save(dir / name);
        EXPECT_FALSE(saved);
        if (!saved) {
            EXPECT_FALSE(saved.error().empty());
        }
    }
    // Refused saves write nothing, not even through the link into "real".
    EXPECT_TRUE(names_under(dir / "open").empty());
    EXPECT_TRUE(names_under(dir / "real").empty());
    EXPECT_EQ(names_under(dir / "taken"), std::set<std::string>{"accounts.json"});
    // An empty path is refused too.
    EXPECT_FALSE(store.save(fs::path()));
}

// A write that fails half-way (the file size limit, which binds root too) keeps the old file.
TEST(AccountStoreTest, FailedSaveLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    AccountStore small;
    small.put(Account{id("old"), "webdav", "Old"});
    ASSERT_TRUE(small.save(dir.path()));
    const std::string before = read_back(dir / "accounts.json");

    // The oversized save runs in a forked child, so the 4096-byte RLIMIT_FSIZE and the ignored
    // SIGXFSZ never touch the test process. With SIGXFSZ ignored, a write past the limit fails
    // with an error instead of killing the child. The child exits 0 when save reports failure, and
    // _exit skips gtest's teardown there.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        AccountStore big;
        // A 100000-byte display name makes the file far larger than the 4096-byte limit.
        big.put(Account{id("big"), "webdav", std::string(100000, 'x')});
        ::_exit(big.save(dir.path()) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the oversized save did not fail";
    // The old file is byte for byte the same, and nothing else is left in the folder.
    EXPECT_EQ(read_back(dir / "accounts.json"), before);
    EXPECT_EQ(names_under(dir.path()), std::set<std::string>{"accounts.json"});
}

// open accepts only a regular, non-symlink secrets.json owned by the user with no group or other
// permission bits; 0400 is accepted. It must also hold a version-1 object whose secrets member is
// an object.
TEST(SecretVaultTest, OnlyAPrivateRegularVersionOneFileIsAVault) {
    TempDir dir;
    const std::string good = R"({"schema_version":1,"secrets":{"a":"pw","n":5}})";
    auto vault_at = [&](const fs::path& root) { return within_a_second([&] { return SecretVault::open(root); }); };
    const struct {
        const char* what;
        std::string text;
        mode_t mode;
        bool opens;
    } files[] = {
        {"0600", good, 0600, true},
        {"0400", good, 0400, true},
        {"group-readable", good, 0640, false},
        {"group-writable", good, 0620, false},
        {"other-readable", good, 0604, false},
        {"other-writable", good, 0602, false},
        {"world-readable", good, 0644, false},
        {"malformed", "{\"schema_version\":1,", 0600, false},
        {"version 2", R"({"schema_version":2,"secrets":{"a":"pw"}})", 0600, false},
        {"secrets an array", R"({"schema_version":1,"secrets":["pw"]})", 0600, false},
        {"no secrets", R"({"schema_version":1})", 0600, false},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.what);
        TempDir root;
        root.write("secrets.json", f.text);
        fs::permissions(root / "secrets.json", static_cast<fs::perms>(f.mode));
        auto vault = vault_at(root.path());
        ASSERT_EQ(vault.has_value(), f.opens);
        if (!vault) continue;
        EXPECT_EQ(vault->get(id("a")), "pw");
        // get returns only string values, so the number stored under "n" reads as absent.
        EXPECT_EQ(vault->get(id("n")), std::nullopt);  // not text
        EXPECT_EQ(vault->get(id("other")), std::nullopt);
    }

    dir.write("real/secrets.json", good);
    fs::permissions(dir / "real/secrets.json", static_cast<fs::perms>(0600));
    fs::create_directories(dir / "link");
    fs::create_symlink(dir / "real/secrets.json", dir / "link/secrets.json");
    fs::create_directories(dir / "folder/secrets.json");
    fs::create_directories(dir / "fifo");
    ASSERT_EQ(::mkfifo((dir / "fifo/secrets.json").c_str(), 0600), 0);
    // A link, a folder, a FIFO and a missing file all refuse. Each is opened under the deadline,
    // so an open that blocks fails the test instead of hanging it.
    for (const char* name : {"link", "folder", "fifo", "missing"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(vault_at(dir / name));
    }
    // Another user's file: only root can make one here.
    if (::geteuid() == 0) {
        // Changing the owner to another uid only works as root, so the ownership check runs only
        // in that case.
        ASSERT_EQ(::chown((dir / "real/secrets.json").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(vault_at(dir / "real"));
    }
}

// set creates the 0700 root and the 0600 file on first use. Each set or erase replaces or drops
// one secret and keeps all the others.
TEST(SecretVaultTest, SetAndEraseKeepTheOtherSecretsInAPrivateFile) {
    TempDir dir;
    const fs::path root = dir / "cfg/orvo-accounts";
    ASSERT_TRUE(SecretVault::set(id("a"), "first \xE2\x82\xAC", root));
    ASSERT_TRUE(SecretVault::set(id("b"), "second", root));
    ASSERT_TRUE(SecretVault::set(id("a"), "first again", root));
    EXPECT_EQ(mode_of(root), 0700u);
    EXPECT_EQ(mode_of(root / "secrets.json"), 0600u);
    EXPECT_EQ(names_under(root), std::set<std::string>{"secrets.json"});
    auto vault = SecretVault::open(root);
    ASSERT_TRUE(vault);
    EXPECT_EQ(vault->get(id("a")), "first again");
    EXPECT_EQ(vault->get(id("b")), "second");

    ASSERT_TRUE(SecretVault::erase(id("a"), root));
    // Erasing an id that has no secret succeeds, and so does erasing in a folder that has no vault
    // yet.
    ASSERT_TRUE(SecretVault::erase(id("never"), root));
    vault = SecretVault::open(root);
    ASSERT_TRUE(vault);
    EXPECT_EQ(vault->get(id("a")), std::nullopt);
    EXPECT_EQ(vault->get(id("b")), "second");
    EXPECT_TRUE(SecretVault::erase(id("a"), dir / "nothing-yet"));

    // Refused secrets leave the vault as it was.
    const std::string before = read_back(root / "secrets.json");
    // An empty secret and one with invalid UTF-8 are refused, and the vault bytes stay as they
    // were.
    EXPECT_FALSE(SecretVault::set(id("b"), "", root));
    EXPECT_FALSE(SecretVault::set(id("b"), "bad \xFF utf-8", root));
    EXPECT_EQ(read_back(root / "secrets.json"), before);
}

// set and erase refuse any vault that open would refuse. They leave its bytes, its mode and its
// folder unchanged, and the error never contains the new secret.
TEST(SecretVaultTest, AVaultItWouldNotOpenIsLeftAlone) {
    const std::string secret = "n3w-s3cr3t";
    const struct {
        const char* what;
        std::string text;
        mode_t mode;
    } cases[] = {
        {"group-readable", R"({"schema_version":1,"secrets":{"a":"old"}})", 0640},
        {"other-readable", R"({"schema_version":1,"secrets":{"a":"old"}})", 0604},
        {"malformed", "not json", 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        root.write("secrets.json", c.text);
        fs::permissions(root / "secrets.json", static_cast<fs::perms>(c.mode));
        // Both operations run in each case, and each must fail without the secret appearing in its
        // message.
        for (auto result : {SecretVault::set(id("a"), secret, root.path()), SecretVault::erase(id("a"), root.path())}) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().find(secret), std::string::npos);
        }
        EXPECT_EQ(read_back(root / "secrets.json"), c.text);
        EXPECT_EQ(mode_of(root / "secrets.json"), c.mode);
        EXPECT_EQ(names_under(root.path()), std::set<std::string>{"secrets.json"});
    }
    TempDir dir;
    fs::create_directories(dir / "real");
    fs::create_directories(dir / "link-root");
    // A dangling symlink stands where secrets.json goes, and set must not follow it to create the
    // target.
    fs::create_symlink(dir / "real/secrets.json", dir / "link-root/secrets.json");
    EXPECT_FALSE(SecretVault::set(id("a"), secret, dir / "link-root"));
    EXPECT_FALSE(fs::exists(dir / "real/secrets.json"));
}
