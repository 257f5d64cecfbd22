// Rollback binding. No rollback session can exist yet, so there is never a PC to recover, no
// episode, no movie lockstep and nothing for the boot digest gate to hold.
#include "state/psx_netplay_rb.h"

int psx_netplay_rb_recover_null_pc(GuestCpuContext*, uint32_t*) { return 0; }
uint32_t psx_netplay_rb_sticky_bb_pc(void) { return 0; }

uint32_t psx_netplay_rb_rtt_estimate_ms(void) { return 0; }
int psx_netplay_rb_active(void) { return 0; }
int psx_netplay_rb_tip_holding(void) { return 0; }
int psx_netplay_rb_lockstep_no_invent(void) { return 0; }
int psx_netplay_rb_fmv_media_active(void) { return 0; }
int psx_netplay_rb_fmv_desync_hold(void) { return 0; }
int psx_netplay_rb_post_fmv_heal_sticky(void) { return 0; }
int psx_netplay_rb_fmv_settle_active(void) { return 0; }
int psx_netplay_rb_boot_dig0_gate(void) { return 0; }
uint32_t psx_netplay_rb_episode_count(void) { return 0; }
uint64_t psx_netplay_rb_replay_ticks_total(void) { return 0; }
