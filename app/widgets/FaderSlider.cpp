/*
 * Draws and drives a vertical fader on top of QAbstractSlider, which keeps the value and range and
 * handles the wheel and keys. Every pixel position comes from a FaderGeometry built from the
 * current height and range, so painting, hit testing and dragging agree. A press on the cap
 * remembers the grab offset, and a press elsewhere jumps the value there. While the slider is
 * down, moves track the pointer less that offset.
 */
#include "FaderSlider.h"

#include "Palette.h"

#include <QMouseEvent>
#include <QPainter>

namespace vantrel {

namespace {

constexpr int SlotWidth = 4;
constexpr int CapWidth = 24;

} // namespace

TFaderSlider::TFaderSlider(QWidget* parent) : QAbstractSlider(parent) {
    setOrientation(Qt::Vertical);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

QSize TFaderSlider::sizeHint() const {
    return {CapWidth + 6, 240};
}

QSize TFaderSlider::minimumSizeHint() const {
    return {CapWidth, 4 * FaderGeometry::CapHeight};
}

FaderGeometry TFaderSlider::geometry() const {
    return {height(), minimum(), maximum()};
}

QRect TFaderSlider::capRect() const {
    // The cap narrows, leaving a pixel on each side, when the widget is under 26 pixels wide.
    const int width = std::min(CapWidth, this->width() - 2);
    const int centreY = geometry().yFor(value());
    return {(this->width() - width) / 2, centreY - FaderGeometry::CapHeight / 2, width,
            FaderGeometry::CapHeight};
}

void TFaderSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Disabled faders are drawn faded rather than in other colours.
    if (!isEnabled())
        painter.setOpacity(0.45);
    const FaderGeometry geometry = this->geometry();
    paintSlot(painter, geometry);
    paintCap(painter);
}

// Ticks every 3 steps, long ones at the ends and at 0; the bar runs from 0 to the value.
void TFaderSlider::paintSlot(QPainter& painter, const FaderGeometry& geometry) const {
    const int centreX = width() / 2;
    for (int step = minimum(); step <= maximum(); ++step) {
        if (step % 3 != 0)
            continue;
        const bool major = step == 0 || step == minimum() || step == maximum();
        const int length = major ? 7 : 4;
        const int y = geometry.yFor(step);
        painter.setPen(QPen(major ? look::DimText : look::PanelEdge, 1));
        painter.drawLine(centreX - SlotWidth - length, y, centreX - SlotWidth - 1, y);
        painter.drawLine(centreX + SlotWidth + 1, y, centreX + SlotWidth + length, y);
    }
    const QRectF slot(centreX - SlotWidth / 2.0, geometry.top(), SlotWidth,
                      geometry.bottom() - geometry.top());
    painter.setPen(QPen(look::PanelEdge, 1));
    painter.setBrush(look::Inset);
    painter.drawRoundedRect(slot, 2, 2);
    // The bar starts at 0 dB when 0 is in range, otherwise at the range end nearest it; for a
    // range of 3 to 12 that is the minimum.
    const int zero = std::clamp(0, minimum(), maximum());
    if (value() != zero) {
        const int from = geometry.yFor(zero);
        const int to = geometry.yFor(value());
        painter.setPen(Qt::NoPen);
        painter.setBrush(value() > zero ? look::Boost : look::Cut);
        // Normalised with min and abs, because a cut runs downward from the zero line and a boost
        // upward.
        painter.drawRect(QRectF(slot.left(), std::min(from, to), SlotWidth, std::abs(to - from)));
    }
}

void TFaderSlider::paintCap(QPainter& painter) const {
    const QRectF cap = capRect().adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient body(cap.topLeft(), cap.bottomLeft());
    body.setColorAt(0, QColor(196, 200, 206));
    body.setColorAt(0.45, QColor(128, 133, 140));
    body.setColorAt(1, QColor(58, 61, 66));
    // The outline takes the boost colour while the fader has focus.
    painter.setPen(QPen(hasFocus() ? look::Boost : QColor(20, 22, 25), 1));
    painter.setBrush(body);
    painter.drawRoundedRect(cap, 2.5, 2.5);
    // Grip grooves above and below the index line.
    painter.setPen(QPen(QColor(70, 74, 80), 1));
    for (const double dy : {-4.0, 4.0})
        painter.drawLine(QPointF(cap.left() + 4, cap.center().y() + dy),
                         QPointF(cap.right() - 4, cap.center().y() + dy));
    painter.setPen(QPen(look::Value, 2));
    painter.drawLine(QPointF(cap.left() + 2, cap.center().y()),
                     QPointF(cap.right() - 2, cap.center().y()));
}

void TFaderSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const int y = qRound(event->position().y());
    const QRect cap = capRect();
    if (cap.contains(event->position().toPoint())) {
        // Keeps the cap from jumping to centre under a pointer that grabbed it off-centre;
        // mouseMoveEvent subtracts the offset again.
        grabOffset_ = y - cap.center().y();
    } else {
        grabOffset_ = 0;
        // Example: height 240 and range -12 to 12 give top 9 and bottom 230; a click at y 119
        // gives (110*24 + 110) / 221 = 12, so the value is 12 - 12 = 0.
        setValue(geometry().valueAt(y));
    }
    // Marks the drag that mouseMoveEvent and mouseReleaseEvent check.
    setSliderDown(true);
    event->accept();
}

void TFaderSlider::mouseMoveEvent(QMouseEvent* event) {
    // Without a press on this fader there is nothing to drag, so the event goes on to the parent.
    if (!isSliderDown()) {
        event->ignore();
        return;
    }
    setValue(geometry().valueAt(qRound(event->position().y()) - grabOffset_));
    event->accept();
}

void TFaderSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isSliderDown()) {
        event->ignore();
        return;
    }
    setSliderDown(false);
    event->accept();
}

} // namespace vantrel
