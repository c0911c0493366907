// A qev network site wired to a fake source, with real or fake video pipelines
// and real or manual timer ticks.
#pragma once

#include "qev/c_qev_network_site.h"
#include "support/network_site_rig.h"

using qev_site_rig = network_site_rig<c_qev_network_site>;
