// Function trace and game-start detection.
//
// The console boots through the BIOS before the game's own executable runs; the first dispatch of
// the game's entry PC flips the started flag once and performs the one-time game-start actions.
// The function-entry hook fntrace_record is what compiled game code calls on every guest function
// entry: it feeds the dispatch tail, the stack-domain ring and the armed function-entry trace.
// The runtime itself never calls it, so in the runtime those rings stay empty.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

// Clears the started flag and records the entry (physical); 0 disables detection.
void fntrace_set_game_range(uint32_t entry_pc, uint32_t unused_range);
int fntrace_is_game_started(void);
// Called for every dispatched PC: starts the game when pc is the entry (any segment alias).
void fntrace_maybe_mark_game_started(GuestCpuContext* context, uint32_t pc);
void fntrace_mark_game_started(GuestCpuContext* context);

// The function-entry hook.
void fntrace_record(GuestCpuContext* context, uint32_t pc);

/* The arm list: up to 32 entry PCs (compared exactly) whose entries are recorded, or "record
 * all". fntrace_arm(0) clears the list and record-all; 0xFFFFFFFF sets record-all. */
enum : uint32_t { FNTRACE_ARM_CAP = 32 };
void fntrace_arm(uint32_t target);
void fntrace_arm_clear(void);
uint32_t fntrace_arm_count(void);
uint32_t fntrace_arm_get(uint32_t index);  // 0 past the count
int fntrace_arm_record_all(void);
// Arms from a list in the named variable: "all", or numbers in prefix notation, separated by
// blanks, tabs, CR, LF, ',' or ';'. An unset variable changes nothing.
void fntrace_arm_from_env(const char* variable_name);
// Forgets the recorded entries (the records stay but become unreachable).
void fntrace_clear(void);

/* The function-entry trace ring: 4,194,304 records indexed by sequence AND 0x3FFFFF. The storage
 * is allocated on the first record, so g_fntrace_ring stays null in a run that never records. */
enum : uint32_t { FNTRACE_RING_SIZE = 4194304, FNTRACE_RING_MASK = FNTRACE_RING_SIZE - 1 };
struct PsxFnTraceRecord {
    uint32_t frame, target, ra, a0, a1, a2, a3, s3, sp;
};
extern uint64_t g_fntrace_seq;
extern PsxFnTraceRecord* g_fntrace_ring;

// The last 128 function entries, whether armed or not.
enum : uint32_t { DISP_TAIL_SIZE = 128 };
struct PsxDispTailRecord {
    uint64_t cycle;
    uint32_t pc, ra, sp;
};
extern PsxDispTailRecord g_disp_tail[DISP_TAIL_SIZE];
extern uint64_t g_disp_tail_seq;

// Stack-domain changes: an entry whose sp differs from the last domain's above bit 15.
enum : uint32_t { SPDOM_RING_SIZE = 512 };
struct PsxSpDomRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t prev_sp, new_sp, pc, ra, tcb, frame;
};
extern PsxSpDomRecord g_spdom_ring[SPDOM_RING_SIZE];
extern uint64_t g_spdom_seq;

}  // extern "C"
