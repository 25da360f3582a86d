// Allocations that fail on demand, for the tests of what an allocation failure leaves behind.
// The test executables replace the global operator new (allocation_failure.cpp); unarmed, it
// allocates as the standard one does.
#pragma once

namespace vemo::test_support {

// From now on, the `nth` allocation (1: the next one) fails: it throws std::bad_alloc, or
// returns null where it may not throw. 0 disarms.
void fail_allocation(long nth);
// Whether an armed failure has yet to come.
bool allocation_failure_pending();

}  // namespace vemo::test_support
