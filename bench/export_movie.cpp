// Sixteen channels of 704x480 at 30 fps through the video grid for a while, first without
// and then with a movie export on tile 0: the other fifteen channels' picture rate shows
// what the encode under the draw lock costs them. Then movies of 4 s and 10 s into a writer
// of 80 ms a picture: the stop's time on the main thread against the finish's, and how many
// frame times were encoded or held. Offscreen platform; prints the runs, the encode time
// per written frame and, last, "ratio R" (rate with / rate without).
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "app/grid/render_frame_view.h"
#include "app/grid/render_view.h"
#include "media/movie_writer.h"
#include "media/video_stream.h"
#include "support/slow_movie_writer.h"
#include "support/solid_picture.h"

namespace {

using clock_type = std::chrono::steady_clock;

// What the timed writers of every movie spent; one movie writes at a time.
struct WriteTimes {
    double seconds = 0;
    long writes = 0;
};

// The real writer, timed.
class TimedWriter : public wrapped_movie_writer {
  public:
    explicit TimedWriter(WriteTimes* times) : times_(times) {}
    bool write(_EXPORT_MOV_FRAME* f) override {
        const auto t0 = clock_type::now();
        const bool ok = wrapped_movie_writer::write(f);
        times_->seconds += std::chrono::duration<double>(clock_type::now() - t0).count();
        ++times_->writes;
        return ok;
    }

  private:
    WriteTimes* times_;
};

struct Figures {
    double rate = 0;            // pictures per second of channels 1-15
    double longestRouteMs = 0;  // the longest single route of a picture of channels 1-15
    double longestPaintMs = 0;  // the longest paint of tile 0 on the main thread
};

double msSince(clock_type::time_point t0) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

// Channels 1-15 over `seconds`; with `gapEveryMs`, channel 0 comes back from a gap in its
// stream (a picture whose interval is kGapMs) that often.
Figures run(RenderFrameView& grid, SiteInfo* site, double seconds, bool exportOn,
            int gapEveryMs = 0) {
    constexpr int kChannels = 16, kWidth = 704, kHeight = 480;
    // Two seconds and more: the most copies one arrival writes.
    constexpr int64_t kGapMs = 3000;
    std::atomic<long> others{0};
    std::atomic<bool> stop{false};
    std::mutex longestLock;
    double longestRoute = 0;
    std::vector<std::thread> workers;
    for (int ch = 0; ch < kChannels; ++ch)
        workers.emplace_back([&, ch] {
            SolidPicture p(kWidth, kHeight, 0, 0, 110, 150);
            for (size_t i = 0; i < p.y.size(); ++i) p.y[i] = uint8_t((i * 7 + ch * 13) & 0xff);
            _S_VIDEO_STREAM& pic = p.s;
            pic.channel = ch;
            pic.user = site;
            pic.interval_ms = 33;
            const auto period = std::chrono::microseconds(33333);
            auto next = clock_type::now();
            auto nextGap = next + std::chrono::milliseconds(gapEveryMs);
            double longest = 0;
            while (!stop.load()) {
                p.y[0]++;  // a moving picture
                pic.interval_ms = 33;
                if (ch == 0 && gapEveryMs > 0 && clock_type::now() >= nextGap) {
                    pic.interval_ms = kGapMs;
                    nextGap += std::chrono::milliseconds(gapEveryMs);
                }
                const auto t0 = clock_type::now();
                grid.drawFrame(&pic);
                if (ch != 0) {
                    ++others;
                    longest = std::max(longest, msSince(t0));
                }
                next += period;
                // One that fell behind does not catch up.
                if (next < clock_type::now()) next = clock_type::now();
                std::this_thread::sleep_until(next);
            }
            std::lock_guard<std::mutex> hold(longestLock);
            longestRoute = std::max(longestRoute, longest);
        });
    if (exportOn) {
        grid.setFocusNo(0);
        while (!grid.tile(0)->hasPicture())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        grid.exportMovingImage(true);
    }
    Figures f;
    const long start = others.load();
    const auto t0 = clock_type::now();
    const auto end = t0 + std::chrono::duration_cast<clock_type::duration>(
                              std::chrono::duration<double>(seconds));
    // The main thread paints tile 0 as the screen would, every 20 ms.
    while (clock_type::now() < end) {
        const auto p0 = clock_type::now();
        grid.tile(0)->grab();
        f.longestPaintMs = std::max(f.longestPaintMs, msSince(p0));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const long counted = others.load() - start;
    const double elapsed = std::chrono::duration<double>(clock_type::now() - t0).count();
    stop = true;
    for (auto& t : workers) t.join();
    if (exportOn) {
        grid.exportMovingImage(false);
        grid.waitExportsFinished();
    }
    f.rate = counted / elapsed;
    f.longestRouteMs = longestRoute;
    return f;
}

struct StopFigures {
    double stopMs = 0;    // the stop, on the main thread
    double finishMs = 0;  // from the stop until the file is finished
    long frames = 0;      // frame times recorded
    long written = 0;     // of them, encoded
    long held = 0;        // of them, held
};

// A movie of `seconds` on tile 0 at 25 pictures a second in real time, into the slow writer,
// then stopped while the main thread goes on processing events.
StopFigures slowStop(RenderFrameView& grid, SiteInfo* site, double seconds) {
    slow_movie_counts counts;
    grid.tile(0)->setExportWriterFactory(
        [&counts] { return std::make_unique<slow_movie_writer>(&counts); });
    SolidPicture p(352, 240, 0, 0, 110, 150);
    _S_VIDEO_STREAM& pic = p.s;
    pic.channel = 0;
    pic.user = site;
    pic.interval_ms = 40;
    grid.drawFrame(&pic);
    grid.setFocusNo(0);
    grid.exportMovingImage(true);
    const long arrivals = std::lround(seconds * 25);
    std::thread worker([&] {
        auto next = clock_type::now();
        for (long i = 0; i < arrivals; ++i) {
            p.y[0]++;
            grid.drawFrame(&pic);
            next += std::chrono::milliseconds(40);
            std::this_thread::sleep_until(next);
        }
    });
    worker.join();
    StopFigures f;
    const auto t0 = clock_type::now();
    grid.exportMovingImage(false);
    f.stopMs = msSince(t0);
    // Bounded: a movie whose end never comes fails the run instead of hanging it.
    QTimer wake;  // wakes the wait below to look at the deadline
    wake.start(100);
    while (grid.exportsFinishing() > 0 && msSince(t0) < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (grid.exportsFinishing() > 0) {
        std::fprintf(stderr, "a movie did not finish within 120 s\n");
        std::exit(1);
    }
    f.finishMs = msSince(t0);
    f.frames = arrivals;
    f.written = counts.writes;
    f.held = counts.held;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const QString home = QDir::tempPath() + "/export_movie_bench";
    QDir().mkpath(home);
    setenv("HOME", home.toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;

    auto site = SiteInfo::create();
    site->setSiteName("bench");
    site->setSiteIP("127.0.0.1");
    SlotMap map;
    for (int i = 0; i < kScreenSlots; ++i) map[size_t(i)] = MapInfo{site, i};
    RenderFrameView grid;
    grid.resize(1280, 960);
    grid.setMapArray(&map);
    WriteTimes timed;
    grid.tile(0)->setExportWriterFactory(
        [&timed] { return std::make_unique<TimedWriter>(&timed); });

    const Figures without = run(grid, site.get(), seconds, false);
    std::printf("without export: %.1f pictures/s over channels 1-15\n", without.rate);
    const Figures with = run(grid, site.get(), seconds, true);
    std::printf("with export on tile 0: %.1f pictures/s over channels 1-15\n", with.rate);
    std::printf("encode: %.2f ms per written frame (%ld frames)\n",
                timed.writes ? 1000.0 * timed.seconds / timed.writes : 0.0, timed.writes);
    // Channel 0 comes back from a gap once a second: its 50 copies of one picture.
    const Figures gaps = run(grid, site.get(), seconds, true, 1000);
    std::printf(
        "longest route of channels 1-15: %.1f ms with the export, %.1f ms with a gap "
        "on channel 0 every second\n",
        with.longestRouteMs, gaps.longestRouteMs);
    std::printf("longest paint of tile 0: %.1f ms with the export, %.1f ms with the gaps\n",
                with.longestPaintMs, gaps.longestPaintMs);
    std::printf("gap stall ratio %.2f (longest route with gaps / without)\n",
                with.longestRouteMs > 0 ? gaps.longestRouteMs / with.longestRouteMs : 0.0);
    // A writer of 80 ms a picture against 25 pictures a second: half speed.
    for (double movieSeconds : {4.0, 10.0}) {
        const StopFigures stop = slowStop(grid, site.get(), movieSeconds);
        std::printf(
            "slow writer, %.0f s movie: stop %.1f ms on the main thread, finished %.0f ms after "
            "it; %ld frame times: %ld encoded, %ld held (stop / finish %.4f)\n",
            movieSeconds, stop.stopMs, stop.finishMs, stop.frames, stop.written, stop.held,
            stop.finishMs > 0 ? stop.stopMs / stop.finishMs : 0.0);
    }
    std::printf("ratio %.3f\n", without.rate > 0 ? with.rate / without.rate : 0.0);
    QDir(home).removeRecursively();
    return 0;
}
