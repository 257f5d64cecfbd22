// CD-ROM load acceleration: the speed rules that may shorten read periods and the seek, Stop and
// MotorOn delays, warm routes, the consumer hold and read bursts. The controller asks these at
// each point where a faster drive would differ from the console's.
#pragma once

#include <cstdint>

extern int32_t g_disc_speed_divisor;    // in force: 1 normal, 2 or 4 faster, 0 instant
extern int32_t g_game_divisor;          // takes over when the game proper starts
extern int32_t g_instant_max_per_frame; // sectors per video frame in instant mode

// cdrom_init: divisor 1, no warm routes.
void cdrom_accel_reset(void);
// The first read period, from the normal one (451,584 or 903,168 cycles).
uint32_t cdrom_accel_first_period(uint32_t normal);
// A following read period, from the normal one (225,792 or 451,584 cycles).
uint32_t cdrom_accel_period(uint32_t normal);
// A seek, Stop or MotorOn delay.
uint32_t cdrom_accel_scale_delay(uint32_t normal);
// 1 when the read countdown stands still for this step (the guest has not taken the last sector).
int cdrom_accel_hold(uint32_t cycles);
// 1 while a warm route is being followed.
int cdrom_warm_route_active(void);
// Every Setloc target passes the route tracker.
void cdrom_warm_route_track_setloc(int32_t lba);
// Every sector read; data_sector when it entered the ring.
void cdrom_accel_note_sector(int data_sector);
void cdrom_accel_hold_counts(uint64_t* holds, uint64_t* hold_cycles);
