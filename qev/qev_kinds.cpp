/*
 * Registers two factories under fixed kind numbers; each call of a factory makes a new object on
 * the heap.
 */
#include "qev/qev_kinds.h"

#include "core/factories.h"
#include "qev/c_qev_network_site.h"
#include "qev/qev_network_source.h"

void register_qev_kinds() {
    register_site_kind(SITE_QEV_NETWORK,
                       [] { return static_cast<i_site*>(new c_qev_network_site()); });
    register_source_type(SOURCE_QEV_NETWORK,
                         []() -> i_source* { return new c_qev_network_source(); });
}
