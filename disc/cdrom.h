// CD-ROM controller at 0x1F801800..0x1F801803.
#pragma once

#include <cstdint>

extern "C" {

// The addressed register's current byte, zero-extended.
uint32_t cdrom_read(uint32_t address);
void cdrom_write(uint32_t address, uint32_t value);
uint32_t cdrom_cycles_to_irq(uint32_t irq_mask);
void cdrom_advance(uint32_t cycles);
/* DMA channel 3: the data buffer as a word stream. */
uint32_t cdrom_dma_sector_word_count(void);
int cdrom_dma_ready(void);
uint32_t cdrom_dma_read(void);
// The LBA of the sector being read; negative when none.
int32_t cdrom_get_setloc_lba(void);
// The game proper has started: the drive switches to the game's speed.
void cdrom_notify_game_started(void);

}  // extern "C"
