// What a site record hands its pictures, status texts and audio blocks to: the video
// grid and the audio player implement these, tests substitute their own. No Qt here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct _S_VIDEO_STREAM;
struct _S_AUDIO_STREAM;
class SiteInfo;

// Called from decode workers and status threads; implementations lock for themselves.
class SiteRenderTarget {
  public:
    virtual ~SiteRenderTarget() = default;
    virtual void setSignalType(int64_t type) = 0;
    virtual void drawFrame(const _S_VIDEO_STREAM* picture) = 0;
    // mask: bit n for channel n; reaches every slot showing `site` and such a channel.
    virtual void setStatusStringWithObj(const SiteInfo* site, uint64_t mask,
                                        const std::string& text, bool needRefresh) = 0;
    virtual void clearScreenSite(const SiteInfo* site, int64_t ch) = 0;
};

// The audio player's side of the audio callback (called on the site's audio worker).
class SiteAudioSink {
  public:
    virtual ~SiteAudioSink() = default;
    virtual void receiveData(const _S_AUDIO_STREAM* block) = 0;
};

// The audio player as the document drives it (main thread).
class AudioPlayerHook : public SiteAudioSink {
  public:
    virtual void play() = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
};

// A repeating main-thread timer; stopped when destroyed.
class RepeatTimer {
  public:
    virtual ~RepeatTimer() = default;
};
using RepeatTimerFactory =
    std::function<std::unique_ptr<RepeatTimer>(int periodMs, std::function<void()> tick)>;
