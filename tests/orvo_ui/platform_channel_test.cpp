// The window host carries the root widget's platform requests to the collaboration runtime and
// hands the replies back: a real offscreen window, a runtime played on a real socket.
#include <orvo_ui/launch.hpp>
#include <orvo_ui/persist.hpp>
#include <orvo_ui/widget.hpp>

#include <gtest/gtest.h>

#include "fake_runtime.hpp"
#include "temp_dir.hpp"

#include <QCoreApplication>

#include <cstdlib>
#include <vector>

namespace {

using wire::nearby::ReplyFrame;
using wire::nearby::RequestFrame;

// Asks for a status once; answers the first reply with a second request; closes the window on
// the second reply.
class Asking final : public orvo_ui::Widget {
public:
    explicit Asking(std::vector<ReplyFrame>* replies, int* asked) : replies_(replies), asked_(asked) {}
    void draw(orvo_ui::Painter&, orvo_ui::DrawContext&) override {}
    std::vector<RequestFrame> take_platform_requests() override {
        ++*asked_;
        return std::exchange(queued_, {});
    }
    void take_platform_reply(ReplyFrame reply) override {
        replies_->push_back(std::move(reply));
        if (replies_->size() == 1)
            queued_.push_back({2, "org.example.Test", wire::nearby::Send{{9}, "/x"}});
        else
            QCoreApplication::quit();
    }

private:
    std::vector<ReplyFrame>* replies_;
    int* asked_;
    std::vector<RequestFrame> queued_{{1, "org.example.Test", wire::nearby::Status{}}};
};

TEST(PlatformChannel, TheHostCarriesRequestsAndReplies) {
    files::testing::TempDir dir{"channel"};
    // Each reply echoes its request's number, so the replies show what arrived.
    files::testing::FakeRuntime fake(dir / "collab", [](files::testing::Peer& peer, int) {
        while (auto r = peer.read_request()) {
            peer.send(files::testing::reply_bytes(r->number, wire::nearby::Queued{{std::uint8_t(r->number)}}));
        }
    });
    ::setenv("ORVO_COLLAB_SOCKET", (dir / "collab").c_str(), 1);
    ::setenv("ORVO_UI_EXIT_AFTER_MS", "20000", 1);  // only if the channel is broken

    std::vector<ReplyFrame> replies;
    int asked = 0;
    orvo_ui::launch::LaunchDescriptor d;
    d.app_id = "org.example.Test";
    d.default_size = {320, 240};
    d.open_persisted_document = [] { return std::unique_ptr<orvo_ui::persist::Document>(); };
    d.build = [&](const orvo_ui::launch::LaunchArgs&)
        -> std::expected<std::unique_ptr<orvo_ui::Widget>, orvo_ui::launch::LaunchError> {
        return std::make_unique<Asking>(&replies, &asked);
    };
    char prog[] = "channel-test";
    char* argv[] = {prog, nullptr};
    auto ran = orvo_ui::launch::run(d, 1, argv);
    ASSERT_TRUE(ran) << ran.error().message;

    std::vector<ReplyFrame> want = {{1, wire::nearby::Queued{{1}}}, {2, wire::nearby::Queued{{2}}}};
    EXPECT_EQ(replies, want);
    EXPECT_GE(asked, 2);
    ::unsetenv("ORVO_UI_EXIT_AFTER_MS");
}

}  // namespace
