// A console reporter that also keeps every benchmark's real time per iteration and its
// counters, so that a program can print its own summary after the runs: the median of the
// repetitions, taken from the library's median aggregate when there is one
// (--benchmark_repetitions=N, also with --benchmark_report_aggregates_only=true), else from the
// repetitions themselves.
#ifndef DOV_BENCH_MEDIAN_REPORTER_H
#define DOV_BENCH_MEDIAN_REPORTER_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto &run : runs) {
            if (run.error_occurred)
                continue;
            const double us = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e6;
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Iteration) {
                repetitions_[name].push_back(us);
                for (const auto &counter : run.counters)
                    repetitions_[name + "." + counter.first].push_back(counter.second.value);
            } else if (run.aggregate_name == "median" && run.aggregate_unit == benchmark::kTime) {
                medians_[name] = us;
                for (const auto &counter : run.counters)
                    medians_[name + "." + counter.first] = counter.second.value;
            }
        }
    }

    // The median real time of a benchmark (its full name, arguments included) in microseconds;
    // false when it did not run (filtered out, or skipped with an error).
    bool microseconds(const std::string &name, double *us) const { return median(name, us); }

    // The median of one of a benchmark's counters; false when there is none.
    bool counter(const std::string &name, const std::string &counterName, double *value) const
    {
        return median(name + "." + counterName, value);
    }

private:
    bool median(const std::string &key, double *value) const
    {
        auto aggregate = medians_.find(key);
        if (aggregate != medians_.end()) {
            *value = aggregate->second;
            return true;
        }
        auto runs = repetitions_.find(key);
        if (runs == repetitions_.end() || runs->second.empty())
            return false;
        std::vector<double> sorted = runs->second;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        *value = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
        return true;
    }

    std::map<std::string, std::vector<double>> repetitions_;
    std::map<std::string, double> medians_;
};

// The body of a benchmark program's main: the runs as the command line asks, then the
// program's summary from their medians.
inline int RunWithMedians(int argc, char **argv, void (*summary)(const MedianReporter &))
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    summary(reporter);
    return 0;
}

#endif
