// CD-ROM controller. No drive yet: registers read 0, writes are ignored, no interrupt is due.
#include "disc/cdrom.h"

uint32_t cdrom_read(uint32_t) { return 0; }
void cdrom_write(uint32_t, uint32_t) {}
uint32_t cdrom_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
void cdrom_advance(uint32_t) {}
void cdrom_notify_game_started(void) {}

// Without a drive the data buffer is empty and no sector is being read.
uint32_t cdrom_dma_sector_word_count(void) { return 0; }
int cdrom_dma_ready(void) { return 0; }
uint32_t cdrom_dma_read(void) { return 0; }
int32_t cdrom_get_setloc_lba(void) { return -1; }
