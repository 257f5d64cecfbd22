// Decode cache: each interpreted instruction is decoded once per PC.
//
// The interpreter keeps one record per word of RAM, indexed by the PC's word inside the 2 MiB
// array: the instruction word it was decoded from, the handler that executes it, its operand
// fields, and the registers its cycle step names. The record also holds the full PC, so the
// segment aliases of one word (KUSEG, KSEG0, KSEG1) take turns in the same record.
//
// A record is used only while the word the interpreter has just fetched equals the word it was
// decoded from. Every instruction is still fetched from RAM, so a store into the next
// instruction, a DMA into running code or a write through a host pointer is seen at the very
// next fetch, exactly as without the cache: there is no invalidation to miss. Records are not
// machine state: savestates and rollback never see them.
//
// Handlers may call into guest code (delay slots, calls, check points) that re-decodes the very
// record they came from, so a handler copies what it needs from its record before calling out.
//
// The storage (16 MiB of records) is reserved on first use; pages of it that no PC touches stay
// unmapped.
//
// Straight-line runs. Beside the records the cache keeps runs: from a start PC, the instructions
// that touch nothing but registers (ALU, shifts, LUI, HI/LO moves, multiply and divide, GTE moves and
// commands) or are plain loads
// and stores (LB to LW, SB to SW, LWC2, SWC2), optionally closed by a branch, jump or call whose delay slot is such an instruction too,
// all inside one 4 KiB page. A run carries copies of its words and their decodes, the registers
// its cycle steps name and whether a probe may apply to any of them; the interpreter derives its
// executed-PC span and instruction-cache lines from the start PC and the length. A run of
// register-only instructions closed by a branch, J, JR or JAL cannot write memory, touch a device
// or raise an exception before its transfer, so once its words are seen unchanged in RAM at entry
// it runs to its end with the cycle charge done once (its delay slot runs inside the body when it leaves the
// transfer's registers alone; a run closed by a JR through a register its body leaves alone is
// taken only towards an aligned target, and the slot's step joins the charge; one closed by a JAL
// writes the link in its body ahead of the slot and makes the call after it). A run holding a
// load, a store, a multiply/divide or GTE operation or a JALR is "stepped": its stretches of register-only
// instructions take their cycle steps together as a register-only run does (the step that
// completes a load included, and the closing branch and its slot when the stretch reaches them),
// its loads from RAM take their timing inline and every other instruction its own step; the run
// ends early after a store into its own page, an access outside RAM and the scratchpad, an
// exception or a device catch-up, where RAM may have changed under it. A run
// is used only while every one of its words still equals RAM, so runs need no invalidation
// either. A start PC where no run can start is marked in its record together with the word after
// it, so the next visit skips the attempt while both are unchanged.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

struct InterpDecoded;

// Executes the decoded instruction at pc after its fetch and cycle step: the result and
// *next_pc_out as exec_one_fetched_inner gives them.
typedef int (*InterpHandler)(GuestCpuContext* ctx, const InterpDecoded* d, uint32_t pc, uint32_t* next_pc_out);

enum : uint8_t {
    INTERP_DECODED_STEP = 1 << 0,    // takes the instruction step (all but the timed loads)
    INTERP_DECODED_PROBED = 1 << 1,  // a widescreen or PGXP probe may apply: the full path runs
                                     // it while probes are live at the PC
    INTERP_DECODED_PLAIN = 1 << 2,   // touches only registers: may sit inside a straight-line run
    INTERP_DECODED_BRANCH = 1 << 3,  // a branch, J or JR: may close a straight-line run
    INTERP_DECODED_MEMORY = 1 << 4,  // a plain load or store: may sit inside a stepped run
    INTERP_DECODED_CALL = 1 << 5,    // JAL or JALR: may close a run (a JALR only a stepped one)
    INTERP_DECODED_NO_RUN = 1 << 6,  // no run starts here while the next word is refused_next
    INTERP_DECODED_TIMED = 1 << 7,   // touches only registers but waits on the clock (HI/LO moves,
                                     // multiply and divide, GTE moves and commands): may sit inside
                                     // a stepped run
};

struct InterpDecoded {
    InterpHandler run;
    uint32_t tag;   // the PC, inverted: a zeroed record matches no PC
    uint32_t word;  // the instruction word it was decoded from
    uint32_t imm;   // immediate as the handler uses it (extended, shifted, or a jump's target bits)
    uint32_t named; // registers the cycle step names (psx_cyc_pack_named)
    uint8_t rs, rt, rd, flags;
    uint32_t refused_next;  // the word after this one when INTERP_DECODED_NO_RUN was set
};
static_assert(sizeof(InterpDecoded) == 32, "decoded records are 32 bytes");

enum : uint32_t { INTERP_DECODED_COUNT = 0x200000 / 4 };

// The records while the cache is on; null while it is off or not yet reserved.
extern InterpDecoded* g_interp_decoded;

// Whether the interpreter uses the cache (default on). Off, every instruction is decoded from its
// word at each step, as the differential tests compare.
int interp_decode_cache_enabled(void);
void interp_decode_cache_set_enabled(int on);

// Decodes made since the process started (diagnostics and tests).
uint64_t interp_decode_cache_decodes(void);

// The records, reserved on first use: null while the cache is off or memory is short (the
// interpreter then decodes at every step).
InterpDecoded* interp_decode_cache_records(void);

// The record for pc in records.
static inline InterpDecoded* interp_decoded_slot(InterpDecoded* records, uint32_t pc) {
    return &records[(pc >> 2) & (INTERP_DECODED_COUNT - 1)];
}
static inline bool interp_decoded_matches(const InterpDecoded* d, uint32_t pc, uint32_t word) {
    return d->tag == ~pc && d->word == word;
}

// Counts a decode; the decoder fills the record itself.
void interp_decode_cache_note_decode(void);

enum : uint32_t {
    INTERP_RUN_MAX_INSNS = 16,  // instructions in one straight-line run
    INTERP_RUN_COUNT = 4096,    // runs kept, one slot per start PC word modulo this
};
enum : uint8_t {
    INTERP_RUN_SLOT_IN_BODY = 1 << 0,  // a register-only run's body runs the delay slot too (kinds
                                       // marks the transfer RK_NOP), before the transfer is decided
    INTERP_RUN_JR_KNOWN = 1 << 2,      // a register-only run closed by a JR whose register its body
                                       // leaves alone: taken only towards an aligned target, with
                                       // the delay slot's step among the run's
    INTERP_RUN_LINKABLE = 1 << 3,      // one a chain of linked runs may take: a register-only run
                                       // closed by a transfer, or any stepped run
    INTERP_RUN_WRITES = 1 << 4,        // a linkable run that may change RAM or the instruction
                                       // cache (it stores or makes a call): never trusted in a chain,
                                       // unless it only calls and the call ran nothing
    INTERP_RUN_STORES = 1 << 5,        // among those, one that stores
    INTERP_RUN_CALLS = 1 << 6,         // among those, one closed by a call
    INTERP_RUN_STEPPED = 1 << 7,
};

struct InterpStraightRun {
    uint32_t tag;      // the start PC, inverted: a zeroed run matches no PC
    uint8_t len;       // instructions, closing transfer and its delay slot included (under 2: no run)
    uint8_t checked;   // words compared with RAM before use (len, or the 2 a refused start covers)
    uint8_t closed;    // how the run ends: 0 open, else the kind of its closing transfer
    uint8_t flags;     // INTERP_DECODED_PROBED when a probe may apply to any instruction,
                       // INTERP_RUN_STEPPED when it holds a load, store, GTE operation or JALR,
                       // INTERP_RUN_SLOT_IN_BODY as above
    // Worked out once when the run is built, so that taking it does not derive them again:
    uint8_t body;      // instructions before the closing transfer (len when open)
    uint8_t counted;   // instructions the driving loop counts (the delay slot is not one)
    uint8_t stepped;   // instructions whose steps a register-only run charges together
    uint8_t lines;     // instruction-cache lines after the first that the run's fetches reach
    uint32_t span_word;            // the decoded-PC map word of the start PC
    uint32_t span_lo, span_hi;     // the run's bits there and in the word after it (its span:
                                   // stepped words for a register-only run, len for a stepped one)
    uint32_t named;    // registers (bit r) named by the run's instructions (a JR's delay slot aside)
    uint32_t words[INTERP_RUN_MAX_INSNS];
    InterpDecoded insns[INTERP_RUN_MAX_INSNS];
    uint8_t kinds[INTERP_RUN_MAX_INSNS + 1];  // each instruction's handler as a case of the run's own
                                              // executor (0: the record's handler is called), the
                                              // closing transfer (or the place after an open run)
                                              // marked as the end of the body
    // A stepped run's register-only stretches, whose steps are charged together: from instruction i,
    // the steps of the register-only instructions that follow in the body (and of the closing
    // branch or J and its delay slot when the stretch reaches them and the slot is register-only),
    // 0 when instruction i is not register-only; and the registers (bit r) those steps name. Entry
    // body holds the closing branch's and slot's own (2, or 0 when they join no stretch).
    uint8_t stretch_steps[INTERP_RUN_MAX_INSNS + 1];
    uint32_t stretch_named[INTERP_RUN_MAX_INSNS + 1];
    uint64_t seen_chain;  // the chain of linked runs (g_interp_run_chain) in which this run was
                          // last found current and taken whole (0: none); within that chain
                          // nothing can have changed its words, fetches or span since. (Kept by
                          // kinds, which a linked run reads anyway.)
};

// The runs while the cache is on (reserved with the records); null otherwise.
extern InterpStraightRun* g_interp_runs;

// Runs built, and runs executed whole, since the process started (diagnostics and tests).
uint64_t interp_decode_cache_runs_built(void);
void interp_decode_cache_note_run_built(void);
extern uint64_t g_interp_runs_taken;
extern uint64_t g_interp_stepped_runs_taken;  // the stepped ones among them

static inline InterpStraightRun* interp_run_slot(InterpStraightRun* runs, uint32_t pc) {
    return &runs[(pc >> 2) & (INTERP_RUN_COUNT - 1)];
}

}  // extern "C"
