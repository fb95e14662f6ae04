#pragma once
// A pointer with a shared count (std::shared_ptr underneath): copies share the object, the last release
// destroys it (with delete[] for arrays). Assigning the pointer already held does nothing; a null
// pointer has no count. Not for use from two threads at once on one holder.

#include <cstdint>
#include <memory>
#include <type_traits>

template <class T, bool array = false>
class SmartPtr {
public:
    using element_type = std::conditional_t<array, T[], T>;

    SmartPtr() = default;
    explicit SmartPtr(T* object) { *this = object; }

    SmartPtr& operator=(T* object) {
        if (object == get())
            return *this;
        ptr_ = object ? std::shared_ptr<element_type>(object) : nullptr;
        return *this;
    }
    void Release() { ptr_.reset(); }

    T* get() const { return ptr_.get(); }
    T* operator->() const { return ptr_.get(); }
    T& operator*() const { return *ptr_; }
    T& operator[](std::size_t i) const requires array { return ptr_[i]; }
    explicit operator bool() const { return ptr_ != nullptr; }
    // Holders sharing the object (0 for none).
    long count() const { return ptr_.use_count(); }

private:
    std::shared_ptr<element_type> ptr_;
};
