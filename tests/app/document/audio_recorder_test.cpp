// End to end on the offscreen platform: the document over real talvex sites, connected to
// the fake talvex recorder with a tone of its own on channels 1 and 2, and the real player
// on SDL's disk driver, whose file the test reads back: each change of channel is heard
// within what a user waits for it. Then, with an output that never frees a buffer and a
// wait bound of a minute, every command that ends the audio returns at once: only the stop
// order can end the feeder's wait.
#include <sys/stat.h>

#include <QCoreApplication>
#include <QTest>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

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
// What a user waits for: the chosen channel's sound within 2 s of the click, silence within
// half a second of the click that ends it.
constexpr auto kToneWithin = 2s;
constexpr auto kSilenceWithin = 500ms;
// How long a tone or silence is judged once it has begun.
constexpr auto kToneSpan = 1500ms;
constexpr auto kSilenceSpan = 1000ms;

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

// "3 -> /tmp/x,4 -> socket:[81],": the open descriptors and what each names, the listing's
// own among them.
std::string descriptorNames() {
    std::string out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code failed;
        const auto target = std::filesystem::read_symlink(e.path(), failed);
        if (!failed) out += e.path().filename().string() + " -> " + target.string() + ",";
    }
    return out;
}

// The threads and descriptors of the process, to tell what a run of clicks left behind.
struct Resources {
    int threads = thread_count();
    std::string threadNames = ::threadNames();
    int descriptors = descriptor_count();
    std::string descriptorNames = ::descriptorNames();
};

::testing::AssertionResult nothingLeftBehind(const Resources& before, const char* by) {
    const Resources after;
    if (after.threads == before.threads && after.descriptors == before.descriptors)
        return ::testing::AssertionSuccess();
    auto result = ::testing::AssertionFailure();
    if (after.threads != before.threads)
        result << "threads before " << by << ": " << before.threads << " (" << before.threadNames
               << "), after: " << after.threads << " (" << after.threadNames << "); ";
    if (after.descriptors != before.descriptors)
        result << "descriptors before " << by << ": " << before.descriptors << " ("
               << before.descriptorNames << "), after: " << after.descriptors << " ("
               << after.descriptorNames << ")";
    return result;
}

using Clock = std::chrono::steady_clock;

// "1.250 s": the time from `from` to `to`.
std::string secondsBetween(Clock::time_point from, Clock::time_point to) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", std::chrono::duration<double>(to - from).count());
    return text;
}

// The disk device's file as it grows, looked at every 10 ms by a thread of its own from
// before a change on, so that a main thread the player holds up does not stop the looks. The
// device writes through a stdio buffer of the file system's block size: a sample a block or
// more past the end a look saw (any sample, when there was no file yet) was played after
// that look, the earliest it can have been played, however late the looks came.
// Threads: the looking thread writes, the test thread reads; the lock guards every field.
class PlayedFile {
  public:
    explicit PlayedFile(std::string path) : path_(std::move(path)) {
        struct stat st {};
        if (::stat(path_.c_str(), &st) == 0) first_ = end_ = size_t(st.st_size) & ~size_t(1);
        look();
        looker_ = std::thread([this] {
            std::unique_lock<std::mutex> g(lock_);
            while (!quit_.wait_for(g, 10ms, [this] { return ending_; })) {
                g.unlock();
                look();
                g.lock();
            }
        });
    }
    ~PlayedFile() {
        {
            std::lock_guard<std::mutex> g(lock_);
            ending_ = true;
        }
        quit_.notify_all();
        looker_.join();
    }
    PlayedFile(const PlayedFile&) = delete;
    PlayedFile& operator=(const PlayedFile&) = delete;

    // The samples played since the first look: how many, and a run of them.
    size_t size() const {
        std::lock_guard<std::mutex> g(lock_);
        return samples_.size();
    }
    std::vector<int16_t> samples(size_t from, size_t n) const {
        std::lock_guard<std::mutex> g(lock_);
        from = std::min(from, samples_.size());
        n = std::min(n, samples_.size() - from);
        return {samples_.begin() + long(from), samples_.begin() + long(from + n)};
    }
    // The earliest that sample can have been played; for one that may have been played
    // before the first look, that look's time.
    Clock::time_point earliest(size_t sample) const {
        std::lock_guard<std::mutex> g(lock_);
        const size_t byte = first_ + sample * 2;
        Clock::time_point at = looks_.front().at;
        for (const Look& l : looks_)
            if (l.size + (l.file ? block_ : 0) <= byte) at = std::max(at, l.at);
        return at;
    }

  private:
    // Takes in what the device wrote since the last look; before the device opens its file,
    // it has written nothing.
    void look() {
        const Clock::time_point at = Clock::now();
        struct stat st {};
        const bool there = ::stat(path_.c_str(), &st) == 0;
        const size_t size = there ? size_t(st.st_size) & ~size_t(1) : 0;
        std::lock_guard<std::mutex> g(lock_);
        if (there) block_ = size_t(st.st_blksize);
        if (size < end_) {
            // Opened anew (at a new rate): none of it was there at the looks so far.
            for (Look& l : looks_) l = {l.at, 0, false};
            samples_.clear();
            first_ = end_ = 0;
        }
        if (size > end_) {
            std::vector<int16_t> more((size - end_) / 2);
            if (FILE* f = std::fopen(path_.c_str(), "rb")) {
                std::fseek(f, long(end_), SEEK_SET);
                more.resize(std::fread(more.data(), 2, more.size(), f));
                std::fclose(f);
            }
            samples_.insert(samples_.end(), more.begin(), more.end());
            end_ = first_ + samples_.size() * 2;
        }
        looks_.push_back({at, end_, there});
    }

    struct Look {
        Clock::time_point at;
        size_t size;
        bool file;  // it was there, its last block perhaps still in the device's buffer
    };
    const std::string path_;
    mutable std::mutex lock_;
    std::condition_variable quit_;
    bool ending_ = false;
    std::vector<Look> looks_;
    std::vector<int16_t> samples_;
    size_t first_ = 0;  // the byte of samples_[0]
    size_t end_ = 0;
    size_t block_ = 0;
    std::thread looker_;
};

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
        ASSERT_TRUE(recorder->wait_for_request("open_video", opened + 1, 20s))
            << "the recorder was not asked for video within 20 s of connecting";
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

    // A change of what plays, from just before the click that makes it: the device's file
    // from then on and, for a new channel, the recorder asked to say when it queues that
    // channel's next block.
    struct Change {
        std::unique_ptr<PlayedFile> played;
        Clock::time_point at;
        peer_process* recorder = nullptr;
        int mark = 0;
        int channel = -1;
    };
    Change changeTo(peer_process* from = nullptr, int channel = -1) {
        Change c{std::make_unique<PlayedFile>(file), Clock::now(), from, 0, channel};
        if (from) c.mark = from->mark_audio(channel);
        return c;
    }

    // The chosen channel plays at `expected` within 10 %, begun within kToneWithin of the
    // click; where the loaded machine slowed the recorder, as much later as it queued that
    // channel's first block late (counted from the later of the click and the request for
    // the channel's audio, so what the client does adds nothing). The tone is then judged
    // over kToneSpan.
    ::testing::AssertionResult playsTone(Change& c, double expected) {
        std::optional<peer_process::audio_queued> queued;
        if (!QTest::qWaitFor(
                [&] { return (queued = c.recorder->audio_marked(c.mark)).has_value(); }, 20000))
            return ::testing::AssertionFailure() << "the recorder queued no audio of channel "
                                                 << c.channel + 1 << " within 20 s of the click";
        const Clock::time_point asked = queued->opened ? std::max(c.at, *queued->opened) : c.at;
        const auto late = std::max(Clock::duration::zero(), queued->at - asked);
        const Clock::time_point deadline = c.at + kToneWithin + late;
        const std::string times =
            " after the click, the recorder queuing the channel's first "
            "block " +
            secondsBetween(asked, queued->at) + " late";

        const PlayedFile& played = *c.played;
        const size_t window = size_t(rate()) * 3 / 10;  // a pitch needs a quarter second
        const size_t step = size_t(rate()) / 100;
        const size_t span = size_t(rate()) * kToneSpan.count() / 1000;
        auto heard = [&](size_t from, size_t n) { return pitch(played.samples(from, n)); };
        std::optional<size_t> began;
        size_t next = 0;
        // Until the tone has played its span, or until what played to well past the deadline
        // is in: a late tone is then told from one that never came.
        const bool done = QTest::qWaitFor(
            [&] {
                const size_t n = played.size();
                for (; !began && next + window <= n; next += step)
                    if (std::abs(heard(next, window) - expected) < expected * 0.1) began = next;
                if (began) return *began + span <= n;
                return n > 0 && played.earliest(n - 1) > deadline + 10s;
            },
            30000);
        if (!began) {
            const size_t n = played.size();
            auto result = ::testing::AssertionFailure()
                          << "no " << expected << " Hz tone began by "
                          << secondsBetween(c.at, deadline) << times << "; the device played "
                          << secondsOf(n) << " since the click";
            if (n > 0)
                result << ", by " << secondsBetween(c.at, played.earliest(n - 1))
                       << " after it at the earliest";
            if (n >= span)
                result << ", its last " << secondsOf(span) << " at "
                       << std::lround(heard(n - span, span)) << " Hz";
            return result << (done ? "" : " (then its file stopped growing)");
        }
        const size_t judged = std::min(span, played.size() - *began);
        const double then = heard(*began, judged);
        const Clock::time_point start = played.earliest(*began);
        if (start > deadline || std::abs(then - expected) >= expected * 0.1)
            return ::testing::AssertionFailure()
                   << "the " << expected << " Hz tone began " << secondsBetween(c.at, start)
                   << times << " (a user waits " << secondsBetween(c.at, deadline)
                   << " at most), and its first " << secondsOf(judged) << " were at "
                   << std::lround(then) << " Hz"
                   << (done ? "" : " (then its file stopped growing)");
        std::printf("%.0f Hz began %s%s\n", expected, secondsBetween(c.at, start).c_str(),
                    times.c_str());
        std::fflush(stdout);
        return ::testing::AssertionSuccess();
    }

    // Silence within kSilenceWithin of the click, judged over kSilenceSpan after that.
    ::testing::AssertionResult fallsSilent(Change& c) {
        const PlayedFile& played = *c.played;
        const Clock::time_point deadline = c.at + kSilenceWithin;
        const bool done = QTest::qWaitFor(
            [&] {
                const size_t n = played.size();
                return n > 0 && played.earliest(n - 1) > deadline + kSilenceSpan;
            },
            30000);
        if (!done) {
            const size_t n = played.size();
            auto result = ::testing::AssertionFailure()
                          << "the device's file stopped growing: it played " << secondsOf(n)
                          << " since the click";
            if (n > 0)
                result << ", by " << secondsBetween(c.at, played.earliest(n - 1))
                       << " after it at the earliest";
            return result << ", short of " << secondsBetween(c.at, deadline + kSilenceSpan)
                          << " to judge the silence by";
        }
        const std::vector<int16_t> all = played.samples(0, played.size());
        size_t silent = all.size();  // where the last sound ended
        while (silent > 0 && all[silent - 1] == 0) --silent;
        const Clock::time_point end = played.earliest(silent);
        if (silent > 0 && end > deadline) {
            const size_t from = silent > size_t(rate()) ? silent - size_t(rate()) : 0;
            return ::testing::AssertionFailure()
                   << "sound went on " << secondsBetween(c.at, end) << " after the click (a user "
                   << "waits " << secondsBetween(c.at, deadline) << " at most), at "
                   << std::lround(pitch({all.begin() + long(from), all.begin() + long(silent)}))
                   << " Hz in its last second";
        }
        std::printf("silent by %s after the click\n", secondsBetween(c.at, end).c_str());
        std::fflush(stdout);
        return ::testing::AssertionSuccess();
    }
    // "1.500 s": how long n samples play.
    std::string secondsOf(size_t n) const {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f s", double(n) / rate());
        return text;
    }
    double pitch(const std::vector<int16_t>& samples) {
        return audio_signals::tone_pitch(samples, rate());
    }
};

}  // namespace

TEST_P(AudioRecorder, TheFocusedTilePlaysAtItsPitchAndTheAudioFollowsTheFocus) {
    connect();
    grid().setFocusNo(0);
    {
        Change on = changeTo(recorder.get(), 0);
        doc->clcikAudioOn();
        EXPECT_TRUE(playsTone(on, kTone1));
    }
    EXPECT_EQ(player->samplingRate() == 0x4000 ? 16000 : 8000, rate())
        << "the player's rate after the first block (its code " << player->samplingRate() << ")";

    {
        Change c = changeTo(recorder.get(), 1);
        click(1);
        EXPECT_TRUE(playsTone(c, kTone2));
    }
    {
        Change c = changeTo();
        click(2);  // empty
        EXPECT_TRUE(fallsSilent(c));
    }
    // Counted here and after Off, while nothing plays: each block the player takes writes log
    // lines, and where no system logger listens each line opens and closes a socket, which a
    // count taken while a block is parsed sees.
    const Resources before;
    {
        Change c = changeTo(recorder.get(), 0);
        click(0);
        EXPECT_TRUE(playsTone(c, kTone1));
    }
    for (int i = 0; i < 49; ++i) {
        click(i % 2);
        QCoreApplication::processEvents();
    }
    {
        Change c = changeTo(recorder.get(), 1);
        click(1);  // the fiftieth
        const ::testing::AssertionResult heard = playsTone(c, kTone2);
        std::string pauses;
        for (const auto& l : recorder->requests("pause_continue")) pauses += l.raw();
        EXPECT_TRUE(heard) << "pause requests: " << (pauses.empty() ? "none" : pauses);
    }
    {
        Change off = changeTo();
        doc->clcikAudioOff();
        EXPECT_TRUE(fallsSilent(off));
    }
    EXPECT_TRUE(nothingLeftBehind(before, "fifty clicks and Off"));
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
    ASSERT_TRUE(recorder->wait_for_request("open_video", 1, 20s))
        << "the talvex recorder was not asked for video within 20 s of connecting";
    ASSERT_TRUE(qev.wait_for_request("open_channel", 2, 20s))
        << "the qev recorder was not asked for both channels within 20 s of connecting ("
        << qev.requests("open_channel").size() << " asked)";

    click(0);
    {
        Change on = changeTo(recorder.get(), 0);
        doc->clcikAudioOn();
        EXPECT_TRUE(playsTone(on, kTone1));
    }
    {
        Change c = changeTo(&qev, 0);
        click(2);
        EXPECT_TRUE(playsTone(c, kQevTone1));
    }
    doc->checkUI();
    EXPECT_FALSE(doc->audioOnOff()->isEnabled()) << "the audio control on a qev tile";
    {
        Change c = changeTo(&qev, 1);
        click(3);
        EXPECT_TRUE(playsTone(c, kQevTone2));
    }
    Change c = changeTo(recorder.get(), 1);
    click(1);
    EXPECT_TRUE(playsTone(c, kTone2));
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
             ASSERT_TRUE(t.recorder->sync()) << "the recorder did not take the fault in 5 s";
             const auto record = t.doc->mapArray()[0].site;
             for (int i = 0; i <= kKeepAliveMissLimit + 1 && !record->needClose(); ++i)
                 t.sites.sources().back()->keep_alive();
             ASSERT_TRUE(record->needClose())
                 << "the site record was not marked for closing after " << kKeepAliveMissLimit + 2
                 << " unanswered keep-alives";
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
        const bool full = output->waitFor([&] { return output->enqueued.size() >= 10; }, 30s);
        size_t enqueued = 0;
        {
            std::lock_guard<std::mutex> g(output->m);
            enqueued = output->enqueued.size();
        }
        ASSERT_TRUE(full) << c.name << ": " << enqueued << " buffers queued in 30 s, not 10";
        const auto start = std::chrono::steady_clock::now();
        c.act(*this);
        doc.reset();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, 2s) << c.name << " and closing the window took "
                            << secondsBetween(start, start + took) << ", not under 2 s";
        player.reset();
    }
}
