/*
 * Checks the device-certificate and trusted-identity code against fixed byte layouts, Ed25519
 * point decoding, display-text rules, signatures made by the openssl command, and JSON decoding of
 * both projection schemas. Byte layouts are compared as lowercase hex, and keys are written most
 * significant byte first and reversed by le_key. The OpensslSigned fixture makes fresh keys and
 * signs on each run, so validate() is checked against signatures this library did not produce.
 * Most tests are tables: each case copies a known-good value, applies one change, and checks the
 * outcome, with the case name in the failure message.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "identity_fixture.hpp"
#include "temp_dir.hpp"

namespace {

using namespace orvo_user_identity;
using files::testing::human;
using files::testing::public_of;
using files::testing::seed_of;
using files::testing::signed_device;
using files::testing::TempDir;

// Writes each byte as two lowercase hex digits, high nibble first, so "ab" becomes "6162".
std::string hex(std::string_view bytes) {
    static constexpr char d[] = "0123456789abcdef";
    std::string out;
    // The cast to unsigned char keeps bytes of 0x80 and above from sign-extending before the
    // shift.
    for (unsigned char c : bytes) out += {d[c >> 4], d[c & 15]};
    return out;
}

// Gives a key whose 32 bytes all equal b; its hex is 64 copies of one digit when b is 0x11 or
// 0x22.
Key32 filled(std::uint8_t b) {
    Key32 k;
    k.fill(b);
    return k;
}

// Little-endian 32 bytes from a hex string written most significant byte first.
Key32 le_key(std::string_view be_hex) {
    Key32 k{};
    // Reverses the byte order: the first pair of hex digits lands in k[31] and the last in k[0].
    // be_hex must have at least 64 hex digits.
    for (size_t i = 0; i < 32; ++i) k[31 - i] = std::uint8_t(std::stoul(std::string(be_hex.substr(2 * i, 2)), nullptr, 16));
    return k;
}

// Reads the whole file in binary, so DER keys and raw signatures keep every byte.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The signed bytes are the domain text with no length prefix, then each signed field. The
// signature is never one of them, which is why filling it changes nothing.
TEST(DeviceCertSignedBytes, AreTheDomainThenTheWireEncodingOfEachSignedField) {
    DeviceCert c;
    c.user_public_key = filled(0x11);
    c.device_public_key = filled(0x22);
    c.device_label = "ab";
    c.capabilities = {true, false, true, false};
    c.issued_at_ns = 300;
    c.signature.fill(0xEE);  // not signed over
    const std::string prefix = hex("orvo.user-identity.device-cert.v1");
    EXPECT_EQ(std::string_view("orvo.user-identity.device-cert.v1").size(), 33u);
    // "026162" is the label's length 2 and then "ab". The four capabilities take one byte each.
    // 300 is a varint: its low seven bits 0x2C with the continuation bit give 0xAC, and 300 >> 7 =
    // 2 gives 0x02. An absent expiry is the single byte 00.
    EXPECT_EQ(hex(device_cert_signed_bytes(c)),
              prefix + std::string(64, '1') + std::string(64, '2') + "026162" + "01000100" + "ac02" + "00");
    c.expires_at_ns = 1;
    // A present expiry is the tag 01 and then its varint, here 01.
    EXPECT_EQ(hex(device_cert_signed_bytes(c)),
              prefix + std::string(64, '1') + std::string(64, '2') + "026162" + "01000100" + "ac02" + "0101");
}

// A key is y in little-endian with x's sign in the top bit. It is refused when y is not below the
// field prime or when x^2 has no square root. A sign bit on x = 0 is also refused, because zero
// has no negative.
TEST(Ed25519Point, DecodesAsRfc8032Says) {
    struct Case {
        const char* what;
        Key32 key;
        bool valid;
    };
    Key32 p = le_key("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed");
    Key32 p_plus_1 = le_key("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffee");
    Key32 one = le_key("0000000000000000000000000000000000000000000000000000000000000001");
    Key32 one_signed = one;
    // Byte 31 holds the top bits, so 0x80 sets the sign bit of x.
    one_signed[31] |= 0x80;
    Key32 minus_one = le_key("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffec");
    Key32 minus_one_signed = minus_one;
    minus_one_signed[31] |= 0x80;
    Key32 two = le_key("0000000000000000000000000000000000000000000000000000000000000002");
    Key32 three = le_key("0000000000000000000000000000000000000000000000000000000000000003");
    Key32 three_signed = three;
    three_signed[31] |= 0x80;
    // RFC 8032, 7.1, test 1's public key.
    Key32 rfc{0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe, 0xd3, 0xc9, 0x64, 0x07, 0x3a,
              0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6, 0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};
    const Case cases[] = {
        {"y = p", p, false},
        {"y = p + 1 (1 once reduced)", p_plus_1, false},
        {"y = 1, x = 0", one, true},
        {"y = 1, x = 0 with the sign bit", one_signed, false},
        {"y = -1, x = 0", minus_one, true},
        {"y = -1, x = 0 with the sign bit", minus_one_signed, false},
        {"y = 2: x^2 has no root", two, false},
        {"y = 3", three, true},
        {"y = 3, the other x", three_signed, true},
        {"RFC 8032 test 1", rfc, true},
        {"a key OpenSSL derived", public_of(seed_of(7)), true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_ed25519_point(c.key), c.valid) << c.what;
}

// Sixty-four keys derived from numbered seeds must all decode as points.
TEST(Ed25519Point, AgreesWithOpenSslOnDerivedKeys) {
    for (unsigned n = 0; n < 64; ++n) EXPECT_TRUE(is_ed25519_point(public_of(seed_of(n)))) << n;
}

// Text must be 1 to 128 bytes of well-formed UTF-8, counted in bytes, not letters. Leading or
// trailing white space, including U+00A0 and U+3000, is refused. Controls are refused anywhere:
// tab, DEL and C1 codes. Inner spaces, U+00A0 among them, are allowed.
TEST(DisplayText, TableOfNamesAndLabels) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"Alice", true},
        {"a", true},
        {std::string(128, 'x'), true},
        {std::string(126, 'x') + "\xC3\xA9", true},  // 128 bytes with a two-byte letter
        {std::string(129, 'x'), false},
        {"", false},
        {" Alice", false},
        {"Alice ", false},
        {"Alice\xE3\x80\x80", false},  // U+3000 ideographic space at the end
        {"\xC2\xA0" "Alice", false},  // U+00A0 in front
        {"Al ice", true},
        {"Al\tice", false},
        {"Al\x7Fice", false},
        {"Al\xC2\x85ice", false},  // U+0085, a C1 control
        {"Al\xC2\x9Fice", false},
        {"Al\xC2\xA0ice", true},  // white space inside is fine
        {"Al\xFFice", false},
        {"\xC0\xA0", false},  // overlong
        {"\xED\xA0\x80", false},  // a surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_display_text(c.text), c.valid) << '"' << c.text << '"';
}

// Keys and a signature made by the openssl command, over the bytes this library says are signed.
class OpensslSigned : public ::testing::Test {
protected:
    // Every test in this fixture is skipped when the openssl command cannot run. Otherwise three
    // fresh keys are made, and cert_ is signed by root_ over this library's signed bytes.
    void SetUp() override {
        if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl command";
        root_ = genkey("root");
        device_ = genkey("device");
        other_ = genkey("other");
        cert_.user_public_key = root_;
        cert_.device_public_key = device_;
        cert_.device_label = "Pixel 8";
        cert_.capabilities = {false, true, false, true};
        // Timestamps are nanoseconds and fit in 64 bits; expiry comes after issue as validate()
        // requires.
        cert_.issued_at_ns = 1'700'000'000'000'000'000;
        cert_.expires_at_ns = 1'800'000'000'000'000'000;
        cert_.signature = sign("root", device_cert_signed_bytes(cert_));
    }

    // Writes a private key as PEM and the public key as DER. An Ed25519 DER public key is 44
    // bytes: a 12-byte header with the raw 32-byte key at the end. So only the last 32 bytes are
    // kept.
    Key32 genkey(const std::string& name) {
        const auto pem = dir_ / (name + ".pem"), der = dir_ / (name + ".der");
        run("openssl genpkey -algorithm ed25519 -out " + pem.string());
        run("openssl pkey -in " + pem.string() + " -pubout -outform DER -out " + der.string());
        const std::string bytes = read_file(der);
        EXPECT_EQ(bytes.size(), 44u);
        Key32 k{};
        // The size guard keeps a short or empty output from reading before the start; the key then
        // stays zero and the EXPECT above reports it.
        if (bytes.size() >= 32) std::copy(bytes.end() - 32, bytes.end(), k.begin());
        return k;
    }
    // -rawin signs the message bytes as given, with no hashing step first, producing a 64-byte
    // Ed25519 signature.
    Signature sign(const std::string& key, std::string_view message) {
        const auto msg = dir_ / "msg", sig = dir_ / "sig";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before openssl reads it.
        std::ofstream(msg, std::ios::binary) << message;
        run("openssl pkeyutl -sign -rawin -inkey " + (dir_ / (key + ".pem")).string() + " -in " + msg.string() +
            " -out " + sig.string());
        const std::string bytes = read_file(sig);
        EXPECT_EQ(bytes.size(), 64u);
        Signature s{};
        // Copies at most 64 bytes; a short result leaves the rest zero.
        std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), 64), s.begin());
        return s;
    }
    static void run(const std::string& cmd) { ASSERT_EQ(std::system((cmd + " 2>/dev/null").c_str()), 0) << cmd; }

    // Wraps one certificate in a projection with a single human whose root is root_. The non-ASCII
    // name must still pass the display-text rules.
    TrustedIdentityProjectionV2 with(const DeviceCert& c) const {
        TrustedIdentityProjectionV2 p;
        p.humans.push_back({root_, "Róisín", {{c}}});
        return p;
    }

    TempDir dir_{"identity-openssl"};
    Key32 root_{}, device_{}, other_{};
    DeviceCert cert_;
};

TEST_F(OpensslSigned, PassesAsSignedAndFailsAfterAnyChangeToWhatIsSigned) {
    // The unchanged certificate must validate, so every refusal below comes from its one change.
    ASSERT_TRUE(with(cert_).validate()) << with(cert_).validate().error();

    // A device key with one bit flipped that is still a point, so only the signature can object.
    auto flipped_device = [&] {
        // Bit 255 is left alone because it is the sign bit. The first flip of bits 0 to 254 that
        // still decodes as a point is taken. If none does, device_ comes back unchanged and the
        // ASSERT_NE below stops the test.
        for (int bit = 0; bit < 255; ++bit) {
            Key32 k = device_;
            k[bit / 8] ^= std::uint8_t(1u << (bit % 8));
            if (is_ed25519_point(k)) return k;
        }
        return device_;
    }();
    ASSERT_NE(flipped_device, device_);

    struct Case {
        const char* what;
        std::function<void(DeviceCert&)> change;
        // Matched as a substring of the error text, not the whole message.
        const char* error;  // a word of the expected refusal
    };
    const Case cases[] = {
        {"device key", [&](DeviceCert& c) { c.device_public_key = flipped_device; }, "signature"},
        {"label", [](DeviceCert& c) { c.device_label[0] ^= 1; }, "signature"},
        {"can_own_workspaces", [](DeviceCert& c) { c.capabilities.can_own_workspaces ^= true; }, "signature"},
        {"can_admit_devices", [](DeviceCert& c) { c.capabilities.can_admit_devices ^= true; }, "signature"},
        {"can_act_as_host", [](DeviceCert& c) { c.capabilities.can_act_as_host ^= true; }, "signature"},
        {"can_read_all_workspaces", [](DeviceCert& c) { c.capabilities.can_read_all_workspaces ^= true; }, "signature"},
        {"issued_at_ns", [](DeviceCert& c) { c.issued_at_ns ^= 1; }, "signature"},
        {"expires_at_ns", [](DeviceCert& c) { *c.expires_at_ns ^= 1; }, "signature"},
        {"expires_at_ns dropped", [](DeviceCert& c) { c.expires_at_ns.reset(); }, "signature"},
        {"signature, first bit", [](DeviceCert& c) { c.signature[0] ^= 1; }, "signature"},
        {"signature, last bit", [](DeviceCert& c) { c.signature[63] ^= 0x80; }, "signature"},
        {"user key", [](DeviceCert& c) { c.user_public_key[5] ^= 4; }, "another user"},
    };
    // Each case starts from a fresh copy of cert_, so the changes never add up.
    for (const auto& c : cases) {
        DeviceCert changed = cert_;
        c.change(changed);
        auto r = with(changed).validate();
        ASSERT_FALSE(r) << c.what;
        // Changing the user key gives "another user" rather than "signature". The certificate no
        // longer names the human it is listed under, and that refusal is the one reported.
        EXPECT_NE(r.error().find(c.error), std::string::npos) << c.what << ": " << r.error();
    }
}

TEST_F(OpensslSigned, RefusesAForeignUserKeyAndASignatureWithoutTheDomain) {
    // Signed properly by the other person for the other person, but listed under root_.
    DeviceCert foreign = cert_;
    // Re-signed by other_, so the signature itself verifies; only the mismatch with the listing
    // human can refuse it.
    foreign.user_public_key = other_;
    foreign.signature = sign("other", device_cert_signed_bytes(foreign));
    EXPECT_FALSE(with(foreign).validate());
    TrustedIdentityProjectionV2 theirs;
    // The same certificate under its own human validates, so validity depends on where a
    // certificate is listed.
    theirs.humans.push_back({other_, "Other", {{foreign}}});
    EXPECT_TRUE(theirs.validate());

    DeviceCert bare = cert_;
    // Signs the fields without the domain prefix, so a signature over those bytes alone must not
    // be accepted.
    bare.signature = sign("root", device_cert_signed_bytes(cert_).substr(kDeviceCertDomain.size()));
    auto r = with(bare).validate();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("signature"), std::string::npos);

    DeviceCert by_other = cert_;
    by_other.signature = sign("other", device_cert_signed_bytes(cert_));
    EXPECT_FALSE(with(by_other).validate());
}

// A projection that validates, with two devices, one device, and no devices. Alice's phone carries
// issue 5 and expiry 6; the table below reuses those numbers for its expiry cases.
TrustedIdentityProjectionV2 valid_v2() {
    TrustedIdentityProjectionV2 p;
    p.humans.push_back(human(1, "Alice", {signed_device(1, 101, "Laptop"), signed_device(1, 102, "Phone", {}, 5, 6)}));
    p.humans.push_back(human(2, "Bob", {signed_device(2, 201, "Desktop", {true, true, true, true})}));
    p.humans.push_back(human(3, "Carol"));
    return p;
}

// p_key has y equal to the field prime, so it is not a canonical point.
TEST(TrustedIdentityProjectionV2Validate, TableOfContractBreaches) {
    ASSERT_TRUE(valid_v2().validate()) << valid_v2().validate().error();
    Key32 p_key = le_key("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed");
    struct Case {
        const char* what;
        std::function<void(TrustedIdentityProjectionV2&)> change;
        bool valid;
    };
    // Root keys must be distinct, but one device key may appear under two people. An expiry must
    // be strictly after the issue time. A device certified by another human's key is refused, and
    // an empty list of humans is valid.
    const Case cases[] = {
        {"schema 3", [](auto& p) { p.schema_version = 3; }, false},
        {"two humans with one key", [](auto& p) { p.humans[2].root_public_key = p.humans[0].root_public_key; }, false},
        {"root key y = p", [&](auto& p) { p.humans[2].root_public_key = p_key; }, false},
        {"empty name", [](auto& p) { p.humans[2].display_name = ""; }, false},
        {"name with a leading space", [](auto& p) { p.humans[2].display_name = " Carol"; }, false},
        {"name with a tab", [](auto& p) { p.humans[2].display_name = "Ca\trol"; }, false},
        {"name of 129 bytes", [](auto& p) { p.humans[2].display_name = std::string(129, 'c'); }, false},
        {"name of 128 bytes", [](auto& p) { p.humans[2].display_name = std::string(128, 'c'); }, true},
        {"label with a trailing space", [](auto& p) { p.humans[1].devices[0] = signed_device(2, 201, "Desktop "); }, false},
        {"empty label", [](auto& p) { p.humans[1].devices[0] = signed_device(2, 201, ""); }, false},
        {"device key y = p",
         [&](auto& p) {
             // The new key is re-signed, so the signature stays valid and the point check alone
             // must refuse it.
             auto& c = p.humans[1].devices[0].certificate;
             c.device_public_key = p_key;
             (void)sign_device_cert(seed_of(2), c);
         },
         false},
        {"one device twice", [](auto& p) { p.humans[0].devices[1] = signed_device(1, 101, "Laptop again"); }, false},
        {"one device key for two people", [](auto& p) { p.humans[1].devices[0] = signed_device(2, 101, "Shared"); }, true},
        {"expiry at the issue time", [](auto& p) { p.humans[0].devices[1] = signed_device(1, 102, "Phone", {}, 5, 5); }, false},
        {"expiry before the issue time", [](auto& p) { p.humans[0].devices[1] = signed_device(1, 102, "Phone", {}, 5, 4); }, false},
        {"a device certified by someone else", [](auto& p) { p.humans[0].devices[1] = signed_device(2, 102, "Phone"); }, false},
        {"no humans", [](auto& p) { p.humans.clear(); }, true},
    };
    // Each case starts from a fresh valid_v2(), so only its own change is judged.
    for (const auto& c : cases) {
        auto p = valid_v2();
        c.change(p);
        EXPECT_EQ(bool(p.validate()), c.valid) << c.what;
    }
}

// Encoding and decoding must give back an equal value for both schemas.
TEST(DecodeTrustedIdentityProjection, RoundTripsBothSchemas) {
    const auto v2 = valid_v2();
    auto back = decode_trusted_identity_projection(encode_json(v2));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(std::get<TrustedIdentityProjectionV2>(*back), v2);

    TrustedIdentityProjectionV1 v1;
    // Schema 1 keeps "  spaced  " through the round trip, so decoding does not apply the
    // display-text rules.
    v1.humans.push_back({filled(9), "  spaced  "});
    auto back1 = decode_trusted_identity_projection(encode_json(v1));
    ASSERT_TRUE(back1) << back1.error();
    EXPECT_EQ(std::get<TrustedIdentityProjectionV1>(*back1), v1);
}

TEST(DecodeTrustedIdentityProjection, TableOfDocuments) {
    // Builds a JSON array of n copies of value. Values outside 0 to 255 test the byte range check.
    auto bytes = [](size_t n, int value = 7) {
        std::string s = "[";
        for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(value);
        return s + "]";
    };
    // Builds a one-human, one-device schema 2 document. Its keys and signature are all 7s, so a
    // result of 2 means decoding checks shape and ranges but not signatures or points.
    auto cert = [&](std::string sig, std::string extra = "") {
        return R"({"schema_version":2,"humans":[{"root_public_key":)" + bytes(32) +
               R"(,"display_name":"A","devices":[{"certificate":{"user_public_key":)" + bytes(32) +
               R"(,"device_public_key":)" + bytes(32) +
               R"(,"device_label":"L","capabilities":{"can_own_workspaces":false,"can_admit_devices":false,)"
               R"("can_act_as_host":false,"can_read_all_workspaces":false},"issued_at_ns":1)" +
               extra + R"(,"signature":)" + sig + "}}]}]}";
    };
    struct Case {
        const char* what;
        std::string json;
        // Otherwise the schema number the decoded variant must hold.
        int schema;  // 0: refused
    };
    // schema_version must be a plain integer of 1 or 2, in any position. Unknown members are
    // ignored, but a repeated member is refused. Nothing may follow the object. An expiry must fit
    // in an unsigned 64-bit value or be null. Byte arrays must have their exact length. Schema 2
    // humans need a devices member. Very deep nesting must come back as a refusal.
    const Case cases[] = {
        {"empty schema 1", R"({"schema_version":1,"humans":[]})", 1},
        {"empty schema 2", R"({"schema_version":2,"humans":[]})", 2},
        {"schema first or last", R"({"humans":[],"schema_version":2})", 2},
        {"unknown member", R"({"schema_version":2,"humans":[],"note":"x"})", 2},
        {"schema 3", R"({"schema_version":3,"humans":[]})", 0},
        {"schema 0", R"({"schema_version":0,"humans":[]})", 0},
        {"schema -1", R"({"schema_version":-1,"humans":[]})", 0},
        {"schema \"2\"", R"({"schema_version":"2","humans":[]})", 0},
        {"schema 2.0", R"({"schema_version":2.0,"humans":[]})", 0},
        {"schema 1e0", R"({"schema_version":1e0,"humans":[]})", 0},
        {"schema null", R"({"schema_version":null,"humans":[]})", 0},
        {"no schema", R"({"humans":[]})", 0},
        {"an array", R"([{"schema_version":2,"humans":[]}])", 0},
        {"no humans", R"({"schema_version":2})", 0},
        {"schema named twice", R"({"schema_version":2,"humans":[],"schema_version":1})", 0},
        {"syntax error", R"({"schema_version":2,"humans":[])", 0},
        {"trailing text", R"({"schema_version":2,"humans":[]} x)", 0},
        {"a NUL inside", std::string(R"({"schema_version":2,"humans":[]})") + '\0', 0},
        {"certificate as written", cert(bytes(64)), 2},
        {"expiry null", cert(bytes(64), R"(,"expires_at_ns":null)"), 2},
        {"expiry 2^64-1", cert(bytes(64), R"(,"expires_at_ns":18446744073709551615)"), 2},
        {"expiry 2^64", cert(bytes(64), R"(,"expires_at_ns":18446744073709551616)"), 0},
        {"expiry negative", cert(bytes(64), R"(,"expires_at_ns":-1)"), 0},
        {"signature of 63", cert(bytes(63)), 0},
        {"signature of 65", cert(bytes(65)), 0},
        {"signature of 0", cert("[]"), 0},
        {"signature byte 256", cert(bytes(64, 256)), 0},
        {"signature byte -1", cert(bytes(64, -1)), 0},
        {"signature as text", cert("\"AAAA\""), 0},
        {"root key of 31", R"({"schema_version":1,"humans":[{"root_public_key":)" + bytes(31) + R"(,"display_name":"A"}]})", 0},
        {"name a number", R"({"schema_version":1,"humans":[{"root_public_key":)" + bytes(32) + R"(,"display_name":5}]})", 0},
        {"schema 2 human without devices", R"({"schema_version":2,"humans":[{"root_public_key":)" + bytes(32) + R"(,"display_name":"A"}]})", 0},
        {"131,072 [", std::string(131072, '['), 0},
        {"deep but closed", std::string(20000, '[') + std::string(20000, ']'), 0},
    };
    for (const auto& c : cases) {
        auto r = decode_trusted_identity_projection(c.json);
        if (c.schema == 0) {
            EXPECT_FALSE(r) << c.what;
        } else {
            ASSERT_TRUE(r) << c.what << ": " << r.error();
            // Variant index 0 is schema 1 and index 1 is schema 2, hence the + 1.
            EXPECT_EQ(int(r->index()) + 1, c.schema) << c.what;
        }
    }
}

}  // namespace
