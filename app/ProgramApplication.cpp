/*
 * The constructor installs two process-wide hooks bound to this object. The destructor replaces
 * them with empty handlers, so that no later call reaches a destroyed application. Errors become
 * text at once and are shown on the GUI thread.
 */
#include "ProgramApplication.h"

#include "Application.h"
#include "MessageBoxes.h"

#include <QStyleFactory>

namespace vantrel {

TProgramApplication::TProgramApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(ProductTitle);
    setApplicationDisplayName(ProductTitle);
    setStyle(QStyleFactory::create("Fusion"));
    installApplicationExceptionHandler([this](std::exception_ptr error) { showError(error); });
    installMessageBoxHandler([this](const std::string& text, const std::string& caption) {
        // runAndWait blocks the calling thread until the box is closed, so the references to text
        // and caption stay valid throughout.
        mainThread_.runAndWait(
            [&] { ShowPlainMessage(QApplication::activeWindow(), text, caption); });
    });
}

TProgramApplication::~TProgramApplication() {
    installMessageBoxHandler({});
    installApplicationExceptionHandler({});
}

void TProgramApplication::showError(std::exception_ptr error) {
    const std::string text = ExceptionText(error);
    if (mainThread_.isMainThread())
        ShowErrorMessage(activeWindow(), text);
    else
        mainThread_.post([text] { ShowErrorMessage(QApplication::activeWindow(), text); });
}

} // namespace vantrel
