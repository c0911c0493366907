// The kinds this library makes, registered with the core's factories.
#pragma once

// Call once at start-up, before create_site or create_source: site kind 0, source type 2.
void register_qev_kinds();
