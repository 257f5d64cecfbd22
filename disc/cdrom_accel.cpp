// CD-ROM load acceleration. Only the normal speed exists yet: every period and delay is the
// console's, nothing is held, no route is followed and no burst is recorded. The divisor state
// is kept because the debug copy and the game-start notice already use it.
#include "disc/cdrom_accel.h"

#include "disc/cdrom.h"

int32_t g_disc_speed_divisor = 1;
int32_t g_game_divisor = 1;
int32_t g_instant_max_per_frame = 32;

void cdrom_accel_reset(void) { g_disc_speed_divisor = 1; }

void cdrom_notify_game_started(void) { g_disc_speed_divisor = g_game_divisor; }

uint32_t cdrom_accel_first_period(uint32_t normal) { return normal; }
uint32_t cdrom_accel_period(uint32_t normal) { return normal; }
uint32_t cdrom_accel_scale_delay(uint32_t normal) { return normal; }
int cdrom_accel_hold(uint32_t) { return 0; }
int cdrom_warm_route_active(void) { return 0; }
void cdrom_warm_route_track_setloc(int32_t) {}
void cdrom_accel_note_sector(int) {}

void cdrom_accel_hold_counts(uint64_t* holds, uint64_t* hold_cycles) {
    *holds = 0;
    *hold_cycles = 0;
}
