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
constexpr int MinLabelGap = 15; // pixels between two labels

// The smallest of the usual dB steps whose labels keep `MinLabelGap` apart.
int labelStep(int range, double length) {
    for (const int step : {1, 2, 3, 6, 10, 12, 20, 30})
        if (length * step / range >= MinLabelGap)
            return step;
    return range;
}

} // namespace

TLevelScale::TLevelScale(const ScaleLook& look, const TLevelMeter& guide,
                         Qt::AlignmentFlag marksSide, int width, QWidget* parent)
    : QWidget(parent), look_(look), guide_(guide), marksSide_(marksSide) {
    setFixedWidth(width);
}

QColor TLevelScale::markColour(double fraction) const {
    if (fraction * 100 > look_.point2)
        return Hot;
    if (fraction * 100 > look_.point1)
        return Warm;
    return Silver;
}

void TLevelScale::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const MeterGeometry geometry = guide_.Geometry();
    const int offset = guide_.mapTo(window(), QPoint()).y() - mapTo(window(), QPoint()).y();
    const int range = -look_.sensitivity;
    const double length = geometry.spots() * geometry.pitch();
    const int step = labelStep(range, length);
    const bool marksRight = marksSide_ == Qt::AlignRight;
    const auto mark = [&](double y, int markLength) {
        const int x = marksRight ? width() - markLength : 0;
        painter.drawLine(QPointF(x, y), QPointF(x + markLength - 1, y));
    };
    painter.setFont(look::numberFont(10));
    for (int dB = 0; dB <= range; ++dB) {
        const double fraction = 1.0 - static_cast<double>(dB) / range;
        const double y = offset + geometry.yFor(fraction);
        painter.setPen(markColour(fraction));
        if (dB % step != 0) {
            if (step >= 3 && dB % (step >= 6 ? step / 3 : 1) == 0)
                mark(y, ShortMark);
            continue;
        }
        mark(y, LongMark);
        const int textWidth = width() - LongMark - 2;
        const QRectF text(marksRight ? 0 : LongMark + 2, y - 7, textWidth, 14);
        painter.drawText(text, Qt::AlignVCenter | (marksRight ? Qt::AlignRight : Qt::AlignLeft),
                         dB == 0 ? QStringLiteral("0") : QStringLiteral("-%1").arg(dB));
    }
}

} // namespace vantrel
