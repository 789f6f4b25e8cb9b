#include "QtMainThread.h"

#include <QMetaObject>

namespace vantrel {

QtMainThread::QtMainThread() : loop_([this] { cueEventLoop(); }) {
    installMainThread(this);
}

QtMainThread::~QtMainThread() {
    installMainThread(nullptr);
}

void QtMainThread::post(std::function<void()> call) {
    loop_.post(std::move(call));
}

void QtMainThread::runAndWait(std::function<void()> call) {
    loop_.runAndWait(std::move(call));
}

bool QtMainThread::isMainThread() const {
    return loop_.isMainThread();
}

void QtMainThread::processPending(std::chrono::milliseconds maxWait) {
    loop_.processPending(maxWait);
}

// Any thread: a queued call to the receiver reaches the GUI thread's event loop, which drains
// whatever is queued by then.
void QtMainThread::cueEventLoop() {
    QMetaObject::invokeMethod(
        &receiver_, [this] { loop_.processPending(std::chrono::milliseconds(0)); },
        Qt::QueuedConnection);
}

} // namespace vantrel
