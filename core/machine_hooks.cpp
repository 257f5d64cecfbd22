// The neutral machine hook table and its installation (see machine_hooks.h).
#include "core/machine_hooks.h"

// Stub functions fill one constant table, which callers reach through a global pointer until
// another table is installed.
static void no_poll(GuestCpuContext*, uint32_t) {}
static int answer_zero(void) { return 0; }
static void no_step(void) {}
// Leaves the resume PC unwritten, so a caller may use it only after a nonzero result.
static int no_recovery(GuestCpuContext*, uint32_t*) { return 0; }

// Positional: entries must follow the field order of MachineHookTable.
static const MachineHookTable kNeutral = {
    no_poll,     no_poll,     no_poll,     no_poll, answer_zero, no_step,
    answer_zero, answer_zero, answer_zero, no_recovery, no_step, no_step,
};

const MachineHookTable* g_machine_hooks = &kNeutral;

void machine_hooks_install(const MachineHookTable* table) { g_machine_hooks = table ? table : &kNeutral; }

const MachineHookTable* machine_hooks_neutral(void) { return &kNeutral; }
