/*
 * Runs RenderFile in a forked child and relays its reports to the parent. The child turns each
 * callback, and then its outcome, into one text line on a pipe, writing numbers in hexadecimal
 * floating point through Encoder. In the parent, Read splits what arrives into lines, and take()
 * decodes them into the state that callers poll. Finish reaps the child and puts the child's own
 * final report ahead of its exit status.
 */
#include "RenderProcess.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace vantrel {

namespace {

// The child's reports, one a line: "length S", "progress F", then one of "rendered RESULT",
// "interrupted TEXT" and "failed TEXT". Numbers are hexadecimal floating point, exact and
// readable by strtod, infinities included.

std::string oneLine(std::string text) {
    // Keeps a message on its report line; a newline inside it would start a line whose kind take()
    // does not recognise.
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

class Encoder {
public:
    // hexfloat writes each double exactly: 0.5 goes out as 0x1p-1, and strtod reads back the same
    // value.
    Encoder() { out_ << std::hexfloat; }
    Encoder& number(double value) {
        out_ << ' ' << value;
        return *this;
    }
    // A marker and the values of `value`, or a marker of none.
    template <typename T, typename Write>
    Encoder& optional(const std::optional<T>& value, Write write) {
        // An optional goes out as '+' followed by its values, or as a lone '-', so the decoder
        // knows whether values follow; the decoder reads anything but '+' as none.
        out_ << (value ? " +" : " -");
        if (value)
            write(*value);
        return *this;
    }
    std::string text() const { return out_.str(); }

private:
    std::ostringstream out_;
};

class Decoder {
public:
    explicit Decoder(const std::string& text) : in_(text) {}
    double number() {
        std::string token;
        in_ >> token;
        // A missing token reads as 0, because strtod returns 0 for an empty string.
        return std::strtod(token.c_str(), nullptr);
    }
    template <typename T, typename Read> std::optional<T> optional(Read read) {
        std::string marker;
        in_ >> marker;
        if (marker != "+")
            return std::nullopt;
        return read();
    }

private:
    std::istringstream in_;
};

void encodeReading(Encoder& out, const LoudnessReading& reading) {
    out.number(reading.momentary)
        .number(reading.shortTerm)
        .number(reading.integrated)
        .number(reading.range)
        .number(reading.truePeak);
}

LoudnessReading decodeReading(Decoder& in) {
    LoudnessReading reading;
    reading.momentary = in.number();
    reading.shortTerm = in.number();
    reading.integrated = in.number();
    reading.range = in.number();
    reading.truePeak = in.number();
    return reading;
}

// The field order must match decode exactly: seconds, input reading, output reading,
// normalisation. heldBack travels as 1 or 0.
std::string encode(const RenderResult& result) {
    Encoder out;
    const auto reading = [&out](const LoudnessReading& value) {
        encodeReading(out, value);
    };
    out.number(result.seconds)
        .optional(result.inputLoudness, reading)
        .optional(result.outputLoudness, reading)
        .optional(result.normalisation, [&out](const LoudnessNormalisation& value) {
            out.number(value.targetLufs)
                .number(value.gainDb)
                .number(value.heldBack ? 1 : 0)
                .number(value.outputLufs);
        });
    return out.text();
}

RenderResult decode(const std::string& text) {
    Decoder in(text);
    RenderResult result;
    const auto reading = [&in] {
        return decodeReading(in);
    };
    result.seconds = in.number();
    result.inputLoudness = in.optional<LoudnessReading>(reading);
    result.outputLoudness = in.optional<LoudnessReading>(reading);
    result.normalisation = in.optional<LoudnessNormalisation>([&in] {
        LoudnessNormalisation value;
        value.targetLufs = in.number();
        value.gainDb = in.number();
        value.heldBack = in.number() != 0;
        value.outputLufs = in.number();
        return value;
    });
    return result;
}

void writeAll(int descriptor, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(descriptor, text.data() + written, text.size() - written);
        // A write broken off by a signal is retried, and a short write continues from where it
        // stopped.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the parent has gone: nobody is left to tell
        written += static_cast<std::size_t>(n);
    }
}

// Settings are taken by value so that inputOpened can be set on the child's own copy.
[[noreturn]] void renderInChild(int descriptor, RenderSettings settings) {
    const auto report = [descriptor](const std::string& line) {
        writeAll(descriptor, line + "\n");
    };
    settings.inputOpened = [&report](double seconds) {
        report("length" + Encoder().number(seconds).text());
    };
    int status = 0;
    try {
        const RenderResult result = RenderFile(settings, [&report](double fraction) {
            report("progress" + Encoder().number(fraction).text());
        });
        // No space is added here because encode's first number starts with one: 3 seconds with no
        // loudness data gives "rendered 0x1.8p+1 - - -".
        report("rendered" + encode(result));
    } catch (const RenderInterrupted& error) {
        report("interrupted " + oneLine(error.what()));
        status = 1;
    } catch (const std::exception& error) {
        report("failed " + oneLine(error.what()));
        status = 1;
    }
    // Leaves at once: what the parent set up for its own end is not the child's to run.
    ::_exit(status);
}

} // namespace

RenderProcess::RenderProcess(const RenderSettings& settings) {
    std::array<int, 2> pipe{};
    // O_CLOEXEC closes both ends in any program that a process started from here later executes.
    if (::pipe2(pipe.data(), O_CLOEXEC) != 0)
        throw RenderError(std::string("Cannot start a render process: ") + std::strerror(errno));
    // The child must not write out what the parent has buffered.
    std::cout.flush();
    std::fflush(nullptr);
    child_ = ::fork();
    if (child_ == 0) {
        ::close(pipe[0]);
        renderInChild(pipe[1], settings);
    }
    ::close(pipe[1]);
    if (child_ < 0) {
        // errno is saved before close can change it.
        const int error = errno;
        ::close(pipe[0]);
        throw RenderError(std::string("Cannot start a render process: ") + std::strerror(error));
    }
    // The parent keeps only the read end. With the write end held by the child alone, read returns
    // 0 once the child has ended, and that is how Read learns it.
    reading_ = pipe[0];
}

RenderProcess::~RenderProcess() {
    // Finish sets child_ to -1, so a child that has already been reaped is not signalled again;
    // otherwise waitpid reaps the child so that no zombie is left.
    if (child_ > 0) {
        ::kill(child_, SIGTERM);
        ::waitpid(child_, nullptr, 0);
    }
    if (reading_ >= 0)
        ::close(reading_);
}

bool RenderProcess::Read() {
    char chunk[4096];
    ssize_t n = 0;
    // Blocks until data arrives or the pipe reaches end of file; a read broken off by a signal is
    // retried.
    do
        n = ::read(reading_, chunk, sizeof chunk);
    while (n < 0 && errno == EINTR);
    // End of file and a read error both end the reading.
    if (n <= 0)
        return false;
    pending_.append(chunk, static_cast<std::size_t>(n));
    std::size_t end = 0;
    // Every complete line is taken and the rest stays in pending_: from "progress 0x1p-1\nlen",
    // the progress line is taken and "len" is kept.
    while ((end = pending_.find('\n')) != std::string::npos) {
        take(pending_.substr(0, end));
        pending_.erase(0, end + 1);
    }
    return true;
}

void RenderProcess::take(const std::string& line) {
    // A line without a space has an empty rest, and a kind not listed below is ignored.
    const std::size_t space = line.find(' ');
    const std::string kind = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (kind == "length") {
        inputSeconds_ = Decoder(rest).number();
    } else if (kind == "progress") {
        fraction_ = Decoder(rest).number();
    } else if (kind == "rendered") {
        reported_.rendered = true;
        reported_.result = decode(rest);
        // A finished render counts as fully done even when the last progress line said less.
        fraction_ = 1;
        ended_ = true;
    } else if (kind == "interrupted" || kind == "failed") {
        reported_.interrupted = kind == "interrupted";
        reported_.message = rest;
        ended_ = true;
    }
}

void RenderProcess::Stop() {
    if (child_ > 0)
        ::kill(child_, SIGTERM);
}

ProcessOutcome RenderProcess::Finish() {
    int status = 0;
    // Waits for the child, retrying when a signal breaks off the wait.
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    child_ = -1;
    // A reported end wins over the way the process exited.
    if (ended_)
        return reported_;
    ProcessOutcome outcome;
    // Without a report, the status tells how the child ended: by a signal, named, or else by its
    // exit code.
    if (WIFSIGNALED(status))
        outcome.message =
            std::string("The render process ended unexpectedly: ") + ::strsignal(WTERMSIG(status));
    else
        outcome.message = "The render process ended without a result (exit status " +
                          std::to_string(WEXITSTATUS(status)) + ")";
    return outcome;
}

} // namespace vantrel
