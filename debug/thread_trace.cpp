// Thread, restore and saved-register rings, their recorders, and the commands that list them
// together with the machine core's thread-context and interrupt-context rings and the function
// trace's stack-domain and dispatch rings.
#include "debug/thread_trace.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "audio_input/sio.h"
#include "base/diag_hooks.h"
#include "base/frame_count.h"
#include "base/irq_lines.h"
#include "core/interrupt_check.h"
#include "core/scheduler.h"
#include "debug/crash_trace.h"
#include "debug/debug_json_args.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/fntrace.h"
#include "debug/trace_commands.h"

// Records snapshots of the guest CPU in three rings (thread events, restores, saved registers) and
// lists them as JSON, together with rings that other modules own. thread_ctx_note turns a context
// save or restore into a thread event and, for a save, a saved-register record as well. Each local
// ring has a counter that is both the next sequence number and the total written: a record sits at
// its number masked by the ring size, which therefore must be a power of two. Commands derive the
// readable range from that counter, and the export functions write the same records to a file.
struct PsxThreadRecord {
    uint64_t seq;
    uint32_t kind;
    uint32_t w[THREAD_EVENT_WORDS];  // current_tcb .. task_submode, in the order of the header
    uint32_t func, store_pc, ra, sp, a0, a1, a2, a3, s0, s1, s2, s3, sr, epc, istat, imask, frame;
    uint8_t in_exc;
};
// Indices into PsxThreadRecord::w and into the word array that callers hand to thread_trace_note.
// Both sides depend on this order, and THREAD_EVENT_WORDS must cover the last index, 21.
enum : uint32_t {
    TW_CURRENT_TCB, TW_TARGET_TCB, TW_CURRENT_STATE, TW_TARGET_STATE, TW_CURRENT_PTR, TW_TARGET_PC,
    TW_SAVED_A0, TW_SAVED_A1, TW_SAVED_A2, TW_SAVED_A3, TW_SAVED_S0, TW_SAVED_S1, TW_SAVED_S2, TW_SAVED_S3,
    TW_SAVED_SP, TW_SAVED_RA, TW_SAVED_PC, TW_SAVED_SR, TW_TASK_PTR, TW_TASK_STATE, TW_TASK_MODE, TW_TASK_SUBMODE,
};

// restore_trace_note fills this by position, so a field added or moved here must be added or moved
// in that initializer too; most fields share one type and the compiler would not notice a swap.
struct PsxRestoreRecord {
    uint64_t seq;
    uint32_t kind, jmp, target, cpu_pc, func, store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, s0, s1, sr, epc;
    uint32_t istat, imask, frame;
    uint8_t in_exc;
};

// The prev values are s0 to s3 from the preceding record of the same tcb. The digits in the stk
// names are hexadecimal byte offsets from sp. A nonzero reason marks a slot that has been written,
// which sreg_holding relies on.
struct PsxSregRecord {
    uint64_t seq;
    uint32_t tcb, func, ra, sp, s[8], prev[4], a[4];
    uint32_t stk10, stk14, stk18, stk1c, stk20, stk28, stk40;
    uint32_t task_ptr, task_state, task_mode, task_submode, frame;
    uint8_t reason;
};

// The previous s0..s3 per thread, for the prev_ fields: 64 threads of {tcb, s0..s3}.
enum : uint32_t { SREG_LAST_CAP = 64 };
// A tcb of 0 marks a free entry, so clearing the table to zeros empties it.
struct SregLast {
    uint32_t tcb, s[4];
};
// Five 4-byte words make 20 bytes, and 64 entries make 1,280.
static_assert(sizeof(SregLast) * SREG_LAST_CAP == 1280, "previous-register table size");

// The ring pointers stay null until the first record is noted. A counter advances only after its
// ring exists, so a nonzero total implies an allocated ring.
static PsxThreadRecord* s_thread_trace;
static uint64_t s_thread_trace_seq;
static PsxRestoreRecord* s_restore_trace;
static uint64_t s_restore_trace_seq;
static PsxSregRecord* s_sreg_trace;
static uint64_t s_sreg_trace_seq;
static SregLast s_sreg_last[SREG_LAST_CAP];
// Gates thread_ctx_note alone; direct calls to thread_trace_note and restore_trace_note record
// regardless of it.
static int s_ctx_recording;

// Allocates the ring on first use, so a run that records nothing pays no memory. The zero fill
// matters to readers that must recognise unwritten slots. After a failed allocation the pointer
// stays null, and the next event tries again.
template <typename T>
static T* ring_of(T** ring, uint32_t entries) {
    if (*ring == nullptr) *ring = static_cast<T*>(std::calloc(entries, sizeof(T)));
    return *ring;
}

// Reads a register as 0 when there is no CPU context, so events noted without one are still
// recorded.
static uint32_t gpr(const GuestCpuContext* c, int r) { return c ? c->gpr[r] : 0; }


/* ------------------------------------------------------------------ recorders */

void thread_trace_note(uint32_t kind, const uint32_t* words, uint32_t word_count) {
    // Without a ring the event is dropped and the counter stays put, so the numbering has no gap
    // for it.
    if (ring_of(&s_thread_trace, THREAD_TRACE_SIZE) == nullptr) return;
    // The registers come from the global CPU pointer, not from the context that thread_ctx_note
    // was given; sreg_note, by contrast, uses the context passed to it.
    const GuestCpuContext* c = debug_cpu_ptr;
    PsxThreadRecord& r = s_thread_trace[s_thread_trace_seq & (THREAD_TRACE_SIZE - 1)];
    r = PsxThreadRecord{};
    r.seq = s_thread_trace_seq;
    r.kind = kind;
    // Words the caller did not supply become 0, and words beyond THREAD_EVENT_WORDS are ignored,
    // so a short or null array is accepted.
    for (uint32_t i = 0; i < THREAD_EVENT_WORDS; i++) r.w[i] = (words && i < word_count) ? words[i] : 0;
    r.func = g_debug_current_func_addr;
    r.store_pc = g_debug_last_store_pc;
    r.ra = gpr(c, REG_RA);
    r.sp = gpr(c, REG_SP);
    r.a0 = gpr(c, REG_A0);
    r.a1 = gpr(c, REG_A1);
    r.a2 = gpr(c, REG_A2);
    r.a3 = gpr(c, REG_A3);
    r.s0 = gpr(c, REG_S0);
    r.s1 = gpr(c, REG_S1);
    r.s2 = gpr(c, REG_S2);
    r.s3 = gpr(c, REG_S3);
    r.sr = c ? c->cop0[COP0_SR] : 0;
    r.epc = c ? c->cop0[COP0_EPC] : 0;
    r.istat = g_i_stat;
    r.imask = g_i_mask;
    r.frame = uint32_t(s_frame_count);
    r.in_exc = uint8_t(psx_get_in_exception() ? 1 : 0);
    // The counter moves after the record is filled, so the stored seq equals the number that
    // selects the slot.
    s_thread_trace_seq++;
}

void restore_trace_note(uint32_t kind, uint32_t target, uint32_t jumped) {
    if (ring_of(&s_restore_trace, RESTORE_TRACE_SIZE) == nullptr) return;
    const GuestCpuContext* c = debug_cpu_ptr;
    // The values follow the field order of PsxRestoreRecord. The sequence number from sio_get_seq
    // is stored as byte_seq, which lets cmd_restore_trace_window find the restores around a given
    // serial byte.
    s_restore_trace[s_restore_trace_seq & (RESTORE_TRACE_SIZE - 1)] = PsxRestoreRecord{
        s_restore_trace_seq, kind, jumped, target, c ? c->pc : 0, g_debug_current_func_addr, g_debug_last_store_pc,
        sio_get_seq(), gpr(c, REG_RA), gpr(c, REG_SP), gpr(c, REG_V0), gpr(c, REG_V1), gpr(c, REG_A0), gpr(c, REG_A1),
        gpr(c, REG_A2), gpr(c, REG_A3), gpr(c, REG_S0), gpr(c, REG_S1), c ? c->cop0[COP0_SR] : 0,
        c ? c->cop0[COP0_EPC] : 0, g_i_stat, g_i_mask, uint32_t(s_frame_count),
        uint8_t(psx_get_in_exception() ? 1 : 0)};
    s_restore_trace_seq++;
}

// Finds or claims the entry for a tcb by open addressing. Dividing by 4 drops the two low bits,
// which are zero in word-aligned addresses: 0x80000100 starts at entry 0, and 0x80000200 starts
// there too and moves on to entry 1. Stopping at a free entry is valid because entries are not
// removed singly, only by clearing the whole table. Returns null when 64 other tcbs fill it.
static SregLast* sreg_last_of(uint32_t tcb) {
    for (uint32_t i = 0; i < SREG_LAST_CAP; i++) {
        SregLast& e = s_sreg_last[(tcb / 4 + i) & (SREG_LAST_CAP - 1)];
        if (e.tcb == tcb || e.tcb == 0) {
            e.tcb = tcb;
            return &e;
        }
    }
    return nullptr;
}

// Needs a non-null context, which thread_ctx_note has already checked.
static void sreg_note(const GuestCpuContext* c, uint32_t tcb) {
    if (ring_of(&s_sreg_trace, SREG_TRACE_SIZE) == nullptr) return;
    PsxSregRecord& r = s_sreg_trace[s_sreg_trace_seq & (SREG_TRACE_SIZE - 1)];
    r = PsxSregRecord{};
    r.seq = s_sreg_trace_seq;
    r.tcb = tcb;
    r.func = g_debug_current_func_addr;
    r.ra = c->gpr[REG_RA];
    r.sp = c->gpr[REG_SP];
    // Relies on the register indices from REG_S0, and below from REG_A0, being consecutive.
    for (int i = 0; i < 8; i++) r.s[i] = c->gpr[REG_S0 + i];
    for (int i = 0; i < 4; i++) r.a[i] = c->gpr[REG_A0 + i];
    SregLast* last = sreg_last_of(tcb);
    // The old values must be copied out before the new ones replace them. Both copies take 16
    // bytes, so just s0 to s3 of the eight saved registers are carried over. For a tcb seen for
    // the first time, or when the table is full, prev stays 0.
    if (last) {
        std::memcpy(r.prev, last->s, sizeof r.prev);
        std::memcpy(last->s, r.s, sizeof last->s);
    }
    // The stack words are read from guest memory at the time of the save: with sp = 0x801FFF00,
    // stk10 is the word at 0x801FFF10. Later writes to that stack do not change the record.
    const uint32_t sp = r.sp;
    r.stk10 = debug_peek_word(sp + 0x10);
    r.stk14 = debug_peek_word(sp + 0x14);
    r.stk18 = debug_peek_word(sp + 0x18);
    r.stk1c = debug_peek_word(sp + 0x1C);
    r.stk20 = debug_peek_word(sp + 0x20);
    r.stk28 = debug_peek_word(sp + 0x28);
    r.stk40 = debug_peek_word(sp + 0x40);
    r.frame = uint32_t(s_frame_count);
    r.reason = SREG_REASON_SAVE;
    s_sreg_trace_seq++;
}

// Turns context recording on; nothing here turns it off again.
void thread_trace_server_start(void) { s_ctx_recording = 1; }
int thread_trace_recording(void) { return s_ctx_recording; }

void thread_ctx_note(const GuestCpuContext* context, uint32_t kind, uint32_t tcb, uint32_t pc) {
    if (!s_ctx_recording || context == nullptr) return;
    // The current tcb takes two reads: the word at 0x80000108 is an address, and the word at that
    // address is the tcb. If the first word is 0, the second read is skipped and the current tcb
    // is recorded as 0.
    const uint32_t holder = debug_peek_word(0x80000108);
    uint32_t words[THREAD_EVENT_WORDS] = {};
    words[TW_CURRENT_TCB] = holder ? debug_peek_word(holder) : 0;
    words[TW_TARGET_TCB] = tcb;
    words[TW_CURRENT_PTR] = holder;
    words[TW_TARGET_PC] = pc;
    // A kind other than THREAD_CTX_SAVE is recorded as a restore. The words not set above, such as
    // the states and the task fields, go in as 0.
    thread_trace_note(kind == THREAD_CTX_SAVE ? THREAD_KIND_SAVE : THREAD_KIND_RESTORE, words, THREAD_EVENT_WORDS);
    if (kind == THREAD_CTX_SAVE) sreg_note(context, tcb);
}

// The numbers are what the recorders store, and the names appear in both the command replies and
// the export. A kind without a case prints as unknown but keeps its number, so the record can
// still be told apart.
const char* thread_kind_name(uint32_t kind) {
    switch (kind) {
        case 1: return "save";
        case 2: return "restore";
        case 3: return "change_enter";
        case 4: return "invalid";
        case 5: return "same";
        case 6: return "inactive_current";
        case 7: return "target_missing";
        case 8: return "switch_to";
        case 9: return "switch_back";
        case 10: return "fiber_entry";
        case 11: return "fiber_done";
        case 12: return "fiber_return_restore";
        case 13: return "fiber_dispatch_exit";
        case 20: return "syscall3_enter";
        case 24: return "syscall3_enter_in_exc";
        case 26: return "fiber_dispatch_exit_in_exc";
        case 30: return "inexc_switch_escape";
        case 31: return "inexc_switch_defer";
        case 32: return "deferred_switch_escape";
        case 33: return "deferred_switch_stale";
        default: return "unknown";
    }
}

static const char* restore_kind_name(uint32_t kind) {
    static const char* const kNames[] = {"unknown", "restore_escape", "rfe_escape", "restore_resume", "rfe_resume"};
    // The range test comes before the lookup, because kind is stored as the caller gave it and may
    // lie outside the five names.
    return kind >= 1 && kind <= 4 ? kNames[kind] : "unknown";
}

// These totals count records since the last clear, including those the ring has already
// overwritten.
uint64_t thread_trace_total(void) { return s_thread_trace_seq; }
uint64_t restore_trace_total(void) { return s_restore_trace_seq; }
uint64_t sreg_trace_total(void) { return s_sreg_trace_seq; }

/* ------------------------------------------------------------------ record writers */

static void append_thread_entry(DebugText* t, const PsxThreadRecord& r, bool first) {
    const uint32_t* w = r.w;
    debug_text_printf(
        t,
        "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"current_tcb\":\"0x%08X\",\"target_tcb\":\"0x%08X\","
        "\"current_state\":\"0x%08X\",\"target_state\":\"0x%08X\",\"current_ptr\":\"0x%08X\",\"target_pc\":\"0x%08X\","
        "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
        "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\","
        "\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",",
        first ? "" : ",", (unsigned long long)r.seq, r.kind, thread_kind_name(r.kind), w[TW_CURRENT_TCB],
        w[TW_TARGET_TCB], w[TW_CURRENT_STATE], w[TW_TARGET_STATE], w[TW_CURRENT_PTR], w[TW_TARGET_PC], r.func,
        r.store_pc, r.ra, r.sp, r.a0, r.a1, r.a2, r.a3, r.s0, r.s1, r.s2, r.s3, r.sr, r.epc);
    // Continues the object begun above, whose text ends in a comma; the closing brace is here, so
    // neither half is valid JSON without the other.
    debug_text_printf(
        t,
        "\"saved_a0\":\"0x%08X\",\"saved_a1\":\"0x%08X\",\"saved_a2\":\"0x%08X\",\"saved_a3\":\"0x%08X\","
        "\"saved_s0\":\"0x%08X\",\"saved_s1\":\"0x%08X\",\"saved_s2\":\"0x%08X\",\"saved_s3\":\"0x%08X\","
        "\"saved_sp\":\"0x%08X\",\"saved_ra\":\"0x%08X\",\"saved_pc\":\"0x%08X\",\"saved_sr\":\"0x%08X\","
        "\"task_ptr\":\"0x%08X\",\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\","
        "\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
        w[TW_SAVED_A0], w[TW_SAVED_A1], w[TW_SAVED_A2], w[TW_SAVED_A3], w[TW_SAVED_S0], w[TW_SAVED_S1],
        w[TW_SAVED_S2], w[TW_SAVED_S3], w[TW_SAVED_SP], w[TW_SAVED_RA], w[TW_SAVED_PC], w[TW_SAVED_SR],
        w[TW_TASK_PTR], w[TW_TASK_STATE], w[TW_TASK_MODE], w[TW_TASK_SUBMODE], r.istat, r.imask, r.frame, r.in_exc);
}

static void append_restore_entry(DebugText* t, const PsxRestoreRecord& r, bool first) {
    debug_text_printf(t,
                      "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":%u,\"target\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
                      "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                      "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                      "\"a3\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\","
                      "\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
                      first ? "" : ",", (unsigned long long)r.seq, r.kind, restore_kind_name(r.kind), r.jmp, r.target,
                      r.cpu_pc, r.func, r.store_pc, r.byte_seq, r.ra, r.sp, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.s0,
                      r.s1, r.sr, r.epc, r.istat, r.imask, r.frame, r.in_exc);
}


/* ------------------------------------------------------------------ thread trace */

void cmd_thread_trace(int id, const char* json) {
    const uint64_t total = s_thread_trace_seq;
    const uint64_t held = std::min<uint64_t>(total, THREAD_TRACE_SIZE);
    // If 10 records were written to a ring of 4, held is 4 and oldest is 6, so records 6 to 9 can
    // be read.
    const uint64_t oldest = total - held;
    const int count = clamp_int(json_get_int(json, "count", 200), 0, 2048);
    uint64_t n = held < uint64_t(count) ? held : uint64_t(count);
    const int newest = json_get_int(json, "newest", 0);
    // The flags tell a filter that was given as 0 from one that was not given, so a search for tcb
    // 0 is possible.
    int has_seq_lo = 0, has_kind = 0, has_cur = 0, has_tgt = 0, has_tcb = 0;
    const uint64_t seq_lo = json_get_num(json, "seq_lo", 0, &has_seq_lo);
    const uint32_t frame_lo = json_get_num32(json, "frame_lo", 0, nullptr);
    const uint32_t frame_hi = json_get_num32(json, "frame_hi", 0xFFFFFFFFu, nullptr);
    const uint32_t kind = json_get_num32(json, "kind", 0, &has_kind);
    const uint32_t cur = json_get_num32(json, "current_tcb", 0, &has_cur);
    const uint32_t tgt = json_get_num32(json, "target_tcb", 0, &has_tgt);
    const uint32_t tcb = json_get_num32(json, "tcb", 0, &has_tcb);
    // seq_lo is left out on purpose of this test: it moves the starting point but rejects no
    // record.
    const bool filtering = has_kind || has_cur || has_tgt || has_tcb || frame_lo != 0 || frame_hi != 0xFFFFFFFFu;
    // The loop may add an entry while the text is within budget, and cap lies 1,152 bytes above
    // that, which leaves room for one more entry and the tail. The case n = 0 is separate because
    // the unsigned subtraction would wrap.
    const size_t cap = 1152 * size_t(n) + 256, budget = n ? 1152 * size_t(n) - 896 : 0;
    uint64_t start;
    // A start that has already been overwritten moves up to the oldest record, and one beyond the
    // end yields an empty list. With total = 100 and n = 20, seq_lo = 95 leaves n = 5.
    if (has_seq_lo) {
        start = seq_lo > oldest ? seq_lo : oldest;
        if (start > total) start = total;
        if (start + n > total) n = total - start;
    } else {
        // With a filter the matches can lie anywhere, so the scan begins at the oldest record;
        // without one the last n records are the answer.
        start = filtering ? oldest : total - n;
    }
    DebugText t{};
    if (debug_text_open(&t, cap) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                      (unsigned long long)total, (unsigned long long)held);
    uint64_t emitted = 0;
    const uint64_t lo = start > oldest ? start : oldest;
    // The number of records to look at, which differs from the number to print. A filtered or
    // newest-first scan may pass over the whole range down to lo, while a plain one visits exactly
    // n.
    const uint64_t steps = newest ? total - lo : (filtering ? total - start : n);
    // Stops when the range is used up, when n entries are out or when the text budget is spent.
    // With no ring allocated the total is 0, so the body never touches the null pointer.
    for (uint64_t i = 0; i < steps && emitted < n && t.len <= budget; i++) {
        const uint64_t seq = newest ? total - 1 - i : start + i;
        const PsxThreadRecord& r = s_thread_trace[seq & (THREAD_TRACE_SIZE - 1)];
        if (filtering) {
            if (r.frame < frame_lo || r.frame > frame_hi) continue;
            if (has_kind && r.kind != kind) continue;
            if (has_cur && r.w[TW_CURRENT_TCB] != cur) continue;
            if (has_tgt && r.w[TW_TARGET_TCB] != tgt) continue;
            // The tcb filter accepts a match on either side of the switch, unlike current_tcb and
            // target_tcb, which test one side each.
            if (has_tcb && r.w[TW_CURRENT_TCB] != tcb && r.w[TW_TARGET_TCB] != tcb) continue;
        }
        append_thread_entry(&t, r, emitted == 0);
        emitted++;
    }
    // emitted can be lower than count even when more records match, if the text budget ran out;
    // oldest_seq shows how far back a further request can reach.
    debug_text_printf(&t, "],\"emitted\":%llu,\"oldest_seq\":%llu}", (unsigned long long)emitted,
                      (unsigned long long)oldest);
    debug_text_send(&t);
}

void cmd_thread_trace_clear(int id, const char*) {
    // The ring stays allocated for later events. Numbering restarts at 0, so sequence numbers a
    // client noted before the clear no longer refer to the same records.
    if (s_thread_trace) std::memset(s_thread_trace, 0, sizeof(PsxThreadRecord) * THREAD_TRACE_SIZE);
    s_thread_trace_seq = 0;
    debug_reply_ok(id);
}

void cmd_thread_ctx_ring(int id, const char* json) {
    const uint64_t total = g_thread_ctx_seq;
    const uint64_t held = std::min<uint64_t>(total, PSX_SCHED_RING_SIZE);
    const int count = clamp_int(json_get_int(json, "count", 64), 0, int(PSX_SCHED_RING_SIZE));
    const uint64_t n = held < uint64_t(count) ? held : uint64_t(count);
    DebugText t{};
    // An entry is at most 170 characters long, so 240 for each record and 256 for the frame hold
    // the reply without a length test in the loop.
    if (debug_text_open(&t, 240 * size_t(n) + 256) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                      (unsigned long long)total, (unsigned long long)held);
    for (uint64_t k = 0; k < n; k++) {
        // Runs from the oldest chosen record to the newest: with total = 100 and n = 3 it reads
        // 97, 98 and 99.
        const PsxThreadCtxRecord& r = g_thread_ctx_ring[(total - n + k) & (PSX_SCHED_RING_SIZE - 1)];
        debug_text_printf(&t,
                          "%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\","
                          "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
                          k ? "," : "", r.seq, r.frame, r.kind == THREAD_CTX_SAVE ? "save" : "restore", r.tcb, r.pc, r.sp,
                          r.ra, r.sr, r.epc);
    }
    debug_text_printf(&t, "]}\n");
    debug_text_send(&t);
}

/* ------------------------------------------------------------------ restore trace */

void cmd_restore_trace(int id, const char* json) {
    const uint64_t total = s_restore_trace_seq;
    const uint64_t held = std::min<uint64_t>(total, RESTORE_TRACE_SIZE);
    const int count = clamp_int(json_get_int(json, "count", 200), 0, int(RESTORE_TRACE_SIZE));
    const uint64_t n = held < uint64_t(count) ? held : uint64_t(count);
    DebugText t{};
    if (debug_text_open(&t, 512 * size_t(n) + 256) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                      (unsigned long long)total, (unsigned long long)held);
    // The limit lies 512 bytes below the capacity, so an entry begun at the limit still has room,
    // together with the closing brackets. As in the thread trace, n = 0 is kept away from the
    // unsigned subtraction.
    const size_t stop = n ? 512 * size_t(n) - 256 : 0;
    for (uint64_t k = 0; k < n && t.len <= stop; k++)
        append_restore_entry(&t, s_restore_trace[(total - n + k) & (RESTORE_TRACE_SIZE - 1)], k == 0);
    debug_text_printf(&t, "]}");
    debug_text_send(&t);
}

void cmd_restore_trace_window(int id, const char* json) {
    const int byte_seq = json_get_int(json, "byte_seq", -1);
    // The default of -1 makes a missing value and a negative one take the same refusal.
    if (byte_seq < 0) return debug_reply_error(id, "missing byte_seq");
    int before = json_get_int(json, "before", 8);
    const int after = json_get_int(json, "after", 16);
    if (before < 0) before = 0;
    // Both ends are inclusive and the lower one stops at 0: byte_seq 100 with the defaults covers
    // 92 to 116, and byte_seq 5 covers 0 to 21. A negative after ends the window at byte_seq
    // itself.
    const uint32_t lo = before >= byte_seq ? 0 : uint32_t(byte_seq - before);
    const uint32_t hi = after < 0 ? uint32_t(byte_seq) : uint32_t(byte_seq) + uint32_t(after);
    const uint64_t total = s_restore_trace_seq;
    const uint64_t held = std::min<uint64_t>(total, RESTORE_TRACE_SIZE);
    // The number of matches is unknown before the scan, so the reply gets a fixed 4 MiB, and the
    // loop stops adding once fewer than 512 bytes remain.
    const size_t cap = 4u << 20;
    DebugText t{};
    if (debug_text_open(&t, cap) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
                      (unsigned long long)total, (unsigned long long)held, byte_seq);
    uint32_t emitted = 0;
    for (uint64_t k = 0; k < held && t.len <= cap - 512; k++) {
        const PsxRestoreRecord& r = s_restore_trace[(total - held + k) & (RESTORE_TRACE_SIZE - 1)];
        // Several restores can carry the same byte_seq, since it is sampled when the restore is
        // noted; the scan therefore goes through the whole held range instead of stopping at the
        // first match.
        if (r.byte_seq < lo || r.byte_seq > hi) continue;
        append_restore_entry(&t, r, emitted == 0);
        emitted++;
    }
    debug_text_printf(&t, "],\"emitted\":%u}", emitted);
    debug_text_send(&t);
}

void cmd_restore_trace_clear(int id, const char*) {
    // A ring that was never allocated needs no clearing; resetting the counter is enough to make
    // the list empty.
    if (s_restore_trace) std::memset(s_restore_trace, 0, sizeof(PsxRestoreRecord) * RESTORE_TRACE_SIZE);
    s_restore_trace_seq = 0;
    debug_reply_ok(id);
}

/* ------------------------------------------------------------------ stack-domain and dispatch rings */

void cmd_sp_ring(int id, const char* json) {
    const uint64_t total = g_spdom_seq;
    // The lower bound of 1 applies to the request; n is still 0 when nothing has been recorded.
    const int count = clamp_int(json_get_int(json, "count", 64), 1, int(SPDOM_RING_SIZE));
    uint64_t n = std::min<uint64_t>(total, SPDOM_RING_SIZE);
    if (n > uint64_t(count)) n = uint64_t(count);
    DebugText t{};
    if (debug_text_open(&t, 200 * size_t(n) + 256) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    // The buffer is 256 bytes larger than this limit, which covers one more entry of at most 181
    // characters and the closing brackets.
    for (uint64_t k = 0; k < n && t.len < 200 * size_t(n); k++) {
        const PsxSpDomRecord& r = g_spdom_ring[(total - n + k) & (SPDOM_RING_SIZE - 1)];
        debug_text_printf(&t,
                          "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\","
                          "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
                          k ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.frame, r.prev_sp,
                          r.new_sp, r.pc, r.ra, r.tcb);
    }
    debug_text_printf(&t, "]}");
    debug_text_send(&t);
}

void cmd_irqctx_ring(int id, const char* json) {
    // A negative bound means no bound, so frame 0 remains usable as a limit.
    const int frame_lo = json_get_int(json, "frame_lo", -1), frame_hi = json_get_int(json, "frame_hi", -1);
    const int count = clamp_int(json_get_int(json, "count", 128), 1, int(IRQCTX_RING_SIZE));
    const uint64_t total = psx_irqctx_seq();
    // count limits how many of the newest records are examined, not how many are printed. A frame
    // range further back than that gives an empty list, so a client looking for old frames has to
    // raise count as well.
    const uint64_t n = std::min<uint64_t>(std::min<uint64_t>(uint64_t(count), total), IRQCTX_RING_SIZE);
    const size_t budget = 410 * size_t(n);
    DebugText t{};
    if (debug_text_open(&t, budget + 512) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    uint32_t emitted = 0;
    for (uint64_t k = 0; k < n && t.len < budget; k++) {
        // The entry is fetched into a local copy by its sequence number, as this ring is reached
        // through functions and not as an array.
        IrqCtxEntry e;
        psx_irqctx_get(total - n + k, &e);
        if (frame_lo >= 0 && e.frame < uint32_t(frame_lo)) continue;
        if (frame_hi >= 0 && e.frame > uint32_t(frame_hi)) continue;
        // Some keys differ from the fields they print: d44 is watch_word, take_pc is
        // resume_candidate, real_epc is epc, redirects is restore_reentries and entry_sp is sp.
        // The comma depends on emitted rather than k, because the first records may have been
        // filtered out.
        debug_text_printf(&t,
                          "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
                          "\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\","
                          "\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,"
                          "\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\","
                          "\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,\"entry_sp\":\"0x%08X\",\"pump_site\":%u}",
                          emitted ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.cycle, e.frame,
                          e.vblank_pending, e.watch_word, e.cdrom_dma_active, int32_t(e.dma_depth), e.sr, e.istat,
                          e.imask, e.resume_candidate, e.epc, e.exit_pc, e.exit_reason, e.same_thread, e.restored,
                          e.v0_exit, e.v0_saved, e.v1_exit, e.v1_saved, e.ra_exit, e.ra_saved, e.restore_reentries,
                          e.sp, e.pump_site);
        emitted++;
    }
    debug_text_printf(&t, "],\"emitted\":%u}", emitted);
    debug_text_send(&t);
}

void cmd_disp_ring(int id, const char* json) {
    const uint64_t total = g_disp_tail_seq;
    const int count = clamp_int(json_get_int(json, "count", 64), 1, int(DISP_TAIL_SIZE));
    uint64_t n = std::min<uint64_t>(total, DISP_TAIL_SIZE);
    if (n > uint64_t(count)) n = uint64_t(count);
    DebugText t{};
    if (debug_text_open(&t, 130 * size_t(n) + 256) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    for (uint64_t k = 0; k < n && t.len < 130 * size_t(n) + 56; k++) {
        // The sequence number printed is worked out from the position in the ring and not taken
        // from the record.
        const uint64_t seq = total - n + k;
        const PsxDispTailRecord& r = g_disp_tail[seq & (DISP_TAIL_SIZE - 1)];
        debug_text_printf(&t, "%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
                          k ? "," : "", (unsigned long long)seq, (unsigned long long)r.cycle, r.pc, r.ra, r.sp);
    }
    debug_text_printf(&t, "]}");
    debug_text_send(&t);
}

/* ------------------------------------------------------------------ saved-register trace */

static uint64_t sreg_available(void) { return std::min<uint64_t>(s_sreg_trace_seq, SREG_TRACE_SIZE); }

// Returns the record only if the slot really holds that number. Comparing seq is not enough by
// itself: a zeroed slot 0 would pass for record 0, and the test on reason excludes it. A null
// result covers a ring that was never allocated as well.
static const PsxSregRecord* sreg_holding(uint64_t seq) {
    if (s_sreg_trace == nullptr) return nullptr;
    const PsxSregRecord& r = s_sreg_trace[seq & (SREG_TRACE_SIZE - 1)];
    return r.seq == seq && r.reason != 0 ? &r : nullptr;
}

void cmd_sreg_trace_stats(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"capacity\":%u}", id,
                          (unsigned long long)s_sreg_trace_seq, (unsigned long long)sreg_available(), SREG_TRACE_SIZE);
}

void cmd_sreg_trace_clear(int id, const char*) {
    if (s_sreg_trace) std::memset(s_sreg_trace, 0, sizeof(PsxSregRecord) * SREG_TRACE_SIZE);
    // The previous-register table is emptied too; otherwise the first record after the clear would
    // show prev values from before it.
    std::memset(s_sreg_last, 0, sizeof s_sreg_last);
    s_sreg_trace_seq = 0;
    debug_reply_ok(id);
}

void cmd_sreg_trace_dump(int id, const char* json) {
    const uint64_t total = s_sreg_trace_seq, available = sreg_available(), oldest = total - available;
    const int count = clamp_int(json_get_int(json, "count", 256), 1, 4096);
    const int newest = json_get_int(json, "newest", 0);
    int has_seq_lo = 0, has_tcb = 0;
    const uint64_t seq_lo = json_get_num(json, "seq_lo", 0, &has_seq_lo);
    const uint32_t tcb = json_get_hex(json, "tcb", 0, &has_tcb);
    const uint32_t func_lo = json_get_hex(json, "func_lo", 0, nullptr);
    const uint32_t func_hi = json_get_hex(json, "func_hi", 0xFFFFFFFFu, nullptr);
    const uint32_t frame_lo = json_get_num32(json, "frame_lo", 0, nullptr);
    const uint32_t frame_hi = json_get_num32(json, "frame_hi", 0xFFFFFFFFu, nullptr);
    // The defaults span the full ranges, so a bound counts as a filter only once it differs from
    // its default.
    const bool filtering = has_tcb || func_lo != 0 || frame_lo != 0 || func_hi != 0xFFFFFFFFu || frame_hi != 0xFFFFFFFFu;
    uint64_t start;
    // An explicit start is clamped between the oldest record and the end, and a filter without one
    // scans from the oldest. Otherwise the last count records are taken: with total = 1000 and
    // count = 256 the start is 744, or the oldest record if that is later.
    if (has_seq_lo)
        start = seq_lo < oldest ? oldest : seq_lo > total ? total : seq_lo;
    else if (filtering)
        start = oldest;
    else
        start = total > uint64_t(count) && total - uint64_t(count) > oldest ? total - uint64_t(count) : oldest;
    // count is at least 1, so the subtraction cannot wrap. The gap of 1,024 bytes up to the
    // capacity is the room for the last entry and the tail.
    const size_t budget = size_t(count) * 1024 - 768;
    DebugText t{};
    if (debug_text_open(&t, size_t(count) * 1024 + 256) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"entries\":[",
                      id, (unsigned long long)total, (unsigned long long)available, (unsigned long long)oldest);
    int emitted = 0;
    const uint64_t steps = total - start;
    for (uint64_t i = 0; i < steps && emitted < count && t.len < budget; i++) {
        // newest reverses the direction but keeps the range, so start remains the lowest number
        // visited.
        const uint64_t seq = newest ? total - 1 - i : start + i;
        const PsxSregRecord* r = sreg_holding(seq);
        if (r == nullptr) continue;
        // func_hi is exclusive while frame_hi is inclusive: func_lo 0x80010000 with func_hi
        // 0x80010004 selects the single word address 0x80010000, and equal frame bounds select
        // that one frame.
        if (filtering && ((has_tcb && r->tcb != tcb) || r->func < func_lo || r->func >= func_hi ||
                          r->frame < frame_lo || r->frame > frame_hi))
            continue;
        debug_text_printf(&t,
                          "%s{\"seq\":%llu,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                          "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\","
                          "\"s5\":\"0x%08X\",\"s6\":\"0x%08X\",\"s7\":\"0x%08X\",\"prev_s0\":\"0x%08X\",\"prev_s1\":\"0x%08X\","
                          "\"prev_s2\":\"0x%08X\",\"prev_s3\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                          "\"a3\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\","
                          "\"stk1c\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk28\":\"0x%08X\",\"stk40\":\"0x%08X\","
                          "\"task_ptr\":\"0x%08X\",\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\","
                          "\"task_submode\":\"0x%08X\",\"frame\":%u,\"reason\":%u}",
                          emitted ? "," : "", (unsigned long long)r->seq, r->tcb, r->func, r->ra, r->sp, r->s[0],
                          r->s[1], r->s[2], r->s[3], r->s[4], r->s[5], r->s[6], r->s[7], r->prev[0], r->prev[1],
                          r->prev[2], r->prev[3], r->a[0], r->a[1], r->a[2], r->a[3], r->stk10, r->stk14, r->stk18,
                          r->stk1c, r->stk20, r->stk28, r->stk40, r->task_ptr, r->task_state, r->task_mode,
                          r->task_submode, r->frame, r->reason);
        // Counts printed records only, so a filtered scan goes on until count matches are out or
        // the range ends.
        emitted++;
    }
    debug_text_printf(&t, "],\"emitted\":%d}", emitted);
    debug_text_send(&t);
}

// Compares with three fixed guest addresses. The recorded func must equal one of them exactly; an
// address further inside such a function does not match.
static bool yield_function(uint32_t func) { return func == 0x800171D4 || func == 0x800223E0 || func == 0x8005B40C; }

void cmd_sreg_trace_find(int id, const char* json) {
    const uint64_t total = s_sreg_trace_seq, available = sreg_available(), oldest = total - available;
    // Answered early because the window arithmetic further down uses total - 1, which would wrap
    // at 0.
    if (total == 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
        return;
    }
    int has_tcb = 0;
    const uint32_t tcb = json_get_hex(json, "tcb", 0, &has_tcb);
    const uint32_t frame_lo = json_get_num32(json, "frame_lo", 0, nullptr);
    const uint32_t frame_hi = json_get_num32(json, "frame_hi", 0xFFFFFFFFu, nullptr);
    // Both tests are on by default, so a plain request looks for a record from one of the yield
    // functions with s0 and s1 both 0. A client interested in other saves has to pass 0 for zero
    // and yield_only.
    const int zero = json_get_int(json, "zero", 1), yield_only = json_get_int(json, "yield_only", 1);
    const int newest = json_get_int(json, "newest", 0);
    const int window = clamp_int(json_get_int(json, "window", 24), 0, 80);
    const PsxSregRecord* match = nullptr;
    // Stops at the first match in the chosen direction: the earliest one held by default, the
    // latest with newest.
    for (uint64_t i = 0; i < available && match == nullptr; i++) {
        const PsxSregRecord* r = sreg_holding(newest ? total - 1 - i : oldest + i);
        if (r == nullptr || (has_tcb && r->tcb != tcb) || r->frame < frame_lo || r->frame > frame_hi) continue;
        if (yield_only && !yield_function(r->func)) continue;
        if (zero && (r->s[0] != 0 || r->s[1] != 0)) continue;
        match = r;
    }
    if (match == nullptr) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,"
                              "\"found\":false,\"entries\":[]}",
                              id, (unsigned long long)total, (unsigned long long)available, (unsigned long long)oldest);
        return;
    }
    // The window reaches to both sides of the match, so the default of 24 gives up to 49 entries:
    // 49 * 640 + 512 = 31,872 bytes, with the loop stopping 640 bytes before that.
    const size_t cap = size_t(2 * window + 1) * 640 + 512, budget = size_t(2 * window + 1) * 640 - 128;
    DebugText t{};
    if (debug_text_open(&t, cap) != 0) return debug_reply_error(id, "oom");
    const uint64_t m = match->seq;
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"found\":true,"
                          "\"match_seq\":%llu,\"match_frame\":%u,\"entries\":[",
                      id, (unsigned long long)total, (unsigned long long)available, (unsigned long long)oldest,
                      (unsigned long long)m, match->frame);
    // The comparison adds the window to oldest instead of subtracting it from m, which could wrap
    // below 0. For m = 10, oldest = 0, total = 30 and a window of 24 the range is 0 to 29.
    const uint64_t lo = m >= oldest + uint64_t(window) ? m - uint64_t(window) : oldest;
    const uint64_t hi = m + uint64_t(window) < total - 1 ? m + uint64_t(window) : total - 1;
    bool first = true;
    for (uint64_t s = lo; s <= hi && t.len < budget; s++) {
        const PsxSregRecord* r = sreg_holding(s);
        // The neighbours are filtered by tcb but not by frame, function or zero registers, so the
        // list shows what the same thread saved before and after the match.
        if (r == nullptr || (has_tcb && r->tcb != tcb)) continue;
        debug_text_printf(&t,
                          "%s{\"seq\":%llu,\"frame\":%u,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\","
                          "\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\","
                          "\"prev_s0\":\"0x%08X\",\"prev_s1\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\","
                          "\"stk18\":\"0x%08X\",\"stk1c\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\","
                          "\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"reason\":%u}",
                          first ? "" : ",", (unsigned long long)r->seq, r->frame, r->tcb, r->func, r->ra, r->sp, r->s[0],
                          r->s[1], r->s[2], r->s[3], r->prev[0], r->prev[1], r->stk10, r->stk14, r->stk18, r->stk1c,
                          r->stk20, r->stk40, r->task_state, r->task_mode, r->reason);
        first = false;
    }
    debug_text_printf(&t, "]}");
    debug_text_send(&t);
}

/* ------------------------------------------------------------------ freeze-dump sections */

static uint64_t newest_count(uint64_t total, uint32_t ring, unsigned cap) {
    // Takes the smallest of the three limits: a total of 5,000, a ring of 4,096 and a cap of 100
    // give 100.
    uint64_t n = total < ring ? total : ring;
    return n < cap ? n : cap;
}

void thread_trace_export_json(FILE* file, unsigned cap) {
    if (file == nullptr) return;
    const uint64_t total = s_thread_trace_seq;
    // Without a ring the count is 0 and the output is an empty array, so the surrounding JSON
    // stays valid.
    const uint64_t n = s_thread_trace ? newest_count(total, THREAD_TRACE_SIZE, cap) : 0;
    std::fputc('[', file);
    for (uint64_t k = 0; k < n; k++) {
        const PsxThreadRecord& r = s_thread_trace[(total - n + k) & (THREAD_TRACE_SIZE - 1)];
        // A shorter form than the command's entry: the saved registers, the task words,
        // current_ptr, a2, a3 and s0 to s3 are left out. The text goes straight to the file, so no
        // length budget is needed.
        std::fprintf(file,
                     "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"current_tcb\":\"0x%08X\",\"target_tcb\":\"0x%08X\","
                     "\"current_state\":\"0x%08X\",\"target_state\":\"0x%08X\",\"target_pc\":\"0x%08X\",\"func\":\"0x%08X\","
                     "\"store_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                     "\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,"
                     "\"in_exc\":%u}",
                     k ? "," : "", (unsigned long long)r.seq, r.kind, thread_kind_name(r.kind), r.w[TW_CURRENT_TCB],
                     r.w[TW_TARGET_TCB], r.w[TW_CURRENT_STATE], r.w[TW_TARGET_STATE], r.w[TW_TARGET_PC], r.func,
                     r.store_pc, r.ra, r.sp, r.a0, r.a1, r.sr, r.epc, r.istat, r.imask, r.frame, r.in_exc);
    }
    std::fputc(']', file);
}

void restore_trace_export_json(FILE* file, unsigned cap) {
    if (file == nullptr) return;
    const uint64_t total = s_restore_trace_seq;
    const uint64_t n = s_restore_trace ? newest_count(total, RESTORE_TRACE_SIZE, cap) : 0;
    std::fputc('[', file);
    for (uint64_t k = 0; k < n; k++) {
        // The newest n records are written oldest first, the same order as in cmd_restore_trace,
        // but without v0, v1, the argument registers and s0 and s1.
        const PsxRestoreRecord& r = s_restore_trace[(total - n + k) & (RESTORE_TRACE_SIZE - 1)];
        std::fprintf(file,
                     "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":%u,\"target\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
                     "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                     "\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,"
                     "\"in_exc\":%u}",
                     k ? "," : "", (unsigned long long)r.seq, r.kind, restore_kind_name(r.kind), r.jmp, r.target,
                     r.cpu_pc, r.func, r.store_pc, r.byte_seq, r.ra, r.sp, r.sr, r.epc, r.istat, r.imask, r.frame,
                     r.in_exc);
    }
    std::fputc(']', file);
}
