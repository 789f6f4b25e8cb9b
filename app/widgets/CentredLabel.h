// A label that shows its text centred without the blanks around it: numbers formatted into a
// fixed-width field ("   25") stand centred over their column, while text() keeps the field.
#pragma once

#include <QLabel>

namespace vantrel {

class TCentredLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vantrel
