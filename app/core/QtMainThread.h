// The main-thread seam of the program: calls posted from any thread, and the window-message
// timers of the devices and connectors that travel as such calls, run on the Qt event loop of
// the GUI thread. A call arriving in an empty queue cues the event loop to drain the queue; a
// nested pump (a device waiting for its worker on the main thread) drains it directly.
#pragma once

#include "MainThread.h"
#include "MainThreadLoop.h"

#include <QObject>

namespace vantrel {

class QtMainThread : public MainThreadSeam {
public:
    // On the GUI thread, once the application object exists. Installs itself as the seam.
    QtMainThread();
    // Uninstalls itself; calls still queued are dropped.
    ~QtMainThread() override;
    QtMainThread(const QtMainThread&) = delete;
    QtMainThread& operator=(const QtMainThread&) = delete;

    void post(std::function<void()> call) override;
    void runAndWait(std::function<void()> call) override;
    bool isMainThread() const override;
    void processPending(std::chrono::milliseconds maxWait) override;

private:
    void cueEventLoop();

    QObject receiver_; // lives on the GUI thread; the event loop delivers the cues to it
    MainThreadLoop loop_;
};

} // namespace vantrel
