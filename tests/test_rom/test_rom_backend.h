// Test backend: a BIOS backend record for our own boot ROM (tests/test_rom/boot_rom.s), marked
// bundled, whose dispatch entries do what compiled code for that ROM would do. The reset vector
// copies the ROM's kernel into RAM as the ROM's reset routine does; everything in RAM then runs
// through the interpreter's dispatch, because no shard loader exists to run it natively.
#pragma once

#include <cstdint>
#include <string>

#include "core/bios_backend.h"

enum : uint32_t {
    TEST_ROM_TABLE_OFFSET = 0x100,       // copy table: magic, entry, count, {offset, address, bytes}...
    TEST_ROM_TABLE_MAGIC = 0x4D4F5254,   // "TROM"
    TEST_ROM_BOOT_PARAMS = 0x8000F800,   // magic, pc, gp, sp of the program the kernel boots
    TEST_ROM_BOOT_MAGIC = 0x544F4F42,    // "BOOT"
};

// Where the build put the boot ROM image (524,288 bytes).
const char* test_rom_image_path(void);
// Reads the ROM, fills the backend's image record from it (size, CRC-32, word sum, SHA-256) and
// installs a registry holding only this backend. False with the reason when the ROM is missing.
bool test_rom_register(std::string* error);
const PsxBiosBackend* test_rom_backend(void);

// Called by the reset routine once the kernel is in RAM and before it runs, so that the host can
// leave a boot program for it, as a BIOS would load one from the disc. Null: none.
void test_rom_set_reset_hook(void (*hook)(void));

// Leaves the program's entry, gp and sp where the kernel looks for them at boot.
void test_rom_set_boot_program(uint32_t pc, uint32_t gp, uint32_t sp);
// The RAM range (physical address, bytes) the boot program was loaded into. From the game's entry
// point on the runtime hands that code to the compiled game; this backend has none, so it goes on
// interpreting it there.
void test_rom_set_boot_code(uint32_t address, uint32_t bytes);

// Test probe: the guest cycle of the first dispatch that entered guest code at pc (0 = none yet).
void test_rom_watch_entry(uint32_t pc);
uint64_t test_rom_watched_entry_cycle(void);

// Test probe: every entry into guest code through the backend's dispatch (interrupt handlers
// among them) is appended to log as (pc, cycle), up to cap entries; a null log stops logging.
struct TestRomEntry {
    uint32_t pc;
    uint64_t cycle;
};
void test_rom_log_entries(TestRomEntry* log, uint32_t cap);
// Entries made since logging started (may exceed cap; only cap were kept).
uint32_t test_rom_logged_entries(void);
