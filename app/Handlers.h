// The boundary between Qt and the program's handlers: an error a handler raises goes to the
// application's standard error box there, and the program goes on. Errors never travel through
// Qt's own code, which does not expect them.
#pragma once

#include "Application.h"

#include <QObject>
#include <exception>
#include <utility>

namespace vantrel {

template <typename Handler> void RunHandler(Handler&& handler) noexcept {
    try {
        std::forward<Handler>(handler)();
    } catch (...) {
        ApplicationHandleException(std::current_exception());
    }
}

// Connects `signal` of `sender` to `handler`, which runs within `context`'s life.
template <typename Sender, typename Signal, typename Handler>
void OnSignal(Sender* sender, Signal signal, QObject* context, Handler handler) {
    QObject::connect(sender, signal, context,
                     [handler = std::move(handler)] { RunHandler(handler); });
}

} // namespace vantrel
