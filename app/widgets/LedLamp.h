// A round LED lamp: dark when off, glowing in its colour when on.
#pragma once

#include <QColor>
#include <QWidget>

namespace vantrel {

class TLedLamp : public QWidget {
    Q_OBJECT
public:
    explicit TLedLamp(QColor colour, QWidget* parent = nullptr);

    bool isActive() const { return active_; }
    void setActive(bool active);

    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
    bool active_ = false;
};

} // namespace vantrel
