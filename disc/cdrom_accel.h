// CD-ROM load acceleration: the speed rules that may shorten read periods and the seek, Stop and
// MotorOn delays, warm routes, the consumer hold, the post-load boost and read bursts. The
// controller asks these at each point where a faster drive would differ from the console's.
//
// Rates are sectors per video frame of guest time (564,480 cycles). A read is accelerated when no
// XA stream is active and the mode asks for none of the real-time features (XA filter, 2,340-byte
// sectors, XA-ADPCM): streams that must keep real time always read at the console's pace. The
// divisor in force is 1 from cdrom_init until the game proper starts, then the game's: 2 or 4
// divide the periods, 0 is the instant mode (a fixed number of sectors per frame). A warm route is
// a registered sequence of Setloc targets after an arm target; while the guest follows it, its
// sectors come at the route's own rate, also during the BIOS boot. An accelerated sector waits
// (is held) while the guest has not taken the previous one: without limit on a route, at most
// one normal period otherwise.
#pragma once

#include <cstdint>

enum : int32_t {
    CDROM_WARM_ROUTES_MAX = 16,
    CDROM_WARM_ROUTE_ENTRIES_MAX = 64,
    CDROM_BURSTS = 128,
    CDROM_FRAME_CYCLES = 564480,     // one video frame of guest time
    CDROM_PERIOD_FLOOR = 500,        // no period or delay is shorter
    CDROM_RATE_MAX = 4096,
    CDROM_BURST_GAP_FRAMES = 30,     // host frames between two sectors of one burst
    CDROM_BOOST_VBLANKS = 180,       // host frames of the post-load boost
    CDROM_BOOST_DELAY_CAP = 4096,    // cycles the boost leaves to anything pending
};

extern int32_t g_disc_speed_divisor;    // in force: 1 normal, 2 or 4 faster, 0 instant
extern int32_t g_game_divisor;          // takes over when the game proper starts
extern int32_t g_instant_max_per_frame; // sectors per video frame in instant mode

extern "C" {

struct CdromWarmRoute {
    int32_t arm_lba;
    int32_t entries[CDROM_WARM_ROUTE_ENTRIES_MAX];  // the expected Setloc targets
    int32_t entry_count;                            // 1..64
    int32_t rate;                                   // sectors per frame, 1..4096
};

// A run of data sectors whose host frames lie at most 30 frames apart.
struct CdromReadBurst {
    uint32_t first_frame, last_frame;  // host frames
    uint64_t start_ms, end_ms;         // host monotonic clock
    uint32_t sectors;
    uint32_t rate;                     // sectors per frame in force
    uint32_t divisor;                  // in force; 0 while a warm route is active
};

/* Speed. */
// The drive speed directly (nothing in the runtime calls it; the game divisor is the usual way).
void cdrom_set_speed(int32_t divisor);

/* Warm routes. */
// Appends a route; silently refused for a count outside 1..64, null lbas, a negative arm LBA or
// with 16 routes registered. The rate is clamped to 1..4096.
void cdrom_register_warm_route(int32_t arm_lba, const int32_t* lbas, int32_t count, int32_t rate);
// Disabling also forgets the armed and active state.
void cdrom_warm_route_set_enabled(int enabled);
// The tracker's state and counters as a JSON fragment without braces; nothing for a null buffer
// or a size of 0 or less. Returns snprintf's count (0 when nothing was written).
int cdrom_warm_route_stats_json(char* buffer, int size);

/* Read bursts. */
// Copies at most max bursts, newest first; returns how many (0 when max is 0 or less).
int cdrom_get_bursts(CdromReadBurst* out, int max);
int cdrom_get_burst_total(void);

/* Post-load boost (cdrom_accelerate_after_savestate in cdrom.h): host frames it still lasts. */
int cdrom_savestate_boost_vblanks_remaining(void);

}  // extern "C"

/* The controller's questions. */

// cdrom_init: divisor 1, no warm routes, route counters zeroed.
void cdrom_accel_reset(void);
// Whether the running read may be accelerated.
bool cdrom_accel_read_accelerated(void);
// The first read period, from the normal one (451,584 or 903,168 cycles).
uint32_t cdrom_accel_first_period(uint32_t normal);
// A following read period, from the normal one (225,792 or 451,584 cycles).
uint32_t cdrom_accel_period(uint32_t normal);
// The countdown after a sector: the period added to what is left, with the rule for a countdown
// that fell behind by more than a period.
int32_t cdrom_accel_next_countdown(int32_t left, uint32_t normal);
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
