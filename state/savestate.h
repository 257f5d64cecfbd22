// Save slots: twelve numbered machine states of the running game, each a state file
// ("state_%08X_slot%02d.pst", entry PC and slot) with a 128 x 96 thumbnail beside it (".thumb").
//
// Requests (the save-state menu, hotkeys, PSX_LOAD_SLOT, the debug server, netplay's save and load
// barrier) are only recorded; the next interrupt check point carries them out in savestate_poll,
// where a save picks a PC the machine can later resume at (deferring up to 2 s until a check point
// offers one) and a successful load resumes the guest there. A pending save goes before a pending
// load. Outcomes reach the front end through its notify and after-load hooks, and the debug server
// through status fields and a generation counter.
//
// Slots live in a folder per BIOS kind (root/openbios or root/scph1001); once per root, slot files
// of the older single-folder layout are sorted into those folders by the BIOS checksum in their
// headers. Every file is replaced atomically.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "base/guest_cpu_context.h"

extern "C" {

enum : uint32_t {
    SAVESTATE_SLOTS = 12,
    SAVESTATE_PATH_CAP = 512,
    SAVESTATE_TOKEN_CAP = 32,
    SAVESTATE_FILE_MAX = 8u << 20,           // a slot file read back into memory
    SAVESTATE_BLOB_MAX = 64u << 20,          // a blob staged for an in-memory load
    SAVESTATE_DEFER_MS = 2000,               // how long a save waits for a resume PC
    SAVESTATE_THUMB_MAGIC = 0x48545350,      // "PSTH"
    SAVESTATE_THUMB_W = 128,
    SAVESTATE_THUMB_H = 96,
    SAVESTATE_THUMB_HEADER_BYTES = 12,
    SAVESTATE_THUMB_BYTES = SAVESTATE_THUMB_HEADER_BYTES + SAVESTATE_THUMB_W * SAVESTATE_THUMB_H * 4,
};

// Configuration. root and token may be null or empty; see the header comment for the folders.
void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t openbios_wordsum);
// Tests: back to the unconfigured start, with no request, staged blob or outcome pending.
void savestate_reset_for_test(void);
const char* savestate_dir(void);
const char* savestate_root_dir(void);
const char* savestate_bios_token(void);
uint32_t savestate_openbios_wordsum(void);
void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc);

// Slots 0..11. Each answers 0 when not configured or the slot is out of range.
int savestate_slot_path(int slot, char* buffer, size_t size);
int savestate_slot_exists(int slot);
int savestate_slot_mtime(int slot, time_t* out);
// The whole state file in a new malloc'd buffer (caller frees); files above 8 MiB are missing.
int savestate_read_slot(int slot, void** out, size_t* out_size);
// Whether the slot's header suits this BIOS and entry PC; reasons go to reason.
int savestate_slot_compatible(int slot, char* reason, size_t reason_size);
// Stores a blob received from elsewhere as the slot's state file.
int savestate_write_slot(int slot, const void* data, size_t size);
int savestate_capture_thumb(int slot);
// 128 x 96 pixels 0xAARRGGBB; width and height must be those.
int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height);

// Requests: 1 recorded, 0 refused.
int savestate_request_save(int slot);
int savestate_request_load(int slot);
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
int savestate_request_load_blob_protocol(const void* data, size_t size);

int savestate_pending(void);
int savestate_take_load_completed(void);
int savestate_take_load_failed(void);
int savestate_take_save_failed(void);
uint32_t savestate_last_save_pc(void);
// "generation":..,"pending":..,"last_ok":..,"last_op":"save|load","last_slot":.. (no braces).
void savestate_status_json(char* buffer, size_t size);

// At a check point: performs a pending save (resuming at hint_pc), then a pending load; a
// successful load does not return.
void savestate_poll(GuestCpuContext* context, uint32_t hint_pc);

// The resume-PC choice shared with rewind: the first usable of hint, context PC, compiled-code
// resume PC, last check PC, the rollback layer's last good block PC and r31; 0 when none.
uint32_t savestate_pick_resume_pc(const GuestCpuContext* context, uint32_t hint_pc);
// A PC a loaded state may resume at.
int savestate_resume_pc_usable(uint32_t pc);
// The display scaled to a 128 x 96 thumbnail (nearest neighbour, alpha forced opaque); a
// disabled display gives disabled_pixel everywhere.
void savestate_thumb_from_display(uint32_t* pixels, uint32_t disabled_pixel);

}  // extern "C"
