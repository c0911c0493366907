// The video grid: sixteen tiles, one per screen slot, of which 1, 4, 9 or 16 show.
// Threads: drawFrame runs on decode workers, the status setters and clearScreenSite
// also on status threads; everything else on the main thread. drawLock_ (recursive)
// guards the slot map entries and signalType. Lock order: the document's slot lock,
// then drawLock_, then a tile's paint lock. Tiles are redrawn on the main thread only:
// other threads queue the redraw; new pictures mark their tiles in pictureTiles_ (atomic),
// and the main thread repaints the marked tiles together once per merge.
#pragma once

#include <QWidget>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/document/map_info.h"
#include "app/record/site_targets.h"

class QTimer;
class RenderView;
struct _PRINTINFO;

class RenderFrameView : public QWidget, public SiteRenderTarget {
    Q_OBJECT
  public:
    explicit RenderFrameView(QWidget* parent = nullptr);
    ~RenderFrameView() override;

    void changeScreenModeWithMode(int64_t mode, int64_t first, int64_t focus);

    int64_t screenMode() const { return screenMode_; }
    void setScreenMode(int64_t mode) { screenMode_ = mode; }
    int64_t firstNo() const { return firstNo_; }
    int64_t focusNo() const { return focusNo_; }
    // The number alone: no tile changes.
    void setFocusNo(int64_t focus) { focusNo_ = focus; }
    SlotMap* mapArray() const;
    void setMapArray(SlotMap* map);

    void drawLock() { drawLock_.lock(); }
    void drawUnlock() { drawLock_.unlock(); }
    std::recursive_mutex& drawMutex() { return drawLock_; }

    RenderView* tile(int index) const { return screenArray_[static_cast<size_t>(index)]; }
    bool findScreen(const QObject* view) const;

    // SiteRenderTarget
    void setSignalType(int64_t type) override;
    int64_t signalType() const;
    void drawFrame(const _S_VIDEO_STREAM* picture) override;
    void setStatusStringWithObj(const SiteInfo* site, uint64_t mask, const std::string& text,
                                bool needRefresh) override;
    void clearScreenSite(const SiteInfo* site, int64_t ch) override;

    void setStatusStringWithScreenNo(int64_t slot, const std::string& text, bool needRefresh);
    void clearScreen(int64_t slot);

    bool isExportEableCurView() const;
    bool isExportMovEnableCurView() const;
    // Export and print of the focused tile (render_frame_view_export.cpp). Each reads
    // the focused slot under the draw lock first, then takes the tile's paint lock.
    // A failure emits exportFailed once; a stopped movie finished whole, exportFinished.
    bool exportStillImage();
    // True starts a movie on the focused tile, false stops the focused tile's movie.
    bool exportMovingImage(bool start);
    bool isExportMovingImageStarted() const;
    // False, with len 0, when the slot names no record or the JPEG was not made.
    bool getPrintInfo(_PRINTINFO* info);
    // Stops every tile's movie; each is finished on its own thread, with the pictures
    // queued and its trailer, and one whose end could not be written is logged.
    void stopAllExports();
    // Movies stopped whose files are still being finished, over all tiles.
    int exportsFinishing() const;
    // Returns once every movie stopped is finished; blocks (teardown, tests).
    void waitExportsFinished();
    // Ends each movie whose slot no longer shows the record and channel it was started
    // on (another record, another channel, or none): a movie records one stream. The
    // document calls it once it has changed slots, outside the draw lock.
    void stopExportsOfChangedSlots();
    // "<site>_<address>[<ch>]_<time><ext>" on the Desktop (made when missing); none when
    // the Desktop cannot be made or the path does not fit even with the site name cut.
    static std::optional<std::string> exportPath(const MapInfo& slot, const char* timeText,
                                                 const char* ext);

    void notify_selchanged(RenderView* tile);
    void notify_dblclicked(RenderView* tile);

    // New pictures are repainted together this long after the first of them arrived: under
    // a third of the shortest frame interval (33 ms at 30 fps), so a channel's next picture,
    // even one early by as much again, comes after the repaint of the one before.
    static constexpr int kPictureMergeMs = 10;
    // Main thread; tests lengthen it to see what one merge repaints.
    void setPictureMergeMs(int ms);

  signals:
    void exportFailed(const QString& fileName);
    void exportFinished(const QString& fileName);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private slots:
    // Main thread: the first picture since the last merge starts the next one.
    void startPictureMerge();
    void repaintPictureTiles();

  private:
    void layoutTiles();
    static void refresh(RenderView* tile);
    MapInfo focusedSlot() const;

    std::array<RenderView*, kScreenSlots> screenArray_{};
    int64_t screenMode_ = 16;
    int64_t firstNo_ = 0;
    int64_t focusNo_ = 0;
    int64_t oldScreenMode_ = 16;
    int64_t oldFirstNo_ = 0;
    int64_t oldFocusNo_ = 0;
    mutable std::recursive_mutex drawLock_;
    SlotMap* mapArray_ = nullptr;  // drawLock_
    int64_t signalType_ = 0;       // drawLock_
    // Bit i: tile i holds a picture not yet repainted (set by decode workers).
    std::atomic<uint32_t> pictureTiles_{0};
    // When the first of them arrived (steady clock, nanoseconds).
    std::atomic<int64_t> firstPictureAt_{0};
    QTimer* pictureMerge_ = nullptr;
    int pictureMergeMs_ = kPictureMergeMs;
    // The stream each tile's movie records (main thread).
    struct MovieStream {
        std::weak_ptr<SiteInfo> site;
        int64_t ch = -1;
    };
    std::array<MovieStream, kScreenSlots> movieStreams_{};
};
