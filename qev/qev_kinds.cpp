#include "qev/qev_kinds.h"

#include "core/factories.h"
#include "qev/qev_network_source.h"

void register_qev_kinds() {
    register_source_type(SOURCE_QEV_NETWORK,
                         []() -> i_source* { return new c_qev_network_source(); });
}
