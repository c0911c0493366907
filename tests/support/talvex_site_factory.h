// Records' sites as real talvex network sites while it lives (support/network_site_factory.h).
#pragma once

#include "support/network_site_factory.h"
#include "talvex/c_talvex_network_site.h"
#include "talvex/talvex_kinds.h"
#include "talvex/talvex_network_source.h"

struct TalvexSiteFactory : NetworkSiteFactory<c_talvex_network_site, c_talvex_network_source> {
    TalvexSiteFactory() : NetworkSiteFactory(SITE_TALVEX_NETWORK, register_talvex_kinds) {}
};
