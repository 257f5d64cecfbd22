// Rollback self-check.
//
// Phases: 0 off, 1 waiting for the next window, 2 armed (the next check point with a usable PC
// takes the snapshot), 3 recording, 4 a load pending, 5 re-simulating. A window runs
// 1 -> 2 -> 3 -> 4 -> 5 -> 4 -> 5 ... -> report -> 1: first the prime warm-up passes, then the
// counted passes 1, 2 and 3. Each frame end of a pass replays the recorded pads of its index and
// compares the frame's part digests with the reference. Any failure aborts the window (its reason
// printed) and the run goes on; netplay ends the self-check for the rest of the run. Shard loading
// is frozen while a window runs, so the native code in use cannot change under it.
//
// All tables are static and sized for the largest span; the snapshot is one uncompressed blob.
// A load resumes the run loop at the snapshot's PC by a long jump: nothing with a destructor lives
// on the paths that load.
#include "state/psx_selfcheck.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_input/sio.h"
#include "audio_input/spu.h"
#include "base/diag_hooks.h"
#include "base/env_switch.h"
#include "base/cycle_clock.h"
#include "base/frame_count.h"
#include "codecache/overlay_loader.h"
#include "core/interrupt_check.h"
#include "core/interrupts.h"
#include "core/machine_hooks.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/scheduler.h"
#include "gpu/gpu.h"
#include "gpu/gte_state.h"
#include "state/boot_state.h"
#include "state/netplay_state_digest.h"
#include "state/savestate.h"
#include "state/state_frontend_hooks.h"

// Proves that loading a machine snapshot and running on repeats the same frames, by comparing
// per-frame digests between passes and printing a verdict. The frame end drives the phases: it
// opens a window, stores pads and digests of the recorded span, and schedules a load when a span
// is complete. The present path performs that load, which jumps back into the run loop, so control
// comes round to the next frame end instead of returning. The interrupt check point takes the
// snapshot. Phase, pass number, replay index and blob are static state shared by these entry
// points, and init must run first, since phase 0 leaves them idle.
enum : uint32_t {
    INTERVAL_DEFAULT = 600,
    INTERVAL_MIN = 120,
    INTERVAL_MAX = 1000000,
    SPAN_DEFAULT = 32,
    SPAN_MIN = 4,
    PRIME_DEFAULT = 1,
    PRIME_MAX = 4,
    MASH_RATE_DEFAULT = 75,
    MASH_SEED_DEFAULT = 0xC0FFEE,
    // Two of the 16 digest slots are stored but not compared: D_CORE and the fifth serial part,
    // slot 15.
    COMPARED_PARTS = 14,
    PART_NAMES_CAP = 128,
    // Bounds the line buffer of gpr_diff: an entry takes at most 22 characters, so 12 entries fit
    // the 24 reserved for each.
    GPR_DIFF_MAX = 12,
    MASH_RESEED = 0xA5A5A5A5u,
};

// Digest slots of a frame record.
enum : uint32_t {
    // D_SIO0 is 11 and opens a run of five serial slots, 11 to 15, which fills the 16 digests of a
    // record. Adding a slot before it means raising SELFCHECK_DIGESTS too.
    D_CPU, D_CLK, D_TIM, D_RAM, D_DIRTY, D_CORE, D_AV, D_AUX, D_CD, D_SPAD, D_DMA, D_SIO0,
};

// One pad's input for one frame. An entry with valid at 0 was not sampled, and the replay then
// leaves that pad as it is.
struct SelfcheckPad {
    uint16_t buttons;  // active low
    uint8_t axis[4];
    uint8_t analog;
    uint8_t valid;  // sampled this frame
};

// What a frame is replayed from and judged by: its input and the digests of the machine at its
// end.
struct SelfcheckFrame {
    SelfcheckPad pads[SELFCHECK_PADS];
    uint32_t d[SELFCHECK_DIGESTS];
};

static PsxSelfcheckSettings s_set;
static int s_phase;
static GuestCpuContext* s_ctx;
static uint32_t s_bios, s_entry;

// Collects the pads of the frame in progress. It is copied into the frame's record at the frame
// end and then cleared, so a pad not sampled in the next frame reads as invalid.
static SelfcheckPad s_staged[SELFCHECK_PADS];
// The original recording. Its pads feed every pass, while its digests serve as the reference for
// pass 1 alone.
static SelfcheckFrame s_rec[SELFCHECK_SPAN_MAX];
// The previous counted pass: filled by pass 1, then overwritten frame by frame by pass 2 so that
// pass 3 is compared with pass 2. The register, PC and cycle tables below follow the same rule and
// serve the printed details.
static SelfcheckFrame s_r1[SELFCHECK_SPAN_MAX];
static uint32_t s_r1_gpr[SELFCHECK_SPAN_MAX][32];
static uint32_t s_r1_pc[SELFCHECK_SPAN_MAX];
static uint64_t s_r1_cyc[SELFCHECK_SPAN_MAX];
static uint32_t s_r1_csv[SELFCHECK_SPAN_MAX];

// Owned here and released with std::free. It stays allocated from the snapshot to the end of the
// window because each pass loads it again.
static void* s_blob;
static uint64_t s_blob_size;
// The frame number at the snapshot, from which the recording derives its index, and the cycles
// since vblank, which are put back by hand after a load.
static uint32_t s_snap_boundary, s_snap_csv;
static uint64_t s_snap_host_f;

// The post-load reference of pass 1.
static SelfcheckFrame s_post;
static uint32_t s_post_gpr[32];
static uint32_t s_post_pc;
static uint64_t s_post_cyc, s_post_host_f;

// s_boundary counts frame ends and keeps rising through the replays; a load sets s_frame_count
// back but not this counter. The window start and the deadlines are therefore measured in frame
// ends that really passed.
static uint32_t s_boundary, s_next_window, s_arm_deadline, s_window_no, s_replay_idx, s_pass;
// s_load_after_present reserves a pending load for the present path, so that a check point does
// not perform it earlier.
static int s_warming, s_load_after_present;
static uint32_t s_prime_left;

// Number of differing frames and index of the first one, for pass 1 against the recording, pass 2
// against pass 1 and pass 3 against pass 2. They are cleared when the first counted pass loads.
static uint32_t s_drift, s_drift_idx, s_cold, s_cold_idx, s_warm, s_warm_idx;
static char s_drift_parts[PART_NAMES_CAP];
static uint32_t s_passed, s_failed;

static uint32_t s_mash_state, s_mash_hold, s_mash_edges;
static uint16_t s_mash_word = 0xFFFF;
// Wider than the frame counter so that -1 equals no frame number, and the first call draws a word
// even at frame 0.
static int64_t s_mash_boundary = -1;

/* ---------------------------------------------------------------------------------------------
 * Settings
 * ------------------------------------------------------------------------------------------- */

// Unsigned decimal; unset or empty gives the fallback, text that is not a number 0.
static uint64_t setting(EnvSwitchId id, uint64_t fallback) {
    const char* v = env_text(id);
    if (!v || !v[0]) return fallback;
    return std::strtoull(v, nullptr, 10);
}

// Compares in 64 bits before narrowing, so an oversized setting ends at the upper limit instead of
// wrapping: 4294967301 gives hi, not 5.
static uint32_t clamp_u32(uint64_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : (v > hi ? hi : uint32_t(v)); }

// Out-of-range values are pulled to the nearest limit instead of being refused: an interval of 50
// becomes 120, a span of 500 becomes 120, and text that is no number ends at the lower limit.
static void read_settings(void) {
    s_set.interval = clamp_u32(setting(EnvSwitchId::PSX_RB_SELFCHECK_INTERVAL, INTERVAL_DEFAULT), INTERVAL_MIN,
                               INTERVAL_MAX);
    s_set.span = clamp_u32(setting(EnvSwitchId::PSX_RB_SELFCHECK_SPAN, SPAN_DEFAULT), SPAN_MIN, SELFCHECK_SPAN_MAX);
    s_set.fault = setting(EnvSwitchId::PSX_RB_SELFCHECK_FAULT, 0) != 0;
    s_set.prime = clamp_u32(setting(EnvSwitchId::PSX_RB_SELFCHECK_PRIME, PRIME_DEFAULT), 0, PRIME_MAX);
    s_set.mash = setting(EnvSwitchId::PSX_RB_SELFCHECK_MASH, 0) != 0;
    s_set.mash_rate = clamp_u32(setting(EnvSwitchId::PSX_RB_SELFCHECK_MASH_RATE, MASH_RATE_DEFAULT), 1, 100);
    // The lower limit of 1 keeps the generator away from state 0, which its shifts and
    // exclusive-ors would map to 0 again.
    s_set.mash_seed = clamp_u32(setting(EnvSwitchId::PSX_RB_SELFCHECK_MASH_SEED, MASH_SEED_DEFAULT), 1, 0xFFFFFFFFu);
}

void psx_selfcheck_get_settings(PsxSelfcheckSettings* out) {
    if (out) *out = s_set;
}

int psx_selfcheck_phase(void) { return s_phase; }
uint32_t psx_selfcheck_boundary(void) { return s_boundary; }

void psx_selfcheck_results(uint32_t* passed, uint32_t* failed) {
    if (passed) *passed = s_passed;
    if (failed) *failed = s_failed;
}

/* ---------------------------------------------------------------------------------------------
 * Queries
 * ------------------------------------------------------------------------------------------- */

int psx_selfcheck_enabled(void) { return s_phase != 0; }
// The four ranges differ on purpose: deferral begins while armed, the input lock begins with the
// recording, and replayed input covers just the load and the re-simulation.
int psx_selfcheck_defer_present(void) { return s_phase >= 2 && s_phase <= 5; }
int psx_selfcheck_resim_active(void) { return s_phase >= 3 && s_phase <= 5; }
int psx_selfcheck_input_locked(void) { return s_phase >= 3 && s_phase <= 5; }
int psx_selfcheck_replay_input(void) { return s_phase >= 4 && s_phase <= 5; }

void psx_selfcheck_note_pad(int pad, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, int analog) {
    // Phase 2 is accepted as well because the snapshot falls in the middle of a frame: pads
    // sampled before it in that frame must still reach record 0.
    if ((s_phase != 2 && s_phase != 3) || pad < 0 || pad >= int(SELFCHECK_PADS)) return;
    SelfcheckPad& p = s_staged[pad];
    p.buttons = buttons;
    p.axis[0] = lx;
    p.axis[1] = ly;
    p.axis[2] = rx;
    p.axis[3] = ry;
    p.analog = analog ? 1 : 0;
    p.valid = 1;
}

/* ---------------------------------------------------------------------------------------------
 * Mashing
 * ------------------------------------------------------------------------------------------- */

static const uint16_t kMashButtons[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                          0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};

// A 32-bit xorshift step. The same seed gives the same sequence, so a mashed run can be repeated
// with the seed printed at start.
static uint32_t mash_next(void) {
    uint32_t x = s_mash_state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    if (x == 0) x = MASH_RESEED;
    s_mash_state = x;
    return x;
}

// The word is chosen once per frame and repeated for further calls in that frame. Phases 4 and 5
// are left out so that replayed frames get the recorded pads and the generator does not advance
// during them.
int psx_selfcheck_mash_override(uint16_t* out_word) {
    if (!s_set.mash || s_phase == 0 || s_phase == 4 || s_phase == 5 || !out_word) return 0;
    if (int64_t(s_boundary) != s_mash_boundary) {
        s_mash_boundary = s_boundary;
        // The hold counts the extra frames a word stays: a hold of 2 means it is used for three
        // frames in a row.
        if (s_mash_hold > 0) {
            s_mash_hold--;
        } else {
            uint16_t word;
            // With a rate of 75, draws 0 to 74 press buttons and 75 to 99 release everything for
            // one to three frames.
            if (mash_next() % 100 >= s_set.mash_rate) {
                word = 0xFFFF;
                s_mash_hold = mash_next() % 3;
            } else {
                const uint32_t n = mash_next() % 3;
                uint16_t buttons = kMashButtons[mash_next() % 12];
                // Up to two more draws are merged in. A repeated button changes nothing, so the
                // result has one to three of the table's bits.
                for (uint32_t i = 0; i < n; i++) buttons |= kMashButtons[mash_next() % 12];
                if (mash_next() % 100 < 8) buttons |= 0x0008;
                // Pads are active low, so the pressed bits are inverted: 0x0010 alone becomes
                // 0xFFEF.
                word = uint16_t(~buttons);
                s_mash_hold = mash_next() % 3 + 1;
            }
            // Counts changes of the word, not draws; drawing the same word again adds nothing. The
            // count runs on over the whole run and is not restarted per window.
            if (word != s_mash_word) s_mash_edges++;
            s_mash_word = word;
        }
    }
    *out_word = s_mash_word;
    return 1;
}

/* ---------------------------------------------------------------------------------------------
 * Frame records
 * ------------------------------------------------------------------------------------------- */

static const char* const kPartNames[COMPARED_PARTS] = {"cpu", "clk", "tim",  "ram", "dirty", "av",   "aux",
                                                       "cd",  "spad", "dma", "sioR", "sioP", "sioM", "sioT"};
// Runs parallel to kPartNames: entry i of one names the slot in entry i of the other, so both must
// change together.
static const uint32_t kPartSlots[COMPARED_PARTS] = {D_CPU, D_CLK, D_TIM,    D_RAM,    D_DIRTY,  D_AV,     D_AUX,
                                                    D_CD,  D_SPAD, D_DMA,   D_SIO0,   D_SIO0 + 1, D_SIO0 + 2,
                                                    D_SIO0 + 3};

// Counts the differing parts even when the names do not fit or names is null. With a buffer of 8
// and cpu, clk and tim differing, it writes "cpu,clk" and returns 3.
int psx_selfcheck_part_diff(const uint32_t* a, const uint32_t* b, char* names, uint32_t names_size) {
    int n = 0;
    size_t used = 0;
    if (names && names_size) names[0] = '\0';
    for (uint32_t i = 0; i < COMPARED_PARTS; i++) {
        if (a[kPartSlots[i]] == b[kPartSlots[i]]) continue;
        if (names && names_size) {
            const int w = std::snprintf(names + used, names_size - used, "%s%s", n ? "," : "", kPartNames[i]);
            // snprintf returns the length it wanted, which can exceed the room left. Capping at
            // the terminator keeps the offset inside the buffer, so the remaining size never drops
            // below 1.
            if (w > 0) used += size_t(w) < names_size - used ? size_t(w) : names_size - used - 1;
        }
        n++;
    }
    return n;
}

// The digests of a frame end, of a copy of the context in the form a state blob stores: the GTE
// registers canonical (a load gives them in that form, the live run may hold an equal value in
// another), and the PC cleared (at a frame end it is whatever the last dispatch left there).
static void frame_digests(const GuestCpuContext* ctx, uint32_t* d) {
    GuestCpuContext copy;
    psx_netplay_rb_cpu_for_present_digest(&copy, ctx);
    Krovaneth::GTE::gte_cpu_canonicalize_backing(copy.gte_data, copy.gte_ctrl);
    NetplayCoreDigestParts core;
    netplay_core_digest_parts(&copy, &core);
    d[D_CPU] = core.cpu;
    d[D_CLK] = core.clocks;
    d[D_TIM] = core.timers;
    d[D_RAM] = core.ram;
    d[D_DIRTY] = core.dirty;
    d[D_CORE] = core.core;
    d[D_AV] = netplay_av_digest();
    d[D_AUX] = netplay_aux_digest();
    d[D_CD] = netplay_cdrom_digest();
    d[D_SPAD] = netplay_spad_digest();
    d[D_DMA] = netplay_dma_digest();
    NetplaySioDigestParts sio;
    netplay_sio_digest_parts(&sio);
    for (uint32_t i = 0; i < 5; i++) d[D_SIO0 + i] = sio.part[i];
}

// Lists registers as reference/current and stops after 12 differences. The 13th sets the trailing
// dots, so n=12 with dots means at least 13 registers differ.
static void gpr_diff(const char* label, const uint32_t* ref, const uint32_t* cur) {
    char list[GPR_DIFF_MAX * 24 + 1];
    size_t used = 0;
    int n = 0;
    bool more = false;
    list[0] = '\0';
    for (int r = 0; r < 32; r++) {
        if (ref[r] == cur[r]) continue;
        if (n == int(GPR_DIFF_MAX)) {
            more = true;
            break;
        }
        used += size_t(std::snprintf(list + used, sizeof list - used, "%sr%d=%08x/%08x", n ? " " : "", r, ref[r], cur[r]));
        n++;
    }
    std::printf("krovaneth: selfcheck %s gpr_diff n=%d %s%s\n", label, n, n ? list : "(none)", more ? " ..." : "");
}

/* ---------------------------------------------------------------------------------------------
 * Window life
 * ------------------------------------------------------------------------------------------- */

static void free_snapshot(void) {
    std::free(s_blob);
    s_blob = nullptr;
    s_blob_size = 0;
}

// The common end of a window, whether reported or aborted. It must lift the load freeze and drop
// the blob, and it counts the next interval from now, so replay time does not shorten the gap
// between windows.
static void to_waiting(void) {
    free_snapshot();
    overlay_loader_set_load_freeze(0);
    s_load_after_present = 0;
    s_warming = 0;
    s_phase = 1;
    s_next_window = s_boundary + s_set.interval;
}

// An aborted window counts as neither passed nor failed. The phase is 1 afterwards, so callers
// have to return at once and not go on with the window.
static void abort_window(const char* reason) {
    std::printf("krovaneth: selfcheck win#%u aborted (%s)\n", s_window_no, reason);
    to_waiting();
}

// Leaves the jump to the present path, so the frame that completed the span can still be shown. If
// no load comes within the deadline, the frame end aborts the window.
static void schedule_load(void) {
    s_phase = 4;
    s_load_after_present = 1;
    s_arm_deadline = s_boundary + SELFCHECK_ARM_FRAMES;
}

// Each early return leaves the phase at 0, which keeps the self-check off for the run. The context
// pointer is kept and read at later frame ends, so it must outlive the run.
void psx_selfcheck_init(GuestCpuContext* context, uint32_t bios_checksum, uint32_t entry_pc) {
    if (!env_switch_on(EnvSwitchId::PSX_RB_SELFCHECK)) return;
    if (!psx_hle_scheduler_enabled()) {
        std::printf("krovaneth: selfcheck disabled \xE2\x80\x94 requires the HLE scheduler (rewind longjmp)\n");
        return;
    }
    read_settings();
    s_ctx = context;
    s_bios = bios_checksum;
    s_entry = entry_pc;
    s_mash_state = s_set.mash_seed;
    s_mash_word = 0xFFFF;
    s_mash_hold = 0;
    s_mash_boundary = -1;
    s_mash_edges = 0;
    s_phase = 1;
    s_next_window = SELFCHECK_FIRST_WINDOW;
    // A negative value means the switch is still undecided, so the environment is asked. When it
    // would turn idle skipping on, the value is fixed at 0 before anything acts on it.
    if (g_idle_skip_enabled > 0 || (g_idle_skip_enabled < 0 && env_switch_on(EnvSwitchId::PSX_IDLE_SKIP))) {
        g_idle_skip_enabled = 0;
        std::printf("krovaneth: selfcheck \xE2\x80\x94 idle_skip forced off\n");
    }
    std::printf("krovaneth: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
                s_set.interval, s_set.span, s_set.fault, s_set.prime, s_set.mash, s_set.mash_rate, s_set.mash_seed);
}

// Puts a recorded frame's input back into the serial pads. The caller does this before taking
// digests and in warm-up passes too, so each pass hands the following frame the same input.
static void replay_pads(const SelfcheckFrame& f) {
    for (uint32_t pad = 0; pad < SELFCHECK_PADS; pad++) {
        const SelfcheckPad& p = f.pads[pad];
        if (!p.valid) continue;
        if (sio_pad_on_multitap(int(pad))) sio_set_pad_config_capable(int(pad), 0);
        sio_set_pad_state_slot(int(pad), p.buttons);
        sio_set_pad_sticks(int(pad), p.axis[0], p.axis[1], p.axis[2], p.axis[3]);
        sio_request_pad_type(int(pad), p.analog);
    }
}

// The warm count alone decides the verdict; cold mismatches and restore drift are printed as
// information. The ratio after PASS counts matching frames, so 32/32 is complete agreement, while
// the one after FAIL counts mismatched frames.
static void report(void) {
    const uint32_t span = s_set.span;
    char drift[PART_NAMES_CAP + 64];
    if (s_drift)
        std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s_drift, span, s_drift_idx,
                      s_drift_parts);
    else
        std::snprintf(drift, sizeof drift, "restore-drift 0/%u", span);
    if (s_warm) {
        s_failed++;
        std::printf("krovaneth: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; "
                    "cold(#1vs#2) mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)",
                    s_window_no, s_warm, span, s_warm_idx, s_cold, span, s_cold_idx, drift, s_passed, s_failed);
    } else {
        s_passed++;
        std::printf("krovaneth: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; "
                    "%s (pass=%u fail=%u)",
                    s_window_no, span, span, s_cold, span, drift, s_passed, s_failed);
    }
    if (s_set.mash) std::printf(" mash_edges=%u", s_mash_edges);
    std::printf("\n");
    to_waiting();
}

// One re-simulated frame of a pass: compare, keep, and at the span's end reload or report.
static void replay_frame_end(void) {
    // Kept in a local because the counter is raised before the end of the function, while the
    // comparisons and tables need this frame's own index.
    const uint32_t idx = s_replay_idx;
    replay_pads(s_rec[idx]);
    SelfcheckFrame cur{};
    std::memcpy(cur.pads, s_rec[idx].pads, sizeof cur.pads);
    frame_digests(s_ctx, cur.d);
    const uint32_t span = s_set.span;
    if (s_warming) {
        if (++s_replay_idx < span) return;
        // With prime at 2, the first completed pass leaves 1 and schedules another warm-up; the
        // second leaves 0 and clears the flag, so the next load starts pass 1. Warm-up digests are
        // dropped uncompared.
        if (--s_prime_left == 0) {
            std::printf("krovaneth: selfcheck win#%u ambient-prime done \xE2\x80\x94 starting counted resims\n",
                        s_window_no);
            s_warming = 0;
            s_pass = 0;
        } else {
            std::printf("krovaneth: selfcheck win#%u ambient-prime pass done (%u left)\n", s_window_no, s_prime_left);
        }
        schedule_load();
        return;
    }
    char parts[PART_NAMES_CAP];
    if (s_pass == 1) {
        s_r1[idx] = cur;
        std::memcpy(s_r1_gpr[idx], s_ctx->gpr, sizeof s_r1_gpr[idx]);
        s_r1_cyc[idx] = psx_get_cycle_count();
        s_r1_csv[idx] = interrupts_get_cycles_since_vblank();
        s_r1_pc[idx] = s_ctx->pc;
        // The counter is raised just for a frame that differs, and its old value 0 marks the first
        // one, whose index and part names are kept for the report.
        if (psx_selfcheck_part_diff(cur.d, s_rec[idx].d, parts, sizeof parts) > 0 && s_drift++ == 0) {
            s_drift_idx = idx;
            std::memcpy(s_drift_parts, parts, sizeof parts);
        }
    } else if (s_pass == 2) {
        // This block reads the tables of pass 1, so it has to run before they are overwritten
        // below.
        if (psx_selfcheck_part_diff(cur.d, s_r1[idx].d, parts, sizeof parts) > 0 && s_cold++ == 0) {
            s_cold_idx = idx;
            std::printf("krovaneth: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", s_window_no, idx, parts,
                        s_r1_pc[idx], s_ctx->pc);
            char label[48];
            std::snprintf(label, sizeof label, "win#%u cold idx=%u", s_window_no, idx);
            gpr_diff(label, s_r1_gpr[idx], s_ctx->gpr);
            interrupts_log_last_vblank_irqctx("selfcheck cold");
        }
        // Replaced whether or not the frame matched. A cold difference therefore does not carry
        // over into the warm comparison, which sees pass 2 against pass 3.
        s_r1[idx] = cur;
        std::memcpy(s_r1_gpr[idx], s_ctx->gpr, sizeof s_r1_gpr[idx]);
        s_r1_cyc[idx] = psx_get_cycle_count();
        s_r1_csv[idx] = interrupts_get_cycles_since_vblank();
        s_r1_pc[idx] = s_ctx->pc;
    } else {
        if (psx_selfcheck_part_diff(cur.d, s_r1[idx].d, parts, sizeof parts) > 0) {
            // Each differing frame gets its own line, but the register list and the interrupt log
            // are printed for the first one, since later frames often just inherit its difference.
            const bool first = s_warm++ == 0;
            if (first) s_warm_idx = idx;
            const uint64_t cyc = psx_get_cycle_count();
            const SelfcheckFrame& ref = s_r1[idx];
            std::printf("krovaneth: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x "
                        "cpu=%08x/%08x clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu "
                        "d_cyc=%lld csv=%u/%u host_f=%llu raw_pc=%08x/%08x\n",
                        s_window_no, idx, parts, ref.d[D_CORE], cur.d[D_CORE], ref.d[D_RAM], cur.d[D_RAM],
                        ref.d[D_CPU], cur.d[D_CPU], ref.d[D_CLK], cur.d[D_CLK], ref.d[D_AV], cur.d[D_AV],
                        ref.d[D_CD], cur.d[D_CD], ref.d[D_SIO0 + 3], cur.d[D_SIO0 + 3],
                        static_cast<unsigned long long>(s_r1_cyc[idx]), static_cast<unsigned long long>(cyc),
                        static_cast<long long>(cyc - s_r1_cyc[idx]), s_r1_csv[idx],
                        interrupts_get_cycles_since_vblank(), static_cast<unsigned long long>(s_frame_count),
                        s_r1_pc[idx], s_ctx->pc);
            if (first) {
                char label[48];
                std::snprintf(label, sizeof label, "win#%u idx=%u", s_window_no, idx);
                gpr_diff(label, s_r1_gpr[idx], s_ctx->gpr);
                interrupts_log_last_vblank_irqctx("selfcheck warm");
            }
        }
    }
    if (++s_replay_idx < span) return;
    if (s_pass == 1 && s_set.fault) {
        // Alters the reference that pass 2 compares with: for a span of 32, frame 16 then counts
        // as a cold mismatch. Pass 2 replaces the record afterwards, so pass 3 is judged against
        // unaltered digests.
        s_r1[span / 2].d[D_RAM] ^= 1u;
        std::printf("krovaneth: selfcheck win#%u fault injected idx=%u\n", s_window_no, span / 2);
    }
    if (s_pass < 3)
        schedule_load();
    else
        report();
}

// Runs once per host frame and advances the counter before the phase is handled, so b is the frame
// that just ended and s_boundary the one about to begin.
void psx_selfcheck_finish_frame(int multitap_pending) {
    if (s_phase == 0) return;
    // Tested before the phases so that netplay ends a window at any stage. Blob and freeze are
    // released here because phase 0 skips later clean-up at the frame end.
    if (g_machine_hooks->netplay_active()) {
        std::printf("krovaneth: selfcheck off (netplay active)\n");
        free_snapshot();
        overlay_loader_set_load_freeze(0);
        s_load_after_present = 0;
        s_warming = 0;
        s_phase = 0;
        return;
    }
    if (s_phase == 5) psx_scheduler_top_level_resume_clear();
    const uint32_t b = s_boundary;
    s_boundary = b + 1;
    switch (s_phase) {
    case 1:
        // A refused frame leaves s_next_window alone, so the conditions are tried again at each
        // following frame end and the window opens as soon as they all hold.
        if (s_boundary < s_next_window || multitap_pending || !g_fntrace_game_started || gpu_display_is_depth24() ||
            savestate_pending())
            return;
        s_window_no++;
        std::memset(s_staged, 0, sizeof s_staged);
        // Set before arming, so the set of loaded shards is already fixed when the snapshot is
        // taken.
        overlay_loader_set_load_freeze(1);
        s_phase = 2;
        s_arm_deadline = s_boundary + SELFCHECK_ARM_FRAMES;
        return;
    case 2:
        std::memset(s_staged, 0, sizeof s_staged);
        // Opened at frame 900, the deadline is 910 and the window is given up when the counter
        // reaches 911.
        if (s_boundary > s_arm_deadline) abort_window("no BB-edge save opportunity");
        return;
    case 3: {
        if (savestate_pending()) {
            abort_window("user savestate during record");
            return;
        }
        // A snapshot at frame 905 with a span of 32 records frames 905 to 936 as 0 to 31; the load
        // is scheduled when the counter reaches 937.
        const uint32_t k = b - s_snap_boundary;
        if (k < s_set.span && s_ctx) {
            std::memcpy(s_rec[k].pads, s_staged, sizeof s_staged);
            frame_digests(s_ctx, s_rec[k].d);
        }
        std::memset(s_staged, 0, sizeof s_staged);
        if (s_boundary - s_snap_boundary >= s_set.span) {
            s_pass = 0;
            s_prime_left = s_set.prime;
            // With prime at 0 the warm-up is skipped and the first load already starts counted
            // pass 1.
            s_warming = s_set.prime > 0;
            schedule_load();
        }
        return;
    }
    case 4:
        if (s_boundary > s_arm_deadline) abort_window("no BB-edge load opportunity");
        return;
    case 5:
        if (savestate_pending()) {
            abort_window("user savestate during replay");
            return;
        }
        // Keeps the replay index inside the tables before the frame is handled; a normal span end
        // has already left phase 5.
        if (s_replay_idx >= s_set.span) {
            to_waiting();
            return;
        }
        if (s_ctx) replay_frame_end();
        return;
    default:
        return;
    }
}

/* ---------------------------------------------------------------------------------------------
 * Snapshot and load
 * ------------------------------------------------------------------------------------------- */

static bool usable_pc(uint32_t pc) {
    // Refuses zero, misaligned addresses and the processor's exception vectors, where execution
    // would resume inside exception entry and not in the interrupted code.
    if (pc == 0 || (pc & 3) != 0 || pc == 0x80000000u || pc == 0x80000080u || pc == 0xBFC00180u) return false;
    // Dropping the segment bits lets both cached and uncached RAM addresses pass: 0x80010000
    // becomes 0x00010000 and is in range, while 0x80000500 falls in the first 4 KB and is refused.
    // ROM is accepted at its 0xBFC addresses.
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if ((pc >> 20) != 0xBFC && !(phys >= 0x1000 && phys <= 0x1FFFFF)) return false;
    return psx_is_dispatchable(pc) != 0;
}

static void take_snapshot(GuestCpuContext* ctx, uint32_t hint_pc) {
    // In order of preference: the first usable one wins, and the log adds "(picked)" when it is
    // not the check point's own address.
    const uint32_t candidates[5] = {hint_pc, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), ctx->gpr[31],
                                    ctx->pc};
    uint32_t pc = 0;
    for (uint32_t c : candidates)
        if (usable_pc(c)) {
            pc = c;
            break;
        }
    if (pc == 0) return;  // the arm deadline may abort later
    // The chosen PC goes into a copy, so the live context keeps its own and the recording runs on
    // undisturbed.
    GuestCpuContext copy = *ctx;
    copy.pc = pc;
    free_snapshot();
    if (!boot_state_save_buffer_raw(&copy, s_bios, s_entry, &s_blob, &s_blob_size)) {
        // Cleared so that the clean-up in abort_window does not free a pointer left by the failed
        // save.
        s_blob = nullptr;
        abort_window("snap save failed");
        return;
    }
    s_snap_boundary = s_boundary;
    s_snap_csv = interrupts_get_cycles_since_vblank();
    s_snap_host_f = s_frame_count;
    s_phase = 3;
    std::printf("krovaneth: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
                s_window_no, s_snap_boundary, pc, size_t(s_blob_size), s_set.span, s_snap_csv,
                static_cast<unsigned long long>(s_snap_host_f), pc != hint_pc ? " (picked)" : "");
}

// Restores the machine and jumps to its PC. It returns to its caller when the load fails;
// otherwise the phase, pass and index must be set before the jump, as nothing after it runs.
static void load_snapshot(GuestCpuContext* ctx, const char* via) {
    s_load_after_present = 0;
    std::printf("krovaneth: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x "
                "irq_chk_pc=%08x irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu "
                "ls_sup=%d ls_mode=%d idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
                s_window_no, s_warming ? 0 : int(s_pass + 1), via, 0u, psx_compiled_irq_resume_pc(),
                psx_last_irq_check_pc(), static_cast<unsigned long long>(psx_last_irq_check_cycle()),
                static_cast<unsigned long long>(psx_interrupt_total_checks()), psx_interrupt_fast_maintenance(), 0u,
                static_cast<unsigned long long>(g_guest_store_count),
                static_cast<unsigned long long>(psx_irqctx_seq()), 0, 0, psx_idle_skip_is_enabled(),
                int(overlay_loader_loaded_path_count()), 0u, 0ull, 0ull);
    if (!boot_state_load_buffer(s_blob, s_blob_size, s_bios, s_entry, ctx)) {
        abort_window("snap load failed");
        return;
    }
    psx_cycles_resync_after_restore(ctx);
    interrupts_resync_after_restore();
    // Placed after the resync so that the value taken at the snapshot is the one that stands when
    // the replay begins.
    interrupts_set_cycles_since_vblank(s_snap_csv);
    // The host frame counter goes back as well, so each pass sees the same frame numbers as the
    // recording.
    s_frame_count = s_snap_host_f;
    g_state_frontend_hooks->clear_lazy_miss();
    spu_cd_audio_reset();
    g_state_frontend_hooks->on_rb_snap_loaded();
    gpu_vblank_release_present_flush_guard();
    gpu_vblank_clear_deferred_present();
    s_replay_idx = 0;
    if (s_warming) {
        s_phase = 5;
        std::printf("krovaneth: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s_window_no, ctx->pc,
                    s_set.span, via);
        // The jump also keeps warm-up passes from reaching the pass counter below, so they are not
        // taken for counted ones.
        psx_scheduler_resume_at(ctx->pc);
    }
    if (s_pass == 0) {
        s_drift = s_drift_idx = s_cold = s_cold_idx = s_warm = s_warm_idx = 0;
        s_drift_parts[0] = '\0';
    }
    // Raised at the load, so s_pass names the running pass from 1 to 3 during its replay.
    s_pass++;
    s_phase = 5;
    SelfcheckFrame post{};
    frame_digests(ctx, post.d);
    const uint64_t cyc = psx_get_cycle_count();
    const int ovl = int(overlay_loader_loaded_path_count()), freeze = overlay_loader_load_frozen();
    if (s_pass == 1) {
        // Passes 2 and 3 are compared with this state right after their loads. A mismatch there
        // points at the restore itself, before any frame has been re-simulated.
        s_post = post;
        std::memcpy(s_post_gpr, ctx->gpr, sizeof s_post_gpr);
        s_post_pc = ctx->pc;
        s_post_cyc = cyc;
        s_post_host_f = s_frame_count;
        std::printf("krovaneth: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x "
                    "cpu=%08x clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
                    s_window_no, ctx->pc, s_set.span, post.d[D_CORE], post.d[D_RAM], post.d[D_CPU], post.d[D_CLK],
                    static_cast<unsigned long long>(cyc), static_cast<unsigned long long>(s_frame_count), ovl, freeze);
    } else {
        char parts[PART_NAMES_CAP];
        const int n = psx_selfcheck_part_diff(s_post.d, post.d, parts, sizeof parts);
        std::printf("krovaneth: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s "
                    "core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu "
                    "ovl=%d freeze=%d\n",
                    s_window_no, int(s_pass), ctx->pc, s_set.span, n ? "MISMATCH" : "MATCH", n ? parts : "-",
                    s_post.d[D_CORE], post.d[D_CORE], s_post.d[D_RAM], post.d[D_RAM], s_post.d[D_CPU], post.d[D_CPU],
                    s_post.d[D_CLK], post.d[D_CLK], static_cast<unsigned long long>(s_post_cyc),
                    static_cast<unsigned long long>(cyc), static_cast<unsigned long long>(s_post_host_f),
                    static_cast<unsigned long long>(s_frame_count), ovl, freeze);
        char label[40];
        if (n) {
            std::snprintf(label, sizeof label, "win#%u post_load", s_window_no);
            gpr_diff(label, s_post_gpr, ctx->gpr);
        } else if (std::memcmp(s_post_gpr, ctx->gpr, sizeof s_post_gpr) != 0) {
            std::snprintf(label, sizeof label, "win#%u post_load_gpr", s_window_no);
            gpr_diff(label, s_post_gpr, ctx->gpr);
        }
        // Needs its own test because the digests are taken with the PC cleared.
        if (ctx->pc != s_post_pc)
            std::printf("krovaneth: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s_window_no, s_post_pc, ctx->pc);
    }
    psx_scheduler_resume_at(ctx->pc);
}

// Does nothing unless a frame end has scheduled a load, so the present path may call it on any
// frame. After an abort it returns and the run goes on from the current state.
void psx_selfcheck_flush_load(void) {
    if (s_phase != 4 || !s_load_after_present) return;
    if (!s_blob) {
        abort_window("no snap blob");
        return;
    }
    if (!s_ctx) {
        abort_window("load with null cpu");
        return;
    }
    load_snapshot(s_ctx, "present");
}

void psx_selfcheck_poll(GuestCpuContext* context, uint32_t check_pc) {
    if (s_phase == 2) {
        // Netplay is tested here too because it may start between two frame ends. Without a usable
        // PC the phase stays 2 and the next check point tries again.
        if (context && !g_machine_hooks->netplay_active()) take_snapshot(context, check_pc);
        return;
    }
    if (s_phase != 4 || s_load_after_present) return;
    if (!s_blob) {
        abort_window("no snap blob");
        return;
    }
    if (context) load_snapshot(context, "poll");
}

void psx_selfcheck_reset_for_test(void) {
    free_snapshot();
    // The freeze is set from phase 2 onwards, so it is lifted just when a window was open.
    if (s_phase >= 2) overlay_loader_set_load_freeze(0);
    s_set = PsxSelfcheckSettings{};
    s_phase = 0;
    s_ctx = nullptr;
    s_boundary = s_next_window = s_arm_deadline = s_window_no = s_replay_idx = s_pass = 0;
    s_warming = s_load_after_present = 0;
    s_passed = s_failed = 0;
    s_mash_state = s_mash_hold = s_mash_edges = 0;
    s_mash_word = 0xFFFF;
    s_mash_boundary = -1;
}
