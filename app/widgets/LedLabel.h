// A caption on an LED display: glowing capitals on a dark dot matrix, sized for a fixed number of
// characters and centred. A click (or Space or Enter while it has the focus) emits clicked().
#pragma once

#include <QColor>
#include <QWidget>

namespace vantrel {

class TLedLabel : public QWidget {
    Q_OBJECT
public:
    // Room for `characters` characters.
    explicit TLedLabel(int characters, QWidget* parent = nullptr);

    QString caption() const { return caption_; }
    void setCaption(const QString& caption);
    QColor colour() const { return colour_; }
    void setColour(const QColor& colour);

    QSize sizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QFont ledFont() const;

    int characters_;
    QString caption_;
    QColor colour_;
};

} // namespace vantrel
