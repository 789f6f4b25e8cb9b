// The dB scale beside level meters (below horizontal ones): marks from the meters' sensitivity
// up to 0 dB, level with the bars they belong to (the scale follows the spots of its guide
// meter), the marks in three colours that change at the scale's two points. Labels every few
// dB, chosen so that they never crowd; every fifth of the small marks between them is longer.
#pragma once

#include "LevelMeters.h"

#include <QWidget>

class QPainter;

namespace vantrel {

class TLevelMeter;

class TLevelScale : public QWidget {
    Q_OBJECT
public:
    // `look` and `guide` must outlive the scale; `marksSide` faces the meters (left or right of
    // a vertical guide, top or bottom of a horizontal one); `thickness` is the scale's width
    // (its height beside a horizontal guide), pixels.
    TLevelScale(const ScaleLook& look, const TLevelMeter& guide, Qt::AlignmentFlag marksSide,
                int thickness, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor markColour(double fraction) const;
    bool horizontal() const;
    // Where on the scale a bar of `fraction` of the guide's length ends: y, or x when horizontal.
    double positionOf(double fraction) const;
    void drawMark(QPainter& painter, double at, int length) const;
    void drawLabel(QPainter& painter, double at, const QString& text) const;

    const ScaleLook& look_;
    const TLevelMeter& guide_;
    Qt::AlignmentFlag marksSide_;
};

} // namespace vantrel
