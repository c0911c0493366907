/*
 * A held left press on a picture becomes a start and a stop notification. The press swaps in the
 * down picture, arms hold_ and then posts the start; a stop goes through postStop(), which
 * restores the up picture before it posts. While image_ is null, presses and releases are ignored.
 */
#include "app/search/ptz_button_view.h"

#include <QPainter>

#include "app/document/notifications.h"

namespace {

QString resourceOf(const QString& name) {
    return QStringLiteral(":/images/%1.png").arg(name);
}

}  // namespace

PTZButtonView::PTZButtonView(int tag, QWidget* parent)
    : QWidget(parent), tag_(tag), hold_([this] { postStop(); }) {
    // Tag 3 starts with ptz3_nor; a tag above kLastTag starts with no picture and stays inert
    // until setImage() gives it one.
    if (tag_ <= kLastTag) {
        upImagePath_ = QString::asprintf("ptz%d_nor", tag_);
        downImagePath_ = QString::asprintf("ptz%d_sel", tag_);
        image_ = QImage(resourceOf(upImagePath_));
    }
}

void PTZButtonView::setImage(QImage image) {
    image_ = std::move(image);
    update();
}

void PTZButtonView::show(const QString& name) {
    // A missing resource keeps the current picture.
    QImage next(resourceOf(name));
    if (!next.isNull()) setImage(std::move(next));
}

void PTZButtonView::postStop() {
    show(upImagePath_);
    emit NotificationCenter::defaultCenter().PTZSTOP(this, tag_);
}

void PTZButtonView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || image_.isNull()) return;
    show(downImagePath_);
    hold_.pressed();
    emit NotificationCenter::defaultCenter().PTZSTART(this, tag_);
}

void PTZButtonView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || image_.isNull()) return;
    // True also when the pointer left earlier in this press, so the stop is then posted again.
    if (hold_.released()) postStop();
}

void PTZButtonView::mouseMoveEvent(QMouseEvent* event) {
    hold_.moved(*this, *event);
}

bool PTZButtonView::event(QEvent* event) {
    hold_.changed(*this, *event);
    return QWidget::event(event);
}

void PTZButtonView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter painter(this);
    // Off while the focused record is no live site with PTZ on this channel.
    if (!isEnabled()) painter.setOpacity(0.4);
    // Scaled to fit and centred: a 40 by 80 picture in a 40 by 40 widget becomes 20 by 40, drawn
    // from x = 10.
    const QSize size = image_.size().scaled(this->size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    painter.drawImage(target, image_);
}
