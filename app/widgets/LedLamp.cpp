/*
 * Paints a circular lamp filling the smaller side of the widget less 2 pixels, shaded by a radial
 * gradient in its colour. The gradient is bright when active and very dark when not. setActive
 * repaints only on a change.
 */
#include "LedLamp.h"

#include "Palette.h"

#include <QPainter>
#include <QRadialGradient>

namespace vantrel {

TLedLamp::TLedLamp(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) {}

void TLedLamp::setActive(bool active) {
    if (active == active_)
        return;
    active_ = active;
    update();
}

void TLedLamp::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height()) - 2;
    const QRectF lamp((width() - side) / 2, (height() - side) / 2, side, side);
    // The light's centre sits up and to the left of the lamp's centre, which gives the lamp a
    // highlight.
    QRadialGradient light(lamp.center() - QPointF(side / 6, side / 6), side / 1.4);
    if (active_) {
        light.setColorAt(0, colour_.lighter(170));
        light.setColorAt(0.5, colour_);
        light.setColorAt(1, colour_.darker(160));
    } else {
        light.setColorAt(0, colour_.darker(300));
        light.setColorAt(1, colour_.darker(700));
    }
    painter.setPen(QPen(look::PanelEdge, 1));
    painter.setBrush(light);
    painter.drawEllipse(lamp);
}

} // namespace vantrel
