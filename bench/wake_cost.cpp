// What waking a thread costs on this machine, in CPU time: the floor under every paced
// figure of the other benchmarks. Sixteen channels at 30 fps, channel c's event i due at
// start + c x interval / 16 + i x interval, as the live benchmarks' schedules are:
//  - timer: each channel's thread sleeps until its next event and does nothing else, as the
//    paced baselines' decoders do;
//  - hand-off: one thread sleeps until each event and hands it to the channel's thread, which
//    waits on a condition variable, as a receive thread wakes a channel's decoder (or a clock
//    tick the frames it releases).
// Prints CPU microseconds per event of each thread role and, last, the hand-off's whole cost
// over the timer's. Nothing is decoded: what a frame's decode costs is the other benchmarks'.
//   wake_cost [seconds, default 10]
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "live_harness.h"

namespace {

constexpr int kChannels = 16;
constexpr int kRate = 30;

double thread_cpu() {
    double user = 0, system = 0;
    live_harness::thread_cpu_split(user, system);
    return user + system;
}

// Each channel's thread wakes on its own timer; returns their CPU seconds.
double timer_wakes(long events) {
    const live_harness::live_schedule when = live_harness::schedule_from_now(kRate, kChannels);
    return live_harness::sum_on_threads<double>(kChannels, [&](int c) {
        const double start = thread_cpu();
        for (long i = 0; i < events; ++i) std::this_thread::sleep_until(when.due(c, i));
        return thread_cpu() - start;
    });
}

struct handoffs {
    double waker = 0;  // CPU seconds of the thread that sleeps until each event
    double woken = 0;  // of the channels' threads together
};

// One thread wakes on the schedule and hands each event to its channel's waiting thread.
handoffs handoff_wakes(long events) {
    struct channel {
        std::mutex lock;
        std::condition_variable ready;
        long pending = 0;
        bool waits = false;
        double cpu = 0;
    };
    std::vector<channel> channels(kChannels);
    std::vector<std::thread> threads;
    for (int c = 0; c < kChannels; ++c)
        threads.emplace_back([&channels, c, events] {
            channel& ch = channels[c];
            const double start = thread_cpu();
            std::unique_lock<std::mutex> hold(ch.lock);
            for (long i = 0; i < events; ++i) {
                ch.waits = true;
                ch.ready.wait(hold, [&] { return ch.pending > 0; });
                ch.waits = false;
                --ch.pending;
            }
            ch.cpu = thread_cpu() - start;
        });
    handoffs cost;
    const live_harness::live_schedule when = live_harness::schedule_from_now(kRate, kChannels);
    std::thread waker([&] {
        const double start = thread_cpu();
        for (long i = 0; i < events; ++i)
            for (int c = 0; c < kChannels; ++c) {
                std::this_thread::sleep_until(when.due(c, i));
                channel& ch = channels[c];
                bool wake = false;
                {
                    std::lock_guard<std::mutex> hold(ch.lock);
                    ++ch.pending;
                    wake = ch.waits;
                }
                // As the pipelines do: only a waiting thread is woken, after the unlock.
                if (wake) ch.ready.notify_one();
            }
        cost.waker = thread_cpu() - start;
    });
    waker.join();
    for (int c = 0; c < kChannels; ++c) {
        threads[c].join();
        cost.woken += channels[c].cpu;
    }
    return cost;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const long events = long(seconds) * kRate;
    const double per_event = 1e6 / (double(events) * kChannels);
    std::printf("%d channels at %d fps, %ld events each, staggered as the live streams...\n",
                kChannels, kRate, events);
    const double timer = timer_wakes(events) * per_event;
    const handoffs handed = handoff_wakes(events);
    const double waker = handed.waker * per_event;
    const double woken = handed.woken * per_event;
    std::printf("timer: a thread woken by its own timer: %.1f CPU us per event\n", timer);
    std::printf(
        "hand-off: the waking thread %.1f CPU us per event (its timer wake and the notify), "
        "the woken thread %.1f\n",
        waker, woken);
    std::printf("ratio hand-off/timer: %.3f\n", (waker + woken) / timer);
    return 0;
}
