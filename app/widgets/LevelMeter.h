// A level meter of the console: a row of spots lit from the foot (the bottom of a vertical
// meter, the left end of a horizontal one) up to the level shown, in three colours that change
// at two points of its length, with a held peak marker beyond the bar. It draws the data side
// TMMLevel it is given in the look it is given; it counts its spots from its length and tells
// the level.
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
    // `level` and `look` must outlive the meter; `thickness` is its width (its height when
    // horizontal), pixels.
    TLevelMeter(TMMLevel& level, const MeterLook& look, int thickness, QWidget* parent = nullptr,
                Qt::Orientation orientation = Qt::Vertical);
    ~TLevelMeter() override;

    TMMLevel& Level() const { return level_; }
    Qt::Orientation Orientation() const { return orientation_; }
    // Along the meter's length, as if it stood upright.
    MeterGeometry Geometry() const { return {length(), look_.spotSpace}; }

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
    int length() const { return orientation_ == Qt::Vertical ? height() : width(); }
    // The widget's rectangle of the stretch from `top` for `size` pixels of the upright meter.
    QRect along(int top, int size) const;

    TMMLevel& level_;
    const MeterLook& look_;
    Qt::Orientation orientation_;
    bool changed_ = true;
    QPixmap lit_;   // every spot lit
    QPixmap unlit_; // every spot dark
};

} // namespace vantrel
