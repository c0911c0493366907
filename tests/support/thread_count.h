// Counting the process's threads (and descriptors), for tests of what a class starts and joins.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

// Entries of a /proc folder, without "." and "..", and only those `keep` takes when given.
inline int proc_entries(const char* folder, bool (*keep)(DIR*, const char*) = nullptr) {
    int n = 0;
    if (DIR* dir = opendir(folder)) {
        while (dirent* e = readdir(dir))
            n += e->d_name[0] != '.' && (keep == nullptr || keep(dir, e->d_name)) ? 1 : 0;
        closedir(dir);
    }
    return n;
}

// Whether the task `tid` listed in `tasks` (/proc/self/task) is a thread that still runs. Not when
// it has gone since the listing, nor when the kernel is ending it: the kernel marks the task
// exiting (PF_EXITING, in field 9 of its stat) before it clears the id that a join waits on,
// but lists it until it is reaped, on a loaded machine milliseconds after the join returned.
// Nor Qt's pooled threads: Qt's own, detached, they end after QThreadPool's waits return.
inline bool task_runs(DIR* tasks, const char* tid) {
    char path[sizeof(dirent::d_name) + 8];
    std::snprintf(path, sizeof path, "%s/stat", tid);
    const int fd = openat(dirfd(tasks), path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char stat[512];
    const ssize_t n = read(fd, stat, sizeof stat - 1);
    close(fd);
    if (n <= 0) return false;
    stat[n] = '\0';
    // "tid (name) state ppid pgrp session tty tpgid flags ...": the name may hold spaces and ')'.
    const char* name = std::strchr(stat, '(');
    const char* name_end = std::strrchr(stat, ')');
    unsigned flags = 0;
    if (name == nullptr || name_end == nullptr ||
        std::sscanf(name_end + 1, " %*c %*d %*d %*d %*d %*d %u", &flags) != 1)
        return false;
    constexpr unsigned kExiting = 0x4;
    const std::string_view qt_pooled = "Thread (pooled)";
    return (flags & kExiting) == 0 &&
           std::string_view(name + 1, static_cast<size_t>(name_end - name - 1)) != qt_pooled;
}

// The threads of the process that run (see task_runs): a thread whose join has returned is
// never among them, so a count right after a close that joins its threads is final.
inline int thread_count() {
    return proc_entries("/proc/self/task", task_runs);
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
