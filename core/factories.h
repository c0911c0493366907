// Objects are made and destroyed only through these free functions. Each
// create fills the pointer its first argument points to and returns a bool.
// A kind no library has registered behaves as an unknown kind: nothing is made.
#pragma once

class i_site;
class i_source;
class i_network_service;

// Site kinds and source types.
enum site_kind : int { SITE_QEV_NETWORK = 0, SITE_FILE = 1, SITE_TALVEX_NETWORK = 2 };
enum source_type : int {
    SOURCE_QEV_NETWORK = 2,
    SOURCE_TALVEX_NETWORK = 3,
    SOURCE_SEGMENT_FILES = 4,
    SOURCE_RAW_AREA = 6,
};

// Unknown kind: *out unchanged, still true.
bool create_site(i_site** out, int kind);
// Destroys *p when not null; does not clear *p.
bool release_site(i_site** p);
// Unknown type: nothing is made.
bool create_source(i_source** out, int type);
bool release_source(i_source** p);
// Kind 0 makes a c_network_service.
bool create_network_service(i_network_service** out, int kind);
// Deletes *p (joining its worker); false, deleting nothing, from one of its own handlers.
bool release_network_service(i_network_service** p);

// Libraries that implement a kind register its maker once, before use
// (see each library's register_*_kinds()).
using site_maker = i_site* (*)();
using source_maker = i_source* (*)();
void register_site_kind(int kind, site_maker maker);
void register_source_type(int type, source_maker maker);
