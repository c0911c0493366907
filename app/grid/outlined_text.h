// One line of a tile's text, filled and outlined as the tiles draw their texts. The glyph
// outlines come from the font (and its hinting) only when the string, its place or the
// resolution changes: live video repeats the same strings paint after paint. The fill is
// kept as a picture of its coverage, blended as the filled path blends (see the .cpp); the
// outline is stroked from the kept path at every paint.
// GUI thread only, inside the tile's paint.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPoint>
#include <QPointF>
#include <QString>

class QPainter;

class OutlinedText {
  public:
    // Draws `text` with its baseline starting at `baseline`, `dpi` being the device's
    // logical resolution (the size is in pixels whatever the resolution).
    void draw(QPainter& painter, const QString& text, QPointF baseline, qreal dpi,
              const QColor& fill);

  private:
    bool built_ = false;
    QString text_;
    QPointF baseline_;
    qreal dpi_ = 0;
    QPainterPath path_;
    // The fill in `fillColour_`, premultiplied, with its top-left corner at `fillAt_`;
    // null until drawn at whole device pixels.
    QImage fill_;
    QColor fillColour_;
    QPoint fillAt_;
};
