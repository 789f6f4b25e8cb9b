// A small display of a few measured figures, one a row: its name, the figure in fixed-width
// digits, its unit, under a title; on a dark display whatever the window's skin. A click asks
// for a reset (the loudness and the held input peaks beside the meters).
#pragma once

#include <QStringList>
#include <QWidget>

namespace vantrel {

class TFigureReadout : public QWidget {
    Q_OBJECT
public:
    static constexpr int Rows = 3;

    // `names` and `units` have one entry a row.
    TFigureReadout(const QString& title, const QStringList& names, const QStringList& units,
                   QWidget* parent = nullptr);

    // Shows `figures`, one a row; repaints only when one changed.
    void ShowFigures(const QStringList& figures);
    const QStringList& Figures() const { return figures_; }

    QSize sizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString title_;
    QStringList names_;
    QStringList units_;
    QStringList figures_;
};

} // namespace vantrel
