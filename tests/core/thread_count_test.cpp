// The thread count the life-cycle tests judge by: a running thread counts whatever its name,
// Qt's pooled ones do not, and a thread never counts once its join has returned.
#include "support/thread_count.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

// A thread that names itself and runs until it is let go.
class named_thread {
  public:
    explicit named_thread(std::string name) : name_(std::move(name)) {
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), name_.c_str());
            std::unique_lock<std::mutex> hold(lock_);
            named_ = true;
            changed_.notify_all();
            changed_.wait(hold, [this] { return go_; });
        });
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return named_; });
    }
    void end() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            go_ = true;
            changed_.notify_all();
        }
        thread_.join();
    }

  private:
    std::string name_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool named_ = false, go_ = false;
    std::thread thread_;
};

TEST(ThreadCount, ARunningThreadCountsWhateverItsNameAndNotOnceJoined) {
    struct row {
        const char* name;  // at most 15 bytes, the kernel's limit
        int counted;
    };
    const int before = baseline_thread_count();
    for (const row& r : {row{"worker", 1}, row{"a) b (c) 7 R 1", 1}, row{")", 1},
                         row{"Thread (pooled)", 0}, row{"Thread (pooled", 1}}) {
        named_thread t(r.name);
        EXPECT_EQ(thread_count(), before + r.counted) << r.name;
        t.end();
        EXPECT_EQ(thread_count(), before) << r.name;
    }
}

// The kernel lists an ended thread until it has reaped it, which can be after its join
// returned: a count at once must still leave it out, round after round.
TEST(ThreadCount, AJoinedThreadIsNeverCounted) {
    const int before = baseline_thread_count();
    int counted = 0;
    for (int round = 0; round < 2000; ++round) {
        std::thread([] {}).join();
        counted += thread_count() != before ? 1 : 0;
    }
    EXPECT_EQ(counted, 0);
}

}  // namespace
