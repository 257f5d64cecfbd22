// Exit statuses of the runtime and its tools, and why a guest run stopped on its own.
//
// One scheme for every program the build makes (psx-runtime, psx-runtime-testrom, psx-exe-run),
// listed in the README:
//   0  the run ended normally (the program returned, the window closed, the launcher took over,
//      the frame count was reached, a soft-exit signal ended it)
//   1  a fatal stop: a start-up failure ("FATAL: ..."), a fatal halt of the machine (however the
//      halted process then ends), or for psx-exe-run an output file that cannot be written
//   2  psx-exe-run: bad arguments, or a program that cannot be read or is not a PS-X EXE
//   3  the guest stopped where the machine cannot go on: the interpreter met an instruction it
//      does not run (or a control transfer in a delay slot)
//   4  a netplay match lost its peer: no BYE, and nothing heard from it for the disconnect time
//   5  a netplay peer left (said BYE) while a rollback episode was open here
//   6  a netplay match ended with the two machines' digests of a tick differing, unrepaired
//   7  a netplay match could not go on: a link, admit or state-barrier stall time-out, or a
//      coordinated load that failed
//   8  the session ended as status 0 would say, but a memory card could not be written by its end:
//      the game's last save on it is lost (the last line on standard error names the card, its
//      file and why)
// A netplay match that ends otherwise (the guest returned, the player left, the peer said BYE
// outside an episode) ends with 0, like any run.
//
// The interpreter records a stop when it ends a run on such an instruction; any later dispatch or
// interpreted instruction voids it, because then the guest went on. Whoever ends the session asks
// run_stop_failed() when the run came back with no PC to continue at, and reports the stop as a
// failure.
#pragma once

#include <cstdint>

#include "core/dirty_ram_interp.h"

enum : int {
    PSX_EXIT_OK = 0,
    PSX_EXIT_FATAL = 1,
    PSX_EXIT_USAGE = 2,
    PSX_EXIT_GUEST_STOPPED = 3,
    PSX_EXIT_NETPLAY_PEER_LOST = 4,
    PSX_EXIT_NETPLAY_PEER_LEFT_MID_EPISODE = 5,
    PSX_EXIT_NETPLAY_DIGESTS_DIFFER = 6,
    PSX_EXIT_NETPLAY_STALLED = 7,
    PSX_EXIT_CARD_UNSAVED = 8,
};

enum : uint32_t { RUN_STOP_TEXT_CAP = 160 };

// The interpreter stopped at pc on instruction insn; reason is a constant text.
void run_stop_record_unsupported(uint32_t pc, uint32_t insn, const char* reason);
// Execution went on: forgets a recorded stop.
void run_stop_clear(void);
// The recorded stop: set, and the interpreted instructions when it was recorded (read inline, as
// the dispatcher asks at every transfer it follows).
extern int g_run_stopped;
extern uint64_t g_run_stop_insns;
// 1 when the last run ended on a recorded stop. Any instruction interpreted since means the guest
// went on (an exception handler that stopped returns to the code it interrupted without a new
// dispatch).
static inline int run_stop_failed(void) { return g_run_stopped && g_dirty_ram_insns_run == g_run_stop_insns; }
// "interpreter stopped at PC=0x%08X on instruction 0x%08X: <reason>", or "" without a stop.
const char* run_stop_text(void);
