#include "shell/window_place.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace korvane {
namespace {

constexpr QSize kFrameRoom(8, 32);   // a window manager's border and title bar, about

} // namespace

void FitOnScreen(QWidget* window, bool centre)
{
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen || window->isFullScreen()) return;
    const QRect free = screen->availableGeometry();
    const QSize size(std::min(window->width(), free.width() - kFrameRoom.width()),
                     std::min(window->height(), free.height() - kFrameRoom.height()));
    if (size != window->size()) window->resize(size);
    // The frame's place: the client and its title bar inside the free area.
    const QRect framed(window->pos(), size + kFrameRoom);
    if (centre || !free.contains(framed))
        window->move(free.left() + (free.width() - framed.width()) / 2, free.top() + (free.height() - framed.height()) / 2);
}

} // namespace korvane
