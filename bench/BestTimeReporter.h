// A console reporter for Google Benchmark that also keeps, by run name ("function/argument"),
// the best CPU time per iteration (ns) over the repetitions. The machine is shared: CPU time does
// not count time spent waiting for a processor, and the best repetition is the one least
// disturbed by other work. Programs print their summary lines from it after the runs.
#pragma once

#include <benchmark/benchmark.h>
#include <map>
#include <string>
#include <vector>

namespace vantrel {

class BestTimeReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0)
                continue;
            std::string name = run.run_name.function_name;
            name += '/';
            name += run.run_name.args;
            const double iterations = static_cast<double>(run.iterations);
            keepBest(cpuNs, name, run.cpu_accumulated_time * 1e9 / iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> cpuNs; // by run name

private:
    static void keepBest(std::map<std::string, double>& best, const std::string& name, double ns) {
        const auto [it, inserted] = best.try_emplace(name, ns);
        if (!inserted && ns < it->second)
            it->second = ns;
    }
};

// Runs the benchmarks the command line selects, reporting to `reporter`. False (after Google
// Benchmark's message) when the command line holds an argument it does not know.
inline bool runBenchmarks(int& argc, char** argv, BestTimeReporter& reporter) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return true;
}

} // namespace vantrel
