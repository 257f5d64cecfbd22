// A guest program polls the digital pad on connector 0 through the bus and checks its own answer;
// the host steps it one instruction at a time to see the cycle at which each ACK raises
// interrupt 7, measured from the cycle its byte reached the data register.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audio_input/sio.h"
#include "base/guest_cpu_context.h"
#include "base/lockstep.h"
#include "core/dirty_ram.h"
#include "core/dirty_ram_interp.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "tests/support/guest_files.h"
#include "tests/support/guest_runner.h"
#include "tests/support/sio_wire.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uint32_t kLoad = 0x80010000;
constexpr uint32_t kResults = 0x80100000;
constexpr int kPollBytes = 5;
constexpr uint16_t kButtons = 0x5AC3;  // active low: a few buttons held
constexpr uint64_t kAckDelay = SIO_WIRE_BYTE_CYCLES + SIO_WIRE_ACK_CYCLES;
constexpr uint64_t kAckWindow = 64;  // cycles past the due ACK in which a late one would be seen
constexpr uint64_t kNotSeen = ~0ull;

// The cycle each data write reached the port, taken on the guest's own bus path.
std::vector<uint64_t> s_data_writes;

void write_byte_recording(uint32_t address, uint32_t value) {
    if ((address & 0x1FFFFFFF) == SIO_WIRE_DATA) s_data_writes.push_back(psx_get_cycle_count());
    psx_write_byte(address, value);
}

class SioGuestPollTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_ls_replay_active = 0;
        g_ls_mode = LS_MODE_OFF;
        g_event_step_conservative = 0;
        sio_wire_boot(dir_);
        sio_connect_pad(0);
        sio_set_pad_state_slot(0, kButtons);
        saved_text_lo_ = g_text_image_lo;
        g_text_image_lo = PSX_RAM_SIZE;  // no compiled game text: RAM code is interpreted
        g_precise_mode = 0;
        g_unsupported_seen = 0;
        g_unsupported_reason = nullptr;
        saved_icache_ = g_psx_icache_active;
        g_psx_icache_active = 0;
        dirty_ram_ld_delay_discard();
        guest_runner_context(&ctx_);
        ctx_.write_byte = write_byte_recording;
        s_data_writes.clear();
    }
    void TearDown() override {
        dirty_ram_ld_delay_discard();
        g_text_image_lo = saved_text_lo_;
        g_psx_icache_active = saved_icache_;
        psx_cycles_reset_for_boot();
    }

    static bool irq7() { return (g_i_stat & (1u << IRQ_SIO)) != 0; }

    TempDir dir_;
    GuestCpuContext ctx_;
    uint32_t saved_text_lo_ = 0;
    int32_t saved_icache_ = -1;
};

TEST_F(SioGuestPollTest, DigitalPadPollFromGuestCodeAcksAllButTheLastByteOnTime) {
    std::string error;
    ASSERT_TRUE(guest_runner_load(guest_artefact_path("sio_pad_poll.bin"), kLoad, &error)) << error;

    // One instruction at a time until the last byte's ACK would be long due; after each, the
    // devices are brought to the current cycle (as any bus access would) so that interrupt 7 is
    // seen at the first instruction boundary at or after it rose. The guest waits for the ACK
    // with one-cycle instructions, so the cycles before and after the step that shows it
    // bracket the rise exactly.
    std::vector<uint64_t> rise_before(kPollBytes, kNotSeen), rise_after(kPollBytes, kNotSeen);
    GuestRun run{GuestStop::StepLimit, kLoad, 0, 0};
    for (uint64_t steps = 0; steps < 100000; steps++) {
        if (s_data_writes.size() == size_t(kPollBytes) &&
            psx_get_cycle_count() > s_data_writes.back() + kAckDelay + kAckWindow)
            break;
        const uint64_t before = psx_get_cycle_count();
        run = guest_runner_run(&ctx_, run.pc, 1);
        ASSERT_EQ(run.stop, GuestStop::StepLimit) << guest_stop_name(run.stop) << " before the poll ended";
        psx_devices_mmio_sync();
        const size_t i = s_data_writes.size();
        if (i > 0 && i <= size_t(kPollBytes) && rise_after[i - 1] == kNotSeen && irq7()) {
            rise_before[i - 1] = before;
            rise_after[i - 1] = psx_get_cycle_count();
        }
    }
    // The verdict, through the runner's own loop (it clears the verdict block when it starts).
    run = guest_runner_run(&ctx_, run.pc, 100000);
    ASSERT_EQ(run.stop, GuestStop::Marker) << guest_stop_name(run.stop) << " at pc " << std::hex << run.pc;
    EXPECT_EQ(run.result, GUEST_SELFTEST_PASS) << std::hex << run.result;

    // What the guest stored: the answer and whether interrupt 7 followed each byte.
    const uint8_t answer[kPollBytes] = {0xFF, 0x41, 0x5A, uint8_t(kButtons & 0xFF), uint8_t(kButtons >> 8)};
    for (int i = 0; i < kPollBytes; i++) {
        SCOPED_TRACE(testing::Message() << "byte " << i);
        EXPECT_EQ(guest_runner_word(kResults + 8 * i), answer[i]);
        EXPECT_EQ(guest_runner_word(kResults + 8 * i + 4), i + 1 < kPollBytes ? 1u : 0u);
    }

    // When the host saw interrupt 7 rise, relative to each byte's write.
    ASSERT_EQ(s_data_writes.size(), size_t(kPollBytes));
    for (int i = 0; i < kPollBytes; i++) {
        SCOPED_TRACE(testing::Message() << "byte " << i);
        if (i + 1 == kPollBytes) {
            EXPECT_EQ(rise_after[i], kNotSeen) << "the last byte has no ACK";
            continue;
        }
        ASSERT_NE(rise_after[i], kNotSeen);
        const uint64_t t = s_data_writes[i];
        EXPECT_EQ(rise_before[i] - t, kAckDelay - 1) << "one cycle before, not yet";
        EXPECT_EQ(rise_after[i] - t, kAckDelay);
    }
}

}  // namespace
