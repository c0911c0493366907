#include "app/grid/render_view.h"

#include <QDateTime>
#include <QDragEnterEvent>
#include <QLocale>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cstring>

#include "app/document/localizable.h"
#include "app/document/notifications.h"
#include "app/grid/gui_thread.h"
#include "app/sitelist/site_archive.h"
#include "media/convert_frame.h"
#include "media/export_movie.h"
#include "media/movie_export.h"
#include "media/video_stream.h"

namespace {

constexpr char kLogo[] = ":/images/logo_std.png";
constexpr qreal kTextX = 10;
constexpr qreal kTitleFromTop = 15;
constexpr qreal kTimeFromTop = 25;
constexpr qreal kStatusFromBottom = 10;
constexpr qreal kFontSize = 10.1;
constexpr qreal kLetterSpacing = 0.1;
constexpr qreal kOutlineWidth = 0.1;
constexpr qreal kBorderWidth = 2;
// Pictures are converted at the tile size rounded down to a multiple of this.
constexpr int kSizeStep = 4;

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
}

RenderView::~RenderView() {
    endExportAtTeardown();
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

void RenderView::paintEvent(QPaintEvent*) {
    requireGuiThread("RenderView::paintEvent");
    QPainter painter(this);
    drawSavedImage(painter);
}

void RenderView::drawSavedImage(QPainter& painter) {
    std::lock_guard<std::recursive_mutex> guard(paintLock_);
    const QRectF bounds(rect());
    if (!hasPicture_) {
        static const QPixmap logo(kLogo);
        painter.drawPixmap(bounds, logo, QRectF(logo.rect()));
    } else {
        const int w4 = width() / kSizeStep * kSizeStep;
        const int h4 = height() / kSizeStep * kSizeStep;
        timeString_ = timeText(infoDate_, infoTime_);
        if (w4 > 0 && h4 > 0) {
            // BGRA bytes are the toolkit's own 32-bit RGB layout: drawn without a
            // conversion pass of their own.
            std::vector<uint8_t> rgba(static_cast<size_t>(w4) * h4 * 4, 0);
            _S_CONVERT_FRAME frame;
            for (int i = 0; i < 3; ++i) {
                frame.src_planes[i] = planes_[i].data();
                frame.src_strides[i] = lineSize_[i];
            }
            frame.src_format = curFormat_ == kFormatYuvj422p ? CONVERT_YUVJ422P : CONVERT_YUV420P;
            frame.src_width = curWidth_;
            frame.src_height = curHeight_;
            frame.dst_planes[0] = rgba.data();
            frame.dst_strides[0] = w4 * 4;
            frame.dst_format = CONVERT_BGRA;
            frame.dst_width = w4;
            frame.dst_height = h4;
            // A failed conversion leaves the buffer black.
            if (post_processing_) post_processing_->convert(&frame);
            // The converter leaves the fourth byte opaque; a failed one leaves zeros,
            // which this format still draws as black.
            const QImage image(rgba.data(), w4, h4, w4 * 4, QImage::Format_RGB32);
            painter.drawImage(bounds, image);
        }
    }

    const qreal h = height();
    const QString number = numbered(m_id_);
    if (timeString_) {
        drawText(painter, number + " " + titleString_.value_or(QString()), kTextX, kTitleFromTop);
        drawText(painter, *timeString_, kTextX, kTimeFromTop);
    } else {
        drawText(painter, number, kTextX, kTitleFromTop);
    }
    if (statusString_) drawText(painter, *statusString_, kTextX, h - kStatusFromBottom);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(
        QPen(focused_ ? QColor::fromRgbF(1, 1, 0) : QColor::fromRgbF(0.3, 0.3, 0.3), kBorderWidth));
    painter.drawRect(bounds);
}

void RenderView::drawText(QPainter& painter, const QString& text, qreal x, qreal baseline) {
    if (text.isEmpty()) return;
    QFont font(QStringLiteral("Helvetica"));
    // The size is in view units (pixels at scale 1), whatever the device's resolution.
    font.setPointSizeF(kFontSize * 72.0 / painter.device()->logicalDpiY());
    font.setLetterSpacing(QFont::AbsoluteSpacing, kLetterSpacing);
    QPainterPath path;
    path.addText(QPointF(x, baseline), font, text);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor fill = isExportMovingImageStarted() ? Qt::red : Qt::white;
    painter.fillPath(path, fill);
    painter.strokePath(path, QPen(Qt::black, kOutlineWidth));
    painter.setRenderHint(QPainter::Antialiasing, false);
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
