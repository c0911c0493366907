/*
 * Puts a new TimeTableContentsView into a scroll area and fixes the scroll bar's width through a
 * proxy style that changes this one metric.
 */
#include "app/search/time_table_contents_scrool_view.h"

#include <QProxyStyle>
#include <QScrollBar>

#include "app/search/time_table_contents_view.h"

namespace {

class FixedExtentStyle : public QProxyStyle {
  public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == PM_ScrollBarExtent) return TimeTableContentsScroolView::kScrollBarWidth;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

}  // namespace

TimeTableContentsScroolView::TimeTableContentsScroolView(QWidget* parent)
    : QScrollArea(parent), table_(new TimeTableContentsView) {
    auto* style = new FixedExtentStyle;
    // setStyle() does not take ownership, so the parent is what deletes the style.
    style->setParent(this);
    verticalScrollBar()->setStyle(style);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // The table follows the viewport's width; its minimum height is what makes it scroll instead
    // of shrink.
    setWidgetResizable(true);
    setWidget(table_);
    scrollToTop();
}

void TimeTableContentsScroolView::scrollToTop() {
    verticalScrollBar()->setValue(verticalScrollBar()->minimum());
}
