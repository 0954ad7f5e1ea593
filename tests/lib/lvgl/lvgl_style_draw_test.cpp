// Style features the display themes use, checked pixel by pixel on an RGB888 display with no
// theme (so the screen stays black): rounded corners, horizontal gradients, image recolouring
// and translation.
#include "lvgl_test_support.h"

#include <array>

namespace {

class StyleDraw : public ::testing::Test {
  protected:
    StyleDraw() { display.refresh(); }
    ~StyleDraw() override { lv_obj_clean(display.screen()); }

    // A white box of the given size at (x, y) on the screen.
    lv_obj_t* box(int32_t x, int32_t y, int32_t w, int32_t h) {
        lv_obj_t* obj = lv_obj_create(display.screen());
        lv_obj_set_pos(obj, x, y);
        lv_obj_set_size(obj, w, h);
        lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);
        lv_obj_set_style_bg_color(obj, lv_color_white(), 0);
        return obj;
    }

    TestDisplay display{24, 12, LV_COLOR_FORMAT_RGB888};
};

// A pixel belongs to a rounded rectangle when its centre lies inside it. For a 20 x 10 box with
// radius 4 the corner circles are centred 4 pixels in from each side, so the rows start at
// 2, 1, 0, 0, 0, 0, 0, 0, 1, 2 and end symmetrically on the right.
TEST_F(StyleDraw, RadiusCutsEachCornerAlongItsCircle) {
    lv_obj_t* obj = box(2, 1, 20, 10);
    lv_obj_set_style_radius(obj, 4, 0);
    display.refresh();
    constexpr std::array<int32_t, 10> kIndent = {2, 1, 0, 0, 0, 0, 0, 0, 1, 2};
    for (int32_t y = 0; y < 12; y++) {
        for (int32_t x = 0; x < 24; x++) {
            bool inside = false;
            if (y >= 1 && y <= 10) {
                const int32_t indent = kIndent[static_cast<size_t>(y - 1)];
                inside = x >= 2 + indent && x <= 21 - indent;
            }
            ASSERT_EQ(inside ? 0xFFFFFFu : 0u, display.pixel(x, y)) << "(" << x << ", " << y << ")";
        }
    }
}

// From black at the left edge to red at the right edge, rising column by column and the same in
// every row.
TEST_F(StyleDraw, HorizontalGradientRunsFromLeftToRight) {
    lv_obj_t* obj = box(0, 0, 11, 4);
    lv_obj_set_style_bg_color(obj, lv_color_black(), 0);
    lv_obj_set_style_bg_grad_color(obj, lv_color_hex(0xFF0000), 0);
    lv_obj_set_style_bg_grad_dir(obj, LV_GRAD_DIR_HOR, 0);
    display.refresh();
    EXPECT_EQ(0x000000u, display.pixel(0, 0));
    EXPECT_EQ(0xFF0000u, display.pixel(10, 0));
    const uint32_t middle = display.pixel(5, 0) >> 16;
    EXPECT_NEAR(128, static_cast<int>(middle), 2);
    for (int32_t x = 0; x < 11; x++) {
        const uint32_t v = display.pixel(x, 0);
        EXPECT_EQ(0u, v & 0xFFFF) << "only red rises, column " << x;
        if (x > 0) {
            EXPECT_GT(v, display.pixel(x - 1, 0)) << "column " << x;
        }
        for (int32_t y = 1; y < 4; y++) {
            EXPECT_EQ(v, display.pixel(x, y)) << "(" << x << ", " << y << ")";
        }
    }
    EXPECT_EQ(0u, display.pixel(11, 0));
}

struct RecolorCase {
    const char* name;
    lv_opa_t recolor_opa;
    uint32_t expected[2]; // for the white and the black source pixel
};

class ImageRecolor : public StyleDraw, public ::testing::WithParamInterface<RecolorCase> {};

// A 2 x 1 image of a white and a black pixel, recoloured towards green.
TEST_P(ImageRecolor, MixesEveryPixelWithTheRecolour) {
    static const uint8_t pixels[] = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00};
    lv_image_dsc_t image{};
    image.header.magic = LV_IMAGE_HEADER_MAGIC;
    image.header.cf = LV_COLOR_FORMAT_RGB888;
    image.header.w = 2;
    image.header.h = 1;
    image.header.stride = 6;
    image.data_size = sizeof pixels;
    image.data = pixels;
    lv_obj_t* img = lv_image_create(display.screen());
    lv_image_set_src(img, &image);
    lv_obj_set_pos(img, 3, 2);
    lv_obj_set_style_image_recolor(img, lv_color_hex(0x00FF00), 0);
    lv_obj_set_style_image_recolor_opa(img, GetParam().recolor_opa, 0);
    display.refresh();
    EXPECT_EQ(GetParam().expected[0], display.pixel(3, 2));
    EXPECT_EQ(GetParam().expected[1], display.pixel(4, 2));
    EXPECT_EQ(0u, display.pixel(5, 2));
    EXPECT_EQ(0u, display.pixel(2, 2));
    lv_obj_delete(img);
}

INSTANTIATE_TEST_SUITE_P(
    Opacities,
    ImageRecolor,
    ::testing::Values(
        RecolorCase{"None", LV_OPA_TRANSP, {0xFFFFFF, 0x000000}},
        RecolorCase{"Full", LV_OPA_COVER, {0x00FF00, 0x00FF00}},
        RecolorCase{"Half", LV_OPA_50, {0x80FF80, 0x007F00}}
    ),
    [](const ::testing::TestParamInfo<RecolorCase>& info) { return info.param.name; }
);

// Translation moves the drawing, not the layout: the object keeps its place for its siblings.
TEST_F(StyleDraw, TranslateMovesTheBoxByItsOffsets) {
    lv_obj_t* obj = box(2, 3, 4, 4);
    lv_obj_set_style_translate_x(obj, 5, 0);
    lv_obj_set_style_translate_y(obj, -2, 0);
    display.refresh();
    const lv_area_t lit = lit_box(display);
    EXPECT_EQ(7, lit.x1);
    EXPECT_EQ(1, lit.y1);
    EXPECT_EQ(10, lit.x2);
    EXPECT_EQ(4, lit.y2);
    for (int32_t y = 1; y <= 4; y++) {
        for (int32_t x = 7; x <= 10; x++) {
            ASSERT_EQ(0xFFFFFFu, display.pixel(x, y)) << "(" << x << ", " << y << ")";
        }
    }
}

} // namespace
