// Checks a property list's bytes before the list library parses them. The library parses
// nested containers by recursion, copies an object for every reference to it and trusts
// what it reads: nesting, the expanded size and every offset are bounded here first.
// Our archives nest four objects deep.
#pragma once

#include <cstddef>
#include <cstdint>

namespace keyed_archive::prescan {

// Nesting bound of the library's recursion and of the archive reader's.
constexpr size_t kMaxPlistDepth = 64;

bool is_binary(const uint8_t* data, size_t size);

// Binary encoding: no dictionary key with a NUL, no string the library cannot write back,
// every offset in range.
bool strings_without_nul(const uint8_t* data, size_t size);

// Binary encoding: references in range, no cycle, nesting and expanded size bounded.
bool bounded_graph(const uint8_t* data, size_t size);

// XML encoding: a strict scan with the binary scan's bounds.
bool xml_sound(const uint8_t* data, size_t size);

}  // namespace keyed_archive::prescan
