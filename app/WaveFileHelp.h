// The file window's help "Direct help for the Wave Player or Refresher": how to refresh a file
// (render it through the equalizer) and how to record what goes on air, step by step.
#pragma once

#include <QDialog>

namespace vantrel {

class TfHelp : public QDialog {
    Q_OBJECT
public:
    explicit TfHelp(QWidget* parent = nullptr);
};

} // namespace vantrel
