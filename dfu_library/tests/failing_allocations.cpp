#include "dfu_library/tests/failing_allocations.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// -1: no failure asked for; otherwise the nothrow allocations left to pass before they fail.
thread_local int nothrowAllocationsPassing = -1;
// 0: no failure asked for; otherwise the size from which throwing allocations fail.
thread_local std::size_t largeAllocationsThrowFrom = 0;
// The largest throwing allocation refused since the instance was made (0: none).
thread_local std::size_t largestAllocationRefused = 0;
// The large throwing allocations still let through before they fail.
thread_local int largeAllocationsPassing = 0;

bool nothrowAllocationFailsNow() {
    if (nothrowAllocationsPassing < 0)
        return false;
    if (nothrowAllocationsPassing == 0)
        return true;
    --nothrowAllocationsPassing;
    return false;
}

using OperatorNew = void* (*)(std::size_t);

// The throwing operator new this one stands before: the sanitizers' when they run, the C++ library's otherwise.
// Its memory goes back through the operator delete that matches it, which is not replaced.
OperatorNew nextOperatorNew() {
    static_assert(sizeof(std::size_t) == 8, "the mangled name below is operator new(unsigned long)");
    static const auto next = reinterpret_cast<OperatorNew>(::dlsym(RTLD_NEXT, "_Znwm"));
    if (!next) {
        std::fputs("failing_allocations: no operator new to stand before\n", stderr);
        std::abort();
    }
    return next;
}

}  // namespace

namespace dfu_test {

NothrowAllocationsFail::NothrowAllocationsFail(int passingBefore) {
    nothrowAllocationsPassing = passingBefore;
}

NothrowAllocationsFail::~NothrowAllocationsFail() {
    nothrowAllocationsPassing = -1;
}

LargeAllocationsThrow::LargeAllocationsThrow(std::size_t atLeast, int passingBefore) {
    largeAllocationsThrowFrom = atLeast;
    largeAllocationsPassing = passingBefore;
    largestAllocationRefused = 0;
}

LargeAllocationsThrow::~LargeAllocationsThrow() {
    largeAllocationsThrowFrom = 0;
}

std::size_t LargeAllocationsThrow::largestRefused() const {
    return largestAllocationRefused;
}

}  // namespace dfu_test

void* operator new(std::size_t size) {
    if (largeAllocationsThrowFrom != 0 && size >= largeAllocationsThrowFrom && largeAllocationsPassing-- <= 0) {
        largestAllocationRefused = std::max(largestAllocationRefused, size);
        throw std::bad_alloc();
    }
    return nextOperatorNew()(size);
}

// The memory comes from the throwing forms, so it is freed by the matching delete as any other.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (nothrowAllocationFailsNow())
        return nullptr;
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (nothrowAllocationFailsNow())
        return nullptr;
    try {
        return ::operator new[](size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
