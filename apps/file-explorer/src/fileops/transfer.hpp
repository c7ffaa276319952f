#pragma once
// Copy and move of one item into a folder, and the file creation commands. A transfer never
// overwrites anything, never leaves a half-copied item under a visible name (it copies into a
// private staging folder and claims the final name with a no-replace rename), and a move across
// file systems never deletes its source before a complete copy exists.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace files::fileops {

using std::filesystem::path;

enum class TransferMode { Copy, Move };

// What a long transfer reports and how it is stopped. Everything here is optional; with no
// control a transfer runs to its end. Callbacks run on the transferring thread.
struct TransferControl {
    // Checked between files, between chunks of a large file (16 MiB at most) and once more when
    // the copy is complete; a stopped transfer ends with ECANCELED ("Operation canceled") as a
    // failure would end: nothing under a visible name, no staging, source intact. A move within
    // one file system (a single rename) and a move whose source is already being deleted run to
    // their end.
    std::stop_token stop;
    // Bytes copied since the last call (file contents only), in batches of a few MiB and at the
    // end of the copy, never one call per small file.
    std::function<void(std::uint64_t bytes)> on_bytes;
    // One more entry (file, folder or link) copied; a folder counts when its contents are done.
    std::function<void()> on_entry;
};

// The size of what a transfer of `p` copies: entries (files, folders, links, itself included)
// and bytes of file contents, without following links. ECANCELED when stopped.
struct TreeSize {
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
};
std::expected<TreeSize, int> measure_tree(const path& p, std::stop_token stop = {});

// The final path of the placed item, or the failure text (catalogue messages for the name
// rules, fixed English texts for the transfer's own steps, system error texts).
std::expected<path, std::string> transfer_item(const path& source, const path& destination_folder, TransferMode mode,
                                               const TransferControl* control = nullptr);

// The copy's own error for an entry that is no file, folder or link (a FIFO, socket or device)
// or that changed its type while it was copied. Not an errno value: a file system's own EINVAL
// (a name it cannot store) keeps its own text.
inline constexpr int kSourceTypeChanged = 0x10000;
// "source type changed during copy" for kSourceTypeChanged, else the system's error text.
std::string copy_error_text(int err);

// Copies the entry `name` of the open folder `parent_fd` to `destination` (which must not exist),
// relative to descriptors and without following links. Errors are errno values or
// kSourceTypeChanged; ECANCELED when stopped. On failure what the copy created is removed again.
std::expected<void, int> copy_tree(int parent_fd, const path& name, const path& destination,
                                   const TransferControl* control = nullptr);

// Removes a file, link or whole folder; "not found" is success.
std::expected<void, int> remove_path(const path& p);

// rename(2) that never replaces: EEXIST when the target exists.
std::expected<void, int> rename_no_replace(const path& from, const path& to);

// A new folder under the first free numbered name; the new path or a message.
std::expected<path, std::string> create_folder(const path& folder, std::string_view name);

// $XDG_TEMPLATES_DIR (trimmed) or ~/Templates; none without a home folder.
std::optional<path> templates_folder();
// Regular files not starting with ".", sorted by path; links and folders are not offered.
std::vector<path> list_templates(const path& folder);
// The label name of a template: its name without its last extension.
std::string template_label(const path& tmpl);

}  // namespace files::fileops
