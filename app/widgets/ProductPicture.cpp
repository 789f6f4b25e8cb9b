/*
 * Paints the product picture, a rounded console face with bars and the title. It also draws the
 * program icon from the same bars at five sizes, through the shared paintBars.
 */
#include "ProductPicture.h"

#include "MessageBoxes.h"
#include "Palette.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace vantrel {

namespace {

constexpr int BarCount = 9;

// Bars of a meter bridge in `area`: their heights follow a program-like curve.
void paintBars(QPainter& painter, const QRectF& area) {
    // Nine bars and eight gaps of width / 27: a 100 px area gives gaps of 3.7 px and bars of 7.8
    // px.
    const qreal gap = area.width() / (BarCount * 3.0);
    const qreal barWidth = (area.width() - gap * (BarCount - 1)) / BarCount;
    // The gradient spans the whole area, so colour follows height: green at the foot, amber at
    // 70%, red only at the top.
    QLinearGradient colours(area.bottomLeft(), area.topLeft());
    colours.setColorAt(0, look::LedGreen);
    colours.setColorAt(0.7, look::LedAmber);
    colours.setColorAt(1, look::OnAir);
    for (int i = 0; i < BarCount; ++i) {
        // sin squared lies in 0..1, so levels fall between 0.35 and 0.95.
        const qreal level = 0.35 + 0.6 * std::pow(std::sin(0.45 + i * 0.33), 2);
        const qreal x = area.left() + i * (barWidth + gap);
        painter.fillRect(QRectF(x, area.top(), barWidth, area.height()), look::Inset);
        painter.fillRect(
            QRectF(x, area.bottom() - area.height() * level, barWidth, area.height() * level),
            colours);
    }
}

} // namespace

TProductPicture::TProductPicture(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
}

void TProductPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF face = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(QPen(look::PanelEdge, 2));
    painter.setBrush(look::Panel);
    painter.drawRoundedRect(face, 10, 10);
    // The bar area is a square inset 18 px from the face's left, top and bottom; the title starts
    // 14 px to its right.
    const qreal side = face.height() - 36;
    paintBars(painter, QRectF(face.left() + 18, face.top() + 18, side, side));
    painter.setPen(look::Value);
    painter.setFont(look::captionFont(static_cast<int>(face.height() / 3.2), true));
    painter.drawText(
        QRectF(face.left() + side + 32, face.top(), face.width() - side - 40, face.height()),
        Qt::AlignVCenter | Qt::AlignLeft, ProductTitle);
}

void TProductPicture::mouseReleaseEvent(QMouseEvent* event) {
    // The release position is not checked, so a left press released outside the picture still
    // emits clicked().
    if (event->button() == Qt::LeftButton)
        emit clicked();
}

QIcon TProductPicture::ProgramIcon() {
    QIcon icon;
    for (const int side : {16, 32, 48, 64, 128}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(look::Panel);
        painter.drawRoundedRect(QRectF(0, 0, side, side), side / 6.0, side / 6.0);
        const qreal margin = side / 8.0;
        paintBars(painter, QRectF(margin, margin, side - 2 * margin, side - 2 * margin));
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace vantrel
