// The glue between the graphics library and the runtime, on the simulated core and kernel: which
// styles each theme gives each class and what they resolve to, the operating-system layer's
// threads, mutexes and thread-sync objects, and the assertion handler.
#include "storage_test_support.h"

#include "lv_fonts.h"
#include "lv_kovi_osal.h"
#include "lv_themes.h"
#include "lvgl.h"

#include "core/kernel.h"
#include "core/thread.h"

#include "kernel_test.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The graphics library on the runtime, started once per program as the GUI starts it.
void init_lvgl() {
    // The static initializer runs once per program; the runtime is started first and LVGL then
    // takes its ticks from the runtime's clock.
    static const bool started = [] {
        storage_test::init_runtime();
        lv_init();
        lv_tick_set_cb(kovi_get_tick);
        return true;
    }();
    (void)started;
}

// ---- Themes ------------------------------------------------------------------------------------

// An object of a class with the given name (the widget classes are matched by name).
struct NamedClass {
    // Each class derives straight from lv_obj_class with a 10 x 10 default and no callbacks, so
    // only its name can steer a theme.
    explicit NamedClass(const char* name) : cls{} {
        cls.base_class = &lv_obj_class;
        cls.name = name;
        cls.width_def = 10;
        cls.height_def = 10;
        cls.instance_size = sizeof(lv_obj_t);
    }
    lv_obj_class_t cls;
};

lv_obj_t* create_named(const char* name, lv_obj_t* parent) {
    // One class per name, created on first use and never freed, because objects keep pointing at
    // their class.
    static std::map<std::string, NamedClass*> classes;
    NamedClass*& cls = classes[name];
    if (cls == nullptr) {
        cls = new NamedClass(name);
    }
    lv_obj_t* obj = lv_obj_class_create_obj(&cls->cls, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// One display per theme for the whole program; themes live as long as the system.
struct ThemedDisplays {
    lv_display_t* back = nullptr;
    lv_display_t* front = nullptr;
    LvThemeBack* back_theme = nullptr;
    LvThemeFront* front_theme = nullptr;
};

ThemedDisplays& displays() {
    // Created once: a 160 x 80 back display and a 72 x 16 front display, each with its own theme,
    // neither ever freed.
    static ThemedDisplays d = [] {
        init_lvgl();
        ThemedDisplays made;
        made.back = lv_display_create(160, 80);
        made.back_theme = reinterpret_cast<LvThemeBack*>(lv_theme_back_alloc(made.back));
        lv_display_set_theme(made.back, &made.back_theme->base);
        made.front = lv_display_create(72, 16);
        made.front_theme = reinterpret_cast<LvThemeFront*>(lv_theme_front_alloc(made.front));
        lv_display_set_theme(made.front, &made.front_theme->base);
        return made;
    }();
    return d;
}

// The styles of an object in the order they were added, as "style" or "style@selector".
std::vector<std::string>
added_styles(const lv_obj_t* obj, const std::map<const lv_style_t*, std::string>& names) {
    std::vector<std::string> out;
    // The object keeps the newest style first.
    for (uint32_t i = obj->style_cnt; i-- > 0;) {
        const lv_obj_style_t& s = obj->styles[i];
        if (s.is_local) {
            continue;
        }
        const auto name = names.find(s.style);
        std::string text = name != names.end() ? name->second : "?";
        // Selectors are matched exactly; a combined part and state, or any other value, is printed
        // as its number.
        switch (s.selector) {
        case LV_PART_MAIN:
            break;
        case LV_PART_SCROLLBAR:
            text += "@scrollbar";
            break;
        case LV_PART_INDICATOR:
            text += "@indicator";
            break;
        case LV_STATE_FOCUSED:
            text += "@focused";
            break;
        case LV_STATE_EDITED:
            text += "@edited";
            break;
        case LV_STATE_DISABLED:
            text += "@disabled";
            break;
        default:
            text += "@" + std::to_string(s.selector);
        }
        out.push_back(text);
    }
    return out;
}

// Pairs a theme style's address with its member name for readable failures.
#define STYLE_NAME(theme, member)                                                                  \
    { &(theme)->member, #member }

std::map<const lv_style_t*, std::string> back_names(LvThemeBack* t) {
    return {
        STYLE_NAME(t, screen),
        STYLE_NAME(t, normal),
        STYLE_NAME(t, focused),
        STYLE_NAME(t, disabled),
        STYLE_NAME(t, inverted),
        STYLE_NAME(t, transparent),
        STYLE_NAME(t, scrollbar),
        STYLE_NAME(t, menu),
        STYLE_NAME(t, menu_item),
        STYLE_NAME(t, menu_icon),
        STYLE_NAME(t, menu_arrow),
        STYLE_NAME(t, submenu_item),
        STYLE_NAME(t, submenu_cursor),
        STYLE_NAME(t, var_item),
        STYLE_NAME(t, var_item_editor),
    };
}

std::map<const lv_style_t*, std::string> front_names(LvThemeFront* t) {
    return {
        STYLE_NAME(t, screen),
        STYLE_NAME(t, normal),
        STYLE_NAME(t, focused),
        STYLE_NAME(t, transparent),
        STYLE_NAME(t, scrollbar),
        STYLE_NAME(t, menu_item),
        STYLE_NAME(t, menu_icon),
        STYLE_NAME(t, menu_sublabel),
        STYLE_NAME(t, menu_arrow),
        STYLE_NAME(t, submenu),
        STYLE_NAME(t, submenu_cursor),
        STYLE_NAME(t, var_item_editor),
        STYLE_NAME(t, margin_right),
    };
}

struct ThemeCase {
    const char* display; // "back" or "front"
    const char* object;  // a class name, "plain", "bar" or "screen"
    std::vector<std::string> styles;
    bool snaps_to_centre;
};

class ThemeRules : public ::testing::TestWithParam<ThemeCase> {};

TEST_P(ThemeRules, AddTheStylesOfTheObjectsClassInOrder) {
    const ThemeCase& c = GetParam();
    ThemedDisplays& d = displays();
    const bool back = std::string(c.display) == "back";
    lv_display_t* disp = back ? d.back : d.front;
    lv_obj_t* screen = lv_display_get_screen_active(disp);
    const std::string object = c.object;
    // New screens belong to the default display.
    lv_display_t* previous_default = lv_display_get_default();
    // A parentless lv_obj_create makes a screen on the default display, so the tested display is
    // made default for that call and the previous one restored before checking.
    lv_display_set_default(disp);
    lv_obj_t* obj = object == "screen"  ? lv_obj_create(nullptr)
                    : object == "plain" ? lv_obj_create(screen)
                    : object == "bar"   ? lv_bar_create(screen)
                                        : create_named(c.object, screen);
    lv_display_set_default(previous_default);
    const auto names = back ? back_names(d.back_theme) : front_names(d.front_theme);
    EXPECT_EQ(c.styles, added_styles(obj, names));
    // Besides the styles, the theme sets centre snapping for some front-display lists and menus.
    EXPECT_EQ(
        c.snaps_to_centre ? LV_SCROLL_SNAP_CENTER : LV_SCROLL_SNAP_NONE,
        lv_obj_get_scroll_snap_y(obj)
    );
    // The displays are shared by every case, so each object is removed again.
    lv_obj_delete(obj);
}

INSTANTIATE_TEST_SUITE_P(
    Back,
    ThemeRules,
    ::testing::Values(
        ThemeCase{"back", "screen", {"screen", "scrollbar@scrollbar"}, false},
        ThemeCase{"back", "plain", {"normal", "scrollbar@scrollbar"}, false},
        ThemeCase{"back", "bar", {"normal", "focused@indicator"}, false},
        ThemeCase{"back", "widget", {"normal", "scrollbar@scrollbar"}, false},
        ThemeCase{"back", "widget-label", {"focused", "scrollbar@scrollbar"}, false},
        ThemeCase{"back", "widget-menu", {"menu", "scrollbar@scrollbar"}, false},
        ThemeCase{"back", "widget-submenu", {"menu", "scrollbar@scrollbar"}, false},
        ThemeCase{"back", "widget-var-item-list", {"menu", "scrollbar@scrollbar"}, false},
        ThemeCase{"back", "menu-item", {"normal", "inverted@focused", "menu_item"}, false},
        ThemeCase{"back", "menu-icon", {"menu_icon", "inverted@focused"}, false},
        ThemeCase{"back", "menu-sublabel", {"transparent", "inverted@focused"}, false},
        ThemeCase{"back", "menu-arrow", {"menu_arrow", "transparent", "inverted@focused"}, false},
        ThemeCase{"back", "submenu-item", {"normal", "inverted@focused", "submenu_item"}, false},
        ThemeCase{"back", "submenu-cursor", {"submenu_cursor"}, false},
        ThemeCase{"back", "var-item-cursor", {"submenu_cursor"}, false},
        ThemeCase{"back", "var-item", {"normal", "inverted@focused", "var_item"}, false},
        ThemeCase{
            "back", "var-item-editor", {"var_item", "var_item_editor", "inverted@edited"}, false},
        ThemeCase{
            "back",
            "var-item-arrow",
            {"normal@disabled", "menu_arrow", "menu_arrow@disabled"},
            false},
        ThemeCase{"back", "widget-canvas", {}, false}
    )
);

INSTANTIATE_TEST_SUITE_P(
    Front,
    ThemeRules,
    ::testing::Values(
        ThemeCase{"front", "screen", {"screen", "scrollbar@scrollbar"}, false},
        ThemeCase{"front", "plain", {"normal", "scrollbar@scrollbar"}, false},
        ThemeCase{"front", "bar", {"normal", "focused@indicator"}, false},
        ThemeCase{"front", "widget", {"normal"}, false},
        ThemeCase{"front", "widget-label", {"focused"}, false},
        ThemeCase{"front", "widget-menu", {}, true},
        ThemeCase{"front", "menu-item", {"normal", "menu_item", "focused@focused"}, false},
        ThemeCase{
            "front",
            "menu-icon",
            {"menu_icon@focused", "transparent", "margin_right", "margin_right@focused"},
            false},
        ThemeCase{
            "front", "menu-sublabel", {"menu_sublabel", "transparent", "focused@focused"}, false},
        ThemeCase{"front", "menu-arrow", {"menu_arrow", "transparent", "focused@focused"}, false},
        ThemeCase{"front", "widget-submenu", {"normal", "submenu", "scrollbar@scrollbar"}, true},
        ThemeCase{"front", "submenu-item", {"focused@focused"}, false},
        ThemeCase{
            "front", "submenu-cursor", {"transparent", "focused@focused", "submenu_cursor"}, false},
        ThemeCase{"front", "widget-var-item-list", {"normal", "scrollbar@scrollbar"}, true},
        ThemeCase{"front", "var-item", {"normal", "focused@focused"}, false},
        ThemeCase{
            "front", "var-item-editor", {"normal", "focused@edited", "var_item_editor"}, false},
        ThemeCase{"front", "widget-flex-layout", {}, false},
        ThemeCase{"front", "var-item-arrow", {}, false}
    )
);

TEST(Themes, CarryTheirDisplayAndFonts) {
    ThemedDisplays& d = displays();
    const lv_theme_t& back = d.back_theme->base;
    const lv_theme_t& front = d.front_theme->base;
    EXPECT_EQ(d.back, back.disp);
    EXPECT_EQ(&lv_font_tiny5_8, back.font_small);
    EXPECT_EQ(&lv_font_ark_regular_10, back.font_normal);
    EXPECT_EQ(&lv_font_ark_regular_10, back.font_large);
    EXPECT_EQ(d.front, front.disp);
    EXPECT_EQ(&lv_font_tiny_6, front.font_small);
    EXPECT_EQ(&lv_font_tiny5_8, front.font_normal);
    EXPECT_EQ(&lv_font_ark_numerals_regular_10, front.font_large);
    for (const lv_theme_t* t : {&back, &front}) {
        // Both themes leave these fields null or zero.
        EXPECT_EQ(nullptr, t->parent);
        EXPECT_EQ(nullptr, t->user_data);
        EXPECT_EQ(0u, t->flags);
    }
}

uint32_t rgb(lv_color_t c) {
    // Drops the top byte so colours compare as 0xRRGGBB.
    return lv_color_to_u32(c) & 0xFFFFFF;
}

// What the updater's screens rely on: grey text on plain objects, white text on label widgets,
// both in the back theme's normal font; the front theme's dimmer grey.
TEST(Themes, LabelWidgetsAreWhiteAndPlainObjectsGrey) {
    ThemedDisplays& d = displays();
    struct Case {
        lv_display_t* disp;
        const char* object;
        uint32_t text;
        const lv_font_t* font;
    };
    for (const Case& c : {
             Case{d.back, "plain", 0xAAAAAA, &lv_font_ark_regular_10},
             Case{d.back, "widget-label", 0xFFFFFF, &lv_font_ark_regular_10},
             Case{d.front, "plain", 0x666666, &lv_font_tiny5_8},
             Case{d.front, "widget-label", 0xFFFFFF, &lv_font_tiny5_8},
         }) {
        lv_obj_t* screen = lv_display_get_screen_active(c.disp);
        lv_obj_t* root = lv_obj_create(screen);
        // The label created inside the object is read, so its text colour, opacity and font come
        // from its own styles or are inherited from the object.
        lv_obj_t* obj =
            std::string(c.object) == "plain" ? lv_obj_create(root) : create_named(c.object, root);
        lv_obj_t* text = lv_label_create(obj);
        EXPECT_EQ(c.text, rgb(lv_obj_get_style_text_color(text, LV_PART_MAIN))) << c.object;
        EXPECT_EQ(LV_OPA_COVER, lv_obj_get_style_text_opa(text, LV_PART_MAIN)) << c.object;
        EXPECT_EQ(c.font, lv_obj_get_style_text_font(text, LV_PART_MAIN)) << c.object;
        // Deleting the root also deletes the object and its label.
        lv_obj_delete(root);
    }
}

TEST(Themes, ProgressFillsAndCards) {
    ThemedDisplays& d = displays();
    lv_style_value_t v;
    const lv_style_t* fill = &d.front_theme->progress_bar_fill;
    // lv_style_get_prop returns OK only when the property is set in that very style, so each check
    // also proves the property is present.
    ASSERT_EQ(LV_RESULT_OK, lv_style_get_prop(fill, LV_STYLE_BG_GRAD_DIR, &v));
    EXPECT_EQ(LV_GRAD_DIR_HOR, v.num);
    ASSERT_EQ(LV_RESULT_OK, lv_style_get_prop(fill, LV_STYLE_BG_COLOR, &v));
    EXPECT_EQ(0x104224u, rgb(v.color));
    ASSERT_EQ(LV_RESULT_OK, lv_style_get_prop(fill, LV_STYLE_BG_GRAD_COLOR, &v));
    EXPECT_EQ(0x16A34Au, rgb(v.color));
    ASSERT_EQ(LV_RESULT_OK, lv_style_get_prop(&d.back_theme->timer_card, LV_STYLE_RADIUS, &v));
    EXPECT_EQ(4, v.num);
    ASSERT_EQ(LV_RESULT_OK, lv_style_get_prop(&d.back_theme->timer_card, LV_STYLE_TRANSLATE_Y, &v));
    EXPECT_EQ(2, v.num);
    ASSERT_EQ(LV_RESULT_OK, lv_style_get_prop(&d.back_theme->progress_bar, LV_STYLE_BG_OPA, &v));
    // 51 out of 255, a fifth of full opacity.
    EXPECT_EQ(51, v.num);
    ASSERT_EQ(
        LV_RESULT_OK, lv_style_get_prop(&d.back_theme->submenu_cursor, LV_STYLE_MARGIN_RIGHT, &v)
    );
    EXPECT_EQ(-3, v.num);
    ASSERT_EQ(LV_RESULT_OK, lv_style_get_prop(&d.back_theme->title_card, LV_STYLE_TEXT_FONT, &v));
    EXPECT_EQ(&lv_font_ark_regular_20, v.ptr);
    ASSERT_EQ(LV_RESULT_OK, lv_style_get_prop(&d.front_theme->disabled, LV_STYLE_TEXT_OPA, &v));
    EXPECT_EQ(127, v.num);
}

// ---- Operating-system layer --------------------------------------------------------------------

struct ThreadProbe {
    int runs = 0;
    void* seen = nullptr;
};

// Records that the thread body ran and with which user data.
void probe_body(void* user_data) {
    auto* probe = static_cast<ThreadProbe*>(user_data);
    probe->runs++;
    probe->seen = user_data;
}

struct PrioCase {
    lv_thread_prio_t prio;
    UBaseType_t kernel_priority;
};

class OsLayerThreads : public ::testing::TestWithParam<PrioCase> {};

TEST_P(OsLayerThreads, RunTheCallbackOnARuntimeThreadAtTheMappedPriority) {
    // The runtime is started before the thread is made.
    storage_test::init_runtime();
    static lv_thread_t thread;
    static ThreadProbe probe;
    probe = {};
    // Below the test task's priority, so it runs only once the test waits.
    vTaskPrioritySet(nullptr, configMAX_PRIORITIES - 1);
    ASSERT_EQ(
        LV_RESULT_OK, lv_thread_init(&thread, "lvtest", GetParam().prio, probe_body, 1024, &probe)
    );
    EXPECT_EQ(
        GetParam().kernel_priority,
        uxTaskPriorityGet(static_cast<TaskHandle_t>(kovi_thread_get_id(thread.kovi_thread)))
    );
    EXPECT_STREQ(
        "lvtest", pcTaskGetName(static_cast<TaskHandle_t>(kovi_thread_get_id(thread.kovi_thread)))
    );
    EXPECT_EQ(0, probe.runs);
    // Join waits for the body to finish; after that the probe must show exactly one run with its
    // own address.
    kovi_thread_join(thread.kovi_thread);
    EXPECT_EQ(1, probe.runs);
    EXPECT_EQ(&probe, probe.seen);
    EXPECT_EQ(0, kovi_thread_get_return_code(thread.kovi_thread));
    // Releases the thread after its return code has been read.
    kovi_thread_free(thread.kovi_thread);
}

INSTANTIATE_TEST_SUITE_P(
    Priorities,
    OsLayerThreads,
    ::testing::Values(
        PrioCase{LV_THREAD_PRIO_LOWEST, 14},
        PrioCase{LV_THREAD_PRIO_LOW, 15},
        PrioCase{LV_THREAD_PRIO_MID, 16},
        PrioCase{LV_THREAD_PRIO_HIGH, 17},
        PrioCase{LV_THREAD_PRIO_HIGHEST, 18}
    )
);

TEST(OsLayerSync, SignalBeforeWaitReturnsAtOnce) {
    storage_test::init_runtime();
    lv_thread_sync_t sync;
    ASSERT_EQ(LV_RESULT_OK, lv_thread_sync_init(&sync));
    ASSERT_EQ(LV_RESULT_OK, lv_thread_sync_signal(&sync));
    // A signal with no waiter is stored as pending and no thread is recorded.
    EXPECT_TRUE(sync.sync_pending);
    EXPECT_EQ(nullptr, sync.sync_thread);
    // The waiter runs at a higher priority than this task: had it blocked, it would not have
    // finished when its creation returns.
    kovi_test::TestTask waiter("waiter", kovi_test::kTestTaskPriority + 1, [&] {
        EXPECT_EQ(LV_RESULT_OK, lv_thread_sync_wait(&sync));
    });
    EXPECT_TRUE(waiter.finished());
    EXPECT_FALSE(sync.sync_pending);
    EXPECT_EQ(LV_RESULT_OK, lv_thread_sync_delete(&sync));
}

TEST(OsLayerSync, WaitBlocksUntilTheSignalAndConsumesIt) {
    storage_test::init_runtime();
    lv_thread_sync_t sync;
    lv_thread_sync_init(&sync);
    kovi_test::TestTask waiter("waiter", kovi_test::kTestTaskPriority + 1, [&] {
        EXPECT_EQ(LV_RESULT_OK, lv_thread_sync_wait(&sync));
    });
    EXPECT_FALSE(waiter.finished());
    // While it is blocked, the sync object records the waiting task.
    EXPECT_EQ(waiter.handle(), sync.sync_thread);
    const uint32_t before = kovi_get_tick();
    kovi_delay_ms(5);
    EXPECT_FALSE(waiter.finished());
    ASSERT_EQ(LV_RESULT_OK, lv_thread_sync_signal(&sync));
    EXPECT_TRUE(waiter.finished());
    // The wait lasted at least the 5 ms delay.
    EXPECT_GE(kovi_get_tick(), before + 5);
    // Nothing is left pending for the next wait.
    EXPECT_FALSE(sync.sync_pending);
    EXPECT_EQ(nullptr, sync.sync_thread);
}

TEST(OsLayerMutex, IsAPlainMutexThatOthersWaitFor) {
    storage_test::init_runtime();
    lv_mutex_t mutex;
    ASSERT_EQ(LV_RESULT_OK, lv_mutex_init(&mutex));
    ASSERT_EQ(LV_RESULT_OK, lv_mutex_lock(&mutex));
    bool taken = false;
    kovi_test::TestTask other("other", kovi_test::kTestTaskPriority + 1, [&] {
        EXPECT_EQ(LV_RESULT_OK, lv_mutex_lock(&mutex));
        taken = true;
        EXPECT_EQ(LV_RESULT_OK, lv_mutex_unlock(&mutex));
    });
    EXPECT_FALSE(taken);
    ASSERT_EQ(LV_RESULT_OK, lv_mutex_unlock(&mutex));
    EXPECT_TRUE(taken);
    // Releasing a mutex one does not hold is refused.
    EXPECT_EQ(LV_RESULT_INVALID, lv_mutex_unlock(&mutex));
}

TEST(OsLayerDeathTest, DeletingAThreadStopsTheSystem) {
    // The threadsafe style re-runs the test program in the child before the death statement, so
    // the child starts from a fresh process rather than a fork of the running threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            storage_test::log_to_stderr();
            lv_thread_t thread{};
            lv_thread_delete(&thread);
        },
        ::testing::ExitedWithCode(storage_test::kHaltExitCode),
        ::testing::HasSubstr("KoviOsal: Cannot delete threads")
    );
}

TEST(AssertDeathTest, AFailedAssertionStopsTheSystem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            storage_test::log_to_stderr();
            init_lvgl();
            lv_display_create(0, 16);
        },
        ::testing::ExitedWithCode(storage_test::kHaltExitCode),
        ::testing::HasSubstr("LVGL Assert")
    );
}

} // namespace
