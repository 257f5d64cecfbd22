// Crash handling: the fatal-halt sequence and the crash-trace dump.
//
// The run report and the freeze dump are not written yet; until they are, a fatal halt records
// its reason and exits with status 1 (the debug server never listens in this runtime).
#pragma once

extern "C" {

// Reason of the first fatal halt; null until one happens.
extern const char* g_psx_fatal_reason;

// Records the first reason ("(fatal)" for null) and exits with status 1; writes nothing to disk yet.
[[noreturn]] void psx_fatal_halt(const char* reason);

// Installs the crash, soft-exit and at-exit report handlers. The run report does not exist yet, so
// nothing is installed.
void psx_crash_trace_install_handlers(void);

// Records the reason of the latest dump request; writes nothing to disk yet.
void psx_crash_trace_dump(const char* reason);
// Reason of the latest dump request, null before the first.
const char* psx_crash_trace_last_dump_reason(void);

}  // extern "C"
