// Objects: classes, creation and deletion, events, style resolution, sizes and the flex layout,
// scrolling.
#include "lvgl_test_support.h"

#include <string>
#include <vector>

namespace {

// These checks stop the build if the macro values differ from those the tests in this file expect.
static_assert(LV_PCT(100) == 0x20000064);
static_assert(LV_SIZE_CONTENT == 0x3FFFFFFF);
static_assert(LV_BORDER_SIDE_FULL == 0x0F);
static_assert(LV_FLEX_FLOW_ROW == 0 && LV_FLEX_FLOW_COLUMN == 1);

class Objects : public ::testing::Test {
  protected:
    // gtest builds a new fixture for each test, so every test starts with its own 160 by 80 L8
    // display and an empty screen.
    TestDisplay display{160, 80, LV_COLOR_FORMAT_L8};
    lv_obj_t* screen() { return display.screen(); }
};

// ---- Classes and events ------------------------------------------------------------------------

std::vector<std::string> journal;

// cls is the class whose callback is running, not the object's own class. Each entry therefore
// names one level of the chain, which exposes the call order.
void record_constructor(const lv_obj_class_t* cls, lv_obj_t*) {
    journal.push_back(std::string("construct ") + cls->name);
}
void record_destructor(const lv_obj_class_t* cls, lv_obj_t*) {
    journal.push_back(std::string("destruct ") + cls->name);
}
void base_event(const lv_obj_class_t* cls, lv_event_t* e) {
    // lv_obj_event_base hands the event to the ancestor class before anything is recorded here.
    // The base entry therefore always precedes the derived one, and nothing is recorded if the
    // ancestor stops the event.
    if (lv_obj_event_base(cls, e) == LV_RESULT_OK &&
        lv_event_get_code(e) == LV_EVENT_VALUE_CHANGED) {
        journal.push_back("base event");
    }
}
void derived_event(const lv_obj_class_t* cls, lv_event_t* e) {
    if (lv_obj_event_base(cls, e) == LV_RESULT_OK &&
        lv_event_get_code(e) == LV_EVENT_VALUE_CHANGED) {
        journal.push_back("derived event");
    }
}

// With instance_size set to sizeof(Record), objects of base_class are allocated with room for
// payload after the lv_obj_t. The lv_obj_t has to come first for the object pointer to be the
// Record's address.
struct Record {
    lv_obj_t obj;
    int payload[4];
};

// height_def is 0 while width_def is 30. DefaultSizeComesFromTheNearestClassThatNamesIt shows that
// 0 means "not named here", so the height comes from lv_obj_class instead.
const lv_obj_class_t base_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = record_constructor,
    .destructor_cb = record_destructor,
    .event_cb = base_event,
    .user_data = nullptr,
    .name = "base",
    .width_def = 30,
    .height_def = 0,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(Record),
    .theme_inheritable = 0,
};

// Every size and flag field is zero, so all of them come from base_class or further up, as the
// default-size test shows.
const lv_obj_class_t derived_class = {
    .base_class = &base_class,
    .constructor_cb = record_constructor,
    .destructor_cb = record_destructor,
    .event_cb = derived_event,
    .user_data = nullptr,
    .name = "derived",
    .width_def = 0,
    .height_def = 0,
    .editable = 0,
    .group_def = 0,
    .instance_size = 0,
    .theme_inheritable = 0,
};

lv_obj_t* create(const lv_obj_class_t* cls, lv_obj_t* parent) {
    // Creation takes two steps: allocating and linking into the parent, then
    // lv_obj_class_init_obj, which runs the constructors. An object is not usable before both have
    // run.
    lv_obj_t* obj = lv_obj_class_create_obj(cls, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

TEST_F(Objects, ConstructorsRunBaseFirstAndDestructorsOwnClassFirst) {
    journal.clear();
    lv_obj_t* obj = create(&derived_class, screen());
    EXPECT_EQ((std::vector<std::string>{"construct base", "construct derived"}), journal);
    journal.clear();
    lv_obj_delete(obj);
    // Destruction runs in the reverse of construction order.
    EXPECT_EQ((std::vector<std::string>{"destruct derived", "destruct base"}), journal);
}

TEST_F(Objects, EventHandlersPassTheEventToTheBaseClassFirst) {
    journal.clear();
    lv_obj_t* obj = create(&derived_class, screen());
    // Creating the object added constructor entries, so the journal is cleared again after create.
    journal.clear();
    lv_obj_add_event_cb(
        obj,
        [](lv_event_t*) { journal.push_back("user callback"); },
        LV_EVENT_VALUE_CHANGED,
        nullptr
    );
    lv_obj_send_event(obj, LV_EVENT_VALUE_CHANGED, nullptr);
    // The class handlers, base and then derived, run before a callback added with
    // lv_obj_add_event_cb.
    EXPECT_EQ((std::vector<std::string>{"base event", "derived event", "user callback"}), journal);
}

TEST_F(Objects, ClassMatchingIsExactButAncestryIsKnown) {
    lv_obj_t* obj = create(&derived_class, screen());
    EXPECT_TRUE(lv_obj_check_type(obj, &derived_class));
    // lv_obj_check_type compares only the exact class, while lv_obj_has_class below walks the
    // whole ancestry.
    EXPECT_FALSE(lv_obj_check_type(obj, &base_class));
    EXPECT_TRUE(lv_obj_has_class(obj, &base_class));
    EXPECT_TRUE(lv_obj_has_class(obj, &lv_obj_class));
    EXPECT_FALSE(lv_obj_has_class(obj, &lv_label_class));
}

TEST_F(Objects, DefaultSizeComesFromTheNearestClassThatNamesIt) {
    lv_obj_t* obj = create(&derived_class, screen());
    lv_obj_t* plain = lv_obj_create(screen());
    // Sizes are only resolved by a layout update, so they are not read before it.
    lv_obj_update_layout(obj);
    EXPECT_EQ(30, lv_obj_get_width(obj));          // from "base"
    EXPECT_EQ(LV_DPI_DEF, lv_obj_get_height(obj)); // from the base object
    EXPECT_EQ(LV_DPI_DEF, lv_obj_get_width(plain));
}

TEST_F(Objects, DeletingDeletesChildrenFirst) {
    journal.clear();
    lv_obj_t* parent = lv_obj_create(screen());
    lv_obj_t* child1 = lv_obj_create(parent);
    lv_obj_t* child2 = lv_obj_create(parent);
    lv_obj_t* grandchild = lv_obj_create(child2);
    // The names travel as the callbacks' user_data. The const_cast is only to fit the void*
    // parameter, and the callback only reads the string.
    const std::pair<lv_obj_t*, const char*> names[] = {
        {parent, "parent"}, {child1, "child1"}, {child2, "child2"}, {grandchild, "grandchild"}};
    for (const auto& [obj, name] : names) {
        lv_obj_add_event_cb(
            obj,
            [](lv_event_t* e) {
                journal.push_back(static_cast<const char*>(lv_event_get_user_data(e)));
            },
            LV_EVENT_DELETE,
            const_cast<char*>(name)
        );
    }
    lv_obj_delete(parent);
    // Deletion is depth first with children in order: child1, then child2's subtree with
    // grandchild before child2, and the parent last. After it, the screen has no children left.
    EXPECT_EQ((std::vector<std::string>{"child1", "grandchild", "child2", "parent"}), journal);
    EXPECT_EQ(0u, lv_obj_get_child_count(screen()));
}

TEST_F(Objects, ParentHearsOfEachNewChild) {
    // This is static so the captureless lambda can reach it. It is cleared on each run.
    static std::vector<lv_obj_t*> created;
    created.clear();
    lv_obj_t* parent = lv_obj_create(screen());
    lv_obj_add_event_cb(
        parent,
        [](lv_event_t* e) {
            // The callback keeps only events whose target is the parent itself, so a CHILD_CREATED
            // event reaching it from another object is ignored.
            if (lv_event_get_target_obj(e) == lv_event_get_current_target_obj(e)) {
                // For this event the parameter is the newly created child.
                created.push_back(static_cast<lv_obj_t*>(lv_event_get_param(e)));
            }
        },
        LV_EVENT_CHILD_CREATED,
        nullptr
    );
    lv_obj_t* a = lv_obj_create(parent);
    lv_obj_t* b = lv_label_create(parent);
    lv_obj_create(a); // a grandchild is not the parent's child
    // The label counts as a child just like the plain object.
    EXPECT_EQ((std::vector<lv_obj_t*>{a, b}), created);
}

TEST_F(Objects, SizeChangedFiresOnlyWhenTheSizeChanges) {
    static int changes;
    changes = 0;
    lv_obj_t* obj = lv_obj_create(screen());
    lv_obj_add_event_cb(
        obj, [](lv_event_t*) { changes++; }, LV_EVENT_SIZE_CHANGED, nullptr
    );
    lv_obj_set_size(obj, 20, 10);
    lv_obj_update_layout(obj);
    EXPECT_EQ(1, changes);
    // Moving the object does not change its size, so the count stays at 1.
    lv_obj_set_pos(obj, 5, 5);
    lv_obj_update_layout(obj);
    EXPECT_EQ(1, changes);
    lv_obj_set_width(obj, 21);
    lv_obj_update_layout(obj);
    EXPECT_EQ(2, changes);
}

// ---- Styles ------------------------------------------------------------------------------------

class Styles : public Objects {
  protected:
    // Style a sets both background and text colour, while b and focused set only the background.
    // This lets the tests tell which style won and whether text colour is inherited.
    Styles() {
        for (lv_style_t* s : {&a, &b, &focused}) {
            lv_style_init(s);
        }
        lv_style_set_bg_color(&a, lv_color_hex(0x111111));
        lv_style_set_text_color(&a, lv_color_hex(0x111111));
        lv_style_set_bg_color(&b, lv_color_hex(0x222222));
        lv_style_set_bg_color(&focused, lv_color_hex(0x333333));
        obj = lv_obj_create(screen());
    }
    ~Styles() override {
        // The object refers to these styles, so it is deleted before they are reset.
        lv_obj_delete(obj);
        for (lv_style_t* s : {&a, &b, &focused}) {
            lv_style_reset(s);
        }
    }
    uint32_t bg() {
        // The byte above the RGB value is masked off, so only the colour is compared.
        return lv_color_to_u32(lv_obj_get_style_bg_color(obj, LV_PART_MAIN)) & 0xFFFFFF;
    }

    lv_style_t a;
    lv_style_t b;
    lv_style_t focused;
    lv_obj_t* obj;
};

TEST_F(Styles, LaterStylesWinAndAddingAgainMovesToTheTop) {
    lv_obj_add_style(obj, &a, 0);
    lv_obj_add_style(obj, &b, 0);
    EXPECT_EQ(0x222222u, bg());
    // Adding a again does not duplicate it. It moves a above b, which is why the count stays at 2.
    lv_obj_add_style(obj, &a, 0);
    EXPECT_EQ(0x111111u, bg());
    EXPECT_EQ(2u, lv_obj_get_style_count(obj));
    // Removing a reveals b again.
    lv_obj_remove_style(obj, &a, 0);
    EXPECT_EQ(0x222222u, bg());
}

TEST_F(Styles, LocalPropertiesBeatEveryAddedStyle) {
    // The local property is set before the style is added and still wins.
    lv_obj_set_style_bg_color(obj, lv_color_hex(0x444444), 0);
    lv_obj_add_style(obj, &a, 0);
    EXPECT_EQ(0x444444u, bg());
}

TEST_F(Styles, StateSelectorsApplyOnlyInThatState) {
    lv_obj_add_style(obj, &focused, LV_STATE_FOCUSED);
    lv_obj_add_style(obj, &a, 0);
    EXPECT_EQ(0x111111u, bg());
    lv_obj_add_state(obj, LV_STATE_FOCUSED);
    EXPECT_EQ(0x333333u, bg()); // the state's style beats the later default one
    lv_obj_remove_state(obj, LV_STATE_FOCUSED);
    EXPECT_EQ(0x111111u, bg());
}

TEST_F(Styles, PartsAreSeparate) {
    lv_obj_add_style(obj, &b, LV_PART_SCROLLBAR);
    EXPECT_EQ(0xFFFFFFu, bg()); // default background colour
    EXPECT_EQ(
        0x222222u, lv_color_to_u32(lv_obj_get_style_bg_color(obj, LV_PART_SCROLLBAR)) & 0xFFFFFF
    );
}

TEST_F(Styles, TextPropertiesAreInheritedOthersAreNot) {
    lv_obj_add_style(obj, &a, 0);
    lv_obj_t* child = lv_label_create(obj);
    // Text colour is inherited from the parent's style. The background falls back to its white
    // default, and the label's background opacity is transparent.
    EXPECT_EQ(0x111111u, lv_color_to_u32(lv_obj_get_style_text_color(child, 0)) & 0xFFFFFF);
    EXPECT_EQ(0xFFFFFFu, lv_color_to_u32(lv_obj_get_style_bg_color(child, 0)) & 0xFFFFFF);
    EXPECT_EQ(LV_FONT_DEFAULT, lv_obj_get_style_text_font(child, 0));
    EXPECT_EQ(LV_OPA_TRANSP, lv_obj_get_style_bg_opa(child, 0));
}

TEST_F(Styles, StyleReadsOfSizes) {
    // The style getters return the encoded percent and content values as stored, not the sizes a
    // layout resolves.
    lv_obj_set_size(obj, LV_PCT(100), LV_SIZE_CONTENT);
    EXPECT_EQ(LV_PCT(100), lv_obj_get_style_width(obj, LV_PART_MAIN));
    EXPECT_EQ(LV_SIZE_CONTENT, lv_obj_get_style_height(obj, LV_PART_MAIN));
}

// ---- Layout ------------------------------------------------------------------------------------

TEST_F(Objects, PercentAndContentSizes) {
    lv_obj_t* box = lv_obj_create(screen());
    lv_obj_set_size(box, 100, 50);
    lv_obj_set_style_pad_all(box, 5, 0);
    lv_obj_t* half = lv_obj_create(box);
    lv_obj_set_size(half, LV_PCT(50), LV_PCT(100));
    lv_obj_t* label = lv_label_create(box);
    lv_label_set_text(label, "abc");
    lv_obj_update_layout(box);
    // The box's content area is 100 - 2*5 = 90 by 50 - 2*5 = 40, so 50% of the width is 45 and
    // 100% of the height is 40. The child starts at the 5-pixel padding.
    EXPECT_EQ(45, lv_obj_get_width(half));
    EXPECT_EQ(40, lv_obj_get_height(half));
    EXPECT_EQ(5, half->coords.x1);
    EXPECT_EQ(18, lv_obj_get_width(label)); // three 6-pixel letters
    EXPECT_EQ(10, lv_obj_get_height(label));

    lv_obj_t* wrapper = lv_obj_create(screen());
    lv_obj_set_size(wrapper, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_style_pad_all(wrapper, 2, 0);
    lv_obj_t* inner = lv_obj_create(wrapper);
    lv_obj_set_size(inner, 7, 9);
    lv_obj_set_pos(inner, 3, 1);
    lv_obj_update_layout(wrapper);
    // A content-sized parent reaches the far edge of its child, 3 + 7 = 10 across and 1 + 9 = 10
    // down, plus padding on both sides, 2 + 2 = 4. That gives 14 by 14.
    EXPECT_EQ(3 + 7 + 4, lv_obj_get_width(wrapper));
    EXPECT_EQ(1 + 9 + 4, lv_obj_get_height(wrapper));
}

TEST_F(Objects, AlignmentInsideTheParent) {
    struct Case {
        lv_align_t align;
        int32_t x;
        int32_t y;
    };
    // The expected corners follow from a 20 by 10 object on the 160 by 80 screen. For example,
    // centre gives (160-20)/2 = 70 and (80-10)/2 = 35, and bottom-right gives 140 and 70.
    for (const Case& c :
         {Case{LV_ALIGN_TOP_LEFT, 0, 0},
          Case{LV_ALIGN_CENTER, 70, 35},
          Case{LV_ALIGN_BOTTOM_RIGHT, 140, 70},
          Case{LV_ALIGN_LEFT_MID, 0, 35},
          Case{LV_ALIGN_TOP_MID, 70, 0}}) {
        lv_obj_t* obj = lv_obj_create(screen());
        lv_obj_set_size(obj, 20, 10);
        lv_obj_align(obj, c.align, 0, 0);
        lv_obj_update_layout(obj);
        EXPECT_EQ(c.x, obj->coords.x1) << "align " << c.align;
        EXPECT_EQ(c.y, obj->coords.y1) << "align " << c.align;
        lv_obj_delete(obj);
    }
}

TEST_F(Objects, FlexColumnStacksChildrenWithRowGap) {
    lv_obj_t* column = lv_obj_create(screen());
    lv_obj_set_size(column, 100, 80);
    lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_row(column, 3, 0);
    lv_obj_set_flex_align(column, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
    std::vector<lv_obj_t*> items;
    // Each item starts after the previous one plus the 3-pixel row gap: 0, then 10+3 = 13, then
    // 13+20+3 = 36.
    for (int32_t h : {10, 20, 5}) {
        lv_obj_t* item = lv_obj_create(column);
        lv_obj_set_size(item, 40, h);
        items.push_back(item);
    }
    lv_obj_update_layout(column);
    EXPECT_EQ(0, items[0]->coords.y1);
    EXPECT_EQ(13, items[1]->coords.y1);
    EXPECT_EQ(36, items[2]->coords.y1);
    for (lv_obj_t* item : items) {
        // (100-40)/2 = 30.
        EXPECT_EQ(30, item->coords.x1); // centred across
    }
}

TEST_F(Objects, FlexRowPlacesAndGrows) {
    lv_obj_t* row = lv_obj_create(screen());
    lv_obj_set_size(row, 100, 20);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_pad_column(row, 2, 0);
    lv_obj_t* fixed = lv_obj_create(row);
    lv_obj_set_size(fixed, 30, 10);
    lv_obj_t* grow = lv_obj_create(row);
    lv_obj_set_height(grow, 10);
    lv_obj_set_flex_grow(grow, 1);
    lv_obj_update_layout(row);
    EXPECT_EQ(0, fixed->coords.x1);
    // The grown child starts after the fixed one and the gap, 30+2 = 32. It takes the rest of the
    // row, 100-30-2 = 68.
    EXPECT_EQ(32, grow->coords.x1);
    EXPECT_EQ(68, lv_obj_get_width(grow));
}

TEST_F(Objects, FlexColumnOfLabelWidgetsSpansTheColumn) {
    // These helpers build the same kind of tree as the back display's main screen.
    lv_obj_t* root = test_back_main_root(screen());
    lv_obj_t* flex = test_flex_layout_create(root, LV_FLEX_FLOW_COLUMN);
    lv_obj_t* first = test_label_widget_create(flex);
    lv_obj_t* second = test_label_widget_create(flex);
    test_label_widget_set_text(first, "one");
    test_label_widget_set_text(second, "two");
    lv_obj_update_layout(root);
    for (lv_obj_t* w : {first, second}) {
        // Each label widget and the label inside it stretch to the same width across the column.
        EXPECT_EQ(148, lv_obj_get_width(w));
        EXPECT_EQ(148, lv_obj_get_width(reinterpret_cast<TestLabelWidget*>(w)->label));
    }
    // The second widget follows the first directly, one 10-pixel line lower.
    EXPECT_EQ(10, second->coords.y1);
}

// ---- Scrolling ---------------------------------------------------------------------------------

TEST_F(Objects, BoundedScrollStaysWithinTheContent) {
    lv_obj_t* list = lv_obj_create(screen());
    lv_obj_set_size(list, 50, 40);
    lv_obj_t* tall = lv_obj_create(list);
    lv_obj_set_size(tall, 50, 100);
    lv_obj_update_layout(list);
    // A negative dy moves the content up: scroll_y becomes 10 and the child's top goes to -10.
    lv_obj_scroll_by_bounded(list, 0, -10, LV_ANIM_OFF);
    EXPECT_EQ(10, lv_obj_get_scroll_y(list));
    EXPECT_EQ(-10, tall->coords.y1);
    lv_obj_scroll_by_bounded(list, 0, -100, LV_ANIM_OFF);
    EXPECT_EQ(60, lv_obj_get_scroll_y(list)); // 100 tall in 40: at most 60
    EXPECT_EQ(0, lv_obj_get_scroll_bottom(list));
    // Scrolling back is clamped at the top, where scroll_y is 0.
    lv_obj_scroll_by_bounded(list, 0, 500, LV_ANIM_OFF);
    EXPECT_EQ(0, lv_obj_get_scroll_y(list));
    EXPECT_EQ(0, tall->coords.y1);
    // A new layout keeps the scroll position.
    lv_obj_scroll_by_bounded(list, 0, -5, LV_ANIM_OFF);
    lv_obj_set_width(tall, 49);
    lv_obj_update_layout(list);
    // Changing the child's width and running the layout again leaves the 5-pixel scroll in place.
    EXPECT_EQ(-5, tall->coords.y1);
}

TEST_F(Objects, AnimatedScrollAnnouncesItsAnimation) {
    // This is static for the captureless lambda and reset on each run.
    static uint32_t seen_duration;
    seen_duration = 0;
    lv_obj_t* list = lv_obj_create(screen());
    lv_obj_set_size(list, 50, 40);
    lv_obj_set_size(lv_obj_create(list), 50, 100);
    lv_obj_add_event_cb(
        list,
        [](lv_event_t* e) {
            // LV_EVENT_SCROLL_BEGIN carries the scroll animation. Setting its duration to 0 lets
            // the scroll land at once, so scroll_y can be checked without advancing time.
            lv_anim_t* anim = lv_event_get_scroll_anim(e);
            // Inside the lambda, a failing ASSERT returns only from the callback, not from the
            // test.
            ASSERT_NE(nullptr, anim);
            seen_duration = anim->duration;
            lv_anim_set_duration(anim, 0);
        },
        LV_EVENT_SCROLL_BEGIN,
        nullptr
    );
    lv_obj_scroll_by_bounded(list, 0, -8, LV_ANIM_ON);
    EXPECT_GT(seen_duration, 0u);
    EXPECT_EQ(8, lv_obj_get_scroll_y(list));
}

TEST_F(Objects, FlagsAndScrollbarMode) {
    lv_obj_t* obj = lv_obj_create(screen());
    EXPECT_TRUE(lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE));
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    EXPECT_FALSE(lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE));
    EXPECT_EQ(LV_SCROLLBAR_MODE_AUTO, lv_obj_get_scrollbar_mode(obj));
    // The object is created through the class calls, so its default scrollbar mode comes from
    // test_widget_class rather than from lv_obj_create.
    lv_obj_t* widget = lv_obj_class_create_obj(&test_widget_class, screen());
    lv_obj_class_init_obj(widget);
    EXPECT_EQ(LV_SCROLLBAR_MODE_OFF, lv_obj_get_scrollbar_mode(widget));
}

// ---- Displays ----------------------------------------------------------------------------------

TEST_F(Objects, DisplaysHaveScreenAndLayers) {
    lv_display_t* disp = display.get();
    EXPECT_EQ(160, lv_display_get_horizontal_resolution(disp));
    EXPECT_EQ(80, lv_display_get_vertical_resolution(disp));
    lv_obj_t* layers[] = {
        lv_display_get_screen_active(disp),
        lv_display_get_layer_top(disp),
        lv_display_get_layer_sys(disp),
        lv_display_get_layer_bottom(disp)};
    // Each of the four is a root object with no parent, belongs to this display and spans its full
    // width.
    for (lv_obj_t* layer : layers) {
        ASSERT_NE(nullptr, layer);
        EXPECT_EQ(nullptr, lv_obj_get_parent(layer));
        EXPECT_EQ(disp, lv_obj_get_display(layer));
        EXPECT_EQ(160, lv_obj_get_width(layer));
    }
    EXPECT_NE(layers[0], layers[1]);
    lv_display_set_user_data(disp, &display);
    EXPECT_EQ(&display, lv_display_get_user_data(disp));
}

TEST(Draw, BadDrawBuffersAreRefused) {
    // Three requests are refused: a width of 0, an unknown colour format, and a stride of 100,
    // which is less than the 72*3 = 216 bytes one RGB888 row needs.
    EXPECT_EQ(nullptr, lv_draw_buf_create(0, 16, LV_COLOR_FORMAT_RGB888, LV_STRIDE_AUTO));
    EXPECT_EQ(nullptr, lv_draw_buf_create(72, 16, LV_COLOR_FORMAT_UNKNOWN, LV_STRIDE_AUTO));
    EXPECT_EQ(nullptr, lv_draw_buf_create(72, 16, LV_COLOR_FORMAT_RGB888, 100));
    lv_draw_buf_t* buf = lv_draw_buf_create(72, 16, LV_COLOR_FORMAT_RGB888, LV_STRIDE_AUTO);
    ASSERT_NE(nullptr, buf);
    // With LV_STRIDE_AUTO the stride is 72 pixels * 3 bytes = 216, and the data is 216 * 16 rows =
    // 3456 bytes.
    EXPECT_EQ(216u, buf->header.stride);
    EXPECT_EQ(3456u, buf->data_size);
    lv_draw_buf_destroy(buf);
}

TEST(Colors, HexAndLuminance) {
    const lv_color_t c = lv_color_hex(0x008C14);
    EXPECT_EQ(0x14, c.blue);
    EXPECT_EQ(0x8C, c.green);
    EXPECT_EQ(0x00, c.red);
    EXPECT_EQ(255, lv_color_luminance(lv_color_white()));
    EXPECT_EQ(0, lv_color_luminance(lv_color_black()));
    EXPECT_EQ(0xAA, lv_color_luminance(lv_color_hex(0xAAAAAA)));
    // A mix ratio of 255 gives the first colour unchanged.
    EXPECT_TRUE(lv_color_eq(lv_color_mix(lv_color_white(), lv_color_black(), 255), lv_color_white())
    );
}

} // namespace
