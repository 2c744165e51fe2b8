/*
 * Replaces the global operator new and delete, in their plain, array and nothrow forms, with
 * versions over malloc and free. Each new goes through Allocate, which adds one to g_allocations
 * while g_counting is set; Start clears the count before it sets that flag, and Stop clears the
 * flag before it reads the count.
 */
#include "AllocationCount.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_counting{ false };
std::atomic<long> g_allocations{ 0 };

// A counted allocation: break here to see whose it is.
[[gnu::noinline]] void Counted()
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    asm volatile("");
}

void* Allocate(std::size_t size)
{
    if (g_counting.load(std::memory_order_relaxed))
        Counted();
    // malloc(0) may return null, which would look like a failure here, so zero bytes become one.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

}  // namespace

namespace test::alloc {

void Start()
{
    g_allocations = 0;
    g_counting = true;
}

long Stop()
{
    g_counting = false;
    return g_allocations.load();
}

}  // namespace test::alloc

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
