// Stopping a movie whose encoder is behind: the stop returns at once, the movie is finished
// on the export's own thread while the window goes on processing events, and closing the
// window or quitting waits for it without freezing; the file holds the whole time recorded.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>

#include "media/movie_writer.h"
#include "media/video_stream.h"
#include "support/export_document.h"
#include "support/media_probe.h"
#include "support/slow_movie_writer.h"
#include "support/solid_picture.h"

namespace {

constexpr int kWidth = 64, kHeight = 48;
constexpr int kArrivals = 100;  // 40 ms apart: a 4 s movie
constexpr double kMovieSeconds = 4.0;
constexpr qint64 kStopBoundMs = 50;  // what the GUI thread may spend in a stop

uint8_t lumaOf(int arrival) {
    return uint8_t(16 + 2 * arrival);
}

struct MovieFinish : ExportDocumentFixture {
    void SetUp() override {
        ExportDocumentFixture::SetUp();
        route(lumaOf(0), 0);
        grid().notify_selchanged(grid().tile(2));
        QCoreApplication::processEvents();
    }

    // A picture of channel 2 as its decode worker routes it; nothing waits for the encoder.
    void route(uint8_t luma, int64_t interval) {
        SolidPicture p(kWidth, kHeight, 0, luma, 128, 128);
        p.s.channel = 2;
        p.s.interval_ms = interval;
        p.s.user = slot(2).site.get();
        std::thread([&] { grid().drawFrame(&p.s); }).join();
    }

    // Starts a movie on tile 2 with an encoder that cannot keep up, 80 ms a picture (the
    // movies after it get the real one), and records 4 s into it: each arrival writes the picture
    // held before it.
    void record() {
        grid().tile(2)->setExportWriterFactory(
            [first = true]() mutable -> std::unique_ptr<i_export_movie> {
                if (!std::exchange(first, false)) return std::make_unique<c_export_moving_image>();
                return std::make_unique<slow_movie_writer>();
            });
        doc->exportAvi();
        ASSERT_TRUE(grid().tile(2)->isExportMovingImageStarted());
        for (int i = 1; i <= kArrivals; ++i) route(lumaOf(i), 40);
    }

    std::string movieFile(const char* number = "") const {
        return home.file(std::string("Desktop/Sh_op_10.0.0.7[3]_Dec 4, 2026 5:07:09 PM") + number +
                         ".mov");
    }

    // The movie plays for the time recorded, in the order recorded, from the first picture.
    void expectWholeMovie(const std::string& path) {
        const double duration = std::atof(media_probe::format_entry(path, "duration").c_str());
        EXPECT_NEAR(duration, kMovieSeconds, 1.0 / 25) << "the time recorded";
        EXPECT_EQ(media_probe::frame_count(path), kArrivals) << "a picture per arrival";
        const auto yuv = media_probe::run_bytes("ffmpeg -v error -i " + media_probe::quoted(path) +
                                                " -vf fps=25 -f rawvideo -pix_fmt yuv420p -");
        const size_t frameBytes = size_t(kWidth) * kHeight * 3 / 2;
        const size_t frames = yuv.size() / frameBytes;
        EXPECT_NEAR(double(frames), kArrivals, 1) << "frame times at 25 fps";
        ASSERT_GT(frames, 0u);
        EXPECT_NEAR(yuv[0], lumaOf(0), 3);
        for (size_t i = 1; i < frames; ++i)
            ASSERT_GE(int(yuv[i * frameBytes]) + 3, int(yuv[(i - 1) * frameBytes]))
                << "frame " << i << " goes back in time";
    }
};

// The stop returns at once; then the window, left open, closed or quit, goes on processing
// events (its timers tick) while the movie is finished, and the file is whole afterwards.
TEST_F(MovieFinish, StopReturnsAtOnceAndTheFinishNeverHoldsTheWindow) {
    struct Case {
        const char* name;
        std::function<void(MovieFinish&)> end;
    } cases[] = {
        {"the window left open, a new movie started meanwhile",
         [](MovieFinish& t) {
             QSignalSpy finished(&t.grid(), &RenderFrameView::exportFinished);
             t.doc->exportAvi();
             ASSERT_TRUE(t.grid().tile(2)->isExportMovingImageStarted());
             for (int i = 0; i < 5; ++i) t.route(200, 40);
             t.doc->exportAvi();
             while (finished.size() < 2 && finished.wait(30000)) {
             }
             ASSERT_EQ(finished.size(), 2);
             EXPECT_EQ(t.grid().tile(2)->exportsFinishing(), 0);
             EXPECT_EQ(media_probe::frame_count(t.movieFile(" (2)")), 5);
             EXPECT_EQ(
                 t.doc->statusBar()->currentMessage().toStdString().rfind("Movie written: ", 0),
                 0u);
         }},
        {"the window closed", [](MovieFinish& t) { EXPECT_TRUE(t.doc->close()); }},
        // What the program does once its event loop has returned.
        {"quit", [](MovieFinish& t) { t.doc->closeDocument(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!doc) SetUp();
        std::filesystem::remove_all(home.file("Desktop"));
        record();
        QElapsedTimer stop;
        stop.start();
        doc->exportAvi();
        const qint64 stopMs = stop.elapsed();
        RecordProperty(std::string("stop_ms ") + c.name, int(stopMs));
        EXPECT_LT(stopMs, kStopBoundMs) << "the stop held the GUI thread";
        EXPECT_FALSE(grid().tile(2)->isExportMovingImageStarted());

        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(10);
        c.end(*this);
        timer.stop();
        EXPECT_GT(ticks, 0) << "no event was processed while the movie was finished";
        expectWholeMovie(movieFile());
        doc.reset();
    }
}

}  // namespace
