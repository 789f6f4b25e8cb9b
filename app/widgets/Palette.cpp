/*
 * Builds the console's palette and style sheet and the small helpers that apply them. Tool windows
 * get the whole palette, panels and labels copy their current palette and change one role, and
 * setTextColour pins a label's colour with its own style sheet.
 */
#include "Palette.h"

#include <QLabel>

namespace vantrel::look {

// Roles not set here keep QPalette's defaults; the three disabled text roles share DimText
// darkened by a factor of 140.
QPalette consolePalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, Background);
    palette.setColor(QPalette::WindowText, Text);
    palette.setColor(QPalette::Base, Inset);
    palette.setColor(QPalette::AlternateBase, Panel);
    palette.setColor(QPalette::Text, Value);
    palette.setColor(QPalette::Button, QColor(34, 38, 44));
    palette.setColor(QPalette::ButtonText, Value);
    palette.setColor(QPalette::Highlight, Boost);
    palette.setColor(QPalette::HighlightedText, Background);
    palette.setColor(QPalette::ToolTipBase, Panel);
    palette.setColor(QPalette::ToolTipText, Value);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, DimText.darker(140));
    palette.setColor(QPalette::Disabled, QPalette::Text, DimText.darker(140));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, DimText.darker(140));
    return palette;
}

// The console's controls: boxes that read from across the room, keys with a face; what cannot
// be used now is dimmed in every skin (a state outranks the skins' plain rules).
const char* const ConsoleStyle = R"(
QCheckBox { color: #ced4dc; spacing: 8px; }
QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid #6a7380; border-radius: 3px;
                       background: #06070a; }
QCheckBox::indicator:checked { background: #ffb828; border-color: #ffb828; }
QCheckBox::indicator:focus { border-color: #ffb828; }
QPushButton, QToolButton { color: #f4f6fa; border: 1px solid #4a515c; border-radius: 4px;
    padding: 4px 10px;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3a3f47, stop:1 #22262b); }
QPushButton:hover, QToolButton:hover, QPushButton:focus, QToolButton:focus { border-color: #ffb828; }
QPushButton:pressed, QToolButton:pressed { background: #181b1f; }
QPushButton:disabled, QToolButton:disabled, QCheckBox:disabled, QRadioButton:disabled {
    color: #6f7782; }
QCheckBox::indicator:disabled, QRadioButton::indicator:disabled { border-color: #4a515c; }
QCheckBox::indicator:checked:disabled, QRadioButton::indicator:checked:disabled {
    background: #6f7782; border-color: #6f7782; }
QMenuBar { background: #000000; color: #ced4dc; }
QMenuBar::item:selected { background: #22262b; }
QMenu { background: #111317; color: #ced4dc; border: 1px solid #2c3139; }
QMenu::item:selected { background: #ffb828; color: #000000; }
QMenu::item:disabled { color: #555c66; }
QMenu::separator { height: 1px; background: #2c3139; margin: 4px 6px; }
QComboBox { color: #f4f6fa; background: #06070a; border: 1px solid #4a515c; border-radius: 4px;
            padding: 3px 6px; }
QComboBox:focus { border-color: #ffb828; }
QComboBox QAbstractItemView { color: #f4f6fa; background: #111317; border: 1px solid #2c3139;
                              selection-background-color: #ffb828; selection-color: #000000; }
)";

void dressToolWindow(QWidget& window) {
    window.setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint);
    // Leaves this window out of Qt's count of windows whose closing quits the program, so one left
    // open does not keep the program running after the others close.
    window.setAttribute(Qt::WA_QuitOnClose, false);
    window.setPalette(consolePalette());
    // Makes the widget paint its background in the palette's Window colour.
    window.setAutoFillBackground(true);
}

QWidget* panel(QWidget* parent) {
    // The widget belongs to `parent` through Qt's ownership; a null parent leaves it to the
    // caller.
    auto* widget = new QWidget(parent);
    widget->setAutoFillBackground(true);
    // The current palette is copied so that only the Window role changes and every other role
    // stays as inherited.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Panel);
    widget->setPalette(palette);
    return widget;
}

QLabel* label(const QString& text, const QFont& font, const QColor& colour, Qt::Alignment align,
              QWidget* parent) {
    auto* widget = new QLabel(text, parent);
    widget->setFont(font);
    widget->setAlignment(align);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
    return widget;
}

void setTextColour(QLabel* label, const QColor& colour) {
    // A style sheet set again restyles the label all the same, so an unchanged colour is left
    // alone (the scan shows every band's value each second).
    const QString styleSheet = QString("QLabel { color: %1; }").arg(colour.name());
    // The stored style sheet string doubles as the record of the last colour. colour.name() gives
    // #rrggbb, so a style sheet set on the label by other code does not match and is replaced.
    if (label->styleSheet() == styleSheet)
        return;
    // The palette gets the same colour, so both agree for anything that reads the palette.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->setStyleSheet(styleSheet);
}

} // namespace vantrel::look
