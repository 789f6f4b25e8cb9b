/*
 * Paints a mark and a signed label at each multiple of 3 between the scale's minimum and maximum.
 * Positions come from the same FaderGeometry as the faders, built from this widget's height, so
 * each mark is level with the cap for that value.
 */
#include "FaderScale.h"

#include "FaderGeometry.h"
#include "Palette.h"

#include <QPainter>

namespace vantrel {

namespace {

constexpr int MarkLength = 5;
constexpr int Step = 3; // dB between marks

QString label(int value) {
    // Positive values get an explicit plus; zero prints as 0 and negatives carry their own minus.
    return value > 0 ? QStringLiteral("+%1").arg(value) : QString::number(value);
}

} // namespace

TFaderScale::TFaderScale(Qt::AlignmentFlag marksSide, int minimum, int maximum, QWidget* parent)
    : QWidget(parent), marksSide_(marksSide), minimum_(minimum), maximum_(maximum) {}

QSize TFaderScale::sizeHint() const {
    return {30, 240};
}

void TFaderScale::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const FaderGeometry geometry{height(), minimum_, maximum_};
    const bool marksRight = marksSide_ == Qt::AlignRight;
    painter.setFont(look::numberFont(11));
    for (int value = minimum_; value <= maximum_; ++value) {
        // C++ keeps the sign in %, but multiples of 3 still give 0: a range of -12 to 12 yields
        // nine marks, -12, -9 and so on up to 12.
        if (value % Step != 0)
            continue;
        const int y = geometry.yFor(value);
        const bool zero = value == 0;
        painter.setPen(zero ? look::Value : look::DimText);
        const int markFrom = marksRight ? width() - MarkLength : 0;
        painter.drawLine(markFrom, y, markFrom + MarkLength - 1, y);
        // A 16-pixel-high box centred on the mark, filling the width beside the mark less a
        // 2-pixel gap.
        const QRect text = marksRight ? QRect(0, y - 8, width() - MarkLength - 2, 16)
                                      : QRect(MarkLength + 2, y - 8, width() - MarkLength - 2, 16);
        painter.drawText(text, Qt::AlignVCenter | (marksRight ? Qt::AlignRight : Qt::AlignLeft),
                         label(value));
    }
}

} // namespace vantrel
