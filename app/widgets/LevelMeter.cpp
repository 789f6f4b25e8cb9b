/*
 * Shows a TMMLevel as a bar of coloured spots with an optional peak marker, using two pixmaps
 * rendered whenever the size or look changes. The level's OnChange only raises a flag, and
 * RepaintIfChanged turns it into one repaint however often the level changed. The destructor
 * unhooks OnChange, so the level stops calling into a destroyed meter.
 */
#include "LevelMeter.h"

#include "Palette.h"

#include <QPainter>

namespace vantrel {

namespace {

// Dark spots keep a trace of their colour, so that the meter reads as a meter at rest.
constexpr int UnlitDarkness = 700; // QColor::darker factor

} // namespace

TLevelMeter::TLevelMeter(TMMLevel& level, const MeterLook& look, int thickness, QWidget* parent,
                         Qt::Orientation orientation)
    : QWidget(parent), level_(level), look_(look), orientation_(orientation) {
    if (orientation_ == Qt::Vertical)
        setFixedWidth(thickness);
    else
        setFixedHeight(thickness);
    setAttribute(Qt::WA_OpaquePaintEvent);
    level_.OnChange = [this](TMMLevel*) {
        changed_ = true;
    };
}

TLevelMeter::~TLevelMeter() {
    level_.OnChange = nullptr;
}

void TLevelMeter::RepaintIfChanged() {
    if (!changed_)
        return;
    changed_ = false;
    update();
}

void TLevelMeter::LookChanged() {
    renderSpots();
    update();
}

void TLevelMeter::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    renderSpots();
}

QColor TLevelMeter::spotColour(int index, int spots) const {
    // Zones go by the spot's top edge in percent: with 20 spots, point1 60 and point2 85, spots 0
    // to 11 take bar1, 12 to 16 bar2 and 17 to 19 bar3.
    const int percent = (index + 1) * 100 / spots;
    if (percent <= look_.point1)
        return look::fromStoredColour(look_.bar1);
    if (percent <= look_.point2)
        return look::fromStoredColour(look_.bar2);
    return look::fromStoredColour(look_.bar3);
}

// Both states of every spot, drawn once; a frame then copies the lit part over the dark one.
void TLevelMeter::renderSpots() {
    const MeterGeometry geometry = Geometry();
    const int spots = geometry.spots();
    // The level learns the spot count here; paintEvent still clamps BarLength and PeakPosition to
    // it.
    level_.SetSpots(spots);
    for (QPixmap* pixmap : {&lit_, &unlit_}) {
        *pixmap = QPixmap(size());
        pixmap->fill(look::Inset);
    }
    QPainter lit(&lit_);
    QPainter unlit(&unlit_);
    for (int i = 0; i < spots; ++i) {
        const QRect spot = along(geometry.spotTop(i), MeterGeometry::SpotHeight);
        const QColor colour = spotColour(i, spots);
        lit.fillRect(spot, colour);
        const bool topZone = (i + 1) * 100 / spots > look_.point2;
        // The top zone may have its own dark colour; a stored black means none, and the spot's own
        // colour is darkened instead.
        const QColor dark = topZone && look_.inactiveTop != StoredBlack
                                ? look::fromStoredColour(look_.inactiveTop).darker(400)
                                : colour.darker(UnlitDarkness);
        unlit.fillRect(spot, dark);
    }
    // Makes the next RepaintIfChanged repaint with the new pixmaps.
    changed_ = true;
}

QRect TLevelMeter::along(int top, int size) const {
    if (orientation_ == Qt::Vertical)
        return {0, top, width(), size};
    // Horizontal meters mirror the offset against length(), so what a vertical meter draws at the
    // top, a horizontal one draws at the right.
    return {length() - top - size, 0, size, height()};
}

QRect TLevelMeter::spotsRect(int from, int to) const {
    const MeterGeometry geometry = Geometry();
    // Spot to - 1 has the smallest top, so the rect runs from it down to the bottom of spot from,
    // covering spots from to to - 1.
    const int top = geometry.spotTop(to - 1);
    return along(top, geometry.spotTop(from) + MeterGeometry::SpotHeight - top);
}

void TLevelMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, unlit_);
    const int bar = std::min(level_.BarLength(), Geometry().spots());
    if (bar > 0) {
        const QRect lit = spotsRect(0, bar);
        painter.drawPixmap(lit, lit_, lit);
    }
    const int peak = std::min(level_.PeakPosition(), Geometry().spots());
    if (look_.numPeaks > 0 && peak > bar) {
        // The marker lights numPeaks spots ending at the peak, and only above the bar: bar 5, peak
        // 9 and numPeaks 2 light spots 7 and 8.
        const QRect marker = spotsRect(std::max(0, peak - look_.numPeaks), peak);
        painter.drawPixmap(marker, lit_, marker);
    }
}

} // namespace vantrel
