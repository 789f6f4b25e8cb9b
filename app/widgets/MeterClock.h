// The meters' frame clock: once per frame of the screen, while the window it serves is on the
// screen, it steps the meters' held peaks (one step per 25 ms gone by) and has each meter that
// moved repaint. Nothing is painted while the window is hidden, minimised or covered.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <vector>

namespace vantrel {

class TLevelMeter;

class TMeterClock : public QObject {
    Q_OBJECT
public:
    static constexpr int PeakTick = 25; // ms per step of the held peaks

    // `window` is the window the meters lie in.
    explicit TMeterClock(QWidget& window);

    void Add(TLevelMeter* meter) { meters_.push_back(meter); }
    // Runs while the window is shown.
    void Start();
    void Stop();
    bool IsRunning() const { return timer_.isActive(); }

    // What the clock does at each frame; also called directly by tests.
    void Frame();

private:
    bool windowOnScreen() const;

    QWidget& window_;
    std::vector<TLevelMeter*> meters_;
    QTimer timer_;
    QElapsedTimer running_; // since Start
    qint64 ticked_ = 0;     // ms of running_ whose peak steps are done
};

} // namespace vantrel
