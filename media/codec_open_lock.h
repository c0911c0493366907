// FFmpeg's codec open and close are not safe to run concurrently: every
// opening and closing of a codec in the process holds this one lock.
#pragma once

#include <mutex>

std::mutex& codec_open_lock();
