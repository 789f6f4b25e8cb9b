// The dB scale beside a row of faders: a mark and a number every 3 dB, level with the fader caps
// of the same value. It only shows the scale.
#pragma once

#include <QWidget>

namespace vantrel {

class TFaderScale : public QWidget {
    Q_OBJECT
public:
    // `marksSide` is the side that faces the faders (Qt::AlignLeft or Qt::AlignRight).
    TFaderScale(Qt::AlignmentFlag marksSide, int minimum, int maximum, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::AlignmentFlag marksSide_;
    int minimum_;
    int maximum_;
};

} // namespace vantrel
