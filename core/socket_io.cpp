/*
 * Sends queued messages and reads blocks over a socket whose single operations may transfer only
 * part. send() copies a message into the queue and one write at a time drains it; read_exact()
 * repeats reads until its count is filled, while read_some() reports whatever the first read
 * brings. State is shared under the owner's lock, and each completion compares the generation it
 * started with, which end_connection() raises to retire the old connection's operations.
 */
#include "core/socket_io.h"

namespace asio = boost::asio;
using boost::system::error_code;

c_socket_io::c_socket_io(std::recursive_mutex& lock, asio::ip::tcp::socket* const& socket,
                         read_stalled stalled)
    : lock_(lock), socket_(socket), read_stalled_(std::move(stalled)) {}

void c_socket_io::send(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr || length == 0) return;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (socket_ == nullptr) return;
    // Copied, so the caller may reuse its bytes at once. If a write is under way, on_write picks
    // the message up later; a second write started here could interleave the two.
    queue_.emplace_back(bytes, bytes + length);
    if (!writing_) {
        writing_ = true;
        written_ = 0;
        write_part();
    }
}

void c_socket_io::end_connection() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    ++generation_;
    queue_.clear();
    writing_ = false;
    written_ = 0;
    read_at_ = nullptr;
    read_left_ = 0;
    // Callbacks still stored are dropped unrun: a read pending when the connection ends reports
    // nothing.
    read_done_ = nullptr;
    read_some_done_ = nullptr;
}

uint64_t c_socket_io::generation() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return generation_;
}

bool c_socket_io::current(uint64_t generation) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return generation == generation_;
}

void c_socket_io::write_part() {
    const std::vector<uint8_t>& front = queue_.front();
    socket_->async_write_some(
        asio::buffer(front.data() + written_, front.size() - written_),
        [this, g = generation_](const error_code& ec, size_t n) { on_write(g, ec, n); });
}

void c_socket_io::on_write(uint64_t generation, const error_code& ec, size_t n) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A stale write must not pop the message a later connection's write is reading.
    if (generation != generation_ || !writing_ || queue_.empty() || socket_ == nullptr) return;
    // Of 100 bytes with 60 taken, written_ is 60 and the next write sends the remaining 40 from
    // there.
    written_ += n;
    if (ec || written_ >= queue_.front().size()) {
        // Write errors are not examined: the receive loop or the keep-alive shows them.
        queue_.pop_front();
        written_ = 0;
        if (queue_.empty()) {
            writing_ = false;
            return;
        }
    }
    try {
        write_part();
    } catch (...) {
        // With writing_ left set, later send() calls would only queue and nothing would start a
        // write.
        queue_.clear();
        writing_ = false;
    }
}

// The buffer must stay valid until `done` runs, and the single set of read fields allows one
// read_exact at a time. For a stale generation nothing starts and `done` is not called.
void c_socket_io::read_exact(uint64_t generation, uint8_t* into, size_t count, read_done done) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (socket_ == nullptr || generation != generation_) return;
    read_at_ = into;
    read_left_ = count;
    read_done_ = std::move(done);
    read_part();
}

void c_socket_io::read_part() {
    socket_->async_read_some(
        asio::buffer(read_at_, read_left_),
        [this, g = generation_](const error_code& ec, size_t n) { on_read_part(g, ec, n); });
}

void c_socket_io::on_read_part(uint64_t generation, const error_code& ec, size_t n) {
    read_done done;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (generation != generation_) return;
        if (!ec && n < read_left_) {
            read_at_ += n;
            read_left_ -= n;
            if (socket_ == nullptr) return;
            try {
                read_part();
                return;
            } catch (...) {
            }
        } else {
            // Moved out and cleared before it runs, so the callback can itself start the next
            // read_exact.
            done = std::move(read_done_);
            read_done_ = nullptr;
        }
    }
    if (done) {
        done(ec);
    } else if (read_stalled_) {
        // Reached when the next partial read could not be started: no completion will follow, so
        // the owner is told here.
        read_stalled_(generation);
    }
}

void c_socket_io::read_some(uint64_t generation, uint8_t* into, size_t room, read_some_done done) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (socket_ == nullptr || generation != generation_) return;
    read_some_done_ = std::move(done);
    socket_->async_read_some(
        asio::buffer(into, room),
        [this, g = generation_](const error_code& ec, size_t n) { on_read_some(g, ec, n); });
}

void c_socket_io::on_read_some(uint64_t generation, const error_code& ec, size_t n) {
    read_some_done done;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (generation != generation_) return;
        done.swap(read_some_done_);
    }
    if (done) done(ec, n);
}
