#pragma once
// Suggestions for a typed location: the entries of the folder it names whose names start with
// what follows its last "/".
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace files::path_bar {

using std::filesystem::path;

struct Completion {
    path target;
    bool is_dir = false;
    std::string text;  // display_path of the target, "/" after folders
};

inline constexpr std::size_t kMaxCompletions = 60;
// A folder is read at most this far; beyond it the suggestions come from what was read.
inline constexpr std::size_t kMaxNamesRead = 200000;

// Keeps the names of the last folder it read, so that each key typed in the same folder filters
// in memory instead of reading the folder again. One per location field.
class LocationCompleter {
public:
    std::vector<Completion> complete(std::string_view typed, const std::optional<path>& home, const path& current,
                                     std::size_t limit = kMaxCompletions);
    // Forgets what was read (a new editing session sees the folder as it is now).
    void forget() { cached_.reset(); }

private:
    enum class Kind : unsigned char { Dir, Other, Unknown };
    struct Name {
        std::string name;
        std::string lower;  // filled when first needed
        Kind kind;
    };
    struct Folder {
        std::string text;  // the folder as typed and resolved, ending in "/"
        bool readable = false;
        std::vector<Name> names;
    };
    const Folder& read(const std::string& folder_text);
    std::optional<Folder> cached_;
};

// One-off completion without a cache.
std::vector<Completion> complete_location(std::string_view typed, const std::optional<path>& home,
                                          const path& current, std::size_t limit = kMaxCompletions);

// Lower case by Unicode rules, independent of the locale (invalid UTF-8 replaced first).
std::string lower_case(std::string_view text);

}  // namespace files::path_bar
