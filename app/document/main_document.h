// The main window and document: the site list, the sixteen screen slots, connecting,
// disconnecting, the one-second check, the screen modes and recorded files.
// Threads: everything here runs on the main thread. slotLock_ (recursive) keeps a
// connect, a close and the one-second check from interleaving; each slot change is
// made under the grid's draw lock as well. Channels are closed and records destroyed
// only after the draw lock is released: closing joins decode workers that may be
// waiting for it.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/document/map_info.h"
#include "app/record/site_targets.h"
#include "app/search/month_calendar.h"
#include "app/sitelist/site_archive.h"

class QAction;
class QButtonGroup;
class QCalendarWidget;
class QComboBox;
class QDateTimeEdit;
class QLineEdit;
class QPrinter;
class QPushButton;
class QSlider;
class QTimer;
class QToolButton;
class FZIButton;
class PTZButtonView;
class TimeTableContentsView;
class TimeTableFrameView;
class TimeTablePanel;
class RenderFrameView;
class SiteListFile;
class SiteListModel;
class SiteListOutlineView;
class SiteManagerController;
struct DroppedObject;

class MainDocument : public QMainWindow {
    Q_OBJECT
  public:
    struct Options {
        std::vector<SiteInfoPtr> sites;
        // Where an applied site editor writes the list; none: not written.
        SiteListFile* listFile = nullptr;
        // None: the document makes and owns the real player.
        AudioPlayerHook* audioPlayer = nullptr;
        // The one-second timer; tests run the check themselves.
        bool startTimer = true;
        // Sets up the printer and answers whether to print; none: the print dialog.
        std::function<bool(QPrinter&)> printDialog;
    };

    explicit MainDocument(Options options, QWidget* parent = nullptr);
    ~MainDocument() override;

    // Actions.
    void connectSelected();
    // A list entry, or one of its channel items; none for the outline's selected row.
    void tryConnect(std::optional<DropTarget> item);
    void stop();
    void stopAll();
    void show1ScreenMode();
    void show4ScreenMode();
    void show9ScreenMode();
    void show16ScreenMode();
    void segScreenControlClicked(int segment);
    // The live/search selector: 0 live, 1 search.
    void findSlectedMode(int tag);
    void openTxfFile();
    // The recorded-file open after the file chooser; false, and nothing changed, for a
    // path longer than a record holds.
    bool openRecordedFile(const QString& path);
    void showSiteManager();
    // Export and print of the focused tile (main_document_export.cpp).
    void exportJpg();
    // Starts the focused tile's movie, or stops it when it runs.
    void exportAvi();
    // One page of the focused picture; false when cancelled or not printed.
    bool printOperation();
    // Runs stopAll and takes everything down, then waits for the movies stopped to be
    // finished while the window goes on painting; the window's close does it too, and so
    // does the program once its event loop has returned.
    void closeDocument();
    // The audio matrix's cells (main_document_audio.cpp).
    void clcikAudioOn();
    void clcikAudioOff();

    // Checks.
    const MapInfo& getFocusSiteInfo() const;
    void checkUI();
    void checkNeedCloseSite();
    void refreshControls();

    // Notifications.
    void notify_dragNdropped(const DroppedObject& dropped);
    void notify_selchanged(RenderFrameView* grid);
    void notify_sitechanged(SiteManagerController* editor);

    // For the tests and the layout.
    RenderFrameView* renderFrame() const { return renderFrame_; }
    SiteListOutlineView* siteView() const { return siteView_; }
    const SlotMap& mapArray() const { return mapArray_; }
    const std::vector<SiteInfoPtr>& siteArray() const { return siteArray_; }
    // The newest site editor; none once its window has closed and it is freed.
    SiteManagerController* siteManager() const;
    int64_t mode() const { return mode_; }
    bool isNotDST() const { return isNotDST_; }
    QAction* connectMenuButton() const { return connectMenuButton_; }
    QAction* exportJpgMenuButton() const { return exportJpgMenuButton_; }
    QAction* exportAviMenuButton() const { return exportAviMenuButton_; }
    QAction* printMenuButton() const { return printMenuButton_; }
    QWidget* audioOnOff() const { return audioOnOffBox_; }
    QWidget* ptzPanel() const { return ptzPanel_; }
    QWidget* playbackPanel() const { return playbackPanel_; }
    QCalendarWidget* eventCalendar() const { return eventCalendar_; }
    QDateTimeEdit* playTime() const { return playTime_; }
    bool isAudioOn() const { return isAudioOn_; }
    AudioPlayerHook* audioStreamer() const { return audioStreamer_; }
    SiteInfoPtr audioSite() const { return audioPlayInfo_.audioSite.lock(); }
    int64_t audioChannel() const { return audioPlayInfo_.audioChannel; }

    // Playback, calendar and camera commands on the focused slot (main_document_playback.cpp).
    void playForward();
    void playBackward();
    void gotoFirst();
    void gotoLast();
    void pauseContinue();
    void fastForward();
    void fastBackward();
    // Segments: 0 first, 1 fast backward, 2 backward, 3 pause, 4 forward, 5 fast forward, 6 last.
    void segPlayControlClicked(int segment);
    void speedBarChange(int value);
    void seekBarChange(int value);
    void seekRandom();
    void gotoTime();
    void gotoPreset();
    void refreshSpeedText(int index);
    void refreshSpeedBar();
    void refreshSeekBar();
    void refreshCalrenderInfo();
    void refreshTimeTable();
    void notify_timetable_seek(QObject* seekBar);
    void notify_calendar_click(QObject* calendar);
    void notify_ptz_start(QObject* button, int operation);
    void notify_ptz_stop(QObject* button, int operation);
    void notify_fzi_start(QObject* button, int operation);
    void notify_fzi_stop(QObject* button, int operation);
    const std::vector<EventInfo>& eventArray() const { return eventArray_; }
    MonthCalendar* monthCalendar() const { return eventCalendar_; }
    QSlider* speedBar() const { return speedBar_; }
    QLineEdit* curSpeedText() const { return curSpeedText_; }
    QSlider* seekBar() const { return seekBar_; }
    QDateTimeEdit* curPlayTime() const { return curPlayTime_; }
    QButtonGroup* playControl() const { return playControl_; }
    QPushButton* seekGoButton() const { return seekGoButton_; }
    QPushButton* presetGoButton() const { return presetGoButton_; }
    QComboBox* presetCombo() const { return presetCombo_; }
    // Buttons 1 to 8; lens buttons zoom in, zoom out, focus in, focus out.
    PTZButtonView* ptzButton(int tag) const { return ptzButtons_[static_cast<size_t>(tag - 1)]; }
    FZIButton* lensButton(int index) const { return lensButtons_[static_cast<size_t>(index)]; }
    TimeTablePanel* timeTable() const { return timeTable_; }
    TimeTableFrameView* timeTableFrameView() const { return timeTableFrameView_; }
    TimeTableContentsView* timeTableContents() const;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildLayout();
    // Empties a slot under the draw lock (held by the caller), keeping its record.
    MapInfo takeSlot(int slot);
    bool sharedWithAnotherSlot(int slot) const;
    // Closes the channels and lets the records go, outside the draw lock.
    void closeTaken(std::vector<MapInfo>& taken);
    void stopAudio();
    // Audio of main_document_audio.cpp: the player made with the window, the audio that
    // follows the focus, and the stop before a record that feeds the player closes.
    void makeAudioStreamer();
    void audioFollowsFocus();
    void stopAudioBeforeClosing(const std::vector<MapInfo>& taken);
    void showSquareMode(int64_t tiles);
    int focus() const;
    // Playback helpers (main_document_playback.cpp).
    QWidget* buildCameraPanel();
    QWidget* buildPlaybackPanel();
    void observePlayback();
    SiteInfo* focusedSearch() const;
    // The focused search record while it takes commands; none while it is lost or closed.
    SiteInfo* commandTarget() const;
    int64_t calendarDay() const;
    void playingPosition(const SiteInfo& r, int64_t* date, int64_t* time) const;
    void playAt(SiteInfo& r, int32_t mode, int32_t speed);
    void changeSpeed(int forwardStep);
    void seekToMinute(int minute);
    void setPlayControlsEnabled(bool on);
    void refreshSearchControls(bool search, bool waiting, bool ptz);
    std::vector<QWidget*> cameraControls() const;
    bool ownsControl(QObject* control) const;
    void cameraMove(QObject* button, int operation, bool start);
    void setUpExport(Options& options);
    // The movie action: enabled while the focused tile's movie runs, checked ("AVIExport"
    // selected) while it runs on a tile that holds a picture.
    void refreshExportControls();
    // Processes events until every movie stopped is finished.
    void finishMovies();
    void showExportFailure(const QString& fileName);
    void showExportFinished(const QString& fileName);
    // After slots changed: a movie whose slot shows another stream, or none, ends.
    void endMoviesOfChangedSlots();

    std::vector<SiteInfoPtr> siteArray_;
    SiteListFile* listFile_;
    SlotMap mapArray_;
    std::recursive_mutex slotLock_;
    int64_t mode_ = 0;
    bool isNotDST_ = true;
    bool isAudioOn_ = false;
    struct AudioPlayInfo {
        std::weak_ptr<SiteInfo> audioSite;
        int64_t audioChannel = -1;
    } audioPlayInfo_;
    AudioPlayerHook* audioStreamer_;
    std::unique_ptr<AudioPlayerHook> ownedAudioStreamer_;
    // The record the disabled connect control waits for.
    std::weak_ptr<SiteInfo> pendingConnect_;
    bool connectPending_ = false;
    bool closed_ = false;

    QTimer* uiCheckTimer_ = nullptr;
    RenderFrameView* renderFrame_ = nullptr;
    SiteListOutlineView* siteView_ = nullptr;
    SiteListModel* siteModel_ = nullptr;
    // The newest editor; the earlier ones are children of the document as well.
    QPointer<SiteManagerController> siteManager_;
    QAction* connectMenuButton_ = nullptr;
    QAction* disconnectMenuButton_ = nullptr;
    QAction* disconnectAllMenuButton_ = nullptr;
    QAction* exportJpgMenuButton_ = nullptr;
    QAction* exportAviMenuButton_ = nullptr;
    QAction* printMenuButton_ = nullptr;
    QButtonGroup* modeSelector_ = nullptr;
    QButtonGroup* audioSelector_ = nullptr;
    QWidget* audioOnOffBox_ = nullptr;
    QPushButton* dstButton_ = nullptr;
    MonthCalendar* eventCalendar_ = nullptr;
    QDateTimeEdit* playTime_ = nullptr;
    QDateTimeEdit* curPlayTime_ = nullptr;
    QWidget* ptzPanel_ = nullptr;
    QComboBox* presetCombo_ = nullptr;
    QWidget* playbackPanel_ = nullptr;
    QSlider* speedBar_ = nullptr;
    QSlider* seekBar_ = nullptr;
    QLineEdit* curSpeedText_ = nullptr;
    QButtonGroup* playControl_ = nullptr;
    QPushButton* seekGoButton_ = nullptr;
    QPushButton* presetGoButton_ = nullptr;
    std::array<PTZButtonView*, 8> ptzButtons_{};
    std::array<FZIButton*, 4> lensButtons_{};
    TimeTablePanel* timeTable_ = nullptr;
    TimeTableFrameView* timeTableFrameView_ = nullptr;
    std::vector<EventInfo> eventArray_;
    std::function<bool(QPrinter&)> printDialog_;
};
