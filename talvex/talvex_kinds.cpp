#include "talvex/talvex_kinds.h"

#include "core/factories.h"
#include "talvex/talvex_network_source.h"

void register_talvex_kinds() {
    register_source_type(SOURCE_TALVEX_NETWORK,
                         []() -> i_source* { return new c_talvex_network_source(); });
}
