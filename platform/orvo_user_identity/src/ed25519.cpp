/*
 * Checks Ed25519 public keys as curve points with OpenSSL big-number arithmetic, verifies and
 * makes pure Ed25519 signatures through OpenSSL's EVP interface, and signs device certificates.
 * The point check runs in a per-thread Field that holds the curve constants and reusable scratch
 * numbers. verify_ed25519 runs that check before importing the key, because the raw import takes
 * any 32 bytes. Each signing call builds a fresh private key from the seed. sign_device_cert signs
 * device_cert_signed_bytes and writes the certificate's signature only when signing succeeds.
 */
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>

#include "ed25519.hpp"
#include "orvo_user_identity/signing.hpp"
#include "orvo_user_identity/trusted_identity.hpp"

namespace orvo_user_identity {

namespace {

// One deleter with an overload for each OpenSSL type held here, so every unique_ptr in this file
// can share one deleter type.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
    void operator()(BN_MONT_CTX* m) const { BN_MONT_CTX_free(m); }
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// The field and curve constants with a scratch context, one per thread: a BN_CTX is not to be
// shared, and building the constants costs more than a decoding.
struct Field {
    std::unique_ptr<BN_CTX, BnFree> ctx{BN_CTX_new()};
    Bn p{BN_new()}, d{BN_new()}, sqrt_m1{BN_new()}, exp{BN_new()};
    std::unique_ptr<BN_MONT_CTX, BnFree> mont{BN_MONT_CTX_new()};
    // Scratch values that each decodes call overwrites, so a decoding allocates nothing; being per
    // thread, no two threads touch them.
    Bn y{BN_new()}, y2{BN_new()}, u{BN_new()}, v{BN_new()}, v3{BN_new()}, t{BN_new()}, x{BN_new()}, vx2{BN_new()},
        neg_u{BN_new()};
    // Stays false if any allocation or constant step fails; decodes then refuses every key for the
    // life of that thread's Field.
    bool ok = false;

    // The && chain stops at the first OpenSSL call that returns 0. d is -121665/121666 taken mod p
    // as p minus the product; exp is first (p-1)/4, used as the power of 2, then overwritten with
    // (p-5)/8 for decodes.
    Field() {
        if (!ctx || !p || !d || !sqrt_m1 || !exp || !mont || !y || !y2 || !u || !v || !v3 || !t || !x || !vx2 ||
            !neg_u)
            return;
        BN_CTX* c = ctx.get();
        Bn a{BN_new()}, b{BN_new()};
        if (!a || !b) return;
        // p = 2^255 - 19; d = -121665 / 121666; sqrt(-1) = 2^((p-1)/4); exp = (p-5)/8.
        ok = BN_set_bit(p.get(), 255) && BN_sub_word(p.get(), 19) && BN_MONT_CTX_set(mont.get(), p.get(), c) &&
             BN_set_word(a.get(), 121666) && BN_mod_inverse(b.get(), a.get(), p.get(), c) &&
             BN_set_word(a.get(), 121665) && BN_mod_mul(d.get(), a.get(), b.get(), p.get(), c) &&
             BN_sub(d.get(), p.get(), d.get()) && BN_copy(exp.get(), p.get()) && BN_sub_word(exp.get(), 1) &&
             BN_rshift(exp.get(), exp.get(), 2) && BN_set_word(a.get(), 2) &&
             BN_mod_exp_mont(sqrt_m1.get(), a.get(), exp.get(), p.get(), c, mont.get()) &&
             BN_copy(exp.get(), p.get()) && BN_sub_word(exp.get(), 5) && BN_rshift(exp.get(), exp.get(), 3);
    }

    // RFC 8032, 5.1.3, up to the sign check; the recovered x is not kept.
    bool decodes(const Key32& key) {
        if (!ok) return false;
        BN_CTX* c = ctx.get();
        // The key is little-endian y with x's sign in bit 255, which is cleared before y is read.
        std::array<std::uint8_t, 32> le = key;
        const bool sign = (le[31] & 0x80) != 0;
        le[31] &= 0x7f;
        if (!BN_lebin2bn(le.data(), int(le.size()), y.get())) return false;
        // A non-canonical y is refused: p itself, encoded as 0xed, thirty 0xff bytes and 0x7f,
        // fails here although it fits in 255 bits.
        if (BN_cmp(y.get(), p.get()) >= 0) return false;
        // u = y^2 - 1, v = d y^2 + 1; x^2 = u / v.
        if (!BN_mod_sqr(y2.get(), y.get(), p.get(), c) || !BN_mod_sub(u.get(), y2.get(), BN_value_one(), p.get(), c) ||
            !BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), c) ||
            !BN_mod_add(v.get(), v.get(), BN_value_one(), p.get(), c))
            return false;
        // u is 0 only for y = 1 or y = p-1; the encoding 01 00..00 passes, and the same bytes with
        // bit 255 set fail.
        if (BN_is_zero(u.get())) return !sign;  // x = 0, which has no negative
        // x = u v^3 (u v^7)^((p-5)/8)
        if (!BN_mod_sqr(t.get(), v.get(), p.get(), c) || !BN_mod_mul(v3.get(), t.get(), v.get(), p.get(), c) ||
            !BN_mod_sqr(t.get(), v3.get(), p.get(), c) || !BN_mod_mul(t.get(), t.get(), v.get(), p.get(), c) ||
            !BN_mod_mul(t.get(), t.get(), u.get(), p.get(), c) ||
            !BN_mod_exp_mont(t.get(), t.get(), exp.get(), p.get(), c, mont.get()) ||
            !BN_mod_mul(x.get(), u.get(), v3.get(), p.get(), c) || !BN_mod_mul(x.get(), x.get(), t.get(), p.get(), c))
            return false;
        // u is nonzero here, so p - u is already reduced and comparable to vx2 without another mod
        // step.
        if (!BN_mod_sqr(vx2.get(), x.get(), p.get(), c) || !BN_mod_mul(vx2.get(), vx2.get(), v.get(), p.get(), c) ||
            !BN_sub(neg_u.get(), p.get(), u.get()))
            return false;
        // v x^2 = u: x is a root; v x^2 = -u: x sqrt(-1) is; anything else: u / v is no square.
        return BN_cmp(vx2.get(), u.get()) == 0 || BN_cmp(vx2.get(), neg_u.get()) == 0;
    }
};

// Built on the first call in each thread; a failed build is never retried in that thread.
Field& field() {
    thread_local Field f;
    return f;
}

// Null when OpenSSL refuses the seed; every caller checks it.
std::unique_ptr<EVP_PKEY, BnFree> raw_private_key(const Seed& seed) {
    return std::unique_ptr<EVP_PKEY, BnFree>(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

}  // namespace

bool is_ed25519_point(const Key32& key) { return field().decodes(key); }

namespace detail {

// pkey_ stays null when the import fails, and verify then returns false.
Ed25519Key::Ed25519Key(const Key32& key)
    : pkey_(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size())) {}

Ed25519Key::~Ed25519Key() { EVP_PKEY_free(pkey_); }

bool Ed25519Key::verify(std::string_view message, const Signature& signature) const {
    if (!pkey_) return false;
    std::unique_ptr<EVP_MD_CTX, BnFree> ctx(EVP_MD_CTX_new());
    // Ed25519 takes no separate digest, so the digest is null and the message goes whole to
    // one-shot EVP_DigestVerify; a new context per call keeps the method const.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey_) != 1) return false;
    // Only 1 is success: a bad signature (0) and an error (negative) both give false.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace detail

bool verify_ed25519(const Key32& key, std::string_view message, const Signature& signature) {
    // The && means a key that is no valid point is never imported.
    return is_ed25519_point(key) && detail::Ed25519Key(key).verify(message, signature);
}

std::expected<Key32, std::string> ed25519_public_key(const Seed& seed) {
    auto pkey = raw_private_key(seed);
    Key32 out{};
    size_t len = out.size();
    // The length check refuses any output that did not fill all 32 bytes.
    if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), out.data(), &len) != 1 || len != out.size())
        return std::unexpected("cannot derive the Ed25519 public key");
    return out;
}

std::expected<Signature, std::string> ed25519_sign(const Seed& seed, std::string_view message) {
    auto pkey = raw_private_key(seed);
    std::unique_ptr<EVP_MD_CTX, BnFree> ctx(EVP_MD_CTX_new());
    Signature sig{};
    size_t len = sig.size();
    // Every failure path returns through here, and the unique_ptrs free whatever was created.
    if (!pkey || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &len, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1 ||
        len != sig.size())
        return std::unexpected("cannot sign with Ed25519");
    return sig;
}

// Covers the certificate's fields as they are now, so changing any of them afterwards breaks the
// signature; the old signature is not in the signed bytes, so signing again is fine. On failure
// the certificate is left unchanged.
std::expected<void, std::string> sign_device_cert(const Seed& root_seed, DeviceCert& cert) {
    auto sig = ed25519_sign(root_seed, device_cert_signed_bytes(cert));
    if (!sig) return std::unexpected(sig.error());
    cert.signature = *sig;
    return {};
}

}  // namespace orvo_user_identity
