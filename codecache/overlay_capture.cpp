// Overlay capture. Capturing is never enabled yet, so loaded blocks are ignored.
#include "codecache/overlay_capture.h"

void overlay_capture_before_dma(uint32_t, uint32_t) {}
void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}
void overlay_autocapture_tick(void) {}
void overlay_autocapture_shutdown(void) {}
void overlay_capture_wait_pending(void) {}
void overlay_capture_write_json(void) {}
