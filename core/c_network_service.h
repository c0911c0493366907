// Threads: start() makes one worker thread that runs the I/O context; every
// handler runs there. start/stop are called by the owner's thread; a stop from a
// handler only ends the loop, and the worker is joined by the next stop or the
// release, which refuses to run on the worker itself. An exception escaping a
// handler is logged and the loop goes on.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>
#include <thread>

#include "core/i_network_service.h"

class c_network_service : public i_network_service {
  public:
    c_network_service() = default;
    ~c_network_service() override;

    void start() override;
    void stop() override;
    boost::asio::io_context& get_io_service() override { return io_; }

    // True on the worker thread, i.e. inside one of its handlers.
    bool runs_on_this_thread() const;

  private:
    void run_loop();

    boost::asio::io_context io_;
    std::unique_ptr<std::thread> worker_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
};
