// The disc image facade: plain functions over one PS1::ISOReader behind an opaque handle, for the
// CD-ROM controller. The facade keeps no reader of its own; whoever calls iso_open owns the
// handle until iso_close. Every sector it hands out has first passed the mod runtime's sector
// patch hook (mod_runtime_patch_disc_sector), once per successful read.
//
// LBAs are int and are handed to the reader as unsigned, so a negative LBA names no sector.
// Reads return 1 on success and 0 on failure.
#pragma once

#include <cstdint>

extern "C" {

typedef struct IsoHandle IsoHandle;

// A new handle, or null when the image cannot be opened. path must not be null.
IsoHandle* iso_open(const char* path);
void iso_close(IsoHandle* handle);

int iso_read_sector(IsoHandle* handle, int lba, uint8_t* buffer);  // 2,048 user bytes
int iso_read_raw_sector(IsoHandle* handle, int lba, uint8_t* buffer, int buffer_length);  // 2,352 bytes
// The 12-byte sub-channel Q record; *out_flag becomes 1 on success and is untouched otherwise.
int iso_read_subq(IsoHandle* handle, int lba, uint8_t* buffer, int buffer_length, int* out_flag);

uint32_t iso_sector_count(IsoHandle* handle);
int iso_track_count(IsoHandle* handle);  // 1 for a null handle
uint32_t iso_track_start_lba(IsoHandle* handle, int track);
uint32_t iso_track_pregap_lba(IsoHandle* handle, int track);
int iso_track_is_audio(IsoHandle* handle, int track);

}  // extern "C"

// Every sector the facade reads passes through the patcher (the mod runtime, which sits above the
// disc; the runtime's wiring installs it). Null: sectors are left as read.
using IsoSectorHook = void (*)(unsigned lba, int raw, uint8_t* buffer, int length);
void iso_set_sector_patcher(IsoSectorHook patcher);
// Internal, for tests: routes the per-sector call to `hook` instead of the patcher, so a test can
// see every (lba, raw flag, length) it passes; null restores the patcher.
void iso_set_sector_hook_for_tests(IsoSectorHook hook);
