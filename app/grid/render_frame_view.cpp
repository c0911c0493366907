/*
 * Lays out sixteen tiles as a square grid and routes pictures, status texts and clears to the
 * tiles whose slots show the matching record and channel. A picture is handed to its tile at once,
 * but its redraw goes through a bit in pictureTiles_, a queued startPictureMerge and one timer to
 * repaintPictureTiles. The slot map is only pointed to, not freed here; until it is set, pictures
 * and texts addressed by record are dropped. Clicks come back through the notification centre and
 * move the focus or switch between the grid and a single tile.
 */
#include "app/grid/render_frame_view.h"

#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <chrono>

#include "app/document/notifications.h"
#include "app/grid/gui_thread.h"
#include "app/grid/render_view.h"
#include "media/video_stream.h"

namespace {
// The steady clock does not jump when the wall clock is set, so differences between two readings
// stay valid.
int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

RenderFrameView::RenderFrameView(QWidget* parent) : QWidget(parent) {
    auto& center = NotificationCenter::defaultCenter();
    connect(&center, &NotificationCenter::SELCHANGED, this, &RenderFrameView::notify_selchanged);
    connect(&center, &NotificationCenter::DBLCLICKED, this, &RenderFrameView::notify_dblclicked);
    for (int i = 0; i < kScreenSlots; ++i) {
        // The grid is the Qt parent, so the tiles are deleted with it. The index becomes the
        // tile's m_id, which the click handlers use as its slot number.
        screenArray_[static_cast<size_t>(i)] = new RenderView(i, this);
        screenArray_[static_cast<size_t>(i)]->hide();
        connect(screenArray_[static_cast<size_t>(i)], &RenderView::exportFailed, this,
                &RenderFrameView::exportFailed);
        connect(screenArray_[static_cast<size_t>(i)], &RenderView::exportFinished, this,
                &RenderFrameView::exportFinished);
    }
    // Single shot: the timer runs only while marked tiles wait, so an idle grid causes no
    // wake-ups.
    pictureMerge_ = new QTimer(this);
    pictureMerge_->setSingleShot(true);
    pictureMerge_->setTimerType(Qt::PreciseTimer);
    connect(pictureMerge_, &QTimer::timeout, this, &RenderFrameView::repaintPictureTiles);
    changeScreenModeWithMode(16, 0, 0);
}

RenderFrameView::~RenderFrameView() = default;

void RenderFrameView::setPictureMergeMs(int ms) {
    pictureMergeMs_ = ms;
}

void RenderFrameView::startPictureMerge() {
    if (pictureMerge_->isActive()) return;
    // Counted from the first picture's arrival: a main thread that is behind adds no wait.
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::nanoseconds(steadyNanoseconds() - firstPictureAt_.load()));
    // With a merge of 10 ms and a call that runs 4 ms after the picture, the timer gets 6 ms; a
    // call 25 ms late gives -15, raised to 0, and the repaint follows at once.
    pictureMerge_->start(static_cast<int>(std::max<int64_t>(0, pictureMergeMs_ - waited.count())));
}

void RenderFrameView::repaintPictureTiles() {
    requireGuiThread("RenderFrameView::repaintPictureTiles");
    // Reads and clears the marks in one step. A picture arriving after this finds zero and queues
    // a new merge; with a separate read and clear, a mark set between the two would be lost.
    const uint32_t tiles = pictureTiles_.exchange(0);
    for (int i = 0; i < kScreenSlots; ++i)
        if (tiles & (1u << i)) tile(i)->update();
}

SlotMap* RenderFrameView::mapArray() const {
    std::lock_guard<std::recursive_mutex> guard(drawLock_);
    return mapArray_;
}

void RenderFrameView::setMapArray(SlotMap* map) {
    std::lock_guard<std::recursive_mutex> guard(drawLock_);
    mapArray_ = map;
}

void RenderFrameView::changeScreenModeWithMode(int64_t mode, int64_t first, int64_t focus) {
    screenMode_ = mode;
    firstNo_ = first;
    focusNo_ = focus;
    layoutTiles();
}

void RenderFrameView::resizeEvent(QResizeEvent*) {
    layoutTiles();
}

// Hides every tile and clears its focus first, then places the n x n tiles of the current mode. A
// mode other than 1, 4, 9 or 16 therefore leaves the grid empty.
void RenderFrameView::layoutTiles() {
    requireGuiThread("RenderFrameView::layoutTiles");
    for (RenderView* t : screenArray_) {
        t->hide();
        t->set_focused(false);
    }
    int n = 0;
    switch (screenMode_) {
        case 1:
            n = 1;
            break;
        case 4:
            n = 2;
            break;
        case 9:
            n = 3;
            break;
        case 16:
            n = 4;
            break;
        default:
            return;
    }
    // Whole-number division: a width of 1000 in mode 9 gives tiles of 333 and leaves 1 pixel over.
    const int w = width() / n;
    const int h = height() / n;
    for (int k = 0; k < n * n; ++k) {
        const int r = k / n, c = k % n;
        // Wraps round the sixteen slots, also for a negative first number: in mode 4 with first 14
        // the tiles are 14, 15, 0 and 1, and a first of -1 starts at 15.
        const int64_t slot = ((firstNo_ + k) % kScreenSlots + kScreenSlots) % kScreenSlots;
        RenderView* t = tile(static_cast<int>(slot));
        // Tiles hang from the top-left corner; the remainder stays empty.
        t->setGeometry(c * w, r * h, w, h);
        if (slot == focusNo_) t->set_focused(true);
        t->show();
        t->update();
    }
}

// Compares addresses only, so the pointer is not followed before it is known to be one of this
// grid's tiles.
bool RenderFrameView::findScreen(const QObject* view) const {
    for (RenderView* t : screenArray_)
        if (t == view) return true;
    return false;
}

// Any thread: the redraw is queued to the GUI thread.
void RenderFrameView::refresh(RenderView* tile) {
    // By slot name: a queued functor's hand-over is one the thread checker cannot follow.
    QMetaObject::invokeMethod(tile, "update", Qt::QueuedConnection);
}

void RenderFrameView::setSignalType(int64_t type) {
    std::lock_guard<std::recursive_mutex> guard(drawLock_);
    signalType_ = type;
}

int64_t RenderFrameView::signalType() const {
    std::lock_guard<std::recursive_mutex> guard(drawLock_);
    return signalType_;
}

void RenderFrameView::drawFrame(const _S_VIDEO_STREAM* picture) {
    // Held across the whole loop, so the slot map cannot be changed under it by code that keeps to
    // the lock; the tile takes its own paint lock inside, in the documented order.
    std::lock_guard<std::recursive_mutex> guard(drawLock_);
    if (!mapArray_ || !picture) return;
    for (int i = 0; i < kScreenSlots; ++i) {
        const MapInfo& slot = (*mapArray_)[static_cast<size_t>(i)];
        // The record is matched by identity, not by name. The mode must agree too, so a picture
        // still arriving from the mode the record has left is dropped. There is no break on a
        // match: a channel shown in two slots is drawn in both.
        if (!slot.site || slot.site.get() != picture->user || slot.ch != picture->channel ||
            slot.site->mode() != picture->mode)
            continue;
        RenderView* t = tile(i);
        t->setSignalType(signalType_);
        t->drawFrame(picture);
        // A repaint and flush per picture would be 480 a second for sixteen channels: the
        // first picture marked since the last merge starts the next one.
        if (pictureTiles_.fetch_or(1u << i) == 0) {
            // Stored before the call is queued, so startPictureMerge finds the arrival time of
            // this merge. Later pictures find a bit already set and queue nothing.
            firstPictureAt_.store(steadyNanoseconds());
            QMetaObject::invokeMethod(this, "startPictureMerge", Qt::QueuedConnection);
        }
    }
}

void RenderFrameView::setStatusStringWithObj(const SiteInfo* site, uint64_t mask,
                                             const std::string& text, bool needRefresh) {
    std::lock_guard<std::recursive_mutex> guard(drawLock_);
    if (!mapArray_) return;
    for (int i = 0; i < kScreenSlots; ++i) {
        const MapInfo& slot = (*mapArray_)[static_cast<size_t>(i)];
        // Bit n of the mask stands for 0-based channel n: a mask of 5 reaches channels 0 and 2.
        // The range test comes before the shift, which is undefined for a negative count or for 64
        // and more.
        if (!slot.site || slot.site.get() != site || slot.ch < 0 || slot.ch >= 64 ||
            !(mask & (1ull << slot.ch)))
            continue;
        tile(i)->setStatusString(QString::fromStdString(text));
        if (needRefresh) refresh(tile(i));
    }
}

void RenderFrameView::setStatusStringWithScreenNo(int64_t slot, const std::string& text,
                                                  bool needRefresh) {
    // A slot number outside 0 to 15 is ignored. No slot map is needed here, since the tile is
    // addressed directly.
    if (slot < 0 || slot >= kScreenSlots) return;
    std::lock_guard<std::recursive_mutex> guard(drawLock_);
    tile(static_cast<int>(slot))->setStatusString(QString::fromStdString(text));
    if (needRefresh) refresh(tile(static_cast<int>(slot)));
}

void RenderFrameView::clearScreen(int64_t slot) {
    if (slot < 0 || slot >= kScreenSlots) return;
    std::lock_guard<std::recursive_mutex> guard(drawLock_);
    RenderView* t = tile(static_cast<int>(slot));
    t->clearScreen();
    refresh(t);
}

void RenderFrameView::clearScreenSite(const SiteInfo* site, int64_t ch) {
    std::lock_guard<std::recursive_mutex> guard(drawLock_);
    if (!mapArray_) return;
    for (int i = 0; i < kScreenSlots; ++i) {
        const MapInfo& slot = (*mapArray_)[static_cast<size_t>(i)];
        if (slot.site && slot.site.get() == site && slot.ch == ch) {
            tile(i)->clearScreen();
            refresh(tile(i));
        }
    }
}

bool RenderFrameView::isExportEableCurView() const {
    return tile(static_cast<int>(focusNo_))->hasPicture();
}

bool RenderFrameView::isExportMovEnableCurView() const {
    // Tests the format alone; whether the tile holds a picture is for isExportEableCurView to
    // tell.
    return tile(static_cast<int>(focusNo_))->curFormat() == 0;
}

void RenderFrameView::notify_selchanged(RenderView* t) {
    requireGuiThread("RenderFrameView::notify_selchanged");
    if (!findScreen(t)) return;
    if (t->m_id() != focusNo_) {
        // The old tile is looked up before focusNo_ changes, as its border must lose the focus
        // colour too.
        RenderView* old = tile(static_cast<int>(focusNo_));
        old->set_focused(false);
        focusNo_ = t->m_id();
        t->set_focused(true);
        old->repaint();
        t->repaint();
    }
    // Sent even when the focus stays where it was, so a click on the focused tile is also
    // reported.
    emit NotificationCenter::defaultCenter().SELCHANGEDTOTOP(this);
}

void RenderFrameView::notify_dblclicked(RenderView* t) {
    if (!findScreen(t)) return;
    if (screenMode_ == 1) {
        changeScreenModeWithMode(oldScreenMode_, oldFirstNo_, oldFocusNo_);
    } else {
        // Keeps the layout for the next double click. From mode 9 with first 0, a double click on
        // tile 7 saves 9, 0 and 7 (the first click's release has already moved the focus) and
        // shows tile 7 alone; the next one restores these.
        oldScreenMode_ = screenMode_;
        oldFirstNo_ = firstNo_;
        oldFocusNo_ = focusNo_;
        changeScreenModeWithMode(1, t->m_id(), t->m_id());
    }
}
