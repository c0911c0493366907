// The player on the SDL output queue with SDL's own drivers: `disk` writes what the device
// played to a file, `dummy` consumes in real time and plays nothing. No sound server or
// sound card is involved.
#include "app/audio/audio_output_queue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "app/audio/simple_audio_streamer.h"
#include "media/audio_stream.h"

namespace {

using namespace std::chrono_literals;

// A sine with amplitude 12000, well inside the 16-bit range, so no sample is clipped.
std::vector<int16_t> tone(size_t samples, int rate, double hz = 440) {
    std::vector<int16_t> out;
    for (size_t i = 0; i < samples; ++i)
        out.push_back(int16_t(std::lround(12000 * std::sin(2 * M_PI * hz * double(i) / rate))));
    return out;
}

// The device may write silence when its queue is empty. Dropping zeros from both the played and
// the expected samples, including the tone's own zero crossings, leaves a comparison of values and
// order.
std::vector<int16_t> nonSilent(const std::vector<int16_t>& samples) {
    std::vector<int16_t> out;
    for (int16_t s : samples)
        if (s != 0) out.push_back(s);
    return out;
}

// The block's length is in bytes, so 320 samples give 640. The block points at the caller's
// samples, which must stay alive during the call.
void feed(SimpleAudioStreamer& player, const int16_t* samples, size_t count, int32_t rateCode) {
    _S_AUDIO_STREAM block;
    block.data = reinterpret_cast<const uint8_t*>(samples);
    block.length = int32_t(count * sizeof(int16_t));
    block.rate_code = rateCode;
    player.receiveData(&block);
}

// Gives up after about 20 seconds, 2000 sleeps of 10 ms.
bool waitUntilPlayed(const audio_output_queue& queue) {
    for (int i = 0; i < 2000; ++i) {  // a bound against a hang, not a timing check
        if (queue.pending() == 0) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

struct TempDir {
    std::string path;
    TempDir() {
        // A writable array, because mkdtemp() replaces the X characters in place.
        char name[] = "/tmp/audio_out_XXXXXX";
        path = mkdtemp(name);
    }
    ~TempDir() { std::system(("rm -rf " + path).c_str()); }
};

// Together 8000 samples, one second at 8 kHz or half a second at 16 kHz. 320 does not divide 2048,
// so blocks cross buffer boundaries.
constexpr size_t kBlockSamples = 320;
constexpr size_t kBlocks = 25;
constexpr size_t kSamplesPerBuffer = 2048;

}  // namespace

TEST(AudioOutputQueue, TheDiskDriverGetsTheEnqueuedSamplesInOrderAndNothingAfterStop) {
    for (const auto& [code, rate] : {std::pair{0, 8000}, std::pair{0x4000, 16000}}) {
        // Declared outside the inner scope, so the directory outlives the player and the file can
        // still be read.
        TempDir dir;
        const std::string file = dir.path + "/played.raw";
        // The environment must be set before the queue opens its device, as SDL takes the driver
        // and the file name from it.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        const std::vector<int16_t> input = tone(kBlocks * kBlockSamples, rate);
        {
            auto output = std::make_unique<audio_output_queue>();
            // Ownership moves into the player on the next line; this pointer stays usable for as
            // long as the player lives.
            audio_output_queue* queue = output.get();
            SimpleAudioStreamer player(std::move(output));
            player.play();
            // The header is 8 kHz until the first block says otherwise.
            for (size_t b = 0; b < kBlocks; ++b)
                feed(player, input.data() + b * kBlockSamples, kBlockSamples, code);
            // Waits before the stop, so that the stop cannot cut off buffers still queued.
            ASSERT_TRUE(waitUntilPlayed(*queue)) << rate;
            player.stop();
            // More after the stop never reaches the device.
            feed(player, input.data(), kBlockSamples, code);
        }  // the device closes here, which ends its writes
        std::ifstream in(file, std::ios::binary);
        const std::string raw((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        std::vector<int16_t> played(raw.size() / 2);
        std::memcpy(played.data(), raw.data(), played.size() * 2);
        // The partly filled fourth buffer is never enqueued.
        const size_t enqueued = kBlocks * kBlockSamples / kSamplesPerBuffer * kSamplesPerBuffer;
        // 8000 / 2048 is 3 in integer division, so 6144 samples are expected and the last 1856 are
        // not.
        const std::vector<int16_t> expected(input.begin(), input.begin() + long(enqueued));
        EXPECT_EQ(nonSilent(played), nonSilent(expected)) << rate;
    }
    // Keeps a later test in this process from using a path in the removed directory.
    unsetenv("SDL_DISKAUDIOFILE");
}

TEST(AudioOutputQueue, TheDummyDriverPlaysSilentlyWithoutBlocking) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    auto output = std::make_unique<audio_output_queue>();
    audio_output_queue* queue = output.get();
    SimpleAudioStreamer player(std::move(output));
    const std::vector<int16_t> input = tone(kBlocks * kBlockSamples, 8000);
    // The second round checks that the same player and queue can start again after a stop.
    for (int round = 0; round < 2; ++round) {
        player.play();
        for (size_t b = 0; b < kBlocks; ++b)
            feed(player, input.data() + b * kBlockSamples, kBlockSamples, 0);
        // The dummy driver consumes in real time, so the queue still has to drain although nothing
        // is heard.
        EXPECT_TRUE(waitUntilPlayed(*queue));
        player.stop();
        EXPECT_FALSE(player.isPlaying());
    }
}

TEST(AudioOutputQueue, WithoutADriverBlocksAreDroppedAndNothingWaits) {
    // SDL finds no driver of this name, so opening the device fails.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    SimpleAudioStreamer player;
    player.play();
    const std::vector<int16_t> input = tone(20 * 2048, 8000);
    // Each block fills exactly one buffer. A player that waited for a device to release buffers
    // would hang in this loop or in stop().
    for (size_t b = 0; b < 20; ++b) feed(player, input.data() + b * 2048, 2048, 0);
    player.stop();
    EXPECT_FALSE(player.isPlaying());
}
