/*
 * Fills the whole widget, then draws its frame half a pixel inwards so that the line covers the
 * edge pixels.
 */
#include "app/search/panel_view.h"

#include <QPainter>

void PanelView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(0.875f, 0.875f, 0.875f));
    QPen outline(QColor::fromRgbF(0.5f, 0.5f, 0.5f), 1);
    outline.setCosmetic(true);
    painter.setPen(outline);
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}
