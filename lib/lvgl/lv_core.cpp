// Start-up, memory, log, time, timers, the global lock, areas and colours.
#include "lv_private.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lv {
// All library state in one object: displays, timers, the tick, callbacks and the lock; lv_init
// must run before the lock is used.
Globals g;
}

using lv::g;

// ---- Start-up ----------------------------------------------------------------------------------

void lv_init(void) {
    // A second call only warns, so the lock and the draw thread are set up once.
    if (g.initialized) {
        LV_LOG_WARN("lv_init: already initialized");
        return;
    }
    lv_mutex_init(&g.lock);
    // Starts the draw unit's thread; every lv_draw_layer_finish call depends on it.
    lv::draw_init();
    g.initialized = true;
}

bool lv_is_initialized(void) {
    return g.initialized;
}

// ---- Memory ------------------------------------------------------------------------------------

void* lv_malloc(size_t size) {
    // A zero size becomes one byte, so a successful call always yields a distinct block that
    // lv_free accepts.
    void* p = malloc(size == 0 ? 1 : size);
    LV_ASSERT_MALLOC(p);
    return p;
}

void* lv_malloc_zeroed(size_t size) {
    void* p = calloc(1, size == 0 ? 1 : size);
    LV_ASSERT_MALLOC(p);
    return p;
}

void* lv_realloc(void* data, size_t new_size) {
    // Zero is also raised to one byte, so shrinking to nothing keeps a live block instead of
    // freeing data.
    void* p = realloc(data, new_size == 0 ? 1 : new_size);
    LV_ASSERT_MALLOC(p);
    return p;
}

void lv_free(void* data) {
    free(data);
}

char* lv_strdup(const char* src) {
    // The +1 copies the terminator as well; src must not be null.
    size_t len = strlen(src) + 1;
    auto* copy = static_cast<char*>(lv_malloc(len));
    memcpy(copy, src, len);
    return copy;
}

void lv_memcpy(void* dst, const void* src, size_t len) {
    memcpy(dst, src, len);
}
void lv_memset(void* dst, uint8_t value, size_t len) {
    memset(dst, value, len);
}
void lv_memzero(void* dst, size_t len) {
    memset(dst, 0, len);
}

// ---- Log ---------------------------------------------------------------------------------------

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb) {
    g.log_cb = print_cb;
}

void lv_log_add(
    lv_log_level_t level, const char* file, int line, const char* func, const char* format, ...
) {
    (void)file;
    (void)line;
    static constexpr const char* level_names[] = {"Trace", "Info", "Warn", "Error", "User"};
    // Messages below the compile-time LV_LOG_LEVEL, at or above NONE, or with no print callback
    // registered are dropped before any formatting.
    if (level < LV_LOG_LEVEL || level >= LV_LOG_LEVEL_NONE || g.log_cb == nullptr) {
        return;
    }
    char message[256];
    va_list args;
    va_start(args, format);
    // The message is cut at 255 characters and the prefixed line at 383; file and line are not
    // printed.
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    char buf[384];
    snprintf(buf, sizeof buf, "[%s] %s: %s\n", level_names[level], func, message);
    g.log_cb(level, buf);
}

// ---- Time --------------------------------------------------------------------------------------

void lv_tick_set_cb(lv_tick_get_cb_t cb) {
    g.tick_cb = cb;
}

void lv_tick_inc(uint32_t tick_period) {
    // The atomic add lets a tick interrupt or another thread advance the time while lv_tick_get
    // reads it.
    std::atomic_ref<uint32_t>(g.sys_time).fetch_add(tick_period);
}

uint32_t lv_tick_get(void) {
    // A registered tick source takes over completely; sys_time is then ignored.
    if (g.tick_cb != nullptr) {
        return g.tick_cb();
    }
    return std::atomic_ref<uint32_t>(g.sys_time).load();
}

uint32_t lv_tick_elaps(uint32_t prev_tick) {
    // Unsigned subtraction stays right across wrap-around: prev 0xFFFFFFF0 and a current tick of
    // 0x10 give 32.
    return lv_tick_get() - prev_tick;
}

void lv_delay_set_cb(lv_delay_cb_t cb) {
    g.delay_cb = cb;
}

void lv_delay_ms(uint32_t ms) {
    if (g.delay_cb != nullptr) {
        g.delay_cb(ms);
        return;
    }
    // Without a delay callback this busy-waits, so the tick must keep advancing through
    // lv_tick_inc or the tick callback.
    uint32_t start = lv_tick_get();
    while (lv_tick_elaps(start) < ms) {
    }
}

// ---- Global lock -------------------------------------------------------------------------------

lv_result_t lv_lock(void) {
    return lv_mutex_lock(&g.lock);
}
lv_result_t lv_unlock(void) {
    return lv_mutex_unlock(&g.lock);
}

// ---- Timers ------------------------------------------------------------------------------------

lv_timer_t* lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void* user_data) {
    // Zeroed memory leaves the timer unpaused until the fields below are set.
    auto* timer = static_cast<lv_timer_t*>(lv_malloc_zeroed(sizeof(lv_timer_t)));
    timer->period = period;
    timer->timer_cb = timer_xcb;
    timer->user_data = user_data;
    // -1 repeats forever: timer_exec counts down only positive values, so this never reaches 0.
    timer->repeat_count = -1;
    // The first run comes one full period after creation.
    timer->last_run = lv_tick_get();
    // New timers go to the head of the list; the flag makes a running lv_timer_handler restart its
    // walk.
    timer->next = g.timers;
    g.timers = timer;
    g.timer_list_changed = true;
    g.periodic_time_until_next = 0; // let the periodic handler look at the new timer at once
    return timer;
}

void lv_timer_delete(lv_timer_t* timer) {
    // Walking links by address unlinks the head and inner nodes the same way; the caller's pointer
    // is invalid afterwards.
    for (lv_timer_t** link = &g.timers; *link != nullptr; link = &(*link)->next) {
        if (*link == timer) {
            *link = timer->next;
            lv_free(timer);
            g.timer_list_changed = true;
            return;
        }
    }
    // An unknown or already deleted timer only warns.
    LV_LOG_WARN("unknown timer");
}

void lv_timer_pause(lv_timer_t* timer) {
    timer->paused = true;
}

void lv_timer_resume(lv_timer_t* timer) {
    timer->paused = false;
    // Clearing the cached wait makes the next lv_timer_periodic_handler call run the handler at
    // once.
    g.periodic_time_until_next = 0;
}

void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb) {
    timer->timer_cb = timer_cb;
}

void lv_timer_set_period(lv_timer_t* timer, uint32_t period) {
    timer->period = period;
}

void lv_timer_ready(lv_timer_t* timer) {
    // Backdates last_run so the elapsed time is period + 1: period 33 at tick 1000 gives 966,
    // elapsed 34, so the timer is due.
    timer->last_run = lv_tick_get() - timer->period - 1;
    g.periodic_time_until_next = 0;
}

void lv_timer_reset(lv_timer_t* timer) {
    // Restarts the countdown: the next run is a full period from now.
    timer->last_run = lv_tick_get();
}

void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count) {
    // A positive n gives n more runs, 0 makes the next run the last, and -1 repeats forever.
    timer->repeat_count = repeat_count;
}

void* lv_timer_get_user_data(lv_timer_t* timer) {
    return timer->user_data;
}

uint32_t lv_timer_get_period(lv_timer_t* timer) {
    return timer->period;
}

namespace {

bool timer_exists(const lv_timer_t* timer) {
    for (const lv_timer_t* t = g.timers; t != nullptr; t = t->next) {
        if (t == timer) {
            return true;
        }
    }
    return false;
}

// Runs the timer if it is due; true when it ran.
bool timer_exec(lv_timer_t* timer) {
    // Due once the elapsed time reaches the period; a period of 0 is due on every handler pass.
    if (timer->paused || lv_tick_elaps(timer->last_run) < timer->period) {
        return false;
    }
    // last_run is set before the callback, so a callback that calls lv_timer_ready or
    // lv_timer_reset has the final word.
    timer->last_run = lv_tick_get();
    if (timer->repeat_count > 0) {
        timer->repeat_count--;
    }
    // A count of 1 has just dropped to 0, so this run is the last one.
    const bool last = timer->repeat_count == 0;
    if (timer->timer_cb != nullptr) {
        timer->timer_cb(timer);
    }
    // The callback may have deleted the timer itself.
    if (last && timer_exists(timer)) {
        lv_timer_delete(timer);
    }
    return true;
}

uint32_t time_until_next() {
    // LV_NO_TIMER_READY is returned when no timer exists or every timer is paused.
    uint32_t next = LV_NO_TIMER_READY;
    for (lv_timer_t* t = g.timers; t != nullptr; t = t->next) {
        if (t->paused) {
            continue;
        }
        uint32_t elapsed = lv_tick_elaps(t->last_run);
        // Overdue timers give 0: a period of 50 with 70 elapsed means run now.
        uint32_t remaining = elapsed >= t->period ? 0 : t->period - elapsed;
        next = std::min(next, remaining);
    }
    return next;
}

} // namespace

uint32_t lv_timer_handler(void) {
    lv_lock();
    // A nested call returns 1 without running timers, leaving the outer walk in charge.
    if (g.timer_handler_running) {
        lv_unlock();
        return 1;
    }
    g.timer_handler_running = true;
    // A timer that creates or deletes timers invalidates the walk: start again from the head.
    // Timers that already ran are not due any more, so each runs at most once per call.
    bool restart = true;
    while (restart) {
        restart = false;
        g.timer_list_changed = false;
        for (lv_timer_t* t = g.timers; t != nullptr;) {
            // next is read before the callback but used only when the list is unchanged, since a
            // callback may free either node.
            lv_timer_t* next = t->next;
            if (timer_exec(t) && g.timer_list_changed) {
                restart = true;
                break;
            }
            t = next;
        }
    }
    // The wait is measured after all runs, from the updated last_run values.
    uint32_t next = time_until_next();
    g.timer_handler_running = false;
    lv_unlock();
    return next;
}

void lv_timer_periodic_handler(void) {
    // Runs the handler only once its last returned wait has passed: a return of 20 at tick 100
    // skips calls until tick 120.
    if (lv_tick_elaps(g.periodic_last_tick) >= g.periodic_time_until_next) {
        g.periodic_time_until_next = lv_timer_handler();
        g.periodic_last_tick = lv_tick_get();
    }
}

// ---- Areas -------------------------------------------------------------------------------------

void lv_area_set(lv_area_t* area, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    *area = {x1, y1, x2, y2};
}

int32_t lv_area_get_width(const lv_area_t* area) {
    return lv::width(*area);
}
int32_t lv_area_get_height(const lv_area_t* area) {
    return lv::height(*area);
}

uint32_t lv_area_get_size(const lv_area_t* area) {
    // Pixel count as width times height; join_areas compares sums of these.
    return static_cast<uint32_t>(lv::width(*area) * lv::height(*area));
}

bool lv_area_intersect(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2) {
    // Returns lv::intersect's answer and writes the overlap into res.
    return lv::intersect(*res, *a1, *a2);
}

bool lv_area_is_in(const lv_area_t* ain, const lv_area_t* aholder, int32_t radius) {
    (void)radius;
    // Only corner containment is tested; the radius has no effect.
    return ain->x1 >= aholder->x1 && ain->y1 >= aholder->y1 && ain->x2 <= aholder->x2 &&
           ain->y2 <= aholder->y2;
}

bool lv_area_is_on(const lv_area_t* a1, const lv_area_t* a2) {
    // Inclusive overlap: {0,0,9,9} and {9,0,20,9} share column 9 and count as touching.
    return a1->x1 <= a2->x2 && a1->x2 >= a2->x1 && a1->y1 <= a2->y2 && a1->y2 >= a2->y1;
}

void lv_area_join(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2) {
    // The bounding box of both; it may include pixels that lie in neither.
    lv_area_t joined = {
        std::min(a1->x1, a2->x1),
        std::min(a1->y1, a2->y1),
        std::max(a1->x2, a2->x2),
        std::max(a1->y2, a2->y2)};
    *res = joined;
}

void lv_area_move(lv_area_t* area, int32_t x_ofs, int32_t y_ofs) {
    // Both corners move by the same offset, so the size is kept.
    area->x1 += x_ofs;
    area->x2 += x_ofs;
    area->y1 += y_ofs;
    area->y2 += y_ofs;
}

// ---- Colours -----------------------------------------------------------------------------------

lv_color_t lv_color_hex(uint32_t c) {
    // Low byte to blue, bits 16 to 23 to red: 0xFF8000 gives red 255, green 128, blue 0.
    return lv_color_t{
        static_cast<uint8_t>(c & 0xFF),
        static_cast<uint8_t>((c >> 8) & 0xFF),
        static_cast<uint8_t>((c >> 16) & 0xFF)};
}

lv_color_t lv_color_make(uint8_t r, uint8_t g_, uint8_t b) {
    // Field order is blue, green, red.
    return lv_color_t{b, g_, r};
}
lv_color_t lv_color_white(void) {
    return lv_color_make(0xFF, 0xFF, 0xFF);
}
lv_color_t lv_color_black(void) {
    return lv_color_make(0, 0, 0);
}

uint32_t lv_color_to_u32(lv_color_t c) {
    // Alpha 0xFF on top: red 0x12, green 0x34, blue 0x56 give 0xFF123456.
    return 0xFF000000u | (static_cast<uint32_t>(c.red) << 16) |
           (static_cast<uint32_t>(c.green) << 8) | c.blue;
}

bool lv_color_eq(lv_color_t c1, lv_color_t c2) {
    return c1.red == c2.red && c1.green == c2.green && c1.blue == c2.blue;
}

lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix) {
    return lv_color_t{
        lv::mix_channel(c1.blue, c2.blue, mix),
        lv::mix_channel(c1.green, c2.green, mix),
        lv::mix_channel(c1.red, c2.red, mix)};
}

uint8_t lv_color_luminance(lv_color_t c) {
    // The weights sum to 256, so the shift keeps white at 255 and black at 0.
    return static_cast<uint8_t>((c.red * 77 + c.green * 151 + c.blue * 28) >> 8);
}

uint8_t lv_color_format_get_size(lv_color_format_t cf) {
    switch (cf) {
    case LV_COLOR_FORMAT_L8:
    case LV_COLOR_FORMAT_A8:
        return 1;
    case LV_COLOR_FORMAT_RGB888:
        return 3;
    default:
        // 0 for formats with no byte size; lv_draw_buf_create rejects them.
        return 0;
    }
}
