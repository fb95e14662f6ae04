#pragma once
// An exhausted heap, for the library's nothrow allocations: those are the ones that answer a failure
// rather than throw it. While an instance lives, this thread's nothrow allocations fail once
// `passingBefore` of them have gone through; other threads and throwing allocations are untouched.
//
// Threads: the calling thread only. Nothing fails but the allocations asked for.
//   { dfu_test::NothrowAllocationsFail fail(1); parse(...); }  // the second nothrow allocation fails

namespace dfu_test {

class NothrowAllocationsFail {
public:
    explicit NothrowAllocationsFail(int passingBefore = 0);
    ~NothrowAllocationsFail();
    NothrowAllocationsFail(const NothrowAllocationsFail&) = delete;
    NothrowAllocationsFail& operator=(const NothrowAllocationsFail&) = delete;
};

}  // namespace dfu_test
