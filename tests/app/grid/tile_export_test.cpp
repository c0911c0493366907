// A tile's exports with a movie writer that records its calls: repetition per arrival,
// signal types, sizes and conversions, file names on the Desktop, and failures.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QStandardPaths>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include "app/grid/print_info.h"
#include "app/grid/render_frame_view.h"
#include "app/grid/render_view.h"
#include "media/movie_writer.h"
#include "media/video_stream.h"
#include "support/grid_export.h"
#include "support/media_probe.h"
#include "support/qt_app.h"
#include "support/solid_picture.h"
#include "support/write_gate.h"

namespace {

struct WriterLog {
    std::vector<_EXPORT_MOV_PARAM> opens;
    struct Write {
        int32_t width, height, repeat, signal_type;
        int32_t strides[3];
        uint8_t first[3];  // the first byte of each plane
    };
    std::vector<Write> writes;
    int closes = 0;
    int64_t held = 0;  // frame times held
    bool failOpen = false;
    int failWriteAt = -1;    // index of the write that fails
    bool failClose = false;  // the movie's end cannot be written
    bool makeFile = false;   // open creates the file, as the real writer does
};

// Records every call; reads every byte it would encode, so ASan sees an overread.
class RecordingWriter : public i_export_movie {
  public:
    explicit RecordingWriter(WriterLog* log) : log_(log) {}
    bool open(_EXPORT_MOV_PARAM* p) override {
        log_->opens.push_back(*p);
        open_ = !log_->failOpen;
        if (open_ && log_->makeFile) std::ofstream(p->path) << "movie";
        return open_;
    }
    bool close() override {
        if (!open_) return true;
        ++log_->closes;
        open_ = false;
        return !log_->failClose;
    }
    bool write(_EXPORT_MOV_FRAME* f) override {
        if (!open_) return false;
        const auto& p = log_->opens.back();
        unsigned sum = 0;
        for (int i = 0; i < 3; ++i) {
            const int rows = i == 0 ? p.height : p.height / 2;
            const int bytes = i == 0 ? p.width : p.width / 2;
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < bytes; ++c) sum += f->planes[i][r * f->strides[i] + c];
        }
        (void)sum;
        log_->writes.push_back({f->width,
                                f->height,
                                f->repeat,
                                f->signal_type,
                                {f->strides[0], f->strides[1], f->strides[2]},
                                {f->planes[0][0], f->planes[1][0], f->planes[2][0]}});
        return int(log_->writes.size()) - 1 != log_->failWriteAt;
    }
    bool hold(int64_t frames) override {
        log_->held += frames;
        return open_;
    }
    bool is_open() override { return open_; }

  private:
    WriterLog* log_;
    bool open_ = false;
};

// Each movie's writer records into the same log.
RenderView::WriterFactory recording(WriterLog* log) {
    return [log] { return std::make_unique<RecordingWriter>(log); };
}

struct Picture : SolidPicture {
    Picture(int w, int h, int format = 0, uint8_t luma = 80, int64_t interval = 0)
        : SolidPicture(w, h, format, luma) {
        s.interval_ms = interval;
    }
};

struct TileExport : ::testing::Test {
    WriterLog log;
    std::unique_ptr<RenderView> tile;
    void SetUp() override {
        ensureQtApp();
        tile = std::make_unique<RenderView>(0);
        tile->setExportWriterFactory(recording(&log));
    }
    // One picture, and the copies it queued written.
    void arrive(int64_t interval, int w = 64, int h = 48, int format = 0) {
        Picture p(w, h, format, 80, interval);
        tile->drawFrame(&p.s);
        tile->waitExportWritten();
    }
    // A held picture, then an open export.
    void start(int w = 64, int h = 48, int format = 0) {
        arrive(0, w, h, format);
        ASSERT_TRUE(tile->startExportMovingImage("/tmp/unused.mov"));
    }
    // The movie stopped, and finished on its own thread.
    void stop() {
        tile->stopExportMovingImage();
        tile->waitExportsFinished();
    }
};

TEST_F(TileExport, RepetitionCarriesTheRemainderOfEachInterval) {
    struct Case {
        const char* name;
        int64_t interval;
        int arrivals;
        size_t writes;  // including the first arrival's one
    } cases[] = {
        {"first arrival", 33, 1, 1}, {"33 ms", 33, 41, 1 + 33},  {"39 ms", 39, 41, 1 + 39},
        {"40 ms", 40, 41, 1 + 40},   {"125 ms", 125, 9, 1 + 25}, {"one hour", 3600000, 2, 1 + 50},
        {"interval 0", 0, 20, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log = WriterLog();
        tile->setExportWriterFactory(recording(&log));
        start();
        for (int i = 0; i < c.arrivals; ++i) arrive(c.interval);
        EXPECT_EQ(log.writes.size(), c.writes);
        stop();
        EXPECT_EQ(log.closes, 1);
    }
    // What an hour-long gap left over is dropped, not carried.
    log = WriterLog();
    tile->setExportWriterFactory(recording(&log));
    start();
    arrive(0);
    arrive(3600000);
    arrive(39);
    EXPECT_EQ(log.writes.size(), 1u + 50u);
}

TEST_F(TileExport, SignalTypesReachTheWriterAsZeroOrOne) {
    const int64_t types[][3] = {{0, 0, 30}, {1, 1, 25}, {2, 1, 25}, {255, 1, 25}};
    for (const auto& t : types) {
        SCOPED_TRACE(t[0]);
        log = WriterLog();
        tile->setExportWriterFactory(recording(&log));
        tile->setSignalType(t[0]);
        start();
        arrive(40);
        ASSERT_EQ(log.writes.size(), 1u);
        EXPECT_EQ(log.writes[0].signal_type, t[1]);
        EXPECT_EQ(log.writes[0].repeat, t[2]);
        stop();
    }
}

TEST_F(TileExport, SizesAreComparedOneByOneAndOddOnesRoundedDown) {
    // 704x480 export; a 480x704 picture has the same product but must be converted.
    start(704, 480);
    ASSERT_EQ(log.opens.size(), 1u);
    EXPECT_EQ(log.opens[0].width, 704);
    EXPECT_EQ(log.opens[0].height, 480);
    EXPECT_EQ(log.opens[0].fps, 25);
    arrive(40, 480, 704);  // writes the held 704x480 as it is
    arrive(40, 704, 480);  // writes the held 480x704, converted
    ASSERT_EQ(log.writes.size(), 2u);
    EXPECT_EQ(log.writes[0].strides[0], 704);
    EXPECT_EQ(log.writes[1].width, 704);
    EXPECT_EQ(log.writes[1].height, 480);
    EXPECT_EQ(log.writes[1].strides[0], 704);
    EXPECT_EQ(log.writes[1].strides[1], 352);
    EXPECT_NEAR(log.writes[1].first[0], 80, 2);
    stop();

    // Odd sizes: the movie is even, the held odd picture is converted.
    log = WriterLog();
    tile->setExportWriterFactory(recording(&log));
    start(705, 481);
    EXPECT_EQ(log.opens[0].width, 704);
    EXPECT_EQ(log.opens[0].height, 480);
    arrive(40, 705, 481);
    ASSERT_EQ(log.writes.size(), 1u);
    EXPECT_EQ(log.writes[0].strides[0], 704);
    stop();

    // Full-range 4:2:2 at the movie size is brought to limited-range 4:2:0, in its own
    // colours: chroma c becomes 128 + (c - 128) * 224 / 255, luma 16 + l * 219 / 255.
    log = WriterLog();
    tile->setExportWriterFactory(recording(&log));
    start(64, 48, 13);
    EXPECT_EQ(log.opens[0].pixel_format, 13);
    arrive(40, 64, 48, 13);
    ASSERT_EQ(log.writes.size(), 1u);
    EXPECT_EQ(log.writes[0].strides[1], 32);
    EXPECT_NEAR(log.writes[0].first[0], 16 + 80 * 219 / 255.0, 2);
    EXPECT_NEAR(log.writes[0].first[1], 128 + (90 - 128) * 224 / 255.0, 2);
    EXPECT_NEAR(log.writes[0].first[2], 128 + (240 - 128) * 224 / 255.0, 2);
}

TEST_F(TileExport, FailingWriteEndsTheMovieAndSaysSoOnce) {
    log.failWriteAt = 2;
    QSignalSpy failed(tile.get(), &RenderView::exportFailed);
    start();
    EXPECT_TRUE(tile->isExportMovingImageStarted());
    for (int i = 0; i < 6; ++i) arrive(40);
    EXPECT_EQ(log.writes.size(), 3u);
    EXPECT_FALSE(tile->isExportMovingImageStarted());
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0][0].toString(), "unused.mov");

    log.failOpen = true;
    EXPECT_FALSE(tile->startExportMovingImage("/tmp/unused.mov"));
    EXPECT_FALSE(tile->isExportMovingImageStarted());
}

TEST_F(GridExport, StillLandsOnTheDesktopUnderItsName) {
    ASSERT_TRUE(grid->exportStillImage());
    const std::string path = desktop() + "/Sh_op_10.0.0.7[6]_Dec 4, 2026 5:07:09 PM.jpg";
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(media_probe::stream_entry(path, "codec_name"), "mjpeg");
    EXPECT_EQ(media_probe::stream_entry(path, "width"), "64");

    // A long multibyte name is cut at a character, and the name stays within 255 bytes.
    std::string name;
    while (name.size() < 300) name += "\xc3\xa9";  // é
    site->setSiteName(name);
    ASSERT_TRUE(grid->exportStillImage());
    int found = 0;
    for (const auto& e : std::filesystem::directory_iterator(desktop())) {
        const std::string file = e.path().filename().string();
        if (file.rfind("\xc3\xa9", 0) != 0) continue;
        ++found;
        EXPECT_LE(file.size(), 255u);
        EXPECT_TRUE(QString::fromStdString(file).toStdString() == file);  // whole characters
        EXPECT_NE(file.find("_10.0.0.7[6]_Dec 4, 2026 5:07:09 PM.jpg"), std::string::npos);
    }
    EXPECT_EQ(found, 1);
}

TEST_F(GridExport, DesktopThatCannotBeMadeIsReported) {
    std::filesystem::create_directories(home.file("config"));
    std::ofstream(home.file("blocker")) << "a file";
    std::ofstream(home.file("config/user-dirs.dirs"))
        << "XDG_DESKTOP_DIR=\"$HOME/blocker/Desktop\"\n";
    QSignalSpy failed(grid.get(), &RenderFrameView::exportFailed);
    EXPECT_FALSE(grid->exportStillImage());
    EXPECT_FALSE(grid->exportMovingImage(true));
    EXPECT_EQ(failed.size(), 2);
    EXPECT_FALSE(grid->isExportMovingImageStarted());
}

TEST_F(GridExport, MovieFailuresReachTheGridOnTheMainThread) {
    WriterLog log;
    log.failOpen = true;
    grid->tile(2)->setExportWriterFactory(recording(&log));
    QSignalSpy failed(grid.get(), &RenderFrameView::exportFailed);
    EXPECT_FALSE(grid->exportMovingImage(true));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0][0].toString(), "Sh_op_10.0.0.7[6]_Dec 4, 2026 5:07:09 PM.mov");

    log.failOpen = false;
    log.failWriteAt = 0;
    ASSERT_TRUE(grid->exportMovingImage(true));
    EXPECT_TRUE(grid->isExportMovingImageStarted());
    std::thread worker([&] {
        Picture p(64, 48, 0, 80, 40);
        grid->tile(2)->drawFrame(&p.s);
    });
    worker.join();
    grid->tile(2)->waitExportWritten();
    EXPECT_FALSE(grid->isExportMovingImageStarted());
    EXPECT_EQ(failed.size(), 1) << "queued to the main thread";
    QCoreApplication::processEvents();
    EXPECT_EQ(failed.size(), 2);
}

TEST_F(GridExport, PrintRecordHoldsTheJpegAndTheTexts) {
    std::vector<uint8_t> buffer(720 * 576 * 4);
    _PRINTINFO info;
    info.data = buffer.data();
    info.len = int32_t(buffer.size());
    ASSERT_TRUE(grid->getPrintInfo(&info));
    ASSERT_GT(info.len, 4);
    EXPECT_EQ(buffer[0], 0xFF);
    EXPECT_EQ(buffer[1], 0xD8);
    EXPECT_STREQ(info.name, "Sh/op");
    EXPECT_STREQ(info.ip, "10.0.0.7");
    EXPECT_EQ(info.ch, 5);
    EXPECT_STREQ(info.date, "Dec 4, 2026 5:07:09 PM");

    // Too small a buffer, or no record: len stays 0.
    _PRINTINFO tight;
    tight.data = buffer.data();
    tight.len = 10;
    EXPECT_FALSE(grid->getPrintInfo(&tight));
    EXPECT_EQ(tight.len, 0);
    grid->setFocusNo(3);
    _PRINTINFO none;
    none.data = buffer.data();
    none.len = int32_t(buffer.size());
    EXPECT_FALSE(grid->getPrintInfo(&none));
    EXPECT_EQ(none.len, 0);
    EXPECT_STREQ(none.name, "");

    // Long names are cut at a character within 511 bytes.
    grid->setFocusNo(2);
    std::string name(510, 'a');
    name += "\xe2\x82\xac";  // a 3-byte character across the limit
    site->setSiteName(name);
    _PRINTINFO cut;
    cut.data = buffer.data();
    cut.len = int32_t(buffer.size());
    ASSERT_TRUE(grid->getPrintInfo(&cut));
    EXPECT_EQ(std::string(cut.name), std::string(510, 'a'));
}

}  // namespace

namespace {

// Names have a one-second resolution: a paused picture exported again, or the same channel
// on two tiles, gives the same name. The later export takes the next number instead of
// replacing the earlier file.
TEST_F(GridExport, ANameAlreadyTakenGetsTheNextNumber) {
    const std::string stem = desktop() + "/Sh_op_10.0.0.7[6]_Dec 4, 2026 5:07:09 PM";
    const uint8_t lumas[] = {40, 120, 200};
    for (uint8_t luma : lumas) {
        Picture p(64, 48, 0, luma);
        grid->tile(2)->drawFrame(&p.s);
        ASSERT_TRUE(grid->exportStillImage());
    }
    // Each file holds its own picture: brighter luma, brighter pixels.
    const std::string names[] = {stem + ".jpg", stem + " (2).jpg", stem + " (3).jpg"};
    int last = -1;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const auto rgb = media_probe::decode_raw(name, "rgb24");
        ASSERT_GE(rgb.size(), 3u);
        const int sum = rgb[0] + rgb[1] + rgb[2];
        EXPECT_GT(sum, last + 60);
        last = sum;
    }

    // Two movies of the held picture: each keeps its own frames.
    for (int frames : {3, 7}) {
        ASSERT_TRUE(grid->exportMovingImage(true));
        for (int i = 0; i < frames; ++i) {
            Picture p(64, 48, 0, 200, 40);
            grid->tile(2)->drawFrame(&p.s);
        }
        // The next movie starts while this one is finished on its own thread.
        grid->exportMovingImage(false);
    }
    grid->waitExportsFinished();
    EXPECT_EQ(media_probe::frame_count(stem + ".mov"), 3);
    EXPECT_EQ(media_probe::frame_count(stem + " (2).mov"), 7);
}

}  // namespace

namespace {

// A movie whose end cannot be written is kept as "<name>.incomplete.mov": the stop names
// it once (the status bar), the teardown in the log.
TEST_F(GridExport, UnfinishedMovieIsKeptUnderAnIncompleteName) {
    WriterLog log;
    log.failClose = true;
    log.makeFile = true;
    grid->tile(2)->setExportWriterFactory(recording(&log));
    QSignalSpy failed(grid.get(), &RenderFrameView::exportFailed);
    const std::string stem = desktop() + "/Sh_op_10.0.0.7[6]_Dec 4, 2026 5:07:09 PM";
    auto record = [&] {
        ASSERT_TRUE(grid->exportMovingImage(true));
        for (int i = 0; i < 3; ++i) {
            Picture p(64, 48, 0, 80, 40);
            grid->tile(2)->drawFrame(&p.s);
        }
    };
    record();
    grid->exportMovingImage(false);
    grid->waitExportsFinished();
    EXPECT_EQ(log.writes.size(), 3u) << "the queued copies were written first";
    EXPECT_EQ(failed.size(), 0) << "told on the main thread, queued";
    QCoreApplication::processEvents();
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0][0].toString().toStdString(),
              "Sh_op_10.0.0.7[6]_Dec 4, 2026 5:07:09 PM.incomplete.mov");
    EXPECT_TRUE(std::filesystem::exists(stem + ".incomplete.mov"));
    EXPECT_FALSE(std::filesystem::exists(stem + ".mov"));
    EXPECT_FALSE(grid->isExportMovingImageStarted());

    // At teardown the line goes to the log; the name taken gets the next number.
    record();
    ::testing::internal::CaptureStderr();
    grid->stopAllExports();
    grid->waitExportsFinished();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find(stem + ".incomplete (2).mov"), std::string::npos) << logged;
    EXPECT_TRUE(std::filesystem::exists(stem + ".incomplete (2).mov"));
    QCoreApplication::processEvents();
    EXPECT_EQ(failed.size(), 1);
    EXPECT_FALSE(grid->isExportMovingImageStarted());
}

}  // namespace

namespace {

class GatedWriter : public i_export_movie {
  public:
    explicit GatedWriter(write_gate* gate) : gate_(gate) {}
    bool open(_EXPORT_MOV_PARAM*) override { return open_ = true; }
    bool close() override {
        if (open_) gate_->close();
        open_ = false;
        return true;
    }
    bool write(_EXPORT_MOV_FRAME* f) override {
        gate_->write(*f);
        return open_;
    }
    bool hold(int64_t frames) override {
        gate_->hold(frames);
        return open_;
    }
    bool is_open() override { return open_; }

  private:
    write_gate* gate_;
    bool open_ = false;
};

struct GridMovie : GridExport {
    write_gate gate;
    void SetUp() override {
        GridExport::SetUp();
        grid->tile(2)->setExportWriterFactory(
            [g = &gate] { return std::make_unique<GatedWriter>(g); });
    }
    // A picture routed as slot 2's decode worker routes it.
    void route(uint8_t luma, int64_t interval) {
        Picture p(64, 48, 0, luma, interval);
        p.s.user = site.get();
        p.s.channel = 5;
        grid->drawFrame(&p.s);
    }
    // While a write is held: the decode worker is done with its pictures (`routed`), and
    // neither the draw lock nor the tile's paint lock is held for the encoder.
    void expectRoutedWithTheLocksFree(const std::atomic<bool>& routed) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!routed && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(routed) << "the routes waited for the encoder";
        const bool drawFree = grid->drawMutex().try_lock();
        if (drawFree) grid->drawMutex().unlock();
        const bool paintFree = grid->tile(2)->paintMutex().try_lock();
        if (paintFree) grid->tile(2)->paintMutex().unlock();
        EXPECT_TRUE(drawFree) << "the draw lock is held while a copy is encoded";
        EXPECT_TRUE(paintFree) << "the tile's paint lock is held while a copy is encoded";
    }
};

// After a gap one arrival writes up to 50 copies; they are encoded on the export's own
// thread, so that the other channels' routes and this tile's paints do not wait for them.
TEST_F(GridMovie, RepeatsAfterAGapAreEncodedOutsideTheGridsLocks) {
    gate.hold_from = 1;  // the first arrival's write passes, the gap's copies wait
    ASSERT_TRUE(grid->exportMovingImage(true));
    std::atomic<bool> routed{false};
    const std::thread::id mainThread = std::this_thread::get_id();
    std::thread::id decodeWorker;
    std::thread worker([&] {
        decodeWorker = std::this_thread::get_id();
        route(90, 40);
        route(100, 3600000);
        route(110, 40);
        routed = true;
    });
    ASSERT_TRUE(gate.wait_entered()) << "no copy of the gap was written";
    expectRoutedWithTheLocksFree(routed);
    gate.release();
    worker.join();
    grid->exportMovingImage(false);
    grid->waitExportsFinished();

    // In arrival order: the held picture once, the gap's picture 50 times, then the next.
    std::vector<uint8_t> want{80};
    want.insert(want.end(), 50, 90);
    want.push_back(100);
    EXPECT_EQ(gate.lumas, want);
    EXPECT_EQ(gate.calls.back(), 'c');
    for (const std::thread::id& t : gate.threads) {
        EXPECT_EQ(t, gate.threads.front()) << "one thread writes";
        EXPECT_NE(t, decodeWorker);
        EXPECT_NE(t, mainThread);
    }
}

// While the encoder is behind, arrivals beyond the 8 copies waiting do not wait for it under
// the grid's locks: each adds its count to the newest copy waiting, and what is more than
// 4 s (100 frames) behind is held rather than encoded, so the movie keeps every frame time
// routed, in order, and only the pictures after that copy are left out.
TEST_F(GridMovie, ArrivalsBeyondAFullQueueNeitherWaitNorShortenTheMovie) {
    gate.hold_from = 1;
    ASSERT_TRUE(grid->exportMovingImage(true));
    route(90, 40);
    grid->tile(2)->waitExportWritten();
    route(100, 3600000);
    ASSERT_TRUE(gate.wait_entered()) << "the gap's copies are not being written";
    // Each arrival writes the picture before it (interval / 40) times, at most 50 (a
    // longer gap carries nothing).
    struct Arrival {
        int64_t interval;
        int copies;
    } arrivals[] = {
        {40, 1}, {80, 2},  {120, 3}, {40, 1}, {80, 2},    {120, 3},      {40, 1},
        {80, 2}, {160, 4}, {200, 5}, {40, 1}, {2000, 50}, {3600000, 50}, {80, 2},
    };
    std::atomic<bool> routed{false};
    std::thread worker([&] {
        uint8_t luma = 100;
        for (const Arrival& a : arrivals) route(luma += 10, a.interval);
        routed = true;
    });
    expectRoutedWithTheLocksFree(routed);
    gate.release();
    worker.join();
    grid->exportMovingImage(false);
    grid->waitExportsFinished();

    size_t routedCopies = 1 + 50;
    for (const Arrival& a : arrivals) routedCopies += size_t(a.copies);
    // The gap's picture is being written; the next 8 pictures wait, each with its own
    // count, and the eighth (170) takes the counts of those after it.
    std::vector<uint8_t> want{80};
    want.insert(want.end(), 50, 90);
    int newest = 0;
    for (size_t i = 7; i < std::size(arrivals); ++i) newest += arrivals[i].copies;
    for (size_t i = 0; i < 8; ++i) {
        const int copies = i < 7 ? arrivals[i].copies : newest;
        want.insert(want.end(), size_t(copies), uint8_t(100 + 10 * i));
    }
    EXPECT_EQ(gate.shown.size(), routedCopies);
    EXPECT_EQ(gate.shown, want);
    // Encoded: the first picture, then the gap's copies and the rest up to 100 behind.
    EXPECT_EQ(gate.lumas.size(), 1u + 100u);
    EXPECT_EQ(gate.calls, std::string(101, 'w') + "hc");
}

// A stop and every teardown write the copies already queued before the movie's end: a stop
// or a stop of all on the movie's own thread, the grid's destruction before it goes.
TEST_F(GridMovie, StopAndTeardownWriteTheQueuedCopies) {
    struct Case {
        const char* name;
        std::function<void(GridMovie&)> end;
    } cases[] = {
        {"stop",
         [](GridMovie& t) {
             t.grid->exportMovingImage(false);
             t.grid->waitExportsFinished();
         }},
        {"stop all",
         [](GridMovie& t) {
             t.grid->stopAllExports();
             t.grid->waitExportsFinished();
         }},
        {"the grid destroyed", [](GridMovie& t) { t.grid.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_gate fresh;  // each case its own, and a new grid
        write_gate& gate = fresh;
        grid = std::make_unique<RenderFrameView>();
        grid->setMapArray(&map);
        grid->setFocusNo(2);
        grid->tile(2)->setExportWriterFactory(
            [g = &gate] { return std::make_unique<GatedWriter>(g); });
        Picture held(64, 48);
        grid->tile(2)->drawFrame(&held.s);
        gate.hold_from = 1;
        ASSERT_TRUE(grid->exportMovingImage(true));
        route(90, 40);
        grid->tile(2)->waitExportWritten();
        route(100, 3600000);
        route(110, 3600000);
        ASSERT_TRUE(gate.wait_entered());
        // Opened while the end waits for the copies (if it is quicker, the end finds
        // them written, and the counts below hold all the same).
        std::thread opener([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            gate.release();
        });
        c.end(*this);
        opener.join();
        EXPECT_EQ(gate.lumas.size(), 1u + 50u + 50u);
        EXPECT_EQ(gate.calls, std::string(101, 'w') + "c");
        grid.reset();
    }
}

}  // namespace
