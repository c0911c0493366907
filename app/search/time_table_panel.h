// The time table under the grid: the header on top, the table in its scroll view below,
// and the seek bar laid over both, raised above them.
#pragma once

#include <QWidget>

class TimeTableContentsScroolView;
class TimeTableContentsView;
class TimeTableFrameView;
class TimeTableHeaderView;

class TimeTablePanel : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kHeaderHeight = 41;
    static constexpr int kBarHeight = 104;  // thumb in the header, indicator over the rows
    static constexpr int kShownRows = 8;

    explicit TimeTablePanel(QWidget* parent = nullptr);

    TimeTableHeaderView* header() const { return header_; }
    TimeTableContentsScroolView* scrollView() const { return scroll_; }
    TimeTableContentsView* table() const;
    TimeTableFrameView* seekBar() const { return seekBar_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    TimeTableHeaderView* header_;
    TimeTableContentsScroolView* scroll_;
    TimeTableFrameView* seekBar_;
};
