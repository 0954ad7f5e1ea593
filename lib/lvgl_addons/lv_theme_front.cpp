// The front LED matrix's theme: dim grey text on black, white for what is focused, no padding to
// spare on 16 rows.
#include "lv_themes.h"

#include "lv_fonts.h"
#include "theme_rules.h"

#include <cstdlib>

namespace {

using Theme = LvThemeFront;
using Rule = lv_theme_rules::Rule<Theme>;
using lv_theme_rules::Match;

// As in the back theme: the main part, in every state.
constexpr lv_style_selector_t kMain = LV_PART_MAIN | LV_STATE_DEFAULT;

// The first matching rule wins, as in the back theme. widget-menu has no steps, so it gets only
// centre snapping and no styles at all, not even lv_obj's, because matching is exact.
// widget-submenu and widget-var-item-list also snap children to the vertical centre when scrolled.
constexpr Rule kRules[] = {
    {Match::NoParent,
     nullptr,
     nullptr,
     {{&Theme::screen, kMain}, {&Theme::scrollbar, LV_PART_SCROLLBAR}},
     false},
    {Match::LvglClass,
     &lv_obj_class,
     nullptr,
     {{&Theme::normal, kMain}, {&Theme::scrollbar, LV_PART_SCROLLBAR}},
     false},
    {Match::LvglClass,
     &lv_bar_class,
     nullptr,
     {{&Theme::normal, kMain}, {&Theme::focused, LV_PART_INDICATOR}},
     false},
    {Match::ClassName, nullptr, "widget", {{&Theme::normal, kMain}}, false},
    {Match::ClassName, nullptr, "widget-label", {{&Theme::focused, kMain}}, false},
    {Match::ClassName, nullptr, "widget-menu", {}, true},
    {Match::ClassName,
     nullptr,
     "menu-item",
     {{&Theme::normal, kMain}, {&Theme::menu_item, kMain}, {&Theme::focused, LV_STATE_FOCUSED}},
     false},
    {Match::ClassName,
     nullptr,
     "menu-icon",
     {{&Theme::menu_icon, LV_STATE_FOCUSED},
      {&Theme::transparent, kMain},
      {&Theme::margin_right, kMain},
      {&Theme::margin_right, LV_STATE_FOCUSED}},
     false},
    {Match::ClassName,
     nullptr,
     "menu-sublabel",
     {{&Theme::menu_sublabel, kMain},
      {&Theme::transparent, kMain},
      {&Theme::focused, LV_STATE_FOCUSED}},
     false},
    {Match::ClassName,
     nullptr,
     "menu-arrow",
     {{&Theme::menu_arrow, kMain},
      {&Theme::transparent, kMain},
      {&Theme::focused, LV_STATE_FOCUSED}},
     false},
    {Match::ClassName,
     nullptr,
     "widget-submenu",
     {{&Theme::normal, kMain}, {&Theme::submenu, kMain}, {&Theme::scrollbar, LV_PART_SCROLLBAR}},
     true},
    {Match::ClassName, nullptr, "submenu-item", {{&Theme::focused, LV_STATE_FOCUSED}}, false},
    {Match::ClassName,
     nullptr,
     "submenu-cursor",
     {{&Theme::transparent, kMain},
      {&Theme::focused, LV_STATE_FOCUSED},
      {&Theme::submenu_cursor, kMain}},
     false},
    {Match::ClassName,
     nullptr,
     "widget-var-item-list",
     {{&Theme::normal, kMain}, {&Theme::scrollbar, LV_PART_SCROLLBAR}},
     true},
    {Match::ClassName,
     nullptr,
     "var-item",
     {{&Theme::normal, kMain}, {&Theme::focused, LV_STATE_FOCUSED}},
     false},
    {Match::ClassName,
     nullptr,
     "var-item-editor",
     {{&Theme::normal, kMain},
      {&Theme::focused, LV_STATE_EDITED},
      {&Theme::var_item_editor, kMain}},
     false},
};

// As in the back theme, the cast relies on base being the first member and on lv_theme_front_alloc
// returning &theme->base.
void theme_apply_callback(lv_theme_t* theme, lv_obj_t* obj) {
    lv_theme_rules::apply<Theme>(reinterpret_cast<Theme*>(theme), obj, kRules);
}

// Every style member of LvThemeFront is initialised here. normal reads base.font_normal, which
// lv_theme_front_alloc sets first.
void style_init(Theme* t) {
    const lv_color_t white = lv_color_white();
    const lv_color_t dim_grey = lv_color_hex(0x666666);

    lv_style_init(&t->screen);
    lv_style_set_bg_opa(&t->screen, LV_OPA_COVER);
    lv_style_set_bg_color(&t->screen, lv_color_black());

    lv_style_init(&t->normal);
    lv_style_set_text_opa(&t->normal, LV_OPA_COVER);
    lv_style_set_text_color(&t->normal, dim_grey);
    lv_style_set_text_font(&t->normal, t->base.font_normal);

    lv_style_init(&t->focused);
    lv_style_set_text_opa(&t->focused, LV_OPA_COVER);
    lv_style_set_text_color(&t->focused, white);

    lv_style_init(&t->disabled);
    // Disabled objects keep their colour and are drawn at half opacity, text and images alike.
    lv_style_set_text_opa(&t->disabled, LV_OPA_50);
    lv_style_set_image_opa(&t->disabled, LV_OPA_50);

    // Unlike the back theme's, this style also hides images. menu-sublabel, menu-arrow and
    // submenu-cursor stay hidden under it until focused brings back full text opacity.
    lv_style_init(&t->transparent);
    lv_style_set_bg_opa(&t->transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&t->transparent, LV_OPA_TRANSP);
    lv_style_set_image_opa(&t->transparent, LV_OPA_TRANSP);

    lv_style_init(&t->scrollbar);
    lv_style_set_bg_opa(&t->scrollbar, LV_OPA_COVER);
    lv_style_set_bg_color(&t->scrollbar, white);
    // With zero width the scrollbar takes no columns of the matrix.
    lv_style_set_width(&t->scrollbar, 0);

    lv_style_init(&t->menu_item);
    lv_style_set_pad_all(&t->menu_item, 0);

    // menu-icon gets this only when focused, on top of transparent in every state, so the icon
    // image is drawn only on the focused item.
    lv_style_init(&t->menu_icon);
    lv_style_set_image_opa(&t->menu_icon, LV_OPA_COVER);

    lv_style_init(&t->menu_sublabel);
    lv_style_set_max_width(&t->menu_sublabel, 26);

    lv_style_init(&t->menu_arrow);
    lv_style_set_pad_left(&t->menu_arrow, 1);

    lv_style_init(&t->submenu);
    lv_style_set_pad_row(&t->submenu, 1);

    lv_style_init(&t->submenu_cursor);
    lv_style_set_pad_left(&t->submenu_cursor, 2);
    lv_style_set_pad_right(&t->submenu_cursor, 1);

    lv_style_init(&t->var_item_editor);
    lv_style_set_pad_column(&t->var_item_editor, 2);

    lv_style_init(&t->timer_label);
    lv_style_set_pad_row(&t->timer_label, 1);
    lv_style_set_text_color(&t->timer_label, white);

    lv_style_init(&t->margin_right);
    // menu-icon is given this in both its states, so the 2-pixel gap after an icon stays while the
    // icon is hidden.
    lv_style_set_margin_right(&t->margin_right, 2);

    lv_style_init(&t->title_card);
    lv_style_set_pad_column(&t->title_card, 2);
    lv_style_set_text_font(&t->title_card, &lv_font_ark_regular_10);

    lv_style_init(&t->slider_view);
    lv_style_set_pad_all(&t->slider_view, 1);

    lv_style_init(&t->slider_view_image);
    lv_style_set_align(&t->slider_view_image, LV_ALIGN_LEFT_MID);
    // The image is moved 1 pixel right and 1 up after layout, without moving its siblings.
    lv_style_set_translate_x(&t->slider_view_image, 1);
    lv_style_set_translate_y(&t->slider_view_image, -1);

    lv_style_init(&t->slider_view_text_container);
    lv_style_set_pad_column(&t->slider_view_text_container, 3);
    lv_style_set_align(&t->slider_view_text_container, LV_ALIGN_RIGHT_MID);
    // The text sits at the right middle, 1 pixel in from the edge, opposite the left-aligned
    // image.
    lv_style_set_translate_x(&t->slider_view_text_container, -1);
    lv_style_set_text_font(&t->slider_view_text_container, &lv_font_ark_regular_10);

    lv_style_init(&t->progress_bar);
    lv_style_set_bg_opa(&t->progress_bar, LV_OPA_COVER);
    lv_style_set_bg_color(&t->progress_bar, lv_color_hex(0x333333));

    lv_style_init(&t->progress_bar_fill);
    lv_style_set_bg_opa(&t->progress_bar_fill, LV_OPA_COVER);
    lv_style_set_bg_color(&t->progress_bar_fill, lv_color_hex(0x104224));
    lv_style_set_bg_grad_color(&t->progress_bar_fill, lv_color_hex(0x16A34A));
    // The fill runs horizontally, from its first colour at the left to its second at the right.
    lv_style_set_bg_grad_dir(&t->progress_bar_fill, LV_GRAD_DIR_HOR);

    lv_style_init(&t->status_view_icon);
    lv_style_set_align(&t->status_view_icon, LV_ALIGN_LEFT_MID);

    lv_style_init(&t->status_view_header);
    lv_style_set_align(&t->status_view_header, LV_ALIGN_LEFT_MID);
    // Header and extra text start 10 pixels in from the left, beside the left-aligned icon.
    lv_style_set_x(&t->status_view_header, 10);
    lv_style_set_text_color(&t->status_view_header, white);

    lv_style_init(&t->status_view_additional_text);
    lv_style_set_align(&t->status_view_additional_text, LV_ALIGN_LEFT_MID);
    lv_style_set_x(&t->status_view_additional_text, 10);
    lv_style_set_text_color(&t->status_view_additional_text, dim_grey);
}

} // namespace

// Zero-filled and kept for the life of the system. The fonts are set before style_init reads
// font_normal.
lv_theme_t* lv_theme_front_alloc(lv_display_t* disp) {
    auto* theme = static_cast<Theme*>(calloc(1, sizeof(Theme)));
    theme->base.disp = disp;
    theme->base.font_small = &lv_font_tiny_6;
    theme->base.font_normal = &lv_font_tiny5_8;
    theme->base.font_large = &lv_font_ark_numerals_regular_10;
    theme->base.apply_cb = theme_apply_callback;
    style_init(theme);
    return &theme->base;
}
