// Crash handling and the run report.
//
// Every run leaves "psx_last_run_report.json" in the working directory: why and how the process
// ended and what the guest machine was doing then. It is written at a normal exit (reason
// "atexit"), on a crash signal ("signal_N") and on a fatal halt (the halt's reason).
//
// The soft-exit signals (SIGINT, SIGTERM, SIGUSR1, SIGHUP, SIGQUIT) only raise a flag in their handler; the
// emulation's heartbeat sees it (psx_crash_trace_soft_exit_pending) and ends the run from normal
// code, so the at-exit work (report, memory-card flush, options save) never runs inside a signal
// handler. Wherever the main thread is (halted, stuck in a command, in the launcher), the process
// still ends within a second with the report written: an exit watch thread ends it when the
// signal has not been served half a second later, or at once on a second signal. A signal ends a
// run with status 0, or after a fatal stop with that stop's status.
#pragma once

#include <cstdint>

extern "C" {

// Reason of the first fatal event; null until one happens.
extern const char* g_psx_fatal_reason;

// Globals compiled game code may fill; the runtime never writes them.
extern uint32_t g_psx_recursion_func;
extern uint32_t g_psx_recent_fn[64];
extern uint32_t g_psx_recent_fn_i;

// Installs the crash, soft-exit and at-exit handlers; returns the atexit result.
int psx_crash_trace_install_handlers(void);
// Remembers who asked the program to exit (callers pass string constants); null is ignored.
void psx_crash_trace_set_exit_origin(const char* origin);
const char* psx_crash_trace_exit_origin(void);
// Builds and writes the run report.
void psx_crash_trace_dump(const char* reason);
// Records the reason, writes the report and the freeze dump once, prints "FATAL: <reason> (run
// report: <path>)" on one line of stderr, then exits with status 1.
[[noreturn]] void psx_fatal_halt(const char* reason);
// The same stop with another exit status (core/run_status.h).
[[noreturn]] void psx_fatal_stop(const char* reason, int status);

// Asks for the end a soft-exit signal would bring (as SIGTERM), from normal code: 1 when the
// exit watch is there to make sure it happens, 0 (nothing asked) otherwise.
int psx_crash_trace_request_soft_exit(void);
// The soft-exit signal that arrived, 0 when none did.
int psx_crash_trace_soft_exit_pending(void);
// Called by the main thread as it begins to end the run for that signal: its shutdown then gets
// up to a second from the signal (at least half a second) before the exit watch cuts it short.
void psx_crash_trace_soft_exit_serving(void);
// A shutdown that has more to do than that second allows (a netplay match saying goodbye to its
// peer and answering it while it finishes) asks for ms more from now; the watch waits for the
// later of the two.
void psx_crash_trace_soft_exit_allow_ms(uint32_t ms);
// The status an exit asked for from outside (a signal, the debug server's quit) ends with: 0, or
// the status of the fatal stop when the machine has stopped on one.
int psx_crash_trace_exit_status(void);

// Copies up to length bytes of guest RAM or scratchpad at address; returns the bytes copied.
uint32_t crash_peek_guest(uint32_t address, uint8_t* buffer, uint32_t length);
// Formats the call-entry profile object; returns its length.
int ce_profile_json(char* buffer, int size);

/* Shared with the freeze dump: the RAM-peek members "ra", "s0", "jal_target" and
 * "overlay_80165000" (without braces), chosen from the registered context's RA and S0. Returns the
 * new position; digits that do not fit are left out. */
int crash_format_ram_peeks(char* buffer, int position, int size);
// Appends two lower-case hex digits per byte, high nibble first, leaving room for a closing '"}'
// and the terminator; returns the new position.
int crash_append_hex(char* buffer, int position, int size, const uint8_t* bytes, uint32_t count);
// One peek object {"addr":"0x%08X","len":N,"hex":"..."}; returns the new position.
int crash_format_peek(char* buffer, int position, int size, uint32_t address, uint32_t length);

}  // extern "C"
