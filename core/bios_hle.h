// BIOS HLE and boot plan.
//
// The BIOS runs as compiled code of the user's image, but two of its behaviours can be replaced
// natively when the active image's description allows it: the kernel's event functions of the
// B-table (DeliverEvent, OpenEvent, CloseEvent, TestEvent, EnableEvent, DisableEvent) and the
// boot shell, which can be skipped once. The generated code calls g_psx_bios_hle_hook when it is
// about to enter a kernel table function or the shell; the hook either completes the call (1, v0
// holds the result, the compiled function must not run) or declines it (0, the compiled BIOS
// runs). Every hooked table call and shell skip is recorded in a diagnostic ring.
//
// Start-up computes a pure boot plan and passes its two decisions to psx_bios_hle_configure,
// which keeps each feature off when the image lacks its anchor address; backend activation turns
// both off again.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

enum : uint32_t {
    // Kernel event control blocks (EvCBs) in guest memory, found through two kernel words.
    PSX_EVCB_TABLE_ADDR_WORD = 0xA0000120,
    PSX_EVCB_TABLE_SIZE_WORD = 0xA0000124,  // in bytes
    PSX_EVCB_BYTES = 28,                    // class, status, spec, mode, handler, two more words
    PSX_EVCB_MAX_ENTRIES = 4096,
    PSX_EVCB_CLASS = 0,
    PSX_EVCB_STATUS = 4,
    PSX_EVCB_SPEC = 8,
    PSX_EVCB_MODE = 12,
    PSX_EVCB_HANDLER = 16,
    PSX_EVENT_FREE = 0,
    PSX_EVENT_DISABLED = 0x1000,
    PSX_EVENT_ENABLED = 0x2000,
    PSX_EVENT_READY = 0x4000,
    PSX_EVENT_MODE_CALL = 0x1000,   // call the handler on delivery
    PSX_EVENT_MODE_READY = 0x2000,  // mark ready on delivery
    PSX_EVENT_HANDLE_BASE = 0xF1000000,

    // Kernel function tables, by called physical address; the function number is in t1.
    PSX_KERNEL_TABLE_A = 0xA0,
    PSX_KERNEL_TABLE_B = 0xB0,
    PSX_KERNEL_TABLE_C = 0xC0,
    PSX_B_DELIVER_EVENT = 0x07,
    PSX_B_OPEN_EVENT = 0x08,
    PSX_B_CLOSE_EVENT = 0x09,
    PSX_B_TEST_EVENT = 0x0B,
    PSX_B_ENABLE_EVENT = 0x0C,
    PSX_B_DISABLE_EVENT = 0x0D,

    // Word holding the address of the word that holds the running thread's TCB.
    PSX_CURRENT_TCB_HOLDER_WORD = 0xA0000108,

    PSX_HLE_RING_SIZE = 16384,
};

// How a hooked call was routed.
enum : uint8_t {
    PSX_HLE_DECLINED = 0,      // the compiled BIOS ran
    PSX_HLE_HANDLED = 1,       // completed natively
    PSX_HLE_SHELL_SKIPPED = 2,
};

// One hooked call; identical consecutive calls share an entry and count repeats.
struct PsxHleRingEntry {
    uint64_t seq;
    uint64_t cycle;       // first call
    uint64_t cycle_last;  // latest repeat
    uint32_t vec;         // called physical address
    uint32_t fn;          // function number (0 for the shell)
    uint32_t a0, a1, a2, a3, ra;
    uint32_t v0;          // result; 0 when declined
    uint32_t repeat;
    uint32_t tcb;         // running thread's TCB, 0 when the holder is not in RAM
    uint8_t route;        // PSX_HLE_DECLINED / _HANDLED / _SHELL_SKIPPED
    uint8_t exc;          // called inside an exception handler
};

// The hook: 1 = the call is complete (v0 set), 0 = run the compiled BIOS.
typedef int (*PsxBiosHleHook)(GuestCpuContext* ctx, uint32_t called_phys);
// bios_hle_dispatch while either feature is on, else null.
extern PsxBiosHleHook g_psx_bios_hle_hook;

int bios_hle_dispatch(GuestCpuContext* ctx, uint32_t called_phys);

// Turns kernel-call HLE on when wanted and the image has a DeliverEvent return address, and boot
// skip on when wanted and the image has a shell entry; installs or clears the hook accordingly,
// re-arms the one shell skip and returns the hook.
PsxBiosHleHook psx_bios_hle_configure(int hle_wanted, int boot_skip_wanted);
int psx_bios_hle_enabled(void);
int psx_bios_hle_boot_skip_enabled(void);
// Boot skip is on and the game has not started yet.
int psx_bios_hle_boot_turbo_active(void);
// "HLE (LLE fallback)" or "LLE (recompiled BIOS)".
const char* psx_bios_hle_backend_name(void);

// Entries ever written; psx_hle_ring_entry gives one while it is kept, else null.
uint64_t psx_hle_ring_seq(void);
const PsxHleRingEntry* psx_hle_ring_entry(uint64_t seq);

/* Boot plan: what start-up asks for and what the active image offers, to what is switched on. */
struct PsxBiosHlePlanFlags {
    uint32_t hle_wanted;        // kernel-call HLE requested
    uint32_t keep_intro;        // keep the BIOS intro
    uint32_t skip_wanted;       // boot skip (fast boot) requested
    uint32_t has_event_anchor;  // the image's deliver_event_ret is nonzero
    uint32_t has_shell_anchor;  // the image's shell_entry_phys is nonzero
    uint32_t has_game_range;    // the game's entry is known
};
struct PsxBiosHlePlan {
    uint32_t hle_on;
    uint32_t boot_skip_on;
    uint32_t hle_unavailable;        // wanted, but the image has no DeliverEvent anchor
    uint32_t boot_skip_unavailable;  // considered, but the image has no shell anchor
};
PsxBiosHlePlan psx_bios_hle_plan(PsxBiosHlePlanFlags flags);

}  // extern "C"
