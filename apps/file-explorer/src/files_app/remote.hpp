#pragma once
// The window's remote file accounts: the items read at every folder load, their search entries,
// the cached listing per account, and the one operation running on its worker.
#include <orvo_ui/search.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "files_app/files_app.hpp"
#include "files_app/result_slot.hpp"
#include "places_sidebar/remote_accounts.hpp"
#include "received_shares/remote_dav.hpp"

namespace files::app {

inline constexpr std::string_view kRemoteDavFailed = "files.remote_dav_failed";
inline constexpr std::string_view kRemoteRunning = "Running remote file operation\u2026";

// The remote-folder panel of a listing; `label` is the account's, or nothing when it is gone.
Sheet remote_folder_sheet(const std::optional<std::string>& label, const std::vector<remote::RemoteEntry>& entries);
Sheet to_sheet(const places::RemoteSheetText& text);

struct FileExplorerWidget::Remote {
    // Runs one operation whole on the worker; tests stand in for the server.
    using Runner = std::function<remote::Outcome(const remote::Request&, std::stop_token)>;
    // The accounts as they are now; tests stand in for the files.
    using Source = std::function<std::vector<places::RemoteAccountItem>()>;
    Runner runner;
    Source source;

    std::vector<places::RemoteAccountItem> items;
    std::unique_ptr<orvo_ui::search::provider> provider;
    // The latest listing of each account, by its identifier's text.
    std::map<std::string, remote::Listing, std::less<>> listings;

    struct Running {
        remote::Request::Op op;
        RemoteDavCompletion done;
        std::shared_ptr<ResultSlot<remote::Outcome>> slot;
        // Last: going away asks the worker to stop and waits for it, before the rest goes.
        std::jthread thread;
    };
    std::optional<Running> running;

    const remote::Listing* listing(std::string_view account) const {
        auto it = listings.find(account);
        return it == listings.end() ? nullptr : &it->second;
    }
};

}  // namespace files::app
