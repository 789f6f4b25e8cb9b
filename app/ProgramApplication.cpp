#include "ProgramApplication.h"

#include "Application.h"
#include "MessageBoxes.h"

#include <QSocketNotifier>
#include <QStyleFactory>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace vantrel {

namespace {

int endRequests[2] = {-1, -1}; // a socket pair: the signal handler writes, the event loop reads

void askToEnd(int) {
    const char request = 1;
    [[maybe_unused]] const ssize_t written = ::write(endRequests[0], &request, 1);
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
    closeWhenAskedToEnd();
}

// The handler only writes to a socket; the event loop closes the windows.
void TProgramApplication::closeWhenAskedToEnd() {
    if (endRequests[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, endRequests) != 0)
        return;
    auto* notifier = new QSocketNotifier(endRequests[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [] {
        char request;
        [[maybe_unused]] const ssize_t read = ::read(endRequests[1], &request, 1);
        closeAllWindows();
    });
    struct sigaction action {};
    action.sa_handler = askToEnd;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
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
