// The C++ library's checks that throw on a host (a string view's substr beyond its end), as
// crashes: the device has no exceptions, and the library's own helpers would bring in the whole
// unwinder to throw one.

#include <core/check.h>

namespace std {

[[noreturn]] void __throw_out_of_range_fmt(const char* format, ...) {
    (void)format;
    kovi_crash("C++ library: out of range");
}

} // namespace std
