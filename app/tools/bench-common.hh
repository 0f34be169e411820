// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// What the GUI benchmarks share: their command line, their clock and the
// median they quote, since this machine's speed drifts from run to run.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <glib.h>
#include <string>
#include <vector>

namespace bench {

inline double now_ms() {
    return double(g_get_monotonic_time()) / 1000.0;
}

// "[-r RUNS] [PDF]": RUNS at least 1 (default given), PDF empty when absent,
// else absolute, as the window's file chooser gives paths.
struct Arguments {
    int runs;
    std::string pdf;
};

inline Arguments parse_arguments(int argc, char** argv, int default_runs) {
    Arguments args{default_runs, {}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-r" && i + 1 < argc)
            args.runs = std::max(1, std::atoi(argv[++i]));
        else if (gchar* path = g_canonicalize_filename(arg.c_str(), nullptr)) {
            args.pdf = path;
            g_free(path);
        }
    }
    return args;
}

// 0 for no values.
inline double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Time the main loop spent waiting for something to do, when timed_poll is
// its poll function: an iteration's busy time is its length without it.
inline double poll_wait_ms = 0;

inline gint timed_poll(GPollFD* fds, guint count, gint timeout) {
    const double start = now_ms();
    const gint result = g_poll(fds, count, timeout);
    poll_wait_ms += now_ms() - start;
    return result;
}

} // namespace bench
