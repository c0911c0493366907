// Holds a pipeline's worker inside a decode: once armed, the next decode that passes waits
// (at most 20 s) until the hold is opened, so the frame it took stays in the worker's hands
// while the test does what may come meanwhile.
//
//   decode_hold hold;
//   pipe.set_decoder_maker([&] { return new held_decoder(&hold, make_inner()); });
//   hold.arm(); ... hold.wait_held() ...; hold.open();
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "media/codec_v.h"

class decode_hold {
  public:
    void arm() {
        std::lock_guard<std::mutex> hold(lock_);
        armed_ = true;
    }
    void pass(const char* title) {
        std::unique_lock<std::mutex> hold(lock_);
        if (!armed_) return;
        armed_ = false;
        held_ = title;
        changed_.notify_all();
        changed_.wait_for(hold, std::chrono::seconds(20), [this] { return open_; });
    }
    // The title of the frame held; empty when none came within 20 s.
    std::string wait_held() {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, std::chrono::seconds(20), [this] { return !held_.empty(); });
        return held_;
    }
    void open() {
        std::lock_guard<std::mutex> hold(lock_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool armed_ = false, open_ = false;
    std::string held_;
};

// Opens the hold when it goes: declared after the hold and before what stops the workers, so
// a failed assertion never leaves a worker held while it is joined.
struct hold_opener {
    decode_hold& hold;
    ~hold_opener() { hold.open(); }
};

// Another decoder (owned), whose decodes pass the hold first.
class held_decoder : public i_codec_v {
  public:
    held_decoder(decode_hold* hold, i_codec_v* inner) : hold_(hold), inner_(inner) {}
    bool open(int type) override { return inner_->open(type); }
    bool decode(_S_VIDEO_STREAM* s) override {
        hold_->pass(s->title);
        return inner_->decode(s);
    }
    bool close() override { return inner_->close(); }
    int get_type() override { return inner_->get_type(); }
    void flush() override { inner_->flush(); }
    bool drain(_S_VIDEO_STREAM* s) override { return inner_->drain(s); }
    bool next_picture(_S_VIDEO_STREAM* s) override { return inner_->next_picture(s); }
    int reorder_depth() override { return inner_->reorder_depth(); }

  private:
    decode_hold* hold_;
    std::unique_ptr<i_codec_v> inner_;
};
