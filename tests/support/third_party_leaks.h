// LeakSanitizer: libraries that keep one-time allocations for the life of the process
// (fontconfig's caches, GLib's type system and its D-Bus connection) are not ours to fix.
// Include once per test binary.
#pragma once

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n";
}
