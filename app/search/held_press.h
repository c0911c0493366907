// The press-and-hold rules the camera and lens buttons share: a stop when the held
// pointer leaves the button, a stop at every release after a press, and one stop when
// the release is lost (the button hidden or disabled, its window deactivated, a popup
// taking the mouse), so a camera never keeps moving unattended.
#pragma once

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>
#include <functional>

// Whether `event` means that the release of a press on `widget` will not come: the widget
// hidden or disabled, its window deactivated, or a modal dialog blocking it. A child hears
// of a deactivation as WindowDeactivate, a window as ActivationChange.
inline bool pressReleaseLost(const QWidget& widget, const QEvent& event) {
    switch (event.type()) {
        case QEvent::Hide:
        case QEvent::WindowDeactivate:
        case QEvent::WindowBlocked:
            return true;
        case QEvent::EnabledChange:
            return !widget.isEnabled();
        case QEvent::ActivationChange:
            return !widget.isActiveWindow();
        default:
            return false;
    }
}

class HeldPress {
  public:
    // stop(): post the stop; the caller also restores its picture.
    explicit HeldPress(std::function<void()> stop) : stop_(std::move(stop)) {}

    void pressed() { pressed_ = held_ = true; }
    // True when the caller should handle the release as a stop.
    bool released() {
        const bool was = pressed_;
        pressed_ = held_ = false;
        return was;
    }
    // Qt sends the leave only after the release, so the leave is seen here.
    void moved(const QWidget& button, const QMouseEvent& event) {
        if (held_ && !button.rect().contains(event.position().toPoint())) {
            held_ = false;
            stop_();
        }
    }
    // A press whose release will not come ends here. A leave while held (a popup taking the
    // mouse) is a leave like the one seen in moved().
    void changed(const QWidget& button, const QEvent& event) {
        if (event.type() == QEvent::Leave && held_) {
            held_ = false;
            stop_();
            return;
        }
        if (!pressed_ || !pressReleaseLost(button, event)) return;
        const bool stop = held_;
        pressed_ = held_ = false;
        if (stop) stop_();
    }

  private:
    std::function<void()> stop_;
    bool pressed_ = false;  // from the press to its release
    bool held_ = false;     // and the pointer has not left since
};
