// BIOS backends and dispatch.
//
// Guest code runs as compiled code generated from the user's BIOS image and game. That code
// reaches the runtime as a backend: a constant record per BIOS image (its description, a
// dispatch entry, a dispatch-call entry and a sorted table of compiled kernel bodies), listed in
// a registry. Start-up activates the entry matching the user's BIOS file; every later entry into
// guest code goes through psx_dispatch / psx_dispatch_call, which forward to the active backend.
//
// State flows one way: registry -> psx_bios_activate -> psx_bios_active, the copied
// psx_bios_image and the installed kernel body table, read by code-write tracking, the BIOS HLE
// layer, start-up and diagnostics. A build without generated code (the setup host) has an empty
// registry, nothing is ever active and both dispatch entries do nothing.
//
// Contract with the generated code: dispatch entries run on the main thread only, may nest, and
// may be left by the run loop's or an exception delivery's non-local jump. Callers of
// dispatch_call set the context's PC to 0 first; the call returned normally when the PC is still
// 0 and g_psx_call_bail is clear afterwards, otherwise control left for that PC.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

// Description of the BIOS image a backend was generated from.
struct PsxBiosImage {
    uint32_t kbless_ram_lo;      // RAM window holding kernel code copied from ROM
    uint32_t kbless_ram_hi;      // end of that window (exclusive); == lo when there is none
    uint32_t kbless_rom_off;     // ROM offset of the bytes copied to kbless_ram_lo
    uint32_t shell_entry_phys;   // physical entry of the boot shell; 0 = unknown
    uint32_t deliver_event_ret;  // return address for DeliverEvent's handler calls; 0 = unknown
    uint32_t size;               // image size in bytes
    uint32_t crc32;              // CRC-32 of the whole image
    uint32_t image_wordsum;      // wrapping sum of the image's words
    const char* sha256;          // lower-case hex
    const char* image_id;        // the key of psx_bios_find
    int32_t bundled;             // nonzero: ships with the product, no user BIOS file needed
};

// A compiled kernel function at entry, valid while RAM [body_lo, body_hi) equals its ROM copy.
struct PsxKernelBody {
    uint32_t entry;
    uint32_t body_lo;
    uint32_t body_hi;
};

typedef void (*PsxDispatchFn)(GuestCpuContext* ctx, uint32_t pc);
typedef void (*PsxDispatchCallFn)(GuestCpuContext* ctx, uint32_t target, uint32_t return_pc);

struct PsxBiosBackend {
    const PsxBiosImage* image;           // a backend without one is never used
    PsxDispatchFn dispatch;              // runs guest code from a PC
    PsxDispatchCallFn dispatch_call;     // runs the function at target with ra = return_pc
    const PsxKernelBody* kernel_bodies;  // sorted by ascending entry
    uint32_t kernel_body_count;
};

/* Registry: provided by the generated code of a product build (or a test backend); empty by
 * default. Null entries are allowed and skipped by every scan. */
extern const PsxBiosBackend* const* psx_bios_registry;
extern uint32_t psx_bios_registry_count;
void psx_bios_registry_set(const PsxBiosBackend* const* entries, uint32_t count);

/* The active backend and what activation installed from it; all zero until an activation. */
extern const PsxBiosBackend* psx_bios_active;
extern PsxBiosImage psx_bios_image;
extern const PsxKernelBody* psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;

// Set while a call bail is in progress; the run loop clears it on every escape.
extern int32_t g_psx_call_bail;

/* Dispatch: forward to the active backend, or return at once when there is none. */
void psx_dispatch(GuestCpuContext* ctx, uint32_t pc);
void psx_dispatch_call(GuestCpuContext* ctx, uint32_t target, uint32_t return_pc);

/* Registry scans, in registry order. */

// The first backend whose image_id equals id byte for byte; null for a null id or no match.
const PsxBiosBackend* psx_bios_find(const char* id);
// The first backend whose image is bundled, or null.
const PsxBiosBackend* psx_bios_bundled(void);
// 1 when some backend's image is not bundled (a user BIOS can be chosen), else 0.
int psx_bios_has_selectable(void);

// Makes backend the active one: copies its image record, installs its kernel body table and turns
// both BIOS HLE features off. Returns 1, or 0 with nothing changed for a null backend or one
// without an image.
int psx_bios_activate(const PsxBiosBackend* backend);

/* Entry points that a build without compiled game text answers with fixed values. */
int psx_game_address_in_text(uint32_t pc);
int psx_game_text_native_ok(uint32_t pc);
int psx_game_text_native_ok_full(uint32_t pc);

/* Stepping and breakpoint interface for debugging tools: inert without generated code. */
void interp_init(void);
int interp_step(void);
int interp_run(uint32_t max_steps);
int interp_hit_breakpoint(void);
int interp_break_add(uint32_t pc);    // -1: no breakpoint slot
int interp_break_remove(uint32_t pc);
void interp_break_clear_all(void);
void interp_trace_enable(int on);
int interp_trace_count(void);
int interp_trace_get(int index, uint32_t* pc_out);

}  // extern "C"
