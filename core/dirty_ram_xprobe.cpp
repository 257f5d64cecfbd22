// Call probe.
//
// State flows per host frame: the first note of a frame closes the previous frame into the
// summary ring; every note appends a detail entry. The watch list and the arming values come
// from the environment on first use unless a caller set them before.
#include "core/dirty_ram_xprobe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/diag_hooks.h"
#include "base/env_switch.h"
#include "base/frame_count.h"
#include "base/text_append.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"

// Records calls whose target is on a watch list and halts through the fatal diagnostic hook once a
// single frame sees too many of them. A note passes the watch filter, opens or continues a frame,
// fills a detail entry and only then tests the trip limit, so the tripping call is already in the
// ring at the halt. Both rings are written at a growing sequence number modulo their size, and the
// JSON report uses the same numbers to find the oldest surviving entry. The state is plain statics
// without locking, so notes, reports and resets must not overlap.
int32_t g_mixed_depth;
int32_t g_xprobe_frame_trip, g_xprobe_stk_kb, g_xprobe_warmup;
XprobeSummary g_xsum[XPROBE_SUMMARY_RING];
uint64_t g_xsum_seq;
XprobeDetail g_xdet[XPROBE_DETAIL_RING];
uint64_t g_xdet_seq;

static uint32_t s_xprobe_watch[XPROBE_WATCH_CAP];
static uint32_t s_xprobe_watch_count;
static bool s_watch_loaded, s_arming_loaded;
// Latch: once set, the limit is not tested again until dirty_ram_xprobe_arm or a reset clears it.
static int s_xprobe_tripped;
static uint32_t s_trip_frame;

// The running frame.
static uint32_t s_frame = 0xFFFFFFFF;
static uint32_t s_crossings, s_crossings_954, s_stack_kb_max;
static int32_t s_depth_max;
static uint64_t s_frame_cycle;
static uint64_t s_frame_first_detail;  // g_xdet_seq at the frame's first note; ~0: none
// Frame and cycle of the first counted note with a positive g_mixed_depth. Zero in the frame means
// not seen yet, and later frames do not overwrite it.
static uint32_t s_first_depth_frame;
static uint64_t s_first_depth_cycle;

// Kept in masked form, so it must be compared with a target whose top three bits are cleared.
static constexpr uint32_t kPc954 = 0x0001A954;
static constexpr uint64_t kNoDetail = ~0ull;

static bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

// Replaces the list. The loaded flag goes up first, so the environment can't override a caller's
// choice, even a null or empty text, which leaves the list empty and makes notes return early.
// Parsing ends at the first malformed token but keeps what came before: "0x8001A954, 256; zz 5"
// gives 0x0001A954 and 0x100.
void dirty_ram_xprobe_watch_set(const char* text) {
    s_watch_loaded = true;
    s_xprobe_watch_count = 0;
    if (!text) return;
    const char* p = text;
    while (*p && s_xprobe_watch_count < XPROBE_WATCH_CAP) {
        while (is_separator(*p)) p++;
        if (!*p) break;
        char* end = nullptr;
        // Base 0 takes 0x as hex, a leading 0 as octal and anything else as decimal.
        const unsigned long v = std::strtoul(p, &end, 0);
        // Rejects a token without digits (end == p) and one with trailing junk, such as "12x".
        if (end == p || (*end && !is_separator(*end))) break;
        // Dropping the top three bits makes the KUSEG, KSEG0 and KSEG1 views of one address equal.
        s_xprobe_watch[s_xprobe_watch_count++] = uint32_t(v) & 0x1FFFFFFF;
        p = end;
    }
}

static void load_watch_once(void) {
    if (s_watch_loaded) return;
    if (env_switch_set(EnvSwitchId::PSX_XPROBE_WATCH)) dirty_ram_xprobe_watch_set(env_text(EnvSwitchId::PSX_XPROBE_WATCH));
    s_watch_loaded = true;
}

int dirty_ram_xprobe_watch_get(uint32_t index, uint32_t* out) {
    load_watch_once();
    if (index >= s_xprobe_watch_count) return 0;
    if (out) *out = s_xprobe_watch[index];
    return 1;
}

uint32_t dirty_ram_xprobe_watch_count(void) {
    load_watch_once();
    return s_xprobe_watch_count;
}

// Masks the target as the list entries were masked, so 0x8001A954 and 0xA001A954 both match
// 0x0001A954. The list must be loaded before this is called.
static bool watched(uint32_t target) {
    const uint32_t p = target & 0x1FFFFFFF;
    for (uint32_t i = 0; i < s_xprobe_watch_count; i++)
        if (s_xprobe_watch[i] == p) return true;
    return false;
}

void dirty_ram_xprobe_arm(int32_t frame_trip, int32_t stk_kb, int32_t warmup) {
    s_arming_loaded = true;
    g_xprobe_frame_trip = frame_trip;
    g_xprobe_stk_kb = stk_kb;
    g_xprobe_warmup = warmup;
    s_xprobe_tripped = 0;
}

static void load_arming_once(void) {
    if (s_arming_loaded) return;
    s_arming_loaded = true;
    g_xprobe_frame_trip = int32_t(env_number(EnvSwitchId::PSX_XPROBE_FRAME_TRIP, g_xprobe_frame_trip));
    g_xprobe_stk_kb = int32_t(env_number(EnvSwitchId::PSX_XPROBE_STK_KB, g_xprobe_stk_kb));
    g_xprobe_warmup = int32_t(env_number(EnvSwitchId::PSX_XPROBE_WARMUP, g_xprobe_warmup));
}

// Skipped while no frame is open. The initialiser is positional, so its order must follow the
// fields of XprobeSummary. The cycle span runs from the frame's first note to this push, not to
// its last note.
static void push_summary(void) {
    if (s_frame == 0xFFFFFFFF) return;
    g_xsum[g_xsum_seq % XPROBE_SUMMARY_RING] = {s_frame, s_crossings, s_crossings_954, s_depth_max,
                                                 s_stack_kb_max, psx_get_cycle_count() - s_frame_cycle};
    g_xsum_seq++;
}

static void start_frame(uint32_t frame) {
    // Must come first: it reads the counters that the next lines clear.
    push_summary();
    s_frame = frame;
    s_crossings = s_crossings_954 = s_stack_kb_max = 0;
    s_depth_max = 0;
    g_mixed_depth = 0;
    s_frame_cycle = psx_get_cycle_count();
    s_frame_first_detail = kNoDetail;
}

// Called around a call, with phase 0 before it and another value after it. The note that opens a
// frame resets the counters without being counted, so five notes in one frame give four crossings.
void dirty_ram_xprobe_call_note(GuestCpuContext* ctx, uint32_t target, uint32_t return_pc, uint32_t phase) {
    load_watch_once();
    if (s_xprobe_watch_count == 0 || !watched(target)) return;
    const uint32_t frame = uint32_t(s_frame_count);
    if (frame != s_frame) {
        start_frame(frame);
    } else {
        s_crossings++;
        if ((target & 0x1FFFFFFF) == kPc954) s_crossings_954++;
        // The maximum starts at 0 for each frame, so a negative depth never shows in it.
        if (g_mixed_depth > s_depth_max) s_depth_max = g_mixed_depth;
        if (g_mixed_depth > 0 && s_first_depth_frame == 0) {
            s_first_depth_frame = frame;
            s_first_depth_cycle = psx_get_cycle_count();
        }
    }
    // Taken before the entry is written, so it is that entry's own sequence number and the report
    // can start from it.
    if (s_frame_first_detail == kNoDetail) s_frame_first_detail = g_xdet_seq;
    XprobeDetail& d = g_xdet[g_xdet_seq % XPROBE_DETAIL_RING];
    d.frame = frame;
    d.cycle = psx_get_cycle_count();
    d.return_pc = return_pc;
    d.target = target;
    // Phase 0 keeps the first argument register; other phases keep the return value register.
    d.value = phase == 0 ? ctx->gpr[REG_A0] : ctx->gpr[REG_V0];
    d.sp = ctx->gpr[REG_SP];
    d.ra = ctx->gpr[REG_RA];
    d.stack_kb = 0;
    d.istat = g_i_stat;
    d.imask = g_i_mask;
    // Clamped to 16 bits instead of wrapping: -3 is stored as 0 and 70000 as 65535.
    d.depth = g_mixed_depth < 0 ? 0 : g_mixed_depth > 0xFFFF ? 0xFFFF : uint16_t(g_mixed_depth);
    d.op = XPROBE_OP_RES;
    d.site = uint8_t(20 + phase);
    g_xdet_seq++;

    load_arming_once();
    // A limit of 0 or less disables the trip, and testing that before the cast keeps a negative
    // limit from turning into a huge unsigned one. With a limit of 3, the fifth note of a frame
    // trips, as the crossings then reach 4. A negative warmup counts as 0.
    if (!s_xprobe_tripped && frame >= uint32_t(g_xprobe_warmup < 0 ? 0 : g_xprobe_warmup) &&
        g_xprobe_frame_trip > 0 && s_crossings > uint32_t(g_xprobe_frame_trip)) {
        s_xprobe_tripped = 1;
        s_trip_frame = frame;
        diag_fatal_halt(
            "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed threshold "
            "\xE2\x80\x94 see xprobe rings)");
    }
}

/* ------------------------------------------------------------------------ report */


static const char* const kOpNames[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};

static size_t append_detail(char* buf, size_t size, size_t len, const XprobeDetail& d, const char* op, bool first,
                            bool with_irq) {
    len = text_appendf(buf, size, len,
                 "%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\","
                 "\"ds\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u",
                 first ? "" : ",", d.frame, (unsigned long long)d.cycle, op, d.site, d.return_pc, d.target, d.value,
                 d.sp, d.ra, d.depth, d.stack_kb);
    if (with_irq) len = text_appendf(buf, size, len, ",\"ist\":\"0x%X\",\"imk\":\"0x%X\"", d.istat, d.imask);
    return text_appendf(buf, size, len, "}");
}

// Pushes the running frame's totals so far, so they appear in this report; the frame stays open
// and is pushed again when it closes or at the next report.
size_t dirty_ram_xprobe_json(char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    push_summary();
    size_t len = text_appendf(buf, size, 0,
                        "{\n    \"tripped\": %d, \"trip_frame\": %u, \"mixed_depth_now\": %d,\n"
                        "    \"first_depth_frame\": %u, \"first_depth_cycle\": %llu,\n"
                        "    \"frame_trip\": %d, \"stk_kb_trip\": %d, \"warmup\": %d,\n",
                        s_xprobe_tripped, s_trip_frame, g_mixed_depth, s_first_depth_frame,
                        (unsigned long long)s_first_depth_cycle, g_xprobe_frame_trip, g_xprobe_stk_kb,
                        g_xprobe_warmup);

    // Sequence numbers below this have been overwritten in the ring.
    const uint64_t oldest = g_xdet_seq > XPROBE_DETAIL_RING ? g_xdet_seq - XPROBE_DETAIL_RING : 0;
    len = text_appendf(buf, size, len, "    \"watched\": [");
    bool first = true;
    // Stops early when space runs low, leaving room for the text that closes the document. The
    // subtraction is unsigned, so it relies on len not exceeding size.
    for (uint64_t i = oldest; i < g_xdet_seq && size - len >= 240; i++) {
        const XprobeDetail& d = g_xdet[i % XPROBE_DETAIL_RING];
        if (d.op != XPROBE_OP_RES && !watched(d.target)) continue;
        len = append_detail(buf, size, len, d, kOpNames[d.op < 7 ? uint32_t(d.op) : uint32_t(XPROBE_OP_RES)], first, false);
        // Entries can be skipped above, so the comma depends on what was printed, not on the
        // index.
        first = false;
    }
    len = text_appendf(buf, size, len, "],\n    \"summary\": [");
    const uint64_t sum_oldest = g_xsum_seq > XPROBE_SUMMARY_RING ? g_xsum_seq - XPROBE_SUMMARY_RING : 0;
    for (uint64_t i = sum_oldest; i < g_xsum_seq && size - len >= 160; i++) {
        const XprobeSummary& s = g_xsum[i % XPROBE_SUMMARY_RING];
        len = text_appendf(buf, size, len, "%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}",
                     i == sum_oldest ? "" : ",", s.frame, s.crossings, s.crossings_954, s.depth_max, s.stack_kb,
                     (unsigned long long)s.cycles);
    }
    len = text_appendf(buf, size, len, "],\n    \"detail\": [");
    // Starts 24 entries before the running frame's first one to show what led up to it: first
    // entry 100 starts at 76, first entry 10 at 0. Without such an entry, the last 24 are taken.
    uint64_t start = s_frame_first_detail != kNoDetail && s_frame_first_detail >= 24 ? s_frame_first_detail - 24
                     : s_frame_first_detail != kNoDetail                            ? 0
                     : g_xdet_seq >= 24                                             ? g_xdet_seq - 24
                                                                                    : 0;
    // An overwritten number would map onto a newer entry's slot and print it out of order.
    if (start < oldest) start = oldest;
    for (uint64_t i = start; i < g_xdet_seq && size - len >= 280; i++) {
        const XprobeDetail& d = g_xdet[i % XPROBE_DETAIL_RING];
        len = append_detail(buf, size, len, d, d.op < 6 ? kOpNames[d.op] : "?", i == start, true);
    }
    return text_appendf(buf, size, len, "]\n  }");
}

// Ring contents stay in place; zeroed sequence numbers put them out of the report's reach.
// Clearing the loaded flags makes the next use read the environment again.
void dirty_ram_xprobe_reset(void) {
    s_watch_loaded = s_arming_loaded = false;
    s_xprobe_watch_count = 0;
    s_xprobe_tripped = 0;
    s_trip_frame = 0;
    s_frame = 0xFFFFFFFF;
    s_crossings = s_crossings_954 = s_stack_kb_max = 0;
    s_depth_max = 0;
    s_frame_first_detail = kNoDetail;
    s_first_depth_frame = 0;
    s_first_depth_cycle = 0;
    g_mixed_depth = 0;
    // Zeroed because load_arming_once passes the current values to env_number along with each
    // switch.
    g_xprobe_frame_trip = g_xprobe_stk_kb = g_xprobe_warmup = 0;
    g_xsum_seq = g_xdet_seq = 0;
}
