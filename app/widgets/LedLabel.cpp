/*
 * Paints a caption as lit text on a dim dot matrix in one colour, cut to the number of characters
 * given at construction. It emits clicked on a left-button release inside it, or on Space, Return
 * or Enter. It takes focus only by Tab, and focus shows as a border in the caption colour.
 */
#include "LedLabel.h"

#include "Palette.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace vantrel {

namespace {

constexpr int DotPitch = 3; // pixels between the matrix dots
constexpr int Padding = 8;

} // namespace

TLedLabel::TLedLabel(int characters, QWidget* parent)
    : QWidget(parent), characters_(characters), colour_(look::LedAmber) {
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

void TLedLabel::setCaption(const QString& caption) {
    // An unchanged caption skips the repaint, so callers can set it on every update.
    if (caption == caption_)
        return;
    caption_ = caption;
    update();
}

void TLedLabel::setColour(const QColor& colour) {
    colour_ = colour;
    update();
}

QFont TLedLabel::ledFont() const {
    QFont font("DejaVu Sans Mono");
    font.setStyleHint(QFont::Monospace);
    font.setBold(true);
    font.setPixelSize(15);
    return font;
}

QSize TLedLabel::sizeHint() const {
    const QFontMetrics metrics(ledFont());
    // Width is that of `characters` letters W plus 8 pixels on each side. In a monospace font
    // every glyph has the same advance, so any caption of that length fits; the height is fixed at
    // 28.
    return {metrics.horizontalAdvance(QString(characters_, QLatin1Char('W'))) + 2 * Padding, 28};
}

void TLedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the 1-pixel antialiased border sharp and inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(hasFocus() ? colour_ : look::PanelEdge, 1));
    painter.setBrush(look::Inset);
    painter.drawRoundedRect(frame, 3, 3);

    // The unlit dots of the matrix.
    QColor dot = colour_;
    dot.setAlpha(22);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dot);
    // One-pixel dots every 3 pixels, leaving a rim of about 3 to 4 pixels at the edges.
    for (int y = 4; y < height() - 3; y += DotPitch)
        for (int x = 4; x < width() - 3; x += DotPitch)
            painter.drawRect(x, y, 1, 1);

    painter.setFont(ledFont());
    // Longer captions are cut to the room given at construction rather than overflowing.
    const QString text = caption_.left(characters_);
    // A soft glow behind the lit characters.
    QColor glow = colour_;
    glow.setAlpha(60);
    painter.setPen(glow);
    // Four faint copies, each shifted one pixel, are drawn before the full-colour text goes on
    // top.
    for (const QPoint offset : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)})
        painter.drawText(rect().translated(offset), Qt::AlignCenter, text);
    painter.setPen(colour_);
    painter.drawText(rect(), Qt::AlignCenter, text);
}

void TLedLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void TLedLabel::keyPressEvent(QKeyEvent* event) {
    // Space, Return and Enter act as a click; other keys go to QWidget, so focus movement keeps
    // working.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
        event->key() == Qt::Key_Enter)
        emit clicked();
    else
        QWidget::keyPressEvent(event);
}

} // namespace vantrel
