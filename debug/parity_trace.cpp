// Parity trace. Events and reads land in two static-size rings that are allocated on the first
// record, so a run that never arms the trace holds nothing. The last-write memory is per watched
// word: the bus's write note only compares address ranges, so an armed trace costs six compares
// per store.
#include "debug/parity_trace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/diag_hooks.h"
#include "base/env_switch.h"
#include "base/frame_count.h"
#include "core/psx_cycles.h"
#include "debug/device_trace.h"

enum : uint32_t {
    // Indexes a ring by sequence number, which works because the ring size is a power of two:
    // record 131072 lands in slot 0 again.
    PARITY_RING_MASK = PARITY_RING_SIZE - 1,
    // Guest address of a pointer to a word that in turn holds the current TCB, so finding the
    // thread takes two reads.
    GUEST_CURRENT_TCB_HOLDER = 0x108,
    // Drops the top three address bits so that mirrors of one location compare equal: 0x801FEB78
    // becomes 0x001FEB78.
    PHYS_MASK = 0x1FFFFFFF,
};

// A watched TCB of 0 accepts events of any thread, and a trigger of 0 never freezes the trace.
static uint32_t s_watched_tcb, s_trigger, s_epc_off, s_state_off;
static uint32_t s_watch[PARITY_WATCH_CAP];
static uint32_t s_watch_count;
static int s_armed, s_frozen;
// These four arrays run parallel to s_watch: slot i describes the last store seen to watched word
// i, or holds zeros.
static uint32_t s_wpc[PARITY_WATCH_CAP];
static uint64_t s_wcycle[PARITY_WATCH_CAP];
static uint32_t s_wframe[PARITY_WATCH_CAP];
static uint32_t s_wtcb[PARITY_WATCH_CAP];
// The thread found by the latest event. Stores are credited to it, because the write note has no
// means of reading guest memory.
static uint32_t s_last_current_tcb;
static PsxParityRecord* s_ring;
// Counts records ever taken, not slots in use, so it keeps growing after the ring wraps.
static uint64_t s_seq;
static PsxParityRecord* s_rring;
static uint64_t s_rseq;

static uint32_t host_frame(void) { return uint32_t(s_frame_count); }

static void forget_writes(void) {
    std::memset(s_wpc, 0, sizeof s_wpc);
    std::memset(s_wcycle, 0, sizeof s_wcycle);
    std::memset(s_wframe, 0, sizeof s_wframe);
    std::memset(s_wtcb, 0, sizeof s_wtcb);
}

// The bus reports stores only while some store trace wants them.
static void publish_store_interest(void) {
    // Run this after each change to s_armed or s_frozen, or the hooks stay in the old state. Only
    // this trace's bit is touched, as the mask is shared.
    if (s_armed && !s_frozen)
        g_diag_store_traces_armed |= DIAG_STORE_TRACE_PARITY;
    else
        g_diag_store_traces_armed &= ~uint32_t(DIAG_STORE_TRACE_PARITY);
    diag_fn_entry_consumer_set(DIAG_FN_ENTRY_PARITY, s_armed && !s_frozen);
}

void parity_trace_config(uint32_t tcb, uint32_t trigger, uint32_t epc_off, uint32_t state_off, const uint32_t* watch,
                         int count) {
    s_watched_tcb = tcb;
    s_trigger = trigger;
    s_epc_off = epc_off;
    s_state_off = state_off;
    s_watch_count = count < 0 ? 0 : count > int(PARITY_WATCH_CAP) ? PARITY_WATCH_CAP : uint32_t(count);
    for (uint32_t i = 0; i < PARITY_WATCH_CAP; i++) s_watch[i] = (watch && i < s_watch_count) ? watch[i] : 0;
    // Last writes are kept by slot, not by address, so old entries would be credited to the new
    // watch words.
    forget_writes();
    s_rseq = 0;
}

void parity_trace_arm(int on) {
    // Arming does not lift a freeze: a frozen trace records nothing until parity_trace_reset.
    s_armed = on != 0;
    publish_store_interest();
}
int parity_trace_armed(void) { return s_armed; }
int parity_trace_is_frozen(void) { return s_frozen; }
uint64_t parity_trace_total(void) { return s_seq; }
uint64_t parity_trace_reads_total(void) { return s_rseq; }

void parity_trace_reset(void) {
    s_seq = s_rseq = 0;
    s_frozen = 0;
    if (s_ring) std::memset(s_ring, 0, sizeof(PsxParityRecord) * PARITY_RING_SIZE);
    if (s_rring) std::memset(s_rring, 0, sizeof(PsxParityRecord) * PARITY_RING_SIZE);
    forget_writes();
    s_last_current_tcb = 0;
    publish_store_interest();
}

static PsxParityRecord* ring_alloc(PsxParityRecord** ring) {
    // A failed allocation leaves the pointer null, so that record is dropped and the next one
    // tries again.
    if (*ring == nullptr) *ring = static_cast<PsxParityRecord*>(std::calloc(PARITY_RING_SIZE, sizeof(PsxParityRecord)));
    return *ring;
}

void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t value,
                         GuestReadWordFn read_word) {
    if (!s_armed || s_frozen || read_word == nullptr) return;
    uint32_t current = 0;
    const uint32_t holder = read_word(GUEST_CURRENT_TCB_HOLDER);
    if (holder != 0) {
        current = read_word(holder);
        // Stored before the thread filter, so a store made while another thread runs is not
        // credited to the watched one.
        s_last_current_tcb = current;
        if (s_watched_tcb != 0 && current != s_watched_tcb) return;
    } else {
        s_last_current_tcb = 0;
        if (s_watched_tcb != 0) return;
    }
    if (ring_alloc(&s_ring) == nullptr) return;
    PsxParityRecord& r = s_ring[s_seq & PARITY_RING_MASK];
    // After a wrap the slot holds an old record; clearing it also leaves epc and state at 0 when
    // no TCB is watched.
    r = PsxParityRecord{};
    r.seq = s_seq;
    r.frame = host_frame();
    r.kind = kind;
    r.cycle = psx_get_cycle_count();
    r.cur_tcb = current;
    r.pc = pc;
    r.ra = ra;
    r.sp = sp;
    r.value = value;
    if (s_watched_tcb != 0) {
        r.epc = read_word(s_watched_tcb + s_epc_off);
        r.state = read_word(s_watched_tcb + s_state_off);
    }
    for (uint32_t i = 0; i < PARITY_WATCH_CAP; i++) {
        r.w[i] = (i < s_watch_count && s_watch[i] != 0) ? read_word(s_watch[i]) : 0;
        r.wwpc[i] = s_wpc[i];
        r.wwcy[i] = s_wcycle[i];
        r.wwf[i] = s_wframe[i];
        r.wwt[i] = s_wtcb[i];
    }
    s_seq++;
    // Tested after the record is stored, so the triggering event is the last one in the ring. r
    // still refers to that slot although s_seq has moved on.
    if (s_trigger != 0 && value == s_trigger) {
        s_frozen = 1;
        r.kind = PARITY_KIND_TRIGGER;
        publish_store_interest();
    }
}

static bool overlaps(uint32_t a, uint32_t a_len, uint32_t word) {
    const uint32_t lo = a & PHYS_MASK, w = word & PHYS_MASK;
    // Half-open ranges: a one-byte store at 0x1FEB7B hits the word at 0x1FEB78, while one at
    // 0x1FEB7C does not.
    return lo < w + 4 && w < lo + a_len;
}

void parity_trace_note_write(uint32_t physical, uint32_t width_bytes, uint32_t initiator_pc) {
    if (!s_armed || s_frozen) return;
    // With a length of 0, a store at the word's first byte would not overlap it.
    const uint32_t len = width_bytes ? width_bytes : 1;
    for (uint32_t i = 0; i < s_watch_count; i++) {
        // The loop goes on after a hit, since one store can touch several watched words.
        if (s_watch[i] == 0 || !overlaps(physical, len, s_watch[i])) continue;
        s_wpc[i] = initiator_pc;
        s_wcycle[i] = psx_get_cycle_count();
        s_wframe[i] = host_frame();
        s_wtcb[i] = s_last_current_tcb;
    }
}

// Logs a read once, under the first watched slot it overlaps, and counts it as four bytes wide.
// There is no thread filter, and only that slot's columns are filled.
void parity_trace_note_read(uint32_t address, uint32_t value, uint32_t pc) {
    if (!s_armed || s_frozen) return;
    for (uint32_t i = 0; i < s_watch_count; i++) {
        if (s_watch[i] == 0 || !overlaps(address, 4, s_watch[i])) continue;
        if (ring_alloc(&s_rring) == nullptr) return;
        PsxParityRecord& r = s_rring[s_rseq & PARITY_RING_MASK];
        r = PsxParityRecord{};
        r.seq = s_rseq;
        r.frame = host_frame();
        r.cycle = psx_get_cycle_count();
        r.pc = pc;
        r.epc = address;
        r.value = value;
        r.w[i] = value;
        r.wwpc[i] = s_wpc[i];
        r.wwcy[i] = s_wcycle[i];
        r.wwf[i] = s_wframe[i];
        r.wwt[i] = s_wtcb[i];
        s_rseq++;
        return;
    }
}

static uint32_t copy_newest(const PsxParityRecord* ring, uint64_t total, PsxParityRecord* out, uint32_t count) {
    if (out == nullptr || count == 0 || ring == nullptr) return 0;
    uint64_t n = std::min<uint64_t>(total, PARITY_RING_SIZE);
    if (n > count) n = count;
    // Starts at the oldest wanted record: with total 131075 and count 2, records 131073 and 131074
    // come from slots 1 and 2.
    for (uint64_t k = 0; k < n; k++) out[k] = ring[(total - n + k) & PARITY_RING_MASK];
    return uint32_t(n);
}

uint32_t parity_trace_get(PsxParityRecord* out, uint32_t count) { return copy_newest(s_ring, s_seq, out, count); }
uint32_t parity_trace_reads_get(PsxParityRecord* out, uint32_t count) {
    return copy_newest(s_rring, s_rseq, out, count);
}

const char* parity_kind_str(uint32_t kind) {
    static const char* const kNames[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
    return kind < 7 ? kNames[kind] : "?";
}

/* ------------------------------------------------------------------ start-up arming */

// An unsigned number in prefix notation; def when the text is unset or empty.
static uint32_t env_prefix_number(EnvSwitchId id, uint32_t def) {
    const char* text = env_text(id);
    // Base 0 takes "0x10" as 16 and "010" as 8. Text that is no number gives 0, not def.
    return (text && text[0]) ? uint32_t(std::strtoul(text, nullptr, 0)) : def;
}

void parity_traces_arm_from_env(void) {
    if (env_switch_on(EnvSwitchId::PSX_PARITY_TRACE)) {
        const uint32_t tcb = env_prefix_number(EnvSwitchId::PSX_PARITY_TCB, 0xA000E35C);
        const uint32_t trigger = env_prefix_number(EnvSwitchId::PSX_PARITY_TRIGGER, 0x800CD3F8);
        uint32_t watch[PARITY_WATCH_CAP] = {0x801FEB78, 0x8006D9AC, 0x800CD3F8, 0x800CD3FC, 0x800CD404, 0x800200F4};
        int count = PARITY_WATCH_CAP;
        const char* list = env_text(EnvSwitchId::PSX_PARITY_WATCH);
        // A list replaces the defaults entirely; entries beyond count are ignored by
        // parity_trace_config.
        if (list && list[0]) {
            // Comma-separated, empty pieces skipped, at most six taken.
            count = 0;
            const char* p = list;
            while (*p && count < int(PARITY_WATCH_CAP)) {
                if (*p == ',') {
                    p++;
                    continue;
                }
                char* end = nullptr;
                watch[count++] = uint32_t(std::strtoul(p, &end, 0));
                // Steps one character when nothing was parsed, then skips to the next comma.
                // "0x10zz,,32" gives 0x10 and 32; "zz" gives 0, which uses up a slot that is never
                // matched.
                p = end != p ? end : p + 1;
                while (*p && *p != ',') p++;
            }
        }
        // Configured before arming, so the first event already meets the right filter and watch
        // list.
        parity_trace_config(tcb, trigger, 0x88, 0, watch, count);
        parity_trace_arm(1);
        std::printf("krovaneth: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
    }
    if (env_switch_on(EnvSwitchId::PSX_DEVTRACE)) {
        device_trace_arm(1);
        std::printf("krovaneth: device-event trace ARMED\n");
    }
}
