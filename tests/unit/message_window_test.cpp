#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/message_window.h"
#include "support/event_loop.h"

namespace korvane {
namespace {

TEST(MessageWindow, DeliversInOrderOnTheMainThreadFromAnyThread)
{
    std::vector<uint32_t> seen;
    std::atomic<bool> wrongThread{false};
    const auto mainThread = std::this_thread::get_id();
    MessageWindow window([&](uint32_t msg, uintptr_t w, intptr_t l) {
        if (std::this_thread::get_id() != mainThread) wrongThread = true;
        seen.push_back(msg);
        EXPECT_EQ(w, msg + 1);
        EXPECT_EQ(l, -static_cast<intptr_t>(msg));
    });
    std::thread other([&] {
        for (uint32_t m = 0; m < 500; ++m) window.post(m, m + 1, -static_cast<intptr_t>(m));
    });
    other.join();
    EXPECT_TRUE(seen.empty()) << "nothing is handled before the event loop runs";
    ASSERT_TRUE(test::PumpUntil([&] { return seen.size() == 500; }));
    for (uint32_t m = 0; m < 500; ++m) ASSERT_EQ(seen[m], m);
    EXPECT_FALSE(wrongThread);
}

TEST(MessageWindow, PendingMessagesDieWithTheWindow)
{
    int handled = 0;
    auto* window = new MessageWindow([&](uint32_t, uintptr_t, intptr_t) { ++handled; });
    window->post(960);
    window->post(960);
    delete window;
    test::PumpEvents();
    EXPECT_EQ(handled, 0);
}

TEST(MessageWindow, AHandlerMayPostAgain)
{
    std::vector<uint32_t> seen;
    MessageWindow* self = nullptr;
    MessageWindow window([&](uint32_t msg, uintptr_t, intptr_t) {
        seen.push_back(msg);
        if (msg < 3) self->post(msg + 1);
    });
    self = &window;
    window.post(1);
    ASSERT_TRUE(test::PumpUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3}));
}

} // namespace
} // namespace korvane
