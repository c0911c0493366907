// Recorded files end to end on the offscreen platform: the document opens a written
// recording (a solid colour per channel, one picture a second, two numbered segments)
// through the real file site and its segment-file source; the grid is read back as pixels.
// The one-second check is run by the test.
#include "app/grid/render_view.h"
#include "recordings/recordings_kinds.h"
#include "support/channel_colours.h"
#include "support/device_pixels.h"
#include "support/document_fixture.h"
#include "support/held_picture.h"
#include "support/thread_count.h"
#include "support/txf_fixture.h"
#include "talvex/talvex_kinds.h"

namespace {

constexpr int kWaitSteps = 750;  // of 20 ms: pictures arrive within 15 s even under ASan

// Twenty pictures a second apart per segment, a key frame every five: 10:00:00-19 and
// 10:01:00-19 on 29 February 2024, key frames at :00, :05, :10 and :15.
constexpr char kRecording[] = R"({"gop": 5, "clip_frames": 10, "channels": [
    {"channel": 0, "colour": "0xff0000"}, {"channel": 1, "colour": "0x00ff00"},
    {"channel": 2, "colour": "0x0000ff"}, {"channel": 3, "colour": "0xffff00"}],
  "segments": [
    {"name": "rec_00.TXF", "frames": 20, "interval_ms": 1000, "start": [2024, 2, 29, 10, 0, 0, 0]},
    {"name": "rec_01.TXF", "frames": 20, "interval_ms": 1000, "start": [2024, 2, 29, 10, 1, 0, 0]}]})";

// The tile text of a manifest time (local microseconds since 1970).
QString tileTime(int64_t local_us) {
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(local_us / 1000, Qt::UTC);
    const QDate d = t.date();
    const QTime c = t.time();
    return RenderView::timeText(d.year() * 10000 + d.month() * 100 + d.day(),
                                c.hour() * 10000 + c.minute() * 100 + c.second());
}

struct FilePlayback : ::testing::Test {
    std::unique_ptr<MainDocument> doc;
    int threadsBefore = 0;

    void SetUp() override {
        ensureQtApp();
        register_talvex_kinds();
        register_recordings_kinds();
        threadsBefore = baseline_thread_count();
        MainDocument::Options options;
        options.startTimer = false;
        doc = std::make_unique<MainDocument>(std::move(options));
        doc->resize(1200, 800);
        doc->show();
        grid().changeScreenModeWithMode(4, 0, 0);
    }
    void TearDown() override { doc.reset(); }

    RenderFrameView& grid() { return *doc->renderFrame(); }
    const MapInfo& slot(int i) const { return doc->mapArray()[static_cast<size_t>(i)]; }
    QColor centreOf(const QImage& image, int tile) {
        return pixelAt(image, grid().tile(tile)->geometry().center());
    }
    // Runs events, paints the grid and the one-second check until `done`.
    bool until(const std::function<bool(const QImage&)>& done) {
        for (int step = 0; step < kWaitSteps; ++step) {
            QCoreApplication::processEvents();
            const QImage image = grid().grab().toImage();
            doc->checkUI();
            if (done(image)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    QString timeOf(int tile) { return grid().tile(tile)->timeString().value_or(QString()); }
    QString statusOf(int tile) { return grid().tile(tile)->statusString().value_or(QString()); }
    // Closes the window and checks every thread the file site made has been joined.
    void closeAndCountThreads() {
        doc->close();
        doc.reset();
        EXPECT_EQ(thread_count(), threadsBefore);
    }
};

}  // namespace

TEST_F(FilePlayback, ARecordingPlaysOnItsTilesAndASeekShowsTheKeyFrameItFinds) {
    const txf_recording rec(kRecording);
    std::vector<QString> times[4];
    for (const auto& e : rec.video())
        if (e.channel >= 0 && e.channel < 4) times[e.channel].push_back(tileTime(e.local_us));
    auto recorded = [&](int ch, const QString& text) {
        return std::find(times[ch].begin(), times[ch].end(), text) != times[ch].end();
    };

    grid().setFocusNo(0);
    ASSERT_TRUE(doc->openRecordedFile(QString::fromStdString(rec.path("rec_00.TXF"))));
    for (int t = 0; t < 4; ++t) EXPECT_EQ(slot(t).ch, t);
    ASSERT_TRUE(until([&](const QImage& image) {
        for (int t = 0; t < 4; ++t)
            if (!near(centreOf(image, t), kColours[t]) || !recorded(t, timeOf(t))) return false;
        return true;
    })) << timeOf(0).toStdString();
    for (int t = 0; t < 4; ++t)
        EXPECT_TRUE(timeOf(t).startsWith("Feb 29, 2024 10:00:")) << timeOf(t).toStdString();

    // A path longer than a record holds changes nothing.
    SiteInfo* playing = slot(0).site.get();
    EXPECT_FALSE(doc->openRecordedFile("/" + QString(599, QChar('p'))));
    EXPECT_EQ(slot(0).site.get(), playing);

    // Into the second segment at 10:01:07. The search gives the first packet later than
    // that (10:01:08); each channel's first key frame from there (10:01:10) comes first,
    // not the next one (10:01:15).
    const int64_t target_us = rec.video()[0].local_us + (60 + 7) * 1000000LL;
    int64_t from = -1;
    for (const auto& e : rec.video())
        if (e.segment == 1 && e.local_us / 1000000 > target_us / 1000000 &&
            (from < 0 || e.offset < from))
            from = e.offset;
    QString key[4];
    for (const auto& e : rec.video())
        if (e.segment == 1 && e.key && e.offset >= from && e.channel < 4 &&
            key[e.channel].isEmpty())
            key[e.channel] = tileTime(e.local_us);
    ASSERT_EQ(key[0], tileTime(target_us + 3000000));
    // Read off the pictures as the tiles are given them: a paint may come after the next
    // picture on a loaded machine.
    slot(0).site->requestRandomSeekWithDate(20240229, 100107, true);
    QString first[4];
    ASSERT_TRUE(pollHeld(
        [&] {
            bool all = true;
            for (int t = 0; t < 4; ++t) {
                const QString now = heldTime(*grid().tile(t));
                if (first[t].isEmpty() && now.contains("10:01:")) first[t] = now;
                all = all && !first[t].isEmpty();
            }
            return all;
        },
        std::chrono::milliseconds(kWaitSteps * 20)));
    for (int t = 0; t < 4; ++t) EXPECT_EQ(first[t].toStdString(), key[t].toStdString()) << t;
    const QImage image = grid().grab().toImage();
    for (int t = 0; t < 4; ++t) EXPECT_TRUE(near(centreOf(image, t), kColours[t])) << t;

    closeAndCountThreads();
}

TEST_F(FilePlayback, AFileWithoutAValidHeaderSaysSoOnItsTiles) {
    temp_folder dir;
    const std::string path = dir.write("junk_00.TXF", std::vector<uint8_t>(8192, 'x'));
    ASSERT_TRUE(doc->openRecordedFile(QString::fromStdString(path)));
    const QString why = QStringLiteral("Search : Not a playable recording");
    ASSERT_TRUE(until([&](const QImage&) { return statusOf(0) == why; }))
        << statusOf(0).toStdString();
    // The one-second check empties the slots; the tiles keep why.
    ASSERT_TRUE(until([&](const QImage&) { return !slot(0).site; }));
    for (int t = 0; t < 16; ++t) EXPECT_EQ(statusOf(t), why) << t;
    closeAndCountThreads();
}
