// Machine bring-up for the test backend.
#include "tests/test_rom/test_rom_machine.h"

#include <cstdio>
#include <cstring>

#include "audio_input/sio.h"
#include "base/frame_count.h"
#include "base/ram_written.h"
#include "core/bios_backend.h"
#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "disc/cdrom.h"
#include "disc/mdec.h"
#include "frontend/runtime_wiring.h"
#include "gpu/gpu.h"
#include "tests/test_rom/test_rom_backend.h"

// Brings the emulated machine up on the test boot ROM, copies a PS-X EXE into its RAM and runs it
// for a bounded number of VBlanks. Bring-up has to come first, since loading writes straight into
// the RAM it sets up. A run counts its VBlanks through a callback that lowers the count kept here
// and asks the run loop to return at zero, and its result is derived from what is left of that
// count.
static uint32_t s_frames_left;
static void (*s_frame_hook)(void);

void test_rom_set_frame_hook(void (*hook)(void)) { s_frame_hook = hook; }

bool test_rom_machine_init(std::string* error) {
    runtime_wiring_install();
    if (!test_rom_register(error)) return false;
    memory_init(test_rom_image_path());
    psx_cycles_reset_for_boot();
    interrupts_init();
    timers_init();
    dma_init();
    mdec_init();
    sio_init();
    cdrom_init(nullptr);
    gpu_init();
    s_frame_count = 0;
    if (!psx_bios_activate(test_rom_backend())) {
        *error = "the test backend could not be activated";
        return false;
    }
    return true;
}

// Bits 21 to 28 must be clear while the segment bits are ignored: 0x80010000 passes, 0xBFC00000
// does not. The size is 64-bit so that a huge payload is not truncated before the comparison.
static bool fits_in_ram(uint32_t address, uint64_t bytes) {
    return (address & 0x1FE00000) == 0 && bytes <= PSX_RAM_SIZE - (address & 0x1FFFFF);
}

bool test_rom_load_exe(const Krovaneth::PS1Executable& exe, std::string* error) {
    const Krovaneth::PS1ExeHeader& h = exe.header;
    if (!fits_in_ram(h.load_address, exe.payload.size())) {
        *error = "the payload does not fit in RAM at its load address";
        return false;
    }
    if (h.bss_size != 0 && !fits_in_ram(h.bss_address, h.bss_size)) {
        *error = "the BSS does not fit in RAM";
        return false;
    }
    // An entry outside the loaded code would run whatever RAM holds there, for ever and silently.
    const uint32_t code = h.load_address & 0x1FFFFF;
    const uint32_t entry = h.initial_pc & 0x1FFFFFFF;
    // The first test keeps the unsigned subtraction from wrapping. An empty payload is refused
    // too, as no entry can lie inside it.
    if (entry < code || entry - code >= exe.payload.size()) {
        char text[128];
        std::snprintf(text, sizeof text, "the entry point 0x%08X lies outside the loaded code (0x%08X..0x%08X)",
                      h.initial_pc, h.load_address, h.load_address + uint32_t(exe.payload.size()) - 1);
        *error = text;
        return false;
    }
    uint8_t* ram = memory_get_ram_ptr();
    const uint32_t load = h.load_address & 0x1FFFFF;
    std::memcpy(ram + load, exe.payload.data(), exe.payload.size());
    dirty_ram_mark_executable_range(load, uint32_t(exe.payload.size()));
    test_rom_set_boot_code(load, uint32_t(exe.payload.size()));
    // Cleared after the copy, so zeros win where the BSS overlaps the payload.
    if (h.bss_size != 0) std::memset(ram + (h.bss_address & 0x1FFFFF), 0, h.bss_size);
    ram_written_mark_all();
    const uint32_t sp = h.stack_base != 0 ? h.stack_base + h.stack_offset : TEST_ROM_DEFAULT_STACK;
    test_rom_set_boot_program(h.initial_pc, h.initial_gp, sp);
    return true;
}

// The host frame of this machine: counts VBlanks and ends the run after the last one.
static void count_frame(void) {
    s_frame_count++;
    if (s_frame_hook) s_frame_hook();
    // The test for zero keeps a further VBlank from wrapping the count.
    if (s_frames_left > 0 && --s_frames_left == 0) psx_request_return_to_lobby();
}

uint32_t test_rom_run_frames(GuestCpuContext* ctx, uint32_t frames) {
    // A count of zero would never trigger the stop in count_frame.
    if (frames == 0) return 0;
    s_frames_left = frames;
    gpu_set_vblank_callback(count_frame);
    psx_boot_context_init(ctx);  // as the runtime's session starts it: the ROM's kernel hands over
    // The bus and the interrupt lines read this context's status and cause words for the run.
    memory_set_sr_ptr(&ctx->cop0[COP0_SR]);
    psx_irq_set_cause_ptr(&ctx->cop0[COP0_CAUSE]);
    psx_scheduler_run(ctx);
    // The context belongs to the caller, so no pointer into it may outlive the run.
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    psx_clear_return_to_lobby();
    gpu_set_vblank_callback(nullptr);
    // If the guest stops after 3 of 10 frames, 7 are left and 3 is returned.
    return frames - s_frames_left;
}
