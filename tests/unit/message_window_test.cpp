/*
 * Tests how MessageWindow delivers messages. Messages posted from another thread reach the handler
 * on the main thread, in posting order, and only once the event loop is pumped. Messages still
 * pending when the window is deleted are dropped. A handler may post again, and delivery keeps
 * working when the window could not make its eventfd.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QThread>

#include <atomic>
#include <memory>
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
        // Each post sends w = msg + 1 and l = -msg, so the handler can check that both arguments
        // arrived with their message.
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
        // self is set after construction and before the first post, so the handler can reach the
        // window; the chain 1, 2, 3 ends because message 3 posts nothing.
        if (msg < 3) self->post(msg + 1);
    });
    self = &window;
    window.post(1);
    ASSERT_TRUE(test::PumpUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3}));
}

TEST(MessageWindow, WithoutAnEventfdMessagesStillArrive)
{
    // Use up every descriptor the process may have, so that the window's
    // eventfd cannot be made; then give them back.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    // A limit of 64 descriptors lets the open loop below end quickly.
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    // Opens /dev/null until open fails, so no descriptor is free; the descriptors are closed only
    // after the window is built.
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    std::vector<uint32_t> seen;
    auto window = std::make_unique<MessageWindow>([&](uint32_t msg, uintptr_t, intptr_t) { seen.push_back(msg); });
    for (int fd : taken) close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    // A non-empty list shows that descriptors were taken up before the window was constructed.
    ASSERT_FALSE(taken.empty());

    std::thread other([&] {
        for (uint32_t m = 0; m < 100; ++m) window->post(m);
    });
    other.join();
    ASSERT_TRUE(test::PumpUntil([&] { return seen.size() == 100; })) << seen.size() << " of 100 arrived";
    for (uint32_t m = 0; m < 100; ++m) ASSERT_EQ(seen[m], m);
}

} // namespace
} // namespace korvane
