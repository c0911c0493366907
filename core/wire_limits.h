// Bounds every network source applies to what a peer announces.
#pragma once

#include <cstdint>

// Largest message body a peer may announce. The biggest real message is a firmware image
// of about 3 MiB; anything past this is a broken or hostile header, refused unallocated.
constexpr int64_t kMaxBodyBytes = 16 * 1024 * 1024;
