/*
 * Holds the one mutex, constructed thread-safely on the first call.
 */
#include "media/codec_open_lock.h"

std::mutex& codec_open_lock() {
    static std::mutex lock;
    return lock;
}
