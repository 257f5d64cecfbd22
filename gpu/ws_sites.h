// Widescreen cull-site tables: which guest instructions test visibility, and how.
//
// The game's configuration lists guest PCs by kind (a bias add, an SLTI against the screen width,
// a clip bound load, a cone test...); whoever executes such an instruction asks whether it is a
// site of a kind and then asks the value functions of widescreen.h for the widened result. PCs are
// stored and looked up masked to 29 bits, so the KUSEG, KSEG0 and KSEG1 aliases of one instruction
// are one site. Tables are small, filled once at start-up and replaced whole by their setter;
// lookups are linear scans. The predicates themselves are declared in widescreen.h.
#pragma once

#include <cstdint>

#include "gpu/ws_config.h"

extern "C" {

enum : int32_t {
    WS_SITE_CAP = 64,
    WS_BACKDROP_SITE_CAP = 16,
    WS_CULL_IMM_CAP = 8,
    WS_ASPECT_CONE_QUEUES = 3,
};

// The eight outcome counters an aspect-cone site keeps, also kept globally.
struct WsAspectConeCounters {
    uint64_t calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject,
        queue_reject;
};

struct WsAspectConeSite {
    uint32_t pc;    // masked to 29 bits
    uint32_t word;  // expected instruction word
    int32_t cos_q10;
    uint8_t object_reg, x_reg, z_reg, y_reg;
    uint8_t queue_guard;
    WsAspectConeCounters counters;
};

struct WsAspectConeQueue {
    uint32_t count_addr;  // guest address of a u16 count; 0 = none
    int32_t capacity;
    uint32_t type_mask;
};

// The block shared by all aspect-cone sites.
struct WsAspectConeConfig {
    uint32_t forward_addr;  // camera forward vector: three i16 at +0, +2, +4
    int32_t object_type_offset;
    int32_t hysteresis_pixels;
    int32_t queue_reserve;
    WsAspectConeQueue queues[WS_ASPECT_CONE_QUEUES];
};

// Pages of RAM holding a site of any table: one bit per 4 KiB page ((pc & 0x1FFFFF) >> 12 of a PC
// in RAM), rebuilt by every setter. The interpreter skips its per-instruction site questions on
// pages without a bit (sites outside RAM need none: the interpreter always asks there).
extern uint32_t g_ws_site_pages[16];

/* Setters (host, at start-up; counts are clamped to the table's cap, a negative count empties). */
void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int32_t bias_n, const uint32_t* slti, int32_t slti_n,
                                    const uint32_t* range, int32_t range_n);
void gpu_ws_set_slti_lower_cull_sites(const uint32_t* pcs, int32_t n);
void gpu_ws_set_negsub_cull_sites(const uint32_t* pcs, int32_t n);
void gpu_ws_set_vxrange_cull_sites(const uint32_t* pcs, int32_t n);
void gpu_ws_set_depth_cull_sites(const uint32_t* pcs, int32_t n);
void gpu_ws_set_plane_nx_sites(const uint32_t* pcs, int32_t n);
void gpu_ws_set_xclip_load_sites(const uint32_t* pcs, int32_t n);
void gpu_ws_set_cull_keep_sites(const uint32_t* pcs, const uint32_t* words, const uint32_t* results, int32_t n);
// Also clears the angle counters.
void gpu_ws_set_angle_sites(const uint32_t* pcs, const uint32_t* words, int32_t n);
void gpu_ws_set_signed_x_bound_sites(const uint32_t* pcs, const uint32_t* words, int32_t n);
// Replaces every aspect-cone site and the shared block; clears the cone memory and its counters.
void gpu_ws_set_aspect_cone(const int32_t* pcs, const int32_t* words, const int32_t* cosines,
                            const int32_t* object_regs, const int32_t* x_regs, const int32_t* z_regs,
                            const int32_t* y_regs, const int32_t* queue_guards, int32_t n, int32_t forward_addr,
                            int32_t object_type_offset, int32_t hysteresis_pixels, int32_t queue_reserve,
                            const int32_t* queue_count_addrs, const int32_t* queue_capacities,
                            const int32_t* queue_type_masks);
void psx_ws_set_backdrop_sites(const uint32_t* pcs, int32_t n);
// Replaces a list only when its array is given with a positive count (initially 320, 321 / 224, 241).
void gpu_ws_set_cull_imms(const uint32_t* w_imms, int32_t w_n, const uint32_t* h_imms, int32_t h_n);

/* Automatic screen-cull recognition over a guest function's words. */
int psx_ws_func_has_screen_cull(const uint32_t* words, int32_t n);
int psx_ws_cull_bltz_at(const uint32_t* words, int32_t n, int32_t i);

}  // extern "C"

/* For the value functions and the diagnostics record. */

struct WsKeepSite {
    uint32_t pc, word;
    uint8_t result;
};
struct WsAngleSite {
    uint32_t pc, word;
};

// Records matching pc (masked) and, for keep and angle sites, the exact word; null when none.
const WsKeepSite* ws_find_keep_site(uint32_t pc, uint32_t word);
const WsAngleSite* ws_find_angle_site(uint32_t pc, uint32_t word);
// word 0 matches on the PC alone.
WsAspectConeSite* ws_find_aspect_cone_site(uint32_t pc, uint32_t word);
int ws_aspect_cone_site_count(void);
const WsAspectConeConfig& ws_aspect_cone_config(void);
// Aspect-cone memory and counters of the value functions, cleared when the sites are replaced.
void ws_aspect_cone_reset(void);
void ws_angle_counters_reset(void);
// Copies the value functions' counters into the diagnostics record.
void ws_sites_fill_debug(GpuWsDebug* d);

// Masks a guest address to its 29-bit physical form.
constexpr uint32_t ws_site_pc(uint32_t pc) { return pc & 0x1FFFFFFFu; }
