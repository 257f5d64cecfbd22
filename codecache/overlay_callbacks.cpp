// The shard callback table and the PGXP hook table it points to.
#include "codecache/overlay_callbacks.h"

#include "codecache/overlay_dispatch.h"
#include "core/bios_backend.h"
#include "core/dirty_ram_interp.h"
#include "core/interrupt_check.h"
#include "core/precise_slice.h"
#include "core/psx_icache.h"
#include "core/psx_timing.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "gpu/gte.h"
#include "gpu/pgxp.h"
#include "gpu/widescreen.h"
#include "gpu/ws_config.h"

// Gathers entry points of the dispatcher, core, GTE, PGXP and widescreen modules into one
// statically stored table through which compiled shards reach the runtime. The constant hook table
// is initialised by position, so its entries must stay in the field order of PgxpHooksTable, and
// its address goes into the last slot. The getter returns the same address before and after the
// fill, so the fill has to run before a shard calls through a slot.
const PgxpHooksTable pgxp_hooks_table = {
    psx_pgxp_load, psx_pgxp_store, psx_pgxp_alu, psx_pgxp_muldiv, psx_pgxp_cop2,
};

// Static storage starts zeroed, so each slot is null until the fill has run.
static OverlayCallbacks s_callbacks;

// Fields are set by name, so the order of these lines is free; the header's asserts pin the
// offsets. A field added there but not here still compiles and stays null.
const OverlayCallbacks* overlay_callbacks_fill(void) {
    OverlayCallbacks& t = s_callbacks;
    t.dispatch_call = overlay_dispatch_call_probed;
    t.check_interrupts = overlay_ci_wrapper;
    t.check_interrupts_at = overlay_ci_at_wrapper;
    t.advance_cycles = overlay_advance_cycles;
    t.gte_execute = psx_gte_command;
    t.syscall = psx_syscall;
    t.unknown_dispatch = psx_unknown_dispatch;
    t.reserved7 = nullptr;
    t.restore_state_escape = psx_restore_state_escape;
    t.call_bail = &g_psx_call_bail;
    t.bail_first = &g_psx_bail_first;
    t.bail_resolved = &g_psx_bail_resolved;
    t.ws_backdrop_x = psx_ws_backdrop_x;
    t.ws_x_margin = psx_ws_x_margin;
    t.ws_sprite_tag = psx_ws_sprite_tag;
    t.ws_backdrop_value = psx_ws_backdrop_value;
    t.native_bad_entry = psx_native_bad_entry;
    t.load_word_slow = psx_cyc_load_word_slow;
    t.load_half_slow = psx_cyc_load_half_slow;
    t.load_byte = psx_cyc_load_byte;
    t.lwc2_read = psx_cyc_lwc2_read;
    t.icache_fetch = psx_icache_fetch_fn;
    t.muldiv_set = psx_muldiv_set;
    t.muldiv_stall = psx_muldiv_stall;
    t.mult_latency_s = psx_mult_latency_s;
    t.mult_latency_u = psx_mult_latency_u;
    t.gte_stall = psx_gte_stall;
    t.gte_read = psx_gte_read;
    t.slice_block = psx_slice_block_impl;
    t.gte_read_data = gte_read_data;
    t.gte_read_ctrl = gte_read_ctrl;
    t.gte_write_data = gte_write_data;
    t.gte_write_ctrl = gte_write_ctrl;
    t.rfe_mark_escape = psx_rfe_mark_escape;
    t.ws_player_x_bound = psx_ws_player_x_bound;
    t.gte_precision_store_word = gte_precision_store_word;
    t.ws_depth_bound = psx_ws_depth_bound;
    t.ws_plane_nx = psx_ws_plane_nx;
    t.ws_xclip_bound = psx_ws_xclip_bound;
    t.ws_cull_keep_result = psx_ws_cull_keep_result;
    t.ws_aspect_cone_result = psx_ws_aspect_cone_result;
    t.ws_angle_widen = psx_ws_angle_widen;
    t.pgxp_hooks = &pgxp_hooks_table;
    return &s_callbacks;
}

// The address never changes, so a pointer taken before the fill sees the filled slots afterwards.
const OverlayCallbacks* overlay_callbacks_table(void) { return &s_callbacks; }
