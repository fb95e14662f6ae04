#include "dfu_library/tests/failing_nothrow_new.h"

#include <cstddef>
#include <new>

namespace {

// -1: no failure asked for; otherwise the nothrow allocations left to pass before they fail.
thread_local int nothrowAllocationsPassing = -1;

bool nothrowAllocationFailsNow() {
    if (nothrowAllocationsPassing < 0)
        return false;
    if (nothrowAllocationsPassing == 0)
        return true;
    --nothrowAllocationsPassing;
    return false;
}

}  // namespace

namespace dfu_test {

NothrowAllocationsFail::NothrowAllocationsFail(int passingBefore) {
    nothrowAllocationsPassing = passingBefore;
}

NothrowAllocationsFail::~NothrowAllocationsFail() {
    nothrowAllocationsPassing = -1;
}

}  // namespace dfu_test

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
