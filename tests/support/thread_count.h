// Counting the process's threads (and descriptors), for tests of what a class starts and joins.
#pragma once

#include <dirent.h>

#include <chrono>
#include <thread>

// Entries of a /proc folder, without "." and "..".
inline int proc_entries(const char* folder) {
    int n = 0;
    if (DIR* dir = opendir(folder)) {
        while (dirent* e = readdir(dir)) n += e->d_name[0] != '.' ? 1 : 0;
        closedir(dir);
    }
    return n;
}

inline int thread_count() {
    return proc_entries("/proc/self/task");
}

// Open descriptors, without the one that reads them.
inline int descriptor_count() {
    return proc_entries("/proc/self/fd") - 1;
}

// The count before a test's threads: one thread is made and joined first, so a
// sanitizer's helper thread, started with the first thread, is already counted.
inline int baseline_thread_count() {
    std::thread([] {}).join();
    return thread_count();
}

// A joined thread leaves /proc only once the kernel has reaped it, which on a loaded
// machine can take a while: wait (bounded) for the count.
inline bool thread_count_becomes(int expected,
                                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (thread_count() == expected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return thread_count() == expected;
}
