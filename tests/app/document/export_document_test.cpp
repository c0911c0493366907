// The document's export and print commands over fake sites on a temporary Desktop: a
// movie follows its tile, the action shows the focused tile's movie, failures reach the
// status bar once and move no control, closing finishes every movie, and Print to File
// gives one page.
#include "support/export_document.h"

#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QPrinter>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>

#include "app/sitelist/site_list_outline_view.h"
#include "media/movie_writer.h"
#include "media/video_stream.h"
#include "support/device_pixels.h"
#include "support/media_probe.h"
#include "support/solid_picture.h"

// Where a control is in the window, as a failure names it.
inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

namespace {

// Fails the write with the given index; otherwise does nothing.
class FailingWriter : public i_export_movie {
  public:
    explicit FailingWriter(int failAt, bool failOpen = false)
        : failAt_(failAt), failOpen_(failOpen) {}
    bool open(_EXPORT_MOV_PARAM*) override { return open_ = !failOpen_; }
    bool close() override {
        open_ = false;
        return true;
    }
    bool write(_EXPORT_MOV_FRAME*) override { return open_ && writes_++ != failAt_; }
    bool hold(int64_t) override { return open_; }
    bool is_open() override { return open_; }

  private:
    int failAt_, writes_ = 0;
    bool failOpen_, open_ = false;
};

struct ExportDocument : ExportDocumentFixture {
    // A picture of `ch` (grey unless said: the red texts must show) straight into the grid, as the
    // site's decode worker routes it, and the copies it queued for a movie written.
    void deliver(int ch, int64_t interval, uint8_t y = 128, uint8_t u = 128, uint8_t v = 128) {
        SolidPicture p(64, 48, 0, y, u, v);
        _S_VIDEO_STREAM& pic = p.s;
        pic.channel = ch;
        pic.interval_ms = interval;
        pic.user = slot(ch).site.get();
        std::thread([&] { grid().drawFrame(&pic); }).join();
        grid().tile(ch)->waitExportWritten();
    }

    // A picture of whatever record and channel slot `s` shows.
    void deliverTo(int s, int64_t interval) {
        SolidPicture p(64, 48, 0, 128, 128, 128);
        p.s.channel = static_cast<int32_t>(slot(s).ch);
        p.s.interval_ms = interval;
        p.s.user = slot(s).site.get();
        std::thread([&] { grid().drawFrame(&p.s); }).join();
        grid().tile(s)->waitExportWritten();
    }

    void focusTile(int i) {
        grid().notify_selchanged(grid().tile(i));
        QCoreApplication::processEvents();
    }

    std::string desktopFile(int ch, const char* ext) const {
        return home.file("Desktop/Sh_op_10.0.0.7[" + std::to_string(ch + 1) +
                         "]_Dec 4, 2026 5:07:09 PM" + ext);
    }

    int redTextPixels(int tile) {
        const QImage image = grid().tile(tile)->grab().toImage();
        return countPixels(image, QRect(8, 3, 112, 27), [](QColor c) {
            return c.red() > 200 && c.green() < 60 && c.blue() < 60;
        });
    }
};

TEST_F(ExportDocument, StillIsWrittenInTheTilesColour) {
    deliver(2, 0, 81, 90, 240);
    focusTile(2);
    EXPECT_TRUE(doc->exportJpgMenuButton()->isEnabled());
    doc->exportJpgMenuButton()->trigger();
    const std::string path = desktopFile(2, ".jpg");
    ASSERT_TRUE(std::filesystem::exists(path));
    const auto rgb = media_probe::decode_raw(path, "rgb24");
    ASSERT_EQ(rgb.size(), 64u * 48u * 3u);
    // Y 81, U 90, V 240 is red.
    EXPECT_GT(rgb[0], 220);
    EXPECT_LT(rgb[1], 40);
    EXPECT_LT(rgb[2], 40);
    EXPECT_TRUE(doc->statusBar()->currentMessage().isEmpty()) << "success stays silent";
}

TEST_F(ExportDocument, MovieFollowsItsTileAndClosingFinishesIt) {
    for (int ch : {2, 5}) deliver(ch, 0);
    focusTile(2);
    QAction* movie = doc->exportAviMenuButton();
    ASSERT_TRUE(movie->isEnabled());
    EXPECT_FALSE(movie->isChecked());
    movie->trigger();
    EXPECT_TRUE(grid().tile(2)->isExportMovingImageStarted());
    EXPECT_TRUE(movie->isChecked()) << "AVIExport selected";
    for (int i = 0; i < 10; ++i) deliver(2, 40);

    focusTile(5);
    EXPECT_FALSE(movie->isChecked());
    EXPECT_TRUE(grid().tile(2)->isExportMovingImageStarted());
    QCoreApplication::processEvents();
    EXPECT_GT(redTextPixels(2), 10) << "tile 2 still records";
    EXPECT_EQ(redTextPixels(5), 0);
    doc->exportAvi();  // a second movie, on tile 5
    EXPECT_TRUE(grid().tile(5)->isExportMovingImageStarted());
    EXPECT_TRUE(movie->isChecked());
    doc->exportAvi();  // stops tile 5 only
    EXPECT_FALSE(grid().tile(5)->isExportMovingImageStarted());
    EXPECT_TRUE(grid().tile(2)->isExportMovingImageStarted());
    for (int i = 0; i < 10; ++i) deliver(2, 40);

    doc->close();
    EXPECT_FALSE(grid().tile(2)->isExportMovingImageStarted());
    const std::string path = desktopFile(2, ".mov");
    // The held picture at the start, then one per 40 ms arrival but the last.
    EXPECT_EQ(media_probe::frame_count(path), 20);
    const double duration = std::atof(media_probe::format_entry(path, "duration").c_str());
    EXPECT_NEAR(duration, 20 / 25.0, 1 / 25.0);
}

TEST_F(ExportDocument, FailuresPutOneLineInTheStatusBar) {
    deliver(2, 0);
    focusTile(2);
    QAction* movie = doc->exportAviMenuButton();

    // A write that fails mid-movie, on the decode worker.
    grid().tile(2)->setExportWriterFactory([] { return std::make_unique<FailingWriter>(3); });
    doc->exportAvi();
    ASSERT_TRUE(movie->isChecked());
    for (int i = 0; i < 6; ++i) deliver(2, 40);
    EXPECT_FALSE(grid().tile(2)->isExportMovingImageStarted());
    QCoreApplication::processEvents();
    EXPECT_EQ(doc->statusBar()->currentMessage().toStdString(),
              "Export failed: Sh_op_10.0.0.7[3]_Dec 4, 2026 5:07:09 PM.mov");
    EXPECT_FALSE(movie->isChecked());
    EXPECT_TRUE(movie->isEnabled());
    EXPECT_EQ(redTextPixels(2), 0) << "texts white again";

    // An open that fails.
    doc->statusBar()->clearMessage();
    grid().tile(2)->setExportWriterFactory(
        [] { return std::make_unique<FailingWriter>(-1, true); });
    doc->exportAvi();
    EXPECT_FALSE(movie->isChecked());
    EXPECT_EQ(doc->statusBar()->currentMessage().toStdString(),
              "Export failed: Sh_op_10.0.0.7[3]_Dec 4, 2026 5:07:09 PM.mov");

    // A Desktop that cannot be made.
    doc->statusBar()->clearMessage();
    std::filesystem::create_directories(home.file("config"));
    std::ofstream(home.file("blocker")) << "a file";
    std::ofstream(home.file("config/user-dirs.dirs"))
        << "XDG_DESKTOP_DIR=\"$HOME/blocker/Desktop\"\n";
    doc->exportJpg();
    EXPECT_TRUE(doc->statusBar()->currentMessage().startsWith("Export failed: "));
}

TEST_F(ExportDocument, AStatusMessageMovesNoControl) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(doc.get()));
    deliver(2, 0);
    focusTile(2);
    // What a person aims at: the left-hand controls, the bottom row and the grid, where
    // they are in the window.
    std::vector<std::pair<std::string, QWidget*>> controls{
        {"site list", doc->siteView()},     {"audio", doc->audioOnOff()},
        {"calendar", doc->eventCalendar()}, {"play time", doc->playTime()},
        {"camera", doc->ptzPanel()},        {"playback", doc->playbackPanel()},
        {"grid", doc->renderFrame()}};
    for (QToolButton* button : doc->findChildren<QToolButton*>())
        if (QStringList{"1", "4", "9", "16"}.contains(button->text()) && button->isVisible())
            controls.emplace_back("screen mode " + button->text().toStdString(), button);
    ASSERT_EQ(controls.size(), 11u);
    const auto settle = [] {
        for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
    };
    const auto places = [&] {
        std::vector<QRect> out;
        for (const auto& [name, widget] : controls)
            out.emplace_back(widget->mapTo(doc.get(), QPoint(0, 0)), widget->size());
        return out;
    };
    settle();
    const std::vector<QRect> before = places();
    const auto expectUnmoved = [&](const char* when) {
        settle();
        const std::vector<QRect> now = places();
        for (size_t i = 0; i < controls.size(); ++i)
            EXPECT_EQ(now[i], before[i]) << controls[i].first << " " << when;
    };

    // The first message of the window's life: a movie that cannot be opened.
    grid().tile(2)->setExportWriterFactory(
        [] { return std::make_unique<FailingWriter>(-1, true); });
    doc->exportAvi();
    settle();
    QStatusBar* bar = doc->statusBar();
    ASSERT_TRUE(bar->currentMessage().startsWith("Export failed: "));
    expectUnmoved("while the message shows");
    // It reads below everything else and covers no control.
    const QRect line(bar->mapTo(doc.get(), QPoint(0, 0)), bar->size());
    EXPECT_TRUE(bar->isVisible());
    EXPECT_GT(line.height(), bar->fontMetrics().height());
    EXPECT_EQ(line.bottom(), doc->rect().bottom());
    for (size_t i = 0; i < controls.size(); ++i)
        EXPECT_LT(before[i].bottom(), line.top()) << controls[i].first;

    bar->clearMessage();
    expectUnmoved("after the message went");
}

TEST_F(ExportDocument, PrintToFileGivesOnePage) {
    deliver(15 % 8, 0);
    focusTile(7);
    ASSERT_TRUE(doc->printMenuButton()->isEnabled());
    ASSERT_TRUE(doc->printOperation());
    EXPECT_NE(media_probe::run("pdfinfo " + media_probe::quoted(pdf)).find("Pages:           1"),
              std::string::npos);
    const std::string text = media_probe::run("pdftotext " + media_probe::quoted(pdf) + " -");
    EXPECT_NE(text.find("Sh/op"), std::string::npos) << text;
    EXPECT_NE(text.find("08"), std::string::npos) << text;
}

}  // namespace

namespace {

// A movie records one slot's stream: when the slot is given another record, emptied, or
// its recorder is lost, the movie ends with that stream's pictures only.
TEST_F(ExportDocument, MovieEndsWhenItsSlotNoLongerShowsItsStream) {
    auto other = entry("Yard", "10.0.0.8", 9000, "1");
    struct Case {
        const char* name;
        std::function<void(ExportDocument&)> change;
    } cases[] = {
        {"another record connected to the slot",
         [&](ExportDocument& t) {
             t.connectFrom(2, other);
             FakeSiteFactory::of(*t.slot(2).site)->logIn();
         }},
        {"the slot disconnected", [](ExportDocument& t) { t.doc->stop(); }},
        {"the recorder lost",
         [](ExportDocument& t) {
             t.siteOf(2)->deliverStatus(STATUS_KEEP_ALIVE, 0);
             t.doc->checkUI();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doc->stopAll();
        connectFrom(0, site);
        siteOf(0)->logIn();
        std::filesystem::remove_all(home.file("Desktop"));
        deliver(2, 0);
        focusTile(2);
        doc->exportAvi();
        ASSERT_TRUE(grid().tile(2)->isExportMovingImageStarted());
        for (int i = 0; i < 5; ++i) deliver(2, 40);
        c.change(*this);
        EXPECT_FALSE(grid().tile(2)->isExportMovingImageStarted());
        EXPECT_FALSE(doc->exportAviMenuButton()->isChecked());
        // Whatever the slot shows now is not appended.
        if (slot(2).site)
            for (int i = 0; i < 5; ++i) deliverTo(2, 40);
        QCoreApplication::processEvents();
        EXPECT_EQ(redTextPixels(2), 0) << "texts white";
        grid().waitExportsFinished();
        EXPECT_EQ(media_probe::frame_count(desktopFile(2, ".mov")), 5);
    }
}

}  // namespace

namespace {

// The disk fills while the trailer writes the movie's index: the stop says so in the status
// bar, and the file is kept as "<name>.incomplete.mov" for what it holds.
TEST_F(ExportDocument, MovieWhoseEndCannotBeWrittenIsReportedAndKept) {
    deliver(2, 0);
    focusTile(2);
    QAction* movie = doc->exportAviMenuButton();
    auto record = [&] {
        doc->exportAvi();
        ASSERT_TRUE(movie->isChecked());
        for (int i = 0; i < 20; ++i) deliver(2, 40);
    };
    // The same pictures make the same bytes: a whole movie shows where the index starts.
    record();
    doc->exportAvi();
    grid().waitExportsFinished();
    const std::string whole = desktopFile(2, ".mov");
    const long long index = media_probe::box_offset(whole, "moov");
    ASSERT_GT(index, 0);
    std::filesystem::remove(whole);

    record();
    {
        // In force while the movie's own thread writes its end.
        media_probe::file_size_limit limit(static_cast<rlim_t>(index + 8));
        doc->exportAvi();
        grid().waitExportsFinished();
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(movie->isChecked());
    EXPECT_EQ(doc->statusBar()->currentMessage().toStdString(),
              "Export failed: Sh_op_10.0.0.7[3]_Dec 4, 2026 5:07:09 PM.incomplete.mov");
    const std::string kept = desktopFile(2, ".incomplete.mov");
    EXPECT_TRUE(std::filesystem::exists(kept));
    EXPECT_EQ(std::filesystem::file_size(kept), static_cast<uintmax_t>(index + 8));
    EXPECT_FALSE(std::filesystem::exists(whole));
}

}  // namespace
