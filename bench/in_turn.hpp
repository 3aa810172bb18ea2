#pragma once
// Comparisons taken in turn: every iteration of a run times each side once, in
// a rotating order, so a busy machine weighs on all sides alike. A run's ratio
// leaves out the iterations a stall hit (see InTurnTimes::ratio); a figure is
// the median of the runs' ratios with their spread, so one noisy run cannot
// make or break it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace halvorin::bench {

inline constexpr int kInTurnRuns = 7;

inline double median_of(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// What each side took in every iteration of one run (milliseconds).
struct InTurnTimes {
    std::vector<std::vector<double>> sides;

    double total(std::size_t side) const {
        double sum = 0;
        for (double took : sides[side]) sum += took;
        return sum;
    }
    // Side `ours` over side `base`: the ratio of their sums over the middle half
    // of the iterations, ranked by each iteration's own ratio. A stall that hits
    // one batch falls out, and sums average out a page clock's coarse ticks.
    double ratio(std::size_t ours, std::size_t base) const {
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < sides[ours].size(); ++i) {
            if (sides[base][i] > 0) order.push_back(i);
        }
        auto own = [&](std::size_t i) { return sides[ours][i] / sides[base][i]; };
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return own(a) < own(b); });
        const std::size_t drop = order.size() / 4;
        double ours_sum = 0;
        double base_sum = 0;
        for (std::size_t k = drop; k + drop < order.size(); ++k) {
            ours_sum += sides[ours][order[k]];
            base_sum += sides[base][order[k]];
        }
        return base_sum > 0 ? ours_sum / base_sum : 0;
    }
};

// Every iteration takes each side once, starting one side further each time;
// the iteration time is their sum. The sides give milliseconds.
inline InTurnTimes take_in_turn(benchmark::State& state, const std::vector<std::function<double()>>& sides) {
    InTurnTimes times{std::vector<std::vector<double>>(sides.size())};
    std::size_t first = 0;
    for (auto _ : state) {
        double spent = 0;
        for (std::size_t i = 0; i < sides.size(); ++i) {
            const std::size_t side = (first + i) % sides.size();
            const double took = sides[side]();
            times.sides[side].push_back(took);
            spent += took;
        }
        state.SetIterationTime(spent / 1000.0);
        first = (first + 1) % sides.size();
    }
    return times;
}

// The ratios of every run, by name, in the order they were first recorded.
class RatioBook {
public:
    void record(benchmark::State& state, const std::string& name, double ratio) {
        if (runs_.find(name) == runs_.end()) names_.push_back(name);
        runs_[name].push_back(ratio);
        state.counters[name] = ratio;
    }

    // One line per ratio: the median of the runs, their lowest and highest.
    void print() const {
        for (const auto& name : names_) {
            const auto& values = runs_.at(name);
            std::printf("%s: median %.3f over %zu runs taken in turn (spread %.3f to %.3f)\n", name.c_str(),
                        median_of(values), values.size(), *std::min_element(values.begin(), values.end()),
                        *std::max_element(values.begin(), values.end()));
        }
    }

private:
    std::vector<std::string> names_;
    std::map<std::string, std::vector<double>> runs_;
};

// Registration for an in-turn comparison (BENCHMARK(f)->Apply(in_turn<N>)): N
// iterations per run, so every repetition is one call, and the spread of the
// runs beside their median.
template <int Iterations>
void in_turn(benchmark::internal::Benchmark* b) {
    auto lowest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    auto highest = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
    b->UseManualTime()
        ->Iterations(Iterations)
        ->Repetitions(kInTurnRuns)
        ->DisplayAggregatesOnly()
        ->ComputeStatistics("min", +lowest)
        ->ComputeStatistics("max", +highest);
}

}  // namespace halvorin::bench
