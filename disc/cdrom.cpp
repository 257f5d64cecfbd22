// CD-ROM controller. No drive yet: registers read 0, writes are ignored, no interrupt is due.
#include "disc/cdrom.h"

uint32_t cdrom_read(uint32_t) { return 0; }
void cdrom_write(uint32_t, uint32_t) {}
uint32_t cdrom_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
void cdrom_advance(uint32_t) {}
void cdrom_notify_game_started(void) {}
