// The control panels' background: light grey, outlined in middle grey.
#pragma once

#include <QWidget>

class PanelView : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent* event) override;
};
