// What plugins ask the mod runtime: their option values and the resource files chosen for their
// feature, guest memory through the bus, the two guest regions reserved for mods, the widescreen
// margin, whether the game has started, and callbacks at guest function entries. Text results go into caller-owned buffers: the first byte is cleared when there is a
// buffer, and only a non-empty text that fits whole (terminating NUL included) is copied, with
// result 1; otherwise the result is 0 and the buffer holds an empty text. Nothing is truncated.
#pragma once

#include <cstdint>

extern "C" {

// The option's effective value under the current selection; 0 as well while no plan is
// committed or the package has no selected version.
int psx_mod_option_value(const char* package_id, const char* feature_id, const char* option_id, char* buffer,
                         uint32_t size);
// The path chosen for the named resource of the feature whose plugin is being invoked; 0 outside
// a plugin call.
int psx_mod_current_resource_path(const char* resource_id, char* buffer, uint32_t size);

// Nonzero once the game's entry point has been dispatched.
int psx_mod_game_started(void);

// Guest loads and stores through the public bus (narrow stores keep the low bits of value).
uint8_t psx_mod_read_byte(uint32_t address);
uint16_t psx_mod_read_half(uint32_t address);
uint32_t psx_mod_read_word(uint32_t address);
void psx_mod_write_byte(uint32_t address, uint32_t value);
void psx_mod_write_half(uint32_t address, uint32_t value);
void psx_mod_write_word(uint32_t address, uint32_t value);
// Stores an instruction word and marks its 4 bytes as written code.
void psx_mod_write_code_word(uint32_t address, uint32_t value);

// Zero-filled guest memory in the mod region or in the region GPU DMA chains may point into;
// alignment 0 (meaning 1) or a power of two up to 4,096, size non-zero; 0 when it does not fit.
// Never freed.
uint32_t psx_mod_alloc_guest_memory(uint32_t size, uint32_t alignment);
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t size, uint32_t alignment);

// The horizontal margin per side that the widescreen view adds, in pixels; 0 at 4:3.
int psx_mod_widescreen_x_margin(void);

typedef void (*PsxModFunctionEntryCallback)(const void* cpu_context, uint32_t pc);
// Runs callback whenever guest execution enters the function at pc (compared exactly, so each
// segment alias is its own entry). 0 for an empty id, a null callback, pc 0, or an id that
// already registered this pc; several ids may share a pc.
int psx_mod_register_function_entry_plugin(const char* id, uint32_t pc, PsxModFunctionEntryCallback callback);
// Runs, in registration order, the callbacks registered for exactly pc; nothing for a null
// context.
void psx_mod_function_entry(const void* cpu_context, uint32_t pc);
// Tests: forgets every function-entry registration.
void psx_mod_function_entries_clear_for_tests(void);

}  // extern "C"
