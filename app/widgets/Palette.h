// The look of the program's windows: a dark console, bright values, one accent for "on air".
// Shared by the painted controls and the windows.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <cstdint>

class QLabel;
class QString;
class QWidget;

namespace vantrel::look {

inline const QColor Background{0, 0, 0};
inline const QColor Panel{17, 19, 23};
inline const QColor PanelEdge{44, 49, 57};
inline const QColor Inset{6, 7, 9};
inline const QColor Text{206, 212, 220};
inline const QColor DimText{128, 140, 156};
inline const QColor Value{244, 246, 250};
inline const QColor Boost{255, 176, 32}; // a band raised above 0 dB
inline const QColor Cut{64, 196, 255};   // a band lowered below 0 dB
inline const QColor OnAir{255, 0, 0};    // the one accent
inline const QColor LedGreen{72, 255, 120};
inline const QColor LedAmber{255, 184, 40};
inline const QColor LedRed{255, 64, 48};

inline QFont consoleFont(const char* family, int pixelSize, bool bold) {
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// Tabular digits at `pixelSize`: every digit has the same width, so numbers do not jitter.
inline QFont numberFont(int pixelSize, bool bold = false) {
    return consoleFont("DejaVu Sans Condensed", pixelSize, bold);
}

inline QFont captionFont(int pixelSize, bool bold = false) {
    return consoleFont("DejaVu Sans", pixelSize, bold);
}

// A colour as the settings files store it (24-bit RGB, red in the low byte), and back.
inline QColor fromStoredColour(std::int32_t stored) {
    return QColor(stored & 0xff, (stored >> 8) & 0xff, (stored >> 16) & 0xff);
}
inline std::int32_t toStoredColour(const QColor& colour) {
    return colour.red() | (colour.green() << 8) | (colour.blue() << 16);
}

// The windows' palette and the style of their standard controls (boxes, keys, menus, lists).
QPalette consolePalette();
extern const char* const ConsoleStyle;

// A tool window of the console (the skin chooser, the file window): above the console, with a
// system menu and minimise and close buttons, in the console's palette; closing it hides it and
// never ends the program.
void dressToolWindow(QWidget& window);
// A panel of the console: a filled area in the panel colour.
QWidget* panel(QWidget* parent);
// A label in `font` and `colour`.
QLabel* label(const QString& text, const QFont& font, const QColor& colour, Qt::Alignment align,
              QWidget* parent);
// A colour that tells a state: the label's own style keeps it under every skin.
void setTextColour(QLabel* label, const QColor& colour);

} // namespace vantrel::look
