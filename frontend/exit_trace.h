// Exit trace: where the guest was when the top-level run returned. Written after a normal end of
// the run as "psx_cps_exit_trace.json" in the working directory: the final PC, RA and SP, the
// function-trace count and its newest records, and the 40 stack words around SP.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"

enum : uint32_t {
    EXIT_TRACE_TAIL_MAX = 128,  // newest function-trace records listed
    EXIT_TRACE_STACK_WORDS = 40,
    EXIT_TRACE_STACK_BELOW_SP = 0x40,
};

extern const char* const kExitTraceFileName;

// Writes the trace to path; 0 on success, -1 when the file cannot be opened or written.
int exit_trace_write(const char* path, GuestCpuContext* context);
