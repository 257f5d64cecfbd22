// Widescreen model: the questions guest code asks at registered instruction sites.
//
// Compiled code and the interpreter consult these at the instructions that cull, clip and place
// the game's view. Until the widescreen tables are loaded every site predicate answers "not a
// site" and every value function hands its input back, so guest code keeps its 4:3 results.
#pragma once

#include <cstdint>

#include "core/guest_cpu_context.h"

extern "C" {

/* Registered-site predicates (PCs as the guest sees them). */
int psx_ws_is_cull_bias_site(uint32_t pc);
int psx_ws_is_cull_slti_site(uint32_t pc);
int psx_ws_is_cull_range_site(uint32_t pc);
int psx_ws_is_cull_slti_lower_site(uint32_t pc);
int psx_ws_is_cull_negsub_site(uint32_t pc);
int psx_ws_is_cull_vxrange_site(uint32_t pc);
int psx_ws_is_cull_depth_site(uint32_t pc);
int psx_ws_is_cull_plane_nx_site(uint32_t pc);
int psx_ws_is_cull_xclip_load_site(uint32_t pc);
int psx_ws_is_backdrop_site(uint32_t pc);
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t word);
int psx_ws_is_cull_w_imm(uint32_t imm);
int psx_ws_auto_cull_on(void);

/* Sites that may supply a whole result: 1 and *out when they do. */
int psx_ws_angle_site(uint32_t pc, uint32_t word, int32_t* out);
int psx_ws_cull_keep_site(uint32_t pc, uint32_t word, int32_t vanilla, int32_t* out);
int psx_ws_aspect_cone_site(const uint32_t* regs, uint32_t pc, uint32_t word, int32_t vanilla, int32_t* out);

/* Value functions. */
int32_t psx_ws_activation_margin(void);
int32_t psx_ws_x_margin(void);
int32_t psx_ws_depth_bound(int32_t d);
int32_t psx_ws_cull_slti(int32_t v, uint32_t uimm);
int32_t psx_ws_cull_slti_lower(int32_t v, uint32_t uimm);
int32_t psx_ws_cull_sltiu(uint32_t v, uint32_t uimm);
int32_t psx_ws_cull_vxrange(uint32_t v, uint32_t uimm);
int32_t psx_ws_cull_bltz(int32_t v);
int32_t psx_ws_player_x_bound(int32_t b);
int32_t psx_ws_plane_nx(int32_t n);
int32_t psx_ws_xclip_bound(int32_t v);
int32_t psx_ws_backdrop_x(int32_t x);
int psx_ws_backdrop_preload(void);

/* GTE activity: the number of vertices one command projected. */
void psx_ws_note_gte_project(int32_t count);

/* The interpreter's probes, which recognise cull code and backdrop arithmetic from the words
 * around a PC. ws_cull_site: the function around pc holds a screen cull. ws_bltz_cull_site: the
 * BLTZ at pc is such a cull test. ws_backdrop_hook: while the backdrop preload runs, replaces the
 * ADDI/ADDIU/ADDU/OR at pc by its backdrop value and answers 1; 0 lets it execute normally. */
int ws_cull_site(uint32_t pc);
int ws_bltz_cull_site(uint32_t pc);
int ws_backdrop_hook(GuestCpuContext* ctx, uint32_t pc, uint32_t insn);

}  // extern "C"
