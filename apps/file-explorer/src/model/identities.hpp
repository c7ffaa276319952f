#pragma once
// The trusted identity directory: the people a share can go to and the devices each has
// certified, read from the file the identity service keeps on this machine.
#include <orvo_user_identity/trusted_identity.hpp>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/documents.hpp"

namespace files::model {

using DeviceCapabilities = orvo_user_identity::DeviceCapabilities;

struct CertifiedDevice {
    std::string label;
    Key32 public_key{};
    DeviceCapabilities capabilities;
    std::uint64_t issued_at_ns = 0;
    std::optional<std::uint64_t> expires_at_ns;
    friend bool operator==(const CertifiedDevice&, const CertifiedDevice&) = default;
};

struct TrustedPerson {
    std::string display_name;
    Key32 root_public_key{};
    std::vector<CertifiedDevice> devices;  // in the file's order
    friend bool operator==(const TrustedPerson&, const TrustedPerson&) = default;
};

struct TrustedIdentityDirectory {
    // By lower-cased display name, then by root key.
    std::vector<TrustedPerson> persons;
    friend bool operator==(const TrustedIdentityDirectory&, const TrustedIdentityDirectory&) = default;
};

inline constexpr std::uint64_t kMaxIdentityDirectoryBytes = 131072;

// ORVO_TRUSTED_IDENTITIES when set and not empty, else the identity service's own file.
std::filesystem::path identity_directory_path();

// Nanoseconds since the Unix epoch, saturating at the largest u64; a time before the epoch
// also gives the largest value.
std::uint64_t saturating_unix_ns(std::int64_t seconds, long nanoseconds);
std::uint64_t unix_now_ns();

// Keeps what the last read of the file accepted, so that a file unchanged since (same device,
// inode, size and change time) is neither parsed nor verified again; only the expiry filter
// runs at each load. The root widget holds one for the life of the window.
class IdentityDirectoryLoader {
public:
    // Missing file: an empty directory. Failures (not a regular file, over 131,072 bytes, bad
    // JSON, unsupported schema, a refused key, name or certificate) are texts for a log only.
    // `now_ns` is the one time against which certificates expire; an expiry equal to it has
    // passed.
    std::expected<TrustedIdentityDirectory, std::string> load(const std::filesystem::path& path, std::uint64_t now_ns);

    // How many times file contents were parsed; the cache's witness in tests and benchmarks.
    std::size_t parses() const { return parses_; }

private:
    struct FileKey {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        std::int64_t ctime_sec = 0;
        long ctime_nsec = 0;
        friend bool operator==(const FileKey&, const FileKey&) = default;
    };
    struct Accepted {
        FileKey key;
        // Sorted, with every device, expired or not; or why the file was refused.
        std::expected<std::vector<TrustedPerson>, std::string> persons;
    };
    std::optional<Accepted> cache_;
    std::size_t parses_ = 0;
};

// One load without a cache.
std::expected<TrustedIdentityDirectory, std::string> load_identity_directory(const std::filesystem::path& path,
                                                                             std::uint64_t now_ns);
std::expected<TrustedIdentityDirectory, std::string> load_identity_directory(const std::filesystem::path& path);

const TrustedPerson* find_person(const TrustedIdentityDirectory& directory, const Key32& key);
// The person's name, or abbreviated_key when the directory does not know the key.
std::string person_display_name(const TrustedIdentityDirectory& directory, const Key32& key);
// "000102030405…1a1b1c1d1e1f": the first and last 6 bytes in lower-case hex around U+2026.
std::string abbreviated_key(const Key32& key);
std::vector<Key32> certified_device_keys(const TrustedPerson& person);
// One "files-certified-device-detail" line per device, in the process locale.
std::vector<std::string> device_detail_lines(const TrustedPerson& person);

}  // namespace files::model
