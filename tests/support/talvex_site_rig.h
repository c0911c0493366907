// A talvex network site wired to a fake source, with real or fake video
// pipelines and real or manual timer ticks.
#pragma once

#include "support/network_site_rig.h"
#include "talvex/c_talvex_network_site.h"

using talvex_site_rig = network_site_rig<c_talvex_network_site>;
