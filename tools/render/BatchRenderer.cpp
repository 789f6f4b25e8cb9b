/*
 * Renders a list of inputs, each in its own RenderProcess, with up to plan.jobs running at once.
 * RenderBatch makes the output folder and hands over to Batch. Batch settles inputs that need no
 * render, queues the rest, starts processes from the queue, polls their descriptors and collects
 * those that end. Each outcome passes through finish, which tells the observer. Progress is
 * weighted by input size, and outcomes come back in the inputs' order whatever order they ended
 * in.
 */
#include "BatchRenderer.h"

#include "RenderProcess.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <set>
#include <system_error>

namespace vantrel {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How often the observer hears of the progress, and how long a wait for the renders lasts.
constexpr auto ProgressInterval = std::chrono::milliseconds(100);

bool isMp3Name(const std::string& input) {
    // The extension is compared in lower case, so "Song.MP3" counts as MP3.
    std::string extension = fs::path(input).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".mp3";
}

std::string outputFor(const std::string& input, const BatchPlan& plan) {
    const bool mp3 = plan.format == BatchFormat::Mp3 ||
                     (plan.format == BatchFormat::SameAsInput && isMp3Name(input));
    // Only the input's stem is used, so two inputs with the same stem in different folders get the
    // same output; queueJobs catches that.
    return (fs::path(plan.outputFolder) / RenderedFileName(input, mp3)).string();
}

// The path without links and dots, as far as it exists.
fs::path canonical(const std::string& path) {
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(path, error);
    // On error it falls back to the path as given, so the comparison still runs, just without
    // resolving links.
    return error ? fs::path(path) : resolved;
}

// A file to render and how far it has come.
struct Job {
    std::size_t index = 0; // among the inputs
    std::string input;
    std::string output;
    double weight = 1;   // its share of the work: the input's size
    double seconds = 0;  // of audio in the input, once known
    double fraction = 0; // rendered, 0 ... 1
    std::unique_ptr<RenderProcess> process;
};

class Batch {
public:
    Batch(const BatchPlan& plan, const RenderSettings& settings, BatchObserver& observer)
        : plan_(plan), settings_(settings), observer_(observer), start_(Clock::now()),
          outcomes_(plan.inputs.size()) {
        progress_.files = plan.inputs.size();
    }

    BatchSummary run(const std::function<bool()>& interrupted) {
        queueJobs();
        while (!queue_.empty() || !running_.empty()) {
            // std::max makes a job count of zero run one at a time. Once stopping, nothing new
            // starts.
            while (!stopping_ && running_.size() < std::max(plan_.jobs, 1u) && !queue_.empty())
                start();
            // This is reached when stopping leaves jobs queued; without the break the loop would
            // never end.
            if (running_.empty())
                break;
            waitForReports();
            // The interrupt is checked until it fires. After that, the running processes are asked
            // to stop, and the loop goes on until each is collected.
            if (!stopping_ && interrupted && interrupted()) {
                stopping_ = true;
                for (Job& job : running_)
                    job.process->Stop();
            }
            if (Clock::now() - lastShown_ >= ProgressInterval) {
                lastShown_ = Clock::now();
                observer_.Progressed(progress());
            }
        }
        BatchSummary summary;
        summary.files = plan_.inputs.size();
        // Jobs left in the queue after an interrupt have no outcome, so summary.outcomes can be
        // shorter than summary.files.
        for (std::optional<FileOutcome>& outcome : outcomes_)
            if (outcome)
                summary.outcomes.push_back(std::move(*outcome));
        summary.elapsedSeconds = elapsed();
        summary.interrupted = stopping_;
        return summary;
    }

private:
    // Decides each input's output; what needs no render (an output there already, one that
    // another input claims or one that is an input itself) is done at once.
    void queueJobs() {
        // Resolved paths let an output match an input even when the two are spelled differently.
        std::set<fs::path> inputs;
        for (const std::string& input : plan_.inputs)
            inputs.insert(canonical(input));
        std::map<std::string, std::string> claimed; // output -> input
        for (std::size_t index = 0; index < plan_.inputs.size(); ++index) {
            Job job;
            job.index = index;
            job.input = plan_.inputs[index];
            job.output = outputFor(job.input, plan_);
            // The first input to claim an output keeps it; each later one fails, naming the first.
            const auto [claim, fresh] = claimed.emplace(job.output, job.input);
            std::error_code error;
            if (!fresh)
                finish(job, FileOutcome::Status::Failed,
                       "its output " + job.output + " is also the output of " + claim->second);
            else if (inputs.count(canonical(job.output)) > 0)
                finish(job, FileOutcome::Status::Failed,
                       "its output " + job.output + " is an input of the batch");
            else if (!plan_.force && fs::exists(job.output, error))
                finish(job, FileOutcome::Status::Skipped,
                       job.output + " is there already (--force renders it again)");
            else
                queueJob(std::move(job));
        }
    }

    void queueJob(Job job) {
        std::error_code error;
        const auto size = fs::file_size(job.input, error);
        // An unreadable size weighs 1, and so does an empty file. Only queued jobs add to
        // totalWeight_, so the share measures the work that is actually rendered.
        job.weight = error ? 1.0 : std::max(1.0, static_cast<double>(size));
        totalWeight_ += job.weight;
        queue_.push_back(std::move(job));
    }

    void start() {
        Job job = std::move(queue_.front());
        queue_.pop_front();
        RenderSettings settings = settings_;
        settings.input = job.input;
        settings.output = job.output;
        try {
            job.process = std::make_unique<RenderProcess>(settings);
        } catch (const RenderError& error) {
            // A failed start still adds its weight, so the share can reach 1.
            finishedWeight_ += job.weight;
            finish(job, FileOutcome::Status::Failed, error.what());
            return;
        }
        running_.push_back(std::move(job));
    }

    // Waits a while for reports from the renders and takes them; collects those that ended.
    void waitForReports() {
        std::vector<pollfd> descriptors;
        for (const Job& job : running_)
            descriptors.push_back({job.process->Descriptor(), POLLIN, 0});
        ::poll(descriptors.data(), descriptors.size(), static_cast<int>(ProgressInterval.count()));
        // Walks backwards because collect erases from running_; lower indices stay valid.
        for (std::size_t i = descriptors.size(); i-- > 0;) {
            if (descriptors[i].revents == 0)
                continue;
            Job& job = running_[i];
            const bool open = job.process->Read();
            // Taken before collect, so a job's last values count in the finished totals.
            job.seconds = job.process->InputSeconds();
            job.fraction = job.process->Fraction();
            if (!open)
                collect(i);
        }
    }

    void collect(std::size_t runningIndex) {
        Job job = std::move(running_[runningIndex]);
        running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(runningIndex));
        const ProcessOutcome outcome = job.process->Finish();
        finishedWeight_ += job.weight;
        // Adds only the part of its audio rendered, which may be partial for a failed job.
        finishedSeconds_ += job.seconds * job.fraction;
        if (outcome.rendered)
            finish(job, FileOutcome::Status::Rendered, "", outcome.result);
        else
            finish(job, FileOutcome::Status::Failed, outcome.message);
    }

    void finish(const Job& job, FileOutcome::Status status, const std::string& message,
                const RenderResult& result = {}) {
        FileOutcome& outcome = outcomes_[job.index].emplace();
        outcome.input = job.input;
        outcome.output = job.output;
        outcome.status = status;
        outcome.message = message;
        outcome.result = result;
        // Counts every outcome, including skipped and failed ones.
        ++progress_.filesDone;
        observer_.FileDone(outcome, progress());
    }

    const BatchProgress& progress() {
        double doneWeight = finishedWeight_;
        progress_.audioSeconds = finishedSeconds_;
        for (const Job& job : running_) {
            // Running jobs count by fraction. For example, with 300 in total, 100 finished and one
            // job of weight 200 half done, the share is 200/300 ≈ 0.67.
            doneWeight += job.weight * job.fraction;
            progress_.audioSeconds += job.seconds * job.fraction;
        }
        // With no weight queued, everything was settled at once, so the share is 1. std::min caps
        // it at 1.
        progress_.shareDone = totalWeight_ > 0 ? std::min(1.0, doneWeight / totalWeight_) : 1.0;
        progress_.elapsedSeconds = elapsed();
        return progress_;
    }

    double elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    const BatchPlan& plan_;
    const RenderSettings& settings_;
    BatchObserver& observer_;
    const Clock::time_point start_;
    Clock::time_point lastShown_{};
    std::vector<std::optional<FileOutcome>> outcomes_;
    std::deque<Job> queue_;
    std::vector<Job> running_;
    BatchProgress progress_;
    double totalWeight_ = 0;
    double finishedWeight_ = 0;
    double finishedSeconds_ = 0;
    bool stopping_ = false;
};

} // namespace

std::string RenderedFileName(const std::string& input, bool mp3) {
    // For example, "/music/a.flac" gives "a_EQ.Wav", and any non-MP3 output is Wav.
    return fs::path(input).stem().string() + (mp3 ? "_EQ.Mp3" : "_EQ.Wav");
}

BatchSummary RenderBatch(const BatchPlan& plan, const RenderSettings& settings,
                         BatchObserver& observer, const std::function<bool()>& interrupted) {
    std::error_code error;
    fs::create_directories(plan.outputFolder, error);
    // An existing folder passes; a file with that name fails with the second message.
    if (error || !fs::is_directory(plan.outputFolder))
        throw RenderError("Cannot make the output folder " + plan.outputFolder +
                          (error ? ": " + error.message() : ": a file has its name"));
    // Batch keeps references to plan and settings, and it lives only for this call.
    return Batch(plan, settings, observer).run(interrupted);
}

} // namespace vantrel
