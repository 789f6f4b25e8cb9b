/*
 * Paints a titled panel of name, figure and unit rows at fixed offsets below the title, and emits
 * clicked on a left-button release. Figures are replaced as a whole through ShowFigures, which
 * repaints only when the list differs.
 */
#include "FigureReadout.h"

#include "Palette.h"

#include <QMouseEvent>
#include <QPainter>

namespace vantrel {

namespace {

constexpr int RowHeight = 18;
constexpr int TitleHeight = 14;
constexpr int Padding = 4;
constexpr int UnitWidth = 31;

} // namespace

TFigureReadout::TFigureReadout(const QString& title, const QStringList& names,
                               const QStringList& units, QWidget* parent)
    : QWidget(parent), title_(title), names_(names), units_(units) {
    // One empty figure per name, so paintEvent can index figures_ by row before the first
    // ShowFigures.
    for (int row = 0; row < names_.size(); ++row)
        figures_ << QString();
    setCursor(Qt::PointingHandCursor);
    // paintEvent fills the whole rect first, so Qt need not clear the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The height is fixed at 14 + 3 * 18 + 2 * 4 = 76 pixels; only the width follows the layout.
    setFixedHeight(sizeHint().height());
}

QSize TFigureReadout::sizeHint() const {
    return {100, TitleHeight + Rows * RowHeight + 2 * Padding};
}

void TFigureReadout::ShowFigures(const QStringList& figures) {
    if (figures == figures_)
        return;
    figures_ = figures;
    update();
}

void TFigureReadout::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), look::Inset);
    painter.setPen(look::PanelEdge);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.setPen(look::DimText);
    painter.setFont(look::captionFont(9, true));
    painter.drawText(QRect(0, Padding, width(), TitleHeight), Qt::AlignCenter, title_);
    // Figures end right-aligned 31 + 2 pixels from the right edge, leaving the unit column beside
    // them.
    const int valueRight = width() - UnitWidth - 2;
    for (int row = 0; row < names_.size(); ++row) {
        const int y = Padding + TitleHeight + row * RowHeight;
        painter.setPen(look::DimText);
        painter.setFont(look::captionFont(10, true));
        painter.drawText(QRect(Padding + 2, y, 24, RowHeight), Qt::AlignVCenter | Qt::AlignLeft,
                         names_[row]);
        painter.setPen(look::Value);
        painter.setFont(look::numberFont(15, true));
        painter.drawText(QRect(0, y, valueRight, RowHeight), Qt::AlignVCenter | Qt::AlignRight,
                         figures_[row]);
        painter.setPen(look::DimText);
        painter.setFont(look::captionFont(9));
        painter.drawText(QRect(valueRight + 3, y, UnitWidth, RowHeight),
                         Qt::AlignVCenter | Qt::AlignLeft, units_[row]);
    }
}

void TFigureReadout::mouseReleaseEvent(QMouseEvent* event) {
    // Counting only releases inside the widget lets a press be cancelled by dragging off before
    // letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

} // namespace vantrel
