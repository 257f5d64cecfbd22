// Widescreen model: the questions guest code asks at registered instruction sites.
//
// Compiled code and the interpreter consult these at the instructions that cull, clip and place
// the game's view: first "is this PC a site of this kind" (tables in ws_sites), then the widened
// result. Every result grows by the cull margin M of the current frame (ws_config); when no
// widening applies M is 0 and each comparison is the game's own.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"
#include "gpu/ws_sites.h"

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
int32_t psx_ws_cull_keep_result(int32_t vanilla, int32_t keep);
int32_t psx_ws_angle_widen(int32_t a);
// The value a backdrop instruction stores (right: the right-hand side; magnitude for the ring).
int32_t psx_ws_backdrop_value(int32_t v, int32_t right, int32_t magnitude);
// Automatic backdrops on, native-wide and a widened frame: backdrop instructions are classified.
int psx_ws_backdrop_preload(void);
// Entry of a configured sprite function: tags the packet at a0 with the anchor x the game keeps at
// ws_anchor_addr (shard callback slot 14; ws_tags.cpp).
void psx_ws_sprite_tag(GuestCpuContext* ctx);

/* Aspect cone: 0 keeps the object as the site's SLT/SLTI would, 1 rejects it. */
int psx_ws_aspect_cone_result(uint32_t pc, int32_t vanilla, uint32_t object, int32_t x, int32_t z, int32_t y);
int psx_ws_aspect_cone_contains(int32_t x, int32_t z, int32_t y, int32_t fwd_x, int32_t fwd_z, int32_t fwd_y,
                                int32_t cos_q10, int32_t margin);
// A Q12 half-angle widened for a view margin pixels wider on each side of 320.
int32_t psx_ws_widen_angle_q12(int32_t angle, int32_t margin);

struct WsAspectConeSiteDebug {
    uint32_t pc;  // bit 31 set
    uint32_t unused;
    WsAspectConeCounters counters;
};
static_assert(sizeof(WsAspectConeSiteDebug) == 72, "PC, gap and eight 64-bit counters");
// 1 and the site's record when a site has this PC.
int gpu_ws_get_aspect_cone_site_debug(uint32_t pc, WsAspectConeSiteDebug* out);

// Backdrop widening controls of the debug server: the margin (negative: a whole row), and the
// interpreter's note that it logs its own backdrop decision.
extern int32_t g_ws_bd_margin;
extern int32_t g_ws_bd_from_interp;

/* The interpreter's probes (ws_probes.cpp), which recognise cull code and backdrop arithmetic from
 * the words around a PC. ws_cull_site: the function around pc holds a screen cull.
 * ws_bltz_cull_site: the BLTZ at pc is such a cull test. ws_backdrop_hook: while the backdrop
 * preload runs, replaces the ADDI/ADDIU/ADDU/OR at pc by its backdrop value and answers 1; 0 lets
 * it execute normally. */
int ws_cull_site(uint32_t pc);
int ws_bltz_cull_site(uint32_t pc);
int ws_backdrop_hook(GuestCpuContext* ctx, uint32_t pc, uint32_t insn);
// Backdrop classification of the physical pc within the count RAM words from window_base: 0 none,
// 1 the left edge's instruction, 2 the right edge's, with the idiom's constant as magnitude.
int psx_ws_backdrop_kind_at(int32_t count, uint32_t window_base, uint32_t pc, int32_t* magnitude_out);
// The backdrop's memory range as the backdrop hook last saw it.
extern uint32_t g_ws_backdrop_lo, g_ws_backdrop_hi;

}  // extern "C"
