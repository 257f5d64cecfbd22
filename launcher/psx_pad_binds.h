// The launcher's PS1 gamepad mapping store, persisted in input.ini.
//
// One global mapping ([mapping]: which gamepad control drives each of the 24 pad inputs) and up to
// 16 remembered gamepads, each keyed by its SDL GUID text, with a display name, whether the user
// chose that name, a stick deadzone and a mapping of its own ([mapping.<guid>], listed with their
// names in [gamepads]). The runtime reads the same file and owns its [controller] section, which
// the store keeps without reading. A source is an SDL gamepad button or axis name, lower case,
// an axis optionally followed by "+" or "-" for one half; empty means unbound ("none" in the file).
//
// Every operation takes the path of input.ini (null: "input.ini" in the working directory) and
// first makes sure the store is loaded from it; after that memory is authoritative and every change
// rewrites the whole file atomically: the lines of sections the store does not own are kept, its
// own sections are written anew. Loading repairs d-pad rows that collide (two directions on one
// d-pad button) and writes the file at once only when it was missing, repaired, or predates the
// stick inputs; a complete file keeps its bytes. With 16 gamepads remembered, a new GUID changes
// nothing and writes nothing.
#pragma once

#include <cstdint>

enum : int32_t {
    kPsxPadInputs = 24,
    kPsxPadSlots = 16,
    kPsxPadSourceMax = 47,
    kPsxPadGuidMax = 39,
    kPsxPadNameMax = 63,
    kPsxPadDeadzoneDefault = 10,
    kPsxPadKindButton = 1,
    kPsxPadKindAxis = 2,
};

extern const char* const kPsxPadKeyName[kPsxPadInputs];
extern const char* const kPsxPadDefaults[kPsxPadInputs];

extern "C" {

void mvu_psx_pad_binds_init(const char* path);  // always reloads
// Name: replaces a stored name unless the user chose it (then only fills an empty one); "Gamepad"
// and empty names are never stored. A negative deadzone keeps the stored one.
void mvu_psx_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone);
// A negative deadzone stores the default. 0, or negative when input.ini was not written (said).
int mvu_psx_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone);
void mvu_psx_pad_binds_rename(const char* path, const char* guid, const char* name);  // marks the name custom
void mvu_psx_pad_binds_delete(const char* path, const char* guid);
// The device's source, else the global one, else the default, else "(unbound)".
void mvu_psx_pad_binds_label(const char* path, const char* guid, int input, char* buffer, int capacity);
// kind 1: SDL button code; kind 2: SDL axis code, half by the sign; any other kind unbinds.
// 0, or negative when input.ini was not written (said).
int mvu_psx_pad_binds_set(const char* path, const char* guid, int input, int kind, int code, int sign);
void mvu_psx_pad_binds_reset(const char* path, const char* guid);  // the device's mapping to the defaults
int mvu_psx_pad_binds_known_count(const char* path);
// The index-th remembered gamepad: its GUID and its name (a fallback for none); 1, or 0 past the end.
int mvu_psx_pad_binds_known_at(const char* path, int index, char* guid, int guid_capacity, char* name,
                               int name_capacity);
void mvu_psx_pad_binds_name(const char* path, const char* guid, char* buffer, int capacity);
int mvu_psx_pad_binds_name_is_custom(const char* path, const char* guid);
int mvu_psx_pad_binds_deadzone(const char* path, const char* guid);  // 10 when not remembered

}  // extern "C"
