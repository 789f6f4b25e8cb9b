/*
 * Places the program's windows: centred on the primary screen's available area, or at a stored
 * position while its title bar can still be reached on a connected screen.
 */
#include "WindowPlacement.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace vantrel {

namespace {

constexpr int TitleBarHeight = 24; // pixels a user needs to reach to move the window
constexpr int ReachableWidth = 80;

} // namespace

void CentreOnScreen(QWidget& window) {
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window.move(screen->availableGeometry().center() - window.rect().center());
}

QPoint PlaceOnAScreen(QPoint stored, int width, QPoint fallback) {
    const QRect titleBar(stored, QSize(width, TitleBarHeight));
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect reachable = screen->geometry().intersected(titleBar);
        // A screen must hold at least 80 pixels across and 12 down of the title bar strip; a
        // 600-wide window at x = -560 beside a screen starting at 0 overlaps only 40 and is
        // refused.
        if (reachable.width() >= ReachableWidth && reachable.height() >= TitleBarHeight / 2)
            return stored;
    }
    return fallback;
}

} // namespace vantrel
