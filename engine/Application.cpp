/*
 * Keeps the exception and message-box handlers in one lazily built static guarded by a mutex. Each
 * report copies its handler under the lock and calls it after releasing the lock, so a handler may
 * install another without deadlocking. With no handler, reports go to stderr.
 */
#include "Application.h"

#include <cstdio>
#include <mutex>

namespace vantrel {

namespace {

struct Handlers {
    std::mutex mutex;
    ApplicationExceptionHandler onException;
    MessageBoxHandler onMessageBox;
};

Handlers& handlers() {
    // A function-local static is built on first use, and that construction is thread-safe, so any
    // thread can report from the start.
    static Handlers instance;
    return instance;
}

} // namespace

std::string ExceptionText(std::exception_ptr error) {
    try {
        // Rethrowing recovers the exception's type, so a standard exception's what() can be read.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void installApplicationExceptionHandler(ApplicationExceptionHandler handler) {
    std::lock_guard lock(handlers().mutex);
    handlers().onException = std::move(handler);
}

void installMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard lock(handlers().mutex);
    handlers().onMessageBox = std::move(handler);
}

void ApplicationHandleException(std::exception_ptr error) noexcept {
    if (!error)
        return;
    ApplicationExceptionHandler handler;
    {
        std::lock_guard lock(handlers().mutex);
        // The copy keeps the handler alive even if another thread replaces it during the call.
        handler = handlers().onException;
    }
    try {
        if (handler) {
            handler(error);
            return;
        }
    } catch (...) {
        // A failing handler must not take the calling thread down; report both below.
    }
    // Reached when no handler is installed or the handler threw.
    std::fprintf(stderr, "Vantrel: %s\n", ExceptionText(error).c_str());
}

void ApplicationMessageBox(const std::string& text, const std::string& caption) {
    MessageBoxHandler handler;
    {
        std::lock_guard lock(handlers().mutex);
        handler = handlers().onMessageBox;
    }
    if (handler)
        handler(text, caption);
    else
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

} // namespace vantrel
