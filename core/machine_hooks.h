// Calls from the machine core and the layers between it and netplay (code cache, state) up into
// the subsystems built on them: savestates, rewind, the state self-check, netplay and the host
// frame's diagnostics.
//
// The core cannot include those subsystems, so it calls them through this table. Until the
// session installs the real one at bring-up (machine_hooks_install), every entry answers
// neutrally: polls do nothing, "active" and "enabled" are 0, nothing is recovered. That is also
// what a machine run without a session (the tools, most core tests) should see. Tests that need
// to script one of these calls install a table of their own and put the neutral one back.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"

struct MachineHookTable {
    // Safe-point steps run at every full interrupt check, in this order.
    void (*savestate_poll)(GuestCpuContext* context, uint32_t check_pc);
    void (*netplay_poll_snap)(GuestCpuContext* context, uint32_t check_pc);
    void (*selfcheck_poll)(GuestCpuContext* context, uint32_t check_pc);
    void (*rewind_poll)(GuestCpuContext* context, uint32_t check_pc);
    // Netplay session running; its transport pumped from the cycle clock's long waits.
    int (*netplay_active)(void);
    void (*netplay_pump)(void);
    // This peer hosts the session; a rollback is replaying frames.
    int (*netplay_is_host)(void);
    int (*netplay_is_resimulating)(void);
    // The state self-check is armed (idle skipping and same-thread restore depend on it).
    int (*selfcheck_enabled)(void);
    // Rollback's recovery of a cleared PC: 1 with *resume_pc set when it knows where to resume.
    int (*netplay_recover_null_pc)(GuestCpuContext* context, uint32_t* resume_pc);
    // Diagnostics the cycle clock calls every 0x10000 and 0x100000 cycles.
    void (*starvation_watchdog_check)(void);
    void (*starvation_ring_pc_sample)(void);
};

// The table in force; never null.
extern const MachineHookTable* g_machine_hooks;

// Installs a table; null puts the neutral one back. Every entry of an installed table must be set.
void machine_hooks_install(const MachineHookTable* table);
// The neutral table, for tests that replace only some entries.
const MachineHookTable* machine_hooks_neutral(void);
