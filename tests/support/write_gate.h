// What a fake movie writer was given, kept outside it (a tile owns its writer): the first
// luma of each write, the thread of each, 'w', 'h' and 'c' per write, hold and close, the
// luma of every frame time in order (a hold keeps the last picture on), and a gate that
// holds every write from a given one on until it is released (for at most 20 s).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/movie_writer.h"

struct write_gate {
    std::mutex m;
    std::condition_variable cv;
    int hold_from = 1 << 30;  // index of the first write that waits
    bool entered = false;
    bool released = false;
    std::vector<uint8_t> lumas;
    std::vector<uint8_t> shown;
    std::vector<std::thread::id> threads;
    std::string calls;

    // Records a write and waits while it is held; its index.
    int write(const _EXPORT_MOV_FRAME& f) {
        std::unique_lock<std::mutex> l(m);
        const int index = int(lumas.size());
        lumas.push_back(f.planes[0][0]);
        shown.push_back(f.planes[0][0]);
        threads.push_back(std::this_thread::get_id());
        calls += 'w';
        if (index >= hold_from) {
            entered = true;
            cv.notify_all();
            cv.wait_for(l, std::chrono::seconds(20), [&] { return released; });
        }
        return index;
    }
    void hold(int64_t frames) {
        std::lock_guard<std::mutex> l(m);
        calls += 'h';
        if (!shown.empty()) shown.insert(shown.end(), size_t(frames), shown.back());
    }
    void close() {
        std::lock_guard<std::mutex> l(m);
        calls += 'c';
    }
    bool wait_entered() {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(20), [&] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> l(m);
        released = true;
        cv.notify_all();
    }
};
