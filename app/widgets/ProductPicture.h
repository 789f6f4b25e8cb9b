// The product's picture: a row of level bars rising to the product title on a dark console
// face. The about box shows it, and the program's icon is drawn from it. A click emits
// clicked().
#pragma once

#include <QIcon>
#include <QWidget>

namespace vantrel {

class TProductPicture : public QWidget {
    Q_OBJECT
public:
    explicit TProductPicture(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {360, 150}; }

    // The program's icon: the bars alone.
    static QIcon ProgramIcon();

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

} // namespace vantrel
