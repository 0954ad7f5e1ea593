// Start-up of the library, and the state its units share.
#include "lv_private.h"

namespace lv {
Globals g;
}

using lv::g;

void lv_init(void) {
    if (g.initialized) {
        LV_LOG_WARN("lv_init: already initialized");
        return;
    }
    lv_mutex_init(&g.lock);
    lv::draw_init();
    g.initialized = true;
}

bool lv_is_initialized(void) {
    return g.initialized;
}
