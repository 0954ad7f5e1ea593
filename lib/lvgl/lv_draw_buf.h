/*
 * Draw buffers and images.
 */
#ifndef LV_DRAW_BUF_H
#define LV_DRAW_BUF_H

#include <stdint.h>

#include "lv_types.h"
#include "lv_color.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct lv_draw_buf_t lv_draw_buf_t;

/* Eight-bit value held in the magic field of lv_image_header_t. */
#define LV_IMAGE_HEADER_MAGIC 0x19
#define LV_STRIDE_AUTO 0

/* Packs into three 32-bit words: magic, cf and flags share the first, w and h the second, stride
   and reserved_2 the third. Width, height and stride each fit in 16 bits, so none can exceed
   65535. */
typedef struct {
    uint32_t magic : 8;
    uint32_t cf : 8;
    uint32_t flags : 16;
    uint32_t w : 16;
    uint32_t h : 16;
    uint32_t stride : 16;
    uint32_t reserved_2 : 16;
} lv_image_header_t;

/* Starts with the same header as lv_image_dsc_t. Code that reads only the header, such as an image
   source that may be either type, can take both. */
struct lv_draw_buf_t {
    lv_image_header_t header;
    uint32_t data_size;
    uint8_t* data;
    void* unaligned_data;
    const void* handlers;
};

typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    const uint8_t* data;
    const void* reserved;
} lv_image_dsc_t;

uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t color_format);
lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride);
void lv_draw_buf_destroy(lv_draw_buf_t* draw_buf);
void lv_draw_buf_clear(lv_draw_buf_t* draw_buf, const lv_area_t* a);
void* lv_draw_buf_goto_xy(const lv_draw_buf_t* buf, uint32_t x, uint32_t y);

#ifdef __cplusplus
}
#endif

#endif /* LV_DRAW_BUF_H */
