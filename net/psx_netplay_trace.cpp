// Netplay input and media traces: the pad edge lines, the pad trace with its Start verdicts, the
// Start-bisection and Start-consumer logs and the per-tick CD-ROM/MDEC line. All print to stderr,
// all are latched switches, and none changes what the machine sees.
//
// The pad trace keeps the last word seen at each step of the input path (capture, live sample,
// staged sample, tip sample, each seat's SIO apply and invented input); a step prints when its
// word changes. The Start verdicts tell a real double press from the path's own echoes: a press
// right after a release is a bounce, a press applied D ticks after it was staged is the delay.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "audio_input/sio.h"
#include "base/cycle_clock.h"
#include "base/env_switch.h"
#include "core/interrupts.h"
#include "disc/cdrom.h"
#include "disc/cdrom_xa.h"
#include "disc/mdec.h"
#include "gpu/gpu.h"
#include "net/psx_netplay_diag.h"
#include "net/psx_netplay_state.h"
#include "state/netplay_state_digest.h"
#include "state/np_sched.h"
#include "state/psx_netplay_rb.h"

// Compares each new pad word with the one s_pt remembers for that step of the input path, prints a
// line when they differ and stores the new word. Capture, staged and live samples also go through
// start_verdicts, which share one remembered release; the staged press noted there is matched
// later, when trace_local_sio sees the word applied. An SIO apply ends in the Start consumer log,
// which has its own memory per seat. After a snapshot load np_pad_continuity_after_snap_load has
// to reseed these memories, because they still describe the timeline that was left.
enum : uint16_t { PAD_START = 0x0008, PAD_IDLE = 0xFFFF };
// The two gaps are in ticks and both inclusive. CONSUMER_SEATS sizes the pad trace arrays as well
// as the consumer log's, so the seat checks below guard both. STATUS_CAP is the size every buffer
// handed to status_suffix must have; its longest text, with a ten-digit negative D, is 42
// characters.
enum : uint32_t {
    PULSE_GAP_MAX = 2,
    MULTIPRESS_GAP_MAX = 60,
    APPLY_REPEAT_MAX = 255,
    CONSUMER_SEATS = 5,
    STATUS_CAP = 96,
};

// Whole seconds and the nanosecond rest are joined in 64 bits: 12 s and 345678901 ns give 12345.
// The clock has an arbitrary origin, so only differences between two values mean anything.
static uint64_t monotonic_ms(void) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}
static uint64_t (*s_clock)(void) = monotonic_ms;

// A null clock puts the real one back, so s_clock can be called without a check.
void np_trace_set_clock_for_test(uint64_t (*clock)(void)) { s_clock = clock ? clock : monotonic_ms; }

// Keeps the low 32 bits, which wrap after about 49.7 days. In spite of the name this is the
// monotonic clock, not the time of day.
static uint32_t wall_ms(void) { return uint32_t(s_clock()); }

static bool start_down(uint16_t buttons) { return !(buttons & PAD_START); }

// " START↓" / " START↑" for a word change (active low: a cleared bit is pressed).
static const char* start_press_tag(uint16_t from, uint16_t to) {
    // Both words are needed: a Start held from fff7 to fff7 yields the empty string, which the
    // callers can print directly with %s.
    return start_down(to) && !start_down(from) ? " START\xE2\x86\x93" : "";
}
static const char* start_release_tag(uint16_t from, uint16_t to) {
    return !start_down(to) && start_down(from) ? " START\xE2\x86\x91" : "";
}

// "tip_hold=%d resim=%d episode=%d D=%d"; the rollback flags are 0 outside rollback mode.
static const char* status_suffix(char* buf) {
    // The flag stands first in each && below, so the rollback layer is not asked at all outside
    // rollback mode.
    const bool rb = g_np.rollback != 0;
    std::snprintf(buf, STATUS_CAP, "tip_hold=%d resim=%d episode=%d D=%d", rb && psx_netplay_rb_tip_holding() ? 1 : 0,
                  rb && psx_netplay_rb_is_resimulating() ? 1 : 0, rb && psx_netplay_rb_active() ? 1 : 0,
                  int(g_np.input_delay));
    // Returning the caller's buffer lets the call sit among the fprintf arguments; the text lasts
    // only as long as that buffer.
    return buf;
}

/* ---------------------------------------------------------------------------------------------
 * Switches
 * ------------------------------------------------------------------------------------------- */

static int32_t s_pad_trace = -1, s_pad_log = -1;
// The -1 is the same "not read yet" mark that pad_trace_on and pad_log_on test for, so the two
// must stay in step.
static EnvSwitchCopy s_pad_trace_copy{&s_pad_trace, -1};
static EnvSwitchCopy s_pad_log_copy{&s_pad_log, -1};

// Only the text "1" counts; unset, "10", "01" or "true" all leave the switch off.
static bool exactly_one(EnvSwitchId id) {
    const char* v = env_text(id);
    return v && v[0] == '1' && v[1] == '\0';
}

static bool pad_trace_on(void) {
    // A negative latch means the environment has not been asked. The first call stores 0 or 1, so
    // later calls skip the lookup and the banner is not printed again.
    if (s_pad_trace < 0) {
        s_pad_trace = exactly_one(EnvSwitchId::PSX_RB_PAD_TRACE);
        if (s_pad_trace)
            std::fprintf(stderr, "krovaneth: rb pad-trace ON (PSX_RB_PAD_TRACE=1 \xE2\x80\x94 dev/stage/tip/sio + "
                                 "VERDICT tags for Start doubles)\n");
    }
    return s_pad_trace != 0;
}

static bool pad_log_on(void) {
    if (s_pad_log < 0) {
        s_pad_log = exactly_one(EnvSwitchId::PSX_RB_PAD_LOG);
        if (s_pad_log)
            std::fprintf(stderr, "krovaneth: rb pad-log ON (PSX_RB_PAD_LOG=1 \xE2\x80\x94 local edges + SIO apply; "
                                 "Start = bit3 \xE2\x86\x92 buttons=fff7)\n");
    }
    return s_pad_log != 0;
}

static bool edges_on(void) {
    // Asked before the || on purpose: with the trace on, the short circuit would skip pad_log_on,
    // leaving its switch unread and its banner unprinted.
    const bool log = pad_log_on();
    return pad_trace_on() || log;
}

// Answers 1 when either switch is on, not just the pad log's.
int psx_netplay_pad_log_enabled(void) { return edges_on() ? 1 : 0; }

/* ---------------------------------------------------------------------------------------------
 * Pad trace memories
 * ------------------------------------------------------------------------------------------- */

struct PadTrace {
    uint16_t dev, live, local, tip;
    // Compared along with the word, so a change of this flag alone still prints a capture line.
    int32_t dev_sdl_start;
    uint16_t sio[CONSUMER_SEATS], invent[CONSUMER_SEATS];
    uint32_t sio_tick[CONSUMER_SEATS];
    // Applies of one word within one tick, counted for the local seat while the trace is on; stops
    // at APPLY_REPEAT_MAX.
    uint32_t sio_repeat[CONSUMER_SEATS];
    int32_t sio_seen[CONSUMER_SEATS];
    // One release for all three sources, valid until the next press from any of them uses it up.
    int32_t release_valid;
    uint32_t release_tick;
    // Set only by a staged press and kept until the next one or a reset, so that the apply D ticks
    // later can find it.
    int32_t stage_press_valid;
    uint32_t stage_press_tick;
};
static PadTrace s_pt;

void psx_netplay_pad_trace_reset(void) {
    s_pt = PadTrace{};
    // The words are active low, so the zeros left by the line above would read as every button
    // held, and the first real sample as a mass release.
    s_pt.dev = s_pt.live = s_pt.local = s_pt.tip = PAD_IDLE;
    for (uint32_t i = 0; i < CONSUMER_SEATS; i++) s_pt.sio[i] = s_pt.invent[i] = PAD_IDLE;
}

struct PadTraceInit {
    // Runs during static initialisation, so the words are already idle before any sample arrives,
    // without an explicit start call.
    PadTraceInit() { psx_netplay_pad_trace_reset(); }
};
static PadTraceInit s_pt_init;

static void edge_line(const char* source, int slot, uint32_t tick, uint16_t from, uint16_t to) {
    if (from == to || !edges_on()) return;
    // Active low: a press is a bit that was set and is now clear. From ffff to fff7 gives
    // press=0008 and release=0000.
    const uint16_t press = uint16_t(from & ~to), release = uint16_t(to & ~from);
    std::fprintf(stderr, "krovaneth: rb pad-edge %s slot=%d sim=%u buttons=%04x\xE2\x86\x92%04x press=%04x release=%04x%s%s\n",
                 source, slot, tick, from, to, press, release, start_press_tag(from, to), start_release_tag(from, to));
}

// The Start verdicts of the capture, staged and live samples.
static void start_verdicts(const char* src, uint32_t tick, uint16_t from, uint16_t to) {
    char status[STATUS_CAP];
    if (start_down(to) && !start_down(from)) {
        if (s_pt.release_valid) {
            // Released at tick 100: a press at 102 has gap 2 and is a pulse, one at 130 has gap 30
            // and is a multipress, one at 161 has gap 61 and prints nothing. A press at a tick
            // before the release, as a rollback can bring, wraps to a huge gap and is silent too.
            const uint32_t gap = tick - s_pt.release_tick;
            if (gap <= PULSE_GAP_MAX)
                std::fprintf(stderr, "krovaneth: rb pad-trace VERDICT pulse src=%s sim=%u gap_after_up=%u "
                                     "(bounce/debounce hole \xE2\x89\xA4" "2) %s\n",
                             src, tick, gap, status_suffix(status));
            else if (gap <= MULTIPRESS_GAP_MAX)
                std::fprintf(stderr, "krovaneth: rb pad-trace VERDICT multipress src=%s sim=%u gap_after_up=%u "
                                     "(capture saw multiple Start periods) %s\n",
                             src, tick, gap, status_suffix(status));
            // Cleared even when no verdict was printed, so one release is weighed against one
            // press at most.
            s_pt.release_valid = 0;
        }
        // Only the staged word is what the delay carries to the SIO, so captures and live samples
        // leave this memory alone. The tag must match the one np_trace_stage passes.
        if (std::strcmp(src, "local") == 0) {
            s_pt.stage_press_valid = 1;
            s_pt.stage_press_tick = tick;
        }
    } else if (!start_down(to) && start_down(from)) {
        s_pt.release_valid = 1;
        s_pt.release_tick = tick;
    }
}

void psx_netplay_pad_trace_dev(int card, int fallback, int sdl_start, uint16_t buttons) {
    // With netplay or the trace off the memory is left as it is, unlike the steps below, which
    // store their word whatever the switches say.
    if (!np_active() || !pad_trace_on()) return;
    const uint16_t from = s_pt.dev;
    // Reduced to 0 or 1, so that two different nonzero values do not count as a change.
    const int sdl = sdl_start ? 1 : 0;
    if (from == buttons && s_pt.dev_sdl_start == sdl) return;
    const uint32_t tick = np_tick();
    char status[STATUS_CAP];
    std::fprintf(stderr, "krovaneth: rb pad-trace dev sim=%u ms=%u card=%d fallback=%d sdl_start=%d start_bit=%d "
                         "buttons=%04x\xE2\x86\x92%04x%s%s %s\n",
                 tick, wall_ms(), card, fallback ? 1 : 0, sdl, start_down(buttons) ? 1 : 0, from, buttons,
                 start_press_tag(from, buttons), start_release_tag(from, buttons), status_suffix(status));
    s_pt.dev = buttons;
    s_pt.dev_sdl_start = sdl;
    start_verdicts("dev", tick, from, buttons);
}

void np_trace_stage(uint32_t tick, uint16_t buttons, int staged) {
    const bool trace = pad_trace_on();
    char status[STATUS_CAP];
    // Old words are copied out and the memories updated before any early return, so the next
    // comparison starts from this sample even when nothing is printed.
    const uint16_t live_from = s_pt.live;
    s_pt.live = buttons;
    if (staged) {
        const uint16_t from = s_pt.local;
        s_pt.local = buttons;
        if (from == buttons) return;
        if (trace)
            std::fprintf(stderr, "krovaneth: rb pad-trace stage sim=%u buttons=%04x\xE2\x86\x92%04x latch=new%s%s %s\n",
                         tick, from, buttons, start_press_tag(from, buttons), start_release_tag(from, buttons),
                         status_suffix(status));
        // Outside the trace check because edge_line tests its own switches and must also print
        // with only the pad log on.
        edge_line("local", g_np.local_slot, tick, from, buttons);
        if (trace) start_verdicts("local", tick, from, buttons);
        return;
    }
    // Reached when the sample was not staged: it moves the live memory alone, and s_pt.local keeps
    // the word that was really staged.
    if (live_from == buttons || !trace) return;
    std::fprintf(stderr, "krovaneth: rb pad-trace live-only sim=%u (latched) buttons=%04x\xE2\x86\x92%04x%s%s %s\n", tick,
                 live_from, buttons, start_press_tag(live_from, buttons), start_release_tag(live_from, buttons),
                 status_suffix(status));
    start_verdicts("live", tick, live_from, buttons);
}

void np_trace_tip_produce(uint32_t tick, uint32_t wire, uint16_t buttons) {
    const uint16_t from = s_pt.tip;
    s_pt.tip = buttons;
    if (from == buttons || !pad_trace_on()) return;
    char status[STATUS_CAP];
    std::fprintf(stderr, "krovaneth: rb pad-trace tip-produce sim=%u wire=%u buttons=%04x\xE2\x86\x92%04x%s%s "
                         "path=replay/finish %s\n",
                 tick, wire, from, buttons, start_press_tag(from, buttons), start_release_tag(from, buttons),
                 status_suffix(status));
    // s_pt.local holds the last staged word. A tip going from ffff to fff7 while that word is ffff
    // has a Start nobody staged; with fff7 staged the press is accounted for.
    if (start_down(buttons) && !start_down(from) && !start_down(s_pt.local))
        std::fprintf(stderr, "krovaneth: rb pad-trace VERDICT tip_without_stage sim=%u (produce Start\xE2\x86\x93 with no "
                             "staged Start \xE2\x80\x94 \xC2\xA7" "58-class bypass) %s\n",
                     tick, status_suffix(status));
}

void np_trace_invent(int seat, uint32_t tick, uint16_t buttons) {
    if (seat < 0 || seat >= int(CONSUMER_SEATS)) return;
    const uint16_t from = s_pt.invent[seat];
    s_pt.invent[seat] = buttons;
    edge_line("invent", seat, tick, from, buttons);
}

static void trace_local_sio(int seat, uint32_t tick, uint16_t from, uint16_t buttons) {
    // Relies on the caller not having stored this apply yet: sio_tick and sio_seen still describe
    // the previous one.
    const bool same_tick = s_pt.sio_seen[seat] && s_pt.sio_tick[seat] == tick;
    if (same_tick && from == buttons) {
        // Applying fff7 three times in tick 50 counts 1, 2, 3; a new tick or another word starts
        // again at 1. Saturating keeps a long run from wrapping back to a small count.
        if (s_pt.sio_repeat[seat] < APPLY_REPEAT_MAX) s_pt.sio_repeat[seat]++;
    } else {
        s_pt.sio_repeat[seat] = 1;
    }
    // The same word in a new tick is the normal case and stays silent; a repeat within one tick
    // goes on, so that its count is printed.
    if (from == buttons && !same_tick) return;
    const uint32_t n = s_pt.sio_repeat[seat];
    char status[STATUS_CAP];
    std::fprintf(stderr, "krovaneth: rb pad-trace sio sim=%u slot=%d buttons=%04x\xE2\x86\x92%04x apply_n=%u%s%s %s\n", tick,
                 seat, from, buttons, n, start_press_tag(from, buttons), start_release_tag(from, buttons),
                 status_suffix(status));
    if (same_tick && n >= 2 && start_down(buttons))
        std::fprintf(stderr, "krovaneth: rb pad-trace VERDICT dup_sio slot=%d sim=%u apply_n=%u (same sim Start\xE2\x86\x93 "
                             "re-applied \xE2\x80\x94 \xC2\xA7" "63 class) %s\n",
                     seat, tick, n, status_suffix(status));
    // The tick comparison keeps the subtraction from wrapping when a replay applies a tick earlier
    // than the staged press.
    if (start_down(buttons) && !start_down(from) && s_pt.stage_press_valid && tick >= s_pt.stage_press_tick) {
        const uint32_t delta = tick - s_pt.stage_press_tick;
        // With D=2, a press staged at 100 and applied at 102 has delta 2 and is reported as one
        // press seen twice; delta 1 prints nothing.
        if (delta == 0 || delta == g_np.input_delay)
            std::fprintf(stderr, "krovaneth: rb pad-trace VERDICT sample_vs_apply stage_sim=%u sio_sim=%u delta=%u D=%d "
                                 "(real-delay pair \xE2\x80\x94 not a double press) %s\n",
                         s_pt.stage_press_tick, tick, delta, int(g_np.input_delay), status_suffix(status));
    }
}

void np_trace_sio_apply(int seat, uint32_t tick, uint16_t buttons) {
    if (seat < 0 || seat >= int(CONSUMER_SEATS)) return;
    const uint16_t from = s_pt.sio[seat];
    // Has to run before the three stores below, since it tells a repeat from a new apply by the
    // old word and tick.
    if (seat == g_np.local_slot && pad_trace_on()) trace_local_sio(seat, tick, from, buttons);
    edge_line("sio", seat, tick, from, buttons);
    s_pt.sio[seat] = buttons;
    s_pt.sio_tick[seat] = tick;
    s_pt.sio_seen[seat] = 1;
    // Called whatever the pad switches say; the consumer log has a switch of its own.
    psx_start_consumer_note(seat, tick, buttons);
}

/* ---------------------------------------------------------------------------------------------
 * Pad continuity after a rollback snapshot load
 * ------------------------------------------------------------------------------------------- */

// A snapshot load puts back the SIO pad words of its tick, which may lack a button the local
// player is holding now; the next apply would then see a release and a fresh press. The local
// seat's restored word keeps every button pressed in either (active low: AND), and the traces
// start over from the restored words, so that the load itself reads as no edge.
void np_pad_continuity_after_snap_load(void) {
    // Covers every seat, not just the local one. Clearing sio_seen makes the old sio_tick void, so
    // a replay of the same tick is not taken for a duplicate apply.
    for (int seat = 0; seat < int(CONSUMER_SEATS); seat++) {
        const int word = sio_get_pad_buttons_slot(seat);
        s_pt.sio[seat] = s_pt.invent[seat] = word < 0 ? uint16_t(PAD_IDLE) : uint16_t(word);
        s_pt.sio_repeat[seat] = 0;
        s_pt.sio_seen[seat] = 0;
    }
    int have_sample = 0;
    uint16_t sample = PAD_IDLE;
    // The staged sample wins over the live one; with neither, the restored SIO word is left
    // untouched.
    if (g_np.local_pad_valid) {
        sample = g_np.local_pad.buttons;
        have_sample = 1;
    } else if (g_np.live_pad_valid) {
        sample = g_np.live_pad.buttons;
        have_sample = 1;
    }
    const int seat = g_np.local_slot;
    const bool local_seat = seat >= 0 && seat < int(CONSUMER_SEATS);
    if (local_seat && have_sample) {
        const uint16_t seed = s_pt.sio[seat];
        // Sample fff7 over a restored ffff merges to fff7 and is written, so Start stays held.
        // Sample ffff over fff7 also merges to fff7, which the SIO already has, so nothing is
        // written. This step depends on no trace switch and must not be moved behind one.
        const uint16_t merged = uint16_t(sample & seed);
        if (merged != seed) sio_set_pad_state_slot(seat, merged);
        // Read back only for the line below, to show what the SIO really holds after the write.
        const int now = sio_get_pad_buttons_slot(seat);
        if (edges_on())
            std::fprintf(stderr, "krovaneth: rb snap-load pad continuity slot=%d sdl=%04x sample=%04x seed=%04x sio=%04x "
                                 "merged=%04x\n",
                         seat, s_pt.dev, sample, seed, now < 0 ? uint16_t(PAD_IDLE) : uint16_t(now), merged);
        psx_start_consumer_note(seat, np_tick(), merged);
    }
    // The sample path restarts from the player's own sample rather than the merged word, so the
    // next unchanged sample prints no edge.
    const uint16_t reset = local_seat && have_sample ? sample : uint16_t(PAD_IDLE);
    s_pt.dev = s_pt.live = s_pt.local = s_pt.tip = reset;
}

/* ---------------------------------------------------------------------------------------------
 * Start bisection and Start consumer logs
 * ------------------------------------------------------------------------------------------- */

static uint32_t s_bisect_n;
// The first counts offline frames, the second numbers the printed consumer lines.
static uint32_t s_consumer_frame, s_consumer_n;
// The tick and start fields mean nothing until seen is set.
struct ConsumerSeat {
    int32_t seen;
    uint32_t tick;
    int32_t start;
};
static ConsumerSeat s_consumer[CONSUMER_SEATS];

static const char* mode_text(void) { return np_active() ? "online" : "offline"; }

// A negative value means the caller has no reading for that stage.
static const char* start_state(int v) { return v < 0 ? "na" : v ? "1" : "0"; }

void psx_start_bisect_log(const char* path, uint32_t tick, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim) {
    // Checked before the counter moves, so the printed numbers have no gaps.
    if (!psx_start_bisect_enabled()) return;
    std::fprintf(stderr, "krovaneth: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s "
                         "latch=%d tip_hold=%d resim=%d\n",
                 ++s_bisect_n, mode_text(), path && path[0] ? path : "?", wall_ms(), tick, start_state(sdl),
                 start_state(cap), start_state(deb), start_state(sio), latch ? 1 : 0, tip_hold ? 1 : 0, resim ? 1 : 0);
}

// Counts only while the log is on, starting at 1, so 0 tells the caller that it is off.
uint32_t psx_start_consumer_offline_frame(void) { return psx_start_consumer_enabled() ? ++s_consumer_frame : 0; }

void psx_start_consumer_note(int seat, uint32_t tick, uint16_t buttons) {
    if (seat < 0 || seat >= int(CONSUMER_SEATS) || !psx_start_consumer_enabled()) return;
    ConsumerSeat& s = s_consumer[seat];
    const int start = start_down(buttons) ? 1 : 0;
    // Drops a repeat within one tick, but a press and release inside the same tick both print, and
    // so does the first note of each new tick even without a change.
    if (s.seen && s.tick == tick && s.start == start) return;
    // A seat's first note shows "-" even with Start down, as there is no earlier state to call it
    // an edge from.
    const char* edge = !s.seen || s.start == start ? "-" : start ? "\xE2\x86\x93" : "\xE2\x86\x91";
    std::fprintf(stderr, "krovaneth: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x "
                         "wall_ms=%u resim=%d\n",
                 ++s_consumer_n, mode_text(), tick, seat, start, edge, buttons, wall_ms(),
                 psx_netplay_is_resimulating() ? 1 : 0);
    s = ConsumerSeat{1, tick, start};
}

/* ---------------------------------------------------------------------------------------------
 * Per-tick CD-ROM/MDEC line
 * ------------------------------------------------------------------------------------------- */

static int64_t s_cd_traced = -1;  // last traced tick

void np_cd_bisect_frame_end(uint32_t tick) {
    // Only the last traced tick is remembered: the same tick twice in a row prints once, while a
    // replay that goes back over several ticks prints them again. The comparison is in 64 bits so
    // that the initial -1 equals no tick.
    if (!g_np.cpu || !np_cd_bisect_tick_in_window(tick) || int64_t(tick) == s_cd_traced) return;
    s_cd_traced = tick;
    GuestCpuContext copy;
    // The pc in the line comes from this copy; the digest parts below are taken from the live
    // context itself.
    psx_netplay_rb_cpu_for_present_digest(&copy, g_np.cpu);
    NetplayCoreDigestParts parts{};
    netplay_core_digest_parts(g_np.cpu, &parts);
    CdromDebugState cd{};
    cdrom_debug_snapshot(&cd);
    MdecDebugState mdec{};
    mdec_debug_get_state(&mdec);
    // A negative age is printed as 0, because the field is unsigned.
    const int64_t age = mdec_color_age_cycles();
    std::fprintf(stderr,
                 "krovaneth: rb cd-bisect sim=%u cyc=%llu csv=%u pc=%08x i_stat=%08x clk=%08x cd=%08x rd=%d reading=%d "
                 "present_d=%d pend=%d/%d pend_cmd=%02x div=%d lba=%d rMSF=%02d:%02d:%02d mode=%02x irq_f=%02x "
                 "irq_e=%02x sec_av=%d sec_pos=%d mdec_age=%llu mdec_busy=%u in=%u out=%u/%u depth24=%d xa=%d "
                 "fmv_pend=%d\n",
                 tick, static_cast<unsigned long long>(psx_get_cycle_count()), interrupts_get_cycles_since_vblank(),
                 copy.pc, cd.i_stat, parts.clocks, netplay_cdrom_digest(), cd.read_delay, int(cd.reading),
                 int(cd.cycles_to_irq_present), int(cd.pending_active), int(cd.cycles_to_pending), cd.pending_cmd,
                 cd.speed_divisor, cd.last_sector_lba, int(cd.read_min), int(cd.read_sec), int(cd.read_sect), cd.mode,
                 cd.irq_flag, cd.irq_enable, int(cd.read_slot_unread), int(cd.read_slot_pos),
                 static_cast<unsigned long long>(age < 0 ? 0 : age), mdec.busy, mdec.input_count, mdec.output_pos,
                 mdec.output_size, gpu_display_is_depth24() ? 1 : 0, cdrom_xa_stream_active() ? 1 : 0,
                 cdrom_fmv_stream_pending() ? 1 : 0);
}

// Puts the real clock back too, so a test must set its own clock after this call. The latched
// switches keep their values.
void np_trace_reset_for_test(void) {
    psx_netplay_pad_trace_reset();
    s_bisect_n = s_consumer_frame = s_consumer_n = 0;
    for (ConsumerSeat& s : s_consumer) s = ConsumerSeat{};
    s_cd_traced = -1;
    s_clock = monotonic_ms;
}
