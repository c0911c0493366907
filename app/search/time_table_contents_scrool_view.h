// The scroll view around the time table. Its vertical scroll bar is always shown and
// exactly 16 pixels wide, so the table is 16 narrower than header and seek bar, whose
// hour widths assume it whatever the style's default.
#pragma once

#include <QScrollArea>

class TimeTableContentsView;

class TimeTableContentsScroolView : public QScrollArea {
    Q_OBJECT
  public:
    static constexpr int kScrollBarWidth = 16;

    explicit TimeTableContentsScroolView(QWidget* parent = nullptr);
    TimeTableContentsView* table() const { return table_; }
    void scrollToTop();

  private:
    TimeTableContentsView* table_;
};
