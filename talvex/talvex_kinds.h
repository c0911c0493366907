// Registers the talvex kinds with the core factories; call once at start-up.
#pragma once

void register_talvex_kinds();
