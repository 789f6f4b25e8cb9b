// A vertical fader as on a mixing console: a slot with dB ticks, a coloured bar from 0 dB to the
// cap (warm when raised, cool when lowered) and a cap with an index line. A click on the slot
// moves the cap there; the cap is dragged; the wheel and the arrow and page keys step it.
#pragma once

#include "FaderGeometry.h"

#include <QAbstractSlider>

namespace vantrel {

class TFaderSlider : public QAbstractSlider {
    Q_OBJECT
public:
    explicit TFaderSlider(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    FaderGeometry geometry() const;
    QRect capRect() const;
    void paintSlot(QPainter& painter, const FaderGeometry& geometry) const;
    void paintCap(QPainter& painter) const;

    int grabOffset_ = 0; // from the cap's centre to where it was grabbed, pixels
};

} // namespace vantrel
