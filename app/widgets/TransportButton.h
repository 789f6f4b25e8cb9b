// A transport key of the console (play, stop, pause, record and the like): a square key with its
// glyph. While engaged (the state it stands for is in effect) the key is lit; a press only
// darkens it.
#pragma once

#include <QAbstractButton>

class QPainter;

namespace vantrel {

class TTransportButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Glyph { Play, Stop, Pause, Record, Eject, SkipBack, SkipForward, Loop };

    explicit TTransportButton(Glyph glyph, QWidget* parent = nullptr);

    bool isEngaged() const { return engaged_; }
    void setEngaged(bool engaged);

    QSize sizeHint() const override { return {46, 46}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor litColour() const;
    void paintGlyph(QPainter& painter, const QRectF& key, const QColor& colour) const;

    Glyph glyph_;
    bool engaged_ = false;
};

} // namespace vantrel
