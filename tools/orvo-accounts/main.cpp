// The desktop's remote file accounts from a terminal: list, add, remove and set a secret. The
// secret is read from standard input only: arguments show up in process lists and shell history.
#include <accounts/accounts.hpp>

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Exit codes: 0 for success, 1 for a failed operation and 2 for a usage error.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
// Upper bound for the secret line; read_secret_line gives up at the byte after 65536 rather than
// cutting the secret short.
constexpr std::size_t kMaxSecretBytes = 64 * 1024;

constexpr const char* kUsageText =
    "usage: orvo-accounts list\n"
    "       orvo-accounts add ID --kind webdav|nextcloud --name LABEL --url URL --user NAME [--disabled]\n"
    "       orvo-accounts remove ID\n"
    "       orvo-accounts set-secret ID   (the secret is read from standard input, one line)\n";

// Prints the optional reason and then the whole usage text to standard error; callers return the
// result, so mistakes exit with 2.
int usage(std::string_view why = {}) {
    if (!why.empty()) std::fprintf(stderr, "orvo-accounts: %.*s\n", static_cast<int>(why.size()), why.data());
    std::fputs(kUsageText, stderr);
    return kUsage;
}

// The reason goes to standard error with the tool's prefix; callers return the result as exit code
// 1.
int fail(std::string_view why) {
    std::fprintf(stderr, "orvo-accounts: %.*s\n", static_cast<int>(why.size()), why.data());
    return kFailed;
}

// Flags C0 control bytes and DEL; bytes of 0x80 and above pass, so UTF-8 text outside ASCII is
// accepted.
bool has_control(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// Text from the files, safe to print on one line of a terminal.
std::string printable(std::string_view s) {
    // Tabs and newlines become '?' as well, which keeps each account on one tab-separated line,
    // and escape bytes (0x1B) never reach the terminal.
    std::string out;
    for (unsigned char c : s) out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    return out;
}

// A missing, non-string or empty setting prints as "-", so every column of the listing has a
// value.
std::string setting_text(const accounts::Account& a, const char* key) {
    auto it = a.settings.find(key);
    if (it == a.settings.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return "-";
    return printable(it->get_ref<const std::string&>());
}

// Prints one tab-separated line per account: id, kind, name, enabled flag, server URL, user name,
// sync status and whether a non-empty secret is stored; the secret itself is not printed.
int list(const std::filesystem::path& root) {
    const auto store = accounts::AccountStore::load(root);
    const auto vault = accounts::SecretVault::open(root);
    const accounts::AccountSyncStatusStore statuses(root);
    std::error_code ec;
    // symlink_status does not follow links, so a secrets.json that is a link or any other file
    // type counts as present and the refusal is reported; with no file at all nothing is printed.
    if (!vault && std::filesystem::symlink_status(root / "secrets.json", ec).type() != std::filesystem::file_type::not_found)
        std::fputs("orvo-accounts: secrets.json is refused (not a JSON file of this user with mode 0600)\n", stderr);
    for (const auto& a : store.accounts()) {
        // An account without a recorded status shows not_checked; a status detail is appended in
        // parentheses after control bytes are replaced.
        std::string status = "not_checked";
        if (auto s = statuses.get(a.id)) {
            status = accounts::state_name(s->state);
            if (!s->detail.empty()) status += " (" + printable(s->detail) + ")";
        }
        const auto secret = vault ? vault->get(a.id) : std::nullopt;
        std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\tsecret: %s\n", a.id.text().c_str(), printable(a.kind).c_str(),
                    printable(a.display_name).c_str(), a.enabled ? "enabled" : "disabled",
                    setting_text(a, "server_url").c_str(), setting_text(a, "username").c_str(), status.c_str(),
                    secret && !secret->empty() ? "set" : "missing");
    }
    // A failed flush means buffered output could not be written, for example to a closed pipe, and
    // turns into exit code 1.
    return std::fflush(stdout) == 0 ? kOk : kFailed;
}

int add(const std::filesystem::path& root, const std::vector<std::string_view>& args) {
    if (args.empty()) return usage("add needs an account id");
    auto id = accounts::AccountId::parse(args[0]);
    if (!id) return usage("an account id is 1 to 64 letters, digits, \".\", \"_\" or \"-\"");
    std::optional<std::string_view> kind, name, url, user;
    bool enabled = true;
    // Each value flag takes the next argument whatever it is; a repeated flag keeps its last
    // value, and --disabled takes none.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto flag = args[i];
        if (flag == "--disabled") {
            enabled = false;
            continue;
        }
        std::optional<std::string_view>* slot = flag == "--kind" ? &kind
                                                : flag == "--name" ? &name
                                                : flag == "--url"  ? &url
                                                : flag == "--user" ? &user
                                                                   : nullptr;
        if (!slot) return usage("unknown option " + std::string(flag));
        // The flag was the last argument, so there is nothing to take as its value.
        if (i + 1 >= args.size()) return usage(std::string(flag) + " needs a value");
        *slot = args[++i];
    }
    if (!kind || !name || !url || !user) return usage("add needs --kind, --name, --url and --user");
    if (*kind != "webdav" && *kind != "nextcloud") return usage("--kind is webdav or nextcloud");
    for (auto v : {*name, *url, *user})
        if (v.empty() || has_control(v)) return usage("--name, --url and --user must be non-empty text without control characters");
    if (!url->starts_with("https://")) return usage("--url must be an https:// address");

    auto store = accounts::AccountStore::load(root);
    // Built from id, kind and name; settings start empty unless the old account's are copied next.
    accounts::Account a{*id, std::string(*kind), std::string(*name)};
    // Replacing an account keeps the settings this tool does not know.
    if (auto old = store.get(*id)) a.settings = old->settings;
    a.enabled = enabled;
    a.settings["server_url"] = std::string(*url);
    a.settings["username"] = std::string(*user);
    // Changing an account from nextcloud to webdav drops use_files, since it is erased for every
    // other kind.
    if (*kind == "nextcloud") a.settings["use_files"] = true;
    else a.settings.erase("use_files");
    store.put(std::move(a));
    if (auto ok = store.save(root); !ok) return fail(ok.error());
    return kOk;
}

int remove(const std::filesystem::path& root, const std::vector<std::string_view>& args) {
    if (args.size() != 1) return usage("remove needs one account id");
    auto id = accounts::AccountId::parse(args[0]);
    if (!id) return usage("an account id is 1 to 64 letters, digits, \".\", \"_\" or \"-\"");
    auto store = accounts::AccountStore::load(root);
    // An unknown id fails before the vault or the status file is touched.
    if (!store.remove(*id)) return fail("no account \"" + id->text() + "\"");
    // The secret first: a vault that cannot be changed keeps the account listed beside it.
    if (auto ok = accounts::SecretVault::erase(*id, root); !ok) return fail(ok.error());
    if (auto ok = store.save(root); !ok) return fail(ok.error());
    std::error_code ec;
    // The status file is named by the id's hex form; a file that does not exist makes remove
    // return false without setting ec, so only a real error fails.
    std::filesystem::remove(root / "status" / (id->hex() + ".json"), ec);
    if (ec) return fail("cannot remove the account's status: " + ec.message());
    return kOk;
}

// Echo off while the user types, when standard input is a terminal.
class HiddenInput {
public:
    // tcgetattr fails when standard input is not a terminal, leaving active_ false so the
    // destructor changes nothing.
    HiddenInput() {
        if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also drops input typed before echo went off, so only what follows the prompt
        // is read.
        active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~HiddenInput() {
        if (!active_) return;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        // The user's Enter was not echoed, so a newline on standard error moves later output off
        // the prompt line.
        std::fputc('\n', stderr);
    }
    // Copies are deleted so the saved settings are restored exactly once.
    HiddenInput(const HiddenInput&) = delete;
    HiddenInput& operator=(const HiddenInput&) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

// The first line of standard input without its line end; nothing when it is too long or unreadable.
std::optional<std::string> read_secret_line() {
    std::string line;
    char c;
    for (;;) {
        // One byte per read, so nothing past the line end is consumed, unlike a buffered stdio
        // read that could swallow later input.
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        // A read interrupted by a signal is retried rather than treated as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        // End of input also ends the line, so a secret piped without a trailing newline is
        // accepted.
        if (n == 0 || c == '\n') break;
        // The check comes before appending, so 65536 bytes pass and a 65537th returns nothing
        // instead of a cut secret.
        if (line.size() == kMaxSecretBytes) return std::nullopt;
        line += c;
    }
    // Strips the carriage return of a CRLF line end; only one is removed.
    if (line.ends_with('\r')) line.pop_back();
    return line;
}

int set_secret(const std::filesystem::path& root, const std::vector<std::string_view>& args) {
    if (args.size() != 1) return usage("set-secret needs one account id; the secret comes from standard input");
    auto id = accounts::AccountId::parse(args[0]);
    if (!id) return usage("an account id is 1 to 64 letters, digits, \".\", \"_\" or \"-\"");
    // The account must exist before the user is asked for anything.
    if (!accounts::AccountStore::load(root).get(*id)) return fail("no account \"" + id->text() + "\"");
    std::optional<std::string> secret;
    if (::isatty(STDIN_FILENO)) {
        // The prompt goes to standard error, leaving standard output untouched.
        std::fprintf(stderr, "Secret for %s: ", id->text().c_str());
        // Scoped to this block, so echo is back on and the newline printed before any error
        // message below.
        HiddenInput hidden;
        secret = read_secret_line();
    } else {
        secret = read_secret_line();
    }
    if (!secret) return fail("cannot read the secret from standard input (at most 64 KiB on one line)");
    if (secret->empty()) return fail("the secret is empty; nothing was stored");
    if (auto ok = accounts::SecretVault::set(*id, *secret, root); !ok) return fail(ok.error());
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Skips the program name; min(argc, 1) keeps the range valid when argc is 0.
        std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
        if (args.empty()) return usage();
        const auto command = args.front();
        args.erase(args.begin());
        // Asked-for help goes to standard output with exit 0, unlike the usage text printed for
        // mistakes.
        if (command == "--help" || command == "-h") {
            std::fputs(kUsageText, stdout);
            return kOk;
        }
        // Help needs no configuration folder, so the root is resolved only after it.
        const auto root = accounts::config_root();
        if (root.empty()) return fail("no configuration folder: set HOME or XDG_CONFIG_HOME");
        if (command == "list") return args.empty() ? list(root) : usage("list takes no arguments");
        if (command == "add") return add(root, args);
        if (command == "remove") return remove(root, args);
        if (command == "set-secret") return set_secret(root, args);
        return usage("unknown command " + std::string(command));
    } catch (const std::exception& e) {
        // Any exception from the account library ends as a failure message and exit code 1.
        return fail(e.what());
    }
}
