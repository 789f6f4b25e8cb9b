// Where the program's windows go on the screens.
#pragma once

#include <QPoint>

class QWidget;

namespace vantrel {

// Centres `window` on the primary screen.
void CentreOnScreen(QWidget& window);

// `stored` when a window placed there shows its title bar on some screen, else `fallback`
// (a position stored on a screen that is gone).
QPoint PlaceOnAScreen(QPoint stored, int width, QPoint fallback);

} // namespace vantrel
