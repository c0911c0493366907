// The solid colours the document's end-to-end tests give channels 1 to 4 (red, green, blue,
// yellow) on a fake recorder or in a written recording, and how near a decoded pixel comes.
#pragma once

#include <QColor>
#include <cstdlib>

inline const QColor kColours[4] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255),
                                   QColor(255, 255, 0)};
// Lossy coding and conversion leave a solid colour within this of its value.
constexpr int kColourTolerance = 24;

inline bool near(const QColor& got, const QColor& want) {
    return std::abs(got.red() - want.red()) <= kColourTolerance &&
           std::abs(got.green() - want.green()) <= kColourTolerance &&
           std::abs(got.blue() - want.blue()) <= kColourTolerance;
}
