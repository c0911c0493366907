// The 24-hour seek bar laid over the time table's header and rows: its thumb and
// indicator line show the play time; a drag picks a new one and posts "TIMETABLESEEK".
// Only the bar's span and the thumb's band take the pointer: the rest, the top of the
// table's scroll bar among it, is left to the widgets under the bar. Main thread only.
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>

class QAbstractScrollArea;

class TimeTableFrameView : public QWidget {
    Q_OBJECT
  public:
    // Starts a one-shot timer of `ms` whose expiry calls `fire`; the timer lives no longer
    // than the bar. Tests install their own to fire it by hand.
    using TimerStarter =
        std::function<void(TimeTableFrameView* bar, int ms, std::function<void()> fire)>;

    static constexpr int kLeft = 31;    // the bar starts right of the "Ch." column
    static constexpr int kRight = 16;   // and ends left of the scroll bar's column
    static constexpr int kThumbY = 93;  // centres, from the bottom edge
    static constexpr int kIndicatorY = 34;
    static constexpr int kLastMinute = 1439;

    explicit TimeTableFrameView(QWidget* parent = nullptr);

    // Moves thumb and indicator to minute v; ignored while off or dragged.
    void setMinValue(float v);
    int64_t seekTime() const { return seekTime_; }
    void setSeekTime(int64_t minute) { seekTime_ = minute; }
    bool dragged() const { return dragged_; }
    void setDragged(bool on) { dragged_ = on; }
    bool isInputEnabled() const { return enabled_; }
    void setInputEnabled(bool on) { enabled_ = on; }
    // The end of the pause after a seek.
    void checkUI() { enabled_ = true; }

    // The thumb's centre x in widget pixels.
    float thumbX() const { return thumbX_; }
    // The hour width the bar and the header share.
    static float hourWidth(int width);

    void setTimerStarter(TimerStarter starter) { timerStarter_ = std::move(starter); }
    // Wheel turns over the bar scroll this area.
    void setWheelTarget(QAbstractScrollArea* area) { wheelTarget_ = area; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void trackPointer(double x);
    // x = 31 to W - 16, both ends included.
    bool inSpan(double x) const;
    // thumbX_ from shownMinute_ at the present width.
    void placeThumb();

    QImage thumbImg_;
    bool dragged_ = false;
    bool enabled_ = true;
    int64_t seekTime_ = 0;
    float thumbX_ = kLeft;
    float shownMinute_ = 0;  // the minute the thumb stands for, kept across resizes
    TimerStarter timerStarter_;
    QAbstractScrollArea* wheelTarget_ = nullptr;
};
