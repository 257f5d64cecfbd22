// CD-ROM load acceleration (see the header for the rules).
//
// State flow. The divisor in force starts at 1 and becomes the game's divisor when the game proper
// starts; the controller asks for every period and delay here and gets the console's value for a
// read that must keep real time. Setloc targets pass the route tracker, which moves from idle to
// armed (an arm target) to active (the first entry followed) and back to idle on anything the route
// does not expect. Each sector read resets the hold and, for a data sector, extends or starts a
// read burst. A state load arms the post-load boost, which the host frame ticks once per frame.
#include "disc/cdrom.h"
#include "disc/cdrom_accel.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/env_switch.h"
#include "base/frame_count.h"
#include "disc/cdrom_state.h"
#include "disc/cdrom_trace.h"
#include "disc/cdrom_xa.h"

// Decides how fast the emulated drive may run: it supplies sector periods and response delays,
// says when a read should pause for a slow guest, and shortens waits after a state load. A sector
// period comes from the active warm route if there is one, otherwise from the divisor in force,
// and with divisor 0 from the instant rate. The functions read the controller through the shared
// g_cd and keep their own progress in the statics below. cdrom_accel_reset clears the routes and
// the burst count but keeps the chosen game divisor and instant rate.
int32_t g_disc_speed_divisor = 1;
int32_t g_game_divisor = 1;
int32_t g_instant_max_per_frame = 32;

enum : int32_t { ROUTE_FALLBACK_RATE = 32 };

// Cycles the coming sector has been held back for a slow guest. cdrom_accel_note_sector zeroes it,
// so the next sector starts with a fresh allowance.
static int32_t s_accel_block_accum;
static uint64_t s_accel_consumer_waits, s_accel_consumer_wait_cycles;

static CdromWarmRoute s_warm_routes[CDROM_WARM_ROUTES_MAX];
static int32_t s_warm_routes_count;
static int32_t s_warm_route_configured, s_warm_route_enabled;
static int32_t s_warm_route_armed, s_warm_route_armed_lba = -1;
static int32_t s_warm_route_active, s_warm_route_active_index = -1;
static int32_t s_warm_route_next;
static int32_t s_warm_route_last_lba = -1;
static uint64_t s_warm_route_matches, s_warm_route_mismatches, s_warm_route_sectors;
static uint64_t s_warm_route_consumer_waits, s_warm_route_consumer_wait_cycles;

static int32_t s_savestate_cd_boost_vblanks;

static CdromReadBurst s_bursts[CDROM_BURSTS];
// Bursts begun since the reset, not the number stored: the newest lies at (count - 1) %
// CDROM_BURSTS, and older ones are overwritten once the ring is full.
static int32_t s_burst_count;

static int32_t clamp_rate(int32_t rate) { return rate < 1 ? 1 : (rate > CDROM_RATE_MAX ? CDROM_RATE_MAX : rate); }
static uint32_t floored(uint32_t cycles) { return cycles < uint32_t(CDROM_PERIOD_FLOOR) ? uint32_t(CDROM_PERIOD_FLOOR) : cycles; }
static uint32_t rate_period(int32_t rate) { return floored(uint32_t(CDROM_FRAME_CYCLES / clamp_rate(rate))); }

static void warm_route_idle(void) {
    s_warm_route_armed = 0;
    s_warm_route_armed_lba = -1;
    s_warm_route_active = 0;
    s_warm_route_active_index = -1;
    s_warm_route_next = 0;
    s_warm_route_last_lba = -1;
}

void cdrom_accel_reset(void) {
    g_disc_speed_divisor = 1;
    s_burst_count = 0;  // a drive just reset has no load running
    s_accel_block_accum = 0;
    s_warm_routes_count = 0;
    s_warm_route_configured = s_warm_route_enabled = 0;
    warm_route_idle();
    s_warm_route_matches = s_warm_route_mismatches = s_warm_route_sectors = 0;
    s_warm_route_consumer_waits = s_warm_route_consumer_wait_cycles = 0;
}

// The divisor chosen through cdrom_set_game_speed comes into force here; a later change to it
// waits until this is called again.
void cdrom_notify_game_started(void) { g_disc_speed_divisor = g_game_divisor; }
void cdrom_set_speed(int32_t divisor) { g_disc_speed_divisor = divisor; }
void cdrom_set_game_speed(int32_t divisor) { g_game_divisor = divisor; }
void cdrom_set_instant_rate(int32_t sectors_per_frame) { g_instant_max_per_frame = clamp_rate(sectors_per_frame); }
int32_t cdrom_get_instant_rate(void) { return g_instant_max_per_frame; }

/* ---------------------------------------------------------------------------------------------
 * Periods and delays
 * ------------------------------------------------------------------------------------------- */

int cdrom_warm_route_active(void) { return s_warm_route_active; }

// The active route's period; an index out of range reads at the fallback rate.
static uint32_t active_route_period(void) {
    const int32_t i = s_warm_route_active_index;
    if (i < 0 || i >= s_warm_routes_count) return rate_period(ROUTE_FALLBACK_RATE);
    return rate_period(s_warm_routes[i].rate);
}

bool cdrom_accel_read_accelerated(void) {
    return !cdrom_xa_stream_active() && (g_cd.mode_reg & CDROM_MODE_REAL_TIME) == 0;
}

static uint32_t accelerated_period(uint32_t normal) {
    if (!cdrom_accel_read_accelerated()) return normal;
    if (s_warm_route_active) return active_route_period();
    // With a normal period of 400,000 cycles, divisor 4 gives 100,000, raised to the floor if that
    // is higher. Divisor 0 skips the division and takes the period from the sectors per frame.
    if (g_disc_speed_divisor != 0) return floored(normal / uint32_t(g_disc_speed_divisor));
    return rate_period(g_instant_max_per_frame);
}

uint32_t cdrom_accel_first_period(uint32_t normal) { return accelerated_period(normal); }
uint32_t cdrom_accel_period(uint32_t normal) { return accelerated_period(normal); }

int32_t cdrom_accel_next_countdown(int32_t left, uint32_t normal) {
    const uint32_t period = cdrom_accel_period(normal);
    // A negative left is time the countdown ran past its end, and adding it keeps the stream on
    // schedule: -200 with a period of 1,000 gives 800. An overshoot of a full period or more, such
    // as -1,500, is dropped and a whole period starts, so the result stays above zero.
    const int64_t next = int64_t(left) + int64_t(period);
    if (next > 0) return int32_t(next);
    return int32_t(s_warm_route_active ? active_route_period() : period);
}

uint32_t cdrom_accel_scale_delay(uint32_t normal) {
    // Differs from the rule for sector periods: the real-time mode bits and the warm route play no
    // part here. With divisor 0 the result is one sector period at the instant rate, whatever
    // delay was asked for.
    if (cdrom_xa_stream_active()) return normal;
    if (g_disc_speed_divisor != 0) return floored(normal / uint32_t(g_disc_speed_divisor));
    return rate_period(g_instant_max_per_frame);
}

/* ---------------------------------------------------------------------------------------------
 * The consumer hold
 * ------------------------------------------------------------------------------------------- */

// The guest has not taken the last sector: its INT1 waits, or an interrupt is unacknowledged
// while no DMA is moving the sector.
static bool consumer_behind(void) {
    // cdrom_cycles_to_irq makes the same test for an active route; if the two differed, the
    // service loop would get a sector deadline for a read that is paused, or miss one.
    return g_cd.pending_dataready || (g_cd.irq_flag != 0 && !cdrom_dma_transfer_active());
}

int cdrom_accel_hold(uint32_t cycles) {
    // On a warm route the hold has no time limit: the read waits until the guest has caught up.
    if (s_warm_route_active && consumer_behind()) {
        s_warm_route_consumer_waits++;
        s_warm_route_consumer_wait_cycles += cycles;
        return 1;
    }
    const uint32_t normal = (g_cd.mode_reg & CDROM_MODE_DOUBLE_SPEED) ? CDROM_SECTOR_DOUBLE : CDROM_SECTOR_SINGLE;
    // Elsewhere the hold ends once the sector has been delayed by about one console period, so a
    // stalled guest cannot stop the stream. With normal = 400 and steps of 300, two calls hold (0
    // and 300 are below 400) and the third, at 600, lets the read go on. Divisor 1 gets no hold.
    if (cdrom_accel_read_accelerated() && g_disc_speed_divisor != 1 && consumer_behind() &&
        uint32_t(s_accel_block_accum) < normal) {
        s_accel_consumer_waits++;
        s_accel_consumer_wait_cycles += cycles;
        const uint64_t held = uint64_t(s_accel_block_accum) + cycles;
        s_accel_block_accum = held > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(held);
        return 1;
    }
    return 0;
}

void cdrom_accel_hold_counts(uint64_t* holds, uint64_t* hold_cycles) {
    *holds = s_accel_consumer_waits;
    *hold_cycles = s_accel_consumer_wait_cycles;
}

/* ---------------------------------------------------------------------------------------------
 * Warm routes
 * ------------------------------------------------------------------------------------------- */

void cdrom_register_warm_route(int32_t arm_lba, const int32_t* lbas, int32_t count, int32_t rate) {
    // Invalid requests and routes beyond the table are ignored without a report. At least one
    // entry is required because the tracker reads entries[0] unchecked, and a negative arm_lba is
    // refused because -1 marks an unarmed tracker.
    if (count < 1 || count > CDROM_WARM_ROUTE_ENTRIES_MAX || lbas == nullptr || arm_lba < 0 ||
        s_warm_routes_count >= CDROM_WARM_ROUTES_MAX)
        return;
    CdromWarmRoute& r = s_warm_routes[s_warm_routes_count++];
    r = CdromWarmRoute{};
    r.arm_lba = arm_lba;
    // The list is copied, so the caller's array may go away afterwards.
    std::memcpy(r.entries, lbas, sizeof(int32_t) * size_t(count));
    r.entry_count = count;
    r.rate = clamp_rate(rate);
    s_warm_route_configured = 1;
    // Registering turns tracking back on even after cdrom_warm_route_set_enabled(0), and the reset
    // to idle drops a route in progress.
    s_warm_route_enabled = 1;
    warm_route_idle();
}

void cdrom_warm_route_set_enabled(int enabled) {
    s_warm_route_enabled = enabled != 0;
    if (!s_warm_route_enabled) warm_route_idle();
}

static void warm_route_break(void) {
    s_warm_route_mismatches++;
    s_warm_route_armed = 0;
    s_warm_route_armed_lba = -1;
    s_warm_route_active = 0;
    s_warm_route_active_index = -1;
    s_warm_route_next = 0;
}

// With arm_lba 100 and entries 200 and 300, a Setloc to 100 arms the route, 200 activates it with
// next = 1, 300 moves next to 2, and a second 300 changes nothing. A Setloc to 500 then ends the
// route and counts a mismatch.
void cdrom_warm_route_track_setloc(int32_t lba) {
    if (!s_warm_route_configured || !s_warm_route_enabled) return;
    // Arm targets are checked first, whatever state the tracker is in, so a route entry equal to a
    // registered arm target restarts the tracker instead of advancing the route.
    for (int32_t i = 0; i < s_warm_routes_count; i++) {
        if (s_warm_routes[i].arm_lba != lba) continue;
        s_warm_route_armed = 1;
        s_warm_route_armed_lba = lba;
        s_warm_route_active = 0;
        s_warm_route_active_index = -1;
        s_warm_route_next = 0;
        s_warm_route_last_lba = lba;
        return;
    }
    if (s_warm_route_active) {
        if (lba == s_warm_route_last_lba) return;
        const CdromWarmRoute& r = s_warm_routes[s_warm_route_active_index];
        // After the last entry next equals entry_count and the route stays active, so its rate
        // still applies until a different target arrives.
        if (s_warm_route_next < r.entry_count && r.entries[s_warm_route_next] == lba) {
            s_warm_route_last_lba = lba;
            s_warm_route_next++;
            return;
        }
        warm_route_break();
        return;
    }
    if (!s_warm_route_armed) return;
    // Routes may share an arm target; the first registered one whose first entry matches is taken.
    for (int32_t i = 0; i < s_warm_routes_count; i++) {
        const CdromWarmRoute& r = s_warm_routes[i];
        if (r.arm_lba != s_warm_route_armed_lba || r.entries[0] != lba) continue;
        s_warm_route_active = 1;
        s_warm_route_active_index = i;
        s_warm_route_matches++;
        s_warm_route_armed = 0;
        s_warm_route_armed_lba = -1;
        s_warm_route_next = 1;
        s_warm_route_last_lba = lba;
        return;
    }
    // The first target after arming has to match; a miss disarms, and the arm target must be seen
    // again.
    s_warm_route_mismatches++;
    s_warm_route_armed = 0;
    s_warm_route_armed_lba = -1;
}

int cdrom_warm_route_stats_json(char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    // Describes the active route, or the first registered one when none is active. The text is a
    // list of JSON members without braces, and a result of size or more means it was cut short.
    const CdromWarmRoute* shown = nullptr;
    if (s_warm_route_active && s_warm_route_active_index >= 0 && s_warm_route_active_index < s_warm_routes_count)
        shown = &s_warm_routes[s_warm_route_active_index];
    else if (!s_warm_route_active && s_warm_routes_count > 0)
        shown = &s_warm_routes[0];
    return std::snprintf(
        buffer, size_t(size),
        "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
        "\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,\"mismatches\":%llu,"
        "\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
        s_warm_route_configured, s_warm_route_enabled, s_warm_route_armed, s_warm_route_active, s_warm_routes_count,
        s_warm_route_active ? s_warm_route_active_index : -1, shown ? shown->arm_lba : -1,
        shown ? shown->entry_count : 0, s_warm_route_next, shown ? shown->rate : 0,
        (unsigned long long)s_warm_route_matches, (unsigned long long)s_warm_route_mismatches,
        (unsigned long long)s_warm_route_sectors, (unsigned long long)s_warm_route_consumer_waits,
        (unsigned long long)s_warm_route_consumer_wait_cycles);
}

/* ---------------------------------------------------------------------------------------------
 * Sectors and read bursts
 * ------------------------------------------------------------------------------------------- */

static uint64_t host_mono_ms(void) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

static const CdromReadBurst* newest_burst(void) {
    if (s_burst_count <= 0) return nullptr;
    return &s_bursts[(s_burst_count - 1) % CDROM_BURSTS];
}

// The newest burst still runs at host frame F: it ended at most 30 frames before F. A burst that
// ends after F was read before the frame counter started again (a new session) and is over.
static bool burst_runs_at(const CdromReadBurst* b, uint32_t frame) {
    // The 64-bit sum cannot wrap. With a gap of 30, a burst last seen at frame 100 still runs at
    // 130 and is over at 131.
    return b && b->last_frame <= frame && uint64_t(b->last_frame) + CDROM_BURST_GAP_FRAMES >= frame;
}

static void burst_note_sector(void) {
    const uint32_t frame = uint32_t(s_frame_count);
    const uint64_t now = host_mono_ms();
    if (!burst_runs_at(newest_burst(), frame)) {
        CdromReadBurst& b = s_bursts[s_burst_count % CDROM_BURSTS];
        b = CdromReadBurst{};
        b.first_frame = frame;
        b.start_ms = now;
        s_burst_count++;
    }
    CdromReadBurst& b = s_bursts[(s_burst_count - 1) % CDROM_BURSTS];
    b.sectors++;
    b.last_frame = frame;
    b.end_ms = now;
    // Rewritten at each data sector, so a burst shows the speed of its last one. A route stores
    // divisor 0 because its period does not use the divisor.
    if (s_warm_route_active) {
        const int32_t i = s_warm_route_active_index;
        b.rate = uint32_t(i >= 0 && i < s_warm_routes_count ? s_warm_routes[i].rate : g_instant_max_per_frame);
        b.divisor = 0;
    } else {
        b.rate = uint32_t(g_instant_max_per_frame);
        b.divisor = uint32_t(g_disc_speed_divisor);
    }
}

void cdrom_accel_note_sector(int data_sector) {
    s_accel_block_accum = 0;
    if (!data_sector) return;
    if (s_warm_route_active) s_warm_route_sectors++;
    burst_note_sector();
}

int cdrom_get_bursts(CdromReadBurst* out, int max) {
    if (out == nullptr || max <= 0) return 0;
    int n = 0;
    // Stops at the ring's size, since older indexes would read slots already reused.
    for (int32_t q = s_burst_count - 1; q >= 0 && n < max && n < CDROM_BURSTS; q--) out[n++] = s_bursts[q % CDROM_BURSTS];
    return n;
}

int cdrom_get_burst_total(void) { return s_burst_count; }

/* ---------------------------------------------------------------------------------------------
 * Drive activity as the host frame sees it
 * ------------------------------------------------------------------------------------------- */

int cdrom_data_read_active(void) { return g_cd.reading && !cdrom_xa_stream_active(); }

int cdrom_load_in_progress(void) {
    if (cdrom_xa_stream_active()) return 0;
    if (g_cd.reading) return 1;
    return burst_runs_at(newest_burst(), uint32_t(s_frame_count)) ? 1 : 0;
}

/* ---------------------------------------------------------------------------------------------
 * Post-load boost
 * ------------------------------------------------------------------------------------------- */

// Brings the pending second response, a running read and the interrupt presentation within the
// cap; with probe set, says what it moved.
static void boost_clamp(bool probe) {
    CdromState& c = g_cd;
    const uint64_t now = cdrom_now();
    // Delays are shortened, never lengthened: at cycle 1,000,000 with a cap of 4,096, a response
    // due at 1,050,000 moves to 1,004,096 and one due at 1,002,000 stays.
    const uint64_t cap = now + CDROM_BOOST_DELAY_CAP;
    if (c.pending.active && c.pending.due > cap) {
        if (probe)
            std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", c.pending.cmd,
                         int(c.pending.due - now > 0x7FFFFFFF ? 0x7FFFFFFF : c.pending.due - now),
                         int(CDROM_BOOST_DELAY_CAP));
        c.pending.due = cap;
    }
    if (c.reading && !cdrom_xa_stream_active() && c.read_delay > CDROM_BOOST_DELAY_CAP) {
        if (probe)
            std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", c.read_delay,
                         int(CDROM_BOOST_DELAY_CAP));
        // read_delay is a countdown, so it takes the cap's length, while the timing code is given
        // the matching absolute cycle to keep the two in step.
        c.read_delay = CDROM_BOOST_DELAY_CAP;
        cdrom_timing_schedule(cap);
    }
    if (c.cdrom_irq_present_due > cap) c.cdrom_irq_present_due = cap;
}

void cdrom_accelerate_after_savestate(void) {
    const bool probe = env_switch_on(EnvSwitchId::PSX_POST_LOAD_PROBE);
    // The clamp works on g_cd as it stands, so the loaded state has to be in place by now. Calling
    // again restarts the full count of frames.
    s_savestate_cd_boost_vblanks = CDROM_BOOST_VBLANKS;
    boost_clamp(probe);
    if (probe)
        std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", int(CDROM_BOOST_VBLANKS),
                     int(CDROM_BOOST_DELAY_CAP));
}

void cdrom_savestate_boost_vblank(void) {
    if (s_savestate_cd_boost_vblanks <= 0) return;
    // Repeated every frame of the boost because commands issued after the load bring new delays
    // that need the same cap.
    boost_clamp(false);
    s_savestate_cd_boost_vblanks--;
}

int cdrom_savestate_cd_wait_active(void) {
    if (s_savestate_cd_boost_vblanks < 1) return 0;
    const CdromState& c = g_cd;
    return (c.pending.active && c.pending.due > cdrom_now()) || (c.reading && !cdrom_xa_stream_active());
}

int cdrom_savestate_boost_vblanks_remaining(void) { return s_savestate_cd_boost_vblanks; }
