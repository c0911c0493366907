// Widgets are touched on the GUI thread only; the grid's entries that records call from
// other threads only queue their redraws. Checked builds (debug and the sanitizer
// builds, where assert is compiled out) stop at a widget touched off the GUI thread.
#pragma once

#include <QCoreApplication>
#include <QThread>
#include <cstdio>
#include <cstdlib>

inline void requireGuiThread([[maybe_unused]] const char* where) {
#ifdef RC_THREAD_CHECKS
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        std::fprintf(stderr, "%s: a widget touched off the GUI thread\n", where);
        std::abort();
    }
#endif
}
