/*
 * Describes the application to the shared launcher and builds its root widget. descriptor()
 * registers the options, scenario names, history preview, window and shot builders, and the
 * persisted-document opener. build_app hands standard input to build_root, which either honours a
 * received share link or opens the folder given as the first positional argument.
 * open_persisted_document names the author of the UI document from the environment before
 * returning it.
 */
#include <orvo_ui/diag.hpp>

#include <unistd.h>

#include <cstdlib>

#include "files_app/app_id.hpp"
#include "model/history.hpp"
#include "i18n/i18n.hpp"
#include "main/app_main.hpp"
#include "main/share_link.hpp"
#include "received_shares/received_shares.hpp"

namespace files::startup {

namespace {

// The names the launcher accepts for the scenario argument, in alphabetical order.
const std::vector<std::string> kScenarios = {
    "archive", "archive-menu", "context-menu", "dropmove", "error", "grid", "history",
    "loading", "menu", "pindrag", "places", "quick-open", "remote-account", "rename", "reorder",
    "select", "status", "sync", "thumbnails", "thumbnails-fs", "undo-trash",
};

}  // namespace

orvo_ui::launch::LaunchDescriptor descriptor() {
    orvo_ui::launch::LaunchDescriptor d;
    d.app_id = std::string(app::kAppId);
    d.value_options = {"--size", "--path"};
    d.flag_options = {"--open-share-stdin"};
    d.scenario_names = kScenarios;
    // The history mode offers one preview, keyed "selected-file" and produced by
    // model::history_preview.
    d.history_mode = {std::string(app::kAppId), {{"selected-file", "Selected file", &model::history_preview}}};
    d.build = build_app;
    d.render_shot = render_shot;
    d.default_size = {1280, 800};
    // The predicate accepts every launch.
    d.predicate = [] { return true; };
    d.open_persisted_document = open_persisted_document;
    d.switches = {false, false, true, true};
    return d;
}

std::expected<std::unique_ptr<app::FileExplorerWidget>, LaunchError> build_root(
    const LaunchArgs& args, int stdin_fd, std::chrono::milliseconds stdin_deadline,
    std::chrono::milliseconds admission_deadline) {
    // Stays empty unless the share flag was given; when set, it holds either the admission or a
    // localised error, and either case decides the startup view.
    std::optional<std::expected<received_shares::Admission, std::string>> share;
    if (has_share_stdin_flag(args.raw())) {
        auto link = read_share_link(stdin_fd, stdin_deadline);
        // A read failure is kept as a share error rather than ending the launch, so the window
        // still opens and reports it.
        if (!link) share = std::unexpected(i18n::tr(link.error()));
        else share = received_shares::admit_share_link(*link, admission_deadline);
    }
    auto root = app::FileExplorerWidget::create(app::StartupMode::Window);
    if (!share) {
        if (!args.positional().empty()) {
            const std::string& arg = args.positional().front();
            // An empty argument is refused before std::filesystem::absolute is called.
            if (arg.empty()) return std::unexpected(LaunchError{"cannot make an empty path absolute"});
            std::error_code ec;
            auto abs = std::filesystem::absolute(arg, ec);
            if (ec) return std::unexpected(LaunchError{ec.message()});
            root->navigate_to(abs);
        }
        return root;
    }
    // With the flag the folder argument is ignored, whatever the outcome.
    auto view = received_shares::startup_view(*share);
    if (view.folder) root->navigate_to(*view.folder);
    // The selected name is joined to the folder the window is in after the navigation above.
    if (view.select) root->select_entry(root->listing().current / *view.select);
    // set_status runs on every share outcome, success or error.
    root->set_status(std::move(view.status));
    return root;
}

std::expected<std::unique_ptr<orvo_ui::Widget>, LaunchError> build_app(const LaunchArgs& args) {
    auto root = build_root(args, STDIN_FILENO);
    if (!root) return std::unexpected(root.error());
    return std::unique_ptr<orvo_ui::Widget>(std::move(*root));
}

// A non-empty ZEMRA_APP_ID is used as is; otherwise a non-empty ORVO_USER_ID gets the "files-"
// prefix, so "42" gives "files-42". Otherwise the first 12 characters of the author hex, or all of
// it when shorter, get the same prefix.
std::string choose_author_name(const char* zemra_app_id, const char* orvo_user_id, std::string_view author_hex) {
    if (zemra_app_id && *zemra_app_id) return zemra_app_id;
    if (orvo_user_id && *orvo_user_id) return std::string("files-") + orvo_user_id;
    return "files-" + std::string(author_hex.substr(0, 12));
}

std::unique_ptr<orvo_ui::persist::Document> open_persisted_document() {
    auto doc = orvo_ui::persist::open(app::kAppId);
    std::string name = choose_author_name(std::getenv("ZEMRA_APP_ID"), std::getenv("ORVO_USER_ID"), doc->author_hex());
    orvo_ui::diag::write_line(std::string(app::kAppName) + ": using " + name + " as the actor of the UI document");
    // The author id is the chosen name's bytes, not the hex it may have come from.
    doc->set_author_id(std::vector<std::uint8_t>(name.begin(), name.end()));
    return doc;
}

}  // namespace files::startup
