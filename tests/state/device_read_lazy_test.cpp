// Reads of the interrupt registers and of the root counters' counts catch the devices up only
// when an event is due; a machine that does so must run exactly as one that catches them up at
// every I/O read. Each guest program runs
// twice from a fresh boot, once each way, recording every digest the netplay peers and the
// self-check compare at every VBlank; the two runs must agree frame by frame and at the end, and
// the lazy one must have skipped catch-ups where its program polls I_STAT or a count.
//
// The frame hook runs inside guest execution and may leave it by longjmp: it keeps its data in
// file-level arrays and holds nothing with a destructor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio_input/sio.h"
#include "base/frame_count.h"
#include "core/bios_backend.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/scheduler.h"
#include "gpu/gte.h"
#include "state/netplay_state_digest.h"
#include "tests/state/state_machine.h"
#include "tests/test_rom/test_rom_machine.h"

namespace {

constexpr uint32_t kLazyFrameCap = 240;

struct LazyReadRun {
    std::vector<uint32_t> frame_numbers;  // the VBlanks recorded, in order
    std::vector<MachineDigests> frames;
    MachineDigests end{};
    uint32_t vblanks = 0;
    uint32_t end_pc = 0;
    uint64_t cycles = 0;
    uint64_t mmio_accesses = 0;
    uint64_t catchups = 0;
};

GuestCpuContext s_lazy_ctx;
// Part of the SIO port outlives a boot (bytes counted, the last shift's settings), so each pair
// of runs starts from the port the first of them found.
uint8_t s_lazy_sio_start[1024];
MachineDigests s_lazy_frames[kLazyFrameCap + 1];
bool s_lazy_recorded[kLazyFrameCap + 1];

// As the per-tick frame commit takes them: the context with its PC word zeroed and the GTE
// registers in their canonical form.
MachineDigests lazy_digests(const GuestCpuContext* ctx) {
    GuestCpuContext present;
    psx_netplay_rb_cpu_for_present_digest(&present, ctx);
    gte_canonicalize_cpu_state(&present);
    return machine_digests(&present);
}

void lazy_frame_hook(void) {
    const uint64_t f = s_frame_count;
    if (f <= kLazyFrameCap) {
        s_lazy_frames[f] = lazy_digests(&s_lazy_ctx);
        s_lazy_recorded[f] = true;
    }
    if (f >= kLazyFrameCap) psx_request_return_to_lobby();
}

class DeviceReadLazyTest : public ::testing::Test {
protected:
    void TearDown() override {
        g_psx_device_read_lazy = 1;
        test_rom_set_frame_hook(nullptr);
        psx_bios_registry_set(nullptr, 0);
    }

    static LazyReadRun run(const char* program, uint32_t lazy, bool first_of_pair) {
        LazyReadRun out;
        std::string error;
        EXPECT_TRUE(state_machine_boot(program, &error)) << error;
        if (!error.empty()) return out;
        if (first_of_pair) sio_snapshot_write(s_lazy_sio_start);
        EXPECT_EQ(sio_snapshot_read(s_lazy_sio_start, sio_snapshot_bytes()), 1);
        g_psx_device_read_lazy = lazy;
        test_rom_set_frame_hook(lazy_frame_hook);
        std::memset(s_lazy_recorded, 0, sizeof s_lazy_recorded);
        s_lazy_ctx = GuestCpuContext{};
        const uint64_t mmio_before = g_mmio_access_count, catchups_before = g_psx_device_catchups;
        out.vblanks = test_rom_run_frames(&s_lazy_ctx, kLazyFrameCap);
        test_rom_set_frame_hook(nullptr);
        out.catchups = g_psx_device_catchups - catchups_before;
        out.mmio_accesses = g_mmio_access_count - mmio_before;
        psx_devices_mmio_sync();  // as the state writer does: every device at the last cycle
        out.end = lazy_digests(&s_lazy_ctx);
        out.end_pc = s_lazy_ctx.pc;
        out.cycles = psx_cycle_count;
        for (uint32_t f = 0; f <= kLazyFrameCap; f++) {
            if (!s_lazy_recorded[f]) continue;
            out.frame_numbers.push_back(f);
            out.frames.push_back(s_lazy_frames[f]);
        }
        g_psx_device_read_lazy = 1;
        return out;
    }
};

struct LazyReadCase {
    const char* program;
    bool polls;  // reads I_STAT or a count between events, so the lazy run must skip catch-ups
};

TEST_F(DeviceReadLazyTest, GuestProgramsRunAsWithACatchUpAtEveryRead) {
    const LazyReadCase cases[] = {
        {"state_lockstep", true},   // VBlank handler, counter 0's count read in its loop, SPU
        {"cdrom_read", false},      // polls I_STAT bit 2 through a CD-ROM read with DMA
        {"session_scene", false},   // VBlank handler sending a linked list by DMA
        {"netplay_pads", false},    // pads over SIO after every VBlank
        {"sio_pad_poll", false},    // SIO exchange, I_STAT bit 7
        {"exe_vblank_irq", false},  // handler reading and acknowledging I_STAT
        {"timer_regs", true},       // a one-shot counter seen only in I_STAT
        {"bouncing_square", true},  // the README's sample: waits for VBlank on I_STAT
        {"dma_ot_draw", false},     // ordering table sent by DMA, I_STAT bit 3
        {"mdec_jobs", false},       // MDEC fed and drained by DMA
    };
    for (const LazyReadCase& c : cases) {
        SCOPED_TRACE(c.program);
        const LazyReadRun exact = run(c.program, 0, true);
        const LazyReadRun lazy = run(c.program, 1, false);
        ASSERT_FALSE(exact.frames.empty());
        EXPECT_EQ(lazy.vblanks, exact.vblanks);
        EXPECT_EQ(lazy.cycles, exact.cycles);
        EXPECT_EQ(lazy.end_pc, exact.end_pc);
        EXPECT_EQ(lazy.mmio_accesses, exact.mmio_accesses);
        ASSERT_EQ(lazy.frame_numbers, exact.frame_numbers);
        for (size_t i = 0; i < exact.frames.size(); i++)
            ASSERT_EQ(lazy.frames[i], exact.frames[i]) << "VBlank " << exact.frame_numbers[i] << "\n lazy  "
                                                       << describe(lazy.frames[i]) << "\n exact "
                                                       << describe(exact.frames[i]);
        EXPECT_EQ(lazy.end, exact.end) << "\n lazy  " << describe(lazy.end) << "\n exact " << describe(exact.end);
        if (c.polls) {
            EXPECT_LT(lazy.catchups, exact.catchups);
        } else {
            EXPECT_LE(lazy.catchups, exact.catchups);
        }
    }
}

}  // namespace
