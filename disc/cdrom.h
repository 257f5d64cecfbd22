// CD-ROM controller at 0x1F801800..0x1F801803.
#pragma once

#include <cstdint>

extern "C" {

// The addressed register's current byte, zero-extended.
uint32_t cdrom_read(uint32_t address);
void cdrom_write(uint32_t address, uint32_t value);
uint32_t cdrom_cycles_to_irq(uint32_t irq_mask);
void cdrom_advance(uint32_t cycles);
// The game proper has started: the drive switches to the game's speed.
void cdrom_notify_game_started(void);

}  // extern "C"
