// One line of a tile's text, filled and outlined as the tiles draw their texts. The glyph
// outlines come from the font (and its hinting) only when the string, its place or the
// resolution changes: live video repeats the same strings paint after paint.
// GUI thread only, inside the tile's paint.
#pragma once

#include <QColor>
#include <QPainterPath>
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
};
