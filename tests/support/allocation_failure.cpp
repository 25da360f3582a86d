// Replaces the global operator new and delete with malloc and free, counting allocations so that
// a chosen one fails. Every form a library may pair with another is replaced, so that memory is
// always released by the allocator that gave it (AddressSanitizer checks that).
#include "allocation_failure.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace vemo::test_support {
namespace {

std::atomic<long> allocations_left{0};

bool this_allocation_fails() noexcept {
  long left = allocations_left.load(std::memory_order_relaxed);
  while (left > 0) {
    if (allocations_left.compare_exchange_weak(left, left - 1)) return left == 1;
  }
  return false;
}

void* allocate(std::size_t size) noexcept {
  if (this_allocation_fails()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void fail_allocation(long nth) {
  allocations_left.store(nth > 0 ? nth : 0);
}

bool allocation_failure_pending() {
  return allocations_left.load() > 0;
}

}  // namespace vemo::test_support

void* operator new(std::size_t size) {
  if (void* memory = vemo::test_support::allocate(size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return vemo::test_support::allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return vemo::test_support::allocate(size);
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
