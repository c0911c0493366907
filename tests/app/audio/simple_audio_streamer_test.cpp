// The audio player on a fake output: how blocks fill the ten buffers, the wait for a free
// buffer and what ends it, restarts on a rate change, what play and stop open and release,
// bad blocks, and a soak of play and stop against a feeding worker.
#include "app/audio/simple_audio_streamer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>

#include "media/audio_stream.h"
#include "support/fake_audio_output.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Samples that tell their position: sample i is i (mod 2^16), little-endian.
Bytes counting(size_t samples, size_t first = 0) {
    Bytes out;
    for (size_t i = first; i < first + samples; ++i) {
        out.push_back(uint8_t(i & 0xff));
        out.push_back(uint8_t((i >> 8) & 0xff));
    }
    return out;
}

void feed(SimpleAudioStreamer& player, const Bytes& data, int32_t rateCode = 0) {
    _S_AUDIO_STREAM block;
    block.data = data.data();
    block.length = int32_t(data.size());
    block.rate_code = rateCode;
    player.receiveData(&block);
}

struct Rig {
    std::shared_ptr<FakeAudioState> state = std::make_shared<FakeAudioState>();
    std::unique_ptr<SimpleAudioStreamer> player;
    explicit Rig(std::chrono::milliseconds bound = 1000ms, bool autoPlay = false) {
        player = std::make_unique<SimpleAudioStreamer>(
            std::make_unique<FakeAudioOutput>(state, autoPlay), bound);
    }
    size_t enqueues() {
        std::lock_guard<std::mutex> g(state->m);
        return state->enqueued.size();
    }
    Bytes played() {
        std::lock_guard<std::mutex> g(state->m);
        Bytes out;
        for (const auto& e : state->enqueued) out.insert(out.end(), e.data.begin(), e.data.end());
        return out;
    }
};

}  // namespace

TEST(AudioStreamer, SevenBlocksOf640BytesFillTheFirstBufferAndStartTheSecond) {
    Rig rig;
    rig.player->play();
    const Bytes input = counting(7 * 320);
    for (int b = 0; b < 7; ++b)
        feed(*rig.player, Bytes(input.begin() + b * 640, input.begin() + (b + 1) * 640));
    ASSERT_EQ(rig.enqueues(), 1u);
    const auto& first = rig.state->enqueued[0];
    EXPECT_EQ(first.index, 0);
    EXPECT_EQ(first.bytes, 4096u);
    EXPECT_EQ(first.packets, 2048u);
    EXPECT_EQ(first.data, Bytes(input.begin(), input.begin() + 4096));
    EXPECT_EQ(rig.state->starts, 1);
    EXPECT_EQ(rig.player->currentBufferIndex(), 1u);
    PlayQueueData& second = rig.player->playQueueDataRecs()[1];
    std::lock_guard<std::mutex> g(second.mutex);
    EXPECT_EQ(second.bytesFilled, 384u);
    EXPECT_EQ(second.packetCount, 192u);
    EXPECT_TRUE(second.inUse);
    EXPECT_EQ(second.packetDescs[191].mStartOffset, 382);
    EXPECT_EQ(second.packetDescs[191].mDataByteSize, 2u);
    EXPECT_EQ(std::memcmp(second.buffer, input.data() + 4096, 384), 0);
}

TEST(AudioStreamer, BuffersComeBackInTurnAndKeepTheSamplesInOrder) {
    Rig rig;
    rig.player->play();
    const Bytes input = counting(30 * 4096 / 2);
    // Odd block lengths: each block's last byte waits for the next one.
    size_t at = 0;
    for (size_t n = 1; at < input.size(); n = n % 1999 + 2) {
        const size_t len = std::min(n, input.size() - at);
        feed(*rig.player, Bytes(input.begin() + long(at), input.begin() + long(at + len)));
        at += len;
        while (rig.state->playOne()) {
        }
    }
    EXPECT_EQ(rig.enqueues(), 29u);  // the thirtieth is full but waits for a next packet
    EXPECT_EQ(rig.played(), Bytes(input.begin(), input.begin() + 29 * 4096));
}

TEST(AudioStreamer, TheEleventhBufferWaitsUntilStopOrTheBound) {
    const Bytes tenBuffersAndAPacket = counting(10 * 2048 + 1);
    {
        Rig rig(60s);
        rig.player->play();
        auto feeder =
            std::async(std::launch::async, [&] { feed(*rig.player, tenBuffersAndAPacket); });
        ASSERT_TRUE(rig.state->waitFor([&] { return rig.state->enqueued.size() == 10; }));
        EXPECT_EQ(feeder.wait_for(0s), std::future_status::timeout);
        rig.player->stop();
        ASSERT_EQ(feeder.wait_for(20s), std::future_status::ready);  // against a hang only
        EXPECT_FALSE(rig.state->open);
    }
    Rig rig(1s);
    rig.player->play();
    auto feeder = std::async(std::launch::async, [&] { feed(*rig.player, tenBuffersAndAPacket); });
    ASSERT_EQ(feeder.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(rig.player->isPlaying());
    EXPECT_EQ(rig.enqueues(), 10u);
    // With no buffer free the next block waits the bound once more and is dropped too.
    feed(*rig.player, counting(2048));
    EXPECT_EQ(rig.enqueues(), 10u);
    // Once one is played, buffer 0 is filled again and goes out when full.
    rig.state->playOne();
    feed(*rig.player, counting(2049, 5));
    ASSERT_EQ(rig.enqueues(), 11u);
    EXPECT_EQ(rig.state->enqueued[10].index, 0);
    EXPECT_EQ(rig.state->enqueued[10].data, counting(2048, 5));
    // And a later play starts afresh.
    rig.player->stop();
    rig.player->play();
    for (int b = 0; b < 7; ++b) feed(*rig.player, counting(320));
    EXPECT_EQ(rig.enqueues(), 12u);
    EXPECT_EQ(rig.state->rates.size(), 2u);
}

TEST(AudioStreamer, ARateChangeRestartsWithAHeaderOfTheNewRate) {
    struct Case {
        std::vector<int32_t> codes;
        std::vector<int> rates;  // one per stream the player opened
    };
    const Case cases[] = {
        {{0x4000}, {8000, 16000}},        {{1, 2}, {8000}},
        {{16000}, {8000, 16000}},         {{8000, 0}, {8000}},
        {{0x4000, 16000}, {8000, 16000}}, {{0x4000, 0, 0x4000}, {8000, 16000, 8000, 16000}},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.player->play();
        for (int32_t code : c.codes) feed(*rig.player, counting(320), code);
        EXPECT_EQ(rig.state->rates, c.rates) << c.codes.size() << " codes from " << c.codes[0];
        EXPECT_TRUE(rig.player->isPlaying());
    }
    // While stopped the code is not taken over.
    Rig rig;
    feed(*rig.player, counting(320), 0x4000);
    EXPECT_EQ(rig.player->samplingRate(), 0);
    EXPECT_TRUE(rig.state->rates.empty());
}

TEST(AudioStreamer, PlayAndStopOpenAndReleaseOneOutputEachTime) {
    Rig rig;
    rig.player->play();
    rig.player->play();
    EXPECT_EQ(rig.state->rates.size(), 1u);
    rig.player->stop();
    rig.player->stop();
    EXPECT_EQ(rig.state->disposes, 1);
    EXPECT_FALSE(rig.state->open);
    for (int i = 0; i < 100; ++i) {
        rig.player->play();
        feed(*rig.player, counting(320));
        feed(*rig.player, counting(320));
        rig.player->stop();
    }
    EXPECT_EQ(rig.state->rates.size(), 101u);
    EXPECT_EQ(rig.state->disposes, 101);
    EXPECT_FALSE(rig.state->open);
    EXPECT_FALSE(rig.player->queueStarted());
}

TEST(AudioStreamer, BadBlocksAndAFailingOutputCostNothing) {
    {
        Rig rig;
        rig.player->play();
        _S_AUDIO_STREAM block;
        rig.player->receiveData(nullptr);
        rig.player->receiveData(&block);  // no data
        const Bytes some = counting(4);
        block.data = some.data();
        block.length = -8;
        rig.player->receiveData(&block);
        block.length = 0;
        rig.player->receiveData(&block);
        const Bytes input = counting(2049);
        feed(*rig.player, input);
        ASSERT_EQ(rig.enqueues(), 1u);
        EXPECT_EQ(rig.played(), Bytes(input.begin(), input.begin() + 4096));
    }
    {
        Rig rig;  // blocks while stopped are dropped
        feed(*rig.player, counting(4096));
        rig.player->play();
        feed(*rig.player, counting(2049, 7));
        EXPECT_EQ(rig.played(), counting(2048, 7));
    }
    {
        Rig rig;  // a failed enqueue drops that buffer's samples and fills it again
        rig.state->failEnqueues = 1;
        rig.player->play();
        feed(*rig.player, counting(2 * 2048 + 1));
        ASSERT_EQ(rig.enqueues(), 1u);
        EXPECT_EQ(rig.state->enqueued[0].index, 0);
        EXPECT_EQ(rig.played(), counting(2048, 2048));
    }
    {
        Rig rig;  // no device: blocks are dropped and nothing waits
        rig.state->openError = -1;
        rig.player->play();
        for (int i = 0; i < 50; ++i) feed(*rig.player, counting(2048));
        EXPECT_EQ(rig.enqueues(), 0u);
        EXPECT_TRUE(rig.player->isPlaying());
        rig.player->stop();
    }
}

TEST(AudioStreamer, PlayAndStopAgainstAFeederAndAPlayingOutputEndAsTheLastCommand) {
    Rig rig(200ms, true);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        const Bytes block = counting(320);
        for (uint32_t n = 0; !done; ++n) feed(*rig.player, block, n % 7 == 0 ? 0x4000 : 0);
    });
    for (int i = 0; i < 300; ++i) {
        rig.player->play();
        if (i % 3 == 0) std::this_thread::yield();
        if (i < 299) rig.player->stop();
    }
    EXPECT_TRUE(rig.player->isPlaying());
    rig.player->stop();
    done = true;
    worker.join();
    EXPECT_FALSE(rig.player->isPlaying());
    std::lock_guard<std::mutex> g(rig.state->m);
    EXPECT_FALSE(rig.state->open);
}
