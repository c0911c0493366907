// The document's playback, calendar and camera commands and its once-a-second refreshes,
// on fake sites: what reaches the site, what the controls show and which are enabled.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTextCharFormat>

#include "app/document/notifications.h"
#include "app/search/fzi_button.h"
#include "app/search/month_calendar.h"
#include "app/search/ptz_button_view.h"
#include "app/search/time_table_contents_view.h"
#include "app/search/time_table_frame_view.h"
#include "support/document_fixture.h"

namespace {

using Calls = std::vector<std::string>;

// Fixture for commands on one connected slot. Tests set the state that the fake reports (mode,
// speed, clock, masks), run a document command and compare the calls the fake recorded as strings.
// The raw pointer fake is set by connectSearch from slot 0 and owns nothing, so it may be used
// only while that slot keeps its record.
struct Playback : DocumentFixture {
    SiteInfoPtr site;
    FakeSite* fake = nullptr;

    // A search connection of CH. 03 in slot 0, logged in, playing 1 March 2026 13:45:10.
    void connectSearch(bool search = true) {
        site = entry("shop", "127.0.0.1", 9000, "1-4");
        open({site});
        // The document mode is chosen before connecting: 1 goes with a search connection, 0 with a
        // live one.
        doc->findSlectedMode(search ? 1 : 0);
        // Channel 2 counts from zero, so it is CH. 03, and the same 2 comes back in calls such as
        // pause_display(1,2,1) and ptz_command(2,3,1).
        connectFrom(0, site, 2);
        fake = siteOf(0);
        fake->setSearch(search);
        fake->logIn();
        // Day and time are plain integers, yyyymmdd and hhmmss, so leading zeros vanish: 08:09:10
        // is sent as 80910 and midnight as 0.
        fake->setPlayDateTime(20260301, 134510);
        // Drops whatever connecting and logging in recorded, so that a test sees the calls of its
        // own commands.
        fake->clearCalls();
    }
    // Sets the selected day, the page shown and the time picker together. Commands fall back on
    // the day and the picker when the site has no play clock, and the highlights depend on the
    // month shown.
    void showDay(QDate day, QTime clock = QTime(8, 9, 10)) {
        doc->monthCalendar()->setSelectedDate(day);
        doc->monthCalendar()->setCurrentPage(day.year(), day.month());
        doc->playTime()->setTime(clock);
    }
    Calls plays() const { return fake->callsStartingWith("search_play"); }
    Calls seeks() const { return fake->callsStartingWith("seek("); }
    std::string speedText() const { return doc->curSpeedText()->text().toStdString(); }
    // A day counts as highlighted when its format has a background brush. The map is sorted by
    // date, so the days come out in order. The month is dropped, so a highlight left behind on
    // another month also makes an "empty" check fail.
    std::vector<int> highlighted() const {
        std::vector<int> out;
        for (const auto& [day, format] : doc->monthCalendar()->dateTextFormat().toStdMap())
            if (format.background().style() != Qt::NoBrush) out.push_back(day.day());
        return out;
    }
};

enum class Command { FastForward, FastBackward };

}  // namespace

// The speeds form the row -8, -4, -2, 1, 2, 4, 8, where a negative number is a fraction: -2 reads
// x1/2. In mode 0 fast forward steps up the row and stops at 8. In mode 1 the steps swap, so fast
// forward from 1 sends -2 and slows the backward play. The mode sent is the one already playing.
TEST_F(Playback, FastCommandsWalkTheSpeedTableAndKeepTheDirection) {
    connectSearch();
    const struct {
        int mode, speed;
        Command command;
        const char* text;
        int sent;
    } cases[] = {
        {0, 1, Command::FastForward, "x2", 2},      {0, 2, Command::FastForward, "x4", 4},
        {0, 4, Command::FastForward, "x8", 8},      {0, 8, Command::FastForward, "x8", 8},
        {0, 1, Command::FastBackward, "x1/2", -2},  {0, -2, Command::FastBackward, "x1/4", -4},
        {0, -4, Command::FastBackward, "x1/8", -8}, {0, -8, Command::FastBackward, "x1/8", -8},
        {1, 1, Command::FastForward, "x1/2", -2},   {1, 1, Command::FastBackward, "x2", 2},
    };
    for (const auto& c : cases) {
        fake->setPlayMode(c.mode);
        fake->setSpeed(c.speed);
        fake->clearCalls();
        c.command == Command::FastForward ? doc->fastForward() : doc->fastBackward();
        const std::string want = "search_play(" + std::to_string(c.mode) + "," +
                                 std::to_string(c.sent) + ",20260301,134510,0)";
        EXPECT_EQ(plays(), Calls{want}) << c.mode << " " << c.speed;
        // The fake still reports the old speed after the command, so this text must come from the
        // step just taken and not from reading the site back.
        EXPECT_EQ(speedText(), c.text) << c.mode << " " << c.speed;
    }
}

TEST_F(Playback, FastCommandsAndTheSliderDoNothingWithoutAPlayingSpeed) {
    connectSearch();
    // Puts x2 on display as a marker. It differs from the site's own speed of 1, so any refresh or
    // step that slipped through below would change it.
    doc->refreshSpeedText(4);
    for (int mode : {-1, 4, 5}) {
        fake->setPlayMode(mode);
        fake->setSpeed(1);
        doc->fastForward();
        doc->fastBackward();
        EXPECT_TRUE(plays().empty()) << mode;
        EXPECT_EQ(speedText(), "x2") << mode;
    }
    fake->setPlayMode(-1);
    // Slider value 0 stands for x1/8 and the site's speed is 1. A text still at x2 shows that mode
    // -1 neither applies the slider nor refreshes from the site, unlike modes 4 and 5 in the next
    // test.
    doc->speedBarChange(0);
    EXPECT_EQ(speedText(), "x2");
    fake->setPlayMode(0);
    fake->setSpeed(255);  // not in the table
    doc->fastForward();
    doc->refreshSpeedBar();
    EXPECT_TRUE(plays().empty());
    EXPECT_EQ(speedText(), "x2");
    EXPECT_EQ(doc->speedBar()->value(), 4);
}

// The slider value is an index into the speed row: 0 is -8, 3 is 1 and 6 is 8. Values outside are
// clamped first, so 9 plays at 8 and -3 at -8. Unlike the fast commands, the slider uses the same
// row in both directions: value 1 sends -4 in mode 1.
TEST_F(Playback, TheSpeedSliderPlaysInModesZeroAndOneAndOtherwiseOnlyShows) {
    connectSearch();
    const struct {
        int mode, value;
        const char* play;  // nullptr: nothing sent
        const char* text;
    } cases[] = {
        {0, 5, "search_play(0,4,20260301,134510,0)", "x4"},
        {1, 1, "search_play(1,-4,20260301,134510,0)", "x1/4"},
        {0, 9, "search_play(0,8,20260301,134510,0)", "x8"},  // held within 0 to 6
        {0, -3, "search_play(0,-8,20260301,134510,0)", "x1/8"},
        {4, 1, nullptr, "x4"},  // shows the site's speed after the refresh
        {5, 6, nullptr, "x4"},
    };
    for (const auto& c : cases) {
        fake->setPlayMode(c.mode);
        // The site's speed is picked to differ from what the slider value asks for. Cases that
        // send end on x1, and the others end on x4 where values 1 and 6 would read x1/4 and x8, so
        // the text tells which source was shown.
        fake->setSpeed(c.play ? 1 : 4);
        fake->clearCalls();
        doc->speedBarChange(c.value);
        EXPECT_EQ(plays(), c.play ? Calls{c.play} : Calls{}) << c.mode << " " << c.value;
        if (c.play) {
            // The refresh after it shows the site's speed again (x1 here).
            EXPECT_EQ(speedText(), "x1");
        } else {
            EXPECT_EQ(speedText(), c.text);
        }
    }
    // Showing a speed, also through the slider's own setter, sends nothing.
    fake->setPlayMode(0);
    fake->clearCalls();
    // Mode 0 matters here, because in that mode a slider change does send a play request. If
    // moving the slider from code counted as a user's change, each refresh would send the site a
    // new command.
    doc->refreshSpeedText(6);
    EXPECT_EQ(doc->speedBar()->value(), 6);
    EXPECT_EQ(speedText(), "x8");
    EXPECT_TRUE(plays().empty());
}

TEST_F(Playback, PlayAndSeekCommandsSendThePlayingPosition) {
    connectSearch();
    // The calendar shows 7 March while the site plays 1 March, so each expected day reveals its
    // source. Of the cases below, only seekRandom takes the calendar's day and the picker's
    // 08:09:10.
    showDay(QDate(2026, 3, 7));
    // Seek positions are minutes of the day: 605 is 10 * 60 + 5 and goes out as 100500. The last
    // valid one is 1439, or 23:59, and 1440 is held there instead of running into the next day.
    const struct {
        std::function<void(MainDocument&)> run;
        const char* call;
    } cases[] = {
        {[](MainDocument& d) { d.playForward(); }, "search_play(0,1,20260301,134510,0)"},
        {[](MainDocument& d) { d.playBackward(); }, "search_play(1,1,20260301,134510,0)"},
        {[](MainDocument& d) { d.gotoFirst(); }, "search_play(2,1,20260301,0,0)"},
        {[](MainDocument& d) { d.gotoLast(); }, "search_play(3,1,20260301,235959,0)"},
        {[](MainDocument& d) { d.seekBarChange(0); }, "seek(20260301,0,0)"},
        {[](MainDocument& d) { d.seekBarChange(605); }, "seek(20260301,100500,0)"},
        {[](MainDocument& d) { d.seekBarChange(1439); }, "seek(20260301,235900,0)"},
        {[](MainDocument& d) { d.seekBarChange(1440); }, "seek(20260301,235900,0)"},
        {[](MainDocument& d) { d.seekRandom(); }, "seek(20260307,80910,0)"},
        {[](MainDocument& d) {
             d.timeTableFrameView()->setSeekTime(605);
             emit NotificationCenter::defaultCenter().TIMETABLESEEK(d.timeTableFrameView());
         },
         "seek(20260301,100500,0)"},
    };
    for (const auto& c : cases) {
        fake->clearCalls();
        c.run(*doc);
        // Both kinds of call are gathered before comparing, so a play command that also seeks, or
        // a seek that also plays, fails the case.
        Calls sent = plays();
        for (const auto& s : seeks()) sent.push_back(s);
        EXPECT_EQ(sent, Calls{c.call});
    }
    fake->setPlayDateTime(20261214, 101010);
    fake->clearCalls();
    doc->gotoLast();
    EXPECT_EQ(plays(), Calls{"search_play(3,1,20261214,235959,0)"});
    // The play commands pause and flush the open display first.
    EXPECT_EQ(fake->calls().front(), "pause_display(1,2,1)");
    fake->clearCalls();
    doc->pauseContinue();
    EXPECT_EQ(fake->calls(), Calls{"pause_display(1,2,1)"});
}

TEST_F(Playback, ACalendarClickAsksForTheDayAndSeeksThereAtThePlayTime) {
    connectSearch();
    showDay(QDate(2026, 3, 7));
    emit NotificationCenter::defaultCenter().CALENDARCLICKED(doc->monthCalendar());
    EXPECT_EQ(fake->callsStartingWith("request_day"), Calls{"request_day_timetable(20260307)"});
    // The day comes from the calendar but the time from the play clock, 13:45:10, and not from the
    // picker, which stands at 08:09:10.
    EXPECT_EQ(seeks(), Calls{"seek(20260307,134510,0)"});
    fake->clearCalls();
    // The notification centre is shared, so the document has to compare the sender with its own
    // calendar before acting.
    MonthCalendar other;  // another window's calendar is not ours
    emit NotificationCenter::defaultCenter().CALENDARCLICKED(&other);
    EXPECT_TRUE(fake->calls().empty());
}

TEST_F(Playback, WithoutAPlayClockCommandsTakeTheCalendarDayAndThePicker) {
    connectSearch();
    // A zero day and time stand for a site that has no play clock yet. The day then comes from the
    // calendar. The time comes from the picker unless the command brings its own, as gotoFirst
    // does with 0 and table minute 10 does with 1000, which is 00:10:00.
    fake->setPlayDateTime(0, 0);
    showDay(QDate(2026, 3, 7), QTime(8, 9, 10));
    doc->playForward();
    doc->gotoFirst();
    doc->seekBarChange(605);
    doc->timeTableFrameView()->setSeekTime(10);
    emit NotificationCenter::defaultCenter().TIMETABLESEEK(doc->timeTableFrameView());
    emit NotificationCenter::defaultCenter().CALENDARCLICKED(doc->monthCalendar());
    EXPECT_EQ(plays(),
              (Calls{"search_play(0,1,20260307,80910,0)", "search_play(2,1,20260307,0,0)"}));
    EXPECT_EQ(seeks(), (Calls{"seek(20260307,100500,0)", "seek(20260307,1000,0)",
                              "seek(20260307,80910,0)"}));
    // A zero day followed by a zero time would read search_play(0,1,0,0,0) and match. The valid
    // start of day, search_play(2,1,20260307,0,0), does not, because a bracket and not a comma
    // follows its last zero.
    for (const auto& c : fake->calls()) EXPECT_EQ(c.find(",0,0,"), std::string::npos) << c;
}

TEST_F(Playback, TheSevenSegmentsRunTheirCommandsAndDisableThePlayControls) {
    connectSearch();
    fake->setPlayMode(0);
    const Calls want[] = {
        {"search_play(2,1,20260301,0,0)"},      {"search_play(0,-2,20260301,134510,0)"},
        {"search_play(1,1,20260301,134510,0)"}, {},
        {"search_play(0,1,20260301,134510,0)"}, {"search_play(0,2,20260301,134510,0)"},
        {"search_play(3,1,20260301,235959,0)"}, {},
    };
    // Segments 0 to 6 are first, fast backward, backward, pause, forward, fast forward and last.
    // Segment 7 does not exist on the control: it sends no play request, yet the controls still go
    // off.
    for (int segment = 0; segment < 8; ++segment) {
        // The previous round left the controls disabled, so they are switched on again. Otherwise
        // the checks after the click would pass without the click doing anything.
        doc->refreshControls();
        ASSERT_TRUE(doc->speedBar()->isEnabled());
        fake->clearCalls();
        doc->segPlayControlClicked(segment);
        EXPECT_EQ(plays(), want[segment]) << segment;
        if (segment == 3) {
            EXPECT_EQ(fake->count("pause_display(1,2,1)"), 1u);
        }
        EXPECT_FALSE(doc->speedBar()->isEnabled()) << segment;
        EXPECT_FALSE(doc->playControl()->button(4)->isEnabled());
        EXPECT_FALSE(doc->curPlayTime()->isEnabled());
        EXPECT_FALSE(doc->seekGoButton()->isEnabled());
        EXPECT_FALSE(doc->timeTableFrameView()->isInputEnabled());
    }
    // A click on the control itself goes the same way.
    doc->refreshControls();
    fake->clearCalls();
    // QAbstractButton::click() does nothing on a disabled button, so this depends on the
    // refreshControls call just before it.
    doc->playControl()->button(4)->click();
    EXPECT_EQ(plays(), Calls{"search_play(0,1,20260301,134510,0)"});
}

TEST_F(Playback, LiveRecordsAndEmptySlotsGetNoPlaybackRequests) {
    connectSearch(false);
    doc->playForward();
    doc->gotoLast();
    doc->fastForward();
    doc->seekBarChange(10);
    doc->seekRandom();
    doc->segPlayControlClicked(4);
    emit NotificationCenter::defaultCenter().CALENDARCLICKED(doc->monthCalendar());
    // Slot 5 holds no record, so from here the commands have no site to ask and must return
    // without one.
    grid().setFocusNo(5);
    doc->playForward();
    doc->gotoPreset();
    EXPECT_TRUE(plays().empty());
    EXPECT_TRUE(seeks().empty());
    EXPECT_TRUE(fake->callsStartingWith("request_day").empty());
}

TEST_F(Playback, TheCalendarHighlightsTheDaysOfTheMonthMask) {
    connectSearch();
    showDay(QDate(2026, 3, 5));
    // Bit n of the mask marks day n + 1: 0b101 has bits 0 and 2 set and gives the 1st and the 3rd.
    fake->setMonthMask(202603, 0b101);
    doc->refreshCalrenderInfo();
    ASSERT_EQ(doc->eventArray().size(), 2u);
    EXPECT_EQ(doc->eventArray()[0].eventDate(), QDate(2026, 3, 1));
    EXPECT_EQ(doc->eventArray()[1].eventDate(), QDate(2026, 3, 3));
    EXPECT_EQ(doc->eventArray()[1].eventShow(), 1);
    EXPECT_EQ(highlighted(), (std::vector<int>{1, 3}));
    // Setting the highlights must not move the day the user selected, since seeks and play
    // commands may read it.
    EXPECT_EQ(doc->monthCalendar()->selectedDate(), QDate(2026, 3, 5));

    fake->setMonthMask(202603, (1u << 30) | (1u << 31));  // bit 31 marks nothing
    doc->refreshCalrenderInfo();
    EXPECT_EQ(highlighted(), (std::vector<int>{31}));
    // Bit 30 means the 31st, a date that February lacks. It must be dropped and not roll over into
    // March.
    fake->setMonthMask(202602, 1u << 30);  // February has no 31st
    showDay(QDate(2026, 2, 5));
    doc->refreshCalrenderInfo();
    EXPECT_TRUE(highlighted().empty());

    // A month without its mask yet: asked for at every refresh, nothing highlighted.
    showDay(QDate(2026, 4, 5));
    fake->clearCalls();
    doc->refreshCalrenderInfo();
    // The second refresh has to ask again: an unanswered request is not remembered, so a lost one
    // is made up for at the next refresh.
    doc->refreshCalrenderInfo();
    EXPECT_EQ(fake->callsStartingWith("request_month"),
              (Calls{"request_month_records(20260405)", "request_month_records(20260405)"}));
    EXPECT_TRUE(highlighted().empty());
    EXPECT_TRUE(doc->eventArray().empty());

    // No site answer (mode -1), a live or empty focus: nothing highlighted.
    showDay(QDate(2026, 3, 5));
    // The fake still holds the March mask, so the 31st is highlighted again. Each check below
    // needs such a highlight first, or it would pass with nothing to remove. The refresh in mode 0
    // further down does the same for the empty focus.
    doc->refreshCalrenderInfo();
    EXPECT_FALSE(highlighted().empty());
    fake->setPlayMode(-1);
    doc->refreshCalrenderInfo();
    EXPECT_TRUE(highlighted().empty());
    fake->setPlayMode(0);
    doc->refreshCalrenderInfo();
    grid().setFocusNo(6);
    doc->refreshCalrenderInfo();
    EXPECT_TRUE(highlighted().empty());
}

TEST_F(Playback, SpeedSeekBarAndTableFollowTheFocusedSearch) {
    connectSearch();
    std::vector<uint8_t> table(16 * 1500, 0);
    // One nonzero byte in the third row of 1500, at column 600, shows that the table reaches the
    // view with its positions intact.
    table[2 * 1500 + 600] = 0x12;
    fake->setDayTable(table);
    fake->setSpeed(-4);
    doc->refreshControls();  // the seek bar takes the clock once it is on
    doc->checkUI();
    EXPECT_EQ(speedText(), "x1/4");
    EXPECT_EQ(doc->timeTableContents()->contents()[2 * 1500 + 600], 0x12);
    EXPECT_EQ(doc->timeTableContents()->modelNumber(), site->modelNumber());
    // The time table keeps whole minutes, 825 here, so the 10 seconds are lost there while the
    // picker below keeps them.
    EXPECT_EQ(doc->timeTableFrameView()->seekTime(), 13 * 60 + 45);
    // QDateTime compares moments in time, so the expected value must be in UTC like the picker's,
    // or the check would fail on a machine in another time zone.
    EXPECT_EQ(doc->curPlayTime()->dateTime(),
              QDateTime(QDate(2026, 3, 1), QTime(13, 45, 10), Qt::UTC));

    // Waiting for an answer or dragging: the seek bar and the picker stay.
    fake->setPlayDateTime(20260301, 101500);
    // The clock has just moved to 10:15, so any refresh that is not held back would show 615.
    // Waiting and dragging are each set alone, and one check after both is enough, since a slip in
    // either would leave 615 behind.
    fake->setWaiting(true);
    doc->refreshSeekBar();
    fake->setWaiting(false);
    doc->timeTableFrameView()->setDragged(true);
    doc->refreshSeekBar();
    EXPECT_EQ(doc->timeTableFrameView()->seekTime(), 13 * 60 + 45);
    EXPECT_EQ(doc->curPlayTime()->time(), QTime(13, 45, 10));
    doc->timeTableFrameView()->setDragged(false);
    doc->refreshSeekBar();
    EXPECT_EQ(doc->timeTableFrameView()->seekTime(), 10 * 60 + 15);

    // An empty focus: x1 on the slider's middle, the table cleared.
    grid().setFocusNo(9);
    // With no record in focus the views must be reset and not keep the last site's data: slider
    // value 3 is x1, and the byte set above goes back to 0.
    doc->checkUI();
    EXPECT_EQ(speedText(), "x1");
    EXPECT_EQ(doc->speedBar()->value(), 3);
    EXPECT_EQ(doc->timeTableContents()->contents()[2 * 1500 + 600], 0);
}

TEST_F(Playback, RecordedFilesDrawTalvexKinds) {
    open({});
    doc->openRecordedFile(QStringLiteral("/tmp/none.txf"));
    FakeSite* file = siteOf(0);
    ASSERT_TRUE(file);
    file->setSearch(true);
    EXPECT_EQ(slot(0).site->modelNumber(), 1);
    // The model number goes from the record in slot 0 to the time table, as it does for a
    // connected site. Here the site list is empty, so the record can only come from opening the
    // file.
    doc->refreshTimeTable();
    EXPECT_EQ(doc->timeTableContents()->modelNumber(), 1);
    doc->refreshControls();
    EXPECT_TRUE(doc->audioOnOff()->isEnabled());
}

TEST_F(Playback, CameraNotificationsSendTheTagOnTheFocusedChannel) {
    connectSearch(false);
    auto& center = NotificationCenter::defaultCenter();
    // The last argument is 1 for start and 0 for stop. Both must carry the same tag and channel,
    // so that the stop ends the movement that was started.
    emit center.PTZSTART(doc->ptzButton(3), 3);
    emit center.PTZSTOP(doc->ptzButton(3), 3);
    emit center.FZISTART(doc->lensButton(0), 11);
    emit center.FZISTOP(doc->lensButton(0), 11);
    // The tag is a valid one, but the button belongs to no window of this document, so it is the
    // sender and not the tag that rules it out.
    PTZButtonView stray(1);  // not in this window
    emit center.PTZSTART(&stray, 1);
    EXPECT_EQ(fake->callsStartingWith("ptz_command"),
              (Calls{"ptz_command(2,3,1)", "ptz_command(2,3,0)", "ptz_command(2,11,1)",
                     "ptz_command(2,11,0)"}));
    doc->presetCombo()->setCurrentIndex(7);
    doc->gotoPreset();
    doc->presetCombo()->setCurrentIndex(256);
    // Enabled by hand because refreshControls has not run here and click() on a disabled button
    // does nothing.
    doc->presetGoButton()->setEnabled(true);
    doc->presetGoButton()->click();
    // Index -1 is a combo box with nothing selected, for which no preset may be sent. Other
    // indexes go out unchanged, up to 256.
    doc->presetCombo()->setCurrentIndex(-1);
    doc->gotoPreset();
    EXPECT_EQ(fake->callsStartingWith("ptz_preset"),
              (Calls{"ptz_preset(2,0,7)", "ptz_preset(2,0,256)"}));
    EXPECT_EQ(doc->lensButton(0)->tag(), 11);
    EXPECT_EQ(doc->lensButton(3)->tag(), 14);
}

TEST_F(Playback, ALostRecordTakesNoCommandAndItsControlsGoOff) {
    connectSearch();
    doc->refreshControls();
    ASSERT_TRUE(doc->speedBar()->isEnabled());
    // The record counts as lost at once but stays in slot 0 until checkUI. The commands below run
    // in that gap, where a site is present but must not be used.
    fake->deliverStatus(STATUS_KEEP_ALIVE, 0);  // lost; the slot is emptied at the next check
    fake->clearCalls();
    for (int segment = 0; segment < 7; ++segment) doc->segPlayControlClicked(segment);
    doc->speedBarChange(5);
    doc->seekBarChange(605);
    doc->gotoTime();
    doc->timeTableFrameView()->setSeekTime(10);
    emit NotificationCenter::defaultCenter().TIMETABLESEEK(doc->timeTableFrameView());
    emit NotificationCenter::defaultCenter().CALENDARCLICKED(doc->monthCalendar());
    for (const char* command : {"search_play", "seek(", "pause_display", "request_day"})
        EXPECT_EQ(fake->callsStartingWith(command), Calls{}) << command;
    // Collects five single controls and the seven play buttons, which gives the 12 entries
    // compared below.
    auto playControlsOn = [&] {
        std::vector<bool> on{doc->speedBar()->isEnabled(), doc->seekBar()->isEnabled(),
                             doc->seekGoButton()->isEnabled(), doc->curPlayTime()->isEnabled(),
                             doc->timeTableFrameView()->isInputEnabled()};
        for (QAbstractButton* b : doc->playControl()->buttons()) on.push_back(b->isEnabled());
        return on;
    };
    const std::vector<bool> allOff(12, false), allOn(12, true);
    doc->refreshControls();
    EXPECT_EQ(playControlsOn(), allOff);  // the lost record still in its slot
    // This empties slot 0, so fake must not be touched again until the next connectSearch sets it.
    doc->checkUI();
    ASSERT_FALSE(slot(0).site);
    EXPECT_EQ(playControlsOn(), allOff);  // the slot emptied

    // The focus on an empty tile turns them off as well.
    connectSearch();
    doc->refreshControls();
    // All controls must be on first, so that finding them off afterwards can only be due to the
    // focus change.
    ASSERT_EQ(playControlsOn(), allOn);
    grid().setFocusNo(5);
    doc->refreshControls();
    EXPECT_EQ(playControlsOn(), allOff);
}

TEST_F(Playback, EachControlFollowsItsOwnEnabledRule) {
    struct State {
        bool search, waiting, ptz;
        int docMode;
    };
    // Camera controls need a live connection whose site allows PTZ, so the third case has them off
    // although PTZ is on. Play and calendar controls need a search connection that is not waiting
    // for an answer.
    const struct {
        State state;
        bool camera, play, calendar;
    } cases[] = {
        {{false, false, true, 0}, true, false, false},
        {{false, false, false, 0}, false, false, false},
        {{true, false, true, 1}, false, true, true},
        {{true, true, true, 1}, false, false, false},
    };
    for (const auto& c : cases) {
        connectSearch(c.state.search);
        fake->setWaiting(c.state.waiting);
        fake->setPtzEnabled(c.state.ptz);
        doc->findSlectedMode(c.state.docMode);
        doc->refreshControls();
        for (int tag = 1; tag <= 8; ++tag) EXPECT_EQ(doc->ptzButton(tag)->isEnabled(), c.camera);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(doc->lensButton(i)->isEnabled(), c.camera);
        EXPECT_EQ(doc->presetCombo()->isEnabled(), c.camera);
        EXPECT_EQ(doc->presetGoButton()->isEnabled(), c.camera);
        EXPECT_EQ(doc->speedBar()->isEnabled(), c.play);
        for (int s = 0; s < 7; ++s) EXPECT_EQ(doc->playControl()->button(s)->isEnabled(), c.play);
        EXPECT_EQ(doc->curPlayTime()->isEnabled(), c.play);
        EXPECT_EQ(doc->seekGoButton()->isEnabled(), c.play);
        EXPECT_EQ(doc->timeTableFrameView()->isInputEnabled(), c.play);
        // The calendar is blocked through its own input flag while the widget stays enabled, so
        // both states are checked separately.
        EXPECT_EQ(doc->monthCalendar()->isInputEnabled(), c.calendar);
        EXPECT_TRUE(doc->monthCalendar()->isEnabled());  // never greyed out
        EXPECT_EQ(doc->playTime()->isEnabled(), c.calendar);
        // Each case starts with a new document, so no enabled state carries over. Until
        // connectSearch runs again, fake points to a site of the old one.
        doc.reset();
    }
}
