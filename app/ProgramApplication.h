// The application object: the product title and the console's look, the main-thread seam on the
// Qt event loop, and the standard error box for every error a handler raises (the program then
// goes on; see Handlers.h). Errors and message boxes of worker threads are shown on the GUI
// thread.
#pragma once

#include "QtMainThread.h"

#include <QApplication>

namespace vantrel {

class TProgramApplication : public QApplication {
public:
    TProgramApplication(int& argc, char** argv);
    ~TProgramApplication() override;

private:
    void showError(std::exception_ptr error);

    QtMainThread mainThread_;
};

} // namespace vantrel
