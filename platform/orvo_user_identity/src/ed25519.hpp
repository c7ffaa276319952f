#pragma once
// A public key imported once for several verifications (one root key signs all its devices).
#include <openssl/types.h>

#include "orvo_user_identity/trusted_identity.hpp"

namespace orvo_user_identity::detail {

class Ed25519Key {
public:
    // Imports the raw bytes; the caller has checked the point with is_ed25519_point.
    explicit Ed25519Key(const Key32& key);
    ~Ed25519Key();
    Ed25519Key(const Ed25519Key&) = delete;
    Ed25519Key& operator=(const Ed25519Key&) = delete;

    bool verify(std::string_view message, const Signature& signature) const;

private:
    EVP_PKEY* pkey_ = nullptr;
};

}  // namespace orvo_user_identity::detail
