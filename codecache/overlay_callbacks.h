// The shard callback table: every runtime entry point a shard may call.
//
// Shards are compiled apart from the runtime and cannot link against it, so the loader hands
// each shard's overlay_init the address of one table, filled once at loader initialisation and
// never changed. Its slot order and the ABI number SHARD_ABI_TAG are the binary contract with
// every shard compiled for this runtime: slots are only ever appended under a new ABI number.
// Slot 7 is reserved (null); slots 9 to 11 are addresses of globals the shard reads and writes
// directly; slot 42 points to the PGXP hook table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

enum : uint32_t { OVERLAY_CALLBACK_SLOTS = 43, PGXP_HOOK_SLOTS = 5 };

struct PgxpHooksTable {
    void (*load)(GuestCpuContext* ctx, uint32_t insn, uint32_t address, uint32_t value);
    void (*store)(GuestCpuContext* ctx, uint32_t insn, uint32_t address, uint32_t value);
    void (*alu)(GuestCpuContext* ctx, uint32_t insn, uint32_t result, uint32_t a, uint32_t b);
    void (*muldiv)(GuestCpuContext* ctx, uint32_t insn, uint32_t hi, uint32_t lo);
    void (*cop2)(GuestCpuContext* ctx, uint32_t insn, uint32_t value, uint32_t address);
};

struct OverlayCallbacks {
    void (*dispatch_call)(GuestCpuContext* ctx, uint32_t target, uint32_t resume_pc);  // 0
    void (*check_interrupts)(GuestCpuContext* ctx);                                    // 1
    void (*check_interrupts_at)(GuestCpuContext* ctx, uint32_t resume_pc);             // 2
    void (*advance_cycles)(uint32_t cycles);                                           // 3
    void (*gte_execute)(GuestCpuContext* ctx, uint32_t command);                       // 4
    int (*syscall)(GuestCpuContext* ctx);                                              // 5
    void (*unknown_dispatch)(GuestCpuContext* ctx, uint32_t target, uint32_t physical);  // 6
    void (*reserved7)(void);                                                           // 7: null
    void (*restore_state_escape)(void);                                                // 8
    int32_t* call_bail;                                                                // 9
    uint64_t* bail_first;                                                              // 10
    uint64_t* bail_resolved;                                                           // 11
    int32_t (*ws_backdrop_x)(int32_t x);                                               // 12
    int (*ws_x_margin)(void);                                                          // 13
    void (*ws_sprite_tag)(GuestCpuContext* ctx);                                       // 14
    int32_t (*ws_backdrop_value)(int32_t v, int32_t right, int32_t magnitude);         // 15
    void (*native_bad_entry)(GuestCpuContext* ctx, int32_t owner, uint32_t pc);        // 16
    uint32_t (*load_word_slow)(GuestCpuContext* c, uint32_t address, uint32_t rt, uint32_t mask);  // 17
    uint32_t (*load_half_slow)(GuestCpuContext* c, uint32_t address, uint32_t rt, uint32_t mask);  // 18
    uint32_t (*load_byte)(GuestCpuContext* c, uint32_t address, uint32_t rt, uint32_t mask);       // 19
    uint32_t (*lwc2_read)(GuestCpuContext* c, uint32_t address);                       // 20
    void (*icache_fetch)(GuestCpuContext* c, uint32_t address);                        // 21
    void (*muldiv_set)(GuestCpuContext* c, uint32_t latency);                          // 22
    void (*muldiv_stall)(GuestCpuContext* c);                                          // 23
    uint32_t (*mult_latency_s)(uint32_t operand);                                      // 24
    uint32_t (*mult_latency_u)(uint32_t operand);                                      // 25
    void (*gte_stall)(GuestCpuContext* c);                                             // 26
    void (*gte_read)(GuestCpuContext* c, uint32_t rt);                                 // 27
    int (*slice_block)(GuestCpuContext* ctx, uint32_t block_pc, uint32_t block_cycles, int force);  // 28
    uint32_t (*gte_read_data)(GuestCpuContext* ctx, uint32_t reg);                     // 29
    uint32_t (*gte_read_ctrl)(GuestCpuContext* ctx, uint32_t reg);                     // 30
    void (*gte_write_data)(GuestCpuContext* ctx, uint32_t reg, uint32_t value);        // 31
    void (*gte_write_ctrl)(GuestCpuContext* ctx, uint32_t reg, uint32_t value);        // 32
    int (*rfe_mark_escape)(void);                                                      // 33
    int32_t (*ws_player_x_bound)(int32_t b);                                           // 34
    void (*gte_precision_store_word)(uint32_t address, uint32_t reg);                  // 35
    int32_t (*ws_depth_bound)(int32_t d);                                              // 36
    int32_t (*ws_plane_nx)(int32_t n);                                                 // 37
    int32_t (*ws_xclip_bound)(int32_t v);                                              // 38
    int32_t (*ws_cull_keep_result)(int32_t vanilla, int32_t keep);                     // 39
    int (*ws_aspect_cone_result)(uint32_t pc, int32_t vanilla, uint32_t object, int32_t x, int32_t z,
                                 int32_t y);                                           // 40
    int32_t (*ws_angle_widen)(int32_t a);                                              // 41
    const PgxpHooksTable* pgxp_hooks;                                                  // 42
};

extern const PgxpHooksTable pgxp_hooks_table;

// Fills the one table (idempotent) and returns it; the loader calls it at initialisation.
const OverlayCallbacks* overlay_callbacks_fill(void);
// The table shards receive (filled or not).
const OverlayCallbacks* overlay_callbacks_table(void);

}  // extern "C"

// Each slot is one pointer, at 8 x its number: a shard indexes the table as an array.
#define OVERLAY_SLOT(field, n) static_assert(offsetof(OverlayCallbacks, field) == (n) * sizeof(void*), #field)
OVERLAY_SLOT(dispatch_call, 0);
OVERLAY_SLOT(check_interrupts, 1);
OVERLAY_SLOT(check_interrupts_at, 2);
OVERLAY_SLOT(advance_cycles, 3);
OVERLAY_SLOT(gte_execute, 4);
OVERLAY_SLOT(syscall, 5);
OVERLAY_SLOT(unknown_dispatch, 6);
OVERLAY_SLOT(reserved7, 7);
OVERLAY_SLOT(restore_state_escape, 8);
OVERLAY_SLOT(call_bail, 9);
OVERLAY_SLOT(bail_first, 10);
OVERLAY_SLOT(bail_resolved, 11);
OVERLAY_SLOT(ws_backdrop_x, 12);
OVERLAY_SLOT(ws_x_margin, 13);
OVERLAY_SLOT(ws_sprite_tag, 14);
OVERLAY_SLOT(ws_backdrop_value, 15);
OVERLAY_SLOT(native_bad_entry, 16);
OVERLAY_SLOT(load_word_slow, 17);
OVERLAY_SLOT(load_half_slow, 18);
OVERLAY_SLOT(load_byte, 19);
OVERLAY_SLOT(lwc2_read, 20);
OVERLAY_SLOT(icache_fetch, 21);
OVERLAY_SLOT(muldiv_set, 22);
OVERLAY_SLOT(muldiv_stall, 23);
OVERLAY_SLOT(mult_latency_s, 24);
OVERLAY_SLOT(mult_latency_u, 25);
OVERLAY_SLOT(gte_stall, 26);
OVERLAY_SLOT(gte_read, 27);
OVERLAY_SLOT(slice_block, 28);
OVERLAY_SLOT(gte_read_data, 29);
OVERLAY_SLOT(gte_read_ctrl, 30);
OVERLAY_SLOT(gte_write_data, 31);
OVERLAY_SLOT(gte_write_ctrl, 32);
OVERLAY_SLOT(rfe_mark_escape, 33);
OVERLAY_SLOT(ws_player_x_bound, 34);
OVERLAY_SLOT(gte_precision_store_word, 35);
OVERLAY_SLOT(ws_depth_bound, 36);
OVERLAY_SLOT(ws_plane_nx, 37);
OVERLAY_SLOT(ws_xclip_bound, 38);
OVERLAY_SLOT(ws_cull_keep_result, 39);
OVERLAY_SLOT(ws_aspect_cone_result, 40);
OVERLAY_SLOT(ws_angle_widen, 41);
OVERLAY_SLOT(pgxp_hooks, 42);
#undef OVERLAY_SLOT
static_assert(sizeof(OverlayCallbacks) == OVERLAY_CALLBACK_SLOTS * sizeof(void*));
static_assert(sizeof(PgxpHooksTable) == PGXP_HOOK_SLOTS * sizeof(void*));
static_assert(offsetof(PgxpHooksTable, load) == 0 && offsetof(PgxpHooksTable, cop2) == 4 * sizeof(void*));
