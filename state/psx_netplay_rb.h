// The console's binding to the rollback engine, as the machine core sees it.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

// Only while a top-level resume is active: picks a usable PC to continue at and returns 1.
int psx_netplay_rb_recover_null_pc(GuestCpuContext* context, uint32_t* out_pc);
// The last guest basic-block PC known to be a safe resume point; 0 when none.
uint32_t psx_netplay_rb_sticky_bb_pc(void);

// Questions the admit scheduler's binding asks of the layer.
uint32_t psx_netplay_rb_rtt_estimate_ms(void);
int psx_netplay_rb_active(void);
int psx_netplay_rb_tip_holding(void);
int psx_netplay_rb_lockstep_no_invent(void);
int psx_netplay_rb_fmv_media_active(void);
int psx_netplay_rb_fmv_desync_hold(void);
int psx_netplay_rb_post_fmv_heal_sticky(void);
int psx_netplay_rb_fmv_settle_active(void);
int psx_netplay_rb_boot_dig0_gate(void);
uint32_t psx_netplay_rb_episode_count(void);
uint64_t psx_netplay_rb_replay_ticks_total(void);

}  // extern "C"
