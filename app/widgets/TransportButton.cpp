/*
 * Paints a transport key: a rounded face whose gradient, border and glyph colour follow the
 * engaged, focused, pressed and enabled states. The glyph is then drawn as one filled path from
 * paintGlyph. The lit colour depends only on the glyph kind.
 */
#include "TransportButton.h"

#include "Palette.h"

#include <QPainter>
#include <QPainterPath>

namespace vantrel {

TTransportButton::TTransportButton(Glyph glyph, QWidget* parent)
    : QAbstractButton(parent), glyph_(glyph) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void TTransportButton::setEngaged(bool engaged) {
    if (engaged == engaged_)
        return;
    engaged_ = engaged;
    update();
}

QColor TTransportButton::litColour() const {
    switch (glyph_) {
    case Glyph::Play:
        return look::LedGreen;
    case Glyph::Record:
        return look::OnAir;
    case Glyph::Pause:
    case Glyph::Loop:
        return look::LedAmber;
    // Stop, Eject and both skip keys light in the plain value colour.
    default:
        return look::Value;
    }
}

void TTransportButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor lit = litColour();
    const QRectF key = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    QLinearGradient face(key.topLeft(), key.bottomLeft());
    face.setColorAt(0, engaged_ ? QColor(46, 52, 58) : QColor(40, 43, 48));
    face.setColorAt(1, engaged_ ? QColor(24, 28, 32) : QColor(18, 20, 23));
    // Engaged: the lit colour darkened, 2 px wide, hiding focus. Otherwise Boost when focused, 1
    // px wide.
    painter.setPen(QPen(engaged_ ? lit.darker(130) : (hasFocus() ? look::Boost : look::PanelEdge),
                        engaged_ ? 2 : 1));
    painter.setBrush(face);
    painter.drawRoundedRect(key, 5, 5);
    if (isDown())
        painter.fillRect(key, QColor(0, 0, 0, 70));
    QColor glyph = engaged_ ? lit : look::DimText;
    // Disabled outranks engaged; among enabled keys at rest, only record differs from the dim
    // text.
    if (!isEnabled())
        glyph = look::PanelEdge.lighter(130);
    else if (!engaged_ && glyph_ == Glyph::Record)
        glyph = lit.darker(160); // the record key shows its colour even at rest
    paintGlyph(painter, key, glyph);
}

void TTransportButton::paintGlyph(QPainter& painter, const QRectF& key,
                                  const QColor& colour) const {
    const QPointF c = key.center();
    // A 46 px key leaves a 43 px face, so r is about 15.5 px.
    const qreal r = key.height() * 0.36; // half the glyph's height
    // The base stands `width` behind the tip and is 2 * height tall, so a negative width points
    // the triangle left.
    const auto triangle = [](QPainterPath& path, QPointF tip, qreal height, qreal width) {
        path.moveTo(tip.x() - width, tip.y() - height);
        path.lineTo(tip);
        path.lineTo(tip.x() - width, tip.y() + height);
        path.closeSubpath();
    };
    QPainterPath path;
    switch (glyph_) {
    case Glyph::Play:
        triangle(path, QPointF(c.x() + r, c.y()), r, r * 1.75);
        break;
    case Glyph::Stop:
        path.addRect(QRectF(c.x() - r * 0.8, c.y() - r * 0.8, r * 1.6, r * 1.6));
        break;
    case Glyph::Pause:
        path.addRect(QRectF(c.x() - r * 0.75, c.y() - r * 0.8, r * 0.5, r * 1.6));
        path.addRect(QRectF(c.x() + r * 0.25, c.y() - r * 0.8, r * 0.5, r * 1.6));
        break;
    case Glyph::Record:
        path.addEllipse(c, r * 0.8, r * 0.8);
        break;
    case Glyph::Eject:
        path.moveTo(c.x(), c.y() - r * 0.9);
        path.lineTo(c.x() + r * 0.9, c.y() + r * 0.15);
        path.lineTo(c.x() - r * 0.9, c.y() + r * 0.15);
        path.closeSubpath();
        path.addRect(QRectF(c.x() - r * 0.9, c.y() + r * 0.45, r * 1.8, r * 0.4));
        break;
    case Glyph::SkipForward:
        // Each triangle is r wide; the pair spans -0.95r to r, overlapping by 0.05r.
        triangle(path, QPointF(c.x() + r * 0.05, c.y()), r * 0.7, r);
        triangle(path, QPointF(c.x() + r * 1.0, c.y()), r * 0.7, r);
        break;
    case Glyph::SkipBack:
        triangle(path, QPointF(c.x() - r * 0.05, c.y()), r * 0.7, -r);
        triangle(path, QPointF(c.x() - r * 1.0, c.y()), r * 0.7, -r);
        break;
    case Glyph::Loop: {
        // A ring three quarters round with an arrowhead at its end.
        painter.setPen(QPen(colour, r * 0.3, Qt::SolidLine, Qt::FlatCap));
        painter.setBrush(Qt::NoBrush);
        const QRectF ring(c.x() - r * 0.75, c.y() - r * 0.75, r * 1.5, r * 1.5);
        // Qt measures arcs in sixteenths of a degree, counterclockwise from 3 o'clock. This one
        // starts at 12 and sweeps 270 degrees round to 3.
        painter.drawArc(ring, 90 * 16, 270 * 16);
        // The arrowhead's base, 0.8r tall, straddles the ring's top; its tip lies 0.55r to the
        // right.
        path.moveTo(c.x() + r * 0.05, c.y() - r * 1.15);
        path.lineTo(c.x() + r * 0.6, c.y() - r * 0.75);
        path.lineTo(c.x() + r * 0.05, c.y() - r * 0.35);
        path.closeSubpath();
        break;
    }
    }
    // The path is filled only; for Loop this replaces the ring's pen after the arc is drawn.
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(path);
}

} // namespace vantrel
