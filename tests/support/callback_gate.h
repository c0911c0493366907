// A gate for a site's video callback: workers that pass it block while it is shut (for at
// most 20 s). Declare it before the site, with an `opener` after the site, so that close
// never waits on a blocked worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class callback_gate {
  public:
    void pass() {
        std::unique_lock<std::mutex> hold(lock_);
        opened_.wait_for(hold, std::chrono::seconds(20), [this] { return open_; });
    }
    void open() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            open_ = true;
        }
        opened_.notify_all();
    }

  private:
    std::mutex lock_;
    std::condition_variable opened_;
    bool open_ = false;
};

struct opener {
    callback_gate& g;
    ~opener() { g.open(); }
};
