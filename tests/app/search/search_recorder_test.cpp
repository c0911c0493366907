// Search mode end to end on the offscreen platform: the document over real talvex sites and
// the fake talvex recorder with a scripted calendar. The one-second check is run by the test.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTableView>
#include <QTextCharFormat>
#include <QThreadPool>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "app/document/main_document.h"
#include "app/grid/render_frame_view.h"
#include "app/grid/render_view.h"
#include "app/search/month_calendar.h"
#include "app/search/ptz_button_view.h"
#include "app/search/time_table_contents_view.h"
#include "app/search/time_table_frame_view.h"
#include "app/search/time_table_panel.h"
#include "core/factories.h"
#include "support/device_pixels.h"
#include "support/mouse_events.h"
#include "support/peer_process.h"
#include "support/qt_app.h"
#include "talvex/c_talvex_network_site.h"
#include "talvex/talvex_kinds.h"

namespace {

constexpr char kRecorderConfig[] = R"({
  "months": {"202603": [1, 3]},
  "days": {"20260301": [[0, 600, 660, 1], [1, 0, 120, 8]], "20260303": [[0, 120, 240, 4]]},
  "range": [[2026, 3, 1, 0, 0, 0], [2026, 3, 3, 23, 59, 59]],
  "colours": {"0": "0xff0000", "1": "0x00ff00"},
  "dvr": {"ptz_mask": 15, "signal_type": 1, "frame_values": [1, 2, 3], "channel_count": 16,
          "model": 2}})";
constexpr int kWaitSteps = 500;  // of 20 ms: answers arrive within 10 s even under ASan
constexpr std::chrono::seconds kLogWait{10};

// A repeat timer on a QTimer that counts the live ones.
struct CountedTimer : RepeatTimer {
    static inline int alive = 0;
    QTimer timer;
    CountedTimer(int ms, std::function<void()> tick) {
        ++alive;
        QObject::connect(&timer, &QTimer::timeout, std::move(tick));
        timer.start(ms);
    }
    ~CountedTimer() override { --alive; }
};

struct SearchRecorder : ::testing::Test {
    std::unique_ptr<peer_process> recorder;
    std::unique_ptr<MainDocument> doc;
    SiteInfoPtr site;

    void SetUp() override {
        ensureQtApp();
        register_talvex_kinds();
        SiteInfo::setRepeatTimerFactory([](int ms, std::function<void()> tick) {
            return std::make_unique<CountedTimer>(ms, std::move(tick));
        });
        recorder = std::make_unique<peer_process>("talvex_recorder.py",
                                                  talvex_recorder_args(kRecorderConfig));
        site = SiteInfo::create();
        site->setSiteName("recorder");
        site->setSiteIP("127.0.0.1");
        site->setSitePort(recorder->port());
        site->setChString("1-2");
        site->setModel("Varlo480/960");
        site->getModelNumber();
        MainDocument::Options options;
        options.sites = {site};
        options.startTimer = false;
        doc = std::make_unique<MainDocument>(std::move(options));
        // Wide enough that a minute of the seek bar is more than a pixel.
        doc->resize(2600, 900);
        doc->show();
    }
    void TearDown() override {
        doc.reset();
        QThreadPool::globalInstance()->waitForDone();
        SiteInfo::setRepeatTimerFactory({});
    }

    RenderFrameView& grid() { return *doc->renderFrame(); }
    SiteInfo* record() { return doc->mapArray()[0].site.get(); }
    // Runs events and the one-second check until `done`.
    bool until(const std::function<bool()>& done) {
        for (int step = 0; step < kWaitSteps; ++step) {
            QCoreApplication::processEvents();
            doc->checkUI();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    bool answered() {
        return until([this] { return record() && !record()->isWaitingPacket(); });
    }
    void connect(int mode) {
        doc->findSlectedMode(mode);
        doc->monthCalendar()->setSelectedDate(QDate(2026, 3, 1));
        doc->playTime()->setTime(QTime(10, 0, 0));
        doc->connectMenuButton()->setEnabled(true);
        doc->tryConnect(DropTarget{site, nullptr});
    }
    std::vector<log_line> plays() const { return recorder->requests("search_play"); }
    // Waits for the n-th search_play (1-based) and returns it.
    log_line play(size_t n) {
        EXPECT_TRUE(recorder->wait_for_request("search_play", n, std::chrono::seconds(10)));
        const auto all = plays();
        return all.size() >= n ? all[n - 1] : log_line("{}");
    }
    std::string speedText() const { return doc->curSpeedText()->text().toStdString(); }
    QString tileTime() { return grid().tile(0)->timeString().value_or(QString()); }
    void mouse(QWidget* w, QEvent::Type type, QPointF at) { sendMouse(w, type, at); }
};

QColor rgb255(int r, int g, int b) {
    return QColor::fromRgbF(r / 255.0f, g / 255.0f, b / 255.0f);
}

// A real talvex site that counts the playback commands the main thread gives it (play,
// seek, pause): what the document's controls send, apart from the site's own threads.
class WatchedSite : public c_talvex_network_site {
  public:
    explicit WatchedSite(std::thread::id main) : main_(main) {}
    std::shared_ptr<std::atomic<int>> commands() const { return commands_; }
    void search_play(int type, int speed, int date, int time, bool dst) override {
        count();
        c_talvex_network_site::search_play(type, speed, date, time, dst);
    }
    void seek(int date, int time, bool dst) override {
        count();
        c_talvex_network_site::seek(date, time, dst);
    }
    void pause_display(bool pause, int channel, bool flush) override {
        count();
        c_talvex_network_site::pause_display(pause, channel, flush);
    }

  private:
    void count() {
        if (std::this_thread::get_id() == main_) ++*commands_;
    }
    std::thread::id main_;
    std::shared_ptr<std::atomic<int>> commands_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace

TEST_F(SearchRecorder, PlaysSeeksAndChangesDaysAgainstTheRecorder) {
    connect(1);
    ASSERT_TRUE(until([this] { return grid().tile(0)->hasPicture(); }));
    ASSERT_TRUE(answered());

    // The recorded days are highlighted, the day's bars drawn.
    MonthCalendar* calendar = doc->monthCalendar();
    ASSERT_TRUE(until([&] { return doc->eventArray().size() == 2; }));
    EXPECT_EQ(doc->eventArray()[0].eventDate(), QDate(2026, 3, 1));
    EXPECT_EQ(doc->eventArray()[1].eventDate(), QDate(2026, 3, 3));
    TimeTableContentsView* table = doc->timeTableContents();
    ASSERT_TRUE(until([&] { return table->contents()[600] != 0; }));
    QCoreApplication::processEvents();
    const QImage bars = table->grab().toImage();
    const double cw = (table->width() - 31) / 24.0;
    auto barAt = [&](int row, int minute) {
        return pixelAt(bars, static_cast<int>(31 + minute * cw / 60 + cw / 120), 17 * row + 8);
    };
    EXPECT_EQ(barAt(0, 630).rgb(), rgb255(224, 193, 7).rgb());
    EXPECT_EQ(barAt(1, 60).rgb(), rgb255(103, 204, 50).rgb());
    EXPECT_EQ(barAt(0, 700).rgb(), QColor(Qt::white).rgb());
    auto* days = calendar->findChild<QTableView*>();
    ASSERT_TRUE(days);
    const QImage dayCells = days->viewport()->grab().toImage();
    // 1 March is the selected day, drawn as selected; 3 March in the highlight, 2 March not.
    std::map<int, bool> orange;
    for (int r = 1; r < 3; ++r)
        for (int c = 0; c < days->model()->columnCount(); ++c) {
            const QModelIndex index = days->model()->index(r, c);
            const int day = days->model()->data(index).toInt();
            const QColor at = pixelAt(dayCells, days->visualRect(index).topLeft() + QPoint(2, 2));
            if (day == 2 || day == 3)
                orange[day] = at.red() > 200 && at.green() < 130 && at.blue() < 90;
        }
    EXPECT_EQ(orange, (std::map<int, bool>{{2, false}, {3, true}}));

    // The play time advances.
    const QDateTime first = doc->curPlayTime()->dateTime();
    ASSERT_TRUE(until([&] { return doc->curPlayTime()->dateTime() > first.addSecs(1); }));
    EXPECT_EQ(doc->curPlayTime()->date(), QDate(2026, 3, 1));

    // The play buttons reach the recorder; the speed text follows.
    struct Step {
        int segment;
        int wireMode, speedClass;
        const char* text;
    };
    const Step steps[] = {
        {2, 2, 1, "x1"},  // backward
        {4, 1, 1, "x1"},  // forward
        {5, 1, 1, "x2"},  // fast forward
        {5, 1, 1, "x4"}, {5, 1, 10, "x8"},
        {1, 1, 1, "x4"},  // fast backward slows forward play down
    };
    for (const Step& s : steps) {
        const size_t before = plays().size();
        doc->playControl()->button(s.segment)->setEnabled(true);
        doc->playControl()->button(s.segment)->click();
        const log_line sent = play(before + 1);
        EXPECT_EQ(sent.number("mode"), s.wireMode) << s.segment;
        EXPECT_EQ(sent.number("speed_class"), s.speedClass) << s.segment;
        EXPECT_EQ(sent.number("start_date"), 20260301) << s.segment;
        ASSERT_TRUE(answered());
        EXPECT_EQ(speedText(), s.text) << s.segment;
    }
    for (const auto& [segment, date, clock] :
         {std::tuple{0, 20260301, 0}, std::tuple{6, 20260303, 235949}}) {
        const size_t before = plays().size();
        doc->segPlayControlClicked(segment);
        const log_line sent = play(before + 1);
        EXPECT_EQ(sent.number("mode"), 1) << segment;
        EXPECT_EQ(sent.number("start_date"), date) << segment;
        EXPECT_EQ(sent.number("start_clock"), clock) << segment;
        ASSERT_TRUE(answered());
    }
    doc->gotoFirst();
    ASSERT_TRUE(answered());
    // Its pictures set the play clock, from which the next play and the seek below start;
    // a main thread quick to get there would start them from the last recording's day.
    ASSERT_TRUE(until([&] {
        int64_t date = 0, time = 0;
        record()->getCurPlayDate(&date, &time);
        return date == 20260301;
    }));
    const size_t beforePause = plays().size();
    doc->segPlayControlClicked(3);  // pause: the displays only
    ASSERT_TRUE(recorder->sync());
    EXPECT_EQ(plays().size(), beforePause);
    doc->playForward();
    ASSERT_TRUE(answered());

    // A drag on the seek bar to 10:05 seeks there and the picture's time jumps.
    TimeTableFrameView* bar = doc->timeTableFrameView();
    const float mw = TimeTableFrameView::hourWidth(bar->width()) / 60.0f;
    ASSERT_GT(mw, 1.02f);
    ASSERT_TRUE(until([&] { return bar->isInputEnabled(); }));
    const size_t beforeSeek = plays().size();
    const double x = 31 + (605 + 0.99) * mw;
    mouse(bar, QEvent::MouseButtonPress, {x - 40, 50});
    mouse(bar, QEvent::MouseMove, {x - 20, 50});
    mouse(bar, QEvent::MouseButtonRelease, {x, 50});
    const log_line seek = play(beforeSeek + 1);
    EXPECT_EQ(seek.number("start_date"), 20260301);
    EXPECT_EQ(seek.number("start_clock"), 100500);
    EXPECT_TRUE(until([&] { return tileTime().contains(QStringLiteral(" 10:05:")); }))
        << tileTime().toStdString();

    // Another recorded day: its table is asked for and playback seeks there.
    ASSERT_TRUE(answered());
    const size_t beforeDay = plays().size();
    ASSERT_TRUE(until([&] { return calendar->isInputEnabled(); }));
    QPoint third;
    for (int r = 1; r < 3; ++r)
        for (int c = 0; c < days->model()->columnCount(); ++c) {
            const QModelIndex index = days->model()->index(r, c);
            if (days->model()->data(index).toInt() == 3) third = days->visualRect(index).center();
        }
    QTest::mouseClick(days->viewport(), Qt::LeftButton, {}, third);
    EXPECT_EQ(calendar->currentMonthValue(), QDate(2026, 3, 3));
    EXPECT_TRUE(recorder->wait_for(
        [](const log_line& l) { return l.text("name") == "day_table" && l.number("day") == 3; }));
    EXPECT_EQ(play(beforeDay + 1).number("start_date"), 20260303);
    EXPECT_TRUE(until([&] { return table->contents()[130] == 4; }));
    EXPECT_EQ(table->contents()[600], 0);
}

// With the recorder slow to send the first picture of a new position, a command made in that
// window carries the position jumped to, not the one the last picture showed.
TEST_F(SearchRecorder, ACommandRightAfterAJumpCarriesTheJumpedToDate) {
    connect(1);  // 1 March, 10:00
    ASSERT_TRUE(until([this] { return grid().tile(0)->hasPicture(); }));
    ASSERT_TRUE(answered());
    ASSERT_TRUE(until([&] { return tileTime().startsWith(QStringLiteral("Mar 1, 2026")); }))
        << tileTime().toStdString();
    constexpr auto kHeld = std::chrono::seconds(2);
    recorder->control(R"({"op": "hold_first_picture", "ms": 2000})");
    ASSERT_TRUE(recorder->sync());

    // A seek to 3 March, then a drag on the seek bar before its first picture: on 3 March.
    doc->monthCalendar()->setSelectedDate(QDate(2026, 3, 3));
    doc->playTime()->setTime(QTime(12, 0, 0));
    size_t n = plays().size();
    auto jumped = std::chrono::steady_clock::now();
    doc->gotoTime();
    const log_line seek = play(n + 1);
    EXPECT_EQ(seek.number("start_date"), 20260303);
    EXPECT_EQ(seek.number("start_clock"), 120000);
    ASSERT_TRUE(answered());
    TimeTableFrameView* bar = doc->timeTableFrameView();
    const float mw = TimeTableFrameView::hourWidth(bar->width()) / 60.0f;
    ASSERT_TRUE(until([&] { return bar->isInputEnabled(); }));
    const double x = 31 + (605 + 0.99) * mw;
    mouse(bar, QEvent::MouseButtonPress, {x - 40, 50});
    mouse(bar, QEvent::MouseMove, {x - 20, 50});
    mouse(bar, QEvent::MouseButtonRelease, {x, 50});
    ASSERT_LT(std::chrono::steady_clock::now() - jumped, kHeld) << "not inside the held window";
    const log_line drag = play(n + 2);
    EXPECT_EQ(drag.number("start_date"), 20260303);
    EXPECT_EQ(drag.number("start_clock"), 100500);
    ASSERT_TRUE(answered());

    // The last recording, on 3 March, shown.
    doc->gotoLast();
    ASSERT_TRUE(answered());
    ASSERT_TRUE(until([&] { return tileTime().startsWith(QStringLiteral("Mar 3, 2026")); }))
        << tileTime().toStdString();

    // "First", then forward before its first picture: from 1 March.
    n = plays().size();
    jumped = std::chrono::steady_clock::now();
    doc->gotoFirst();
    EXPECT_EQ(play(n + 1).number("start_date"), 20260301);
    ASSERT_TRUE(answered());
    doc->playForward();
    ASSERT_LT(std::chrono::steady_clock::now() - jumped, kHeld) << "not inside the held window";
    const log_line forward = play(n + 2);
    EXPECT_EQ(forward.number("mode"), 1);
    EXPECT_EQ(forward.number("start_date"), 20260301);
    EXPECT_EQ(forward.number("start_clock"), 0);
}

TEST_F(SearchRecorder, AHeldPtzArrowStartsRepeatsAndStopsOnce) {
    connect(0);
    ASSERT_TRUE(
        until([this] { return grid().tile(0)->hasPicture() && doc->ptzButton(1)->isEnabled(); }));
    auto ptz = [this](int command) {
        int n = 0;
        for (const auto& l : recorder->requests("ptz"))
            if (l.number("ptz_command") == command) ++n;
        return n;
    };
    PTZButtonView* up = doc->ptzButton(1);
    const QPointF centre = QRectF(up->rect()).center();
    for (bool disableMidHold : {false, true}) {
        const int moves = ptz(1), stops = ptz(0);
        mouse(up, QEvent::MouseButtonPress, centre);
        // The start and at least one repeat.
        ASSERT_TRUE(until([&] { return ptz(1) >= moves + 2; }));
        EXPECT_EQ(CountedTimer::alive, 1);
        if (disableMidHold)
            up->setEnabled(false);
        else
            mouse(up, QEvent::MouseButtonRelease, centre);
        EXPECT_EQ(CountedTimer::alive, 0);
        // Counted once this round's preset, sent after the stop on the same connection, is
        // in the log (the last round's preset is there already).
        doc->presetCombo()->setCurrentIndex(7);
        const int presets = ptz(15);
        doc->gotoPreset();
        ASSERT_TRUE(recorder->wait_for_count(
            [](const log_line& l) {
                return l.text("name") == "ptz" && l.number("ptz_command") == 15;
            },
            static_cast<size_t>(presets) + 1, kLogWait));
        EXPECT_EQ(ptz(0), stops + 1) << disableMidHold;
        up->setEnabled(true);
    }
    EXPECT_EQ(recorder->requests("ptz").back().number("value"), 7);
}

// A recorder that goes away: the play, speed and seek controls of its tile stop sending to the
// closed site at once and are off from the next check; a connection to the recorder, back
// again, turns them on.
TEST_F(SearchRecorder, ALostRecorderTurnsThePlayControlsOffUntilItIsConnectedAgain) {
    const std::thread::id main = std::this_thread::get_id();
    SiteInfo::setSiteFactory({[main](int kind) -> i_site* {
                                  return kind == SITE_TALVEX_NETWORK ? new WatchedSite(main)
                                                                     : nullptr;
                              },
                              [](i_site* s) { release_site(&s); }});
    struct Restore {
        ~Restore() { SiteInfo::setSiteFactory({}); }
    } restore;
    // The command count of the focused record's site, kept beyond the site's life.
    auto commandsOfRecord = [this] {
        auto* watched = record() ? dynamic_cast<WatchedSite*>(record()->iSite()) : nullptr;
        return watched ? watched->commands() : nullptr;
    };
    TimeTableFrameView* bar = doc->timeTableFrameView();
    const auto playControls = [&] {
        std::vector<QWidget*> out{doc->speedBar(), doc->seekBar(), doc->seekGoButton(),
                                  doc->curPlayTime()};
        for (QAbstractButton* b : doc->playControl()->buttons()) out.push_back(b);
        return out;
    };
    const auto allEnabled = [&] {
        for (QWidget* w : playControls())
            if (!w->isEnabled()) return false;
        return bar->isInputEnabled();
    };
    const auto readyToPlay = [&] {
        return record() && !record()->isWaitingPacket() && grid().tile(0)->hasPicture() &&
               allEnabled();
    };
    // Every play, speed and seek control, as a person would use it; the seven play segments
    // last, since each turns the controls off until an answer.
    const auto useEveryControl = [&] {
        doc->speedBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        doc->seekBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
        doc->seekGoButton()->click();
        const double x = 31 + 300 * TimeTableFrameView::hourWidth(bar->width()) / 60.0;
        mouse(bar, QEvent::MouseButtonPress, {x - 20, 50});
        mouse(bar, QEvent::MouseMove, {x, 50});
        mouse(bar, QEvent::MouseButtonRelease, {x, 50});
        doc->playControl()->button(4)->click();
        for (int segment = 0; segment < 7; ++segment) doc->segPlayControlClicked(segment);
    };

    connect(1);
    ASSERT_TRUE(until(readyToPlay));
    const auto lostCommands = commandsOfRecord();
    ASSERT_TRUE(lostCommands);

    // The connection ends; the source reports the loss at once. No check has run since.
    recorder->control(R"({"op": "fault", "mode": "close"})");
    bool lost = false;
    for (int step = 0; step < kWaitSteps && !lost; ++step) {
        QCoreApplication::processEvents();
        lost = record()->needClose();
        if (!lost) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(lost);
    const int before = *lostCommands;
    useEveryControl();
    EXPECT_EQ(*lostCommands, before) << "commands reached the closed site";

    // The next check: every control is off, also once the tile's slot is emptied.
    doc->checkUI();
    EXPECT_FALSE(doc->mapArray()[0].site);
    for (int check = 0; check < 2; ++check) {
        for (QWidget* w : playControls())
            EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className() << " check " << check;
        EXPECT_FALSE(bar->isInputEnabled()) << check;
        doc->checkUI();
    }

    // Back again: a new connection turns them on, and a command reaches the recorder. That
    // command is the marker: everything used before it had its chance to be sent.
    connect(1);
    ASSERT_TRUE(until(readyToPlay));
    const auto newCommands = commandsOfRecord();
    ASSERT_TRUE(newCommands);
    ASSERT_NE(newCommands, lostCommands);
    const size_t plays = this->plays().size();
    doc->playControl()->button(4)->click();
    play(plays + 1);
    EXPECT_GT(*newCommands, 0);
    EXPECT_EQ(*lostCommands, before);
}
