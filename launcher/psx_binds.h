// The launcher's PS1 keyboard bind store: five players, 24 pad inputs each, a primary and an
// alternate key per input, persisted in keybinds.ini.
//
// The runtime reads the same file when the game runs (audio_input/psx_keybinds.h), so the file's
// layout is the contract between the two: a [playerN] section per player, one "input = key" or
// "input = key, alternate" line per input, keys by SDL scancode name, "None" for unbound and
// "Mouse1".."Mouse5" for the mouse buttons. Names are resolved by the runtime's own name_to_scancode,
// so both sides read a name to the same code.
//
// The store loads lazily from the path each call passes (null or empty: "keybinds.ini" in the
// working directory), then memory is authoritative and every change rewrites the whole file
// atomically. A file that holds none of the inputs the generic two-player keybinds.ini lacks is
// not this store's: it is replaced by the five-player defaults. A missing file is created with the
// defaults; one that exists but cannot be read is left alone.
//
// Codes: 0 unbound, 513..517 mouse buttons 1..5, anything else an SDL scancode. Players 0..4,
// inputs 0..23 in the order of kPsxKbKeyName.
#pragma once

#include <cstdint>

enum : int32_t {
    kPsxKbPlayers = 5,
    kPsxKbInputs = 24,
    kPsxKbMouseFirst = 513,
    kPsxKbMouseLast = 517,
};

extern const char* const kPsxKbKeyName[kPsxKbInputs];
extern const int32_t kPsxDefaults[kPsxKbInputs];
extern const char* const kMouseNames[5];

extern "C" {

void mvu_psx_binds_init(const char* path);  // always reads
int32_t mvu_psx_binds_get(const char* path, int player, int input);
void mvu_psx_binds_set(const char* path, int player, int input, int32_t code);
int32_t mvu_psx_binds_get_slot(const char* path, int player, int input, int slot);  // slot 1: alternate
void mvu_psx_binds_set_slot(const char* path, int player, int input, int slot, int32_t code);
// The player's default primaries back, its alternates cleared.
void mvu_psx_binds_reset(const char* path, int player);

}  // extern "C"

// Name to code: SDL's scancode names, then the runtime's aliases ("enter", "rshift", "mouse4",
// "lmb", ...); 0 for anything else.
int32_t psx_kb_name_to_scancode(const char* name);
// The name a code is written as: "Mouse1".."Mouse5", SDL's scancode name, else unbound_text
// (also for 0 and codes SDL cannot name).
const char* psx_kb_code_name(int32_t code, const char* unbound_text);
// Writes the whole file from memory (atomically; nothing when it cannot be written).
void psx_kb_write_ini(const char* path);
