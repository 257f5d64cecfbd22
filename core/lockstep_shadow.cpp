// Lockstep shadows of compiled code (see lockstep_shadow.h).
//
// Block level: at each leader inside the window, the block recorded since the previous leader is
// replayed (unless record-only) and the new block starts recording. Function level: an armed
// function starts recording at its first leader and is replayed at its exit, then its registers
// are compared with the live context's. A replay runs the interpreter on a local copy of the
// context with the trace in replay mode and the replay clock swapped in, so neither memory nor the
// live cycle count moves; the report fields the interpreter writes are put back afterwards. A
// replay is skipped while the interpreter holds a delayed load of its own, which it could not
// get back.
#include "core/lockstep_shadow.h"

#include <cstring>

#include "base/diag_hooks.h"
#include "base/frame_count.h"
#include "base/irq_lines.h"
#include "base/lockstep.h"
#include "base/text_append.h"
#include "core/dirty_ram_interp.h"
#include "core/psx_cycles.h"

// While nonzero, ls_at_leader opens no new block recording; one that is already open is still
// closed and handled at the next leader.
int32_t g_ls_dirty_observe;

// Physical bounds, both inclusive: 0x80010000 masks to 0x00010000 and is shadowed, 0x8000FFFC is
// not.
enum : uint32_t { SHADOW_LO = 0x10000, SHADOW_HI = 0x1FFFFF };

// The first divergence of one level. Once found is set, that level neither overwrites it nor
// starts further work until ls_shadow_levels_reset clears it.
struct LsDivergence {
    int32_t found, kind;
    uint32_t frame, where, pc, addr, expected, actual;  // where: block leader or function entry
    int32_t reg;
    LsTraceEntry trace[LS_DIV_TRACE_KEEP];
    uint32_t trace_n;
    // Replay position when the replay stopped. It is not clipped like trace_n, so it can lie past
    // the kept entries.
    int32_t div_idx;
};

// Block level.
static uint32_t s_ls_frame_lo, s_ls_frame_hi;
// s_ls_prev_valid means a block recording is open; s_ls_block and s_ls_R0 describe that block and
// are used only while it is set.
static int32_t s_ls_record_only, s_ls_prev_valid;
static uint32_t s_ls_block;
static GuestCpuContext s_ls_R0;
static LsDivergence s_ls_div;
static uint64_t s_ls_blocks_checked;

// Function level.
static uint32_t s_lsf_frame_lo, s_lsf_frame_hi;
// Active spans ls_func_enter to the next ls_func_exit; recording becomes set later, at the first
// leader reached while active.
static int32_t s_lsf_record_only, s_lsf_active, s_lsf_recording;
static uint64_t s_lsf_exceptions_at_arm;
// The armed PC is what the exit must match. The entry starts out equal to it but is replaced by
// the first leader's address, where the snapshot is taken and the replay begins.
static uint32_t s_lsf_armed_pc, s_lsf_entry, s_lsf_frame;
static GuestCpuContext s_lsf_R0;
static LsDivergence s_lsf_div;
static uint64_t s_lsf_checked, s_lsf_skipped_irq, s_lsf_skipped_overflow, s_lsf_skipped_unhandled,
    s_lsf_skipped_conflict, s_lsf_skipped_disabled;
static uint32_t s_lsf_trace_ops, s_lsf_replay_ops, s_lsf_steps;

static uint32_t frame_now(void) { return uint32_t(s_frame_count); }
// An upper bound of 0 switches the window off; otherwise both ends count, so 10 to 12 covers
// frames 10, 11 and 12.
static bool in_window(uint32_t lo, uint32_t hi, uint32_t f) { return hi != 0 && f >= lo && f <= hi; }
static bool shadowed(uint32_t address) {
    const uint32_t p = address & 0x1FFFFFFF;
    return p >= SHADOW_LO && p <= SHADOW_HI;
}
// Must follow every change to s_ls_prev_valid or s_lsf_active, because the flag is derived from
// both and not updated by itself.
static void level_busy_update(void) { g_ls_level_busy = (s_ls_prev_valid || s_lsf_active) ? 1 : 0; }

// Keeps the oldest entries of the trace, not those around the divergence. It has to run before
// another recording or replay reuses the shared trace.
static void keep_trace(LsDivergence* d) {
    uint32_t n = 0;
    const LsTraceEntry* t = ls_trace(&n);
    d->trace_n = n < LS_DIV_TRACE_KEEP ? n : uint32_t(LS_DIV_TRACE_KEEP);
    std::memcpy(d->trace, t, d->trace_n * sizeof(LsTraceEntry));
    d->div_idx = int32_t(ls_replay_position());
}

/* ------------------------------------------------------------------ replay */

struct ReplayEnd {
    uint32_t pc;       // where the replay stopped
    uint32_t steps;
    int capped, unsupported;
    uint32_t insn;     // the refused word
};

// Runs the interpreter on *local from pc until, after one instruction at least, it reaches stop_pc
// (the next leader, or the live context's PC), or its cap; block mode also stops after the first
// transfer. Mismatches and running out of trace stop both.
static ReplayEnd replay(GuestCpuContext* local, uint32_t pc, bool block, uint32_t stop_pc) {
    // Saved before the first instruction, since the loop clears g_unsupported_seen and the
    // interpreter may write the others; all four are restored before returning.
    const uint32_t saved_store_pc = g_debug_last_store_pc, saved_func = g_debug_current_func_addr;
    const int32_t saved_unsupported = g_unsupported_seen;
    const char* const saved_reason = g_unsupported_reason;
    ls_trace_replay_start();
    // The result tells whether the clock was really swapped, and psx_cycle_replay_end is called
    // only in that case.
    const int swapped = psx_cycle_replay_begin(psx_get_cycle_count());
    ReplayEnd end{pc, 0, 0, 0, 0};
    const uint32_t cap = block ? LS_BLOCK_STEP_CAP : LS_FUNC_STEP_CAP;
    // Cleared so that a refusal seen in the loop belongs to this replay and not to earlier
    // interpretation.
    g_unsupported_seen = 0;
    for (;;) {
        // The step test lets a block that branches to itself run: with start and stop both at
        // 0x80010000, the replay would otherwise end before executing anything. Only the low 29
        // bits count, so segment aliases match.
        if (end.steps > 0 && ((end.pc ^ stop_pc) & 0x1FFFFFFF) == 0) break;
        if (end.steps >= cap) {
            end.capped = 1;
            break;
        }
        const uint32_t insn = fetch_word(end.pc & 0x1FFFFFFF);
        // Set before execution so that a mismatch is reported with the PC of the instruction that
        // made the access.
        ls_set_replay_pc(end.pc);
        // The fall-through address, used unless the interpreter changes it or reports a transfer,
        // in which case the new PC is taken from the local context.
        uint32_t next = end.pc + 4;
        const int moved = exec_one_fetched(local, end.pc, insn, &next);
        end.steps++;
        if (g_unsupported_seen) {
            end.unsupported = 1;
            end.insn = insn;
            break;
        }
        end.pc = moved ? local->pc : next;
        if (ls_replay_mismatch(nullptr, nullptr, nullptr, nullptr) || ls_replay_ran_out()) break;
        // Function mode follows transfers through calls and branches, but a transfer to address 0
        // ends it too.
        if (moved && (block || end.pc == 0)) break;
    }
    // A load still in its delay slot at the stop is written into the local registers, so the
    // register comparison sees it and it does not stay behind in the interpreter.
    dirty_ram_ld_delay_flush(local->gpr);
    if (swapped) psx_cycle_replay_end();
    // The callers read the mismatch, the replay position and the trace after this stop, so it must
    // leave them readable.
    ls_trace_replay_stop();
    g_unsupported_seen = saved_unsupported;
    g_unsupported_reason = saved_reason;
    g_debug_last_store_pc = saved_store_pc;
    g_debug_current_func_addr = saved_func;
    return end;
}

static bool interpreter_holds_load(void) {
    uint32_t rt = 0, v = 0;
    return dirty_ram_ld_delay_held(&rt, &v) != 0;
}

/* ------------------------------------------------------------------ block level */

static void block_replay(uint32_t frame, uint32_t next_leader) {
    // Such a block is dropped without being counted as checked.
    if (interpreter_holds_load()) return;
    GuestCpuContext local = s_ls_R0;
    // s_ls_block holds a physical address, so the segment is put back: 0x00010000 replays from
    // 0x80010000.
    replay(&local, 0x80000000u | s_ls_block, true, next_leader);
    s_ls_blocks_checked++;
    uint32_t pc = 0, addr = 0, expected = 0, actual = 0;
    const int m = ls_replay_mismatch(&pc, &addr, &expected, &actual);
    // Only trace mismatches are findings at this level. The replay's end state is discarded, so a
    // cap, a refused instruction or differing registers are not reported here.
    if (m == 0 || s_ls_div.found) return;
    s_ls_div.found = 1;
    s_ls_div.kind = m == LS_MISMATCH_READ ? LS_BLK_READ_ADDR : m == LS_MISMATCH_WRITE_ADDR ? LS_BLK_WRITE_ADDR : LS_BLK_WRITE_VAL;
    s_ls_div.frame = frame;
    s_ls_div.where = s_ls_block;
    s_ls_div.pc = pc;
    s_ls_div.addr = addr;
    s_ls_div.expected = expected;
    s_ls_div.actual = actual;
    s_ls_div.reg = 0;
    keep_trace(&s_ls_div);
}

// The snapshot has to be taken at the leader itself, before the compiled block changes a register,
// because the replay starts from exactly this state.
static void func_start_recording(uint32_t block, const GuestCpuContext* ctx) {
    s_lsf_R0 = *ctx;
    s_lsf_entry = 0x80000000u | block;
    s_lsf_recording = 1;
    ls_trace_record_start();
}

// Called at each block leader. An armed function takes precedence: the block level then does
// nothing, since both levels share one trace.
void ls_at_leader(uint32_t block, GuestCpuContext* ctx) {
    if (s_lsf_active) {
        if (ctx && !s_lsf_recording && !s_lsf_div.found && g_ls_mode == LS_MODE_OFF) func_start_recording(block, ctx);
        return;
    }
    if (s_ls_frame_hi == 0 || s_ls_div.found || !ctx || g_ls_replay_active) return;
    const uint32_t frame = frame_now();
    // A recording that is open when the window ends is thrown away without a replay.
    if (!in_window(s_ls_frame_lo, s_ls_frame_hi, frame)) {
        if (s_ls_prev_valid) ls_trace_record_stop();
        s_ls_prev_valid = 0;
        level_busy_update();
        return;
    }
    if (s_ls_prev_valid) {
        // The recording must be closed before the replay, which reads the same trace.
        ls_trace_record_stop();
        s_ls_prev_valid = 0;
        if (s_ls_record_only)
            s_ls_blocks_checked++;
        else
            block_replay(frame, 0x80000000u | block);
        if (s_ls_div.found) {
            level_busy_update();
            return;
        }
    }
    // The mode test keeps this level from taking over a trace that something else is recording or
    // replaying.
    if (!g_ls_dirty_observe && shadowed(block) && g_ls_mode == LS_MODE_OFF) {
        s_ls_R0 = *ctx;
        s_ls_block = block & 0x1FFFFFFF;
        s_ls_prev_valid = 1;
        ls_trace_record_start();
    }
    level_busy_update();
}

void ls_set_window(uint32_t frame_lo, uint32_t frame_hi) {
    s_ls_frame_lo = frame_lo;
    s_ls_frame_hi = frame_hi;
}
void ls_set_record_only(int flag) { s_ls_record_only = flag ? 1 : 0; }

/* ------------------------------------------------------------------ function level */

void ls_func_set_window(uint32_t frame_lo, uint32_t frame_hi) {
    s_lsf_frame_lo = frame_lo;
    s_lsf_frame_hi = frame_hi;
}
void ls_func_set_record_only(int flag) { s_lsf_record_only = flag ? 1 : 0; }

// Only arms; recording waits for the first leader. The order of the tests decides which skip
// counter grows, and an address outside the shadowed range is not counted at all.
void ls_func_enter(uint32_t pc, int enabled) {
    if (s_lsf_frame_hi == 0 || s_lsf_div.found || !enabled) return;
    // Calls made while a function is armed land here as well, so one function is followed at a
    // time and the outer one stays armed.
    if (g_ls_replay_active || g_ls_mode != LS_MODE_OFF || s_lsf_active || s_ls_prev_valid) {
        s_lsf_skipped_conflict++;
        return;
    }
    if (psx_get_in_exception()) {
        s_lsf_skipped_irq++;
        return;
    }
    const uint32_t frame = frame_now();
    if (!in_window(s_lsf_frame_lo, s_lsf_frame_hi, frame)) {
        s_lsf_skipped_disabled++;
        return;
    }
    if (!shadowed(pc)) return;
    s_lsf_armed_pc = s_lsf_entry = pc;
    s_lsf_frame = frame;
    // Compared again at the exit to detect an exception entered in between.
    s_lsf_exceptions_at_arm = g_ls_exception_entries;
    s_lsf_active = 1;
    s_lsf_recording = 0;
    level_busy_update();
}

// For kinds that are not value comparisons, expected and actual carry other data, such as trace
// lengths or the refused word. reg is -1 unless a general register differs.
static void func_divergence(int32_t kind, uint32_t pc, uint32_t addr, uint32_t expected, uint32_t actual, int32_t reg,
                            const ReplayEnd& end) {
    if (s_lsf_div.found) return;
    s_lsf_div.found = 1;
    s_lsf_div.kind = kind;
    s_lsf_div.frame = s_lsf_frame;
    s_lsf_div.where = s_lsf_entry;
    s_lsf_div.pc = pc;
    s_lsf_div.addr = addr;
    s_lsf_div.expected = expected;
    s_lsf_div.actual = actual;
    s_lsf_div.reg = reg;
    // The full recorded length, whereas keep_trace may store fewer entries.
    uint32_t n = 0;
    ls_trace(&n);
    s_lsf_trace_ops = n;
    s_lsf_replay_ops = ls_replay_position();
    s_lsf_steps = end.steps;
    keep_trace(&s_lsf_div);
}

static void func_replay_and_compare(const GuestCpuContext* live) {
    GuestCpuContext local = s_lsf_R0;
    const ReplayEnd end = replay(&local, s_lsf_entry, false, live->pc);
    s_lsf_checked++;
    uint32_t n = 0;
    ls_trace(&n);
    uint32_t pc = 0, addr = 0, expected = 0, actual = 0;
    const int m = ls_replay_mismatch(&pc, &addr, &expected, &actual);
    // Tested first, because a replay that stopped at a refused instruction would also fail the
    // later tests on PC, trace length or registers.
    if (end.unsupported) return func_divergence(LS_FN_UNSUPPORTED, end.pc, 0, 0, end.insn, -1, end);
    if (m != 0) {
        const int32_t kind = m == LS_MISMATCH_READ ? LS_FN_READ_ADDR : m == LS_MISMATCH_WRITE_ADDR ? LS_FN_WRITE_ADDR : LS_FN_WRITE_VAL;
        return func_divergence(kind, pc, addr, expected, actual, -1, end);
    }
    // Expected is the recorded length and actual the replay position.
    if (ls_replay_ran_out()) return func_divergence(LS_FN_TRACE_EXHAUSTED, end.pc, 0, n, ls_replay_position(), -1, end);
    if (end.capped) return func_divergence(LS_FN_PATH_CAP, end.pc, 0, 0, 0, -1, end);
    if (((end.pc ^ live->pc) & 0x1FFFFFFF) != 0) return func_divergence(LS_FN_PC, end.pc, 0, end.pc, live->pc, -1, end);
    // The replay reached the live PC with fewer accesses than were recorded: 12 recorded and 9
    // replayed gives expected 12, actual 9.
    if (ls_replay_position() != n) return func_divergence(LS_FN_TRACE_LEFTOVER, end.pc, 0, n, ls_replay_position(), -1, end);
    // Registers are compared last, once path and accesses agree; the lowest differing one is
    // reported, with the interpreter's value as expected.
    for (int32_t r = 0; r < 32; r++)
        if (local.gpr[r] != live->gpr[r]) return func_divergence(LS_FN_GPR, end.pc, 0, local.gpr[r], live->gpr[r], r, end);
    if (local.hi != live->hi) return func_divergence(LS_FN_HI, end.pc, 0, local.hi, live->hi, -1, end);
    if (local.lo != live->lo) return func_divergence(LS_FN_LO, end.pc, 0, local.lo, live->lo, -1, end);
}

// Disarms before any test, so every outcome leaves the level free for the next ls_func_enter.
void ls_func_exit(uint32_t pc, GuestCpuContext* ctx, int completed) {
    if (!s_lsf_active) return;
    const int recording = s_lsf_recording;
    if (recording) ls_trace_record_stop();
    s_lsf_recording = 0;
    s_lsf_active = 0;
    level_busy_update();
    // An exit of a different function than the armed one also ends the attempt, and its recording
    // is dropped.
    if (((pc ^ s_lsf_armed_pc) & 0x1FFFFFFF) != 0) {
        s_lsf_skipped_conflict++;
        return;
    }
    // No leader was reached, or the function did not complete, so there is no full segment to
    // replay.
    if (!recording || !completed || !ctx) {
        s_lsf_skipped_unhandled++;
        return;
    }
    // The trace may then hold the exception handler's accesses, which a replay of the function
    // alone would not make.
    if (g_ls_exception_entries != s_lsf_exceptions_at_arm) {
        s_lsf_skipped_irq++;
        return;
    }
    if (ls_trace_overflowed()) {
        s_lsf_skipped_overflow++;
        return;
    }
    // Segments recorded but not replayed are included in the checked count.
    if (s_lsf_record_only || interpreter_holds_load()) {
        s_lsf_checked++;
        return;
    }
    func_replay_and_compare(ctx);
}

/* ------------------------------------------------------------------ reports */

static const char* block_kind_name(int32_t k) {
    // Indexed by the block kind, so the order must follow the LS_BLK_ values; it differs from the
    // function table below.
    static const char* const names[] = {"none",       "reg",        "hi",           "lo",
                                        "write-val",  "read-addr",  "write-addr",   "trace-exhausted",
                                        "compiled-extra-ops", "path-cap"};
    return k >= 0 && k < int32_t(sizeof names / sizeof names[0]) ? names[k] : "none";
}

static const char* func_kind_name(int32_t k) {
    // Indexed by the LS_FN_ values, which need a name here at the same position.
    static const char* const names[] = {"none",       "gpr",        "hi",         "lo",
                                        "pc",         "write-val",  "read-addr",  "write-addr",
                                        "trace-exhausted", "trace-leftover", "path-cap", "unsupported"};
    return k >= 0 && k < int32_t(sizeof names / sizeof names[0]) ? names[k] : "none";
}

// The kept trace entries, stopping while fewer than 48 bytes remain, and the closing text.
static size_t trace_json(char* buf, size_t size, size_t len, const LsDivergence& d) {
    // With a one-digit size an entry takes at most 23 characters including its comma, so the
    // 48-byte margin still leaves room for the closing text and the terminator.
    for (uint32_t i = 0; i < d.trace_n && len + 48 < size; i++) {
        const LsTraceEntry& e = d.trace[i];
        len = text_appendf(buf, size, len, "%s\"%c%d:%08X=%08X\"", i ? "," : "", e.kind ? 'W' : 'R', int(e.size),
                           unsigned(e.address), unsigned(e.value));
    }
    return text_appendf(buf, size, len, "]}");
}

// Returns the text length, or 0 without a buffer. The format leaves the trace array and the object
// open; trace_json closes both.
int ls_get_diverge_json(char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    const LsDivergence& d = s_ls_div;
    size_t len = text_appendf(
        buf, size, 0,
        "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"blocks_checked\":%llu,"
        "\"window\":[%u,%u],\"div_idx\":%d,\"trace\":[",
        int(d.found), block_kind_name(d.kind), unsigned(d.frame), unsigned(d.where), unsigned(d.pc), unsigned(d.addr),
        unsigned(d.expected), unsigned(d.actual), int(d.reg), (unsigned long long)s_ls_blocks_checked,
        unsigned(s_ls_frame_lo), unsigned(s_ls_frame_hi), int(d.div_idx));
    return int(trace_json(buf, size, len, d));
}

int ls_get_func_json(char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    const LsDivergence& d = s_lsf_div;
    size_t len = text_appendf(
        buf, size, 0,
        "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"segments_checked\":%llu,"
        "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
        "\"skipped_disabled\":%llu,\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,\"div_idx\":%d,"
        "\"trace\":[",
        int(d.found), func_kind_name(d.kind), unsigned(d.frame), unsigned(d.where), unsigned(d.pc), unsigned(d.addr),
        unsigned(d.expected), unsigned(d.actual), int(d.reg), (unsigned long long)s_lsf_checked,
        (unsigned long long)s_lsf_skipped_irq, (unsigned long long)s_lsf_skipped_overflow,
        (unsigned long long)s_lsf_skipped_unhandled, (unsigned long long)s_lsf_skipped_conflict,
        (unsigned long long)s_lsf_skipped_disabled, unsigned(s_lsf_frame_lo), unsigned(s_lsf_frame_hi),
        unsigned(s_lsf_trace_ops), unsigned(s_lsf_replay_ops), unsigned(s_lsf_steps), int(d.div_idx));
    return int(trace_json(buf, size, len, d));
}

void ls_shadow_levels_reset(void) {
    // Must come before the flags are cleared, as they alone tell that a recording is open. The
    // snapshots can stay, being read only after a new recording has filled them.
    if (s_ls_prev_valid || s_lsf_recording) ls_trace_record_stop();
    s_ls_frame_lo = s_ls_frame_hi = 0;
    s_ls_record_only = s_ls_prev_valid = 0;
    s_ls_div = LsDivergence{};
    s_ls_blocks_checked = 0;
    s_lsf_frame_lo = s_lsf_frame_hi = 0;
    s_lsf_record_only = s_lsf_active = s_lsf_recording = 0;
    s_lsf_div = LsDivergence{};
    s_lsf_checked = s_lsf_skipped_irq = s_lsf_skipped_overflow = s_lsf_skipped_unhandled = s_lsf_skipped_conflict =
        s_lsf_skipped_disabled = 0;
    s_lsf_trace_ops = s_lsf_replay_ops = s_lsf_steps = 0;
    g_ls_dirty_observe = 0;
    level_busy_update();
}
