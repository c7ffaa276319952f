// Placeholder until the client is written: every operation fails.
#include "received_shares/remote_dav.hpp"

namespace files::remote {

namespace {
RemoteError not_built() { return {ErrorKind::Failed, "not built yet"}; }
}  // namespace

std::string_view error_text(ErrorKind) { return "The remote file operation failed"; }
std::expected<RemoteAccountConfig, RemoteError> build_config(const accounts::AccountId&, const std::filesystem::path&, Timeouts) {
    return std::unexpected(not_built());
}
std::expected<std::string, RemoteError> relative_target(const RemoteAccountConfig&, std::string_view) { return std::unexpected(not_built()); }
std::expected<std::string, RemoteError> item_target(const RemoteAccountConfig&, std::string_view) { return std::unexpected(not_built()); }
std::expected<std::vector<RemoteEntry>, RemoteError> parse_multistatus(std::string_view, const std::string&, const RemoteAccountConfig&) {
    return std::unexpected(not_built());
}
std::expected<std::vector<RemoteEntry>, RemoteError> browse(const RemoteAccountConfig&, std::string_view, std::stop_token) {
    return std::unexpected(not_built());
}
std::expected<void, RemoteError> create_folder(const RemoteAccountConfig&, std::string_view, std::stop_token) { return std::unexpected(not_built()); }
std::expected<void, RemoteError> rename(const RemoteAccountConfig&, std::string_view, std::string_view, std::stop_token) {
    return std::unexpected(not_built());
}
std::expected<void, RemoteError> remove(const RemoteAccountConfig&, std::string_view, std::stop_token) { return std::unexpected(not_built()); }
std::expected<std::filesystem::path, RemoteError> download(const RemoteAccountConfig&, std::string_view, const std::filesystem::path&, std::stop_token) {
    return std::unexpected(not_built());
}
std::expected<void, RemoteError> upload(const RemoteAccountConfig&, std::string_view, const std::filesystem::path&, std::stop_token) {
    return std::unexpected(not_built());
}
Outcome perform(const Request&, const std::filesystem::path&, Timeouts, std::stop_token) { return not_built(); }

}  // namespace files::remote
