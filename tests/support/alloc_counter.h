#pragma once
#include <cstdint>

namespace kyvo::test {

// Heap allocations made by the calling thread through operator new since program start.
uint64_t ThreadAllocationCount() noexcept;
// Heap allocations made by every thread since program start.
uint64_t GlobalAllocationCount() noexcept;

// Counts the allocations the current thread makes while the scope is alive:
//   AllocationScope scope; Decode(...); EXPECT_EQ(scope.Count(), 0u);
class AllocationScope {
 public:
  AllocationScope() noexcept : start_(ThreadAllocationCount()) {}
  uint64_t Count() const noexcept { return ThreadAllocationCount() - start_; }

 private:
  uint64_t start_;
};

}  // namespace kyvo::test
