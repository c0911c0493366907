// A screen slot: which connected site record and channel a tile shows.
#pragma once

#include <array>
#include <cstdint>

#include "app/record/site_info.h"

constexpr int kScreenSlots = 16;

struct MapInfo {
    SiteInfoPtr site;
    int64_t ch = -1;
};

using SlotMap = std::array<MapInfo, kScreenSlots>;

// Two slots show the same stream: equal address (as text), port, mode and channel.
inline bool sameStream(const MapInfo& a, const MapInfo& b) {
    return a.site && b.site && a.site->siteIP() == b.site->siteIP() &&
           a.site->sitePort() == b.site->sitePort() && a.site->mode() == b.site->mode() &&
           a.ch == b.ch;
}
