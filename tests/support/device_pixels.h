// Widgets read back as the screen shows them. grab() and the backing store paint at the
// window's device pixel ratio (QT_SCALE_FACTOR sets it on the offscreen platform), so their
// images are in device pixels; a test that names logical coordinates looks at the device
// pixels under them.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <cmath>

// The image's size in logical pixels.
inline QSize logicalSize(const QImage& image) {
    return image.deviceIndependentSize().toSize();
}

// The device pixel at the centre of logical pixel (x, y).
inline QPoint devicePoint(const QImage& image, int x, int y) {
    const qreal r = image.devicePixelRatio();
    return QPoint(static_cast<int>(std::floor((x + 0.5) * r)),
                  static_cast<int>(std::floor((y + 0.5) * r)));
}

// What a person sees at logical pixel (x, y).
inline QColor pixelAt(const QImage& image, int x, int y) {
    return image.pixelColor(devicePoint(image, x, y));
}
inline QColor pixelAt(const QImage& image, QPoint p) {
    return pixelAt(image, p.x(), p.y());
}

// The device pixels of logical rectangle r: its edges scaled and rounded half up, so the
// rectangles of widgets side by side share out the device pixels between them.
inline QRect deviceRect(const QImage& image, const QRect& r) {
    const qreal k = image.devicePixelRatio();
    auto first = [k](int v) { return static_cast<int>(std::floor(v * k + 0.5)); };
    const QPoint topLeft(first(r.left()), first(r.top()));
    const QPoint end(first(r.left() + r.width()), first(r.top() + r.height()));
    return QRect(topLeft, end - QPoint(1, 1)) & image.rect();
}

// The logical column or row that device column or row v lies in.
inline int logicalIndex(const QImage& image, int v) {
    return static_cast<int>(std::floor(v / image.devicePixelRatio()));
}

// How many device pixels inside logical rectangle r are `wanted`.
template <class Wanted>
int countPixels(const QImage& image, const QRect& r, Wanted wanted) {
    const QRect d = deviceRect(image, r);
    int n = 0;
    for (int y = d.top(); y <= d.bottom(); ++y)
        for (int x = d.left(); x <= d.right(); ++x)
            if (wanted(image.pixelColor(x, y))) ++n;
    return n;
}
