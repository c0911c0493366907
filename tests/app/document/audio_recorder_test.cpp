// End to end on the offscreen platform: the document over real talvex sites, connected to
// the fake talvex recorder with a tone of its own on channels 1 and 2, and the real player
// on SDL's disk driver, whose file the test reads back. Then, with an output that never
// frees a buffer and a wait bound of a minute, every command that ends the audio returns
// at once: only the stop order can end the feeder's wait.
#include <QCoreApplication>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/audio/simple_audio_streamer.h"
#include "qev/qev_kinds.h"
#include "support/audio_signals.h"
#include "support/document_fixture.h"
#include "support/fake_audio_output.h"
#include "support/peer_process.h"
#include "support/talvex_site_factory.h"
#include "support/thread_count.h"

namespace {

using namespace std::chrono_literals;

constexpr double kTone1 = 500;   // channel 1
constexpr double kTone2 = 1000;  // channel 2
constexpr int kWaitSteps = 500;  // of 20 ms

std::string recorderConfig(int rateCode) {
    return R"({"audio_tones": {"0": 500, "1": 1000}, "audio_rate_code": )" +
           std::to_string(rateCode) + "}";
}

std::string threadNames() {
    std::string out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(e.path() / "comm");
        std::string name;
        std::getline(comm, name);
        out += name + ",";
    }
    return out;
}

int descriptorCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

void runEventsFor(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(20ms);
    }
}

struct AudioRecorderBase {
    TalvexSiteFactory sites;
    std::unique_ptr<peer_process> recorder;
    std::unique_ptr<SimpleAudioStreamer> player;
    std::unique_ptr<MainDocument> doc;  // goes before the player

    void startRecorder(int rateCode) {
        ensureQtApp();
        recorder = std::make_unique<peer_process>("talvex_recorder.py",
                                                  talvex_recorder_args(recorderConfig(rateCode)));
    }
    // Shows the document in four tiles with channels 1 and 2 connected in tiles 0 and 1.
    void connect() {
        auto site = talvexSite();
        show({site});
        const size_t opened = recorder->requests("open_video").size();
        connectAt(site, 0);
        ASSERT_TRUE(recorder->wait_for_request("open_video", opened + 1, 20s));
    }
    SiteInfoPtr talvexSite() {
        return DocumentFixture::entry("recorder", "127.0.0.1", recorder->port(), "1-2");
    }
    void show(std::vector<SiteInfoPtr> sites) {
        MainDocument::Options options;
        options.sites = std::move(sites);
        options.audioPlayer = player.get();
        options.startTimer = false;
        doc = std::make_unique<MainDocument>(std::move(options));
        doc->resize(1000, 700);
        doc->show();
        grid().changeScreenModeWithMode(4, 0, 0);
    }
    // The site's channels in the tiles from `first` on.
    void connectAt(const SiteInfoPtr& site, int first) {
        grid().setFocusNo(first);
        doc->connectMenuButton()->setEnabled(true);
        doc->tryConnect(DropTarget{site, nullptr});
    }
    RenderFrameView& grid() { return *doc->renderFrame(); }
    void click(int tile) { QTest::mouseClick(grid().tile(tile), Qt::LeftButton); }
};

struct AudioRecorder : AudioRecorderBase, ::testing::TestWithParam<int> {
    std::string folder;
    std::string file;

    void SetUp() override {
        char name[] = "/tmp/audio_recorder_XXXXXX";
        folder = mkdtemp(name);
        file = folder + "/played.raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        startRecorder(GetParam());
        player = std::make_unique<SimpleAudioStreamer>();
    }
    void TearDown() override {
        doc.reset();
        player.reset();
        std::filesystem::remove_all(folder);
        unsetenv("SDL_DISKAUDIOFILE");
    }
    int rate() const { return GetParam() == 0x4000 ? 16000 : 8000; }
    size_t fileSize() {
        std::error_code e;
        const auto n = std::filesystem::file_size(file, e);
        return e ? 0 : size_t(n);
    }
    // What the device plays over `span`, after `settle` for a change to take effect.
    std::vector<int16_t> played(std::chrono::milliseconds span,
                                std::chrono::milliseconds settle = 1500ms) {
        runEventsFor(settle);
        const size_t from = fileSize() & ~size_t(1);
        runEventsFor(span);
        const size_t to = fileSize() & ~size_t(1);
        std::vector<int16_t> out((to - from) / 2);
        if (FILE* f = std::fopen(file.c_str(), "rb")) {
            std::fseek(f, long(from), SEEK_SET);
            out.resize(std::fread(out.data(), 2, out.size(), f));
            std::fclose(f);
        }
        return out;
    }
    // The pitch of what the device plays over `span`, the span starting once a half second
    // of it is at `expected` (within 10 %; 0: silence): on a loaded machine a change of
    // channel can take longer than any settle to reach the device. After 20 s without it,
    // the span that follows tells what was played instead.
    double pitchOnceAt(double expected, std::chrono::milliseconds span = 1500ms) {
        runEventsFor(300ms);
        for (int i = 0; i < 40; ++i) {
            const double heard = pitch(played(500ms, 0ms));
            if (expected == 0 ? heard == 0 : std::abs(heard - expected) < expected * 0.1) break;
        }
        return pitch(played(span, 0ms));
    }
    double pitch(const std::vector<int16_t>& samples) {
        return audio_signals::tone_pitch(samples, rate());
    }
};

}  // namespace

TEST_P(AudioRecorder, TheFocusedTilePlaysAtItsPitchAndTheAudioFollowsTheFocus) {
    connect();
    grid().setFocusNo(0);
    doc->clcikAudioOn();
    EXPECT_NEAR(pitchOnceAt(kTone1), kTone1, kTone1 * 0.1);
    EXPECT_EQ(player->samplingRate() == 0x4000 ? 16000 : 8000, rate());

    click(1);
    EXPECT_NEAR(pitchOnceAt(kTone2), kTone2, kTone2 * 0.1);
    click(2);  // empty
    EXPECT_EQ(pitchOnceAt(0, 1000ms), 0);
    click(0);
    EXPECT_NEAR(pitchOnceAt(kTone1), kTone1, kTone1 * 0.1);

    const int threads = thread_count();
    const std::string namesBefore = threadNames();
    const int descriptors = descriptorCount();
    for (int i = 0; i < 50; ++i) {
        click(i % 2);
        QCoreApplication::processEvents();
    }
    {
        std::string pauses;
        for (const auto& l : recorder->requests("pause_continue")) pauses += l.raw();
        EXPECT_NEAR(pitchOnceAt(kTone2), kTone2, kTone2 * 0.1) << pauses;
    }
    // None left behind (threads of Qt's own may have ended meanwhile).
    EXPECT_LE(thread_count(), threads) << namesBefore << " / " << threadNames();
    EXPECT_EQ(descriptorCount(), descriptors);

    doc->clcikAudioOff();
    EXPECT_EQ(pitchOnceAt(0, 1000ms), 0);
}
INSTANTIATE_TEST_SUITE_P(Rates, AudioRecorder, ::testing::Values(0, 0x4000));

// Beside the talvex recorder's channels 1 and 2 in tiles 0 and 1, a qev recorder's channels
// 1 and 2 with tones of their own in tiles 2 and 3. The audio control is off on a qev tile,
// but audio that is on follows the focus there, and plays that channel's G.726 tone.
using AudioAcrossRecorders = AudioRecorder;

TEST_P(AudioAcrossRecorders, TheFocusMovedToAQevTilePlaysThatChannelsTone) {
    constexpr double kQevTone1 = 700;   // qev channel 1
    constexpr double kQevTone2 = 1300;  // qev channel 2
    // Both kinds of site from the factories as the application makes them.
    SiteInfo::setSiteFactory({});
    register_qev_kinds();
    peer_process qev("qev_recorder.py",
                     qev_recorder_args(R"({"audio_tones": {"0": 700, "1": 1300}})"));
    const SiteInfoPtr talvex = talvexSite();
    const SiteInfoPtr qevSite =
        DocumentFixture::entry("qev recorder", "127.0.0.1", qev.port(), "1-2", "Varlo");
    show({talvex, qevSite});
    connectAt(talvex, 0);
    connectAt(qevSite, 2);
    ASSERT_TRUE(recorder->wait_for_request("open_video", 1, 20s));
    ASSERT_TRUE(qev.wait_for_request("open_channel", 2, 20s));

    click(0);
    doc->clcikAudioOn();
    EXPECT_NEAR(pitchOnceAt(kTone1), kTone1, kTone1 * 0.1);
    click(2);
    EXPECT_NEAR(pitchOnceAt(kQevTone1), kQevTone1, kQevTone1 * 0.1);
    doc->checkUI();
    EXPECT_FALSE(doc->audioOnOff()->isEnabled());
    click(3);
    EXPECT_NEAR(pitchOnceAt(kQevTone2), kQevTone2, kQevTone2 * 0.1);
    click(1);
    EXPECT_NEAR(pitchOnceAt(kTone2), kTone2, kTone2 * 0.1);
}
INSTANTIATE_TEST_SUITE_P(EightKilohertz, AudioAcrossRecorders, ::testing::Values(0));

struct AudioStopOrder : AudioRecorderBase, ::testing::Test {
    std::shared_ptr<FakeAudioState> output;
    void SetUp() override { startRecorder(0); }
    void TearDown() override {
        doc.reset();
        player.reset();
    }
};

TEST_F(AudioStopOrder, EveryCommandThatEndsTheAudioReturnsWhileTheFeederWaits) {
    struct Case {
        const char* name;
        std::function<void(AudioStopOrder&)> act;
    };
    const Case cases[] = {
        {"Audio Off", [](AudioStopOrder& t) { t.doc->clcikAudioOff(); }},
        {"focus change", [](AudioStopOrder& t) { t.click(1); }},
        {"stop", [](AudioStopOrder& t) { t.doc->stop(); }},
        {"stop all", [](AudioStopOrder& t) { t.doc->stopAll(); }},
        {"closing the window", [](AudioStopOrder& t) { t.doc->close(); }},
        // Last: the recorder stays silent after it.
        {"keep-alive loss",
         [](AudioStopOrder& t) {
             t.recorder->control(R"({"op": "fault", "mode": "silent"})");
             ASSERT_TRUE(t.recorder->sync());
             const auto record = t.doc->mapArray()[0].site;
             for (int i = 0; i <= kKeepAliveMissLimit + 1 && !record->needClose(); ++i)
                 t.sites.sources().back()->keep_alive();
             ASSERT_TRUE(record->needClose());
             t.doc->checkUI();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        output = std::make_shared<FakeAudioState>();
        player = std::make_unique<SimpleAudioStreamer>(std::make_unique<FakeAudioOutput>(output),
                                                       std::chrono::minutes(1));
        connect();
        grid().setFocusNo(0);
        doc->clcikAudioOn();
        // Ten buffers queued and never played: the feeder waits for the eleventh.
        ASSERT_TRUE(output->waitFor([&] { return output->enqueued.size() >= 10; }, 30s)) << c.name;
        const auto start = std::chrono::steady_clock::now();
        c.act(*this);
        doc.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << c.name;
        player.reset();
    }
}
