// The kinds this library makes, registered with the core's factories.
#pragma once

// Call once at start-up, before create_source.
void register_recordings_kinds();
