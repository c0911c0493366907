#include "core/c_timer.h"

#include <chrono>

namespace {
// start() waits this long for the tick thread to come up, no longer.
constexpr auto kStartWait = std::chrono::milliseconds(10);
}  // namespace

c_timer::~c_timer() {
    stop();
}

void c_timer::start() {
    std::unique_lock<std::mutex> guard(lock_);
    if (running_ || period_ms_ <= 0) return;
    if (thread_) {
        // A thread that ended after a stop from its own tick; reap it first.
        auto old = std::move(thread_);
        guard.unlock();
        if (old->joinable()) old->join();
        guard.lock();
        if (running_) return;
    }
    running_ = true;
    thread_started_ = false;
    const int32_t period = period_ms_;
    thread_ = std::make_unique<std::thread>([this, period] { run(period); });
    wake_.wait_for(guard, kStartWait, [this] { return thread_started_; });
}

void c_timer::stop() {
    std::unique_ptr<std::thread> thread;
    {
        std::lock_guard<std::mutex> guard(lock_);
        running_ = false;
        wake_.notify_all();
        if (!thread_) return;
        if (thread_->get_id() == std::this_thread::get_id()) {
            // Stopped from its own tick: the thread ends after the tick and is
            // joined by the next start, stop or the destructor.
            return;
        }
        thread = std::move(thread_);
    }
    if (thread->joinable()) thread->join();
}

bool c_timer::set_period(int32_t ms) {
    std::lock_guard<std::mutex> guard(lock_);
    if (running_) return false;
    period_ms_ = ms;
    return true;
}

bool c_timer::set_tick(tick_function tick) {
    std::lock_guard<std::mutex> guard(lock_);
    if (running_) return false;
    tick_ = std::move(tick);
    return true;
}

int32_t c_timer::period_ms() const {
    std::lock_guard<std::mutex> guard(lock_);
    return period_ms_;
}

bool c_timer::is_running() const {
    std::lock_guard<std::mutex> guard(lock_);
    return running_;
}

void c_timer::restart(int32_t ms, tick_function tick) {
    stop();
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (ms > 0) period_ms_ = ms;
        tick_ = std::move(tick);
    }
    start();
}

void c_timer::run(int32_t period_ms) {
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(period_ms);
    std::unique_lock<std::mutex> guard(lock_);
    thread_started_ = true;
    wake_.notify_all();
    // Each tick reports the time since the tick before (the first: since the thread
    // began), its own run and a late wake-up included, so the ticks add up to the real
    // time and a clock that moves by them keeps time.
    auto previous = clock::now();
    while (running_) {
        const auto t0 = clock::now();
        // The predicate is the running flag, so a stop during a tick is seen
        // before the next wait begins and a stop during the wait ends it at once.
        wake_.wait_until(guard, t0 + period, [this] { return !running_; });
        if (!running_) break;
        tick_function tick = tick_;
        guard.unlock();
        const auto now = clock::now();
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - previous);
        previous = now;
        if (tick) tick(static_cast<float>(elapsed.count()) / 1000.0f);
        guard.lock();
    }
}
