// Parity trace: follows one guest thread through the scheduler. Each event of the watched thread
// control block (a dispatch, a yield, ...) is recorded with the thread's saved EPC and state word,
// the current value of up to six watched guest words and, per word, who last wrote it. A trigger
// value freezes the trace at the event that carries it, so the ring ends there. The events are
// the interpreter's dispatches and compiled code's function entries (kind dispatch) and the thread
// switches of the ChangeThread system call (kind yield). The bus reports writes
// (parity_trace_note_write) only while the trace is armed.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

enum : uint32_t {
    PARITY_RING_SIZE = 131072,
    PARITY_WATCH_CAP = 6,
    PARITY_KIND_DISPATCH = 0,
    PARITY_KIND_YIELD = 3,
    PARITY_KIND_TRIGGER = 6,
};

struct PsxParityRecord {
    uint64_t seq;
    uint32_t frame, kind;
    uint64_t cycle;
    uint32_t cur_tcb, pc, ra, sp;
    uint32_t epc;    // a read record: the address read
    uint32_t state;
    uint32_t value;  // printed as "target"; a read record: the value read
    uint32_t w[PARITY_WATCH_CAP];
    uint32_t wwpc[PARITY_WATCH_CAP];
    uint64_t wwcy[PARITY_WATCH_CAP];
    uint32_t wwf[PARITY_WATCH_CAP];
    uint32_t wwt[PARITY_WATCH_CAP];
};

// Stores the configuration (watch count clamped to 0..6, unused slots 0); clears the last-write
// memories and the read count. The event ring, frozen and armed flags stay.
void parity_trace_config(uint32_t tcb, uint32_t trigger, uint32_t epc_off, uint32_t state_off, const uint32_t* watch,
                         int count);
void parity_trace_arm(int on);
int parity_trace_armed(void);
int parity_trace_is_frozen(void);
uint64_t parity_trace_total(void);
// Counts to 0, unfrozen, rings zeroed, last writes forgotten; configuration and arming kept.
void parity_trace_reset(void);

// One event of kind, reading guest words through read_word (null drops the event).
void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t value,
                         GuestReadWordFn read_word);
void parity_trace_note_write(uint32_t physical, uint32_t width_bytes, uint32_t initiator_pc);
void parity_trace_note_read(uint32_t address, uint32_t value, uint32_t pc);
uint64_t parity_trace_reads_total(void);
// Copy the newest min(total, ring, count) records, oldest first; the number copied.
uint32_t parity_trace_get(PsxParityRecord* out, uint32_t count);
uint32_t parity_trace_reads_get(PsxParityRecord* out, uint32_t count);
const char* parity_kind_str(uint32_t kind);

// Start-up arming: with PSX_PARITY_TRACE on, configures the trace from PSX_PARITY_TCB,
// PSX_PARITY_TRIGGER and PSX_PARITY_WATCH (defaults below), arms it and prints the arming line;
// with PSX_DEVTRACE on, arms the device trace. Nothing when neither is on.
void parity_traces_arm_from_env(void);

}  // extern "C"
