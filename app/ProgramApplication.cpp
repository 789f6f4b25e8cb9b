#include "ProgramApplication.h"

#include "Application.h"
#include "MessageBoxes.h"

#include <QStyleFactory>

namespace vantrel {

namespace {

std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "An unknown error occurred.";
    }
}

} // namespace

TProgramApplication::TProgramApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(ProductTitle);
    setApplicationDisplayName(ProductTitle);
    setStyle(QStyleFactory::create("Fusion"));
    installApplicationExceptionHandler([this](std::exception_ptr error) { showError(error); });
    installMessageBoxHandler([this](const std::string& text, const std::string& caption) {
        mainThread_.runAndWait(
            [&] { ShowPlainMessage(QApplication::activeWindow(), text, caption); });
    });
}

TProgramApplication::~TProgramApplication() {
    installMessageBoxHandler({});
    installApplicationExceptionHandler({});
}

void TProgramApplication::showError(std::exception_ptr error) {
    const std::string text = describe(error);
    if (mainThread_.isMainThread())
        ShowErrorMessage(activeWindow(), text);
    else
        mainThread_.post([text] { ShowErrorMessage(QApplication::activeWindow(), text); });
}

} // namespace vantrel
