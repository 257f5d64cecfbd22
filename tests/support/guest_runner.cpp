// Test-only stepping loop over the interpreter; see guest_runner.h.
#include "tests/support/guest_runner.h"

#include <cstring>
#include <vector>

#include "base/ram_written.h"
#include "core/dirty_ram_interp.h"
#include "core/memory.h"
#include "tests/support/guest_files.h"

// Runs small guest programs from emulated RAM: guest_runner_load places the image,
// guest_runner_context prepares the registers, and guest_runner_run steps until one of its stop
// conditions holds. Image and self-check block share the RAM buffer behind memory_get_ram_ptr, so
// the verdict is read from RAM after each step.
static constexpr uint32_t kRamMask = PSX_RAM_SIZE - 1;

// Bits 21 to 28 must be clear while the three segment bits are ignored: 0x80010000 passes,
// 0x80200000 and 0x1F801000 do not.
static bool in_ram(uint32_t pc) { return (pc & 0x1FE00000u) == 0; }

bool guest_runner_load(const std::string& path, uint32_t load_address, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!guest_read_file(path, &bytes, error)) return false;
    const uint32_t offset = load_address & 0x1FFFFFFF;
    // in_ram goes first because it bounds offset below 0x200000 before the subtraction takes it
    // from the RAM size.
    if (!in_ram(load_address) || bytes.size() > PSX_RAM_SIZE - offset) {
        *error = "image does not fit in RAM at its load address";
        return false;
    }
    std::memcpy(memory_get_ram_ptr() + offset, bytes.data(), bytes.size());
    ram_written_mark_range(offset, uint32_t(bytes.size()));
    return true;
}

void guest_runner_context(GuestCpuContext* ctx, uint32_t sp) {
    memory_cpu_context_init(ctx);
    ctx->read_fudge = GUEST_NO_REGISTER;
    ctx->gpr[29] = sp;
}

uint32_t guest_runner_word(uint32_t address) {
    uint32_t w;
    std::memcpy(&w, memory_get_ram_ptr() + (address & kRamMask & ~3u), 4);
    return w;
}

GuestRun guest_runner_run(GuestCpuContext* ctx, uint32_t pc, uint64_t max_steps) {
    uint8_t* block = memory_get_ram_ptr() + (GUEST_SELFTEST_BLOCK & kRamMask);
    // Covers the marker and verdict words; a marker left by an earlier run would end this one
    // after its first step.
    std::memset(block, 0, 8);
    g_unsupported_seen = 0;
    GuestRun run{GuestStop::StepLimit, pc, 0, 0};
    while (run.steps < max_steps) {
        if (!in_ram(run.pc)) {
            run.stop = GuestStop::LeftRam;
            return run;
        }
        uint32_t next = 0;
        const int moved = exec_one_fetched(ctx, run.pc, fetch_word(run.pc & 0x1FFFFFFF), &next);
        run.steps++;
        // A taken transfer leaves its target in ctx->pc, otherwise next holds the following
        // address.
        run.pc = moved ? ctx->pc : next;
        if (g_unsupported_seen) {
            run.stop = GuestStop::Unsupported;
            return run;
        }
        if (guest_runner_word(GUEST_SELFTEST_BLOCK) == GUEST_SELFTEST_MARKER) {
            run.stop = GuestStop::Marker;
            run.result = guest_runner_word(GUEST_SELFTEST_BLOCK + 4);
            return run;
        }
        // in_ram accepts address 0, so the check at the top of the loop would not catch this.
        if (moved && run.pc == 0) {
            run.stop = GuestStop::PcZero;
            return run;
        }
    }
    return run;
}

const char* guest_stop_name(GuestStop stop) {
    switch (stop) {
    case GuestStop::Marker: return "marker";
    case GuestStop::StepLimit: return "step limit";
    case GuestStop::Unsupported: return "unsupported";
    case GuestStop::PcZero: return "pc zero";
    case GuestStop::LeftRam: return "left RAM";
    }
    return "?";
}
