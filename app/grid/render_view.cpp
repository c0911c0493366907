#include "app/grid/render_view.h"

#include <QDateTime>
#include <QDragEnterEvent>
#include <QLocale>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <cstring>

#include "app/document/localizable.h"
#include "app/document/notifications.h"
#include "app/grid/gui_thread.h"
#include "app/sitelist/site_archive.h"
#include "media/convert_frame.h"
#include "media/movie_queue.h"
#include "media/movie_writer.h"
#include "media/video_stream.h"

namespace {

constexpr char kLogo[] = ":/images/logo_std.png";
constexpr qreal kTextX = 10;
constexpr qreal kTitleFromTop = 15;
constexpr qreal kTimeFromTop = 25;
constexpr qreal kStatusFromBottom = 10;
constexpr qreal kBorderWidth = 2;
// Pictures are converted at the tile size rounded down to a multiple of this.
constexpr int kSizeStep = 4;

const QPixmap& logo() {
    static const QPixmap picture(kLogo);
    return picture;
}

// Whether every paint at this size covers each pixel of the tile with opaque colour: the
// picture converted at the size rounded down to a multiple of kSizeStep and stretched over
// it, or the logo scaled over it. Then nothing under the tile need be painted first.
bool paintCoversTile(QSize size) {
    return size.width() >= kSizeStep && size.height() >= kSizeStep && !logo().isNull() &&
           !logo().hasAlphaChannel();
}

QString numbered(int64_t id) {
    return QString::asprintf("[%02lld]", static_cast<long long>(id + 1));
}

}  // namespace

RenderView::RenderView(int64_t id, QWidget* parent) : QWidget(parent), m_id_(id) {
    titleString_ = numbered(id);
    statusString_ = QString::fromStdString(localizedString("off"));
    create_post_processing(&post_processing_, 0);
    if (post_processing_) post_processing_->init();
    setAcceptDrops(true);
    setAttribute(Qt::WA_OpaquePaintEvent, paintCoversTile(size()));
    connect(this, &RenderView::movieEnded, this, &RenderView::tellMovieEnded, Qt::QueuedConnection);
}

RenderView::~RenderView() {
    endExportAtTeardown();
    // The last resort: the document waits for its movies before the tiles go.
    waitExportsFinished();
    release_post_processing(&post_processing_);
}

void RenderView::drawFrame(const _S_VIDEO_STREAM* picture) {
    if (!picture || picture->width <= 0 || picture->height <= 0) return;
    for (int i = 0; i < 3; ++i)
        if (!picture->planes[i] || picture->linesize[i] == 0) return;
    std::lock_guard<std::recursive_mutex> guard(paintLock_);
    statusString_ = picture->mode == 0 ? QStringLiteral("Live") : QStringLiteral("Search");
    exportVideo(picture);

    curFormat_ = picture->pixel_format;
    const size_t height = static_cast<size_t>(picture->height);
    // 4:2:0 chroma has half the rows, rounded up for odd heights.
    const size_t chromaRows = curFormat_ == kFormatYuvj422p ? height : (height + 1) / 2;
    const size_t rows[3] = {height, chromaRows, chromaRows};
    for (int i = 0; i < 3; ++i) {
        const size_t bytes = rows[i] * picture->linesize[i];
        if (planes_[i].size() < bytes) planes_[i].resize(bytes);
        std::memcpy(planes_[i].data(), picture->planes[i], bytes);
        copied_[i] = bytes;
        lineSize_[i] = static_cast<int32_t>(picture->linesize[i]);
    }
    curWidth_ = picture->width;
    curHeight_ = picture->height;
    hasPicture_ = true;
    convertedFresh_ = false;
    infoDate_ = picture->date;
    infoTime_ = picture->time;
    infoMode_ = picture->mode;
    titleString_ = QString::fromUtf8(
        picture->title, static_cast<int>(strnlen(picture->title, sizeof picture->title)));
}

void RenderView::clearScreen() {
    {
        std::lock_guard<std::recursive_mutex> guard(paintLock_);
        for (auto& plane : planes_) std::vector<uint8_t>().swap(plane);
        copied_ = {};
        hasPicture_ = false;
        converted_ = QImage();
        convertedFresh_ = false;
        titleString_.reset();
        timeString_.reset();
        statusString_.reset();
    }
}

void RenderView::setStatusString(std::optional<QString> text) {
    std::lock_guard<std::recursive_mutex> guard(paintLock_);
    statusString_ = std::move(text);
}

std::optional<QString> RenderView::statusString() const {
    std::lock_guard<std::recursive_mutex> guard(paintLock_);
    return statusString_;
}

std::optional<QString> RenderView::titleString() const {
    std::lock_guard<std::recursive_mutex> guard(paintLock_);
    return titleString_;
}

std::optional<QString> RenderView::timeString() const {
    std::lock_guard<std::recursive_mutex> guard(paintLock_);
    return timeString_;
}

bool RenderView::hasPicture() const {
    std::lock_guard<std::recursive_mutex> guard(paintLock_);
    return hasPicture_;
}

int32_t RenderView::curFormat() const {
    std::lock_guard<std::recursive_mutex> guard(paintLock_);
    return curFormat_;
}

std::array<size_t, 3> RenderView::copiedBytes() const {
    std::lock_guard<std::recursive_mutex> guard(paintLock_);
    return copied_;
}

QString RenderView::timeText(int64_t date, int64_t time) {
    const QDate day(static_cast<int>(date / 10000), static_cast<int>((date % 10000) / 100),
                    static_cast<int>(date % 100));
    const QTime clock(static_cast<int>(time / 10000), static_cast<int>((time % 10000) / 100),
                      static_cast<int>(time % 100));
    const QDateTime local(day, clock, Qt::LocalTime);
    return QLocale(QLocale::English, QLocale::UnitedStates)
        .toString(local, QStringLiteral("MMM d, yyyy h:mm:ss AP"));
}

void RenderView::resizeEvent(QResizeEvent*) {
    setAttribute(Qt::WA_OpaquePaintEvent, paintCoversTile(size()));
}

void RenderView::paintEvent(QPaintEvent*) {
    requireGuiThread("RenderView::paintEvent");
    QPainter painter(this);
    drawSavedImage(painter);
}

void RenderView::convertHeldPicture(int w4, int h4) {
    // BGRA bytes are the toolkit's own 32-bit RGB layout: drawn without a conversion pass
    // of their own. Rows of w4 x 4 bytes, a multiple of 4: no padding.
    if (converted_.width() != w4 || converted_.height() != h4)
        converted_ = QImage(w4, h4, QImage::Format_RGB32);
    _S_CONVERT_FRAME frame;
    for (int i = 0; i < 3; ++i) {
        frame.src_planes[i] = planes_[i].data();
        frame.src_strides[i] = lineSize_[i];
    }
    frame.src_format = curFormat_ == kFormatYuvj422p ? CONVERT_YUVJ422P : CONVERT_YUV420P;
    frame.src_width = curWidth_;
    frame.src_height = curHeight_;
    frame.dst_planes[0] = converted_.bits();
    frame.dst_strides[0] = static_cast<int32_t>(converted_.bytesPerLine());
    frame.dst_format = CONVERT_BGRA;
    frame.dst_width = w4;
    frame.dst_height = h4;
    // The converter leaves the fourth byte opaque; a failed conversion leaves the bytes
    // zero, which this format draws as black (and not the picture converted before).
    if (!post_processing_ || !post_processing_->convert(&frame))
        std::memset(converted_.bits(), 0, static_cast<size_t>(converted_.sizeInBytes()));
    convertedFresh_ = true;
}

void RenderView::drawSavedImage(QPainter& painter) {
    std::lock_guard<std::recursive_mutex> guard(paintLock_);
    const QRectF bounds(rect());
    if (!hasPicture_) {
        painter.drawPixmap(bounds, logo(), QRectF(logo().rect()));
    } else {
        const int w4 = width() / kSizeStep * kSizeStep;
        const int h4 = height() / kSizeStep * kSizeStep;
        // Live pictures repeat their second some 30 times: formatted once per second.
        if (!timeString_ || infoDate_ != timeStringDate_ || infoTime_ != timeStringTime_) {
            timeString_ = timeText(infoDate_, infoTime_);
            timeStringDate_ = infoDate_;
            timeStringTime_ = infoTime_;
        }
        if (w4 > 0 && h4 > 0) {
            if (!convertedFresh_ || converted_.width() != w4 || converted_.height() != h4)
                convertHeldPicture(w4, h4);
            painter.drawImage(bounds, converted_);
        }
    }

    const qreal h = height();
    const QString number = numbered(m_id_);
    const qreal dpi = painter.device()->logicalDpiY();
    const QColor fill = isExportMovingImageStarted() ? Qt::red : Qt::white;
    if (timeString_) {
        lines_[kTitleLine].draw(painter, number + " " + titleString_.value_or(QString()),
                                QPointF(kTextX, kTitleFromTop), dpi, fill);
        lines_[kTimeLine].draw(painter, *timeString_, QPointF(kTextX, kTimeFromTop), dpi, fill);
    } else {
        lines_[kTitleLine].draw(painter, number, QPointF(kTextX, kTitleFromTop), dpi, fill);
    }
    if (statusString_)
        lines_[kStatusLine].draw(painter, *statusString_, QPointF(kTextX, h - kStatusFromBottom),
                                 dpi, fill);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(
        QPen(focused_ ? QColor::fromRgbF(1, 1, 0) : QColor::fromRgbF(0.3, 0.3, 0.3), kBorderWidth));
    painter.drawRect(bounds);
}

void RenderView::mouseDoubleClickEvent(QMouseEvent*) {
    doubleClicked_ = true;
}

void RenderView::mouseReleaseEvent(QMouseEvent*) {
    // Qt reports the second click of a double click as a double-click event before its
    // release: that release counts as a click count of 2.
    if (doubleClicked_) {
        doubleClicked_ = false;
        emit NotificationCenter::defaultCenter().DBLCLICKED(this);
    } else {
        emit NotificationCenter::defaultCenter().SELCHANGED(this);
    }
}

void RenderView::dragEnterEvent(QDragEnterEvent* event) {
    emit NotificationCenter::defaultCenter().SELCHANGED(this);
    event->acceptProposedAction();
}

void RenderView::dragMoveEvent(QDragMoveEvent* event) {
    event->acceptProposedAction();
}

void RenderView::dropEvent(QDropEvent* event) {
    const QMimeData* mime = event->mimeData();
    const QByteArray bytes = mime ? mime->data(kDragType) : QByteArray();
    std::optional<DragData> drag;
    if (!bytes.isEmpty()) drag = decodeDragData(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    if (!drag) {
        // Not the drag data of the site list: the drop fails.
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit NotificationCenter::defaultCenter().DRAGNDROPPED(DroppedObject{std::move(*drag), this});
}
