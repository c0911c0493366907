// The time of the picture a tile holds, as its still export names it. It is taken when the
// decode worker draws the picture, not when the tile is next painted, so a test that polls
// it sees each picture a tile was given even while the GUI thread is slow to paint.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <chrono>
#include <functional>
#include <thread>

#include "app/grid/render_view.h"
#include "media/export_still.h"

// "Feb 29, 2024 10:01:10 AM", or empty while the tile holds no picture.
inline QString heldTime(const RenderView& tile) {
    _EXPORT_IMG_PARAM param;
    if (!tile.getCurSaveImage(&param)) return QString();
    return QString::fromUtf8(param.time_text);
}

// The held picture's time in whole seconds since 1970 (local), -1 without a picture.
inline int64_t heldSeconds(const RenderView& tile) {
    const QDateTime t = QLocale(QLocale::English, QLocale::UnitedStates)
                            .toDateTime(heldTime(tile), QStringLiteral("MMM d, yyyy h:mm:ss AP"));
    return t.isValid() ? t.toSecsSinceEpoch() : -1;
}

// Polls `done` every millisecond without running events (the workers draw by themselves);
// false after `timeout`.
inline bool pollHeld(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
