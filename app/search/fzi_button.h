// A zoom or focus button: posts "FZISTART" on press and "FZISTOP" on release and when
// the held pointer leaves, with its tag, the lens operation. It handles press and
// release itself, so clicked() never fires. Main thread only.
#pragma once

#include <QPushButton>

#include "app/search/held_press.h"

class FZIButton : public QPushButton {
    Q_OBJECT
  public:
    FZIButton(const QString& text, int tag, QWidget* parent = nullptr);
    int tag() const { return tag_; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void postStop();

    int tag_;
    HeldPress hold_;
};
