// A colour pick button: shows its colour as a swatch; its menu offers the standard colours and
// "&Other..." for any colour. A colour picked that differs from the one shown emits
// colourChosen().
#pragma once

#include <QColor>
#include <QToolButton>

namespace vantrel {

class TColourButton : public QToolButton {
    Q_OBJECT
public:
    explicit TColourButton(QWidget* parent = nullptr);

    QColor colour() const { return colour_; }
    // Shows `colour`, without emitting colourChosen().
    void setColour(const QColor& colour);
    // Takes `colour` as if the user picked it.
    void pick(const QColor& colour);

signals:
    void colourChosen(const QColor& colour);

private:
    void addSwatch(QMenu* menu, const QColor& colour, const QString& name);
    void pickOther();

    QColor colour_;
};

} // namespace vantrel
