// Two machines taking turns over the one console: machine A runs a frame, its state is saved and
// B's loaded, B runs a frame, is saved, A is loaded again, and so on. Each must play exactly the
// game a straight run of it plays, VBlank by VBlank. Whatever a frame's run depends on and a load
// neither restores nor resets leaks from the other machine; in rollback that is a fork (a seat that
// loads an older snapshot replays with state of the future it threw away).
//
// The guest (netplay_pads) folds both pads into its state after every VBlank; the two machines get
// different pads that change every frame. A second guest (netplay_pad_modes) sets its pads' modes,
// locks them and asks the multitap for read-all frames as its buttons say, while each machine's host
// asks for its own pad modes (which a lock holds off) and one machine's host takes a pad's
// configuration commands away: what the pads answer then depends on state the guest and the host
// set long before. The hooks run inside guest execution and leave it by longjmp (the resume after a
// load, the end of the run): their data is file-level and holds nothing with a destructor.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio_input/sio.h"
#include "base/frame_count.h"
#include "core/bios_backend.h"
#include "core/interrupts.h"
#include "core/machine_hooks.h"
#include "core/psx_cycles.h"
#include "core/scheduler.h"
#include "gpu/gte.h"
#include "state/boot_state.h"
#include "state/netplay_state_digest.h"
#include "state/savestate.h"
#include "tests/state/state_machine.h"
#include "tests/support/scoped_env.h"
#include "tests/test_rom/test_rom_machine.h"

namespace {

constexpr uint32_t kFrames = 240;
constexpr uint32_t kRunCap = 100000;  // VBlanks; the frame hook ends every run
constexpr int kMachines = 2;

// Machine m's pads at frame f, changing every frame (active low). The second machine starts as a
// copy of the first at its first usable check point, which may follow a pad read: the two play the
// same pads until kSamePadFrames, and differ from then on.
constexpr uint64_t kSamePadFrames = 30;
uint16_t pad_of(int m, int connector, uint64_t f) {
    if (f < kSamePadFrames) m = 0;
    const uint32_t x = uint32_t(f) * (m ? 2654435761u : 40503u) + uint32_t(connector) * 0x9E37u + uint32_t(m) * 0x51u;
    return uint16_t(~((x >> 7) & 0xFFFF));
}

std::string describe(const NetplayCoreDigestParts& p) {
    char text[120];
    std::snprintf(text, sizeof text, "cpu=%08X clocks=%08X timers=%08X ram=%08X dirty=%08X", p.cpu, p.clocks, p.timers,
                  p.ram, p.dirty);
    return text;
}

// The run's guest and its session's pads.
struct Game {
    const char* program;
    int players;
    bool host_sets_modes;  // each machine's host asks for pad modes and machine 1's drops a capability
};
Game s_game;
constexpr uint64_t kCapabilityDroppedAt = 60;

void apply_pads(int m) {
    for (int pad = 0; pad < s_game.players; pad++) sio_set_pad_state_slot(pad, pad_of(m, pad, s_frame_count));
}

// The host's part of a frame: it asks for a mode once per VBlank (the request is machine state
// from then on, which a load brings back), and the two hosts differ from kSamePadFrames on.
void host_frame(int m) {
    const uint64_t f = s_frame_count;
    apply_pads(m);
    if (!s_game.host_sets_modes) return;
    if (f < kSamePadFrames) m = 0;
    for (int pad = 0; pad < s_game.players; pad++) sio_request_pad_type(pad, int((f / 7 + uint64_t(m) + uint64_t(pad)) & 1));
    if (m == 1 && f == kCapabilityDroppedAt) sio_set_pad_config_capable(0, 0);
}

GuestCpuContext s_ctx;
bool s_swapping;
int s_active;  // the machine on the console
uint64_t s_frames_done[kMachines];  // each machine's frame count, kept while it is off the console
uint64_t s_loaded_at;               // the active machine's frame count when it came on
uint64_t s_copied_at;               // the frame the second machine was copied from the first at
void* s_blob[kMachines];
uint64_t s_blob_size[kMachines];
MachineDigests s_digests[kMachines][kFrames + 1];
NetplayCoreDigestParts s_core_parts[kMachines][kFrames + 1];
bool s_recorded[kMachines][kFrames + 1];
bool s_failed;

// The sections other than the CPU's whose bytes differ between two saved states (the CPU section
// holds the context the loader copied, and the GTE's derived registers a load computes afresh).
std::string device_sections_differing(const void* a_blob, uint64_t a_size, const void* b_blob, uint64_t b_size) {
    if (a_size != b_size) return "the size";
    const uint8_t* a = static_cast<const uint8_t*>(a_blob);
    const uint8_t* b = static_cast<const uint8_t*>(b_blob);
    std::string out;
    uint64_t at = BOOT_STATE_HEADER_BYTES;
    while (at + BOOT_STATE_RECORD_BYTES <= a_size) {
        BootStateSection rec;
        std::memcpy(&rec, a + at, sizeof rec);
        at += BOOT_STATE_RECORD_BYTES;
        if (rec.length > a_size - at) return out + " a damaged record";
        if (rec.id != BOOT_STATE_CPU && std::memcmp(a + at, b + at, rec.length) != 0)
            out += " section " + std::to_string(rec.id);
        at += rec.length;
    }
    return out;
}

bool all_done(void) {
    if (!s_swapping) return s_frame_count >= kFrames;
    for (int m = 0; m < kMachines; m++)
        if ((m == s_active ? s_frame_count : s_frames_done[m]) < kFrames) return false;
    return true;
}

void frame_hook(void) {
    const uint64_t f = s_frame_count;
    if (f <= kFrames) {
        // The PC word of a context caught between two check points is not the machine's; the GTE
        // registers are compared as the guest reads them.
        GuestCpuContext present;
        psx_netplay_rb_cpu_for_present_digest(&present, &s_ctx);
        gte_canonicalize_cpu_state(&present);
        s_digests[s_active][f] = machine_digests(&present);
        netplay_core_digest_parts(&present, &s_core_parts[s_active][f]);
        s_recorded[s_active][f] = true;
    }
    host_frame(s_active);
    if (all_done() || s_failed) psx_request_return_to_lobby();
}

// At the first usable check point, and then at the first after the active machine passed a
// VBlank: save it and put the other one on the console, as the rollback layer's load does.
void poll(GuestCpuContext* ctx, uint32_t pc) {
    if (!s_swapping || s_failed || pc == 0 || !savestate_resume_pc_usable(pc)) return;
    const int next = 1 - s_active;
    if (s_blob[next] && s_frame_count == s_loaded_at) return;
    GuestCpuContext copy = *ctx;
    copy.pc = pc;
    std::free(s_blob[s_active]);
    s_blob[s_active] = nullptr;
    if (!boot_state_save_buffer_raw(&copy, STATE_TEST_BIOS, STATE_TEST_ENTRY, &s_blob[s_active], &s_blob_size[s_active])) {
        s_failed = true;
        return;
    }
    s_frames_done[s_active] = s_frame_count;
    if (!s_blob[next]) {
        // The other machine starts where this one did: a copy of the first check point's state
        // (both have played the same pads so far).
        s_blob[next] = std::malloc(s_blob_size[s_active]);
        std::memcpy(s_blob[next], s_blob[s_active], s_blob_size[s_active]);
        s_blob_size[next] = s_blob_size[s_active];
        s_frames_done[next] = s_frame_count;
        s_copied_at = s_frame_count;
    }
    if (s_frames_done[next] >= kFrames && s_frame_count < kFrames) {
        s_loaded_at = s_frame_count;  // the other one has finished: this one plays on alone
        return;
    }
    if (!boot_state_load_buffer(s_blob[next], s_blob_size[next], STATE_TEST_BIOS, STATE_TEST_ENTRY, ctx)) {
        s_failed = true;
        return;
    }
    s_active = next;
    s_frame_count = s_frames_done[next];
    s_loaded_at = s_frame_count;
    apply_pads(s_active);
    psx_cycles_resync_after_restore(ctx);
    interrupts_resync_after_restore();
    psx_scheduler_resume_at(ctx->pc);
}

MachineHookTable s_hooks;

class StateSwapTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_hooks = *machine_hooks_neutral();
        s_hooks.savestate_poll = poll;
        test_rom_set_frame_hook(frame_hook);
    }
    void TearDown() override {
        machine_hooks_install(nullptr);
        test_rom_set_frame_hook(nullptr);
        psx_bios_registry_set(nullptr, 0);
        for (void*& blob : s_blob) {
            std::free(blob);
            blob = nullptr;
        }
        sio_set_multitap_analog(0);
        sio_netplay_canonicalize_session_pads(2);
    }
    // One run from boot: machine `first` alone (swapping false) or both taking turns from `first`.
    void run(int first, bool swapping) {
        std::string error;
        ASSERT_TRUE(state_machine_boot(s_game.program, &error)) << error;
        sio_netplay_canonicalize_session_pads(s_game.players);  // the session's pads plugged in, as a match starts
        machine_hooks_install(&s_hooks);
        s_swapping = swapping;
        s_active = first;
        s_failed = false;
        s_loaded_at = 0;
        std::memset(s_frames_done, 0, sizeof s_frames_done);
        for (void*& blob : s_blob) {
            std::free(blob);
            blob = nullptr;
        }
        for (int m = 0; m < kMachines; m++)
            if (swapping || m == first) std::memset(s_recorded[m], 0, sizeof s_recorded[m]);
        host_frame(first);
        s_ctx = GuestCpuContext{};
        test_rom_run_frames(&s_ctx, kRunCap);
        machine_hooks_install(nullptr);
        ASSERT_FALSE(s_failed) << boot_state_last_load_reject();
    }

    // Each machine alone, then both taking turns: each must play its straight run frame by frame.
    void expect_turns_play_the_straight_runs(const Game& game) {
        s_game = game;
        MachineDigests straight[kMachines][kFrames + 1];
        NetplayCoreDigestParts straight_parts[kMachines][kFrames + 1];
        for (int m = 0; m < kMachines; m++) {
            run(m, false);
            for (uint32_t f = 1; f <= kFrames; f++) ASSERT_TRUE(s_recorded[m][f]) << "machine " << m << " frame " << f;
            std::memcpy(straight[m], s_digests[m], sizeof straight[m]);
            std::memcpy(straight_parts[m], s_core_parts[m], sizeof straight_parts[m]);
        }
        ASSERT_NE(straight[0][kFrames], straight[1][kFrames]) << "the pads must make the two games differ";

        run(0, true);
        ASSERT_LT(s_copied_at, kSamePadFrames) << "the second machine starts too late";
        for (int m = 0; m < kMachines; m++) {
            uint32_t compared = 0;
            for (uint32_t f = 2; f <= kFrames; f++) {
                if (!s_recorded[m][f]) continue;
                ASSERT_EQ(s_digests[m][f], straight[m][f])
                    << "machine " << m << " frame " << f << "\n" << describe(s_digests[m][f]) << "\n"
                    << describe(straight[m][f]) << "\ncore parts: " << describe(s_core_parts[m][f])
                    << "\n      was: " << describe(straight_parts[m][f]);
                compared++;
            }
            EXPECT_GE(compared, kFrames - 10) << "machine " << m;
        }
    }
};

// Each SIO timing: the byte shifted out over cycles, and the pad answering within the write.
class StateSwapTimingTest : public StateSwapTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(StateSwapTimingTest, TwoMachinesTakingTurnsEachPlayTheirStraightRun) {
    ScopedEnv sync_rx("PSX_SIO_PAD_SYNC_RX", GetParam());
    expect_turns_play_the_straight_runs({"netplay_pads", 2, false});
}

INSTANTIATE_TEST_SUITE_P(SioTiming, StateSwapTimingTest, ::testing::Values(nullptr, "1"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param ? "PadAnswersWithinTheWrite" : "ShiftedOverCycles");
                         });

// The console's devices last synced by a machine far behind, a state of a machine ahead loaded,
// and the devices caught up to now before anything runs (a save taken before the resync does so):
// nothing may move, the devices stand synced at the loaded cycle.
TEST_F(StateSwapTest, ALoadLeavesNothingForTheDevicesToCatchUp) {
    std::string error;
    ASSERT_TRUE(state_machine_boot("netplay_pads", &error)) << error;
    GuestCpuContext ctx{};
    ctx.pc = STATE_TEST_ENTRY;
    psx_cycle_count = 5000000;
    psx_cycles_resync_after_restore(&ctx);
    void* ahead = nullptr;
    uint64_t ahead_size = 0;
    ASSERT_TRUE(boot_state_save_buffer_raw(&ctx, STATE_TEST_BIOS, STATE_TEST_ENTRY, &ahead, &ahead_size));
    psx_cycle_count = 1000;  // the machine behind, its devices synced here
    psx_cycles_resync_after_restore(&ctx);
    ASSERT_TRUE(boot_state_load_buffer(ahead, ahead_size, STATE_TEST_BIOS, STATE_TEST_ENTRY, &ctx))
        << boot_state_last_load_reject();
    psx_devices_service_to_now();
    void* again = nullptr;
    uint64_t again_size = 0;
    ASSERT_TRUE(boot_state_save_buffer_raw(&ctx, STATE_TEST_BIOS, STATE_TEST_ENTRY, &again, &again_size));
    EXPECT_EQ(device_sections_differing(again, again_size, ahead, ahead_size), "");
    std::free(ahead);
    std::free(again);
    psx_cycles_reset_for_boot();
}

// Mode locks and configuration capability on two pads plugged in directly; read-all frames, locks
// and capability of pads behind a multitap (whose pads here may be analog).
TEST_F(StateSwapTest, PadModesLocksAndCapabilityFollowEachMachine) {
    expect_turns_play_the_straight_runs({"netplay_pad_modes", 2, true});
}

TEST_F(StateSwapTest, MultitapReadAllFramesFollowEachMachine) {
    sio_set_multitap_analog(1);
    expect_turns_play_the_straight_runs({"netplay_pad_modes", 3, true});
}

}  // namespace
