// A running machine saved at a check point, reset and loaded again, runs on exactly as a machine
// that was never saved. The guest program (state_lockstep) runs 600 frames three times: once
// untouched, recording the digests at every VBlank; once saved (file and raw blob) at the first
// usable check point after frame 300; and once per saved form, from a reset machine that loads
// the state at its first check point, resumes at the saved PC and must match the untouched run's
// digests at every VBlank after the save.
//
// The hooks below run inside guest execution and leave it by longjmp (the resume and the end of
// the run): they keep their data in file-level variables and hold nothing with a destructor.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
#include "tests/support/temp_dir.h"
#include "tests/test_rom/test_rom_machine.h"

namespace {

constexpr uint32_t kFrames = 600;
constexpr uint32_t kSaveAfter = 300;
constexpr uint32_t kRunCap = 100000;  // VBlanks; the frame hook ends every run at kFrames

enum class Phase { Record, Save, LoadFile, LoadRaw };

GuestCpuContext s_ctx;
Phase s_phase;
MachineDigests s_frames[kFrames + 1];

bool s_recorded[kFrames + 1];
char s_path[512];
void* s_raw;
uint64_t s_raw_size;
uint64_t s_saved_frame;
uint32_t s_saved_pc;
MachineDigests s_at_save, s_after_load;
bool s_done;

void frame_hook(void) {
    const uint64_t f = s_frame_count;
    if (f <= kFrames && (s_phase == Phase::Record || s_done)) {
        // As the per-tick frame commit does: the PC word of a context caught between two check
        // points is not the machine's, so the digests take the context with its PC zeroed.
        // The GTE registers are compared in their canonical form, as the guest reads them (a load
        // canonicalises them; a context that never ran the GTE holds a raw zero LZCR).
        GuestCpuContext present;
        psx_netplay_rb_cpu_for_present_digest(&present, &s_ctx);
        gte_canonicalize_cpu_state(&present);
        s_frames[f] = machine_digests(&present);

        s_recorded[f] = true;
    }
    if (f >= kFrames) psx_request_return_to_lobby();
}

void poll(GuestCpuContext* ctx, uint32_t pc) {
    if (s_done) return;
    if (s_phase == Phase::Save && s_frame_count >= kSaveAfter && pc != 0 && savestate_resume_pc_usable(pc)) {
        GuestCpuContext copy = *ctx;
        copy.pc = pc;
        if (!boot_state_save(&copy, STATE_TEST_BIOS, STATE_TEST_ENTRY, s_path)) std::abort();
        if (!boot_state_save_buffer_raw(&copy, STATE_TEST_BIOS, STATE_TEST_ENTRY, &s_raw, &s_raw_size)) std::abort();
        gte_canonicalize_cpu_state(&copy);
        s_at_save = machine_digests(&copy);
        s_saved_frame = s_frame_count;
        s_saved_pc = pc;
        s_done = true;
        psx_request_return_to_lobby();
        return;
    }
    if (s_phase == Phase::LoadFile || s_phase == Phase::LoadRaw) {
        const int ok = s_phase == Phase::LoadFile
                           ? boot_state_load(s_path, STATE_TEST_BIOS, STATE_TEST_ENTRY, ctx)
                           : boot_state_load_buffer(s_raw, s_raw_size, STATE_TEST_BIOS, STATE_TEST_ENTRY, ctx);
        if (!ok) std::abort();
        s_after_load = machine_digests(ctx);
        s_frame_count = s_saved_frame;
        s_done = true;
        psx_cycles_resync_after_restore(ctx);
        interrupts_resync_after_restore();
        psx_scheduler_resume_at(ctx->pc);
    }
}

MachineHookTable s_hooks;

class StateLockstepTest : public ::testing::Test {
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
        std::free(s_raw);
        s_raw = nullptr;
    }
    void run(Phase phase, bool load_program) {
        std::string error;
        ASSERT_TRUE(load_program ? state_machine_boot("state_lockstep", &error) : state_machine_reset(&error)) << error;
        machine_hooks_install(&s_hooks);
        s_phase = phase;
        s_done = false;
        std::memset(s_recorded, 0, sizeof s_recorded);
        s_ctx = GuestCpuContext{};
        test_rom_run_frames(&s_ctx, kRunCap);
        machine_hooks_install(nullptr);
    }
};

TEST_F(StateLockstepTest, LoadedStateRunsOnLikeTheMachineThatWasNeverSaved) {
    TempDir dir;
    std::snprintf(s_path, sizeof s_path, "%s", (dir.path() / "lockstep.pst").c_str());

    run(Phase::Record, true);
    ASSERT_TRUE(s_recorded[kFrames]);
    std::vector<MachineDigests> reference(s_frames, s_frames + kFrames + 1);


    run(Phase::Save, true);
    ASSERT_TRUE(s_done) << "no usable check point after frame " << kSaveAfter;
    ASSERT_LT(s_saved_frame, uint64_t(kFrames) - 100);

    for (Phase phase : {Phase::LoadFile, Phase::LoadRaw}) {
        SCOPED_TRACE(phase == Phase::LoadFile ? "compressed file" : "raw buffer");
        run(phase, false);
        ASSERT_TRUE(s_done);
        EXPECT_EQ(s_after_load, s_at_save) << describe(s_after_load) << "\n" << describe(s_at_save);
        EXPECT_EQ(s_ctx.pc != 0, true);
        uint32_t compared = 0;
        for (uint64_t f = s_saved_frame + 1; f <= kFrames; f++) {
            ASSERT_TRUE(s_recorded[f]) << "frame " << f;
            ASSERT_EQ(s_frames[f], reference[f]) << "frame " << f << "\n"
                                                 << describe(s_frames[f]) << "\n" << describe(reference[f]);
            compared++;
        }
        EXPECT_GE(compared, 100u);
    }
}

}  // namespace
