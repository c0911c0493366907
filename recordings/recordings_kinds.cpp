/*
 * Ties one site kind and two source types to functions that create a new object at each call,
 * handed over as an interface pointer.
 */
#include "recordings/recordings_kinds.h"

#include "core/factories.h"
#include "recordings/c_talvex_direct_file.h"
#include "recordings/c_talvex_file.h"
#include "recordings/c_talvex_file_site.h"

void register_recordings_kinds() {
    register_site_kind(SITE_FILE, [] { return static_cast<i_site*>(new c_talvex_file_site()); });
    register_source_type(SOURCE_SEGMENT_FILES, []() -> i_source* { return new c_talvex_file(); });
    register_source_type(SOURCE_RAW_AREA, []() -> i_source* { return new c_talvex_direct_file(); });
}
