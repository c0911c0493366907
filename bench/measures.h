// What the benchmarks measure: process CPU time and peak resident memory.
#pragma once

#include <time.h>

#include <fstream>
#include <string>

inline double cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Starts a new peak: the kernel resets VmHWM to the current resident size.
inline void reset_peak_memory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

inline long peak_memory_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}
