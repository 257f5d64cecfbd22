// Data shards. No recording can start yet, so the bus hooks do nothing.
#include "codecache/data_shards.h"

uint32_t g_ds_recording = 0;

void ds_note_read(uint32_t, uint32_t) {}
void ds_note_write(uint32_t, uint32_t) {}
void ds_note_dma_write(void) {}
