/*
 * Enters a site factory and a source factory under their talvex kinds, each making a new object
 * per call.
 */
#include "talvex/talvex_kinds.h"

#include "core/factories.h"
#include "talvex/c_talvex_network_site.h"
#include "talvex/talvex_network_source.h"

void register_talvex_kinds() {
    register_site_kind(SITE_TALVEX_NETWORK,
                       [] { return static_cast<i_site*>(new c_talvex_network_site()); });
    register_source_type(SOURCE_TALVEX_NETWORK,
                         []() -> i_source* { return new c_talvex_network_source(); });
}
