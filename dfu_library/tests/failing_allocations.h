#pragma once
// An exhausted heap, for the library's allocations that handle running out of memory.
// - NothrowAllocationsFail: the nothrow allocations, which answer a failure rather than throw it. While an
//   instance lives, this thread's nothrow allocations fail once `passingBefore` of them have gone through.
// - LargeAllocationsThrow: the throwing ones, as a heap with no room for one large buffer. While an instance
//   lives, this thread's `operator new` (a container's buffer) of at least `atLeast` bytes throws std::bad_alloc
//   once `passingBefore` of them have gone through; `largestRefused` tells the largest it refused (0: none), so a
//   test sees what the code asked for.
// Other threads, and the allocations not asked for, are untouched; the memory of those that go through comes
// from the allocator this one stands before (the sanitizers' when they run), so it is freed as any other.
//
// Threads: the calling thread only.
//   { dfu_test::NothrowAllocationsFail fail(1); parse(...); }  // the second nothrow allocation fails
//   { dfu_test::LargeAllocationsThrow fail(4096); walk(...); }  // a buffer of 4 KiB or more cannot be had

#include <cstddef>

namespace dfu_test {

class NothrowAllocationsFail {
public:
    explicit NothrowAllocationsFail(int passingBefore = 0);
    ~NothrowAllocationsFail();
    NothrowAllocationsFail(const NothrowAllocationsFail&) = delete;
    NothrowAllocationsFail& operator=(const NothrowAllocationsFail&) = delete;
};

class LargeAllocationsThrow {
public:
    explicit LargeAllocationsThrow(std::size_t atLeast, int passingBefore = 0);
    ~LargeAllocationsThrow();
    std::size_t largestRefused() const;
    LargeAllocationsThrow(const LargeAllocationsThrow&) = delete;
    LargeAllocationsThrow& operator=(const LargeAllocationsThrow&) = delete;
};

}  // namespace dfu_test
