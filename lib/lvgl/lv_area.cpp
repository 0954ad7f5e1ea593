// Rectangular areas.
#include "lv_private.h"

#include <algorithm>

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
    return static_cast<uint32_t>(lv::width(*area) * lv::height(*area));
}

bool lv_area_intersect(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2) {
    return lv::intersect(*res, *a1, *a2);
}

// The radius is ignored, so the test is on the plain rectangle; shared edges count as inside.
bool lv_area_is_in(const lv_area_t* ain, const lv_area_t* aholder, int32_t radius) {
    (void)radius;
    return ain->x1 >= aholder->x1 && ain->y1 >= aholder->y1 && ain->x2 <= aholder->x2 &&
           ain->y2 <= aholder->y2;
}

// Bounds are inclusive, so areas that meet only on a line count as overlapping: for example,
// a1->x2 = 5 with a2->x1 = 5.
bool lv_area_is_on(const lv_area_t* a1, const lv_area_t* a2) {
    return a1->x1 <= a2->x2 && a1->x2 >= a2->x1 && a1->y1 <= a2->y2 && a1->y2 >= a2->y1;
}

// The bounding box is built in a local first, so `res` may be the same object as a1 or a2.
void lv_area_join(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2) {
    lv_area_t joined = {
        std::min(a1->x1, a2->x1),
        std::min(a1->y1, a2->y1),
        std::max(a1->x2, a2->x2),
        std::max(a1->y2, a2->y2)};
    *res = joined;
}

// Shifting both corners by the same offsets keeps the width and height unchanged.
void lv_area_move(lv_area_t* area, int32_t x_ofs, int32_t y_ofs) {
    area->x1 += x_ofs;
    area->x2 += x_ofs;
    area->y1 += y_ofs;
    area->y2 += y_ofs;
}
