/*
 * Decides which dragged items a drop onto a folder leaves out, builds the status line afterwards,
 * and turns URIs from other programs into local paths. Paths are normalised before they are
 * compared: trimmed drops trailing separators, resolved follows links as far as the path exists,
 * and located resolves only the parent so a link keeps its own name. drop_skip applies these to
 * one item against the destination, and drop_items keeps, in order, every item it does not skip.
 */
#include "command/drop.hpp"

#include <orvo_ui/dnd.hpp>

#include <algorithm>
#include <system_error>

#include "i18n/i18n.hpp"
#include "model/utf8.hpp"

namespace files::command {

namespace {

namespace fs = std::filesystem;

// Without trailing separators, so "a/b/" names b.
path trimmed(path p) {
    p = p.lexically_normal();
    while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    return p;
}

// The real folder, links resolved, as far as it exists.
path resolved(const path& p) {
    std::error_code ec;
    path r = fs::weakly_canonical(p, ec);
    // When canonicalising fails, the path as given is used, trimmed.
    return ec ? trimmed(p) : trimmed(r);
}

// The item where it lies: its folder resolved, its own name kept (a link is the link).
path located(const path& item) {
    path t = trimmed(item);
    // A root or a bare name has no folder to resolve, so it is returned trimmed.
    if (!t.has_parent_path() || t.filename().empty()) return t;
    return resolved(t.parent_path()) / t.filename();
}

// Whether `inner` lies below `outer`, component by component.
bool strictly_inside(const path& inner, const path& outer) {
    auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    // Whole components must match, so /a/bc is not inside /a/b. Equal paths are not inside each
    // other, because inner must have more components.
    return o == outer.end() && i != inner.end();
}

std::string display_name(const path& destination) {
    path t = trimmed(destination);
    std::string name = text::lossy_utf8(t.filename().native());
    // A root has no file name, so the full path is shown instead.
    return name.empty() ? text::lossy_utf8(destination.native()) : name;
}

}  // namespace

std::optional<DropSkip> drop_skip(const path& item, const path& destination, fileops::TransferMode mode) {
    path d = resolved(destination);
    path s = located(item);
    // These checks run in order, so an item that is the destination gives IsDestination even for a
    // move.
    if (s == d) return DropSkip::IsDestination;
    if (mode == fileops::TransferMode::Move && s.has_parent_path() && s.parent_path() == d)
        return DropSkip::AlreadyThere;
    // A folder reached through a link holds what its target holds.
    if (strictly_inside(d, s) || strictly_inside(d, resolved(item))) return DropSkip::DestinationInside;
    return std::nullopt;
}

std::vector<path> drop_items(const std::vector<path>& dragged, const path& destination, fileops::TransferMode mode) {
    std::vector<path> out;
    for (const auto& p : dragged)
        if (!drop_skip(p, destination, mode)) out.push_back(p);
    return out;
}

std::string drop_summary(fileops::TransferMode mode, std::size_t done, std::size_t failed, const path& destination) {
    bool move = mode == fileops::TransferMode::Move;
    // When nothing was done and nothing failed, e.g. every item was skipped, the "nothing to"
    // message is used without a destination.
    if (done == 0 && failed == 0) return i18n::tr(move ? "files-nothing-to-move" : "files-nothing-to-copy");
    std::string where = display_name(destination);
    if (failed > 0)
        return i18n::tr_args(move ? "files-moved-with-failures" : "files-copied-with-failures",
                             i18n::MessageArgs()
                                 .set(move ? "moved" : "copied", double(done))
                                 .set("failed", double(failed))
                                 .set("destination", where));
    return i18n::tr_args(move ? "files-moved-to-folder" : "files-copied-to-folder",
                         i18n::MessageArgs().set("count", double(done)).set("destination", where));
}

std::expected<UriDrop, std::string> plan_uri_drop(const std::vector<std::string>& uris, bool move,
                                                  bool inside_archive) {
    // The errors are message ids, not translated text.
    if (inside_archive) return std::unexpected(std::string("files-archive-read-only"));
    UriDrop out;
    out.mode = move ? fileops::TransferMode::Move : fileops::TransferMode::Copy;
    for (const auto& u : uris) {
        auto p = orvo_ui::dnd::path_from_uri(u);
        // A single non-local URI refuses the whole drop rather than transferring part of it.
        if (!p) return std::unexpected(std::string("files-drop-not-local"));
        out.items.push_back(std::move(*p));
    }
    // An empty URI list is refused the same way.
    if (out.items.empty()) return std::unexpected(std::string("files-drop-not-local"));
    return out;
}

}  // namespace files::command
