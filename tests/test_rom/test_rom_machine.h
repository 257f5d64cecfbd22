// A whole machine on the test backend: bring-up, loading a PS-X EXE as the BIOS would, and
// running it through the run loop for a number of VBlanks. Shared by tests and psx-exe-run.
#pragma once

#include <cstdint>
#include <string>

#include "base/guest_cpu_context.h"
#include "codecache/ps1_exe_parser.h"

enum : uint32_t { TEST_ROM_DEFAULT_STACK = 0x801FFFF0 };

// Memory with the test boot ROM, the clock, interrupts, timers and the devices; activates the
// test backend. False with the reason when the boot ROM cannot be read.
bool test_rom_machine_init(std::string* error);
// Copies the payload to its load address (as code), clears the BSS and leaves the entry, gp and
// sp (stack base + offset, or the default stack when the header gives none) for the kernel.
// False with the reason when the payload does not fit in RAM or the entry point lies outside it.
bool test_rom_load_exe(const Krovaneth::PS1Executable& exe, std::string* error);
// Runs the run loop from the reset vector, as the runtime's session does, until frames VBlanks
// have passed or the guest stopped on its own; returns the VBlanks that passed.
uint32_t test_rom_run_frames(GuestCpuContext* ctx, uint32_t frames);
// Called at every VBlank of test_rom_run_frames after the frame was counted (null: none); it may
// end the run early with psx_request_return_to_lobby.
void test_rom_set_frame_hook(void (*hook)(void));
