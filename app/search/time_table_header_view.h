// The time table's header: a "Ch." cell and the hours 00 to 23, aligned with the seek bar.
#pragma once

#include <QWidget>

class TimeTableHeaderView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kStripTop = 22;
    static constexpr int kStripHeight = 15;

    explicit TimeTableHeaderView(QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void drawHeader(QPainter& painter);
    static void drawSitrng(QPainter& painter, const QString& text, const QRectF& rect);
};
