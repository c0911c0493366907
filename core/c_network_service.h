// Threads: start() makes one worker thread that runs the I/O context; every
// handler runs there. start/stop are called by the owner's thread (never from a
// handler). An exception escaping a handler is logged and the loop goes on.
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

  private:
    void run_loop();

    boost::asio::io_context io_;
    std::unique_ptr<std::thread> worker_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
};
