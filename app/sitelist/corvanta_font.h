// The user default CORVANTA_FONT: a keyed archive of the font of the time table and the
// print page. Read at each draw; nothing writes it.
#pragma once

#include <QFont>
#include <QSettings>

inline constexpr char kCorvantaFontKey[] = "CORVANTA_FONT";

// The stored font, or Helvetica 12 when there is none or it cannot be read.
QFont corvantaFont(const QSettings& settings);
