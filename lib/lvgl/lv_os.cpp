// The global lock over the operating-system layer's mutex.
#include "lv_private.h"

using lv::g;

lv_result_t lv_lock(void) {
    return lv_mutex_lock(&g.lock);
}
lv_result_t lv_unlock(void) {
    return lv_mutex_unlock(&g.lock);
}
