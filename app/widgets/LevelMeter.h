// A vertical level meter of the console: a column of spots lit from the foot up to the level
// shown, in three colours that change at two points of its length, with a held peak marker
// above the bar. It draws the data side TMMLevel it is given in the look it is given; it counts
// its spots from its height and tells the level.
//
// It never repaints on its own: the meter clock asks it once per frame, and it repaints only
// when its level moved since the last frame.
#pragma once

#include "LevelMeters.h"
#include "MeterGeometry.h"

#include <QPixmap>
#include <QWidget>

namespace vantrel {

class TLevelMeter : public QWidget {
    Q_OBJECT
public:
    // `level` and `look` must outlive the meter.
    TLevelMeter(TMMLevel& level, const MeterLook& look, int width, QWidget* parent = nullptr);
    ~TLevelMeter() override;

    TMMLevel& Level() const { return level_; }
    MeterGeometry Geometry() const { return {height(), look_.spotSpace}; }

    // Repaints when the level moved since the last call.
    void RepaintIfChanged();
    // The look was changed: the spots are laid out and coloured anew.
    void LookChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void renderSpots();
    QColor spotColour(int index, int spots) const;
    QRect spotsRect(int from, int to) const; // spots from ... to - 1

    TMMLevel& level_;
    const MeterLook& look_;
    bool changed_ = true;
    QPixmap lit_;   // every spot lit
    QPixmap unlit_; // every spot dark
};

} // namespace vantrel
