// The about box "Programm Info": the product's picture and title, the year and the maker's
// addresses. It is also the splash that stands while the program starts. A click on the picture
// or the background, or "Close", closes it.
#pragma once

#include <QDialog>

namespace vantrel {

// The maker's addresses: the about box shows them, the "Info" menu opens them.
inline constexpr const char* MakerHomepage = "https://www.kelvory.com/";
inline constexpr const char* MakerMailAddress = "info@kelvory.com";

class TFrmKelvory : public QDialog {
    Q_OBJECT
public:
    TFrmKelvory();

    // Shows the box and paints it at once, before the slower start-up work.
    void ShowAsSplash();

protected:
    void showEvent(QShowEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

} // namespace vantrel
