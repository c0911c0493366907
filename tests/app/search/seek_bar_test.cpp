// The time table's seek bar: pointer positions to minutes and minutes to the thumb, against
// an independent single-precision reference, and its press, drag, release and pause rules.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QSignalSpy>
#include <cstdio>
#include <sstream>

#include "app/document/notifications.h"
#include "app/search/time_table_frame_view.h"
#include "support/mouse_events.h"
#include "support/qt_app.h"

namespace {

constexpr int kBarHeight = 120;

struct SeekBar : ::testing::Test {
    // The bar fills its holder, which renders it as it is seen in a window.
    std::unique_ptr<QWidget> holder;
    TimeTableFrameView* bar = nullptr;
    std::vector<std::function<void()>> timers;  // pending pauses, fired by hand

    void make(int width) {
        ensureQtApp();
        holder = std::make_unique<QWidget>();
        holder->resize(width, kBarHeight);
        bar = new TimeTableFrameView(holder.get());
        bar->setGeometry(0, 0, width, kBarHeight);
        bar->setTimerStarter([this](TimeTableFrameView*, int ms, std::function<void()> fire) {
            EXPECT_EQ(ms, 3000);
            timers.push_back(std::move(fire));
        });
    }
    void mouse(QEvent::Type type, double x) { sendMouse(bar, type, QPointF(x, 50)); }
    void press(double x) { mouse(QEvent::MouseButtonPress, x); }
    void drag(double x) { mouse(QEvent::MouseMove, x); }
    void release(double x) { mouse(QEvent::MouseButtonRelease, x); }
    void resizeTo(int width) {
        holder->resize(width, kBarHeight);
        bar->setGeometry(0, 0, width, kBarHeight);
    }
    // The bar as it is seen: rendered through its holder.
    QImage seen() const {
        QImage image(bar->size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        holder->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
    // Press inside the span, drag and release at x: the minute the bar took.
    int64_t dropAt(double x) {
        press(bar->width() / 2.0);
        drag(x);
        release(x);
        bar->checkUI();
        return bar->seekTime();
    }
};

struct Reference {
    std::vector<std::tuple<int, double, int64_t>> minutes;
    std::vector<std::tuple<int, float, float>> thumbs;
};

const QColor kIndicatorOrange = QColor::fromRgbF(0.953f, 0.363f, 0.137f);

// The columns of the indicator line, in its rows.
std::vector<int> indicatorColumns(const QImage& image) {
    std::vector<int> columns;
    for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, kBarHeight - 34) == kIndicatorOrange.rgba()) columns.push_back(x);
    return columns;
}

const Reference& reference() {
    static const Reference ref = [] {
        Reference r;
        const std::string command =
            std::string("python3 ") + RC_SOURCE_DIR + "/tests/app/fixtures/seek_bar_reference.py";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return r;
        char line[128];
        while (std::fgets(line, sizeof line, pipe)) {
            std::istringstream in(line);
            std::string kind;
            int w = 0;
            in >> kind >> w;
            if (kind == "minute") {
                double x;
                int64_t m;
                in >> x >> m;
                r.minutes.emplace_back(w, x, m);
            } else {
                float v, x;
                in >> v >> x;
                r.thumbs.emplace_back(w, v, x);
            }
        }
        pclose(pipe);
        return r;
    }();
    return ref;
}

}  // namespace

TEST_F(SeekBar, PointerPositionsOnA527WideBar) {
    make(527);
    const struct {
        double x;
        int64_t minute;
    } cases[] = {{20, 0}, {31, 0}, {271, 720}, {300.5, 807}, {511, 1439}, {600, 1439}};
    for (const auto& c : cases) EXPECT_EQ(dropAt(c.x), c.minute) << c.x;
    // The right end is held at the bar's end, not past it.
    EXPECT_FLOAT_EQ(bar->thumbX(), 511.0f);
}

TEST_F(SeekBar, APressBesideTheSpanStartsNoDrag) {
    make(527);
    QSignalSpy seeks(&NotificationCenter::defaultCenter(), &NotificationCenter::TIMETABLESEEK);
    bar->setMinValue(90.0f);
    for (double x : {30.5, 20.0, 511.5, 520.0}) {
        press(x);
        EXPECT_FALSE(bar->dragged()) << x;
        drag(300);
        release(300);
    }
    EXPECT_EQ(seeks.count(), 0);
    EXPECT_FLOAT_EQ(bar->thumbX(), 61.0f);
    for (double x : {31.0, 511.0}) {
        press(x);
        EXPECT_TRUE(bar->dragged()) << x;
        release(x);
        bar->checkUI();
    }
    EXPECT_EQ(seeks.count(), 2);
}

TEST_F(SeekBar, MinuteNinetyPaintsTheIndicatorAtColumn61) {
    make(527);
    bar->setMinValue(90.0f);
    EXPECT_EQ(bar->seekTime(), 90);
    const QImage image = seen();
    // Two pixels wide, centred on x = 61.
    EXPECT_EQ(indicatorColumns(image), (std::vector<int>{60, 61}));
    // The thumb (its grey background) sits above it on the same centre.
    EXPECT_NE(image.pixelColor(61, kBarHeight - 93 + 9).alpha(), 0);
    EXPECT_EQ(image.pixelColor(61, kBarHeight - 93 + 11).alpha(), 0);
}

TEST_F(SeekBar, SweepAgreesWithTheSinglePrecisionReference) {
    const Reference& ref = reference();
    ASSERT_GT(ref.minutes.size(), 10000u);
    ASSERT_GT(ref.thumbs.size(), 1000u);
    int width = 0;
    size_t wrong = 0;
    for (const auto& [w, x, minute] : ref.minutes) {
        if (w != width) make(width = w);
        if (dropAt(x) != minute && ++wrong < 10)
            ADD_FAILURE() << "width " << w << " x " << x << ": " << bar->seekTime() << " not "
                          << minute;
    }
    width = 0;
    for (const auto& [w, v, x] : ref.thumbs) {
        if (w != width) make(width = w);
        bar->setMinValue(v);
        if (bar->thumbX() != x && ++wrong < 20)
            ADD_FAILURE() << "width " << w << " minute " << v << ": " << bar->thumbX() << " not "
                          << x;
    }
    EXPECT_EQ(wrong, 0u);
}

TEST_F(SeekBar, AResizedBarDrawsTheThumbAtItsMinuteForTheNewWidth) {
    const Reference& ref = reference();
    auto referenceX = [&](int w, int64_t minute) {
        for (const auto& [rw, v, x] : ref.thumbs)
            if (rw == w && static_cast<int64_t>(v) == minute) return x;
        ADD_FAILURE() << "no reference for width " << w << " minute " << minute;
        return 0.0f;
    };
    // A pointer position at width w that the reference reads as `minute`.
    auto pointerFor = [&](int w, int64_t minute) {
        for (const auto& [rw, x, m] : ref.minutes)
            if (rw == w && m == minute) return x;
        ADD_FAILURE() << "no pointer for width " << w << " minute " << minute;
        return 0.0;
    };
    // Widths and minutes of the reference's sweep: widths 120 + 53k, minutes 7k.
    const struct {
        int from, to;
        int64_t minute;
        bool dropped;  // placed by a drag and release instead of the play clock
    } cases[] = {
        {279, 597, 406, false}, {1339, 173, 1435, false}, {544, 1286, 707, false},
        {385, 385, 63, false},  {173, 1339, 1435, false}, {650, 226, 0, false},
        {1392, 756, 812, true}, {1339, 332, 203, true},
    };
    for (const auto& c : cases) {
        make(c.from);
        holder->show();  // a hidden widget hears of its resize only when shown
        if (c.dropped) {
            ASSERT_EQ(dropAt(pointerFor(c.from, c.minute)), c.minute);
            bar->setInputEnabled(false);  // the pause after a seek: the clock moves nothing
        } else {
            bar->setMinValue(static_cast<float>(c.minute));
        }
        resizeTo(c.to);
        const float want = referenceX(c.to, c.minute);
        EXPECT_EQ(bar->thumbX(), want) << c.from << " to " << c.to << " minute " << c.minute;
        // Drawn there: the two-pixel indicator centred on it, the thumb's band above it.
        const QImage image = seen();
        const std::vector<int> columns = indicatorColumns(image);
        ASSERT_EQ(columns.size(), 2u) << c.from << " to " << c.to << " minute " << c.minute;
        EXPECT_EQ(columns[1], columns[0] + 1);
        EXPECT_LE(std::abs(columns[0] + 1 - want), 0.5f)
            << c.from << " to " << c.to << " minute " << c.minute << " drawn at " << columns[0];
        EXPECT_NE(image.pixelColor(columns[1], kBarHeight - 93).alpha(), 0);
    }
}

TEST_F(SeekBar, AReleaseSeeksOnceThenPausesUntilTheTimer) {
    make(527);
    QSignalSpy seeks(&NotificationCenter::defaultCenter(), &NotificationCenter::TIMETABLESEEK);
    press(100);
    EXPECT_TRUE(bar->dragged());
    bar->setMinValue(600.0f);  // the play clock does not move a dragged thumb
    EXPECT_NE(bar->seekTime(), 600);
    drag(200);
    release(271);
    ASSERT_EQ(seeks.count(), 1);
    EXPECT_EQ(seeks.at(0).at(0).value<QObject*>(), bar);
    EXPECT_EQ(bar->seekTime(), 720);
    EXPECT_FALSE(bar->dragged());
    EXPECT_FALSE(bar->isInputEnabled());
    bar->setMinValue(90.0f);
    EXPECT_EQ(bar->seekTime(), 720);
    ASSERT_EQ(timers.size(), 1u);
    timers[0]();
    EXPECT_TRUE(bar->isInputEnabled());
    bar->setMinValue(90.0f);
    EXPECT_EQ(bar->seekTime(), 90);
}

TEST_F(SeekBar, WhileOffNothingMovesOrIsPostedAndTheThumbIsNotFrozen) {
    make(527);
    QSignalSpy seeks(&NotificationCenter::defaultCenter(), &NotificationCenter::TIMETABLESEEK);
    bar->setMinValue(90.0f);
    bar->setInputEnabled(false);
    press(300);
    EXPECT_TRUE(bar->dragged());  // a press registers while off
    drag(400);
    release(400);
    EXPECT_EQ(seeks.count(), 0);
    EXPECT_EQ(bar->seekTime(), 90);
    EXPECT_FLOAT_EQ(bar->thumbX(), 61.0f);
    EXPECT_TRUE(timers.empty());
    // The release cleared the drag, so once on the thumb follows the clock again.
    EXPECT_FALSE(bar->dragged());
    bar->setInputEnabled(true);
    bar->setMinValue(720.0f);
    EXPECT_EQ(bar->seekTime(), 720);
    EXPECT_FLOAT_EQ(bar->thumbX(), 271.0f);
}

TEST_F(SeekBar, TwoReleasesLeaveTwoTimersAndLeavingEndsADrag) {
    make(527);
    press(100);
    release(100);
    press(150);  // paused: pressed, but the drag does not move
    drag(150);
    release(150);
    bar->setInputEnabled(true);
    press(200);
    release(200);
    EXPECT_EQ(timers.size(), 2u);  // the earlier one is not cancelled
    press(300);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(bar, &leave);
    EXPECT_FALSE(bar->dragged());
}
