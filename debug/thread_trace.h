// Guest thread traces: thread-switch events, exception escapes and resumes, and snapshots of a
// thread's saved registers whenever the machine core saves its context into its TCB. The rings
// are allocated on their first record, so a run that never switches threads holds none of them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/guest_cpu_context.h"

extern "C" {

enum : uint32_t {
    THREAD_TRACE_SIZE = 65536,
    RESTORE_TRACE_SIZE = 65536,
    SREG_TRACE_SIZE = 262144,
    THREAD_KIND_SAVE = 1,
    THREAD_KIND_RESTORE = 2,
    SREG_REASON_SAVE = 1,
};

// Words a thread event carries, in this order (missing ones read 0): current TCB, target TCB,
// current state, target state, current pointer, target PC, the target's saved a0..a3, s0..s3,
// sp, ra, PC and SR, and the task pointer, state, mode and submode.
enum : uint32_t { THREAD_EVENT_WORDS = 22 };
void thread_trace_note(uint32_t kind, const uint32_t* words, uint32_t word_count);
void restore_trace_note(uint32_t kind, uint32_t target, uint32_t jumped);
// The machine core saved (kind 0) or restored (kind 1) a thread's context at tcb; pc resumes it.
// Recorded only once the server started (thread_trace_server_start), so a run without the server
// keeps no thread rings.
void thread_ctx_note(const GuestCpuContext* context, uint32_t kind, uint32_t tcb, uint32_t pc);
void thread_trace_server_start(void);
int thread_trace_recording(void);

const char* thread_kind_name(uint32_t kind);
uint64_t thread_trace_total(void);
uint64_t restore_trace_total(void);
uint64_t sreg_trace_total(void);

// Freeze-dump sections.
void thread_trace_export_json(FILE* file, unsigned cap);
void restore_trace_export_json(FILE* file, unsigned cap);

}  // extern "C"
