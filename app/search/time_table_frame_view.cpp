#include "app/search/time_table_frame_view.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>

#include "app/document/notifications.h"
#include "app/search/held_press.h"

namespace {

constexpr int kPauseMs = 3000;
constexpr int kThumbW = 17, kThumbH = 20;
constexpr int kIndicatorW = 2, kIndicatorH = 68;

void startQtTimer(TimeTableFrameView* bar, int ms, std::function<void()> fire) {
    // A pending timer from an earlier release is kept: both fire.
    QTimer::singleShot(ms, bar, std::move(fire));
}

}  // namespace

TimeTableFrameView::TimeTableFrameView(QWidget* parent)
    : QWidget(parent),
      thumbImg_(QStringLiteral(":/images/thumb.png")),
      timerStarter_(startQtTimer) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
}

float TimeTableFrameView::hourWidth(int width) {
    return static_cast<float>((width - kLeft - kRight) / 24.0);
}

void TimeTableFrameView::setMinValue(float v) {
    if (!enabled_ || dragged_) return;
    shownMinute_ = v;
    placeThumb();
    seekTime_ = std::min<int64_t>(static_cast<int64_t>(std::trunc(v)), kLastMinute);
    update();
}

void TimeTableFrameView::placeThumb() {
    // Single precision at every step, so the thumb lands where the header's hours are.
    const float v = shownMinute_;
    const float hw = hourWidth(width());
    const float h = std::trunc(v / 60.0f);
    const float m = static_cast<float>(static_cast<int64_t>(std::trunc(v)) % 60);
    thumbX_ = m * (hw / 60.0f) + (h * hw + static_cast<float>(kLeft));
}

void TimeTableFrameView::trackPointer(double px) {
    double x = std::max(px, static_cast<double>(kLeft));
    const double end = width() - kRight;
    if (x >= end) x = end;
    thumbX_ = static_cast<float>(x);
    const float hw = hourWidth(width());
    const float p = static_cast<float>(std::trunc(x - kLeft));
    const float hour = std::trunc(p / hw);
    const float minute = std::trunc((p - hour * hw) / (hw / 60.0f));
    // The right end would be minute 1440, which no seek may ask for.
    seekTime_ = std::min<int64_t>(static_cast<int64_t>(hour) * 60 + static_cast<int64_t>(minute),
                                  kLastMinute);
    shownMinute_ = static_cast<float>(seekTime_);
    update();
}

bool TimeTableFrameView::inSpan(double x) const {
    return x >= kLeft && x <= width() - kRight;
}

void TimeTableFrameView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Beside the span (under the thumb's outer half or the indicator's edge) a press
    // starts nothing.
    if (!inSpan(event->position().x())) {
        event->ignore();
        return;
    }
    // Set also while off; the next release clears it again.
    dragged_ = true;
}

void TimeTableFrameView::mouseMoveEvent(QMouseEvent* event) {
    if (!enabled_ || !dragged_) return;
    trackPointer(event->position().x());
}

void TimeTableFrameView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (enabled_ && dragged_) {
        trackPointer(event->position().x());
        enabled_ = false;
        timerStarter_(this, kPauseMs, [this] { checkUI(); });
        dragged_ = false;
        emit NotificationCenter::defaultCenter().TIMETABLESEEK(this);
        return;
    }
    dragged_ = false;
}

void TimeTableFrameView::leaveEvent(QEvent* event) {
    // Qt holds the pointer's own leave back until the release, so a leave during a drag is
    // a popup or dialog taking the mouse: the release will not come here.
    dragged_ = false;
    QWidget::leaveEvent(event);
}

bool TimeTableFrameView::event(QEvent* event) {
    // No seek is posted for a press whose release was lost; the thumb follows the clock again.
    if (dragged_ && pressReleaseLost(*this, *event)) dragged_ = false;
    return QWidget::event(event);
}

void TimeTableFrameView::resizeEvent(QResizeEvent* event) {
    // The span, one column left of it for the indicator at minute 0, and the thumb's band
    // wide enough for a whole thumb at either end.
    const int w = width(), h = height();
    const int thumbMargin = kThumbW / 2 + 1;
    const int thumbTop = static_cast<int>(std::floor(h - kThumbY - kThumbH / 2.0));
    QRegion region(kLeft - kIndicatorW / 2, 0, w - kRight - kLeft + kIndicatorW / 2 + 1, h);
    region +=
        QRect(kLeft - thumbMargin, thumbTop, w - kRight - kLeft + 2 * thumbMargin + 1, kThumbH + 1);
    setMask(region);
    // The thumb keeps its minute, not its column: a drag's next move takes the pointer again.
    placeThumb();
    QWidget::resizeEvent(event);
}

void TimeTableFrameView::wheelEvent(QWheelEvent* event) {
    if (wheelTarget_)
        QCoreApplication::sendEvent(wheelTarget_->viewport(), event);
    else
        event->ignore();
}

void TimeTableFrameView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int h = height();
    const QRectF thumb(thumbX_ - kThumbW / 2.0, h - kThumbY - kThumbH / 2.0, kThumbW, kThumbH);
    painter.fillRect(thumb, QColor::fromRgbF(0.875f, 0.875f, 0.875f));
    painter.drawImage(thumb, thumbImg_);
    const QRectF indicator(thumbX_ - kIndicatorW / 2.0, h - kIndicatorY - kIndicatorH / 2.0,
                           kIndicatorW, kIndicatorH);
    painter.fillRect(indicator, QColor::fromRgbF(0.953f, 0.363f, 0.137f));
}
