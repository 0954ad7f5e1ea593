// The back OLED's theme: grey text on black, white for what is focused, rounded cards.
#include "lv_themes.h"

#include "lv_fonts.h"
#include "theme_rules.h"

#include <cstdlib>

namespace {

using Theme = LvThemeBack;
using Rule = lv_theme_rules::Rule<Theme>;
using lv_theme_rules::Match;

// Styles added under this selector apply to the main part in every state. Those added with a state
// such as LV_STATE_FOCUSED apply only while the object is in that state.
constexpr lv_style_selector_t kMain = LV_PART_MAIN | LV_STATE_DEFAULT;

// apply stops at the first matching rule, so order matters. Screens are plain lv_obj objects, and
// the NoParent rule must come first or they would get the lv_obj rule's styles instead of the
// black screen. Classes match exactly, so a widget class named here gets none of the lv_obj rule's
// styles. No rule in this table sets snapping, and none uses more than three of the four step
// slots.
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
    {Match::ClassName,
     nullptr,
     "widget",
     {{&Theme::normal, kMain}, {&Theme::scrollbar, LV_PART_SCROLLBAR}},
     false},
    {Match::ClassName,
     nullptr,
     "widget-label",
     {{&Theme::focused, kMain}, {&Theme::scrollbar, LV_PART_SCROLLBAR}},
     false},
    {Match::ClassName,
     nullptr,
     "widget-menu",
     {{&Theme::menu, kMain}, {&Theme::scrollbar, LV_PART_SCROLLBAR}},
     false},
    {Match::ClassName,
     nullptr,
     "widget-submenu",
     {{&Theme::menu, kMain}, {&Theme::scrollbar, LV_PART_SCROLLBAR}},
     false},
    {Match::ClassName,
     nullptr,
     "widget-var-item-list",
     {{&Theme::menu, kMain}, {&Theme::scrollbar, LV_PART_SCROLLBAR}},
     false},
    {Match::ClassName,
     nullptr,
     "menu-item",
     {{&Theme::normal, kMain}, {&Theme::inverted, LV_STATE_FOCUSED}, {&Theme::menu_item, kMain}},
     false},
    {Match::ClassName,
     nullptr,
     "menu-icon",
     {{&Theme::menu_icon, kMain}, {&Theme::inverted, LV_STATE_FOCUSED}},
     false},
    {Match::ClassName,
     nullptr,
     "menu-sublabel",
     {{&Theme::transparent, kMain}, {&Theme::inverted, LV_STATE_FOCUSED}},
     false},
    {Match::ClassName,
     nullptr,
     "menu-arrow",
     {{&Theme::menu_arrow, kMain},
      {&Theme::transparent, kMain},
      {&Theme::inverted, LV_STATE_FOCUSED}},
     false},
    {Match::ClassName,
     nullptr,
     "submenu-item",
     {{&Theme::normal, kMain}, {&Theme::inverted, LV_STATE_FOCUSED}, {&Theme::submenu_item, kMain}},
     false},
    {Match::ClassName, nullptr, "submenu-cursor", {{&Theme::submenu_cursor, kMain}}, false},
    {Match::ClassName, nullptr, "var-item-cursor", {{&Theme::submenu_cursor, kMain}}, false},
    {Match::ClassName,
     nullptr,
     "var-item",
     {{&Theme::normal, kMain}, {&Theme::inverted, LV_STATE_FOCUSED}, {&Theme::var_item, kMain}},
     false},
    {Match::ClassName,
     nullptr,
     "var-item-editor",
     {{&Theme::var_item, kMain},
      {&Theme::var_item_editor, kMain},
      {&Theme::inverted, LV_STATE_EDITED}},
     false},
    {Match::ClassName,
     nullptr,
     "var-item-arrow",
     {{&Theme::normal, LV_STATE_DISABLED},
      {&Theme::menu_arrow, kMain},
      {&Theme::menu_arrow, LV_STATE_DISABLED}},
     false},
};

// The cast holds because base is the first member of LvThemeBack and lv_theme_back_alloc hands
// LVGL &theme->base. LVGL calls this for each object created while the theme is in use.
void theme_apply_callback(lv_theme_t* theme, lv_obj_t* obj) {
    lv_theme_rules::apply<Theme>(reinterpret_cast<Theme*>(theme), obj, kRules);
}

// Every style member of LvThemeBack is initialised here. The fonts are read from base, so
// lv_theme_back_alloc must set them before calling this.
void style_init(Theme* t) {
    const lv_color_t white = lv_color_white();
    const lv_color_t black = lv_color_black();
    const lv_color_t grey = lv_color_hex(0xAAAAAA);
    const lv_color_t dark_grey = lv_color_hex(0x444444);

    lv_style_init(&t->screen);
    lv_style_set_bg_opa(&t->screen, LV_OPA_COVER);
    lv_style_set_bg_color(&t->screen, black);

    lv_style_init(&t->normal);
    lv_style_set_text_opa(&t->normal, LV_OPA_COVER);
    lv_style_set_text_color(&t->normal, grey);
    lv_style_set_text_font(&t->normal, t->base.font_normal);

    lv_style_init(&t->focused);
    lv_style_set_text_opa(&t->focused, LV_OPA_COVER);
    lv_style_set_text_color(&t->focused, white);

    lv_style_init(&t->disabled);
    lv_style_set_text_opa(&t->disabled, LV_OPA_COVER);
    lv_style_set_text_color(&t->disabled, dark_grey);

    // Focused rows and icons are drawn reversed: a white fill with black text, and a black image
    // recolour. The recolour uses the full recolour opacity that menu_icon already sets.
    lv_style_init(&t->inverted);
    lv_style_set_bg_opa(&t->inverted, LV_OPA_COVER);
    lv_style_set_text_opa(&t->inverted, LV_OPA_COVER);
    lv_style_set_bg_color(&t->inverted, white);
    lv_style_set_text_color(&t->inverted, black);
    lv_style_set_image_recolor(&t->inverted, black);

    // Hides fill and text but leaves images drawn, since no image opacity is set.
    lv_style_init(&t->transparent);
    lv_style_set_bg_opa(&t->transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&t->transparent, LV_OPA_TRANSP);

    lv_style_init(&t->scrollbar);
    lv_style_set_bg_opa(&t->scrollbar, LV_OPA_COVER);
    lv_style_set_bg_color(&t->scrollbar, white);
    // A white bar 3 pixels wide; the rules add it to scrollbar parts.
    lv_style_set_width(&t->scrollbar, 3);

    lv_style_init(&t->menu);
    lv_style_set_pad_left(&t->menu, 2);
    lv_style_set_pad_top(&t->menu, 2);
    lv_style_set_pad_row(&t->menu, 2);
    lv_style_set_pad_right(&t->menu, 8);

    lv_style_init(&t->menu_item);
    lv_style_set_pad_hor(&t->menu_item, 3);
    lv_style_set_pad_top(&t->menu_item, 2);
    lv_style_set_pad_bottom(&t->menu_item, 1);
    // The 4-pixel radius rounds the white fill that inverted gives a focused menu item.
    lv_style_set_radius(&t->menu_item, 4);
    lv_style_set_flex_cross_place(&t->menu_item, LV_FLEX_ALIGN_CENTER);

    lv_style_init(&t->menu_icon);
    lv_style_set_margin_right(&t->menu_icon, 6);
    lv_style_set_image_recolor(&t->menu_icon, grey);
    lv_style_set_image_recolor_opa(&t->menu_icon, LV_OPA_COVER);

    lv_style_init(&t->menu_arrow);
    lv_style_set_pad_top(&t->menu_arrow, 1);
    lv_style_set_pad_left(&t->menu_arrow, 1);
    lv_style_set_text_font(&t->menu_arrow, t->base.font_small);

    // Rows of the submenu and of the variable list share one shape.
    for (lv_style_t* row : {&t->submenu_item, &t->var_item}) {
        lv_style_init(row);
        lv_style_set_pad_hor(row, 3);
        lv_style_set_pad_top(row, 2);
        lv_style_set_pad_bottom(row, 1);
        lv_style_set_pad_column(row, 3);
        lv_style_set_radius(row, 4);
    }

    // The cursor takes no width, and its right margin of -3 cancels the 3-pixel column gap of
    // submenu_item and var_item rows.
    lv_style_init(&t->submenu_cursor);
    lv_style_set_width(&t->submenu_cursor, 0);
    lv_style_set_margin_right(&t->submenu_cursor, -3);

    // The margins are the negatives of var_item's padding (3 at the sides, 2 at the top, 1 at the
    // bottom), so the editor's box reaches over that padding. var-item-editor is given var_item
    // just before this style, and inverted while it is edited.
    lv_style_init(&t->var_item_editor);
    lv_style_set_pad_column(&t->var_item_editor, 4);
    lv_style_set_margin_hor(&t->var_item_editor, -3);
    lv_style_set_margin_top(&t->var_item_editor, -2);
    lv_style_set_margin_bottom(&t->var_item_editor, -1);

    // The translation moves the drawn card 2 pixels down after layout, without moving its
    // neighbours.
    lv_style_init(&t->timer_card);
    lv_style_set_bg_opa(&t->timer_card, LV_OPA_COVER);
    lv_style_set_bg_color(&t->timer_card, white);
    lv_style_set_pad_row(&t->timer_card, 8);
    lv_style_set_pad_ver(&t->timer_card, 4);
    lv_style_set_translate_y(&t->timer_card, 2);
    lv_style_set_radius(&t->timer_card, 4);

    lv_style_init(&t->title_card);
    lv_style_set_pad_column(&t->title_card, 6);
    // A fixed font rather than one of base's fonts, so it does not follow font_normal.
    lv_style_set_text_font(&t->title_card, &lv_font_ark_regular_20);

    lv_style_init(&t->title_card_label);
    lv_style_set_translate_y(&t->title_card_label, 2);

    lv_style_init(&t->slider_view);
    lv_style_set_margin_right(&t->slider_view, 4);
    lv_style_set_pad_row(&t->slider_view, 6);
    lv_style_set_layout(&t->slider_view, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&t->slider_view, LV_FLEX_FLOW_COLUMN_REVERSE);
    lv_style_set_flex_main_place(&t->slider_view, LV_FLEX_ALIGN_START);
    lv_style_set_flex_cross_place(&t->slider_view, LV_FLEX_ALIGN_CENTER);

    lv_style_init(&t->slider_view_bar);
    lv_style_set_margin_hor(&t->slider_view_bar, 4);
    lv_style_set_margin_top(&t->slider_view_bar, -2);
    lv_style_set_radius(&t->slider_view_bar, 4);
    lv_style_set_height(&t->slider_view_bar, 12);
    lv_style_set_bg_opa(&t->slider_view_bar, LV_OPA_COVER);
    lv_style_set_bg_color(&t->slider_view_bar, dark_grey);

    lv_style_init(&t->slider_view_text_container);
    lv_style_set_pad_column(&t->slider_view_text_container, 3);
    lv_style_set_text_font(&t->slider_view_text_container, t->base.font_normal);

    lv_style_init(&t->progress_bar);
    // Only the opacity, 20 percent, is set here. The track's colour comes from whatever other
    // style or default applies.
    lv_style_set_bg_opa(&t->progress_bar, LV_OPA_20);
    lv_style_set_radius(&t->progress_bar, 3);

    lv_style_init(&t->progress_bar_fill);
    lv_style_set_bg_opa(&t->progress_bar_fill, LV_OPA_COVER);
    lv_style_set_bg_color(&t->progress_bar_fill, white);
    lv_style_set_radius(&t->progress_bar_fill, 3);

    lv_style_init(&t->qr_code_card);
    lv_style_set_radius(&t->qr_code_card, 4);
    lv_style_set_pad_all(&t->qr_code_card, 4);
    lv_style_set_bg_opa(&t->qr_code_card, LV_OPA_COVER);
    lv_style_set_bg_color(&t->qr_code_card, white);

    // The icon, header and extra text all centre on their parent and sit at y -15, 2 and 15, one
    // above the other.
    lv_style_init(&t->status_view_icon);
    lv_style_set_align(&t->status_view_icon, LV_ALIGN_CENTER);
    lv_style_set_y(&t->status_view_icon, -15);

    lv_style_init(&t->status_view_header);
    lv_style_set_align(&t->status_view_header, LV_ALIGN_CENTER);
    lv_style_set_y(&t->status_view_header, 2);
    lv_style_set_text_color(&t->status_view_header, white);

    lv_style_init(&t->status_view_additional_text);
    lv_style_set_align(&t->status_view_additional_text, LV_ALIGN_CENTER);
    lv_style_set_y(&t->status_view_additional_text, 15);
    lv_style_set_text_color(&t->status_view_additional_text, grey);
}

} // namespace

// The record is zero-filled and kept for the life of the system. base's fonts are set before
// style_init, which reads them, and font_large is the same font as font_normal.
lv_theme_t* lv_theme_back_alloc(lv_display_t* disp) {
    auto* theme = static_cast<Theme*>(calloc(1, sizeof(Theme)));
    theme->base.disp = disp;
    theme->base.font_small = &lv_font_tiny5_8;
    theme->base.font_normal = &lv_font_ark_regular_10;
    theme->base.font_large = &lv_font_ark_regular_10;
    theme->base.apply_cb = theme_apply_callback;
    style_init(theme);
    return &theme->base;
}
