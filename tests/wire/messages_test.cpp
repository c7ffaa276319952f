// The share and received-file messages against bytes written out by hand, both ways, and the
// refusals a decoder owes the window.
#include "wire/messages.hpp"

#include <gtest/gtest.h>

#include "wire_fixtures.hpp"

#include <initializer_list>

namespace {

using files::testing::hex;
using files::testing::key;
using files::testing::unhex;
using files::testing::uuid;


// "10 " then sixteen times `b`: a UUID on the wire.
std::string uuid_hex(const char* b) {
    // The leading byte is the count: 0x10 is 16. A 0f prefix is refused below as a 15-byte UUID.
    std::string s = "10";
    for (int i = 0; i < 16; ++i) s += std::string(" ") + b;
    return s;
}
// A key is 32 repetitions of the byte with no count byte, unlike a UUID.
std::string key_hex(const char* b) {
    std::string s = b;
    for (int i = 1; i < 32; ++i) s += std::string(" ") + b;
    return s;
}
// Empty parts are skipped, so a case can leave a piece as "" without doubling spaces.
std::string join(std::initializer_list<std::string> parts) {
    std::string s;
    for (const auto& p : parts) {
        if (p.empty()) continue;
        if (!s.empty()) s += ' ';
        s += p;
    }
    return s;
}


// Each case is checked both ways. Encoding must give exactly the hex written here, and decoding
// that hex must give back an equal request.
TEST(ShareMessages, EachRequestKindIsTheBytesWrittenHere) {
    struct Case {
        const char* what;
        wire::ShareOperation op;
        std::string hex;
    } cases[] = {
        {"person, two devices, edit, expiring",
         wire::ShareWithPerson{uuid(0x11), key(0xaa), {key(0xb1), key(0xb2)}, wire::Permission::Edit, 1700000000000},
         join({"02 00", uuid_hex("11"), key_hex("aa"), "02", key_hex("b1"), key_hex("b2"), "01",
               "01 80 d0 95 ff bc 31"})},
        {"person, no devices, view, no expiry",
         wire::ShareWithPerson{uuid(0x11), key(0xaa), {}, wire::Permission::View, {}},
         join({"02 00", uuid_hex("11"), key_hex("aa"), "00 00 00"})},
        {"one-time link", wire::CreateLink{uuid(0x22), wire::Permission::View, 86400000, 1},
         join({"02 01", uuid_hex("22"), "00 80 b8 99 29 01 01"})},
        {"link without a use count", wire::CreateLink{uuid(0x22), wire::Permission::Edit, 300, {}},
         join({"02 01", uuid_hex("22"), "01 ac 02 00"})},
        {"revoke", wire::Revoke{uuid(0x33)}, join({"02 02", uuid_hex("33")})},
    };
    for (const auto& c : cases) {
        wire::ShareRequest req{wire::kShareVersion, c.op};
        auto bytes = wire::encode(req);
        ASSERT_TRUE(bytes) << c.what << ": " << bytes.error().text;
        EXPECT_EQ(hex(*bytes), c.hex) << c.what;
        // Decodes the hand-written hex, not the encoder's output, so the two sides are checked
        // independently.
        auto back = wire::decode_share_request(unhex(c.hex));
        ASSERT_TRUE(back) << c.what << ": " << back.error().text;
        EXPECT_EQ(*back, req) << c.what;
    }
}

TEST(ShareMessages, SharedIsDecodedWithEveryField) {
    // A Shared response with an expiry option present (01) and delivery byte 01, built field by
    // field.
    auto h = join({"07 00", uuid_hex("01"), uuid_hex("02"), uuid_hex("03"), key_hex("aa"), "01", "01 ac 02",
                   key_hex("bb"), "01"});
    auto r = wire::decode_share_response(unhex(h));
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->version, 7);  // a response's version is read, not judged
    auto* s = std::get_if<wire::Shared>(&r->body);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ids[0], uuid(1));
    EXPECT_EQ(s->ids[1], uuid(2));
    EXPECT_EQ(s->ids[2], uuid(3));
    EXPECT_EQ(s->recipient, key(0xaa));
    EXPECT_EQ(s->mode, 1);
    EXPECT_EQ(s->time, std::optional<std::uint64_t>(300));
    EXPECT_EQ(s->second_key, key(0xbb));
    EXPECT_EQ(s->delivery, wire::Delivery::Delivered);
    auto again = wire::encode(*r);
    ASSERT_TRUE(again);
    // Encoding the decoded value reproduces the input, version 7 included.
    EXPECT_EQ(hex(*again), h);
}

// Each of the four result variants must round trip. The last check pins the exact bytes of a
// RecordNotFound refusal.
TEST(ShareMessages, ResponsesEachVariantRoundTrips) {
    wire::ShareResult results[] = {
        wire::Shared{{uuid(1), uuid(2), uuid(3)}, key(4), 0, {}, key(5), wire::Delivery::Pending},
        wire::LinkCreated{"https://share.example/l/Zx9"},
        wire::Revoked{uuid(9), true},
        wire::Refused<wire::ShareRefusal>{wire::ShareRefusal::Internal},
    };
    for (const auto& res : results) {
        wire::ShareResponse m{2, res};
        auto bytes = wire::encode(m);
        ASSERT_TRUE(bytes) << bytes.error().text;
        auto back = wire::decode_share_response(*bytes);
        ASSERT_TRUE(back) << back.error().text;
        EXPECT_EQ(*back, m) << hex(*bytes);
    }
    EXPECT_EQ(hex(*wire::encode(
                  wire::ShareResponse{2, wire::Refused<wire::ShareRefusal>{wire::ShareRefusal::RecordNotFound}})),
              "02 03 02");
}

// Only the start of each error text is compared, so a decoder may add detail after it.
TEST(ShareMessages, DecodersRefuseWhatIsNotAValue) {
    auto revoked = join({"02 02", uuid_hex("09"), "01"});
    auto shared_tail = join({uuid_hex("01"), uuid_hex("02"), uuid_hex("03"), key_hex("aa")});
    struct Case {
        const char* what;
        std::string hex;
        const char* error_start;
    } cases[] = {
        {"refusal 6", "02 03 06", "unknown variant index 6"},
        {"result variant 4", "02 04", "unknown variant index 4"},
        {"one extra byte", revoked + " 00", "1 trailing bytes after value"},
        {"three extra bytes", revoked + " 00 00 00", "3 trailing bytes after value"},
        {"was_active byte 02", join({"02 02", uuid_hex("09"), "02"}), "invalid bool byte 2"},
        {"Shared mode 2", join({"02 00", shared_tail, "02"}), "unknown variant index 2"},
        {"Shared delivery 2", join({"02 00", shared_tail, "00 00", key_hex("bb"), "02"}), "unknown variant index 2"},
        {"Shared ends before its delivery", join({"02 00", shared_tail, "00 00", key_hex("bb")}),
         "the value ends early"},
        {"link text of bad UTF-8", "02 01 02 c3 28", "text is not valid UTF-8"},
        {"UUID of 15 bytes", "02 02 0f 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01", "UUID of 15 bytes"},
        {"no version at all", "", "the value ends early"},
    };
    for (const auto& c : cases) {
        auto r = wire::decode_share_response(unhex(c.hex));
        ASSERT_FALSE(r) << c.what;
        EXPECT_TRUE(r.error().text.starts_with(c.error_start)) << c.what << ": " << r.error().text;
    }
    // The request decoder rejects its own out-of-range variants, both the operation index and the
    // permission.
    EXPECT_FALSE(wire::decode_share_request(unhex("02 03")));
    EXPECT_FALSE(wire::decode_share_request(unhex(join({"02 01", uuid_hex("22"), "02 00 00"}))));  // permission 2
}

// Refusal index i maps to the i-th name, with bodies built like "02 03 02" above. Eight
// received-file codes exist, so index 8 fails to decode.
TEST(ShareMessages, RefusalsHaveTheirNames) {
    const char* share[] = {"UnsupportedVersion", "InvalidRequest", "RecordNotFound",
                           "LimitReached",       "FrameTooLarge",  "Internal"};
    for (std::uint8_t i = 0; i < 6; ++i) {
        auto r = wire::decode_share_response(std::string{'\2', '\3', char(i)});
        ASSERT_TRUE(r) << int(i);
        auto code = std::get<wire::Refused<wire::ShareRefusal>>(r->body).code;
        EXPECT_EQ(wire::name(code), share[i]);
    }
    const char* received[] = {"UnsupportedVersion", "InvalidRequest", "InvalidLink", "Collision",
                              "NotFound",           "LimitReached",   "FrameTooLarge", "Internal"};
    for (std::uint8_t i = 0; i < 8; ++i) {
        auto r = wire::decode_received_file_response(std::string{'\1', '\2', char(i)});
        ASSERT_TRUE(r) << int(i);
        EXPECT_EQ(wire::name(std::get<wire::Refused<wire::ReceivedFileRefusal>>(r->body).code), received[i]);
    }
    EXPECT_FALSE(wire::decode_received_file_response(std::string{'\1', '\2', '\x08'}));
}

TEST(ShareMessages, EncodersRefuseWhatNoDecoderWouldRead) {
    // Permission(2) is cast from outside the enum's variants. The encoder refuses to write it and
    // names the cause.
    auto bad_permission = wire::encode(wire::ShareRequest{2, wire::CreateLink{uuid(1), wire::Permission(2), 1, 1}});
    ASSERT_FALSE(bad_permission);
    EXPECT_EQ(bad_permission.error().text, "permission 2 is outside its variants");
    // Text that is not valid UTF-8 is refused by both encoders, in Admit and in LinkCreated.
    EXPECT_FALSE(wire::encode(wire::ReceivedFileRequest{1, wire::Admit{"\xff"}}));
    EXPECT_FALSE(wire::encode(wire::ShareResponse{2, wire::LinkCreated{"\xc0\xaf"}}));
}

TEST(ReceivedFileMessages, AdmitIsTheBytesWrittenHere) {
    // The text "hé" is three UTF-8 bytes, so 03 precedes 68 c3 a9.
    auto bytes = wire::encode(wire::ReceivedFileRequest{wire::kReceivedFileVersion, wire::Admit{"hé"}});
    ASSERT_TRUE(bytes);
    EXPECT_EQ(hex(*bytes), "01 00 03 68 c3 a9");
    auto pair = wire::encode(wire::ReceivedFileRequest{1, wire::RecordPairOperation<2>{{uuid(1), uuid(2)}}});
    ASSERT_TRUE(pair);
    EXPECT_EQ(hex(*pair), join({"01 02", uuid_hex("01"), uuid_hex("02")}));
    auto back = wire::decode_received_file_request(*pair);
    ASSERT_TRUE(back);
    // RecordPairOperation<2> lands at variant index 2 after decoding.
    EXPECT_EQ(back->body.index(), 2u);
}

TEST(ReceivedFileMessages, AdmittedIsDecodedWithItsLocation) {
    // An Admitted response whose options are all present: a time, an issue of kind 5 with value
    // 300, and a location with its ready flag set to false.
    auto h = join({"01 00 01", uuid_hex("01"), uuid_hex("02"), "01", "01 05", "01 05 ac 02", "01 04 2f 74 6d 70 00"});
    auto r = wire::decode_received_file_response(unhex(h));
    ASSERT_TRUE(r) << r.error().text;
    auto* a = std::get_if<wire::Admitted>(&r->body);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->flag);
    EXPECT_EQ(a->record.ids[1], uuid(2));
    EXPECT_EQ(a->record.state, 1);
    EXPECT_EQ(a->record.time, std::optional<std::uint64_t>(5));
    ASSERT_TRUE(a->record.issue);
    EXPECT_EQ(a->record.issue->kind, 5);
    EXPECT_EQ(a->record.issue->value, 300u);
    ASSERT_TRUE(a->record.location);
    EXPECT_EQ(a->record.location->path, "/tmp");
    EXPECT_FALSE(a->record.location->ready);
    // Re-encoding the decoded value gives the same hex.
    EXPECT_EQ(hex(*wire::encode(*r)), h);

    struct Case {
        const char* what;
        std::string hex;
    } bad[] = {
        {"issue kind 6", join({"01 00 01", uuid_hex("01"), uuid_hex("02"), "01 00 01 06 00 00"})},
        {"state 2", join({"01 01", uuid_hex("01"), uuid_hex("02"), "02 00 00 00"})},
        {"location without its ready flag", join({"01 01", uuid_hex("01"), uuid_hex("02"), "00 00 00 01 01 2f"})},
        {"ready byte 2", join({"01 01", uuid_hex("01"), uuid_hex("02"), "00 00 00 01 01 2f 02"})},
        {"time option byte 2", join({"01 01", uuid_hex("01"), uuid_hex("02"), "00 02 05 00 00"})},
        {"second id of 15 bytes", join({"01 01", uuid_hex("01"), "0f 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02",
                                          "00 00 00 00"})},
        {"location not UTF-8", join({"01 01", uuid_hex("01"), uuid_hex("02"), "00 00 00 01 01 ff 01"})},
        {"record cut short", join({"01 01", uuid_hex("01"), uuid_hex("02"), "00 00 01 03"})},
        {"result variant 3", "01 03"},
        {"one extra byte", join({"01 01", uuid_hex("01"), uuid_hex("02"), "00 00 00 00 ff"})},
    };
    // Every malformed response in the table must fail to decode.
    for (const auto& c : bad) EXPECT_FALSE(wire::decode_received_file_response(unhex(c.hex))) << c.what;
}

}  // namespace
