/*
 * Paints the strip of hour labels above the time table. A paint fills the exposed area with light
 * grey, then draws the left label cell, 24 hour cells and an empty cell over the right margin.
 * Margins and hour width come from TimeTableFrameView, so the columns line up with it as long as
 * both widgets have the same left edge and width.
 */
#include "app/search/time_table_header_view.h"

#include <QPaintEvent>
#include <QPainter>
#include <QSettings>

#include "app/search/time_table_frame_view.h"
#include "app/sitelist/corvanta_font.h"

TimeTableHeaderView::TimeTableHeaderView(QWidget* parent) : QWidget(parent) {
    setFixedHeight(kStripTop + kStripHeight + 4);
}

QSize TimeTableHeaderView::sizeHint() const {
    return {TimeTableFrameView::kLeft + 24 * 40 + TimeTableFrameView::kRight,
            kStripTop + kStripHeight + 4};
}

void TimeTableHeaderView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), QColor::fromRgbF(0.875f, 0.875f, 0.875f));
    drawHeader(painter);
}

void TimeTableHeaderView::drawSitrng(QPainter& painter, const QString& text, const QRectF& rect) {
    const QSizeF size = painter.fontMetrics().size(Qt::TextSingleLine, text);
    const QPointF at(rect.x() + (rect.width() - size.width()) / 2,
                     rect.y() + (rect.height() - size.height()) / 2);
    painter.drawText(QRectF(at, size), Qt::TextSingleLine, text);
}

void TimeTableHeaderView::drawHeader(QPainter& painter) {
    QFont font = corvantaFont(QSettings());
    // The point size is reused as a pixel size, so 12 points become 12 pixels and the label height
    // does not vary with the screen's resolution. A font already set in pixels reports -1 here and
    // is left alone.
    if (font.pointSizeF() > 0) font.setPixelSize(qRound(font.pointSizeF()));
    painter.setFont(font);
    QPen line(QColor::fromRgbF(0.699f, 0.699f, 0.699f), 1);
    line.setCosmetic(true);
    const double top = kStripTop;
    const double hw = TimeTableFrameView::hourWidth(width());
    auto cell = [&](const QRectF& r, const QString& text) {
        painter.setPen(line);
        // The half-pixel inset puts the one-pixel outline on pixel centres inside the cell: a cell
        // from 0 to 40 is outlined from 0.5 to 39.5.
        painter.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
        if (text.isEmpty()) return;
        painter.setPen(Qt::black);
        drawSitrng(painter, text, r);
    };
    cell(QRectF(0, top, TimeTableFrameView::kLeft, kStripHeight), QStringLiteral("Ch."));
    for (int h = 0; h < 24; ++h)
        cell(QRectF(TimeTableFrameView::kLeft + h * hw, top, hw, kStripHeight),
             QString::asprintf("%02d", h));
    cell(QRectF(TimeTableFrameView::kLeft + 24 * hw, top, TimeTableFrameView::kRight, kStripHeight),
         QString());
}
