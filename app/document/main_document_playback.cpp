// The document's playback, calendar and camera commands on the focused slot, and the
// once-a-second refreshes of speed, seek bar, calendar and time table. Main thread only.
#include <QButtonGroup>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <algorithm>
#include <array>
#include <vector>

#include "app/document/main_document.h"
#include "app/document/notifications.h"
#include "app/grid/render_frame_view.h"
#include "app/search/fzi_button.h"
#include "app/search/month_calendar.h"
#include "app/search/panel_view.h"
#include "app/search/ptz_button_view.h"
#include "app/search/time_table_contents_view.h"
#include "app/search/time_table_frame_view.h"
#include "app/search/time_table_panel.h"

namespace {

// Speeds in slider order, slowest to fastest. A negative entry is a fraction, so index 0 (-8) is
// shown as x1/8. The order matters: changeSpeed moves one index up or down to get faster or
// slower.
constexpr std::array<int32_t, 7> kSpeeds = {-8, -4, -2, 1, 2, 4, 8};
constexpr int kNormalIndex = 3;
constexpr int kLastIndex = static_cast<int>(kSpeeds.size()) - 1;
constexpr int32_t kForward = 0, kBackward = 1, kFromFirst = 2, kFromLast = 3;
// Compared with getPlayMode(): at this value the speed commands send nothing and the calendar
// shows no recorded days.
constexpr int32_t kNoSite = -1;
// Clock times travel as one decimal number, HHMMSS, so this is 23:59:59.
constexpr int64_t kEndOfDay = 235959;
constexpr int kLastMinute = 1439;
constexpr int kMonthDays = 31;     // bits 0-30; bit 31 marks nothing
constexpr int kPresetCount = 257;  // presets 00 to 256
constexpr int kPtzButtons = 8;
// The lens operations of the qev action table: zoom in, zoom out, focus in, focus out.
constexpr int kLensTags[4] = {11, 12, 13, 14};

// The index is not checked here, so callers must pass 0 to kLastIndex. Index 1 gives "x1/4", index
// 3 "x1" and index 5 "x4".
QString speedText(int index) {
    const int32_t s = kSpeeds[static_cast<size_t>(index)];
    if (s < 0) return QString::asprintf("x1/%d", -s);
    if (s == 1) return QStringLiteral("x1");
    return QString::asprintf("x%d", s);
}

// Gives -1 for a speed outside the table, such as 3; callers then leave the speed and its display
// as they are.
int speedIndexOf(int64_t speed) {
    const auto at = std::find(kSpeeds.begin(), kSpeeds.end(), speed);
    return at == kSpeeds.end() ? -1 : static_cast<int>(at - kSpeeds.begin());
}

// Turns a minute of the day into HHMMSS with zero seconds: 754 is 12 h 34 min and becomes 123400.
// Out-of-range minutes are clamped, so the result stays between 0 and 235900.
int64_t timeOfMinute(int v) {
    v = std::clamp(v, 0, kLastMinute);
    return (v / 60) * 10000LL + (v % 60) * 100LL;
}

// Packs a date as YYYYMMDD: 9 March 2024 becomes 20240309. refreshSeekBar takes the same form
// apart again.
int64_t ymd(const QDate& d) {
    return d.year() * 10000LL + d.month() * 100LL + d.day();
}

int64_t hms(const QTime& t) {
    return t.hour() * 10000LL + t.minute() * 100LL + t.second();
}

// A picker of the recorder's wall-clock time: no zone conversion, so a daylight-saving
// gap never moves a recorder time. It starts at the local wall-clock time.
void makeWallClock(QDateTimeEdit* picker) {
    picker->setTimeSpec(Qt::UTC);
    picker->setDateTime(QDateTime(QDate::currentDate(), QTime::currentTime(), Qt::UTC));
}

}  // namespace

// The center is shared, so a notification may come from a control of another window. Each handler
// therefore checks the sender, by pointer for the time table and calendar, and through ownsControl
// for the camera buttons.
void MainDocument::observePlayback() {
    auto& center = NotificationCenter::defaultCenter();
    connect(&center, &NotificationCenter::TIMETABLESEEK, this,
            &MainDocument::notify_timetable_seek);
    connect(&center, &NotificationCenter::CALENDARCLICKED, this,
            &MainDocument::notify_calendar_click);
    connect(&center, &NotificationCenter::PTZSTART, this, &MainDocument::notify_ptz_start);
    connect(&center, &NotificationCenter::PTZSTOP, this, &MainDocument::notify_ptz_stop);
    connect(&center, &NotificationCenter::FZISTART, this, &MainDocument::notify_fzi_start);
    connect(&center, &NotificationCenter::FZISTOP, this, &MainDocument::notify_fzi_stop);
}

// Grid rows: the title in 0, the direction buttons in 1 to 3 with the centre cell left empty, the
// lens buttons in 4, the presets in 5. The members filled here are the ones cameraControls()
// lists, so nothing may call that before this has run.
QWidget* MainDocument::buildCameraPanel() {
    auto* panel = new PanelView;
    auto* layout = new QGridLayout(panel);
    layout->addWidget(new QLabel(QStringLiteral("PTZ")), 0, 0, 1, 3);
    // The eight directions around the centre, ptz1 (up) clockwise.
    static constexpr int kCells[kPtzButtons][2] = {{1, 1}, {1, 2}, {2, 2}, {3, 2},
                                                   {3, 1}, {3, 0}, {2, 0}, {1, 0}};
    for (int tag = 1; tag <= kPtzButtons; ++tag) {
        auto* button = new PTZButtonView(tag);
        button->setFixedSize(40, 40);
        // Tags run from 1 to 8 but the array from 0, so tag 1 is stored at 0.
        ptzButtons_[static_cast<size_t>(tag - 1)] = button;
        layout->addWidget(button, kCells[tag - 1][0], kCells[tag - 1][1], Qt::AlignCenter);
    }
    auto* lens = new QHBoxLayout;
    const char* names[4] = {"Zoom +", "Zoom -", "Focus +", "Focus -"};
    for (size_t i = 0; i < lensButtons_.size(); ++i) {
        lensButtons_[i] = new FZIButton(QString::fromLatin1(names[i]), kLensTags[i]);
        lens->addWidget(lensButtons_[i]);
    }
    layout->addLayout(lens, 4, 0, 1, 3);
    presetCombo_ = new QComboBox;
    // The item's index is the preset number that gotoPreset sends, so the list must stay complete
    // and in order. Numbers below ten get a leading zero: 5 reads "05".
    for (int i = 0; i < kPresetCount; ++i) presetCombo_->addItem(QString::asprintf("%02d", i));
    presetCombo_->setCurrentIndex(0);
    layout->addWidget(presetCombo_, 5, 0, 1, 2);
    presetGoButton_ = new QPushButton(QStringLiteral("Go"));
    connect(presetGoButton_, &QPushButton::clicked, this, &MainDocument::gotoPreset);
    layout->addWidget(presetGoButton_, 5, 2);
    for (QWidget* w : cameraControls()) w->setEnabled(false);
    return panel;
}

// playTime_ and timeTableFrameView_ must exist before this runs: the first is set up below, and
// the second is switched off by setPlayControlsEnabled at the end.
QWidget* MainDocument::buildPlaybackPanel() {
    auto* panel = new QWidget;
    auto* row = new QHBoxLayout(panel);
    playControl_ = new QButtonGroup(this);
    int segment = 0;
    for (const char* label : {"|<", "<<", "<", "||", ">", ">>", ">|"}) {
        auto* button = new QPushButton(QString::fromLatin1(label));
        button->setMaximumWidth(36);
        // The ids 0 to 6 follow the label order and are the case numbers in segPlayControlClicked;
        // moving a label means moving its case too.
        playControl_->addButton(button, segment++);
        row->addWidget(button);
    }
    connect(playControl_, &QButtonGroup::idClicked, this, &MainDocument::segPlayControlClicked);
    speedBar_ = new QSlider(Qt::Horizontal);
    speedBar_->setRange(0, kLastIndex);
    speedBar_->setValue(kNormalIndex);
    // Acts on release and key steps only.
    speedBar_->setTracking(false);
    // Connected after the starting value is set, so building the panel does not run
    // speedBarChange.
    connect(speedBar_, &QSlider::valueChanged, this, &MainDocument::speedBarChange);
    row->addWidget(speedBar_);
    curSpeedText_ = new QLineEdit(speedText(kNormalIndex));
    curSpeedText_->setReadOnly(true);
    curSpeedText_->setMaximumWidth(48);
    row->addWidget(curSpeedText_);
    seekBar_ = new QSlider(Qt::Horizontal);
    seekBar_->setRange(0, kLastMinute);
    // Without tracking, a drag gives one seek on release instead of one for each minute passed.
    seekBar_->setTracking(false);
    connect(seekBar_, &QSlider::valueChanged, this, &MainDocument::seekBarChange);
    row->addWidget(seekBar_, 1);
    curPlayTime_ = new QDateTimeEdit;
    makeWallClock(curPlayTime_);
    makeWallClock(playTime_);
    row->addWidget(curPlayTime_);
    seekGoButton_ = new QPushButton(QStringLiteral("Seek"));
    connect(seekGoButton_, &QPushButton::clicked, this, &MainDocument::seekRandom);
    row->addWidget(seekGoButton_);
    setPlayControlsEnabled(false);
    return panel;
}

TimeTableContentsView* MainDocument::timeTableContents() const {
    return timeTable_->table();
}

// Null unless the focused slot holds a search site. The pointer is borrowed from the slot's shared
// record, so use it at once and do not keep it.
SiteInfo* MainDocument::focusedSearch() const {
    const MapInfo& slot = getFocusSiteInfo();
    return slot.site && slot.site->isSearch() ? slot.site.get() : nullptr;
}

// The gate for the playback commands: they do nothing when this is null. The display refreshes use
// focusedSearch instead, so they go on while a site takes no commands.
SiteInfo* MainDocument::commandTarget() const {
    SiteInfo* r = focusedSearch();
    return r && r->takesCommands() ? r : nullptr;
}

int64_t MainDocument::calendarDay() const {
    return ymd(eventCalendar_->currentMonthValue());
}

// Fills in where playback stands, as YYYYMMDD and HHMMSS. With no play date, both values are
// replaced together, by the calendar's day and the time in playTime_, so a date is never paired
// with a time from the other source.
void MainDocument::playingPosition(const SiteInfo& r, int64_t* date, int64_t* time) const {
    int64_t d = 0, t = 0;
    r.getCurPlayDate(&d, &t);
    // No play clock yet (or a day without recordings): never send date 0, which is live.
    if (d == 0) {
        d = calendarDay();
        t = hms(playTime_->time());
    }
    *date = d;
    *time = t;
}

// Changes mode or speed without moving: the current position is sent along with the request.
void MainDocument::playAt(SiteInfo& r, int32_t mode, int32_t speed) {
    int64_t date = 0, time = 0;
    playingPosition(r, &date, &time);
    r.requesPlayMode(mode, speed, date, time, isNotDST_);
}

void MainDocument::playForward() {
    if (SiteInfo* r = commandTarget()) playAt(*r, kForward, 1);
}

void MainDocument::playBackward() {
    if (SiteInfo* r = commandTarget()) playAt(*r, kBackward, 1);
}

// Stays on the day being played; only its date is used, and the time is sent as 0.
void MainDocument::gotoFirst() {
    SiteInfo* r = commandTarget();
    if (!r) return;
    int64_t date = 0, time = 0;
    playingPosition(*r, &date, &time);
    r->requesPlayMode(kFromFirst, 1, date, 0, isNotDST_);
}

void MainDocument::gotoLast() {
    SiteInfo* r = commandTarget();
    if (!r) return;
    int64_t date = 0, time = 0;
    playingPosition(*r, &date, &time);
    r->requesPlayMode(kFromLast, 1, date, kEndOfDay, isNotDST_);
}

void MainDocument::pauseContinue() {
    if (SiteInfo* r = commandTarget()) r->pauseDisplay();
}

// A step of 1 moves up the speed table in forward play but down it in backward play. From x1
// (index 3), fastForward gives index 4, x2, when playing forward, and index 2, x1/2, when playing
// backward.
void MainDocument::changeSpeed(int forwardStep) {
    SiteInfo* r = commandTarget();
    if (!r) return;
    const int32_t mode = r->getPlayMode();
    if (mode == kNoSite) return;
    const int k = speedIndexOf(r->getSpeed());
    if (k < 0) return;
    int next = 0;
    if (mode == kForward)
        next = k + forwardStep;
    else if (mode == kBackward)
        next = k - forwardStep;
    else
        return;
    // At either end the index stays put, and the request is still sent with the same speed.
    next = std::clamp(next, 0, kLastIndex);
    refreshSpeedText(next);
    playAt(*r, mode, kSpeeds[static_cast<size_t>(next)]);
}

void MainDocument::fastForward() {
    changeSpeed(1);
}

void MainDocument::fastBackward() {
    changeSpeed(-1);
}

// The slider's value is an index into kSpeeds, not a speed. In a mode that is neither forward nor
// backward no request goes out.
void MainDocument::speedBarChange(int value) {
    SiteInfo* r = commandTarget();
    if (!r) return;
    const int index = std::clamp(value, 0, kLastIndex);
    const int32_t mode = r->getPlayMode();
    if (mode == kNoSite) return;
    refreshSpeedText(index);
    if (mode == kForward || mode == kBackward)
        playAt(*r, mode, kSpeeds[static_cast<size_t>(index)]);
    // Puts the slider back to the speed the site reports, which need not be the one just chosen.
    refreshSpeedBar();
    refreshControls();
}

// Only an empty slot is turned away here; the called commands check for themselves that the site
// is a search site that takes commands.
void MainDocument::segPlayControlClicked(int segment) {
    if (!getFocusSiteInfo().site) return;
    // Off until the answer: the next refreshControls turns them on again.
    setPlayControlsEnabled(false);
    switch (segment) {
        case 0:
            gotoFirst();
            break;
        case 1:
            fastBackward();
            break;
        case 2:
            playBackward();
            break;
        case 3:
            pauseContinue();
            break;
        case 4:
            playForward();
            break;
        case 5:
            fastForward();
            break;
        case 6:
            gotoLast();
            break;
        default:
            break;
    }
}

// Shared by the seek bar and the time table. Keeps the day being played and replaces only the
// time, on the full minute.
void MainDocument::seekToMinute(int minute) {
    SiteInfo* r = commandTarget();
    if (!r) return;
    int64_t date = 0, time = 0;
    playingPosition(*r, &date, &time);
    r->requestRandomSeekWithDate(date, timeOfMinute(minute), isNotDST_);
}

void MainDocument::seekBarChange(int value) {
    seekToMinute(value);
}

void MainDocument::seekRandom() {
    gotoTime();
}

// Goes to the day chosen in the calendar and the time in playTime_; unlike seekToMinute, it
// ignores the playing position.
void MainDocument::gotoTime() {
    if (SiteInfo* r = commandTarget())
        r->requestRandomSeekWithDate(calendarDay(), hms(playTime_->time()), isNotDST_);
}

void MainDocument::notify_timetable_seek(QObject* seekBar) {
    if (seekBar != timeTableFrameView_) return;
    seekToMinute(
        static_cast<int>(std::clamp<int64_t>(timeTableFrameView_->seekTime(), 0, kLastMinute)));
}

// Asks for the clicked day's recordings, then seeks to the same time of day there: while 14:30:00
// is playing, a click on another day goes to 14:30:00 of that day. The playing date is fetched but
// not used.
void MainDocument::notify_calendar_click(QObject* calendar) {
    if (calendar != eventCalendar_) return;
    SiteInfo* r = commandTarget();
    if (!r) return;
    const int64_t day = calendarDay();
    r->requestRecordedinfoDay(day);
    int64_t date = 0, time = 0;
    playingPosition(*r, &date, &time);
    r->requestRandomSeekWithDate(day, time, isNotDST_);
}

// Without the blocker, setValue would emit valueChanged, and speedBarChange would send the site a
// play request.
void MainDocument::refreshSpeedText(int index) {
    index = std::clamp(index, 0, kLastIndex);
    // Showing a speed is no request to play at it.
    const QSignalBlocker block(speedBar_);
    speedBar_->setValue(index);
    curSpeedText_->setText(speedText(index));
}

// Without a focused search site the display falls back to x1. A reported speed that is not in the
// table leaves the last text and slider position standing.
void MainDocument::refreshSpeedBar() {
    const MapInfo& slot = getFocusSiteInfo();
    if (!slot.site || !slot.site->isSearch()) {
        refreshSpeedText(kNormalIndex);
        return;
    }
    const int index = speedIndexOf(slot.site->getSpeed());
    if (index >= 0) refreshSpeedText(index);
}

void MainDocument::refreshSeekBar() {
    SiteInfo* r = focusedSearch();
    // Skipped while an answer is pending or the user is dragging, so the refresh does not pull the
    // time table away from the hand.
    if (!r || r->isWaitingPacket() || timeTableFrameView_->dragged()) return;
    int64_t date = 0, time = 0;
    r->getCurPlayDate(&date, &time);
    if (date == 0) return;
    // Splits HHMMSS: 143005 gives 14, 30 and 5, and the time table is then set to minute 14 * 60 +
    // 30 = 870.
    const int hour = static_cast<int>(time / 10000), minute = static_cast<int>(time % 10000 / 100);
    const int second = static_cast<int>(time % 100);
    timeTableFrameView_->setMinValue(
        static_cast<float>(std::clamp(hour * 60 + minute, 0, kLastMinute)));
    // Splits YYYYMMDD: 20240309 gives 2024, 3 and 9. If the date or the time is not valid, the
    // time field keeps its last value.
    const QDate day(static_cast<int>(date / 10000), static_cast<int>(date % 10000 / 100),
                    static_cast<int>(date % 100));
    const QTime clock(hour, minute, second);
    // The recorder's wall-clock time as it stands: no zone conversion.
    if (day.isValid() && clock.isValid()) curPlayTime_->setDateTime(QDateTime(day, clock, Qt::UTC));
}

// Rebuilds the highlighted days from nothing each time, so a focus without a search site, or one
// without a play mode, ends with an empty list.
void MainDocument::refreshCalrenderInfo() {
    eventArray_.clear();
    const MapInfo& slot = getFocusSiteInfo();
    SiteInfo* r = slot.site && slot.site->isSearch() ? slot.site.get() : nullptr;
    if (r && r->getPlayMode() != kNoSite) {
        const QDate month = eventCalendar_->currentMonthValue();
        // One bit for each day of the month; zero is taken as not yet received, so a month without
        // recordings would be asked for again too.
        const int64_t mask = r->getRecordedInfoCalendar(ymd(month));
        if (mask == 0) {
            // Asked again every second until the mask arrives; no stale highlights meanwhile.
            r->requestRecordedInfoCalendar(ymd(month));
            eventCalendar_->setDayItems(eventArray_);
            return;
        }
        // Bit i stands for day i + 1: a mask of 5 has bits 0 and 2 set and marks days 1 and 3.
        for (int i = 0; i < kMonthDays; ++i)
            if (mask & (int64_t{1} << i)) {
                // In a shorter month the top bits make dates such as 31 April, which are invalid
                // and dropped.
                const QDate day(month.year(), month.month(), i + 1);
                if (day.isValid()) eventArray_.emplace_back(day, 1);
            }
    }
    eventCalendar_->setDayItems(eventArray_);
    eventCalendar_->setSelectedDate(eventCalendar_->currentMonthValue());
}

void MainDocument::refreshTimeTable() {
    TimeTableContentsView* table = timeTableContents();
    SiteInfo* r = focusedSearch();
    if (!r) {
        table->clearContents();
        return;
    }
    // Zeroed first, so whatever getTimeTable leaves unwritten reads as 0.
    std::vector<uint8_t> buffer(TimeTableContentsView::kBytes, 0);
    r->getTimeTable(buffer.data());
    table->setModelNumber(r->modelNumber());
    table->setContents(buffer.data());
}

void MainDocument::setPlayControlsEnabled(bool on) {
    speedBar_->setEnabled(on);
    seekBar_->setEnabled(on);
    for (QAbstractButton* b : playControl_->buttons()) b->setEnabled(on);
    curPlayTime_->setEnabled(on);
    seekGoButton_->setEnabled(on);
    timeTableFrameView_->setInputEnabled(on);
}

// The calendar depends on the document's mode rather than on the focused slot, so it can be usable
// while the play controls are off. While waiting, both are off.
void MainDocument::refreshSearchControls(bool search, bool waiting, bool ptz) {
    eventCalendar_->setInputEnabled(mode_ == 1 && !waiting);
    setPlayControlsEnabled(search && !waiting);
    for (QWidget* w : cameraControls()) w->setEnabled(ptz);
}

std::vector<QWidget*> MainDocument::cameraControls() const {
    std::vector<QWidget*> out(ptzButtons_.begin(), ptzButtons_.end());
    out.insert(out.end(), lensButtons_.begin(), lensButtons_.end());
    out.push_back(presetCombo_);
    out.push_back(presetGoButton_);
    return out;
}

// A null sender or one that is not a widget fails the cast and is refused. window() is the
// top-level widget, so a control in a separate window does not count as this document's.
bool MainDocument::ownsControl(QObject* control) const {
    auto* w = qobject_cast<QWidget*>(control);
    return w && w->window() == this;
}

// The common path of the direction and lens buttons, for press and release alike; only the
// operation number and the start flag tell them apart. It acts on the channel focused at that
// moment.
void MainDocument::cameraMove(QObject* button, int operation, bool start) {
    const MapInfo& slot = getFocusSiteInfo();
    if (!slot.site || !ownsControl(button)) return;
    slot.site->requestPTZonCh(slot.ch, operation, start);
}

void MainDocument::notify_ptz_start(QObject* button, int operation) {
    cameraMove(button, operation, true);
}

void MainDocument::notify_ptz_stop(QObject* button, int operation) {
    cameraMove(button, operation, false);
}

void MainDocument::notify_fzi_start(QObject* button, int operation) {
    cameraMove(button, operation, true);
}

void MainDocument::notify_fzi_stop(QObject* button, int operation) {
    cameraMove(button, operation, false);
}

// Presets are for slots that are not in search. An index of -1, which a combo box gives when
// nothing is selected, is not sent.
void MainDocument::gotoPreset() {
    const MapInfo& slot = getFocusSiteInfo();
    if (!slot.site || slot.site->isSearch()) return;
    const int preset = presetCombo_->currentIndex();
    if (preset < 0) return;
    slot.site->requestPresetonCh(slot.ch, preset);
}
