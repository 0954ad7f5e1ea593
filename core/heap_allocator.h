#pragma once
// C++ objects and standard containers on the system heap. Firmware code never uses the global
// operator new or delete: objects are made with kovi::create and ended with kovi::destroy, and
// containers take kovi::HeapAllocator.

#include <stdlib.h>

#include <cstddef>
#include <new>
#include <utility>

namespace kovi {

template <class T> struct HeapAllocator {
    using value_type = T;

    HeapAllocator() = default;
    template <class U> constexpr HeapAllocator(const HeapAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) { return static_cast<T*>(malloc(count * sizeof(T))); }
    void deallocate(T* pointer, std::size_t) noexcept { free(pointer); }

    template <class U> bool operator==(const HeapAllocator<U>&) const noexcept { return true; }
};

/// A zeroed heap block holding a newly constructed T.
template <class T, class... Args> T* create(Args&&... args) {
    void* memory = malloc(sizeof(T));
    return ::new (memory) T(std::forward<Args>(args)...);
}

/// Ends an object made by create and returns its block; null does nothing.
template <class T> void destroy(T* object) {
    if (object != nullptr) {
        object->~T();
        free(object);
    }
}

} // namespace kovi
