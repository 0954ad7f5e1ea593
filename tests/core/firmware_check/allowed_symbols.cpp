// What firmware may use: placement new on memory it got elsewhere, and plain functions.

#include <new>

struct Pair {
    int first;
    int second;
};

Pair* allowed_placement(void* memory) {
    return ::new (memory) Pair{1, 2};
}
