#pragma once
// Descriptors of the desktop's local services, by service name.
//
// A service listens at $XDG_RUNTIME_DIR/orvo/portal/<name>. Both folders on that way must be
// real folders (no symbolic links) owned by this user and writable by nobody else; otherwise
// another user could stand in for the service.
#include <optional>
#include <string_view>

namespace runtime_portal {

// A connected Unix stream socket for the service, or nothing: a name outside [a-z0-9-]+, no
// XDG_RUNTIME_DIR, a portal folder that is not private, or no service listening.
//
// The portal owns the descriptor: it stays open until the next call for the same name, which
// closes it first. Callers work on their own duplicate. Thread-safe.
std::optional<int> service_fd(std::string_view name);

}  // namespace runtime_portal
