/*
 * Stacks the header, the scrolling table and the seek bar by hand, without a layout. The height is
 * fixed to the header plus kShownRows rows, and resizeEvent gives the three children the same left
 * edge and width, which keeps their hour columns aligned.
 */
#include "app/search/time_table_panel.h"

#include "app/search/time_table_contents_scrool_view.h"
#include "app/search/time_table_contents_view.h"
#include "app/search/time_table_frame_view.h"
#include "app/search/time_table_header_view.h"

TimeTablePanel::TimeTablePanel(QWidget* parent)
    : QWidget(parent),
      header_(new TimeTableHeaderView(this)),
      scroll_(new TimeTableContentsScroolView(this)),
      seekBar_(new TimeTableFrameView(this)) {
    header_->setFixedHeight(kHeaderHeight);
    // The bar is 104 high and the header 41, so the bar covers the top 63 pixels of the scroll
    // view; it is given that view as its wheel target.
    seekBar_->setWheelTarget(scroll_);
    seekBar_->raise();
    setFixedHeight(kHeaderHeight + kShownRows * TimeTableContentsView::kRowHeight);
}

TimeTableContentsView* TimeTablePanel::table() const {
    return scroll_->table();
}

void TimeTablePanel::resizeEvent(QResizeEvent*) {
    const int w = width();
    header_->setGeometry(0, 0, w, kHeaderHeight);
    scroll_->setGeometry(0, kHeaderHeight, w, height() - kHeaderHeight);
    seekBar_->setGeometry(0, 0, w, kBarHeight);
    seekBar_->raise();
}
