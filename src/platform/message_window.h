#pragma once
// A receiver of numbered messages on the main thread: what the audio
// component's hidden windows are elsewhere.
//
// post() is safe from any thread and allocates nothing (past 256 pending
// messages it grows its queue once; without an eventfd, which it says once,
// each message wakes the loop through a Qt event of its own). Messages are handled on the thread that
// made the window, by its Qt event loop, one at a time in the order posted.
// Messages still pending when the window is destroyed are dropped; nobody may
// post to a window while or after it is destroyed.
#include <QObject>

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class QSocketNotifier;

namespace korvane {

class MessageWindow : public QObject {
public:
    using Handler = std::function<void(uint32_t msg, uintptr_t wParam, intptr_t lParam)>;

    explicit MessageWindow(Handler handler, QObject* parent = nullptr);
    ~MessageWindow() override;

    // Any thread.
    void post(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);

private:
    struct Message {
        uint32_t msg;
        uintptr_t wParam;
        intptr_t lParam;
    };
    void Deliver();

    Handler handler_;
    int wakeFd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::mutex lock_;
    std::vector<Message> pending_;    // guarded by lock_
    std::vector<Message> handling_;   // main thread only
};

} // namespace korvane
