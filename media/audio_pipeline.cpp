/*
 * Decodes coded blocks on the caller's thread and passes the PCM through a queue to a worker that
 * calls the sink. start opens the decoder before the worker runs; push decodes, copies the result
 * into a block of its own and wakes the worker; stop ends the worker first and the decoder after
 * it. Where both locks are held, decoder_lock_ is taken before queue_lock_.
 */
#include "media/audio_pipeline.h"

void c_transformA::start(audio_callback sink, audio_callback second, void* user, int audio_type) {
    if (running_) return;
    {
        std::lock_guard<std::mutex> guard(decoder_lock_);
        user_ = user;
        sink_ = std::move(sink);
        second_ = std::move(second);
        create_codec_a(&decoder_, 0);
        decoder_->open(audio_type);
        type_ = audio_type;
    }
    // Set before the thread exists, since run returns as soon as it finds this false.
    running_ = true;
    worker_ = std::make_unique<std::thread>(&c_transformA::run, this);
}

void c_transformA::stop() {
    if (!running_) return;
    {
        std::lock_guard<std::mutex> guard(queue_lock_);
        // Changed under queue_lock_, so the worker cannot test its condition just before the
        // change and then sleep through the notify.
        running_ = false;
        data_.notify_all();
        queue_.clear();
    }
    // A block already taken by the worker is handed on before the join returns.
    worker_->join();
    worker_.reset();
    {
        std::lock_guard<std::mutex> guard(decoder_lock_);
        decoder_->close();
        release_codec_a(&decoder_);
        decoder_ = nullptr;
    }
    // A push may still have queued a block between the first clear and the decoder's release; this
    // drops it.
    clear();
}

void c_transformA::push(const _S_READ_A_STREAM* in) {
    std::lock_guard<std::mutex> guard(decoder_lock_);
    if (decoder_ == nullptr) return;
    if (in->codec != type_) {
        type_ = in->codec;
        decoder_->close();
        decoder_->open(type_);
    }
    _S_CODEC_A_DATA request;
    request.input = in->data;
    request.input_length = in->length;
    request.codec = in->codec;
    if (!decoder_->decode(&request)) return;

    auto out = std::make_unique<block>();
    if (request.output_length > 0) {
        // Copied because the next decode overwrites the decoder's buffer.
        out->pcm.assign(request.output, request.output + request.output_length);
    }
    out->time = in->time != nullptr ? *in->time : frame_time(boost::posix_time::not_a_date_time);
    _S_AUDIO_STREAM& s = out->stream;
    s.codec = in->codec;
    // The stream points into its own block, which stays at one heap address while its unique_ptr
    // moves through the queue.
    s.data = out->pcm.data();
    s.length = request.output_length;
    s.channel = in->channel;
    s.format_b = in->format_b;
    s.format_a = in->format_a;
    s.rate_code = in->rate_code;
    s.time = &out->time;
    s.user = user_;

    std::lock_guard<std::mutex> queue_guard(queue_lock_);
    queue_.push_back(std::move(out));
    data_.notify_one();
}

int c_transformA::queued() {
    std::lock_guard<std::mutex> guard(queue_lock_);
    return static_cast<int>(queue_.size());
}

void c_transformA::clear() {
    std::lock_guard<std::mutex> guard(queue_lock_);
    queue_.clear();
}

void c_transformA::run() {
    for (;;) {
        std::unique_ptr<block> next;
        {
            std::unique_lock<std::mutex> lock(queue_lock_);
            // With four blocks queued the worker takes the oldest; with three it waits, so the
            // last three stay until more arrive or the queue is cleared.
            data_.wait(lock, [this] { return !running_ || queue_.size() > kReserveBlocks; });
            if (!running_) return;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        // Outside the lock: a sink waiting for the audio device must not hold up push.
        if (sink_) sink_(&next->stream);
    }
}

bool create_transform_a(i_transformA** out, int kind) {
    if (out != nullptr && kind == 0) *out = new c_transformA();
    return true;
}

bool release_transform_a(i_transformA** p) {
    if (p != nullptr && *p != nullptr) delete *p;
    return true;
}
