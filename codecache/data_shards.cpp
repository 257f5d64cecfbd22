// Data shards. No recording can start yet, so the bus hooks do nothing.
#include "codecache/data_shards.h"

#include <cstdio>

#include "codecache/shard_cache_layout.h"


void ds_note_read(uint32_t, uint32_t) {}
void ds_note_write(uint32_t, uint32_t) {}
void ds_note_dma_write(void) {}
void ds_note_thread_switch(void) {}

static char s_ds_dir[SHARD_PATH_CAP];

void ds_init(const char* cache_root, const char* game_id) {
    std::snprintf(s_ds_dir, sizeof s_ds_dir, "%s/%s/datashards", cache_root, game_id);
}

const char* ds_directory(void) { return s_ds_dir; }
