#pragma once
// What the GUI needs of the two display services: each takes a whole frame from the GUI's flush.
// The front display service ("front_display") takes 72 x 16 RGB888 frames and returns once it
// holds its own copy; the back display service ("back_display") takes width x height L8 frames,
// keeps a converted copy and returns without waiting for the panel. The services define these
// functions; the GUI only calls them.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_FRONT_DISPLAY "front_display"
#define RECORD_BACK_DISPLAY "back_display"

typedef struct FrontDisplaySrv FrontDisplaySrv;
typedef struct BackDisplaySrv BackDisplaySrv;

void front_display_draw(FrontDisplaySrv* instance, const uint8_t* frame_buffer);
void back_display_draw(BackDisplaySrv* instance, const uint8_t* data);
uint32_t back_display_get_width(void);
uint32_t back_display_get_height(void);

#ifdef __cplusplus
}
#endif
