#include "platform/message_window.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

namespace korvane {

MessageWindow::MessageWindow(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler))
{
    pending_.reserve(256);
    handling_.reserve(256);
    // An eventfd wakes the event loop without allocating an event per message.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ >= 0) {
        notifier_ = new QSocketNotifier(wakeFd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &MessageWindow::Deliver);
    } else {
        // Out of descriptors, say: messages still arrive, each through a Qt
        // event of its own, and the reason is said once.
        qWarning("korvane: no eventfd for a message window (%s); waking the event loop through Qt's queue instead",
                 std::strerror(errno));
    }
}

MessageWindow::~MessageWindow()
{
    delete notifier_;
    if (wakeFd_ >= 0) close(wakeFd_);
}

void MessageWindow::post(uint32_t msg, uintptr_t wParam, intptr_t lParam)
{
    {
        std::lock_guard guard(lock_);
        pending_.push_back({msg, wParam, lParam});
    }
    if (wakeFd_ < 0) {
        QMetaObject::invokeMethod(this, &MessageWindow::Deliver, Qt::QueuedConnection);
        return;
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
}

void MessageWindow::Deliver()
{
    uint64_t count;
    if (wakeFd_ >= 0) [[maybe_unused]] ssize_t n = read(wakeFd_, &count, sizeof count);
    {
        std::lock_guard guard(lock_);
        handling_.swap(pending_);
    }
    // The handler may post again, or destroy other windows, but not this one.
    for (const Message& m : handling_) handler_(m.msg, m.wParam, m.lParam);
    handling_.clear();
}

} // namespace korvane
