#pragma once

// What the goal lines print beside their verdicts: the machine's load while the figures were
// taken (other work on a shared machine moves them), and percentiles over many rounds, which a
// single slow round does not move the way it moves a worst case.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace MachineLoad {

// "load 1.20 0.80 0.50 on 4 CPUs": the 1, 5 and 15 minute load averages of /proc/loadavg.
inline std::string describe() {
    double one = -1, five = -1, fifteen = -1;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf %lf %lf", &one, &five, &fifteen) != 3)
            one = five = fifteen = -1;
        std::fclose(file);
    }
    char text[96];
    std::snprintf(text, sizeof text, "load %.2f %.2f %.2f on %u CPUs", one, five, fifteen,
                  std::thread::hardware_concurrency());
    return text;
}

// The p-th percentile (0 to 100) by nearest rank; 0 for no values.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

}  // namespace MachineLoad
