/*
 * Paints the label's text trimmed and centred in the contents rect, using the disabled text colour
 * while the widget is disabled.
 */
#include "CentredLabel.h"

#include <QPainter>

namespace vantrel {

void TCentredLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(contentsRect(), Qt::AlignCenter, text().trimmed());
}

} // namespace vantrel
