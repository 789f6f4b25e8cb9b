/*
 * Draws a dB scale lined up with a guide meter. For each whole dB down to the look's sensitivity,
 * paintEvent turns the dB into a fraction of the bar length, positionOf places it through the
 * guide's MeterGeometry, and markColour picks its colour. Each step dB gets a long mark and a
 * label.
 */
#include "LevelScale.h"

#include "LevelMeter.h"
#include "Palette.h"

#include <QPainter>
#include <cmath>

namespace vantrel {

namespace {

const QColor Silver{192, 198, 206};
const QColor Warm{255, 196, 64};
const QColor Hot{255, 72, 56};
constexpr int LongMark = 6;
constexpr int ShortMark = 3;
constexpr int MinLabelGap = 15;       // pixels between two labels, one above the other
constexpr int MinLabelGapAcross = 30; // pixels between two labels side by side

// The smallest of the usual dB steps whose labels keep `gap` pixels apart.
int labelStep(int range, double length, int gap) {
    for (const int step : {1, 2, 3, 6, 10, 12, 20, 30})
        if (length * step / range >= gap)
            return step;
    return range;
}

} // namespace

TLevelScale::TLevelScale(const ScaleLook& look, const TLevelMeter& guide,
                         Qt::AlignmentFlag marksSide, int thickness, QWidget* parent)
    : QWidget(parent), look_(look), guide_(guide), marksSide_(marksSide) {
    if (horizontal())
        setFixedHeight(thickness);
    else
        setFixedWidth(thickness);
}

bool TLevelScale::horizontal() const {
    return guide_.Orientation() == Qt::Horizontal;
}

// Fractions are compared in percent, strictly, so a mark exactly on a point keeps the lower
// colour.
QColor TLevelScale::markColour(double fraction) const {
    if (fraction * 100 > look_.point2)
        return Hot;
    if (fraction * 100 > look_.point1)
        return Warm;
    return Silver;
}

double TLevelScale::positionOf(double fraction) const {
    const MeterGeometry geometry = guide_.Geometry();
    // Mapping both origins into the window gives the guide's place relative to this scale,
    // whatever the parents of the two widgets.
    const QPoint offset = guide_.mapTo(window(), QPoint()) - mapTo(window(), QPoint());
    if (horizontal())
        return offset.x() + geometry.height - geometry.yFor(fraction);
    return offset.y() + geometry.yFor(fraction);
}

void TLevelScale::drawMark(QPainter& painter, double at, int length) const {
    if (horizontal()) {
        const int y = marksSide_ == Qt::AlignTop ? 0 : height() - length;
        painter.drawLine(QPointF(at, y), QPointF(at, y + length - 1));
        return;
    }
    const int x = marksSide_ == Qt::AlignRight ? width() - length : 0;
    painter.drawLine(QPointF(x, at), QPointF(x + length - 1, at));
}

void TLevelScale::drawLabel(QPainter& painter, double at, const QString& text) const {
    if (horizontal()) {
        const int room = height() - LongMark - 1;
        const QRectF box(at - 15, marksSide_ == Qt::AlignTop ? LongMark + 1 : 0, 30, room);
        painter.drawText(box, Qt::AlignCenter, text);
        return;
    }
    const bool marksRight = marksSide_ == Qt::AlignRight;
    const QRectF box(marksRight ? 0 : LongMark + 2, at - 7, width() - LongMark - 2, 14);
    painter.drawText(box, Qt::AlignVCenter | (marksRight ? Qt::AlignRight : Qt::AlignLeft), text);
}

void TLevelScale::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const MeterGeometry geometry = guide_.Geometry();
    const int range = -look_.sensitivity;
    const double length = geometry.spots() * geometry.pitch();
    const int step = labelStep(range, length, horizontal() ? MinLabelGapAcross : MinLabelGap);
    painter.setFont(look::numberFont(10));
    for (int dB = 0; dB <= range; ++dB) {
        const double fraction = 1.0 - static_cast<double>(dB) / range;
        const double at = positionOf(fraction);
        painter.setPen(markColour(fraction));
        if (dB % step != 0) {
            // Short marks: none for steps 1 and 2, one every dB for step 3, and one every step / 3
            // dB from step 6 on (every 2 dB for step 6).
            if (step >= 3 && dB % (step >= 6 ? step / 3 : 1) == 0)
                drawMark(painter, at, ShortMark);
            continue;
        }
        drawMark(painter, at, LongMark);
        drawLabel(painter, at, dB == 0 ? QStringLiteral("0") : QStringLiteral("-%1").arg(dB));
    }
}

} // namespace vantrel
