/*
 * Connects recorders and recorded files to the sixteen slots of the grid and keeps the window's
 * controls in step with them. A slot pairs a shared record with a channel number, and one record
 * may fill several slots. A connect empties the slots it needs, then reuses a connected record of
 * the same recorder and mode or opens a copy of the list entry, and asks it for the channels.
 * Disconnecting and the periodic check move records out of their slots first and close them
 * afterwards. The check polls the records for their state, and closeDocument takes everything down
 * in a fixed order, from the window's close or from the destructor.
 */
#include "app/document/main_document.h"

#include <QAction>
#include <QButtonGroup>
#include <QCalendarWidget>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "app/document/localizable.h"
#include "app/document/notifications.h"
#include "app/grid/render_frame_view.h"
#include "app/grid/render_view.h"
#include "app/search/month_calendar.h"
#include "app/search/time_table_panel.h"
#include "app/sitelist/site_list_file.h"
#include "app/sitelist/site_list_model.h"
#include "app/sitelist/site_list_outline_view.h"
#include "app/sitelist/site_manager_controller.h"

namespace {

constexpr int kCheckPeriodMs = 1000;
// The two tags serve as button ids, as values of mode_ and as the mode handed to a record, so a
// change has to suit all three uses.
constexpr int kLiveTag = 0;
constexpr int kSearchTag = 1;
constexpr int kAudioOnColumn = 0;
constexpr int kAudioOffColumn = 1;
// One bit for each of sixteen channels, bit k standing for channel k, as in the mask tryConnect
// builds.
constexpr uint32_t kAllChannels = 0xffff;
constexpr char kWindowTitle[] = "Palvero";
// About a title bar's height.
constexpr int kEditorStep = 32;

// Connecting (2) or logged in (3), and not closed.
bool stillConnected(const SiteInfo& record) {
    const int32_t state = record.getNetworkStatus();
    return (state == 2 || state == 3) && !record.isSiteClosed();
}

// Counts on from a slot and wraps past the last one: with sixteen slots, first 14 and k 3 give 17
// % 16 = 1.
int nextSlot(int first, int k) {
    return (first + k) % kScreenSlots;
}

// A key without a row comes back unchanged, which is how the window title passes through.
QString tr_(const char* key) {
    return QString::fromStdString(localizedString(key));
}

}  // namespace

// refreshControls reads the grid and the actions, so it can run only after buildLayout has made
// them. A player passed in through the options is used as it is; otherwise makeAudioStreamer has
// to supply one.
MainDocument::MainDocument(Options options, QWidget* parent)
    : QMainWindow(parent),
      siteArray_(std::move(options.sites)),
      listFile_(options.listFile),
      audioStreamer_(options.audioPlayer) {
    auto& center = NotificationCenter::defaultCenter();
    connect(&center, &NotificationCenter::SELCHANGEDTOTOP, this, &MainDocument::notify_selchanged);
    connect(&center, &NotificationCenter::SITECHANGED, this, &MainDocument::notify_sitechanged);
    connect(&center, &NotificationCenter::DRAGNDROPPED, this, &MainDocument::notify_dragNdropped);
    observePlayback();
    if (!audioStreamer_) makeAudioStreamer();

    setWindowTitle(tr_(kWindowTitle));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(0.316f, 0.379f, 0.43f, 1.0f));
    setPalette(palette);
    setAutoFillBackground(true);
    buildLayout();
    setUpExport(options);

    uiCheckTimer_ = new QTimer(this);
    uiCheckTimer_->setInterval(kCheckPeriodMs);
    connect(uiCheckTimer_, &QTimer::timeout, this, &MainDocument::checkUI);
    if (options.startTimer) uiCheckTimer_->start();
    // No slot holds a record yet, so this first pass switches the play controls off without
    // waiting for the timer.
    refreshControls();
}

// A window destroyed without a close event is taken down here; after a normal close, closed_ makes
// closeDocument skip the teardown. It has to happen in this body, while the child widgets still
// exist, because the base class destructor deletes them.
MainDocument::~MainDocument() {
    closeDocument();
    siteArray_.clear();
}

void MainDocument::buildLayout() {
    QToolBar* toolbar = addToolBar(QStringLiteral("toolbar"));
    toolbar->setMovable(false);
    connectMenuButton_ =
        toolbar->addAction(QStringLiteral("Connect"), this, &MainDocument::connectSelected);
    disconnectMenuButton_ =
        toolbar->addAction(QStringLiteral("Disconnect"), this, &MainDocument::stop);
    disconnectAllMenuButton_ =
        toolbar->addAction(QStringLiteral("Disconnect all"), this, &MainDocument::stopAll);
    toolbar->addSeparator();
    exportJpgMenuButton_ = toolbar->addAction(QStringLiteral("Export JPEG"));
    exportAviMenuButton_ = toolbar->addAction(QStringLiteral("Export movie"));
    printMenuButton_ = toolbar->addAction(QStringLiteral("Print"));
    exportJpgMenuButton_->setEnabled(false);
    exportAviMenuButton_->setEnabled(false);
    printMenuButton_->setEnabled(false);
    toolbar->addSeparator();
    toolbar->addAction(QStringLiteral("Open file..."), this, &MainDocument::openTxfFile);
    toolbar->addAction(QStringLiteral("Sites..."), this, &MainDocument::showSiteManager);

    // Left: site list, live/search, daylight saving, audio, calendar, PTZ.
    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    siteModel_ = new SiteListModel(this);
    siteModel_->setSites(siteArray_);
    siteView_ = new SiteListOutlineView;
    siteView_->setModel(siteModel_);
    siteView_->expandAll();
    // The clicked index is dropped: connectSelected reads the view's current row, which the double
    // click has set.
    connect(siteView_, &QAbstractItemView::doubleClicked, this, [this] { connectSelected(); });
    leftLayout->addWidget(siteView_, 1);

    auto* modeBox = new QWidget;
    auto* modeLayout = new QHBoxLayout(modeBox);
    modeSelector_ = new QButtonGroup(this);
    auto* live = new QRadioButton(QStringLiteral("Live"));
    auto* search = new QRadioButton(QStringLiteral("Search"));
    modeSelector_->addButton(live, kLiveTag);
    modeSelector_->addButton(search, kSearchTag);
    live->setChecked(true);
    // idClicked reports clicks and not setChecked, so the initial choice above runs no handler and
    // mode_ keeps its starting value 0, which is Live.
    connect(modeSelector_, &QButtonGroup::idClicked, this, &MainDocument::findSlectedMode);
    modeLayout->addWidget(live);
    modeLayout->addWidget(search);
    dstButton_ = new QPushButton(QStringLiteral("DST"));
    dstButton_->setCheckable(true);
    dstButton_->setEnabled(false);
    // The flag is the inverse of the button: pressed means isNotDST_ is false. It is handed to a
    // record when that record is opened.
    connect(dstButton_, &QPushButton::toggled, this, [this](bool on) { isNotDST_ = !on; });
    modeLayout->addWidget(dstButton_);
    leftLayout->addWidget(modeBox);

    audioOnOffBox_ = new QGroupBox(QStringLiteral("Audio"));
    auto* audioLayout = new QHBoxLayout(audioOnOffBox_);
    audioSelector_ = new QButtonGroup(this);
    auto* audioOn = new QRadioButton(QStringLiteral("On"));
    auto* audioOff = new QRadioButton(QStringLiteral("Off"));
    audioSelector_->addButton(audioOn, kAudioOnColumn);
    audioSelector_->addButton(audioOff, kAudioOffColumn);
    audioOff->setChecked(true);
    connect(audioSelector_, &QButtonGroup::idClicked, this,
            [this](int column) { column == kAudioOnColumn ? clcikAudioOn() : clcikAudioOff(); });
    audioLayout->addWidget(audioOn);
    audioLayout->addWidget(audioOff);
    leftLayout->addWidget(audioOnOffBox_);

    eventCalendar_ = new MonthCalendar;
    eventCalendar_->setInputEnabled(false);
    leftLayout->addWidget(eventCalendar_);
    playTime_ = new QDateTimeEdit(QDateTime::currentDateTime());
    playTime_->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    playTime_->setEnabled(false);
    leftLayout->addWidget(playTime_);

    ptzPanel_ = buildCameraPanel();
    leftLayout->addWidget(ptzPanel_);

    // Centre: the grid over the screen modes and the playback controls.
    auto* centre = new QWidget;
    auto* centreLayout = new QVBoxLayout(centre);
    renderFrame_ = new RenderFrameView;
    renderFrame_->setMinimumSize(320, 240);
    centreLayout->addWidget(renderFrame_, 1);
    timeTable_ = new TimeTablePanel;
    timeTableFrameView_ = timeTable_->seekBar();
    centreLayout->addWidget(timeTable_);

    auto* bottom = new QHBoxLayout;
    auto* screenModes = new QButtonGroup(this);
    // The ids run from 0 to 3 in the order of the labels, and segScreenControlClicked turns them
    // back into 1, 4, 9 and 16 tiles. Reordering the labels means reordering its cases.
    int segment = 0;
    for (const char* label : {"1", "4", "9", "16"}) {
        auto* button = new QToolButton;
        button->setText(label);
        screenModes->addButton(button, segment++);
        bottom->addWidget(button);
    }
    connect(screenModes, &QButtonGroup::idClicked, this, &MainDocument::segScreenControlClicked);

    playbackPanel_ = buildPlaybackPanel();
    bottom->addWidget(playbackPanel_, 1);
    centreLayout->addLayout(bottom);

    auto* splitter = new QSplitter;
    splitter->addWidget(left);
    splitter->addWidget(centre);
    splitter->setStretchFactor(1, 1);
    setCentralWidget(splitter);
    // Made now, the status line's room is kept from the start: a bar made by its first
    // message would move every control above it up for good.
    statusBar();
    resize(1280, 800);
}

int MainDocument::focus() const {
    return static_cast<int>(renderFrame_->focusNo());
}

// The reference points into mapArray_ and so follows later changes of the slot; a caller that
// needs the record after takeSlot has to copy it.
const MapInfo& MainDocument::getFocusSiteInfo() const {
    return mapArray_[static_cast<size_t>(focus())];
}

// Compares the slot as it stands now, so the question has to be asked before takeSlot empties it.
// A true answer means the channel must stay open, because another tile still shows it.
bool MainDocument::sharedWithAnotherSlot(int slot) const {
    const MapInfo& self = mapArray_[static_cast<size_t>(slot)];
    for (int j = 0; j < kScreenSlots; ++j)
        if (j != slot && sameStream(self, mapArray_[static_cast<size_t>(j)])) return true;
    return false;
}

// The record is moved out rather than just dropped: the caller then holds a reference, and the
// last one cannot go, with the closing that brings, under the draw lock.
MapInfo MainDocument::takeSlot(int slot) {
    MapInfo& entry = mapArray_[static_cast<size_t>(slot)];
    MapInfo taken{std::move(entry.site), entry.ch};
    entry.site.reset();
    return taken;
}

// Each entry must hold a record, as it is used without a test; the callers check that before they
// collect a slot.
void MainDocument::closeTaken(std::vector<MapInfo>& taken) {
    stopAudioBeforeClosing(taken);
    for (MapInfo& entry : taken) entry.site->closeSiteWithChannel(entry.ch);
    // Records left without a slot are destroyed here, which closes their sites.
    taken.clear();
}

// audioSite is weak, so a record already destroyed is skipped and just the player is stopped.
// After the reset a second call finds no record and closes no channel twice, which matters in
// closeDocument, where stopAll has already been here.
void MainDocument::stopAudio() {
    if (auto site = audioPlayInfo_.audioSite.lock())
        if (audioPlayInfo_.audioChannel >= 0) site->closeAChannel(audioPlayInfo_.audioChannel);
    if (audioStreamer_) audioStreamer_->stop();
    audioPlayInfo_ = {};
}

void MainDocument::connectSelected() {
    tryConnect(std::nullopt);
}

void MainDocument::tryConnect(std::optional<DropTarget> item) {
    // The action doubles as a guard: it is switched off below and refreshControls turns it on
    // again, so a double click or a drop in between is ignored.
    if (!connectMenuButton_->isEnabled()) return;
    std::lock_guard<std::recursive_mutex> slotGuard(slotLock_);
    connectMenuButton_->setEnabled(false);
    // Without a given target the outline's current row decides. If that row has no record, item
    // stays empty and the call ends below.
    if (!item) {
        const QModelIndex index = siteView_->currentIndex();
        if (SiteInfoPtr record = siteModel_->recordAt(index))
            item = DropTarget{record, siteModel_->channelAt(index)};
    }
    renderFrame_->setMapArray(&mapArray_);
    const int f = focus();

    std::vector<int64_t> channels;
    SiteInfoPtr entry = item ? item->entry : nullptr;
    // A channel row connects that one channel, a site row the site's channels in index order.
    if (entry && item->item) {
        channels.push_back(item->item->ch());
    } else if (entry) {
        for (int32_t k = 0; k < entry->get_channel_cnt(); ++k)
            channels.push_back(entry->getChannelAtIndex(k));
    }
    // Leaving early must undo the disabling above, since no pending record would do it later.
    if (!entry || channels.empty()) {
        connectMenuButton_->setEnabled(true);
        return;
    }
    // One channel per slot at most: of a site with 20 channels, the first 16 are shown and 4 are
    // left out.
    const int n = static_cast<int>(std::min<size_t>(channels.size(), kScreenSlots));

    // What the slots held has two fates: an entry in toClose gets its channel closed, while one in
    // dropped just loses a reference because another slot still shows the same stream.
    std::vector<MapInfo> toClose;
    std::vector<MapInfo> dropped;
    bool audioSlotEmptied = false;
    {
        std::lock_guard<std::recursive_mutex> draw(renderFrame_->drawMutex());
        for (int k = 0; k < n; ++k) {
            const int s = nextSlot(f, k);
            if (!mapArray_[static_cast<size_t>(s)].site) continue;
            // Asked anew for each slot, after the earlier ones have been emptied. If slots 0 and 1
            // show the same stream and both are replaced, slot 0 goes to dropped and slot 1, by
            // then the last, to toClose, so the channel is closed once.
            const bool shared = sharedWithAnotherSlot(s);
            if (!shared && s == f) audioSlotEmptied = true;
            (shared ? dropped : toClose).push_back(takeSlot(s));
        }
    }
    dropped.clear();
    if (audioSlotEmptied && isAudioOn_) stopAudio();
    closeTaken(toClose);

    SiteInfoPtr record;
    // The replaced slots are empty by now, so a record is reused only if a slot outside their
    // range still holds it. The mode must match too: a live and a search connection to one
    // recorder use separate records.
    for (const MapInfo& slot : mapArray_) {
        const SiteInfoPtr& r = slot.site;
        // Only a record still connecting or logged in is shared; one that lost its
        // recorder, or whose connect or login failed, is not.
        if (r && r->siteIP() == entry->siteIP() && r->sitePort() == entry->sitePort() &&
            r->mode() == mode_ && !r->needClose() && stillConnected(*r)) {
            record = r;
            break;
        }
    }
    const bool isNew = !record;
    if (isNew) {
        // The list entry serves as a template and is not opened itself; the slots get a record of
        // their own.
        record = SiteInfo::create();
        record->copyWith(*entry);
        record->setMode(mode_);
    }
    if (!record->renderFrame()) record->setRenderFrame(renderFrame_);
    record->setAudioStreamer(audioStreamer_);

    uint32_t mask = 0;
    {
        std::lock_guard<std::recursive_mutex> draw(renderFrame_->drawMutex());
        for (int k = 0; k < n; ++k) {
            const int s = nextSlot(f, k);
            renderFrame_->clearScreen(s);
            mapArray_[static_cast<size_t>(s)] = MapInfo{record, channels[static_cast<size_t>(k)]};
            // Channels 0, 2 and 5 give the mask 1 + 4 + 32 = 37. The shift needs channel numbers
            // from 0 to 31.
            mask |= 1u << channels[static_cast<size_t>(k)];
        }
    }
    // Runs once the new records are in place, because a movie may go on if its slot shows the same
    // stream as before.
    endMoviesOfChangedSlots();

    // Date and time are packed into decimal digits: 14:05:09 becomes 140509, and the day is packed
    // likewise as year, month, day. A live connect passes zeros.
    int64_t date = 0, time = 0;
    if (mode_ == kSearchTag) {
        const QDate day = eventCalendar_->currentMonthValue();
        const QTime clock = playTime_->time();
        date = day.year() * 10000LL + day.month() * 100 + day.day();
        time = clock.hour() * 10000LL + clock.minute() * 100 + clock.second();
    }
    // A reused record was opened when it first got its slots, so it just receives the added
    // channels through openChannel.
    if (isNew) record->openSiteWithUserData(nullptr, mask, date, time, isNotDST_);
    record->openChannel(mask, true);
    // Held weakly, so that waiting does not keep alive a record that has been taken out meanwhile;
    // refreshControls treats an expired one as the end of the wait.
    pendingConnect_ = record;
    connectPending_ = true;

    // Audio that is switched on but idle, for instance because stopAudio ran above, starts again
    // on the focused slot, the first one filled here. The channel opened and the pair stored must
    // agree, as stopAudio closes what audioPlayInfo_ names.
    if (isAudioOn_ && audioStreamer_ && !audioStreamer_->isPlaying()) {
        const MapInfo& focused = getFocusSiteInfo();
        if (focused.site) {
            audioStreamer_->play();
            focused.site->openAChannel(focused.ch);
            audioPlayInfo_ = {focused.site, focused.ch};
        }
    }
}

// Frees the focused slot alone and leaves the record's other channels open. Audio is stopped
// whenever it is switched on, since it follows the focus. An empty slot has nothing to close but
// still gets the disconnected text.
void MainDocument::stop() {
    std::lock_guard<std::recursive_mutex> slotGuard(slotLock_);
    const int f = focus();
    MapInfo taken;
    bool shared = false;
    {
        std::lock_guard<std::recursive_mutex> draw(renderFrame_->drawMutex());
        shared = sharedWithAnotherSlot(f);
        renderFrame_->clearScreen(f);
        taken = takeSlot(f);
    }
    endMoviesOfChangedSlots();
    if (isAudioOn_) stopAudio();
    if (taken.site && !shared) taken.site->closeSiteWithChannel(taken.ch);
    taken.site.reset();
    renderFrame_->setStatusStringWithScreenNo(f, localizedString("STATUS_NETWORK_DISCONNECTED"),
                                              true);
}

void MainDocument::stopAll() {
    std::lock_guard<std::recursive_mutex> slotGuard(slotLock_);
    std::vector<MapInfo> toClose;
    std::vector<MapInfo> dropped;
    {
        std::lock_guard<std::recursive_mutex> draw(renderFrame_->drawMutex());
        for (int i = 0; i < kScreenSlots; ++i) {
            // Earlier slots are empty by now: a shared channel closes at its last slot.
            if (mapArray_[static_cast<size_t>(i)].site)
                (sharedWithAnotherSlot(i) ? dropped : toClose).push_back(takeSlot(i));
            renderFrame_->clearScreen(i);
        }
    }
    endMoviesOfChangedSlots();
    dropped.clear();
    // Unlike in stop, this does not depend on isAudioOn_. It has to come before the records are
    // closed, because it closes the audio channel on one of them.
    stopAudio();
    closeTaken(toClose);
}

// The refreshes come first and lost records are removed last, so the controls of a tile emptied
// here follow at the next refresh, about a second later with the timer running.
void MainDocument::checkUI() {
    refreshSpeedBar();
    refreshSeekBar();
    refreshCalrenderInfo();
    refreshTimeTable();
    refreshControls();
    checkNeedCloseSite();
}

void MainDocument::checkNeedCloseSite() {
    std::lock_guard<std::recursive_mutex> slotGuard(slotLock_);
    std::vector<MapInfo> taken;
    {
        std::lock_guard<std::recursive_mutex> draw(renderFrame_->drawMutex());
        for (int i = 0; i < kScreenSlots; ++i) {
            // A copy, not a reference: the inner loop empties slot i as well, and lost is still
            // compared with the slots after it.
            const SiteInfoPtr lost = mapArray_[static_cast<size_t>(i)].site;
            if (!lost) continue;
            // A failed connect or a refused login reports nothing more: the record can
            // never show pictures, so it goes like a lost one, alone. So does a file that
            // failed to open; its tiles keep the failure's text.
            const bool neverLoggedIn = (!lost->isFileRecord() || lost->reportedFailure()) &&
                                       lost->getNetworkStatus() == 1 && !lost->loggedIn();
            if (!lost->needClose() && !neverLoggedIn) continue;
            // The record's own text for connecting, to compare with the tile below: a tile still
            // showing it has no failure text worth keeping.
            const std::string connecting = lost->getStatusString("STATUS_NETWORK_TRYCONNECTING");
            // Every slot of that recorder (address and port) empties, the lost record's
            // own among them; other recorders behind the same address stay.
            for (int j = 0; j < kScreenSlots; ++j) {
                // If a recorder's live record fills slots 0 to 3 and its search record slots 4 and
                // 5, the loss of either empties all six. A failed login of the search record
                // empties just 4 and 5.
                const SiteInfoPtr& other = mapArray_[static_cast<size_t>(j)].site;
                if (!other || (neverLoggedIn && other != lost) ||
                    other->siteIP() != lost->siteIP() || other->sitePort() != lost->sitePort())
                    continue;
                taken.push_back(takeSlot(j));
                // A recorder lost after its login: each emptied tile keeps its last picture
                // (no picture reaches it now, which would say "Live" again) and says it is
                // gone. A record that failed while connecting keeps the words of its failure.
                if (!neverLoggedIn ||
                    renderFrame_->tile(j)->statusString() == QString::fromStdString(connecting))
                    renderFrame_->setStatusStringWithScreenNo(
                        j, localizedString("STATUS_NETWORK_DISCONNECTED"), true);
            }
        }
    }
    if (taken.empty()) return;
    endMoviesOfChangedSlots();
    // One record may have filled several slots, but closeSite is to run once for each, so
    // duplicates are left out. This list also keeps the records alive when taken is cleared.
    std::vector<SiteInfoPtr> records;
    for (const MapInfo& entry : taken)
        if (std::find(records.begin(), records.end(), entry.site) == records.end())
            records.push_back(entry.site);
    taken.clear();
    // Audio is stopped while its record is still open, so that the audio channel is closed before
    // the whole site.
    if (auto playing = audioPlayInfo_.audioSite.lock())
        if (std::find(records.begin(), records.end(), playing) != records.end()) stopAudio();
    // No slot names these records any more: close them; dropping them destroys them.
    for (const SiteInfoPtr& record : records) record->closeSite();
    records.clear();
}

void MainDocument::refreshControls() {
    if (connectPending_) {
        const SiteInfoPtr waited = pendingConnect_.lock();
        // The wait ends when the record is gone or its status has left 0, whatever the outcome: a
        // failed connect frees the control as well.
        if (!waited || waited->getNetworkStatus() != 0) {
            connectMenuButton_->setEnabled(true);
            connectPending_ = false;
        }
    }
    const MapInfo& slot = getFocusSiteInfo();
    refreshExportControls();
    if (!slot.site) {
        // Nothing to play: the controls of a tile emptied by a lost recorder go off too.
        setPlayControlsEnabled(false);
        return;
    }
    const SiteInfo& r = *slot.site;
    const bool waiting = r.isWaitingPacket();
    const bool search = r.isSearch();
    const int32_t state = r.getNetworkStatus();
    const bool picture = renderFrame_->isExportEableCurView();
    // The clock and the daylight saving button are inputs for a search connect, so they follow the
    // selector's mode_, while the play controls below follow the record's own isSearch. The two
    // can differ once the selector is switched.
    playTime_->setEnabled(mode_ == kSearchTag && !waiting);
    dstButton_->setEnabled(mode_ == kSearchTag && !waiting);
    audioOnOffBox_->setEnabled(r.modelNumber() != 0);
    // A focused record with status 0 keeps the action off, and tryConnect with it, because that
    // tests the action first.
    connectMenuButton_->setEnabled(state >= 1 && state <= 3);
    disconnectMenuButton_->setEnabled(true);
    disconnectAllMenuButton_->setEnabled(true);
    exportJpgMenuButton_->setEnabled(picture);
    printMenuButton_->setEnabled(picture);
    refreshExportControls();
    // A lost or closed site takes no play, speed or seek command until connected again.
    refreshSearchControls(search && r.takesCommands(), waiting,
                          !search && r.isEnabledPTZWithCh(slot.ch));
}

// Pressed again, the single tile steps to the next slot, from 15 back to 0.
void MainDocument::show1ScreenMode() {
    int64_t f = renderFrame_->focusNo();
    if (renderFrame_->screenMode() == 1) f = (f + 1) % kScreenSlots;
    renderFrame_->changeScreenModeWithMode(1, f, f);
}

void MainDocument::show4ScreenMode() {
    showSquareMode(4);
}

void MainDocument::show9ScreenMode() {
    showSquareMode(9);
}

// The integer division finds the page that holds the focus: with 4 tiles and focus 6 it starts at
// 6 / 4 * 4 = 4. Pressed again, the focus becomes 10 and the page starts at 8. From focus 14 the
// sum is 18, which wraps to 2, and the page starts at 0.
void MainDocument::showSquareMode(int64_t tiles) {
    int64_t f = renderFrame_->focusNo();
    // Pressed again: the focus moves on by a screenful.
    if (renderFrame_->screenMode() == tiles) {
        f += tiles;
        if (f > 15) f -= 16;
    }
    renderFrame_->changeScreenModeWithMode(tiles, f / tiles * tiles, f);
}

// With sixteen tiles there is no next page, so a second press does nothing.
void MainDocument::show16ScreenMode() {
    if (renderFrame_->screenMode() != 16)
        renderFrame_->changeScreenModeWithMode(16, 0, renderFrame_->focusNo());
}

void MainDocument::segScreenControlClicked(int segment) {
    switch (segment) {
        case 0:
            show1ScreenMode();
            break;
        case 1:
            show4ScreenMode();
            break;
        case 2:
            show9ScreenMode();
            break;
        case 3:
            show16ScreenMode();
            break;
        default:
            break;
    }
}

// Records already in the slots keep the mode they were given; the next connect uses the new one.
// The button is set for callers other than the selector, and setChecked emits no idClicked, so
// this does not call itself.
void MainDocument::findSlectedMode(int tag) {
    mode_ = tag;
    if (QAbstractButton* button = modeSelector_->button(tag)) button->setChecked(true);
}

void MainDocument::openTxfFile() {
    // A cancelled dialog returns an empty path, which is passed over without a message. Links are
    // not resolved, so the record gets the path as it was chosen.
    const QString path = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                      QStringLiteral("Recordings (*.TXF *.txf)"),
                                                      nullptr, QFileDialog::DontResolveSymlinks);
    if (!path.isEmpty() && !openRecordedFile(path))
        QMessageBox::warning(this, QString::fromStdString(localizedString("Recorder client")),
                             QStringLiteral("The path of this recording is longer than %1 "
                                            "characters; it cannot be opened.")
                                 .arg(SiteInfo::kConnectTextChars));
}

// The length is counted in code points, so a character that takes two UTF-16 units counts once.
bool MainDocument::openRecordedFile(const QString& path) {
    // Cut to the record's length, the path would name another file.
    if (static_cast<size_t>(path.toUcs4().size()) > SiteInfo::kConnectTextChars) return false;
    // Empties the whole grid first, so the loop below overwrites no record that still needs
    // closing.
    stopAll();
    SiteInfoPtr record = SiteInfo::initWithFile();
    // The name gets the path as a file URL, while the address field carries the plain path, which
    // checkNeedCloseSite compares like a recorder's address.
    record->setSiteName(QUrl::fromLocalFile(path).toString().toStdString());
    record->setSiteIP(path.toStdString());
    {
        std::lock_guard<std::recursive_mutex> slotGuard(slotLock_);
        renderFrame_->setMapArray(&mapArray_);
        record->setRenderFrame(renderFrame_);
        record->setAudioStreamer(audioStreamer_);
        record->setMode(kSearchTag);  // the file's pictures are playback pictures
        const int f = focus();
        std::lock_guard<std::recursive_mutex> draw(renderFrame_->drawMutex());
        for (int k = 0; k < kScreenSlots; ++k) {
            const int s = nextSlot(f, k);
            renderFrame_->clearScreen(s);
            // One record fills the whole grid, with channel 0 in the focused slot: for focus 5,
            // channel 10 lands in slot 15 and channel 11 in slot 0.
            mapArray_[static_cast<size_t>(s)] = MapInfo{record, k};
        }
    }
    // Opened with an empty mask once the slots are filled and both locks released; the channels
    // are then asked for together, matching the sixteen slots set above.
    record->openSiteWithUserData(nullptr, 0, 0, 0, isNotDST_);
    record->openChannel(kAllChannels, true);
    return true;
}

// A drop on a tile the grid does not find, or a drag that matches no entry of the list, does
// nothing.
void MainDocument::notify_dragNdropped(const DroppedObject& dropped) {
    if (!renderFrame_->findScreen(dropped.tile)) return;
    if (auto target = matchDrop(siteArray_, dropped.drag)) tryConnect(*target);
}

// The notification centre is shared, so a selection in another document's grid can arrive here too
// and is passed over.
void MainDocument::notify_selchanged(RenderFrameView* grid) {
    if (grid != renderFrame_) return;
    audioFollowsFocus();
    refreshControls();
}

void MainDocument::showSiteManager() {
    // Every press opens a new editor on the list as it is now; an earlier one keeps its
    // unapplied work and can still apply it. Each lives until its window is closed, or
    // until the document goes, as its child.
    // Children keep the order they were made in: the last visible one is the newest open.
    const QList<SiteManagerController*> made =
        findChildren<SiteManagerController*>(Qt::FindDirectChildrenOnly);
    // A closed editor is deleted later by the event loop and may still be in the list, hidden, so
    // the search from the end skips it.
    const auto newestOpen = std::find_if(made.rbegin(), made.rend(),
                                         [](SiteManagerController* e) { return e->isVisible(); });
    auto* editor = new SiteManagerController(siteArray_, this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    // The change is announced through the notification centre, and this document takes it up in
    // notify_sitechanged like any other listener.
    connect(editor, &SiteManagerController::siteChanged, this, [](SiteManagerController* applied) {
        emit NotificationCenter::defaultCenter().SITECHANGED(applied);
    });
    // Over the newest still open, the new window sits a step down and right of it, so
    // that the earlier one is seen to stay.
    if (newestOpen != made.rend())
        editor->move((*newestOpen)->pos() + QPoint(kEditorStep, kEditorStep));
    siteManager_ = editor;
    editor->show();
    editor->raise();
}

SiteManagerController* MainDocument::siteManager() const {
    return siteManager_;
}

void MainDocument::notify_sitechanged(SiteManagerController* editor) {
    // Any of this document's editors; another document's are not ours to take.
    if (!editor || editor->parent() != this) return;
    // The slots are left alone: tryConnect gave them records of their own, so connected sites go
    // on with the settings they were opened with.
    siteArray_ = editor->siteArray();
    siteModel_->setSites(siteArray_);
    siteView_->expandAll();
    if (listFile_) listFile_->write(siteArray_);
}

void MainDocument::closeDocument() {
    // finishMovies processes events, so a second close can arrive while the first still waits. The
    // flag is set before the teardown starts and keeps the steps below from running twice.
    if (closed_) {
        // Closed again while the movies are finished: this close waits for them too.
        finishMovies();
        return;
    }
    closed_ = true;
    // Every open movie is stopped before anything else goes; each is finished on its own
    // thread meanwhile, and waited for last.
    renderFrame_->stopAllExports();
    stopAll();
    // Has to stop before finishMovies processes events, or the check would go on running on a
    // document already taken down.
    uiCheckTimer_->stop();
    {
        std::lock_guard<std::recursive_mutex> slotGuard(slotLock_);
        // The grid holds a pointer to mapArray_, a member of this object, and must let go of it
        // before the object is destroyed.
        renderFrame_->setMapArray(nullptr);
    }
    siteView_->destroyDragImage();
    eventArray_.clear();
    eventCalendar_->setDayItems(eventArray_);
    stopAudio();
    // Comes after stopAll because the records were handed this pointer, and after stopAudio
    // because that still uses the player. A later stopAudio finds null and skips the player.
    audioStreamer_ = nullptr;
    ownedAudioStreamer_.reset();
    // Removes every connection from the centre to this document, so the events processed in
    // finishMovies bring it no more notifications.
    disconnect(&NotificationCenter::defaultCenter(), nullptr, this, nullptr);
    finishMovies();
}

void MainDocument::finishMovies() {
    // With no movie pending, the window is not disabled and no message appears.
    if (renderFrame_->exportsFinishing() == 0) return;
    // The window goes on painting, and takes no input: the document is closed. Each movie
    // finished posts its end, which wakes the wait.
    setEnabled(false);
    statusBar()->showMessage(QString::fromStdString(localizedString("FINISHING_MOVIES")));
    // The count is tested before each wait, and the wait sleeps until an event arrives, so the
    // loop does not spin.
    while (renderFrame_->exportsFinishing() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    statusBar()->clearMessage();
}

// The event is accepted only after closeDocument returns, so the window stays up until the movies
// are finished.
void MainDocument::closeEvent(QCloseEvent* event) {
    closeDocument();
    event->accept();
}
