// ThreadSanitizer: Qt's raster engine splits large fills and image conversions over its
// own pooled threads, synchronised by Qt's futex-based primitives that the sanitizer
// does not see, so a heap block reused across those threads reads as a race inside Qt.
// Those reports are Qt's, not ours: allocations made by Qt's GUI library itself and by
// its core library are not tracked. Plain accesses in our code still are.
//
// GLib, GObject, GIO, libsecret and libgcrypt (Qt's event dispatcher, the keyring's D-Bus
// client) hand their blocks between their threads under their own locks, the same way.
//
// x264, which the movie writer runs with its own threads, hands its frame buffers between
// them the same way: a buffer refilled by the encoder's caller reads as a race inside x264.
//
// Include once per test binary.
#pragma once

extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "called_from_lib:libgio-2.0.so.0\n"
           "called_from_lib:libsecret-1.so.0\n"
           "called_from_lib:libgcrypt.so.20\n"
           "called_from_lib:libx264.so\n";
}
