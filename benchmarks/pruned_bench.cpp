// The pruned search (bound tables + tail index) against today's exhaustive
// search on invoice-like data: amounts in cents from 1.00 to 5,000.00, a
// target in the middle of the sums that matches nothing (half a cent off
// every sum), and a target out of reach. Both searches cover sizes 1..K in
// one run of this program; each figure is the fastest of several runs.
//
//   cmake -S . -B build/bench -DCORVANT_BUILD_BENCHMARKS=ON -DCORVANT_BUILD_MODULE=OFF
//   cmake --build build/bench --target pruned_bench && build/bench/pruned_bench [--quick] [n K]...
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "search/kernels.hpp"
#include "search/pruned_search.hpp"

using namespace corvant;

namespace {

std::vector<double> invoice_amounts(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<double> values(n);
    for (double& x : values) x = static_cast<double>(100 + rng() % 499901) / 100.0;
    return values;
}

// Fastest of `runs` runs (fewer when one run is long), in seconds.
double fastest(const std::function<bool()>& run, bool expect, int runs, bool* ok) {
    double best = INFINITY;
    double spent = 0.0;
    for (int r = 0; r < runs && (r == 0 || spent < 3.0); ++r) {
        const auto start = std::chrono::steady_clock::now();
        const bool found = run();
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, t);
        spent += t;
        if (found != expect) *ok = false;
    }
    return best;
}

bool exhaustive(const std::vector<double>& values, std::size_t max_k, double target) {
    std::vector<std::size_t> positions(max_k);
    for (std::size_t k = 1; k <= max_k; ++k) {
        if (scan_size_with(SearchVariant::automatic, values, k, target, positions.data())) return true;
    }
    return false;
}

bool pruned(const std::vector<double>& values, std::size_t max_k, double target, std::size_t* bytes,
            std::size_t* tail_slots) {
    PrunedSearch search(values, target, max_k);
    std::vector<std::size_t> positions(max_k);
    bool found = false;
    for (std::size_t k = 1; k <= max_k && !found; ++k) found = search.first_of_size(k, positions.data());
    *bytes = search.peak_bytes();
    *tail_slots = search.last_tail_slots();
    return found;
}

std::string human(double seconds) {
    char text[32];
    if (seconds < 1e-3) std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
    else if (seconds < 1.0) std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    else std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    // Exhaustive runs longer than this many seconds are skipped (--quick) or run once.
    bool quick = false;
    std::vector<std::pair<std::size_t, std::size_t>> cases;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (i + 1 < argc) {
            cases.emplace_back(std::strtoul(argv[i], nullptr, 10), std::strtoul(argv[i + 1], nullptr, 10));
            ++i;
        }
    }
    if (cases.empty()) {
        for (std::size_t n : {std::size_t{100}, std::size_t{200}, std::size_t{300}, std::size_t{1000}}) {
            for (std::size_t k : {std::size_t{4}, std::size_t{5}, std::size_t{6}}) cases.emplace_back(n, k);
        }
    }
    std::printf("%-6s %-2s %-13s %12s %12s %9s %9s %s\n", "n", "K", "target", "exhaustive", "pruned", "ratio",
                "peak MiB", "b");
    for (auto [n, k] : cases) {
        const std::vector<double> values = invoice_amounts(n, n * 131 + k);
        double mean = 0.0;
        for (double x : values) mean += x;
        mean /= static_cast<double>(n);
        const double middle = std::round(mean * static_cast<double>(k) * 100.0) / 100.0 + 0.005;
        const double far = 5000.0 * static_cast<double>(k) + 1000.0;
        for (const auto& [label, target] : {std::pair<const char*, double>{"no match", middle}, {"out of reach", far}}) {
            bool ok = true;
            std::size_t bytes = 0, b = 0;
            const double t_pruned =
                fastest([&] { return pruned(values, k, target, &bytes, &b); }, false, 7, &ok);
            // Today's search at n=1000 K=6 would take hours; n=1000 K=5 and
            // n=300 K=6 about a minute (timed once, or skipped with --quick).
            const bool too_long = (n >= 1000 && k >= 6) || (quick && ((n >= 1000 && k >= 5) || (n >= 300 && k >= 6)));
            double t_exhaustive = NAN;
            if (!too_long) t_exhaustive = fastest([&] { return exhaustive(values, k, target); }, false, 5, &ok);
            std::printf("%-6zu %-2zu %-13s %12s %12s %8.1fx %9.2f %zu%s\n", n, k, label,
                        too_long ? "-" : human(t_exhaustive).c_str(), human(t_pruned).c_str(),
                        t_exhaustive / t_pruned, static_cast<double>(bytes) / (1 << 20), b,
                        ok ? "" : "  UNEXPECTED MATCH");
            std::fflush(stdout);
        }
    }
}
