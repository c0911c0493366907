// One I/O event loop with one worker thread; every completion handler of the
// owning network source runs on that thread.
#pragma once

#include <boost/asio/io_context.hpp>

class i_network_service {
  public:
    // Destroys the I/O context, dropping queued handlers; the owner destroys its sockets first.
    virtual ~i_network_service() = default;
    virtual void start() = 0;
    // Stops the loop and joins the worker. Must not be called from a handler.
    virtual void stop() = 0;
    virtual boost::asio::io_context& get_io_service() = 0;
};
