/*
 * Mouse events go through hold_, which decides when a press has ended, and postStop() is the
 * single way out to the stop notification.
 */
#include "app/search/fzi_button.h"

#include "app/document/notifications.h"

FZIButton::FZIButton(const QString& text, int tag, QWidget* parent)
    : QPushButton(text, parent), tag_(tag), hold_([this] { postStop(); }) {}

void FZIButton::postStop() {
    setDown(false);
    emit NotificationCenter::defaultCenter().FZISTOP(this, tag_);
}

void FZIButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    hold_.pressed();
    emit NotificationCenter::defaultCenter().FZISTART(this, tag_);
    setDown(true);
}

void FZIButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // After the pointer has left during a press, released() still returns true, so FZISTOP is
    // posted a second time.
    if (hold_.released()) postStop();
}

void FZIButton::mouseMoveEvent(QMouseEvent* event) {
    hold_.moved(*this, *event);
}

bool FZIButton::event(QEvent* event) {
    hold_.changed(*this, *event);
    return QPushButton::event(event);
}
