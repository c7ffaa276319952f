// The runtime connection's frames both ways, and what a reply may not smuggle in.
#include "wire/nearby.hpp"

#include <gtest/gtest.h>

#include "wire_fixtures.hpp"

namespace {

using namespace wire::nearby;
using files::testing::hex;
using files::testing::unhex;
using files::testing::uuid;

TEST(NearbyFrames, RequestsAreTheBytesWrittenHere) {
    // Each uuid(7) is written as its length byte 10 (sixteen) followed by sixteen 07 bytes.
    std::string id = "10 07 07 07 07 07 07 07 07 07 07 07 07 07 07 07 07";
    // Each body starts with the request's variant index, 00 for Status up to 04 for Retry; an
    // empty optional UUID is the single byte 00 and a present one is 01 followed by the UUID, as
    // the two Decide cases show.
    struct Case {
        Request request;
        std::string body;
    } cases[] = {
        {Status{}, "00"},
        {Send{uuid(7), "/h/a"}, "01 " + id + " 04 2f 68 2f 61"},
        {Decide{uuid(7), true, uuid(7)}, "02 01 " + id + " 01 " + id},
        {Decide{std::nullopt, false, uuid(7)}, "02 00 00 " + id},
        {Cancel{uuid(7)}, "03 " + id},
        {Retry{uuid(7)}, "04 " + id},
    };
    for (const auto& c : cases) {
        RequestFrame f{300, "org.orvo.Files", c.request};
        auto bytes = encode(f);
        ASSERT_TRUE(bytes);
        // Every frame starts with the varint of 300 (ac 02), then the app name as its byte length
        // 0e (14) and its bytes, then the case's body.
        EXPECT_EQ(hex(*bytes), "ac 02 0e 6f 72 67 2e 6f 72 76 6f 2e 46 69 6c 65 73 " + c.body);
        EXPECT_EQ(decode_request_frame(*bytes), f);
    }
}

TEST(NearbyFrames, RepliesRoundTripEveryResult) {
    Snapshot s;
    s.devices = {{"Laptop", uuid(1), true}, {"Desktop", uuid(2), false}};
    s.destinations = {{"Documents", uuid(3)}};
    s.transfers = {{uuid(4), "report.pdf", "Laptop", 50, 200, true, State::Sending}};
    for (const Reply& r : {Reply{std::string("no runtime")}, Reply{Result{s}}, Reply{Result{Queued{uuid(5)}}},
                           Reply{Result{Accepted{}}}, Reply{Result{Refused{"busy"}}}}) {
        // An id of 2^63 sets the highest bit a u64 varint can carry, so its encoding needs all ten
        // bytes.
        ReplyFrame f{1ull << 63, r};
        auto bytes = encode(f);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(decode_reply_frame(*bytes), f);
    }
}

TEST(NearbyFrames, BadRepliesAreErrorsNotValues) {
    Snapshot s;
    s.transfers = {{uuid(4), "f", "d", 0, 0, false, State::Cancelled}};
    auto good = *encode(ReplyFrame{1, Result{s}});
    // The good encoding ends with the transfer's state, so swapping its last byte for 07 gives a
    // state value with no meaning.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"state 7", good.substr(0, good.size() - 1) + "\x07"},
        {"one byte more", good + std::string(1, '\0')},
        {"truncated", good.substr(0, good.size() - 3)},
        {"reply kind 2", unhex("01 02")},
        {"result 4", unhex("01 01 04")},
        {"2^40 devices before three bytes", unhex("01 01 00 80 80 80 80 80 20 01 02 03")},
        {"empty", ""},
    };
    // The 2^40 case is frame id 01, reply 01, result 00 and then a device count 80 80 80 80 80 20,
    // which is 0x20 shifted left by 35 bits; it must be refused against the three bytes left
    // rather than trusted.
    for (const auto& c : cases) EXPECT_FALSE(decode_reply_frame(c.bytes)) << c.what;
    auto extra = decode_reply_frame(good + std::string(1, '\0'));
    // The error counts the leftover bytes, here the one appended zero.
    EXPECT_EQ(extra.error().text, "1 trailing bytes after value");
    // Encoding checks text as well, so a path with an invalid UTF-8 byte yields no frame at all.
    EXPECT_FALSE(encode(RequestFrame{1, "app", Send{uuid(1), "\xff"}})) << "a path that is not UTF-8 is never sent";
}

}  // namespace
