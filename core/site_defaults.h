// What every site's forwarding operations give while it has no source.
#pragma once

namespace site_defaults {
constexpr int play_mode = -1;
constexpr int speed = 255;
constexpr int state = 1;  // closed or failed
constexpr bool closed = true;
constexpr int site_option = -1;
constexpr unsigned month_mask = 0;
}  // namespace site_defaults
