// Data shards: memoised guest functions. The bus reports reads and writes while a recording runs.
#pragma once

#include <cstdint>

#include "core/codecache_hooks.h"

extern "C" {

void ds_note_read(uint32_t address, uint32_t width_bytes);
void ds_note_write(uint32_t address, uint32_t width_bytes);
void ds_note_dma_write(void);
// A guest thread switch is about to happen (a recording cannot span one).
void ds_note_thread_switch(void);

// Gives the recorder its directory: <cache root>/<game id>/datashards.
void ds_init(const char* cache_root, const char* game_id);
const char* ds_directory(void);

}  // extern "C"
