// A tile's exports with a movie writer that records its calls: repetition per arrival,
// signal types, sizes and conversions, file names on the Desktop, and failures.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QStandardPaths>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/grid/print_info.h"
#include "app/grid/render_frame_view.h"
#include "app/grid/render_view.h"
#include "media/export_movie.h"
#include "media/video_stream.h"
#include "support/media_probe.h"
#include "support/qt_app.h"
#include "support/solid_picture.h"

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
    bool failOpen = false;
    int failWriteAt = -1;  // index of the write that fails
};

// Records every call; reads every byte it would encode, so ASan sees an overread.
class RecordingWriter : public i_export_movie {
  public:
    explicit RecordingWriter(WriterLog* log) : log_(log) {}
    bool open(_EXPORT_MOV_PARAM* p) override {
        log_->opens.push_back(*p);
        open_ = !log_->failOpen;
        return open_;
    }
    void close() override {
        if (open_) ++log_->closes;
        open_ = false;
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
    bool is_open() override { return open_; }

  private:
    WriterLog* log_;
    bool open_ = false;
};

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
        tile->setExportWriter(std::make_unique<RecordingWriter>(&log));
    }
    void arrive(int64_t interval, int w = 64, int h = 48, int format = 0) {
        Picture p(w, h, format, 80, interval);
        tile->drawFrame(&p.s);
    }
    // A held picture, then an open export.
    void start(int w = 64, int h = 48, int format = 0) {
        arrive(0, w, h, format);
        ASSERT_TRUE(tile->startExportMovingImage("/tmp/unused.mov"));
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
        tile->setExportWriter(std::make_unique<RecordingWriter>(&log));
        start();
        for (int i = 0; i < c.arrivals; ++i) arrive(c.interval);
        EXPECT_EQ(log.writes.size(), c.writes);
        tile->stopExportMovingImage();
        EXPECT_EQ(log.closes, 1);
    }
    // What an hour-long gap left over is dropped, not carried.
    log = WriterLog();
    tile->setExportWriter(std::make_unique<RecordingWriter>(&log));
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
        tile->setExportWriter(std::make_unique<RecordingWriter>(&log));
        tile->setSignalType(t[0]);
        start();
        arrive(40);
        ASSERT_EQ(log.writes.size(), 1u);
        EXPECT_EQ(log.writes[0].signal_type, t[1]);
        EXPECT_EQ(log.writes[0].repeat, t[2]);
        tile->stopExportMovingImage();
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
    tile->stopExportMovingImage();

    // Odd sizes: the movie is even, the held odd picture is converted.
    log = WriterLog();
    tile->setExportWriter(std::make_unique<RecordingWriter>(&log));
    start(705, 481);
    EXPECT_EQ(log.opens[0].width, 704);
    EXPECT_EQ(log.opens[0].height, 480);
    arrive(40, 705, 481);
    ASSERT_EQ(log.writes.size(), 1u);
    EXPECT_EQ(log.writes[0].strides[0], 704);
    tile->stopExportMovingImage();

    // Full-range 4:2:2 at the movie size is brought to limited-range 4:2:0, in its own
    // colours: chroma c becomes 128 + (c - 128) * 224 / 255, luma 16 + l * 219 / 255.
    log = WriterLog();
    tile->setExportWriter(std::make_unique<RecordingWriter>(&log));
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

// The grid on a temporary Desktop: HOME and XDG_CONFIG_HOME point into a scratch folder.
struct GridExport : ::testing::Test {
    media_probe::scratch_dir home;
    SlotMap map;
    std::unique_ptr<RenderFrameView> grid;
    SiteInfoPtr site = SiteInfo::create();

    void SetUp() override {
        ensureQtApp();
        setenv("HOME", home.path.c_str(), 1);
        setenv("XDG_CONFIG_HOME", home.file("config").c_str(), 1);
        grid = std::make_unique<RenderFrameView>();
        grid->setMapArray(&map);
        site->setSiteName("Sh/op");
        site->setSiteIP("10.0.0.7");
        map[2] = MapInfo{site, 5};
        grid->setFocusNo(2);
        Picture p(64, 48);
        grid->tile(2)->drawFrame(&p.s);
    }
    void TearDown() override { grid.reset(); }
    std::string desktop() const { return home.file("Desktop"); }
};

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
    grid->tile(2)->setExportWriter(std::make_unique<RecordingWriter>(&log));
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
