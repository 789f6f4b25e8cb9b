// One render in a child process: forked from the caller, it renders with RenderFile and reports
// the length of its input, its progress and its result back through a pipe, in lines of text.
// A render that crashes its process ends only that process; the caller learns how it ended.
#pragma once

#include "FileRenderer.h"

#include <string>
#include <sys/types.h>

namespace vantrel {

// How the render in the child ended.
struct ProcessOutcome {
    bool rendered = false;
    bool interrupted = false;
    std::string message; // what went wrong
    RenderResult result; // of a finished render
};

class RenderProcess {
public:
    // Starts rendering `settings` in a child forked from this process, which must have no other
    // threads: the child has only the calling thread, and would wait forever for a lock another
    // one held. Throws RenderError when no process can be started.
    explicit RenderProcess(const RenderSettings& settings);
    // Stops a child still running (SIGTERM) and waits for it.
    ~RenderProcess();
    RenderProcess(const RenderProcess&) = delete;
    RenderProcess& operator=(const RenderProcess&) = delete;

    // Readable when the child has reported something or has ended.
    int Descriptor() const { return reading_; }
    // Takes what the child has reported; false once it has closed its end.
    bool Read();
    // Seconds of audio in the input, once the child has opened it; 0 until then.
    double InputSeconds() const { return inputSeconds_; }
    // The share rendered so far, 0 ... 1.
    double Fraction() const { return fraction_; }
    // Asks the child to stop, as SIGTERM stops a render.
    void Stop();
    // Once Read() has returned false: waits for the child and tells how the render ended.
    ProcessOutcome Finish();

private:
    void take(const std::string& line);

    pid_t child_ = -1;
    int reading_ = -1;
    std::string pending_; // the start of a line not yet complete
    double inputSeconds_ = 0;
    double fraction_ = 0;
    ProcessOutcome reported_;
    bool ended_ = false; // the child reported its end
};

} // namespace vantrel
