// What the benchmarks measure: process CPU time, peak resident memory and the heap in use.
#pragma once

#include <dirent.h>
#include <malloc.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RC_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RC_SANITIZED_BUILD 1
#endif
#endif
#ifdef RC_SANITIZED_BUILD
// The sanitizers' allocator statistics (gcc ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
// Resident memory says little here: the sanitizer's shadow memory and quarantine count.
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif

// The bytes of heap the program holds. Under a sanitizer, its allocator's own count of live
// allocations, which leaves out shadow memory and quarantine (mallinfo2 reads 0 there).
inline long heap_in_use_bytes() {
#ifdef RC_SANITIZED_BUILD
    return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#else
    return static_cast<long>(mallinfo2().uordblks);
#endif
}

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

// CPU nanoseconds each live thread of the process has run (the scheduler's exact figure, where
// rusage splits user and system time by ticks), by thread id.
inline std::map<int, uint64_t> thread_cpu_ns() {
    std::map<int, uint64_t> times;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return times;
    while (const dirent* entry = readdir(tasks)) {
        const int tid = std::atoi(entry->d_name);
        if (tid <= 0) continue;
        std::ifstream stat("/proc/self/task/" + std::string(entry->d_name) + "/schedstat");
        uint64_t ns = 0;
        if (stat >> ns) times[tid] = ns;
    }
    closedir(tasks);
    return times;
}
