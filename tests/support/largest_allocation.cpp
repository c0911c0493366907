/*
 * The replaced global operators record each requested size before calling malloc, so a failing
 * request counts too.
 */
#include "support/largest_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<size_t> g_largest{0};
}

void reset_largest_allocation() {
    g_largest = 0;
}

size_t largest_allocation() {
    return g_largest.load();
}

void* operator new(size_t n) {
    size_t seen = g_largest.load();
    // A failed exchange reloads seen, so a larger size stored by another thread is kept.
    while (n > seen && !g_largest.compare_exchange_weak(seen, n)) {
    }
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
