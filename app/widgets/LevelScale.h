// The dB scale beside level meters: marks from the meters' sensitivity up to 0 dB, level with
// the bars they belong to (the scale follows the spots of its guide meter), the marks in three
// colours that change at the scale's two points. Labels every few dB, chosen so that they
// never crowd; every fifth of the small marks between them is longer.
#pragma once

#include "LevelMeters.h"

#include <QWidget>

namespace vantrel {

class TLevelMeter;

class TLevelScale : public QWidget {
    Q_OBJECT
public:
    // `look` and `guide` must outlive the scale; `marksSide` faces the meters.
    TLevelScale(const ScaleLook& look, const TLevelMeter& guide, Qt::AlignmentFlag marksSide,
                int width, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor markColour(double fraction) const;

    const ScaleLook& look_;
    const TLevelMeter& guide_;
    Qt::AlignmentFlag marksSide_;
};

} // namespace vantrel
