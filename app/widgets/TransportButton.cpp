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

void TTransportButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor lit = glyph_ == Glyph::Play ? look::LedGreen : look::Value;
    const QRectF key = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    QLinearGradient face(key.topLeft(), key.bottomLeft());
    face.setColorAt(0, engaged_ ? QColor(46, 52, 58) : QColor(40, 43, 48));
    face.setColorAt(1, engaged_ ? QColor(24, 28, 32) : QColor(18, 20, 23));
    painter.setPen(QPen(engaged_ ? lit.darker(130) : (hasFocus() ? look::Boost : look::PanelEdge),
                        engaged_ ? 2 : 1));
    painter.setBrush(face);
    painter.drawRoundedRect(key, 5, 5);
    if (isDown())
        painter.fillRect(key, QColor(0, 0, 0, 70));

    const QPointF centre = key.center();
    const qreal size = key.height() * 0.36;
    QPainterPath glyph;
    if (glyph_ == Glyph::Play) {
        glyph.moveTo(centre.x() - size * 0.75, centre.y() - size);
        glyph.lineTo(centre.x() + size, centre.y());
        glyph.lineTo(centre.x() - size * 0.75, centre.y() + size);
        glyph.closeSubpath();
    } else {
        glyph.addRect(
            QRectF(centre.x() - size * 0.8, centre.y() - size * 0.8, size * 1.6, size * 1.6));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(engaged_ ? lit : look::DimText);
    painter.drawPath(glyph);
}

} // namespace vantrel
