/*
 * Rectangular areas.
 */
#ifndef LV_AREA_H
#define LV_AREA_H

#include <stdbool.h>
#include <stdint.h>

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Corners are inclusive on both axes, so x2 and y2 belong to the area. */
void lv_area_set(lv_area_t* area, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
int32_t lv_area_get_width(const lv_area_t* area);
int32_t lv_area_get_height(const lv_area_t* area);
uint32_t lv_area_get_size(const lv_area_t* area);
bool lv_area_intersect(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2);
/* Tests only that ain's corners lie inside aholder's corners; the radius argument does not change
   the result. */
bool lv_area_is_in(const lv_area_t* ain, const lv_area_t* aholder, int32_t radius);
/* True when the areas share at least one pixel; touching edges count because corners are
   inclusive. */
bool lv_area_is_on(const lv_area_t* a1, const lv_area_t* a2);
/* res becomes the bounding box of both areas, which may cover pixels that lie in neither. */
void lv_area_join(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2);
void lv_area_move(lv_area_t* area, int32_t x_ofs, int32_t y_ofs);

#ifdef __cplusplus
}
#endif

#endif /* LV_AREA_H */
