// Lockstep shadow trace and its explicit record/replay interface (see lockstep.h).
//
// One owner at a time: 1 while recording, 2 while replaying. The bus calls the hooks only while
// g_ls_mode says so; in record mode it has already performed the access and skips accesses nested
// in another one, made by DMA, inside an exception handler or while recording is suppressed.
#include "base/lockstep.h"

int32_t g_ls_mode = LS_MODE_OFF;
int32_t g_ls_suppress_record = 0;
uint32_t g_ls_replay_active = 0;

// Only the ls_shadow_* calls change the owner; the ls_trace_* calls further down run without
// setting it.
enum : int32_t { OWNER_NONE = 0, OWNER_RECORDING = 1, OWNER_REPLAYING = 2 };

static LsTraceEntry s_ls_trace[LS_TRACE_CAP];
static uint32_t s_ls_trace_n, s_ls_trace_idx;
// Cleared only when a new recording starts, so ls_shadow_replay_begin keeps refusing a truncated
// trace until then.
static int32_t s_ls_overflow;
static int32_t s_ls_mismatch, s_ls_m_kind;
static uint32_t s_ls_m_pc, s_ls_m_addr, s_ls_m_exp, s_ls_m_act;
// Set when a replayed access finds every entry already consumed; this is kept apart from a
// mismatch.
static int32_t s_ls_replay_done;
static uint32_t s_ls_cur_pc;
static int32_t s_ls_shadow_owner, s_ls_shadow_saw_exception;

static void record(uint8_t kind, uint32_t address, uint32_t size, uint32_t value) {
    // The 65536 entries already stored stay intact; access 65537 and later ones only raise the
    // flag.
    if (s_ls_trace_n >= LS_TRACE_CAP) {
        s_ls_overflow = 1;
        return;
    }
    s_ls_trace[s_ls_trace_n++] = LsTraceEntry{kind, uint8_t(size), address, value};
}

static void mismatch(int32_t kind, uint32_t address, uint32_t expected, uint32_t actual) {
    // Later differences are dropped, so the report keeps the first point of divergence with the PC
    // that was current there.
    if (s_ls_mismatch) return;
    s_ls_mismatch = 1;
    s_ls_m_kind = kind;
    s_ls_m_pc = s_ls_cur_pc;
    s_ls_m_addr = address;
    // The hooks pass the replaying run's address or value as expected and the recorded one as
    // actual.
    s_ls_m_exp = expected;
    s_ls_m_act = actual;
}

// The value argument is handed back unchanged except in replay, where the answer comes from the
// trace or is 0.
uint32_t ls_read_hook(uint32_t address, uint32_t size, uint32_t value) {
    if (g_ls_mode == LS_MODE_RECORD) {
        record(0, address, size, value);
        return value;
    }
    if (g_ls_mode != LS_MODE_REPLAY) return value;
    // This must come before the entry is fetched: with a full trace the index can reach 65536, one
    // past the array.
    if (s_ls_trace_idx >= s_ls_trace_n) {
        s_ls_replay_done = 1;
        return 0;
    }
    const LsTraceEntry& e = s_ls_trace[s_ls_trace_idx];
    // Kind, size and address must all agree: a 2-byte read at 0x100 does not match a recorded
    // 4-byte read at 0x100.
    if (e.kind == 0 && e.size == size && e.address == address) {
        s_ls_trace_idx++;
        return e.value;
    }
    // The index stays put, so the next access is compared with this same entry. If only kind or
    // size differs, both reported addresses are equal.
    mismatch(LS_MISMATCH_READ, address, address, e.address);
    return 0;
}

void ls_write_hook(uint32_t address, uint32_t size, uint32_t value) {
    if (g_ls_mode == LS_MODE_RECORD) {
        record(1, address, size, value);
        return;
    }
    if (g_ls_mode != LS_MODE_REPLAY) return;
    if (s_ls_trace_idx >= s_ls_trace_n) {
        s_ls_replay_done = 1;
        return;
    }
    const LsTraceEntry& e = s_ls_trace[s_ls_trace_idx];
    if (e.kind == 1 && e.size == size && e.address == address) {
        // The entry is consumed before its value is compared, so a wrong value alone leaves the
        // following accesses aligned with the trace.
        s_ls_trace_idx++;
        if (e.value != value) mismatch(LS_MISMATCH_WRITE_VALUE, address, value, e.value);
        return;
    }
    mismatch(LS_MISMATCH_WRITE_ADDR, address, address, e.address);
}

uint64_t g_ls_exception_entries = 0;

void ls_note_exception_entry(void) {
    g_ls_exception_entries++;
    // The flag serves explicit recordings only; the counter above runs in every mode.
    if (s_ls_shadow_owner == OWNER_RECORDING) s_ls_shadow_saw_exception = 1;
}

void ls_suppress_begin(void) { g_ls_suppress_record++; }
void ls_suppress_end(void) {
    // An end without a begin is ignored, so the count cannot go negative and cancel a later begin.
    if (g_ls_suppress_record > 0) g_ls_suppress_record--;
}

/* ------------------------------------------------------------------ explicit interface */

static void reset_replay_outcome(void) {
    // Rewinds without touching s_ls_trace_n or the entries, so one recording can be replayed
    // several times.
    s_ls_trace_idx = 0;
    s_ls_mismatch = 0;
    s_ls_m_kind = 0;
    s_ls_m_pc = s_ls_m_addr = s_ls_m_exp = s_ls_m_act = 0;
    s_ls_replay_done = 0;
}

int ls_shadow_record_begin(void) {
    // Refusing before anything is reset leaves the previous trace and its results readable.
    if (s_ls_shadow_owner != OWNER_NONE || g_ls_mode != LS_MODE_OFF || g_ls_replay_active || g_ls_level_busy) return 0;
    s_ls_trace_n = 0;
    s_ls_overflow = 0;
    reset_replay_outcome();
    s_ls_shadow_saw_exception = 0;
    s_ls_shadow_owner = OWNER_RECORDING;
    g_ls_mode = LS_MODE_RECORD;
    return 1;
}

int ls_shadow_record_end(uint32_t* n_out, int* saw_exception_out) {
    if (s_ls_shadow_owner != OWNER_RECORDING) return 0;
    g_ls_mode = LS_MODE_OFF;
    s_ls_shadow_owner = OWNER_NONE;
    // The outputs are filled even when the trace overflowed and the result is 0; only a call
    // without an open recording leaves them untouched.
    if (n_out) *n_out = s_ls_trace_n;
    if (saw_exception_out) *saw_exception_out = s_ls_shadow_saw_exception;
    return s_ls_overflow ? 0 : 1;
}

int ls_shadow_replay_begin(void) {
    if (s_ls_shadow_owner != OWNER_NONE || g_ls_mode != LS_MODE_OFF || g_ls_replay_active || g_ls_level_busy ||
        s_ls_overflow)
        return 0;
    reset_replay_outcome();
    // A mismatch before the first ls_set_replay_pc then reports PC 0, not one left from an earlier
    // replay.
    s_ls_cur_pc = 0;
    s_ls_shadow_owner = OWNER_REPLAYING;
    g_ls_replay_active = 1;
    g_ls_mode = LS_MODE_REPLAY;
    return 1;
}

int ls_shadow_replay_end(uint32_t* idx_out, int* kind_out, uint32_t* pc_out, uint32_t* addr_out,
                         uint32_t* expected_out, uint32_t* actual_out) {
    if (s_ls_shadow_owner != OWNER_REPLAYING) return 0;
    g_ls_mode = LS_MODE_OFF;
    g_ls_replay_active = 0;
    s_ls_shadow_owner = OWNER_NONE;
    if (idx_out) *idx_out = s_ls_trace_idx;
    if (kind_out) *kind_out = s_ls_mismatch ? s_ls_m_kind : 0;
    if (pc_out) *pc_out = s_ls_m_pc;
    if (addr_out) *addr_out = s_ls_m_addr;
    if (expected_out) *expected_out = s_ls_m_exp;
    if (actual_out) *actual_out = s_ls_m_act;
    // All three tests are needed. With 10 entries recorded, a replay that stops after 8 has no
    // mismatch but fails on the index; one that makes 11 accesses ends at index 10 and fails only
    // on the done flag.
    return !s_ls_mismatch && !s_ls_replay_done && s_ls_trace_idx == s_ls_trace_n;
}

void ls_shadow_abort(void) {
    if (s_ls_shadow_owner == OWNER_NONE && g_ls_level_busy) return;  // the trace belongs to a block or function shadow
    // Reached even with no owner, so an abort also clears a stray mode. The trace and its overflow
    // flag are kept.
    g_ls_mode = LS_MODE_OFF;
    g_ls_replay_active = 0;
    s_ls_shadow_owner = OWNER_NONE;
    s_ls_shadow_saw_exception = 0;
}

/* ------------------------------------------------------------------ block and function shadows */

int32_t g_ls_level_busy = 0;

// Unlike ls_shadow_record_begin this checks nothing: the caller must already hold the trace
// through g_ls_level_busy.
void ls_trace_record_start(void) {
    s_ls_trace_n = 0;
    s_ls_overflow = 0;
    reset_replay_outcome();
    g_ls_mode = LS_MODE_RECORD;
}

void ls_trace_record_stop(void) { g_ls_mode = LS_MODE_OFF; }

// Does not look at the overflow flag; a caller that needs a complete trace asks
// ls_trace_overflowed first.
void ls_trace_replay_start(void) {
    reset_replay_outcome();
    s_ls_cur_pc = 0;
    g_ls_replay_active = 1;
    g_ls_mode = LS_MODE_REPLAY;
}

void ls_trace_replay_stop(void) {
    g_ls_mode = LS_MODE_OFF;
    g_ls_replay_active = 0;
}

int ls_replay_mismatch(uint32_t* pc, uint32_t* addr, uint32_t* expected, uint32_t* actual) {
    // Without a mismatch the outputs are left as they were, so they mean something only after a
    // non-zero result.
    if (!s_ls_mismatch) return 0;
    if (pc) *pc = s_ls_m_pc;
    if (addr) *addr = s_ls_m_addr;
    if (expected) *expected = s_ls_m_exp;
    if (actual) *actual = s_ls_m_act;
    return s_ls_m_kind;
}

uint32_t ls_replay_position(void) { return s_ls_trace_idx; }

const LsTraceEntry* ls_trace(uint32_t* n_out) {
    // The returned array is the live one: the next recording overwrites it from entry 0.
    if (n_out) *n_out = s_ls_trace_n;
    return s_ls_trace;
}
int ls_trace_overflowed(void) { return s_ls_overflow; }
int ls_replay_ran_out(void) { return s_ls_replay_done; }
// The replaying side has to set this before the accesses it covers, since a mismatch copies
// whatever is current.
void ls_set_replay_pc(uint32_t pc) { s_ls_cur_pc = pc; }
