// Records' sites as real qev network sites while it lives (support/network_site_factory.h).
#pragma once

#include "qev/c_qev_network_site.h"
#include "qev/qev_kinds.h"
#include "qev/qev_network_source.h"
#include "support/network_site_factory.h"

struct QevSiteFactory : NetworkSiteFactory<c_qev_network_site, c_qev_network_source> {
    QevSiteFactory() : NetworkSiteFactory(SITE_QEV_NETWORK, register_qev_kinds) {}
};
