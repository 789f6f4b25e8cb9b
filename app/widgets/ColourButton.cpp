/*
 * Builds a tool button whose menu lists sixteen named swatches and an entry that opens the colour
 * dialog. Every route ends in pick(), which updates the shown swatch and emits colourChosen only
 * for a new colour. The button starts black without emitting.
 */
#include "ColourButton.h"

#include <QColorDialog>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

namespace vantrel {

namespace {

QIcon swatch(const QColor& colour, QSize size) {
    QPixmap pixmap(size);
    pixmap.fill(colour);
    QPainter painter(&pixmap);
    painter.setPen(QColor(90, 98, 110));
    // Shrinking the rect by one pixel keeps the right and bottom edges of the 1-pixel outline
    // inside the pixmap.
    painter.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
    return QIcon(pixmap);
}

// The sixteen standard colours.
const std::pair<QColor, const char*> StandardColours[] = {
    {Qt::black, "Black"},      {Qt::darkRed, "Maroon"},  {Qt::darkGreen, "Green"},
    {Qt::darkYellow, "Olive"}, {Qt::darkBlue, "Navy"},   {Qt::darkMagenta, "Purple"},
    {Qt::darkCyan, "Teal"},    {Qt::gray, "Gray"},       {Qt::lightGray, "Silver"},
    {Qt::red, "Red"},          {Qt::green, "Lime"},      {Qt::yellow, "Yellow"},
    {Qt::blue, "Blue"},        {Qt::magenta, "Fuchsia"}, {Qt::cyan, "Aqua"},
    {Qt::white, "White"},
};

} // namespace

TColourButton::TColourButton(QWidget* parent) : QToolButton(parent) {
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(64, 16));
    auto* menu = new QMenu(this);
    for (const auto& [colour, name] : StandardColours)
        addSwatch(menu, colour, name);
    menu->addSeparator();
    connect(menu->addAction("&Other..."), &QAction::triggered, this, [this] { pickOther(); });
    setMenu(menu);
    setColour(Qt::black);
}

void TColourButton::addSwatch(QMenu* menu, const QColor& colour, const QString& name) {
    // The colour is captured by value, so each action keeps its own colour after the loop moves
    // on.
    connect(menu->addAction(swatch(colour, QSize(16, 16)), name), &QAction::triggered, this,
            [this, colour] { pick(colour); });
}

void TColourButton::setColour(const QColor& colour) {
    colour_ = colour;
    setIcon(swatch(colour, iconSize()));
}

void TColourButton::pick(const QColor& colour) {
    // Picking the colour already shown changes nothing and emits nothing.
    if (colour == colour_)
        return;
    setColour(colour);
    emit colourChosen(colour);
}

void TColourButton::pickOther() {
    const QColor colour = QColorDialog::getColor(colour_, this);
    // getColor returns an invalid colour when the dialog is cancelled, which leaves the colour as
    // it was.
    if (colour.isValid())
        pick(colour);
}

} // namespace vantrel
