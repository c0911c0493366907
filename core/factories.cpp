/*
 * Creates and deletes sites, sources and network services by number. Sites and sources come from
 * maker functions that registration puts in two maps sharing one mutex; a create copies the maker
 * out under the lock and calls it after unlocking, so a maker may itself use the registry. The
 * network service is made here directly, without a map.
 */
#include "core/factories.h"

#include <map>
#include <mutex>

#include "core/c_network_service.h"
#include "core/i_site.h"
#include "core/i_source.h"

namespace {
std::mutex registry_lock;

std::map<int, site_maker>& site_makers() {
    // Built on first use, so a registration made during another file's static initialization finds
    // the map ready.
    static std::map<int, site_maker> makers;
    return makers;
}

std::map<int, source_maker>& source_makers() {
    static std::map<int, source_maker> makers;
    return makers;
}

template <typename Maker>
Maker find_maker(std::map<int, Maker>& makers, int kind) {
    std::lock_guard<std::mutex> guard(registry_lock);
    auto it = makers.find(kind);
    return it == makers.end() ? nullptr : it->second;
}
}  // namespace

void register_site_kind(int kind, site_maker maker) {
    std::lock_guard<std::mutex> guard(registry_lock);
    // Registering a kind again replaces its maker.
    site_makers()[kind] = maker;
}

void register_source_type(int type, source_maker maker) {
    std::lock_guard<std::mutex> guard(registry_lock);
    source_makers()[type] = maker;
}

bool create_site(i_site** out, int kind) {
    if (out == nullptr) return true;
    // The result is true either way, so a caller detects an unknown kind only by setting its
    // pointer to null beforehand.
    if (site_maker maker = find_maker(site_makers(), kind)) *out = maker();
    return true;
}

bool release_site(i_site** p) {
    if (p != nullptr && *p != nullptr) delete *p;
    return true;
}

bool create_source(i_source** out, int type) {
    if (out == nullptr) return false;
    source_maker maker = find_maker(source_makers(), type);
    if (maker == nullptr) return false;
    *out = maker();
    return true;
}

bool release_source(i_source** p) {
    if (p != nullptr && *p != nullptr) delete *p;
    return true;
}

bool create_network_service(i_network_service** out, int kind) {
    if (out == nullptr) return false;
    if (kind == 0) *out = new c_network_service();
    return true;
}

bool release_network_service(i_network_service** p) {
    if (p == nullptr || *p == nullptr) return true;
    // From one of its own handlers the loop would return into a freed context.
    const auto* service = dynamic_cast<c_network_service*>(*p);
    if (service != nullptr && service->runs_on_this_thread()) return false;
    delete *p;
    return true;
}
