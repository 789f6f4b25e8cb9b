/*
 * A precise timer at the screen's refresh interval calls Frame. Frame turns elapsed time into
 * whole peak steps for every added meter and, only while the window is on screen, lets each meter
 * repaint if its level moved.
 */
#include "MeterClock.h"

#include "LevelMeter.h"

#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace vantrel {

namespace {

constexpr int MaxTicksPerFrame = 8; // after a long stall the peaks fall at most this far at once

} // namespace

TMeterClock::TMeterClock(QWidget& window) : QObject(&window), window_(window) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { Frame(); });
    running_.start();
}

void TMeterClock::Start() {
    const QScreen* screen = window_.screen();
    // No screen, or a rate of 1 Hz or less, falls back to 60 Hz, which gives lround(16.67) = 17
    // ms.
    const qreal rate = screen != nullptr && screen->refreshRate() > 1 ? screen->refreshRate() : 60;
    timer_.start(static_cast<int>(std::lround(1000 / rate)));
    running_.start();
    ticked_ = 0;
}

void TMeterClock::Stop() {
    timer_.stop();
}

bool TMeterClock::windowOnScreen() const {
    const QWindow* handle = window_.windowHandle();
    return window_.isVisible() && !window_.isMinimized() && handle != nullptr &&
           handle->isExposed();
}

void TMeterClock::Frame() {
    // 60 ms since the last step gives two steps and carries 10 ms; peaks step even while the
    // window is hidden.
    const qint64 due = (running_.elapsed() - ticked_) / PeakTick;
    ticked_ += due * PeakTick;
    for (TLevelMeter* meter : meters_)
        for (qint64 i = 0; i < std::min<qint64>(due, MaxTicksPerFrame); ++i)
            meter->Level().Tick();
    if (!windowOnScreen())
        return;
    for (TLevelMeter* meter : meters_)
        meter->RepaintIfChanged();
}

} // namespace vantrel
