#include "talvex/talvex_kinds.h"

#include "core/factories.h"
#include "talvex/c_talvex_network_site.h"

void register_talvex_kinds() {
    register_site_kind(SITE_TALVEX_NETWORK,
                       [] { return static_cast<i_site*>(new c_talvex_network_site()); });
}
