// The Nintendo 64 profile's bind store: two devices (0 keyboard, 1 gamepad shared by all pads) ×
// 18 inputs × 2 slots, each slot a binding of kind and code. Filled from built-in defaults, then
// from the bindings file ("input.cfg" when the path is null or empty) the first time it is used;
// every change rewrites the whole file. Lines read `<dev>.<input>.<slot>=<field>`; a slot-0 line
// also unbinds slot 1, so a slot-1 line must follow its slot-0 line. Unbound slots (kind 0) are not
// written, so after a reload they take their defaults again. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int32_t {
    kN64Devices = 2,
    kN64Inputs = 18,
    kN64Slots = 2,
    // Kinds: what the code means.
    kN64Unbound = 0,
    kN64Key = 1,
    kN64PadButton = 2,
    kN64PadAxisPlus = 3,
    kN64PadAxisMinus = 4,
    kN64JoyButton = 5,
    kN64JoyAxisPlus = 6,
    kN64JoyAxisMinus = 7,
};

extern const char* const kN64InputNames[kN64Inputs];

extern "C" {

void mvu_n64_binds_init(const char* path);  // always reads
// Outputs {0, -1} first, then the stored binding when device, input and slot are in range.
void mvu_n64_binds_get(const char* path, int device, int input, int slot, int32_t* kind, int32_t* code);
// Stores (nothing out of range) and rewrites the file.
void mvu_n64_binds_set(const char* path, int device, int input, int slot, int32_t kind, int32_t code);
// The device's defaults back, then the file rewritten.
void mvu_n64_binds_reset_device(const char* path, int device);
// The display text of a binding into text (nothing for a null buffer or size 0).
void mvu_n64_binds_label(int32_t kind, int32_t code, char* text, size_t size);

}  // extern "C"
